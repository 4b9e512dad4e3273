#include "audio/dsp/signal_vector_util.h"

#include <algorithm>

#include "audio/dsp/logging.h"

namespace audio_dsp {
namespace {

// Plain complex product. The library operator also repairs NaN results of
// infinite operands through a call per product; finite samples give the same
// value, and the inline form lets the tap loop vectorise.
inline std::complex<float> Multiply(const std::complex<float>& a,
                                    const std::complex<float>& b) {
  return {a.real() * b.real() - a.imag() * b.imag(),
          a.real() * b.imag() + a.imag() * b.real()};
}
inline float Multiply(float a, float b) { return a * b; }

}  // namespace

template <typename T>
FirFilter<T>::FirFilter(const std::vector<T>& impulse_response)
    : impulse_response_(impulse_response) {
  CHECK(!impulse_response_.empty());
  state_.assign(impulse_response_.size() - 1, T());
}

template <typename T>
void FirFilter<T>::Reset() {
  std::fill(state_.begin(), state_.end(), T());
}

template <typename T>
void FirFilter<T>::Filter(const std::vector<T>& input, std::vector<T>* result) {
  CHECK(result);
  // Resizing the input's own vector changes nothing.
  result->resize(input.size());
  Filter(input.data(), static_cast<int>(input.size()), result->data());
}

template <typename T>
void FirFilter<T>::Filter(const T* input, int num_samples, T* output) {
  CHECK_GE(num_samples, 0);
  if (num_samples == 0) return;
  CHECK(input);
  CHECK(output);
  const T* h = impulse_response_.data();
  const int num_taps = static_cast<int>(impulse_response_.size());
  if (num_taps == 1) {
    for (int n = 0; n < num_samples; ++n) output[n] = Multiply(input[n], h[0]);
    return;
  }
  T* s = state_.data();
  const int last = num_taps - 2;  // index of the newest partial sum
  for (int n = 0; n < num_samples; ++n) {
    const T x = input[n];  // read before the output may overwrite it
    output[n] = Multiply(x, h[0]) + s[0];
    for (int k = 1; k <= last; ++k) s[k - 1] = Multiply(x, h[k]) + s[k];
    s[last] = Multiply(x, h[last + 1]);
  }
}

template class FirFilter<float>;
template class FirFilter<std::complex<float>>;

}  // namespace audio_dsp
