// Vector kernels of the DSSS decoder's token search, on the widest vector
// unit of the processor (SIMD layer). Each is a loop of independent
// elementwise operations (or a search), so every width gives the same bits
// as the plain loop described.
#ifndef AUDIO_ONDELNET_DECODER_KERNELS_H_
#define AUDIO_ONDELNET_DECODER_KERNELS_H_

#include <cstddef>

namespace audio_ondelnet {

// The first index i in [begin, n) with x[i] > 0, or n when there is none.
size_t FindPositive(const float* x, size_t begin, size_t n);

// x[i] = 0 where x[i] < threshold, for i in [0, n) (NaN stays).
void ZeroBelow(float threshold, float* x, size_t n);

// Despreading and windowing of n samples: x_r = real * code, x_i =
// imaginary * code, y_r = x_r * window, y_i = x_i * window.
void DespreadAndWindow(const float* real, const float* imaginary,
                       const float* code, const float* window, size_t n,
                       float* x_r, float* x_i, float* y_r, float* y_i);

// out[i] = z_r[i] * cr - z_i[i] * ci for i in [0, n): the real part of z
// rotated by cr + i ci.
void RotatedRealPart(const float* z_r, const float* z_i, size_t n, float cr,
                     float ci, float* out);

// Partial sums of the projection of r on tones, four tones at a time:
// |grouped| holds num_groups groups of quads pieces of 16 floats, piece q of
// a group being samples 4q .. 4q + 3 of its four tones one after the other.
// sums[16 g + 4 p + l] = sum over q (in order) of tone p of group g at
// sample 4q + l times r[4q + l].
void ToneQuadSums(const float* grouped, size_t num_groups, size_t quads,
                  const float* r, float* sums);

}  // namespace audio_ondelnet

#endif  // AUDIO_ONDELNET_DECODER_KERNELS_H_
