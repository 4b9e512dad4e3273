#include "audiomodem/brisktone_half_band_kernels.h"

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

#if HWY_HAVE_FLOAT64

using D = hn::ScalableTag<double>;

// Rounds |y| to float and stores it at |out| + |lane|: widened again into a
// stage buffer, or as floats into the code block. Rounded through vector
// operations even for the last lanes: GCC 12 has been seen to drop a
// scalar double -> float -> double round trip in code compiled for a
// wider unit.
template <class DV>
HWY_INLINE void StoreRounded(DV d, hn::Vec<DV> y, double* out, size_t lane) {
  const hn::Rebind<float, DV> df;
  hn::StoreU(hn::PromoteTo(d, hn::DemoteTo(df, y)), d, out + lane);
}
template <class DV>
HWY_INLINE void StoreRounded(DV /*d*/, hn::Vec<DV> y, float* out,
                             size_t lane) {
  const hn::Rebind<float, DV> df;
  hn::StoreU(hn::DemoteTo(df, y), df, out + lane);
}

// Output part |part| of output |j| on one lane, the way BrisktoneHalfBand
// computes it.
template <typename Out>
HWY_INLINE void OnePart(const double* in, size_t j, size_t part, Out* out) {
  const hn::CappedTag<double, 1> d1;
  const double* x = in + 4 * j + part;  // part of pair 2 j
  const auto x0 = hn::LoadU(d1, x);
  const auto x2 = hn::LoadU(d1, x + 4);
  const auto x3 = hn::LoadU(d1, x + 6);
  const auto x4 = hn::LoadU(d1, x + 8);
  const auto x6 = hn::LoadU(d1, x + 12);
  const auto y =
      hn::Sub(hn::Add(x3, hn::Mul(hn::Set(d1, kInner), hn::Add(x2, x4))),
              hn::Mul(hn::Set(d1, kOuter), hn::Add(x0, x6)));
  StoreRounded(d1, y, out, 2 * j + part);
}

template <typename Out>
void Run(const double* in, int32_t count, Out* out) {
  const size_t n = static_cast<size_t>(count);
  size_t j = 0;
#if HWY_TARGET != HWY_SCALAR
  const D d;
  const size_t lanes = hn::Lanes(d);
  const size_t per_vector = lanes / 2;  // outputs, and pairs per vector
  // The taps of outputs j .. j + P - 1 are the pairs x[2 j + k + 2 m],
  // m < P: for even k the even pairs of the 2 P pairs from 2 j + k, for
  // k = 3 the odd pairs of those from 2 j + 2. A vector of P pairs loaded
  // from pair s is reordered (even pairs to the lower half, odd ones to
  // the upper; already so for P <= 2), and the halves of two such vectors
  // are joined.
  HWY_ALIGN int64_t order[HWY_MAX_BYTES / sizeof(double)];
  for (size_t l = 0; l < lanes; ++l) {
    const size_t pair = l / 2, half = per_vector / 2;
    const size_t from = pair < half ? 2 * pair : 2 * (pair - half) + 1;
    order[l] = static_cast<int64_t>(per_vector > 2 ? 2 * from + l % 2 : l);
  }
  const auto indices = hn::SetTableIndices(d, order);
  auto split = [&](const double* p) {
    const auto v = hn::LoadU(d, p);
    return per_vector > 2 ? hn::TableLookupLanes(v, indices) : v;
  };
  const auto inner = hn::Set(d, kInner);
  const auto outer = hn::Set(d, kOuter);
  // t6 reaches one pair past the taps of output j + P - 1, which must lie
  // in the input: so the last vector ends before output n - 1.
  for (; per_vector >= 2 && j + per_vector < n; j += per_vector) {
    const double* x = in + 4 * j;  // pair 2 j
    const auto s0 = split(x);
    const auto s2 = split(x + 4);
    const auto s4 = split(x + 8);
    const auto s6 = split(x + 12);
    const auto t0 = split(x + lanes);
    const auto t2 = split(x + lanes + 4);
    const auto t4 = split(x + lanes + 8);
    const auto t6 = split(x + lanes + 12);
    const auto x0 = hn::ConcatLowerLower(d, t0, s0);
    const auto x2 = hn::ConcatLowerLower(d, t2, s2);
    const auto x3 = hn::ConcatUpperUpper(d, t2, s2);
    const auto x4 = hn::ConcatLowerLower(d, t4, s4);
    const auto x6 = hn::ConcatLowerLower(d, t6, s6);
    const auto y = hn::Sub(hn::Add(x3, hn::Mul(inner, hn::Add(x2, x4))),
                           hn::Mul(outer, hn::Add(x0, x6)));
    StoreRounded(d, y, out, 2 * j);
  }
  // One pair per vector (128-bit units, and the last outputs).
  const hn::CappedTag<double, 2> d2;
  const auto inner2 = hn::Set(d2, kInner);
  const auto outer2 = hn::Set(d2, kOuter);
  for (; j < n; ++j) {
    const double* x = in + 4 * j;
    const auto y = hn::Sub(
        hn::Add(hn::LoadU(d2, x + 6),
                hn::Mul(inner2, hn::Add(hn::LoadU(d2, x + 4),
                                        hn::LoadU(d2, x + 8)))),
        hn::Mul(outer2, hn::Add(hn::LoadU(d2, x), hn::LoadU(d2, x + 12))));
    StoreRounded(d2, y, out, 2 * j);
  }
#endif
  for (; j < n; ++j) {
    OnePart(in, j, 0, out);
    OnePart(in, j, 1, out);
  }
}



#else  // no double vectors (32-bit ARM)

template <typename Out>
void Run(const double* in, int32_t count, Out* out) {
  for (size_t j = 0; j < static_cast<size_t>(count); ++j) {
    const double* x = in + 4 * j;  // pair 2 j
    for (size_t part = 0; part < 2; ++part) {
      const double x0 = x[part], x2 = x[4 + part], x3 = x[6 + part];
      const double x4 = x[8 + part], x6 = x[12 + part];
      out[2 * j + part] =
          static_cast<float>(x3 + kInner * (x2 + x4) - kOuter * (x0 + x6));
    }
  }
}

#endif

}  // namespace

void HalfBandRunToDoubles(const double* in, int32_t n, double* out) {
  Run(in, n, out);
}

void HalfBandRunToFloats(const double* in, int32_t n, float* out) {
  Run(in, n, out);
}

}  // namespace HWY_NAMESPACE
}  // namespace audio_ondelnet
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace audio_ondelnet {

HWY_EXPORT(HalfBandRunToDoubles);
HWY_EXPORT(HalfBandRunToFloats);

void BrisktoneHalfBandRunToDoubles(const double* in, int32_t n,
                                   double* out) {
  HWY_DYNAMIC_DISPATCH(HalfBandRunToDoubles)(in, n, out);
}

void BrisktoneHalfBandRunToFloats(const double* in, int32_t n, float* out) {
  HWY_DYNAMIC_DISPATCH(HalfBandRunToFloats)(in, n, out);
}

}  // namespace audio_ondelnet
#endif  // HWY_ONCE
