// Streaming FIR filter over float or complex float samples.
#ifndef AUDIO_DSP_SIGNAL_VECTOR_UTIL_H_
#define AUDIO_DSP_SIGNAL_VECTOR_UTIL_H_

#include <complex>
#include <vector>

namespace audio_dsp {

// y_n = sum_k h_k * x_(n-k) over the whole stream, with the products added
// as a transposed direct-form filter adds them; the delay line (the last
// T - 1 inputs for T taps) is kept between Filter calls, so blocks of any
// size join seamlessly. Samples before the first one
// count as zero. T must be >= 1.
//
// Streaming contract: Filter yields exactly one output per input sample;
// Reset zeroes the delay line. Filter allocates nothing once |result| has
// room for the block.
template <typename T>
class FirFilter {
 public:
  // Taps h_0 ... h_(T-1); fatal when empty. The delay line starts at zero.
  explicit FirFilter(const std::vector<T>& impulse_response);

  // Zeroes the delay line.
  void Reset();

  // Filters |input| into |result| (resized to input.size(); may be the same
  // vector as |input|).
  void Filter(const std::vector<T>& input, std::vector<T>* result);

  // Filters |num_samples| samples; |output| may equal |input|.
  void Filter(const T* input, int num_samples, T* output);

  const std::vector<T>& impulse_response() const { return impulse_response_; }

 private:
  std::vector<T> impulse_response_;  // taps h_0 ... h_(T-1)
  std::vector<T> state_;             // the last T - 1 inputs, oldest first
  std::vector<T> next_state_;        // scratch: the history being built
};

extern template class FirFilter<float>;
extern template class FirFilter<std::complex<float>>;

}  // namespace audio_dsp

#endif  // AUDIO_DSP_SIGNAL_VECTOR_UTIL_H_
