// The inner loops of the dual-tone receiver whose arithmetic is chains of
// fused multiply-adds (std::fma, one rounding per product and sum).
//
// Each is compiled once per instruction set of the SIMD layer and chosen at
// run time: where the processor has a fused multiply-add instruction it is
// used, elsewhere the library call computes the same exactly rounded value.
// So every processor gives the same bits, and the fast copy is taken where
// there is one.
#ifndef AUDIO_ONDELNET_DTMF_TONE_KERNELS_H_
#define AUDIO_ONDELNET_DTMF_TONE_KERNELS_H_

#include <cstddef>
#include <cstdint>

namespace audio_ondelnet {

// Mixes |n| samples of |x| down with the table oscillator and adds them to
// the block integrals *acc_i_io (cosine) and *acc_q_io (sine), in sample
// order. The oscillator at *phase_io indexes |table| by its top 12 bits; the
// cosine of entry i is entry i + |cosine_offset|. Advances *phase_io by
// n * increment (modulo 2^32).
void MixAndIntegrate(const float* table, int cosine_offset, const float* x,
                     size_t n, uint32_t increment, uint32_t* phase_io,
                     float* acc_i_io, float* acc_q_io);

// Integrals of |num_blocks| whole blocks of |block| samples at |x|, the
// oscillator at |phase| on x[0]: out_i[b] and out_q[b] are what
// MixAndIntegrate gives for block b from zero integrals.
void IntegrateBlocks(const float* table, int cosine_offset, const float* x,
                     size_t num_blocks, size_t block, uint32_t increment,
                     uint32_t phase, float* out_i, float* out_q);

// Runs x[0 .. n) in place through |num_stages| one-pole stages of step
// |coefficient|, s = fma(coefficient, x - s, s), stage after stage, each
// from and back into states[stage].
void SmoothStagesInPlace(float coefficient, float* states, size_t num_stages,
                         float* x, size_t n);

// out[t] = fma(weight, strongest[t] - peaks[t], peaks[t]) + floor for t in
// [0, n).
void BlendTowardsStrongest(const float* peaks, const float* strongest,
                           size_t n, float weight, float floor, float* out);

}  // namespace audio_ondelnet

#endif  // AUDIO_ONDELNET_DTMF_TONE_KERNELS_H_
