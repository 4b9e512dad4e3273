// Streaming sample-rate conversion by a rational factor.
//
// The ratio input_rate / output_rate is approximated by num / den with
// den <= max_denominator (RationalApproximation). Output k, counted from the
// last Reset(), is the input signal evaluated at input time k * num / den
// (input sample 0 is the first one after Reset) by a dot product with one of
// den precomputed polyphase filters of num_taps() = 2 * ceil(radius) + 1
// coefficients, sampled from the kernel. There is no added latency: output 0
// is centred on input sample 0, with zeros assumed before it.
//
// Streaming contract:
//  - ProcessSamples consumes all of its input and yields exactly the outputs
//    whose kernel window is complete: output k is produced once input sample
//    floor(k * num / den) + radius has arrived, so after M input samples in
//    total, the outputs k with floor(k * num / den) + radius <= M - 1 exist.
//    A call may yield no output at all.
//  - Between calls the resampler keeps at most num_taps() - 1 input samples
//    (its delay line) and the fractional phase of the next output; the input
//    is otherwise never copied, and streaming allocates nothing once the
//    caller's output vector has grown to its largest size.
//  - Feeding a stream in pieces of any sizes gives the same outputs (up to
//    float rounding of the dot products) as feeding it at once.
//  - Flush() returns the remaining outputs whose windows reach past the last
//    real input, as if num_taps() - 1 zeros followed; call Reset() before
//    starting a new stream.
//
// One instance serves one stream on one thread.
#ifndef AUDIO_DSP_RATIONAL_FACTOR_RESAMPLER_H_
#define AUDIO_DSP_RATIONAL_FACTOR_RESAMPLER_H_

#include <complex>
#include <cstdint>
#include <vector>

namespace audio_dsp {

// Modified Bessel function of the first kind, order 0, in double precision
// (power series below |x| = 21, asymptotic series above).
double BesselI0(double x);

// An interpolation kernel: a low-pass impulse response in units of input
// samples, zero beyond radius().
class ResamplingKernel {
 public:
  // Rates in Hz (any common unit); radius in input samples.
  ResamplingKernel(double input_sample_rate, double output_sample_rate,
                   double radius);
  virtual ~ResamplingKernel() = default;

  // Kernel value at offset x, in input samples, from the output time.
  virtual double Eval(double x) const = 0;
  // Whether the kernel's parameters were usable.
  virtual bool Valid() const = 0;

  double input_sample_rate() const { return input_sample_rate_; }
  double output_sample_rate() const { return output_sample_rate_; }
  double radius() const { return radius_; }

 private:
  double input_sample_rate_;   // Hz
  double output_sample_rate_;  // Hz
  double radius_;              // half-width of the kernel, input samples
};

// Kaiser-windowed sinc low-pass with its cutoff at 0.45 of the lower of the
// two rates (Kaiser beta 6), reaching five samples of the slower rate on
// either side. Valid when both rates are positive.
class DefaultResamplingKernel : public ResamplingKernel {
 public:
  DefaultResamplingKernel(double input_sample_rate, double output_sample_rate);

  double Eval(double x) const override;
  bool Valid() const override { return valid_; }

 private:
  // Sets the filter up for a cutoff in Hz; leaves valid_ false on bad values.
  void Init(double cutoff, double kaiser_beta);

  bool valid_ = false;                // parameters usable
  double normalized_cutoff_ = 0.0;    // 2 * cutoff / input rate
  double sinc_scale_ = 0.0;           // normalized_cutoff_ * pi, rad/sample
  double kaiser_beta_ = 0.0;          // Kaiser window shape
  double bessel_i0_of_beta_ = 0.0;    // BesselI0(kaiser_beta_)
};

// A streaming resampler of samples of type T.
template <typename T>
class Resampler {
 public:
  virtual ~Resampler() = default;
  // Forgets all history; the next input sample is at time 0.
  virtual void Reset() = 0;
  // Whether construction succeeded; the other calls need a valid resampler.
  virtual bool Valid() const = 0;
  // Consumes input and replaces *output with the outputs completed so far.
  virtual void ProcessSamples(const std::vector<T>& input,
                              std::vector<T>* output) = 0;
  // Replaces *output with the outputs that still depend on real input.
  virtual void Flush(std::vector<T>* output) = 0;
};

// Polyphase rational-factor resampler; T is float or std::complex<float>
// (the real coefficients multiply both parts). See the file comment for the
// streaming contract.
template <typename T>
class RationalFactorResampler : public Resampler<T> {
 public:
  // Builds the filter bank from kernel with den <= max_denominator. The
  // result is invalid (Valid() false) when the kernel is invalid,
  // max_denominator <= 0, the rate ratio rounds to 0 under the bound, or the
  // kernel is too short for the step (2 * ceil(radius) < floor(num / den),
  // which would skip input between windows).
  RationalFactorResampler(const ResamplingKernel& kernel, int max_denominator);
  RationalFactorResampler(const RationalFactorResampler&) = delete;
  RationalFactorResampler& operator=(const RationalFactorResampler&) = delete;

  void Reset() override;
  bool Valid() const override { return valid_; }
  // input and *output must be different vectors.
  void ProcessSamples(const std::vector<T>& input,
                      std::vector<T>* output) override;
  void Flush(std::vector<T>* output) override;

  int factor_numerator() const { return factor_numerator_; }
  int factor_denominator() const { return factor_denominator_; }
  int num_taps() const { return num_taps_; }
  // Input samples currently held for the next windows.
  int delay_line_size() const { return static_cast<int>(delay_line_.size()); }

 private:
  // Moves a window start by num / den input samples.
  void Advance(int64_t* position);

  bool valid_ = false;             // filter bank built
  int32_t factor_numerator_ = 0;   // num: input samples per den outputs
  int32_t factor_denominator_ = 0;  // den: number of polyphase filters
  int32_t integer_step_ = 0;       // num / den, input samples
  int32_t radius_ = 0;             // ceil(kernel radius), input samples
  int32_t fractional_step_ = 0;    // num - integer_step_ * den, 1/den samples
  int32_t num_taps_ = 0;           // 2 * radius_ + 1
  std::vector<std::vector<float>> filters_;  // [phase][tap], den x num_taps_
  // For complex samples only: every phase's taps with each one given twice
  // (den x 2 num_taps_), so that one vector product takes both parts.
  std::vector<float> paired_filters_;
  std::vector<T> delay_line_;      // input kept for the next windows
  int32_t phase_ = 0;              // next output's fraction, 1/den samples
};

extern template class Resampler<float>;
extern template class Resampler<std::complex<float>>;
extern template class RationalFactorResampler<float>;
extern template class RationalFactorResampler<std::complex<float>>;

}  // namespace audio_dsp

#endif  // AUDIO_DSP_RATIONAL_FACTOR_RESAMPLER_H_
