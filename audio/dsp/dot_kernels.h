// Dot products for the resamplers, on the widest vector unit of the
// processor that keeps their summation order (SIMD layer).
#ifndef AUDIO_DSP_DOT_KERNELS_H_
#define AUDIO_DSP_DOT_KERNELS_H_

#include <complex>
#include <cstdint>

namespace audio_dsp {

// sum_t c_t x_t over |count| complex samples x against real coefficients
// given twice each (c0 c0 c1 c1 ...), so that both parts of a sample meet
// their coefficient in the same lane. The parts are summed in eight
// interleaved partial sums p_0..p_7 (p_l takes part t for t = l mod 8 while
// eight parts remain, then p_0..p_3 the next four if four remain), combined
// as real = (p_0 + p_4) + (p_2 + p_6), imaginary = (p_1 + p_5) + (p_3 + p_7),
// and the last parts added in order. Every unit gives the same bits.
std::complex<float> PairedDot(const float* paired_coefficients,
                              const std::complex<float>* samples,
                              int64_t count);

// The resampler's main loop over windows that lie inside |input|: while
// *position < end, writes PairedDot(paired_filters + *phase * 2 * num_taps,
// input + *position, num_taps) to the next output, then advances *position
// by integer_step and *phase by fractional_step (carrying one sample when
// *phase reaches denominator). Returns the number of outputs written.
int64_t PairedDotRun(const float* paired_filters, int64_t num_taps,
                     const std::complex<float>* input, int64_t end,
                     int32_t integer_step, int32_t fractional_step,
                     int32_t denominator, int64_t* position, int32_t* phase,
                     std::complex<float>* output);

// The complex FIR filter's outputs n in [begin, end), begin >= num_taps - 1,
// from inputs that all lie in |input|: output[n] = P_0 + (P_1 + (... +
// P_(T-1))) with P_k = x_(n-k) h_k the plain complex product (real part
// x_r h_r - x_i h_i, imaginary part x_r h_i + x_i h_r), in that bracket
// order. Works from the last output back, so |output| may be |input|.
void ComplexFirRun(const std::complex<float>* taps, int num_taps,
                   const std::complex<float>* input, int64_t begin,
                   int64_t end, std::complex<float>* output);

}  // namespace audio_dsp

#endif  // AUDIO_DSP_DOT_KERNELS_H_
