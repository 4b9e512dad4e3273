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

// Table entries at byte offsets |i| and |j| side by side: (cos i, sin i, cos j, sin j), each
// pair read as one 8-byte value, which compilers load straight into the two
// halves of a register.
HWY_INLINE Float4 Pairs(const float* pairs, uint32_t i, uint32_t j) {
  const char* base = reinterpret_cast<const char*>(pairs);
  double lo, hi;
  std::memcpy(&lo, base + i, sizeof(lo));
  std::memcpy(&hi, base + j, sizeof(hi));
  const double both[2] = {lo, hi};
  Float4 v;
  std::memcpy(&v, both, sizeof(v));
  return v;
}

// Products of the four samples from |t| on, each pair (x cos, x sin), at
// the table offsets |index|: samples t and t + 2 in |even|, t + 1 and
// t + 3 in |odd|.
template <typename Sample_t>
HWY_INLINE void Products4(const Sample_t* x, size_t t, const uint32_t* index,
                          const float* pairs, Float4* even, Float4* odd) {
  const Float4 v = LoadSamples(x + t);
  const Float4 c02 = Pairs(pairs, index[0], index[2]);
  const Float4 c13 = Pairs(pairs, index[1], index[3]);
  *even = __builtin_shufflevector(v, v, 0, 0, 2, 2) * c02;
  *odd = __builtin_shufflevector(v, v, 1, 1, 3, 3) * c13;
}

// The table positions are kept as byte offsets of the 8-byte pairs,
// (phase >> 20) * 8, which the loads use as they are.
constexpr int kOffsetShift = kPhaseShift - 3;
constexpr uint32_t kOffsetMask = 0xFFFu << 3;

// Samples whose table positions are worked out together, in a pass of
// their own: reading them from memory keeps the phase additions out of the
// products' dependency chain.
constexpr size_t kIndexBlock = 64;

template <typename Sample_t>
void Mix(const Sample_t* x, size_t n, uint32_t phase, uint32_t increment,
         const BrisktoneOscillatorTables& tables,
         const BrisktoneMixOutput& out) {
  const float* pairs = tables.pairs;
  HWY_ALIGN uint32_t index[kIndexBlock];
  for (size_t start = 0; start < n; start += kIndexBlock) {
    const size_t count = n - start < kIndexBlock ? n - start : kIndexBlock;
    const uint32_t first = phase + static_cast<uint32_t>(start) * increment;
    size_t t = 0;
#if HWY_TARGET != HWY_SCALAR
    const hn::ScalableTag<uint32_t> du;
    const size_t lanes = hn::Lanes(du);
    const auto step = hn::Set(du, static_cast<uint32_t>(lanes) * increment);
    const auto offset_mask = hn::Set(du, kOffsetMask);
    auto phases = hn::Add(hn::Set(du, first),
                          hn::Mul(hn::Iota(du, 0), hn::Set(du, increment)));
    for (; t + lanes <= count; t += lanes) {
      hn::Store(hn::And(hn::ShiftRight<kOffsetShift>(phases), offset_mask),
                du, index + t);
      phases = hn::Add(phases, step);
    }
#endif
    for (; t < count; ++t) {
      index[t] = ((first + static_cast<uint32_t>(t) * increment) >>
                  kOffsetShift) & kOffsetMask;
    }
    const Sample_t* in = x + start;
    // start is a multiple of kIndexBlock, so even stays even.
    float* even_out = out.pairs[0] + start;
    float* odd_out = out.pairs[1] + start;
    t = 0;
    for (; t + 4 <= count; t += 4) {
      Float4 even, odd;
      Products4(in, t, index + t, pairs, &even, &odd);
      std::memcpy(even_out + t, &even, sizeof(even));
      std::memcpy(odd_out + t, &odd, sizeof(odd));
    }
    for (; t < count; ++t) {
      const float v = Sample(in, t);
      float* to = ((t & 1) ? odd_out : even_out) + 2 * (t / 2);
      const float* entry = pairs + index[t] / sizeof(float);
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
