// The down-converter's stride-2 filter runs on the widest vector unit the
// processor has (Highway, chosen at run time: SSE4, AVX2 or AVX-512 on x86,
// NEON or SVE on ARM).
//
// A buffer holds complex samples as (re, im) pairs of doubles whose values
// are floats. Output j of a run filters the pairs in[2 j] .. in[2 j + 6]
// with BrisktoneHalfBand, each part separately, and is rounded to float:
// every unit computes the same operations in the same order with no fused
// multiply-adds, so every unit gives the same bits.
#ifndef AUDIOMODEM_BRISKTONE_HALF_BAND_KERNELS_H_
#define AUDIOMODEM_BRISKTONE_HALF_BAND_KERNELS_H_

#include <cstdint>

namespace audio_ondelnet {

// Outputs j < |n| into |out| as (re, im) pairs of doubles; |in| holds the
// 2 n + 5 pairs they filter, and nothing past them is read.
void BrisktoneHalfBandRunToDoubles(const double* in, int32_t n, double* out);
// The same outputs stored as (re, im) pairs of floats.
void BrisktoneHalfBandRunToFloats(const double* in, int32_t n, float* out);

}  // namespace audio_ondelnet

#endif  // AUDIOMODEM_BRISKTONE_HALF_BAND_KERNELS_H_
