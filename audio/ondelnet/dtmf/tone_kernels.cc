/*
 * Multiplies samples by a table oscillator and sums the products, smooths arrays through one-pole
 * stages, and blends two arrays, all as chains of std::fma. The kernels between the Highway
 * namespace macros are compiled again for each target, while the HWY_ONCE part is compiled once
 * and forwards each public call to the copy chosen at run time. State is held only by the caller:
 * integrals, stage values and the phase of MixAndIntegrate go back through pointers, so a run can
 * be split over calls. IntegrateBlocks takes the phase by value, so its caller must advance it.
 */
#include "audio/ondelnet/dtmf/tone_kernels.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

// Compiles this file once per instruction set (see audio/dsp/simd.h).
#undef HWY_TARGET_INCLUDE
// foreach_target.h includes this path again for each further target, so it must keep naming this
// very file.
#define HWY_TARGET_INCLUDE "audio/ondelnet/dtmf/tone_kernels.cc"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace audio_ondelnet {
namespace HWY_NAMESPACE {
namespace {

// The top 12 bits of the 32-bit phase index the table.
constexpr int kPhaseShift = 20;

}  // namespace

void MixAndIntegrateKernel(const float* table, int cosine_offset,
                           const float* x, size_t n, uint32_t increment,
                           uint32_t* phase_io, float* acc_i_io,
                           float* acc_q_io) {
  // Locals let the running values stay in registers; written through the float pointers, they
  // might alias x or the table and need a store per sample.
  uint32_t phase = *phase_io;
  float acc_i = *acc_i_io;
  float acc_q = *acc_q_io;
  for (size_t k = 0; k < n; ++k) {
    // The index is at most 4095, so the table needs 4096 + cosine_offset entries. Phase 0x40080000
    // gives index 1024.
    const uint32_t i = phase >> kPhaseShift;
    acc_i = std::fma(table[i + cosine_offset], x[k], acc_i);
    acc_q = std::fma(table[i], x[k], acc_q);
    // Advanced after use, so the phase handed back belongs to the sample after the run.
    phase += increment;
  }
  *phase_io = phase;
  *acc_i_io = acc_i;
  *acc_q_io = acc_q;
}

// Blocks are independent, so four are interleaved to keep eight
// multiply-add chains in flight instead of two.
void IntegrateBlocksKernel(const float* table, int cosine_offset,
                           const float* x, size_t num_blocks, size_t block,
                           uint32_t increment, uint32_t phase, float* out_i,
                           float* out_q) {
  // Written out lane by lane: kept in registers, the four chains overlap.
  size_t b = 0;
  // Adding to b, not subtracting from num_blocks, avoids unsigned wrap below four blocks. Six
  // blocks run as 0 to 3 here and 4 and 5 below.
  for (; b + 4 <= num_blocks; b += 4) {
    const float* x0 = x + b * block;
    const float* x1 = x0 + block;
    const float* x2 = x1 + block;
    const float* x3 = x2 + block;
    // The phase arithmetic wraps modulo 2^32 like the sample-by-sample
    // advance.
    const uint32_t block_advance = static_cast<uint32_t>(block) * increment;
    uint32_t p0 = phase + static_cast<uint32_t>(b * block) * increment;
    uint32_t p1 = p0 + block_advance;
    uint32_t p2 = p1 + block_advance;
    uint32_t p3 = p2 + block_advance;
    float i0 = 0.0f, i1 = 0.0f, i2 = 0.0f, i3 = 0.0f;
    float q0 = 0.0f, q1 = 0.0f, q2 = 0.0f, q3 = 0.0f;
    // Each block keeps its own chain in sample order, so interleaving leaves the rounding, and
    // thus the bits, as in MixAndIntegrateKernel.
    for (size_t k = 0; k < block; ++k) {
      const uint32_t t0 = p0 >> kPhaseShift;
      const uint32_t t1 = p1 >> kPhaseShift;
      const uint32_t t2 = p2 >> kPhaseShift;
      const uint32_t t3 = p3 >> kPhaseShift;
      i0 = std::fma(table[t0 + cosine_offset], x0[k], i0);
      q0 = std::fma(table[t0], x0[k], q0);
      i1 = std::fma(table[t1 + cosine_offset], x1[k], i1);
      q1 = std::fma(table[t1], x1[k], q1);
      i2 = std::fma(table[t2 + cosine_offset], x2[k], i2);
      q2 = std::fma(table[t2], x2[k], q2);
      i3 = std::fma(table[t3 + cosine_offset], x3[k], i3);
      q3 = std::fma(table[t3], x3[k], q3);
      p0 += increment;
      p1 += increment;
      p2 += increment;
      p3 += increment;
    }
    out_i[b] = i0;
    out_q[b] = q0;
    out_i[b + 1] = i1;
    out_q[b + 1] = q1;
    out_i[b + 2] = i2;
    out_q[b + 2] = q2;
    out_i[b + 3] = i3;
    out_q[b + 3] = q3;
  }
  for (; b < num_blocks; ++b) {
    // A throwaway copy: the call advances it, and the next block derives its phase from b again.
    uint32_t ph = phase + static_cast<uint32_t>(b * block) * increment;
    out_i[b] = 0.0f;
    out_q[b] = 0.0f;
    MixAndIntegrateKernel(table, cosine_offset, x + b * block, block,
                          increment, &ph, &out_i[b], &out_q[b]);
  }
}

// Stage after stage over the whole run: each stage sees the same input
// sequence as sample after sample, and its state stays in a register.
void SmoothStagesInPlaceKernel(float coefficient, float* states,
                               size_t num_stages, float* x, size_t n) {
  for (size_t stage = 0; stage < num_stages; ++stage) {
    float s = states[stage];
    for (size_t i = 0; i < n; ++i) {
      // With coefficient 0.5, zero states and x = {4, 4}, the first stage writes {2, 3} and the
      // second, reading those, {1, 2}.
      s = std::fma(coefficient, x[i] - s, s);
      x[i] = s;
    }
    states[stage] = s;
  }
}

void BlendTowardsStrongestKernel(const float* peaks, const float* strongest,
                                 size_t n, float weight, float floor,
                                 float* out) {
  for (size_t t = 0; t < n; ++t) {
    // Peak 2, strongest 10, weight 0.25 and floor 1 give 2 + 0.25 * 8 + 1 = 5. The floor is a
    // separate addition with its own rounding.
    out[t] = std::fma(weight, strongest[t] - peaks[t], peaks[t]) + floor;
  }
}

}  // namespace HWY_NAMESPACE
}  // namespace audio_ondelnet
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace audio_ondelnet {

// Builds the table of per-target function pointers that HWY_DYNAMIC_DISPATCH reads below, so each
// kernel needs its export before its wrapper.
HWY_EXPORT(MixAndIntegrateKernel);
HWY_EXPORT(IntegrateBlocksKernel);
HWY_EXPORT(SmoothStagesInPlaceKernel);
HWY_EXPORT(BlendTowardsStrongestKernel);

void MixAndIntegrate(const float* table, int cosine_offset, const float* x,
                     size_t n, uint32_t increment, uint32_t* phase_io,
                     float* acc_i_io, float* acc_q_io) {
  HWY_DYNAMIC_DISPATCH(MixAndIntegrateKernel)
  (table, cosine_offset, x, n, increment, phase_io, acc_i_io, acc_q_io);
}

void IntegrateBlocks(const float* table, int cosine_offset, const float* x,
                     size_t num_blocks, size_t block, uint32_t increment,
                     uint32_t phase, float* out_i, float* out_q) {
  HWY_DYNAMIC_DISPATCH(IntegrateBlocksKernel)
  (table, cosine_offset, x, num_blocks, block, increment, phase, out_i, out_q);
}

void SmoothStagesInPlace(float coefficient, float* states, size_t num_stages,
                         float* x, size_t n) {
  HWY_DYNAMIC_DISPATCH(SmoothStagesInPlaceKernel)
  (coefficient, states, num_stages, x, n);
}

void BlendTowardsStrongest(const float* peaks, const float* strongest,
                           size_t n, float weight, float floor, float* out) {
  HWY_DYNAMIC_DISPATCH(BlendTowardsStrongestKernel)
  (peaks, strongest, n, weight, floor, out);
}

}  // namespace audio_ondelnet
#endif  // HWY_ONCE
