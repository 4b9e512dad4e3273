// Whole-buffer spectral processing of real signals: band-limited
// interpolation, resampling between two rates, and band filtering by zeroing
// transform bins. Every call transforms the complete buffer (one forward and
// one inverse transform), so these suit one-shot processing of generated
// audio, not streaming. The buffer is treated as one period of a periodic
// signal. Stateless; calls may run in parallel on different buffers.
//
// Spectra are in the layout of RealFFTTransformer: bins 0 .. n/2 of an
// n-sample signal, bin k at frequency k * bin_width, bin_width =
// sample_rate / n. Rates and band edges are in hertz, or in any unit shared
// by all arguments of one call.
#ifndef AUDIO_DSP_KISS_FFT_UTIL_H_
#define AUDIO_DSP_KISS_FFT_UTIL_H_

#include <complex>
#include <vector>

namespace audio_dsp {

// Band-limited interpolation by `factor`: output gets factor * input.size()
// samples, the input's spectrum extended with zero bins (the Nyquist bin of
// an even-length input is split between its positive and negative
// frequency). Requires factor >= 1 and a non-empty input (otherwise the
// transformer's "size > 0" check fires); output must not be null. Input and
// output may be the same vector.
void SpectralUpsample(const std::vector<float>& input, int factor,
                      std::vector<float>* output);

// Resamples input from input_sample_rate to output_sample_rate (both > 0) by
// zero-padding or truncating its spectrum. Output gets
// roundf(output_sample_rate / input_sample_rate * input.size()) samples
// (halves away from zero); when that equals input.size() the output is a copy
// of the input. Input and output may be the same vector.
void SpectralResample(const std::vector<float>& input,
                      float input_sample_rate, float output_sample_rate,
                      std::vector<float>* output);

// Copies input_spectrum to output_spectrum with every bin outside
// [low_band_edge, high_band_edge] set to zero; a bin exactly on an edge is
// kept. Requires a non-empty spectrum, 0 <= low_band_edge <= high_band_edge
// <= bin_width * input_spectrum.size(). Input and output may be the same
// vector (then only bins are cleared).
void BandLimitSpectrum(const std::vector<std::complex<float>>& input_spectrum,
                       float low_band_edge, float high_band_edge,
                       float bin_width,
                       std::vector<std::complex<float>>* output_spectrum);

// Keeps only the content of input between the two band edges (inclusive),
// output has input's length. Requires a non-empty input,
// 0 <= low_band_edge <= high_band_edge and high_band_edge below
// sample_rate * (0.5 + 0.5 / input.size()), so the Nyquist frequency itself
// is accepted. Input and output may be the same vector.
void BandPassFilter(const std::vector<float>& input, float low_band_edge,
                    float high_band_edge, float sample_rate,
                    std::vector<float>* output);

// BandPassFilter from cutoff up to sample_rate / 2.
void HighPassFilter(const std::vector<float>& input, float cutoff,
                    float sample_rate, std::vector<float>* output);

}  // namespace audio_dsp

#endif  // AUDIO_DSP_KISS_FFT_UTIL_H_
