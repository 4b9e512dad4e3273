#include "audio/dsp/kiss_fft_util.h"

#include <algorithm>
#include <cmath>

#include "audio/dsp/fft_transformer.h"
#include "audio/dsp/logging.h"

namespace audio_dsp {
namespace {

using Complex = std::complex<float>;

// A bin position computed from band edges, clamped to [0, num_bins]. NaN
// (possible only for a degenerate zero bin width with zero edges) maps to 0,
// so a bad edge can never index outside the spectrum.
int ClampBin(double position, int num_bins) {
  if (!(position > 0.0)) return 0;
  if (position >= num_bins) return num_bins;
  return static_cast<int>(position);
}

}  // namespace

void SpectralUpsample(const std::vector<float>& input, int factor,
                      std::vector<float>* output) {
  CHECK(output != nullptr);
  const int n = input.size();
  const int m = factor * n;
  RealFFTTransformer forward(n, false);
  std::vector<Complex> spectrum;
  forward.ForwardTransform(input, &spectrum);
  if (n % 2 == 0 && factor > 1) {
    // The Nyquist component splits between the positive and the negative
    // frequency of the longer spectrum.
    spectrum[n / 2] *= 0.5f;
  }
  spectrum.resize(m / 2 + 1, Complex(0.0f, 0.0f));
  RealFFTTransformer inverse(m, false);
  inverse.InverseTransform(spectrum, output);
  const double scale = 1.0 / n;
  for (float& sample : *output) sample = static_cast<float>(sample * scale);
}

void SpectralResample(const std::vector<float>& input,
                      float input_sample_rate, float output_sample_rate,
                      std::vector<float>* output) {
  CHECK_GT(input_sample_rate, 0);
  CHECK_GT(output_sample_rate, 0);
  CHECK(output);
  const int n = input.size();
  const int new_size = static_cast<int>(
      std::roundf((output_sample_rate / input_sample_rate) * n));
  if (new_size == n) {
    if (output != &input) *output = input;
    return;
  }
  RealFFTTransformer forward(n, false);
  std::vector<Complex> spectrum;
  forward.ForwardTransform(input, &spectrum);
  if (n % 2 == 0 && n < new_size) spectrum[n / 2] *= 0.5f;
  spectrum.resize(new_size / 2 + 1, Complex(0.0f, 0.0f));
  RealFFTTransformer inverse(new_size, false);
  inverse.InverseTransform(spectrum, output);
  const float divisor = static_cast<float>(n);
  for (float& sample : *output) sample /= divisor;
}

void BandLimitSpectrum(const std::vector<std::complex<float>>& input_spectrum,
                       float low_band_edge, float high_band_edge,
                       float bin_width,
                       std::vector<std::complex<float>>* output_spectrum) {
  CHECK(!input_spectrum.empty());
  CHECK(output_spectrum != nullptr);
  const int spectrum_size = input_spectrum.size();
  CHECK_GE(low_band_edge, 0.0f);
  CHECK_LE(low_band_edge, high_band_edge);
  CHECK_LE(high_band_edge, bin_width * spectrum_size);

  std::vector<Complex>& output = *output_spectrum;
  output.resize(spectrum_size, Complex(0.0f, 0.0f));
  const Complex zero(0.0f, 0.0f);
  // Both edges are inclusive: ceil for the first kept bin, floor + 1 for the
  // first bin past the band.
  const int low_bin =
      ClampBin(std::ceil(low_band_edge / bin_width), spectrum_size);
  const int high_end =
      ClampBin(std::floor(high_band_edge / bin_width) + 1.0, spectrum_size);
  std::fill(output.begin(), output.begin() + low_bin, zero);
  if (&output != &input_spectrum && low_bin < high_end) {
    std::copy(input_spectrum.begin() + low_bin,
              input_spectrum.begin() + high_end, output.begin() + low_bin);
  }
  std::fill(output.begin() + std::max(low_bin, high_end), output.end(), zero);
}

void BandPassFilter(const std::vector<float>& input, float low_band_edge,
                    float high_band_edge, float sample_rate,
                    std::vector<float>* output) {
  CHECK(!input.empty());
  CHECK_GE(low_band_edge, 0.0f);
  CHECK_LE(low_band_edge, high_band_edge);
  // Half a bin above Nyquist, so that an edge of exactly sample_rate / 2 is
  // accepted despite rounding.
  CHECK_LT(high_band_edge, sample_rate * (0.5f + 0.5f / input.size()));
  CHECK(output != nullptr);
  const int n = input.size();
  RealFFTTransformer transformer(n, true);
  std::vector<Complex> spectrum;
  transformer.ForwardTransform(input, &spectrum);
  BandLimitSpectrum(spectrum, low_band_edge, high_band_edge, sample_rate / n,
                    &spectrum);
  transformer.InverseTransform(spectrum, output);
}

void HighPassFilter(const std::vector<float>& input, float cutoff,
                    float sample_rate, std::vector<float>* output) {
  BandPassFilter(input, cutoff, sample_rate * 0.5f, sample_rate, output);
}

}  // namespace audio_dsp
