#include "audiomodem/brisktone_mixer_kernels.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

// Compiles this file once per instruction set; HWY_DYNAMIC_DISPATCH picks
// the widest the processor has on the first call. The loop itself works on
// eight-lane vectors: the table reads are single 8-byte loads into register
// quarters, which wider units would only have to assemble from more pieces
// (their gathers measured slower here).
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

constexpr int kPhaseShift = 20;  // 4096 table entries per turn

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
// AVX-512: sixteen samples a step, the table pairs of the even and of the
// odd ones each fetched by one gather at positions worked out in registers.
// (Masked forms with a zero source throughout: GCC 12 warns that the plain
// ones' undefined sources may be used uninitialized.)
template <typename Sample_t>
HWY_INLINE size_t Mix16(const Sample_t* x, size_t n, uint32_t phase,
                        uint32_t increment, const double* table, float* even,
                        float* odd) {
  const __m256i lane = _mm256_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14);
  __m256i pe = _mm256_add_epi32(
      _mm256_set1_epi32(static_cast<int>(phase)),
      _mm256_mullo_epi32(lane, _mm256_set1_epi32(static_cast<int>(increment))));
  __m256i po = _mm256_add_epi32(pe, _mm256_set1_epi32(static_cast<int>(increment)));
  const __m256i step = _mm256_set1_epi32(static_cast<int>(16u * increment));
  const __m512i dup_even = _mm512_setr_epi32(0, 0, 2, 2, 4, 4, 6, 6, 8, 8, 10,
                                             10, 12, 12, 14, 14);
  const __m512i dup_odd = _mm512_setr_epi32(1, 1, 3, 3, 5, 5, 7, 7, 9, 9, 11,
                                            11, 13, 13, 15, 15);
  size_t t = 0;
  for (; t + 16 <= n; t += 16) {
    __m512 v;
    if constexpr (sizeof(Sample_t) == 2) {
      const __m256i s =
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + t));
      v = _mm512_maskz_cvtepi32_ps(
          0xFFFF, _mm512_maskz_cvtepi16_epi32(0xFFFF, s));
    } else {
      v = _mm512_loadu_ps(reinterpret_cast<const float*>(x + t));
    }
    const __m512d ge = _mm512_mask_i32gather_pd(
        _mm512_setzero_pd(), 0xFF, _mm256_srli_epi32(pe, kPhaseShift), table, 8);
    const __m512d go = _mm512_mask_i32gather_pd(
        _mm512_setzero_pd(), 0xFF, _mm256_srli_epi32(po, kPhaseShift), table, 8);
    _mm512_storeu_ps(even + t, _mm512_mul_ps(_mm512_maskz_permutexvar_ps(0xFFFF, dup_even, v),
                                             _mm512_castpd_ps(ge)));
    _mm512_storeu_ps(odd + t, _mm512_mul_ps(_mm512_maskz_permutexvar_ps(0xFFFF, dup_odd, v),
                                            _mm512_castpd_ps(go)));
    pe = _mm256_add_epi32(pe, step);
    po = _mm256_add_epi32(po, step);
  }
  return t;
}
#endif

template <typename Sample_t>
void Mix(const Sample_t* x, size_t n, uint32_t phase, uint32_t increment,
         const BrisktoneOscillatorTables& tables,
         const BrisktoneMixOutput& out) {
  const float* pairs = tables.pairs;
#if HWY_ARCH_X86 && HWY_TARGET <= HWY_AVX3
  {
    const size_t done =
        Mix16(x, n, phase, increment, reinterpret_cast<const double*>(pairs),
              out.pairs[0], out.pairs[1]);
    // done is a multiple of 16: the rest starts on an even sample.
    x += done;
    n -= done;
    phase += static_cast<uint32_t>(done) * increment;
    if (n == 0) return;
    const BrisktoneMixOutput rest = {{out.pairs[0] + done, out.pairs[1] + done}};
    for (size_t t = 0; t < n; ++t) {
      const float v = Sample(x, t);
      float* to = ((t & 1) ? rest.pairs[1] : rest.pairs[0]) + 2 * (t / 2);
      const float* entry =
          pairs + 2 * ((phase + static_cast<uint32_t>(t) * increment) >> kPhaseShift);
      to[0] = v * entry[0];
      to[1] = v * entry[1];
    }
    return;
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
