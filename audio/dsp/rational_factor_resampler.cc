#include "audio/dsp/rational_factor_resampler.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <type_traits>
#include <utility>

#include "audio/dsp/dot_kernels.h"
#include "audio/dsp/logging.h"
#include "audio/dsp/number_util.h"

namespace audio_dsp {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Dot products of real coefficients with samples. Independent partial sums
// (one SSE register's worth) break the dependency chain of a single
// accumulator, so the loop pipelines and vectorises without reassociation
// flags.
inline float Dot(const float* coefficients, const float* samples,
                 int64_t count) {
  float sum[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  int64_t t = 0;
  for (; t + 4 <= count; t += 4) {
    sum[0] += coefficients[t] * samples[t];
    sum[1] += coefficients[t + 1] * samples[t + 1];
    sum[2] += coefficients[t + 2] * samples[t + 2];
    sum[3] += coefficients[t + 3] * samples[t + 3];
  }
  for (; t < count; ++t) sum[0] += coefficients[t] * samples[t];
  return (sum[0] + sum[1]) + (sum[2] + sum[3]);
}

// Complex samples against real coefficients given twice each (c0 c0 c1 c1
// ...): the vector kernel.
inline std::complex<float> Dot(const float* paired_coefficients,
                               const std::complex<float>* samples,
                               int64_t count) {
  return PairedDot(paired_coefficients, samples, count);
}

// The coefficients of phase |phase| as Dot takes them: the plain filter for
// real samples, the paired copy for complex ones.
inline const float* DotCoefficients(
    const std::vector<std::vector<float>>& filters,
    const std::vector<float>& /*paired_filters*/, int /*num_taps*/, int phase,
    const float* /*sample_type*/) {
  return filters[phase].data();
}
inline const float* DotCoefficients(
    const std::vector<std::vector<float>>& /*filters*/,
    const std::vector<float>& paired_filters, int num_taps, int phase,
    const std::complex<float>* /*sample_type*/) {
  return &paired_filters[static_cast<size_t>(phase) * 2 * num_taps];
}

}  // namespace

double BesselI0(double x) {
  const double ax = std::fabs(x);
  if (ax < 21.0) {
    const double quarter_x_squared = x * x / 4.0;
    double sum = 1.0;
    double term = 1.0;
    for (int k = 1; k <= 39; ++k) {
      term = term * quarter_x_squared / (static_cast<double>(k) * k);
      if (term < sum * DBL_EPSILON) break;
      sum += term;
    }
    return sum;
  }
  // Asymptotic expansion for order nu = 0; I0 is even, so it is evaluated at
  // |x| (the square root below needs a positive argument).
  constexpr double kNuSquaredTimes4 = 0.0;
  double sum = std::exp(ax) / std::sqrt(2.0 * kPi * ax);
  double term = sum;
  for (int j = 1; j <= 77; j += 2) {
    term = term * (static_cast<double>(j) * j - kNuSquaredTimes4) /
           (4.0 * (j + 1) * ax);
    if (std::fabs(term) < sum * DBL_EPSILON) break;
    sum += term;
  }
  return sum;
}

ResamplingKernel::ResamplingKernel(double input_sample_rate,
                                   double output_sample_rate, double radius)
    : input_sample_rate_(input_sample_rate),
      output_sample_rate_(output_sample_rate),
      radius_(radius) {}

namespace {

// Five samples of the slower rate on either side, in input samples.
double DefaultRadius(double input_sample_rate, double output_sample_rate) {
  return input_sample_rate <= output_sample_rate
             ? 5.0
             : 5.0 * input_sample_rate / output_sample_rate;
}

}  // namespace

DefaultResamplingKernel::DefaultResamplingKernel(double input_sample_rate,
                                                 double output_sample_rate)
    : ResamplingKernel(input_sample_rate, output_sample_rate,
                       DefaultRadius(input_sample_rate, output_sample_rate)) {
  Init(0.45 * std::min(input_sample_rate, output_sample_rate), 6.0);
}

void DefaultResamplingKernel::Init(double cutoff, double kaiser_beta) {
  const double in = input_sample_rate();
  // Written so that NaN in any value leaves the kernel invalid.
  if (in > 0.0 && output_sample_rate() > 0.0 && radius() > 0.0 &&
      cutoff > 0.0 && cutoff <= 0.5 * in && kaiser_beta > 0.0) {
    normalized_cutoff_ = 2.0 * cutoff / in;
    sinc_scale_ = normalized_cutoff_ * kPi;
    kaiser_beta_ = kaiser_beta;
    bessel_i0_of_beta_ = BesselI0(kaiser_beta);
    valid_ = true;
  }
}

double DefaultResamplingKernel::Eval(double x) const {
  const double y = x * sinc_scale_;
  const double sinc = std::fabs(y) <= 1e-12 ? 1.0 : std::sin(y) / y;
  const double r = std::fabs(x) / radius();
  double window;
  if (r < 1e-12) {
    window = 1.0;
  } else if (r > 1.000000000001) {
    window = 0.0;
  } else {
    window = BesselI0(kaiser_beta_ * std::sqrt(std::max(1.0 - r * r, 0.0))) /
             bessel_i0_of_beta_;
  }
  return normalized_cutoff_ * sinc * window;
}

template <typename T>
RationalFactorResampler<T>::RationalFactorResampler(
    const ResamplingKernel& kernel, int max_denominator) {
  if (!kernel.Valid() || max_denominator <= 0) return;
  // The numerator is an int: leave absurd ratios invalid rather than abort.
  const double ratio = kernel.input_sample_rate() / kernel.output_sample_rate();
  if (!(ratio > 0.0 && ratio < std::numeric_limits<int32_t>::max())) return;
  // Likewise the tap count 2 * radius + 1.
  const double radius = std::ceil(kernel.radius());
  if (!(radius >= 0.0 && radius <= (std::numeric_limits<int32_t>::max() - 1) / 2)) {
    return;
  }
  const std::pair<int, int> fraction =
      RationalApproximation(ratio, max_denominator);
  const int num = fraction.first;
  const int den = fraction.second;
  // A ratio below 1 / (2 * max_denominator) approximates to 0 / 1, which
  // would never advance through the input.
  if (num <= 0) return;
  const int integer_step = num / den;
  const int num_taps = 2 * static_cast<int>(radius) + 1;
  // Consecutive windows must overlap or touch, or input between them would
  // be skipped without being kept.
  if (num_taps - 1 < integer_step) return;

  factor_numerator_ = num;
  factor_denominator_ = den;
  integer_step_ = integer_step;
  radius_ = static_cast<int32_t>(radius);
  fractional_step_ = num - integer_step * den;
  num_taps_ = num_taps;
  filters_.assign(den, std::vector<float>(num_taps_));
  for (int i = 0; i < den; ++i) {
    const double fraction_of_sample = static_cast<double>(i) / den;
    for (int j = -radius_; j <= radius_; ++j) {
      filters_[i][radius_ - j] =
          static_cast<float>(kernel.Eval(fraction_of_sample + j));
    }
  }
  if (std::is_same<T, std::complex<float>>::value) {
    // Each phase's taps twice over, for the vector products with complex
    // samples.
    paired_filters_.resize(static_cast<size_t>(den) * 2 * num_taps_);
    for (int i = 0; i < den; ++i) {
      float* paired = &paired_filters_[static_cast<size_t>(i) * 2 * num_taps_];
      for (int t = 0; t < num_taps_; ++t) {
        paired[2 * t] = filters_[i][t];
        paired[2 * t + 1] = filters_[i][t];
      }
    }
  }
  valid_ = true;
  Reset();
}

template <typename T>
void RationalFactorResampler<T>::Reset() {
  phase_ = 0;
  // The capacity is never exceeded while streaming (at most num_taps_ - 1
  // samples are kept), so the delay line does not reallocate.
  delay_line_.clear();
  delay_line_.reserve(num_taps_);
  // radius_ zeros centre output 0 on input sample 0.
  delay_line_.assign(radius_, T(0.0f));
}

template <typename T>
void RationalFactorResampler<T>::Advance(int64_t* position) {
  *position += integer_step_;
  phase_ += fractional_step_;
  if (phase_ >= factor_denominator_) {
    phase_ -= factor_denominator_;
    ++*position;
  }
}

template <typename T>
void RationalFactorResampler<T>::ProcessSamples(const std::vector<T>& input,
                                                std::vector<T>* output) {
  CHECK(output != nullptr);
  CHECK(output != &input);
  // S = delay line followed by input, indexed without copying.
  const int64_t delay_size = delay_line_.size();
  const int64_t input_size = input.size();
  const int64_t num_taps = num_taps_;
  // Window start positions available in S.
  const int64_t available = delay_size + input_size - num_taps + 1;
  const int64_t count =
      available <= 0 ? 0
                     : (available * factor_denominator_ + factor_numerator_ -
                        phase_ - 1) /
                           factor_numerator_;
  output->resize(count);
  if (delay_size + input_size < num_taps) {
    delay_line_.insert(delay_line_.end(), input.begin(), input.end());
    return;
  }

  T* out = output->data();
  const T* delay = delay_line_.data();
  const T* in = input.data();
  int64_t k = 0;
  // Windows that start inside the delay line and end in the input.
  int64_t p = 0;
  // Complex samples take each coefficient twice (see Dot).
  const int64_t step = std::is_same<T, std::complex<float>>::value ? 2 : 1;
  auto filter = [this](int32_t phase) {
    return DotCoefficients(filters_, paired_filters_, num_taps_, phase,
                           static_cast<const T*>(nullptr));
  };
  while (p < delay_size && p < available) {
    const float* coefficients = filter(phase_);
    const int64_t from_delay = std::min(delay_size - p, num_taps);
    out[k++] = Dot(coefficients, delay + p, from_delay) +
               Dot(coefficients + step * from_delay, in, num_taps - from_delay);
    Advance(&p);
  }
  if (p >= delay_size) {
    // Windows entirely inside the input.
    int64_t q = p - delay_size;
    const int64_t end = available - delay_size;
    if constexpr (std::is_same<T, std::complex<float>>::value) {
      // The bulk of the outputs, in one call of the vector kernel.
      k += PairedDotRun(paired_filters_.data(), num_taps, in, end,
                        integer_step_, fractional_step_, factor_denominator_,
                        &q, &phase_, out + k);
    }
    while (q < end) {
      out[k++] = Dot(filter(phase_), in + q, num_taps);
      Advance(&q);
    }
    // The next window starts at q <= input_size, since the step never
    // exceeds num_taps_ - 1 (checked at construction).
    CHECK_LE(q, input_size);
    delay_line_.assign(in + q, in + input_size);
  } else {
    delay_line_.erase(delay_line_.begin(), delay_line_.begin() + p);
    delay_line_.insert(delay_line_.end(), input.begin(), input.end());
  }
  CHECK_EQ(k, count);
}

template <typename T>
void RationalFactorResampler<T>::Flush(std::vector<T>* output) {
  CHECK(output != nullptr);
  output->clear();
  const std::vector<T> zeros(num_taps_ - 1, T(0.0f));
  ProcessSamples(zeros, output);
}

template class Resampler<float>;
template class Resampler<std::complex<float>>;
template class RationalFactorResampler<float>;
template class RationalFactorResampler<std::complex<float>>;

}  // namespace audio_dsp
