#include "audio/dsp/signal_vector_util.h"

#include <algorithm>
#include <type_traits>

#include "audio/dsp/dot_kernels.h"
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
  next_state_.assign(impulse_response_.size() - 1, T());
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
  // The transposed form y_n = x_n h_0 + s_0, s_(k-1) = x_n h_k + s_k,
  // s_(T-2) = x_n h_(T-1) adds the products in the bracket order
  //   y_n = x_n h_0 + (x_(n-1) h_1 + (... + x_(n-T+1) h_(T-1))),
  // which is evaluated here from the innermost bracket out, on the input
  // itself: the same sums, but without a chain through a stored state from
  // one sample to the next. Going from the last output back to the first
  // lets |output| be |input|: output n overwrites no sample that the
  // earlier outputs still need.
  const int held = num_taps - 1;  // past inputs needed before x_0
  T* history = state_.data();     // x_(-held) ... x_(-1)
  auto sample = [input, history, held](int i) {
    return i >= 0 ? input[i] : history[held + i];
  };
  // The newest inputs become the next call's history; keep them before an
  // in-place output overwrites them.
  for (int j = 0; j < held; ++j) {
    next_state_[j] = sample(num_samples - held + j);
  }
  int n = num_samples - 1;
  if constexpr (std::is_same<T, std::complex<float>>::value) {
    // The outputs whose inputs all lie in |input|, by the vector kernel.
    if (n >= held) {
      ComplexFirRun(h, num_taps, input, held, num_samples, output);
      n = held - 1;
    }
  }
  for (; n >= held; --n) {
    const T* x = input + n;  // x[-k] is x_(n-k)
    T sum = Multiply(x[-held], h[held]);
    for (int k = held - 1; k >= 0; --k) sum = Multiply(x[-k], h[k]) + sum;
    output[n] = sum;
  }
  for (; n >= 0; --n) {
    T sum = Multiply(sample(n - held), h[held]);
    for (int k = held - 1; k >= 0; --k) sum = Multiply(sample(n - k), h[k]) + sum;
    output[n] = sum;
  }
  state_.swap(next_state_);
}

template class FirFilter<float>;
template class FirFilter<std::complex<float>>;

}  // namespace audio_dsp
