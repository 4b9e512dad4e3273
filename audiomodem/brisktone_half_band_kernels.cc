#include "audiomodem/brisktone_half_band_kernels.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

// Compiles this file once per instruction set; HWY_DYNAMIC_DISPATCH picks
// the widest the processor has on the first call.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "audiomodem/brisktone_half_band_kernels.cc"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"

// The filter is defined with a rounding after every double operation; a
// fused multiply-add would change its float outputs, so no compiler may
// contract (the build also passes -ffp-contract=off).
#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#endif

HWY_BEFORE_NAMESPACE();
namespace audio_ondelnet {
namespace HWY_NAMESPACE {
namespace {

namespace hn = hwy::HWY_NAMESPACE;

constexpr double kInner = 0.573159168;
constexpr double kOuter = 0.063684352;

#if HWY_HAVE_FLOAT64 && HWY_TARGET != HWY_SCALAR

// Pairs k, k + 1, ... of |p| in double precision, as many as the vectors of
// |d| hold.
template <class DV>
HWY_INLINE hn::Vec<DV> Taps(DV d, const float* p, size_t k) {
  const hn::Rebind<float, DV> dh;
  return hn::PromoteTo(d, hn::LoadU(dh, p + 2 * k));
}

// The filter of the converted taps (not yet rounded).
template <class DV, class V = hn::Vec<DV>>
HWY_INLINE V Filter(DV d, V x0, V x2, V x3, V x4, V x6) {
  return hn::Sub(hn::Add(x3, hn::Mul(hn::Set(d, kInner), hn::Add(x2, x4))),
                 hn::Mul(hn::Set(d, kOuter), hn::Add(x0, x6)));
}

// The outputs of the pairs from e + 2 j, o + 2 j, as many as the vectors of
// |d| hold, in double precision (not yet rounded).
template <class DV>
HWY_INLINE hn::Vec<DV> Outputs(DV d, const float* e, const float* o,
                               size_t j) {
  return Filter(d, Taps(d, e, j), Taps(d, e, j + 1), Taps(d, o, j + 1),
                Taps(d, e, j + 2), Taps(d, e, j + 3));
}

// One output as a rounded pair, stored at |out|.
// (Unused where a vector holds one output.)
HWY_MAYBE_UNUSED HWY_INLINE void StoreOne(const float* e, const float* o,
                                          size_t j, float* out) {
  const hn::CappedTag<double, 2> d2;
  const hn::Rebind<float, decltype(d2)> f2;
  hn::StoreU(hn::DemoteTo(f2, Outputs(d2, e, o, j)), f2, out);
}

#if HWY_TARGET <= HWY_AVX2  // two or more outputs per vector

using D = hn::ScalableTag<double>;
using DH = hn::Rebind<float, D>;        // the outputs rounded
using DP = hn::Repartition<uint64_t, DH>;  // one lane per rounded output

#if HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_AVX3_DL

// Four outputs a vector (512 bits). Each input pair is converted once: the
// taps two, four and six lanes on (pairs j + 1, j + 2, j + 3) are lane
// shifts across this vector of pairs and the next instead of loads
// converted again, and each step's last vector of pairs is the next step's
// first.
using V = hn::Vec<D>;
using VH = hn::Vec<DH>;

// The lanes of four rounded outputs regrouped: the even ones, then the odd.
alignas(32) constexpr int64_t kEvenThenOdd[4] = {0, 2, 1, 3};

// Lanes 2 k .. 7 of |lo| followed by lanes 0 .. 2 k - 1 of |hi|: the pairs
// k on from lo's first.
template <int k>
HWY_INLINE V ShiftPairs(V lo, V hi) {
  return V{_mm512_castsi512_pd(_mm512_alignr_epi64(
      _mm512_castpd_si512(hi.raw), _mm512_castpd_si512(lo.raw), 2 * k))};
}

// Outputs j .. j + 3 from the pairs e[j] .. e[j + 3] (lo), e[j + 4] ..
// e[j + 7] (hi) and o[j + 1] .. o[j + 4], rounded.
HWY_INLINE VH FourOutputs(V lo, V hi, V x3) {
  const D d;
  const DH dh;
  return hn::DemoteTo(dh, Filter(d, lo, ShiftPairs<1>(lo, hi), x3,
                                 ShiftPairs<2>(lo, hi), ShiftPairs<3>(lo, hi)));
}

// The first |count| (at most four) pairs from pair k of |p|, zeros after
// them: nothing past them is read.
HWY_INLINE V FirstTaps(const float* p, size_t k, size_t count) {
  const D d;
  const DH dh;
  return hn::PromoteTo(
      d, hn::MaskedLoad(hn::FirstN(dh, 2 * count), dh, p + 2 * k));
}

// Outputs 0 .. n - 1: sixteen a step, then four a step, then the last one
// to three in a vector of four of which only they are read and stored.
// |store16(j, r0, r1, r2, r3)| stores outputs j .. j + 15, |store4(j, r)|
// outputs j .. j + 3 and |store_first(j, r, count)| outputs j .. j + count
// - 1 (j a multiple of four).
// With |kPadded| n is a multiple of four and e holds n + 4 pairs, so the
// last vector of pairs is read whole.
template <bool kPadded, class Store16, class Store4, class StoreFirst>
HWY_INLINE void RunFours(const float* e, const float* o, size_t n,
                         Store16 store16, Store4 store4,
                         StoreFirst store_first) {
  const D d;
  // The vector of pairs from k on, where outputs up to k - 1 are wanted:
  // the pairs to k + 2.
  const auto taps_to = [e, n, d](size_t k) {
    return kPadded || k < n ? Taps(d, e, k) : FirstTaps(e, k, 3);
  };
  V e0 = Taps(d, e, 0);  // e holds at least four pairs
  size_t j = 0;
  for (; j + 16 <= n; j += 16) {
    const V e1 = Taps(d, e, j + 4);
    const V e2 = Taps(d, e, j + 8);
    const V e3 = Taps(d, e, j + 12);
    const V e4 = taps_to(j + 16);
    store16(j, FourOutputs(e0, e1, Taps(d, o, j + 1)),
            FourOutputs(e1, e2, Taps(d, o, j + 5)),
            FourOutputs(e2, e3, Taps(d, o, j + 9)),
            FourOutputs(e3, e4, Taps(d, o, j + 13)));
    e0 = e4;
  }
  for (; j + 4 <= n; j += 4) {
    const V e1 = taps_to(j + 4);
    store4(j, FourOutputs(e0, e1, Taps(d, o, j + 1)));
    e0 = e1;
  }
  if (!kPadded && j < n) {
    const size_t count = n - j;
    store_first(j,
                FourOutputs(e0, FirstTaps(e, j + 4, count - 1),
                            FirstTaps(o, j + 1, count)),
                count);
  }
}

// Outputs 0 and 1 in a 256-bit vector, rounded (for runs of two or three).
using VH2 = hn::Vec<hn::CappedTag<float, 4>>;
HWY_INLINE VH2 TwoOutputs(const float* e, const float* o) {
  const hn::CappedTag<double, 4> d4;
  return hn::DemoteTo(hn::CappedTag<float, 4>(), Outputs(d4, e, o, 0));
}

// Lanes 0, 2 of four outputs in the lower half, 1, 3 in the upper.
HWY_INLINE VH EvenThenOdd(VH r) {
  const DP dp;
  return hn::BitCast(DH(), hn::TableLookupLanes(
                               hn::BitCast(dp, r),
                               hn::SetTableIndices(dp, kEvenThenOdd)));
}

template <bool kPadded = false>
HWY_INLINE void RunSplitImpl(const float* e, const float* o, size_t n,
                             float* out0, float* out1) {
  if (n < 4) {  // one to three outputs cost less in smaller vectors
    size_t j = 0;
    if (n >= 2) {
      const VH2 r = TwoOutputs(e, o);
      const hn::CappedTag<float, 2> f2;
      hn::StoreU(hn::LowerHalf(f2, r), f2, out0);
      hn::StoreU(hn::UpperHalf(f2, r), f2, out1);
      j = 2;
    }
    for (; j < n; ++j) {
      StoreOne(e, o, j, ((j & 1) ? out1 : out0) + 2 * (j / 2));
    }
    return;
  }
  const hn::Half<DH> dhh;
  RunFours<kPadded>(
      e, o, n,
      [out0, out1](size_t j, VH r0, VH r1, VH r2, VH r3) {
        // Outputs j .. j + 7 and j + 8 .. j + 15 as one lane each; their
        // even lanes are the even outputs, their odd lanes the odd ones.
        const hn::Twice<DH> dw;
        const hn::Repartition<uint64_t, decltype(dw)> dq;
        const auto lo = hn::BitCast(dq, hn::Combine(dw, r1, r0));
        const auto hi = hn::BitCast(dq, hn::Combine(dw, r3, r2));
        hn::StoreU(hn::BitCast(dw, hn::ConcatEven(dq, hi, lo)), dw, out0 + j);
        hn::StoreU(hn::BitCast(dw, hn::ConcatOdd(dq, hi, lo)), dw, out1 + j);
      },
      [out0, out1, dhh](size_t j, VH r) {
        const VH v = EvenThenOdd(r);
        hn::StoreU(hn::LowerHalf(dhh, v), dhh, out0 + j);
        hn::StoreU(hn::UpperHalf(dhh, v), dhh, out1 + j);
      },
      [out0, out1, dhh](size_t j, VH r, size_t count) {
        // (count + 1) / 2 even outputs and count / 2 odd ones.
        const VH v = EvenThenOdd(r);
        hn::BlendedStore(hn::LowerHalf(dhh, v),
                         hn::FirstN(dhh, 2 * ((count + 1) / 2)), dhh,
                         out0 + j);
        hn::BlendedStore(hn::UpperHalf(dhh, v),
                         hn::FirstN(dhh, 2 * (count / 2)), dhh, out1 + j);
      });
}

void RunImpl(const float* e, const float* o, size_t n, float* out) {
  if (n < 4) {
    size_t j = 0;
    if (n >= 2) {
      const hn::CappedTag<float, 4> f4;
      hn::StoreU(TwoOutputs(e, o), f4, out);
      j = 2;
    }
    for (; j < n; ++j) StoreOne(e, o, j, out + 2 * j);
    return;
  }
  const DH dh;
  RunFours<false>(
      e, o, n,
      [out, dh](size_t j, VH r0, VH r1, VH r2, VH r3) {
        hn::StoreU(r0, dh, out + 2 * j);
        hn::StoreU(r1, dh, out + 2 * j + 8);
        hn::StoreU(r2, dh, out + 2 * j + 16);
        hn::StoreU(r3, dh, out + 2 * j + 24);
      },
      [out, dh](size_t j, VH r) { hn::StoreU(r, dh, out + 2 * j); },
      [out, dh](size_t j, VH r, size_t count) {
        hn::BlendedStore(r, hn::FirstN(dh, 2 * count), dh, out + 2 * j);
      });
}

// Short runs of four or more (the fractional decimator's between single
// steps at 44100 Hz) cost less as whole vectors than with a part vector's
// masks; shorter ones take the smaller vectors above, and in long ones (63
// or 64 at 48000 Hz) the end is too small a part to gain (measured: the
// check alone cost more).
constexpr int32_t kPadRunsTo = 4;
constexpr int32_t kPadRunsBelow = 16;

#else  // two outputs a vector (256 bits)

// Outputs j .. j + 2 P - 1 (P per vector), regrouped into the even and the
// odd ones.
HWY_INLINE void SplitBlock(D d, const float* e, const float* o, size_t j,
                           float* out0, float* out1) {
  const DH dh;
  const DP dp;
  const size_t per_vector = hn::Lanes(d) / 2;
  const auto lo = hn::BitCast(dp, hn::DemoteTo(dh, Outputs(d, e, o, j)));
  const auto hi =
      hn::BitCast(dp, hn::DemoteTo(dh, Outputs(d, e, o, j + per_vector)));
  const auto even = hn::BitCast(dh, hn::ConcatEven(dp, hi, lo));
  const auto odd = hn::BitCast(dh, hn::ConcatOdd(dp, hi, lo));
  const size_t at = 2 * (j / 2);
  if ((j & 1) == 0) {
    hn::StoreU(even, dh, out0 + at);
    hn::StoreU(odd, dh, out1 + at);
  } else {
    hn::StoreU(even, dh, out1 + at);
    hn::StoreU(odd, dh, out0 + at + 2);
  }
}

// Stores outputs j .. j + 3 (j even), two to a vector, split by parity.
HWY_INLINE void StoreSplit(hn::Vec<DH> lo, hn::Vec<DH> hi, size_t j,
                           float* out0, float* out1) {
  const DH dh;
  const DP dp;
  const auto a = hn::BitCast(dp, lo);
  const auto b = hn::BitCast(dp, hi);
  hn::StoreU(hn::BitCast(dh, hn::ConcatEven(dp, b, a)), dh, out0 + j);
  hn::StoreU(hn::BitCast(dh, hn::ConcatOdd(dp, b, a)), dh, out1 + j);
}

// With two outputs a vector the next vector's first two taps are this
// one's last two: they are carried over instead of converted again, so
// each input pair is converted twice rather than four times. Outputs from
// 0 on, eight and then four at a time while they last; returns how many.
template <class Store, class Store8>
HWY_INLINE size_t RollingPairs(const float* e, const float* o, size_t n,
                               Store store, Store8 store8) {
  const D d;
  if (n < 4) return 0;
  auto t0 = Taps(d, e, 0);
  auto t1 = Taps(d, e, 1);
  const DH dh;
  size_t j = 0;
  // Eight outputs a step, so that the carried taps need no register moves.
  for (; j + 8 <= n; j += 8) {
    const auto t2 = Taps(d, e, j + 2);
    const auto t3 = Taps(d, e, j + 3);
    const auto t4 = Taps(d, e, j + 4);
    const auto t5 = Taps(d, e, j + 5);
    const auto t6 = Taps(d, e, j + 6);
    const auto t7 = Taps(d, e, j + 7);
    const auto t8 = Taps(d, e, j + 8);
    const auto t9 = Taps(d, e, j + 9);
    store8(j, hn::DemoteTo(dh, Filter(d, t0, t1, Taps(d, o, j + 1), t2, t3)),
           hn::DemoteTo(dh, Filter(d, t2, t3, Taps(d, o, j + 3), t4, t5)),
           hn::DemoteTo(dh, Filter(d, t4, t5, Taps(d, o, j + 5), t6, t7)),
           hn::DemoteTo(dh, Filter(d, t6, t7, Taps(d, o, j + 7), t8, t9)));
    t0 = t8;
    t1 = t9;
  }
  if (j + 4 <= n) {
    const auto t2 = Taps(d, e, j + 2);
    const auto t3 = Taps(d, e, j + 3);
    const auto t4 = Taps(d, e, j + 4);
    const auto t5 = Taps(d, e, j + 5);
    store(j, hn::DemoteTo(dh, Filter(d, t0, t1, Taps(d, o, j + 1), t2, t3)),
          hn::DemoteTo(dh, Filter(d, t2, t3, Taps(d, o, j + 3), t4, t5)));
    j += 4;
  }
  return j;
}

HWY_INLINE void RunSplitImpl(const float* e, const float* o, size_t n,
                             float* out0, float* out1) {
  const D d;
  const size_t block = hn::Lanes(d);  // outputs per two vectors
  size_t j = 0;
  if (n >= block) {
    j = RollingPairs(
        e, o, n,
        [out0, out1](size_t at, hn::Vec<DH> lo, hn::Vec<DH> hi) {
          StoreSplit(lo, hi, at, out0, out1);
        },
        [out0, out1](size_t at, hn::Vec<DH> a, hn::Vec<DH> b, hn::Vec<DH> c,
                     hn::Vec<DH> d) {
          // Outputs at .. at + 7 as (a | c) and (b | d): their pairs
          // interleaved within each half are the even and the odd ones.
          const hn::Twice<DH> dw;
          const hn::Repartition<uint64_t, decltype(dw)> dq;
          const auto ac = hn::BitCast(dq, hn::Combine(dw, c, a));
          const auto bd = hn::BitCast(dq, hn::Combine(dw, d, b));
          hn::StoreU(hn::BitCast(dw, hn::InterleaveLower(dq, ac, bd)), dw,
                     out0 + at);
          hn::StoreU(hn::BitCast(dw, hn::InterleaveUpper(dq, ac, bd)), dw,
                     out1 + at);
        });
    for (; j + block <= n; j += block) SplitBlock(d, e, o, j, out0, out1);
    // The last outputs again from n - block on: the same values, stored
    // over those already there.
    if (j < n) SplitBlock(d, e, o, n - block, out0, out1);
    return;
  }
  for (; j < n; ++j) StoreOne(e, o, j, ((j & 1) ? out1 : out0) + 2 * (j / 2));
}

void RunImpl(const float* e, const float* o, size_t n, float* out) {
  const D d;
  const DH dh;
  const size_t per_vector = hn::Lanes(d) / 2;
  size_t j = 0;
  if (n >= per_vector) {
    const auto store = [out, dh](size_t at, hn::Vec<DH> lo, hn::Vec<DH> hi) {
      hn::StoreU(lo, dh, out + 2 * at);
      hn::StoreU(hi, dh, out + 2 * at + 4);
    };
    j = RollingPairs(e, o, n, store,
                     [store](size_t at, hn::Vec<DH> a, hn::Vec<DH> b,
                             hn::Vec<DH> c, hn::Vec<DH> d) {
                       store(at, a, b);
                       store(at + 4, c, d);
                     });
    for (; j + per_vector <= n; j += per_vector) {
      hn::StoreU(hn::DemoteTo(dh, Outputs(d, e, o, j)), dh, out + 2 * j);
    }
    if (j < n) {
      const size_t last = n - per_vector;
      hn::StoreU(hn::DemoteTo(dh, Outputs(d, e, o, last)), dh, out + 2 * last);
    }
    return;
  }
  for (; j < n; ++j) StoreOne(e, o, j, out + 2 * j);
}

#endif  // 256 bits

#else  // one output per vector

// Each output's first three taps are the last three of the one before: they
// are carried over instead of converted again, so each input pair is
// converted once. Output j goes to |to(j)|.
template <class To>
HWY_INLINE void Rolling(const float* e, const float* o, size_t n, To to) {
  if (n == 0) return;
  const hn::CappedTag<double, 2> d2;
  const hn::Rebind<float, decltype(d2)> f2;
  auto t0 = Taps(d2, e, 0);
  auto t1 = Taps(d2, e, 1);
  auto t2 = Taps(d2, e, 2);
  for (size_t j = 0; j < n; ++j) {
    const auto t3 = Taps(d2, e, j + 3);
    hn::StoreU(hn::DemoteTo(f2, Filter(d2, t0, t1, Taps(d2, o, j + 1), t2, t3)),
               f2, to(j));
    t0 = t1;
    t1 = t2;
    t2 = t3;
  }
}

void RunSplitImpl(const float* e, const float* o, size_t n, float* out0,
                  float* out1) {
  Rolling(e, o, n, [out0, out1](size_t j) {
    return ((j & 1) ? out1 : out0) + 2 * (j / 2);
  });
}

void RunImpl(const float* e, const float* o, size_t n, float* out) {
  Rolling(e, o, n, [out](size_t j) { return out + 2 * j; });
}

#endif

#else  // no double vectors (32-bit ARM)

// Output j on its own, the way BrisktoneHalfBand computes it.
void StoreOne(const float* e, const float* o, size_t j, float* out) {
  for (size_t part = 0; part < 2; ++part) {
    const double x0 = e[2 * j + part], x2 = e[2 * j + 2 + part];
    const double x3 = o[2 * j + 2 + part], x4 = e[2 * j + 4 + part];
    const double x6 = e[2 * j + 6 + part];
    out[part] =
        static_cast<float>(x3 + kInner * (x2 + x4) - kOuter * (x0 + x6));
  }
}

void RunSplitImpl(const float* e, const float* o, size_t n, float* out0,
                  float* out1) {
  for (size_t j = 0; j < n; ++j) {
    StoreOne(e, o, j, ((j & 1) ? out1 : out0) + 2 * (j / 2));
  }
}

void RunImpl(const float* e, const float* o, size_t n, float* out) {
  for (size_t j = 0; j < n; ++j) StoreOne(e, o, j, out + 2 * j);
}

#endif

// The pairs a run from position |i| reads: those of i's own parity from i
// on, and those of the other parity from i + 1 on, placed so that e[j],
// o[j + 1] are positions i + 2 j and i + 2 j + 3.
HWY_INLINE const float* Same(const float* const* half, int32_t i) {
  return half[i & 1] + 2 * (i >> 1);
}
HWY_INLINE const float* Other(const float* const* half, int32_t i) {
  return half[(i & 1) ^ 1] + 2 * ((i >> 1) + (i & 1));
}

constexpr int32_t kFilterTaps = 7;

// With d = a - b the extra step comes whenever the accumulator holds at
// least d (it then loses d), so the outputs fall into stride-2 runs of
// accumulator / d outputs, each followed by a single stride-1 step (which
// adds b). That step's output lies two on from the run's last, so it ends
// the run as one more stride-2 output: one kernel run per step.
int32_t FractionalPass(BrisktoneFractionalPass* pass) {
  const float* const* in = pass->in;
  const int32_t m = pass->end;
  const uint64_t b = pass->b;
  const uint64_t d = pass->a - b;
  const int32_t room = pass->room;
  uint64_t acc = pass->accumulator;
  // Stride-2 outputs before the next single step (unbounded when d is 0).
  // After a single step the accumulator lies in [b, a), where the run is
  // b / d or one more: no division on the way.
  uint64_t run = d == 0 ? UINT64_MAX : acc / d;
  const uint64_t short_run = d == 0 ? 0 : b / d;
  const uint64_t long_run_from = (short_run + 1) * d;  // <= b + d = a
  int32_t i = pass->begin;
  int32_t produced = 0;
  // The run's read and write pointers move on from run to run without
  // going back to the halves: a run of n outputs ended by a single step
  // moves the read position on by 2 n - 1, which swaps the parities, so
  // the new own-parity pairs start 2 n - 2 floats on from the old
  // other-parity ones and the new other-parity pairs 2 n on from the old
  // own-parity ones; the outputs move on by n, swapping the output halves
  // the same way when n is odd.
  const float* e = Same(in, i);
  const float* o = Other(in, i);
  const int32_t q = pass->q;
  float* w0 = pass->out[q & 1] + 2 * (q >> 1);
  float* w1 = pass->out[(q & 1) ^ 1] + 2 * ((q >> 1) + (q & 1));
  while (i + kFilterTaps <= m && produced < room) {
    // Stride-2 outputs from i that the input and the room allow.
    const int32_t fit =
        std::min(((m - kFilterTaps - i) >> 1) + 1, room - produced);
    const bool step = run < static_cast<uint64_t>(fit);
    const int32_t n = step ? static_cast<int32_t>(run) + 1 : fit;
#if HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_AVX3_DL
    // A run's outputs rounded up to whole vectors where the input and the
    // room hold them: those past the run are the next run's, which it
    // stores again, or lie in the room after the last.
    const int32_t padded = (n + kPadRunsTo - 1) & -kPadRunsTo;
    if (n >= kPadRunsTo && n < kPadRunsBelow &&
        i + 2 * padded + kFilterTaps <= m &&
        produced + padded <= room) {
      RunSplitImpl<true>(e, o, static_cast<size_t>(padded), w0, w1);
    } else {
      RunSplitImpl(e, o, static_cast<size_t>(n), w0, w1);
    }
#else
    RunSplitImpl(e, o, static_cast<size_t>(n), w0, w1);
#endif
    produced += n;
    if (!step) {  // out of input or room within the run
      i += 2 * n;
      acc -= static_cast<uint64_t>(n) * d;
      break;
    }
    i += 2 * n - 1;
    const float* next_e = o + 2 * n - 2;
    o = e + 2 * n;
    e = next_e;
    if (n & 1) {
      float* next_w0 = w1 + n - 1;
      w1 = w0 + n + 1;
      w0 = next_w0;
    } else {
      w0 += n;
      w1 += n;
    }
    acc = acc - run * d + b;
    run = short_run + (acc >= long_run_from ? 1 : 0);
  }
  pass->accumulator = acc;
  pass->begin = i;
  return produced;
}

}  // namespace

int32_t FractionalPassSplit(BrisktoneFractionalPass* pass) {
  return FractionalPass(pass);
}

void HalfBandRunSplit(const float* e, const float* o, int32_t n, float* out0,
                      float* out1) {
  RunSplitImpl(e, o, static_cast<size_t>(n), out0, out1);
}

void HalfBandRun(const float* e, const float* o, int32_t n, float* out) {
  RunImpl(e, o, static_cast<size_t>(n), out);
}

}  // namespace HWY_NAMESPACE
}  // namespace audio_ondelnet
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace audio_ondelnet {

HWY_EXPORT(HalfBandRunSplit);
HWY_EXPORT(FractionalPassSplit);
HWY_EXPORT(HalfBandRun);

void BrisktoneHalfBandRunSplit(const float* e, const float* o, int32_t n,
                               float* out0, float* out1) {
  HWY_DYNAMIC_DISPATCH(HalfBandRunSplit)(e, o, n, out0, out1);
}

void BrisktoneHalfBandRun(const float* e, const float* o, int32_t n,
                          float* out) {
  HWY_DYNAMIC_DISPATCH(HalfBandRun)(e, o, n, out);
}

int32_t BrisktoneFractionalPassSplit(BrisktoneFractionalPass* pass) {
  return HWY_DYNAMIC_DISPATCH(FractionalPassSplit)(pass);
}

}  // namespace audio_ondelnet
#endif  // HWY_ONCE
