#include "audiomodem/brisktone_mixer_kernels.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#ifndef AUDIOMODEM_BRISKTONE_MIXER_KERNELS_SHARED_
#define AUDIOMODEM_BRISKTONE_MIXER_KERNELS_SHARED_
// The table layouts, shared by every unit's kernels and by the table
// builder below.
namespace audio_ondelnet {
namespace {

constexpr int kPhaseShift = 20;  // 4096 table entries per turn
constexpr uint32_t kQuarterEntries = 1024;
// Entries of the quarter-turn step table: (i, c) at 2 i + c, then the eight
// of the multiples of 1024 at kCornerEntry + 2 q + c and the eight of their
// previous samples at kBeforeCornerEntry + 2 q + c.
constexpr uint32_t kCornerEntry = 2 * kQuarterEntries;
constexpr uint32_t kBeforeCornerEntry = kCornerEntry + 8;

}  // namespace
}  // namespace audio_ondelnet
#endif  // AUDIOMODEM_BRISKTONE_MIXER_KERNELS_SHARED_

// Compiles this file once per instruction set; HWY_DYNAMIC_DISPATCH picks
// the widest the processor has on the first call. Below AVX-512 the loop
// works on eight-lane vectors: the table reads are single 8-byte loads into
// register quarters. AVX-512 reads the step table instead, a sample and
// the next in one 16-byte load, sixteen samples a step.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "audiomodem/brisktone_mixer_kernels.cc"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"
#if HWY_ARCH_X86
#include <immintrin.h>
#endif

HWY_BEFORE_NAMESPACE();
namespace audio_ondelnet {
namespace HWY_NAMESPACE {
namespace {

namespace hn = hwy::HWY_NAMESPACE;

HWY_INLINE float Sample(const int16_t* x, size_t t) {
  return static_cast<float>(x[t]);
}
HWY_INLINE float Sample(const float* x, size_t t) { return x[t]; }

typedef float Float8 __attribute__((vector_size(32)));
typedef double Double4 __attribute__((vector_size(32)));
typedef int16_t Short8 __attribute__((vector_size(16)));
typedef int32_t Int8 __attribute__((vector_size(32)));

// Eight input samples as floats.
// (Results go through pointers: units narrower than the vectors would
// pass them in memory anyway.)
HWY_INLINE void LoadSamples(const int16_t* in, Float8* v) {
  Short8 s;
  std::memcpy(&s, in, sizeof(s));
  *v = __builtin_convertvector(__builtin_convertvector(s, Int8), Float8);
}
HWY_INLINE void LoadSamples(const float* in, Float8* v) {
  std::memcpy(v, in, sizeof(*v));
}

// The table pairs |i0| .. |i3| side by side, (cos, sin) of
// each: one 8-byte load a pair, which compilers place straight into the
// register's quarters.
HWY_INLINE void Pairs(const char* base, uint32_t i0, uint32_t i1,
                      uint32_t i2, uint32_t i3, Float8* f) {
  double a, b, c, d;
  std::memcpy(&a, base + 8 * size_t{i0}, sizeof(a));
  std::memcpy(&b, base + 8 * size_t{i1}, sizeof(b));
  std::memcpy(&c, base + 8 * size_t{i2}, sizeof(c));
  std::memcpy(&d, base + 8 * size_t{i3}, sizeof(d));
  const Double4 v = {a, b, c, d};
  std::memcpy(f, &v, sizeof(*f));
}

// Products of the eight samples from |t| on, each pair (x cos, x sin), at
// the table positions |index|: the even samples t, t + 2, t + 4, t + 6 in
// |even|, the odd ones in |odd|, which is how the stage buffer holds them.
template <typename Sample_t>
HWY_INLINE void Products8(const Sample_t* x, size_t t, const uint32_t* index,
                          const char* base, float* even, float* odd) {
#if HWY_ARCH_X86 && HWY_TARGET <= HWY_AVX2
  // Spelled out for the x86 units: the generic form below compiles to twice
  // the conversions and shuffles there.
  __m256 v;
  if constexpr (sizeof(Sample_t) == 2) {
    const __m128i s =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + t));
    v = _mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(s));
  } else {
    v = _mm256_loadu_ps(reinterpret_cast<const float*>(x + t));
  }
  // Pairs i0 and i2 in the low halves of the two lanes, i1 and i3 the
  // same, then interleaved: the 16-byte loads into the high lane cost no
  // shuffle (they read one pair past i2 and i3, which the table holds).
  auto pairs = [base](uint32_t i0, uint32_t i1, uint32_t i2, uint32_t i3) {
    const auto at = [base](uint32_t i) {
      return reinterpret_cast<const double*>(base) + i;
    };
    const __m256d a = _mm256_insertf128_pd(
        _mm256_castpd128_pd256(_mm_load_sd(at(i0))), _mm_loadu_pd(at(i2)), 1);
    const __m256d b = _mm256_insertf128_pd(
        _mm256_castpd128_pd256(_mm_load_sd(at(i1))), _mm_loadu_pd(at(i3)), 1);
    return _mm256_castpd_ps(_mm256_unpacklo_pd(a, b));
  };
  const __m256 ce = pairs(index[0], index[2], index[4], index[6]);
  const __m256 co = pairs(index[1], index[3], index[5], index[7]);
  _mm256_storeu_ps(even, _mm256_mul_ps(_mm256_moveldup_ps(v), ce));
  _mm256_storeu_ps(odd, _mm256_mul_ps(_mm256_movehdup_ps(v), co));
#else
  Float8 v, ce, co;
  LoadSamples(x + t, &v);
  Pairs(base, index[0], index[2], index[4], index[6], &ce);
  Pairs(base, index[1], index[3], index[5], index[7], &co);
  const Float8 e = __builtin_shufflevector(v, v, 0, 0, 2, 2, 4, 4, 6, 6) * ce;
  const Float8 o = __builtin_shufflevector(v, v, 1, 1, 3, 3, 5, 5, 7, 7) * co;
  std::memcpy(even, &e, sizeof(e));
  std::memcpy(odd, &o, sizeof(o));
#endif
}

// The table positions are the top 12 bits of the phase, phase >> 20 (no
// mask needed), which the loads scale by the 8 bytes of a pair.

// Samples whose table positions are worked out together, in a pass of
// their own: reading them from memory keeps the phase additions out of the
// products' dependency chain.
constexpr size_t kIndexBlock = 256;

#if HWY_ARCH_X86 && HWY_TARGET <= HWY_AVX3
// AVX-512: sixteen samples a step from the step table, each 16-byte read
// serving a sample and the next (gathers of the 8-byte pairs measured
// slower). The arithmetic and shuffles are written with the compilers'
// vector types; the intrinsics left are those, or masked forms with a zero
// source, that GCC 12 compiles without warning of an undefined source.
typedef float Float16 __attribute__((vector_size(64)));
typedef double Double8 __attribute__((vector_size(64)));
typedef uint32_t UInt16 __attribute__((vector_size(64)));

constexpr uint32_t kLowBits = (1u << kPhaseShift) - 1;
// How far ahead of the loop its samples are asked for (against asking for
// the whole run at once: the process 8 % faster at 1.5 to 4 KiB alike, 3 %
// at 0.5 KiB).
constexpr size_t kPrefetchBytes = 2048;
// The ternary-logic table of a ^ (b & c).
constexpr int kXorAnd = 0x78;

// What the kernel needs of the increment.
struct StepParams {
  uint32_t low_increment;  // increment's low 20 bits
  // The quarter-turn index i < 1024 whose next sample's index is a
  // multiple of 1024, for carry 0 and 1.
  uint32_t before_corner[2];
};

// Byte offsets into the step table of the sample pairs whose first phases
// are |p|: 16 (2 i + c) for index i and the carry c into the next.
template <bool kQuarter>
HWY_INLINE UInt16 StepOffsets(UInt16 p, const StepParams& params) {
  const uint32_t index_mask = kQuarter ? kQuarterEntries - 1 : 4095u;
  const UInt16 index = (p >> kPhaseShift) & index_mask;
  const UInt16 carry = ((p & kLowBits) + params.low_increment) >> kPhaseShift;
  const UInt16 offset = (index << 5) | (carry << 4);
  if constexpr (!kQuarter) return offset;
  // The entries of the corners and of the samples before them, which the
  // quadrant does not turn alike, are kept per quadrant.
  const UInt16 own = ((p >> 30) << 5) | (carry << 4);
  const UInt16 mask = -carry;
  const UInt16 before = (params.before_corner[0] & ~mask) |
                        (params.before_corner[1] & mask);
  const UInt16 at_corner = reinterpret_cast<UInt16>(index == 0);
  const UInt16 at_before =
      reinterpret_cast<UInt16>(index == before) & ~at_corner;
  return (offset & ~(at_corner | at_before)) |
         (at_corner & (16 * kCornerEntry + own)) |
         (at_before & (16 * kBeforeCornerEntry + own));
}

// Step entries at byte offsets |o0| .. |o3| in the four 128-bit lanes.
HWY_INLINE Float16 Entries(const char* steps, uint32_t o0, uint32_t o1,
                           uint32_t o2, uint32_t o3) {
  const auto at = [steps](uint32_t o) {
    return _mm_loadu_ps(reinterpret_cast<const float*>(steps + o));
  };
  const __m256 low =
      _mm256_insertf128_ps(_mm256_castps128_ps256(at(o0)), at(o1), 1);
  const __m256 high =
      _mm256_insertf128_ps(_mm256_castps128_ps256(at(o2)), at(o3), 1);
  return _mm512_insertf32x8(_mm512_castps256_ps512(low), high, 1);
}

HWY_INLINE Float16 LoadSamples16(const int16_t* in) {
  const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
  return _mm512_maskz_cvtepi32_ps(0xFFFF,
                                  _mm512_maskz_cvtepi16_epi32(0xFFFF, s));
}
HWY_INLINE Float16 LoadSamples16(const float* in) {
  Float16 v;
  std::memcpy(&v, in, sizeof(v));
  return v;
}

// Mixes the whole sixteens of x[0] .. x[n - 1] and returns how many
// samples that was.
template <bool kQuarter, typename Sample_t>
HWY_INLINE size_t MixSteps(const Sample_t* x, size_t n, uint32_t phase,
                           uint32_t increment, const char* steps, float* even,
                           float* odd) {
  StepParams params;
  params.low_increment = increment & kLowBits;
  for (uint32_t c = 0; c < 2; ++c) {
    params.before_corner[c] =
        (0u - (increment >> kPhaseShift) - c) & (kQuarterEntries - 1);
  }
  // Where the two entries' pairs are interleaved into the even and the
  // odd samples' (a two-source permute, elements 16 .. 31 from |b|).
  const UInt16 even_from = {0, 1, 16, 17, 4, 5, 20, 21,
                            8, 9, 24, 25, 12, 13, 28, 29};
  // The offsets of a block of sample pairs, in a pass of their own.
  HWY_ALIGN uint32_t offset[kIndexBlock / 2];
  const UInt16 lane = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  UInt16 p = phase + lane * (2 * increment);
  // The first phases of the current sixteen's pairs, each twice (for the
  // cosine's and the sine's element).
  UInt16 twice = phase + __builtin_shufflevector(lane, lane, 0, 0, 1, 1, 2, 2,
                                                 3, 3, 4, 4, 5, 5, 6, 6, 7, 7) *
                             (2 * increment);
  const size_t whole = n & ~size_t{15};
  // The samples asked for a fixed distance ahead of the loop, a block's
  // lines at a time, the first distance's at once: a stream read for the
  // first time (a recording, a microphone block) otherwise arrives one
  // cache line after another as the loop reaches it, and a whole run's
  // lines asked for at once overrun the outstanding misses the core can
  // track.
  const char* bytes = reinterpret_cast<const char*>(x);
  const size_t total = n * sizeof(Sample_t);
  for (size_t b = 0; b < total && b < kPrefetchBytes; b += 64) {
    __builtin_prefetch(bytes + b);
  }
  for (size_t start = 0; start < whole; start += kIndexBlock) {
    const size_t count =
        whole - start < kIndexBlock ? whole - start : kIndexBlock;
    const size_t ahead = start * sizeof(Sample_t) + kPrefetchBytes;
    const size_t ahead_end = ahead + kIndexBlock * sizeof(Sample_t);
#if defined(__clang__)
#pragma clang loop unroll_count(8)
#else
#pragma GCC unroll 8
#endif
    for (size_t b = ahead; b < total && b < ahead_end; b += 64) {
      __builtin_prefetch(bytes + b);
    }
    for (size_t j = 0; j < count / 2; j += 16) {
      const UInt16 o = StepOffsets<kQuarter>(p, params);
      std::memcpy(offset + j, &o, sizeof(o));
      p += 32 * increment;
    }
    for (size_t u = 0; u < count; u += 16) {
      const size_t t = start + u;
      const uint32_t* o = offset + u / 2;
      const Float16 v = LoadSamples16(x + t);
      // Samples t + 4 l, t + 4 l + 1 in lane l of |a|, t + 4 l + 2 and
      // t + 4 l + 3 in lane l of |b|: their low halves interleaved are the
      // even samples' pairs in order, their high halves the odd ones'.
      const Double8 a =
          reinterpret_cast<Double8>(Entries(steps, o[0], o[2], o[4], o[6]));
      const Double8 b =
          reinterpret_cast<Double8>(Entries(steps, o[1], o[3], o[5], o[7]));
      Float16 ce, co;
      if constexpr (kQuarter) {
        // Both samples of a pair turn by the quadrant q of the first:
        // cosine and sine swapped for odd q (in the same permute), then the
        // cosine's sign flipped for q = 1, 2 and the sine's for q = 2, 3
        // (bit 31 of the phase, xor bit 30 for the cosine).
        // (Each in ternary logic, a ^ (b & c), one instruction for what
        // the compilers leave at two.)
        const __m512i t = reinterpret_cast<__m512i>(twice);
        const __m512i q = reinterpret_cast<__m512i>(twice >> 30);
        const __m512i one = _mm512_set1_epi32(1);
        const __m512i from_even = _mm512_ternarylogic_epi32(
            reinterpret_cast<__m512i>(even_from), q, one, kXorAnd);
        const __m512i from_odd = _mm512_ternarylogic_epi32(
            reinterpret_cast<__m512i>(even_from ^ 2u), q, one, kXorAnd);
        const __m512i cosine = _mm512_set_epi32(0, -1, 0, -1, 0, -1, 0, -1, 0,
                                                -1, 0, -1, 0, -1, 0, -1);
        const __m512i flips = _mm512_ternarylogic_epi32(
            t, reinterpret_cast<__m512i>(twice << 1), cosine, kXorAnd);
        const __m512i sign = _mm512_set1_epi32(INT32_MIN);
        ce = reinterpret_cast<Float16>(_mm512_ternarylogic_epi32(
            _mm512_castps_si512(_mm512_permutex2var_ps(
                reinterpret_cast<__m512>(a), from_even,
                reinterpret_cast<__m512>(b))),
            flips, sign, kXorAnd));
        co = reinterpret_cast<Float16>(_mm512_ternarylogic_epi32(
            _mm512_castps_si512(_mm512_permutex2var_ps(
                reinterpret_cast<__m512>(a), from_odd,
                reinterpret_cast<__m512>(b))),
            flips, sign, kXorAnd));
        twice += 16 * increment;
      } else {
        ce = reinterpret_cast<Float16>(
            __builtin_shufflevector(a, b, 0, 8, 2, 10, 4, 12, 6, 14));
        co = reinterpret_cast<Float16>(
            __builtin_shufflevector(a, b, 1, 9, 3, 11, 5, 13, 7, 15));
      }
      const Float16 e = __builtin_shufflevector(v, v, 0, 0, 2, 2, 4, 4, 6, 6, 8,
                                                8, 10, 10, 12, 12, 14, 14) * ce;
      const Float16 d = __builtin_shufflevector(v, v, 1, 1, 3, 3, 5, 5, 7, 7, 9,
                                                9, 11, 11, 13, 13, 15, 15) * co;
      std::memcpy(even + t, &e, sizeof(e));
      std::memcpy(odd + t, &d, sizeof(d));
    }
  }
  return whole;
}
#endif

template <typename Sample_t>
void Mix(const Sample_t* x, size_t n, uint32_t phase, uint32_t increment,
         const BrisktoneOscillatorTables& tables, BrisktoneMixOutput out) {
  const float* pairs = tables.pairs;
#if HWY_ARCH_X86 && HWY_TARGET <= HWY_AVX3
  if (tables.steps != nullptr) {
    const char* steps = reinterpret_cast<const char*>(tables.steps);
    const size_t done =
        tables.quarter_steps
            ? MixSteps<true>(x, n, phase, increment, steps, out.pairs[0],
                             out.pairs[1])
            : MixSteps<false>(x, n, phase, increment, steps, out.pairs[0],
                              out.pairs[1]);
    // done is a multiple of 16: the last samples (fewer than 16) start on
    // an even one and go through the plain table below.
    x += done;
    n -= done;
    phase += static_cast<uint32_t>(done) * increment;
    out.pairs[0] += done;
    out.pairs[1] += done;
  }
#endif
  const char* base = reinterpret_cast<const char*>(pairs);
  HWY_ALIGN uint32_t index[kIndexBlock];
  for (size_t start = 0; start < n; start += kIndexBlock) {
    const size_t count = n - start < kIndexBlock ? n - start : kIndexBlock;
    const uint32_t first = phase + static_cast<uint32_t>(start) * increment;
    size_t t = 0;
#if HWY_TARGET != HWY_SCALAR
    // The whole block's positions, even past the samples: a fixed count
    // lets the compiler lay the pass out as plain additions and shifts.
    const hn::ScalableTag<uint32_t> du;
    const size_t lanes = hn::Lanes(du);
    const auto step = hn::Set(du, static_cast<uint32_t>(lanes) * increment);
    auto phases = hn::Add(hn::Set(du, first),
                          hn::Mul(hn::Iota(du, 0), hn::Set(du, increment)));
    for (; t + lanes <= kIndexBlock; t += lanes) {
      hn::Store(hn::ShiftRight<kPhaseShift>(phases), du, index + t);
      phases = hn::Add(phases, step);
    }
#endif
    for (; t < count; ++t) {
      index[t] = (first + static_cast<uint32_t>(t) * increment) >> kPhaseShift;
    }
    const Sample_t* in = x + start;
    // start is a multiple of kIndexBlock, so even stays even.
    float* even_out = out.pairs[0] + start;
    float* odd_out = out.pairs[1] + start;
    t = 0;
#if defined(__clang__)
#pragma clang loop unroll_count(2)
#else
#pragma GCC unroll 2
#endif
    for (; t + 8 <= count; t += 8) {
      Products8(in, t, index + t, base, even_out + t, odd_out + t);
    }
    for (; t < count; ++t) {
      const float v = Sample(in, t);
      float* to = ((t & 1) ? odd_out : even_out) + 2 * (t / 2);
      const float* entry = pairs + 2 * index[t];
      to[0] = v * entry[0];
      to[1] = v * entry[1];
    }
  }
}

}  // namespace

void MixRun(const int16_t* x, int32_t n, uint32_t phase, uint32_t increment,
            const BrisktoneOscillatorTables& tables,
            const BrisktoneMixOutput& out) {
  Mix(x, static_cast<size_t>(n), phase, increment, tables, out);
}

void MixRunFloats(const float* x, int32_t n, uint32_t phase,
                  uint32_t increment, const BrisktoneOscillatorTables& tables,
                  const BrisktoneMixOutput& out) {
  Mix(x, static_cast<size_t>(n), phase, increment, tables, out);
}

}  // namespace HWY_NAMESPACE
}  // namespace audio_ondelnet
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace audio_ondelnet {

namespace {

uint32_t Bits(float v) {
  uint32_t b;
  std::memcpy(&b, &v, sizeof(b));
  return b;
}

// |pair| turned by |q| right angles as the kernels turn it: (cos, sin)
// swapped for odd q, then the cosine's sign flipped for q = 1, 2 and the
// sine's for q = 2, 3; or, |back|, turned back (how the corner entries are
// stored).
void Turn(const float* pair, uint32_t q, bool back, float* out) {
  uint32_t c = Bits(pair[0]), s = Bits(pair[1]);
  const uint32_t flip_first = (q == 1 || q == 2) ? 0x80000000u : 0u;
  const uint32_t flip_second = (q >= 2) ? 0x80000000u : 0u;
  if (back) {
    c ^= flip_first;
    s ^= flip_second;
  }
  if (q & 1) std::swap(c, s);
  if (!back) {
    c ^= flip_first;
    s ^= flip_second;
  }
  std::memcpy(out, &c, sizeof(c));
  std::memcpy(out + 1, &s, sizeof(s));
}

}  // namespace

bool BrisktoneOscillatorHasQuarterSymmetry(const float* pairs) {
  for (uint32_t i = 0; i < 4096; ++i) {
    if (i % kQuarterEntries == 0) continue;
    float turned[2];
    Turn(pairs + 2 * (i % kQuarterEntries), i / kQuarterEntries, false,
         turned);
    if (Bits(turned[0]) != Bits(pairs[2 * i]) ||
        Bits(turned[1]) != Bits(pairs[2 * i + 1])) {
      return false;
    }
  }
  return true;
}

void FillBrisktoneStepTable(const float* pairs, uint32_t increment,
                            bool quarter, float* steps) {
  const uint32_t step = increment >> kPhaseShift;
  const uint32_t count = quarter ? kQuarterEntries : 4096;
  auto fill = [&](uint32_t entry, uint32_t i, uint32_t carry, uint32_t q) {
    const uint32_t next = (i + step + carry) & 4095;
    float* to = steps + 4 * entry;
    Turn(pairs + 2 * i, q, true, to);
    Turn(pairs + 2 * next, q, true, to + 2);
  };
  for (uint32_t i = 0; i < count; ++i) {
    for (uint32_t carry = 0; carry < 2; ++carry) {
      fill(2 * i + carry, i, carry, 0);
    }
  }
  if (!quarter) return;
  // The corners q * 1024, and the samples before the next corner, per
  // quadrant.
  for (uint32_t q = 0; q < 4; ++q) {
    for (uint32_t carry = 0; carry < 2; ++carry) {
      const uint32_t before = (0u - step - carry) & (kQuarterEntries - 1);
      fill(kCornerEntry + 2 * q + carry, q * kQuarterEntries, carry, q);
      fill(kBeforeCornerEntry + 2 * q + carry, q * kQuarterEntries + before,
           carry, q);
    }
  }
}

HWY_EXPORT(MixRun);
HWY_EXPORT(MixRunFloats);

void BrisktoneMixRun(const int16_t* x, int32_t n, uint32_t phase,
                     uint32_t increment, const BrisktoneOscillatorTables& tables,
                     const BrisktoneMixOutput& out) {
  HWY_DYNAMIC_DISPATCH(MixRun)(x, n, phase, increment, tables, out);
}

void BrisktoneMixRunFloats(const float* x, int32_t n, uint32_t phase,
                           uint32_t increment,
                           const BrisktoneOscillatorTables& tables,
                           const BrisktoneMixOutput& out) {
  HWY_DYNAMIC_DISPATCH(MixRunFloats)(x, n, phase, increment, tables, out);
}

}  // namespace audio_ondelnet
#endif  // HWY_ONCE
