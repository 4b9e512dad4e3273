/*
 * Implements the vector helpers around a frequency search: extending a signal, building a
 * frequency grid, turning it into a phasor matrix and picking the row that best matches a signal.
 * GenerateFrequencies supplies the rows of ComputePhasorMatrix, whose result FindBestFrequency can
 * take as its filter matrix. Averaging, peak picking and filter design stand apart. The functions
 * share no state, and their results go to the caller's containers or are returned.
 */
#include "audio/ondelnet/ondelnet_util.h"

#include <cmath>
#include <cstdint>

#include "audio/dsp/fft_transformer.h"
#include "audio/dsp/logging.h"
#include "audio/ondelnet/decoder_kernels.h"

namespace audio_ondelnet {
namespace {

// Rounds to the nearest integer, halves away from zero.
int Nearest(float x) { return static_cast<int>(std::round(x)); }

// x mod m in 0 ... m - 1, also for negative x.
int64_t PositiveModulo(int64_t x, int64_t m) {
  // In C++ the remainder takes the sign of the dividend: -1 % 3 is -1, which becomes 2.
  const int64_t r = x % m;
  return r < 0 ? r + m : r;
}

constexpr int kSidebandDesignSize = 1024;  // bins of the design grid

}  // namespace

// The output must be a different vector from the input, because it is resized and overwritten
// while the input is still being read.
void PadSignal(const std::vector<float>& signal, int samples_before,
               int samples_after, std::vector<float>* padded_signal) {
  CHECK(!signal.empty());
  CHECK(padded_signal);
  const int64_t length = static_cast<int64_t>(signal.size());
  // The 64-bit length keeps the sum from overflowing int. A single count may be negative and then
  // trims: samples_before = -1 starts at signal[1].
  const int64_t total = samples_before + length + samples_after;
  CHECK_GE(total, 0);
  padded_signal->resize(static_cast<size_t>(total));
  for (int64_t i = 0; i < total; ++i) {
    (*padded_signal)[i] = signal[PositiveModulo(i - samples_before, length)];
  }
}

void GenerateFrequencies(float frequency_step, float max_frequency,
                         std::vector<float>* frequencies) {
  CHECK_GT(frequency_step, 0.0f);
  CHECK(frequencies);
  const float ratio = max_frequency / frequency_step;
  // A negative (or NaN) ratio leaves the grid empty.
  const int n = ratio >= 0.0f ? Nearest(ratio) : -1;
  frequencies->clear();
  if (n < 0) return;
  frequencies->reserve(2 * static_cast<size_t>(n) + 1);
  for (int i = -n; i <= n; ++i) {
    // Multiplying the index instead of adding up steps keeps 0 exact, the grid symmetric and
    // rounding errors from accumulating. Step 0.3 and maximum 0.5735 give ratio 1.91, n = 2 and
    // five values from -0.6 to 0.6.
    frequencies->push_back(static_cast<float>(i) * frequency_step);
  }
}

void ComputePhasorMatrix(const std::vector<float>& frequencies,
                         int num_samples, ComplexMatrix* phasor_matrix,
                         double phase_scale) {
  CHECK(phasor_matrix);
  CHECK_GE(num_samples, 0);
  const int num_rows = static_cast<int>(frequencies.size());
  phasor_matrix->resize(num_rows, num_samples);
  for (int k = 0; k < num_rows; ++k) {
    const double w = phase_scale * frequencies[k];
    const std::complex<double> step(std::cos(w), std::sin(w));
    std::complex<double> p(1.0, 0.0);
    for (int n = 0; n < num_samples; ++n) {
      (*phasor_matrix)(k, n) = std::complex<float>(p);
      // One complex multiplication per sample replaces a sine and a cosine. The running product
      // stays in double so that its drift over a long row remains small beside float precision.
      p *= step;
    }
  }
}

int FindBestFrequency(const ComplexMatrix& filter_matrix,
                      const std::vector<std::complex<float>>& signal) {
  Eigen::VectorXcf products;
  return FindBestFrequency(filter_matrix, signal, &products);
}

int FindBestFrequency(const ComplexMatrix& filter_matrix,
                      const std::vector<std::complex<float>>& signal,
                      Eigen::VectorXcf* products) {
  CHECK_EQ(filter_matrix.cols(), signal.size());
  CHECK(products);
  // Views the samples in place without copying them.
  const Eigen::Map<const Eigen::VectorXcf> x(signal.data(),
                                             filter_matrix.cols());
  // noalias() writes the product straight into the output with no temporary, so the output must
  // not overlap the matrix or the signal.
  products->noalias() = filter_matrix * x;
  const Eigen::VectorXcf& y = *products;
  int best = 0;
  float best_power = -1.0f;
  for (int k = 0; k < y.size(); ++k) {
    const float power = y[k].real() * y[k].real() + y[k].imag() * y[k].imag();
    // The strict comparison keeps the lowest index on ties. Row 0 is taken unconditionally, so if
    // its power is NaN every later comparison is false and 0 is returned.
    if (k == 0 || power > best_power) {
      best = k;
      best_power = power;
    }
  }
  return best;
}

void DecimateByAveraging(int factor, std::vector<std::complex<float>>* signal) {
  CHECK(signal);
  // Also keeps a zero or negative factor away from the division below.
  if (factor <= 1) return;
  const size_t num_out = signal->size() / factor;
  const std::complex<float> divisor(static_cast<float>(factor), 0.0f);
  std::complex<float>* data = signal->data();
  // In place: block j is read before output j (at index j <= j * factor) is
  // written.
  for (size_t j = 0; j < num_out; ++j) {
    std::complex<float> sum = 0.0f;
    const std::complex<float>* block = data + j * factor;
    for (int i = 0; i < factor; ++i) sum += block[i];
    data[j] = sum / divisor;
  }
  signal->resize(num_out);
}

std::vector<int> FindPeaks(const std::vector<float>& signal) {
  std::vector<int> peaks;
  const int n = static_cast<int>(signal.size());
  int i = 0;
  while (i < n) {
    // Thresholded score histories are mostly zero: a vector search steps
    // over them.
    i = static_cast<int>(FindPositive(signal.data(), static_cast<size_t>(i),
                                      static_cast<size_t>(n)));
    if (i == n) break;
    int peak = i;
    int j = i + 1;
    for (; j < n && signal[j] > 0.0f; ++j) {
      // Strictly greater, so the first of several equal maxima is kept.
      if (signal[j] > signal[peak]) peak = j;
    }
    peaks.push_back(peak);
    // For {0, 1, 3, 3, 0, -1, 2} the first run ends at j = 4 with its peak at 2, and the search
    // resumes at 5. A run reaching the end gives n + 1, which the loop condition handles.
    i = j + 1;  // signal[j], if any, is not positive
  }
  return peaks;
}

std::vector<std::complex<float>> DesignSidebandFilter(int num_taps,
                                                      float margin,
                                                      float samples_per_chip) {
  // The tap loop below writes the central tap, so at least one is needed.
  CHECK_GE(num_taps, 1);
  const int size = kSidebandDesignSize;
  std::vector<std::complex<float>> spectrum(size);
  const float upper_edge = static_cast<float>(
      static_cast<double>(margin) + 0.5 / static_cast<double>(samples_per_chip));
  // Covers -511 to 512, so each of the 1024 bins is set exactly once.
  for (int k = -(size / 2 - 1); k <= size / 2; ++k) {
    const float f = static_cast<float>(k) / static_cast<float>(size);
    float value;
    if (f < -margin) {
      value = 0.0f;
    } else if (f <= upper_edge) {
      value = 1.0f;
    } else {
      // The cosine argument runs from 0 at the edge to pi/2 at f = 0.5. This branch needs f >
      // upper_edge and f never exceeds 0.5, so the divisor is positive.
      const double e = upper_edge;
      value = static_cast<float>(
          std::cos((static_cast<double>(f) - e) * (M_PI / 2.0) / (0.5 - e)));
    }
    // Negative frequencies go to the upper half of the spectrum: k = -1 lands in bin 1023.
    spectrum[k < 0 ? k + size : k] = value;
  }
  audio_dsp::ComplexFFTTransformer transformer(size, true);
  std::vector<std::complex<float>> impulse_response;
  transformer.InverseTransform(spectrum, &impulse_response);

  std::vector<std::complex<float>> taps(num_taps);
  const int half = (num_taps - 1) / 2;
  for (int j = -half; j <= half; ++j) {
    // Dividing by half + 1 keeps the outermost taps above zero: with 11 taps j = 5 gets cos(5 * pi
    // / 12), about 0.26.
    const float window = static_cast<float>(
        std::cos(M_PI * j / (2.0 * (half + 1))));
    // The impulse response is periodic, so j = -5 is read from index 1019. Storing at j + half
    // centres the response, which delays the filter by half samples.
    taps[j + half] = window * impulse_response[PositiveModulo(j, size)];
  }
  return taps;
}

}  // namespace audio_ondelnet
