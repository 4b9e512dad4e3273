#include "audiomodem/brisktone_mixer_kernels.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

// Compiles this file once per instruction set; HWY_DYNAMIC_DISPATCH picks
// the widest the processor has on the first call. The loop itself works on
// four-lane vectors: the table reads are single 8-byte loads into register
// halves, which wider units would only have to assemble from more pieces
// (their gathers measured slower here).
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "audiomodem/brisktone_mixer_kernels.cc"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"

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

typedef float Float4 __attribute__((vector_size(16)));
typedef int16_t Short4 __attribute__((vector_size(8)));
typedef int16_t Short8 __attribute__((vector_size(16)));
typedef int32_t Int4 __attribute__((vector_size(16)));

// Four input samples as floats.
HWY_INLINE Float4 LoadSamples(const int16_t* in) {
  Short4 s;
  std::memcpy(&s, in, sizeof(s));
  // Sign-extended by moving each sample to the upper half of a lane.
  const Short8 spread = __builtin_shufflevector(s, s, 0, 0, 1, 1, 2, 2, 3, 3);
  Int4 wide;
  std::memcpy(&wide, &spread, sizeof(wide));
  return __builtin_convertvector(wide >> 16, Float4);
}
HWY_INLINE Float4 LoadSamples(const float* in) {
  Float4 v;
  std::memcpy(&v, in, sizeof(v));
  return v;
}

// Table entries |i| and |j| side by side: (cos i, sin i, cos j, sin j), each
// pair read as one 8-byte value, which compilers load straight into the two
// halves of a register.
HWY_INLINE Float4 Pairs(const float* pairs, uint32_t i, uint32_t j) {
  double lo, hi;
  std::memcpy(&lo, pairs + 2 * i, sizeof(lo));
  std::memcpy(&hi, pairs + 2 * j, sizeof(hi));
  const double both[2] = {lo, hi};
  Float4 v;
  std::memcpy(&v, both, sizeof(v));
  return v;
}

// Products of four samples from |t| on, as (re t, re t + 2, im t, im t + 2)
// and (re t + 1, re t + 3, im t + 1, im t + 3).
template <typename Sample_t>
HWY_INLINE void Products4(const Sample_t* x, size_t t, uint32_t phase,
                          uint32_t increment, const float* pairs, Float4* even,
                          Float4* odd) {
  const Float4 v = LoadSamples(x + t);
  const uint32_t p0 = phase + static_cast<uint32_t>(t) * increment;
  const uint32_t p1 = p0 + increment, p2 = p1 + increment;
  const uint32_t p3 = p2 + increment;
  const Float4 c01 = Pairs(pairs, p0 >> kPhaseShift, p1 >> kPhaseShift);
  const Float4 c23 = Pairs(pairs, p2 >> kPhaseShift, p3 >> kPhaseShift);
  const Float4 m01 = __builtin_shufflevector(v, v, 0, 0, 1, 1) * c01;
  const Float4 m23 = __builtin_shufflevector(v, v, 2, 2, 3, 3) * c23;
  *even = __builtin_shufflevector(m01, m23, 0, 4, 1, 5);
  *odd = __builtin_shufflevector(m01, m23, 2, 6, 3, 7);
}

template <typename Sample_t>
void Mix(const Sample_t* x, size_t n, uint32_t phase, uint32_t increment,
         const BrisktoneOscillatorTables& tables,
         const BrisktoneMixOutput& out) {
  size_t t = 0;
  const float* pairs = tables.pairs;
  for (; t + 8 <= n; t += 8) {
    Float4 e0, o0, e1, o1;
    Products4(x, t, phase, increment, pairs, &e0, &o0);
    Products4(x, t + 4, phase, increment, pairs, &e1, &o1);
    const Float4 re_even = __builtin_shufflevector(e0, e1, 0, 1, 4, 5);
    const Float4 im_even = __builtin_shufflevector(e0, e1, 2, 3, 6, 7);
    const Float4 re_odd = __builtin_shufflevector(o0, o1, 0, 1, 4, 5);
    const Float4 im_odd = __builtin_shufflevector(o0, o1, 2, 3, 6, 7);
    std::memcpy(out.re[0] + t / 2, &re_even, sizeof(re_even));
    std::memcpy(out.im[0] + t / 2, &im_even, sizeof(im_even));
    std::memcpy(out.re[1] + t / 2, &re_odd, sizeof(re_odd));
    std::memcpy(out.im[1] + t / 2, &im_odd, sizeof(im_odd));
  }
  for (; t < n; ++t) {
    const uint32_t i =
        (phase + static_cast<uint32_t>(t) * increment) >> kPhaseShift;
    const float v = Sample(x, t);
    out.re[t & 1][t / 2] = v * pairs[2 * i];
    out.im[t & 1][t / 2] = v * pairs[2 * i + 1];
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
