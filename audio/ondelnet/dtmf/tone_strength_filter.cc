#include "audio/ondelnet/dtmf/tone_strength_filter.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

#include "audio/dsp/logging.h"

namespace audio_ondelnet {
namespace {

// 2 pi / 4096, the angle of one table step.
constexpr double kTableStep = 0.0015339807878856412;
// The top 12 bits of the 32-bit phase index the table.
constexpr int kPhaseShift = 20;
constexpr int kCosineOffset = kToneSinePeriod / 4;

struct SineTable {
  SineTable() {
    for (int i = 0; i < kToneSineTableSize; ++i) {
      values[i] = static_cast<float>(std::sin(i * kTableStep));
    }
  }
  float values[kToneSineTableSize];
};

// The per-sample inner loop: mixes |n| samples down with the table
// oscillator and adds them to the block integrals. Each step is an exactly
// rounded fused multiply-add. Where the build's baseline has no FMA
// instruction (x86-64), a second copy for processors that have one is
// chosen at load time; both give the same bits, the baseline copy just calls
// the library's fmaf.
#if defined(__x86_64__) && defined(__GNUC__) && defined(__ELF__)
__attribute__((target_clones("fma", "default")))
#endif
void MixAndIntegrate(const float* table, const float* x, size_t n,
                     uint32_t increment, uint32_t* phase_io, float* acc_i_io,
                     float* acc_q_io) {
  uint32_t phase = *phase_io;
  float acc_i = *acc_i_io;
  float acc_q = *acc_q_io;
  for (size_t k = 0; k < n; ++k) {
    const uint32_t i = phase >> kPhaseShift;
    acc_i = std::fma(table[i + kCosineOffset], x[k], acc_i);
    acc_q = std::fma(table[i], x[k], acc_q);
    phase += increment;
  }
  *phase_io = phase;
  *acc_i_io = acc_i;
  *acc_q_io = acc_q;
}

}  // namespace

const float* GetToneSineTable() {
  static const SineTable* const table = new SineTable();
  return table->values;
}

ToneStrengthFilter::ToneStrengthFilter(int decimation_factor, float sample_rate,
                                       float frequency, float bandwidth)
    : table_(GetToneSineTable()),
      sample_rate_(sample_rate),
      phase_(1u << (kPhaseShift - 1)),  // half a table step: nearest entry
      phase_increment_(0),
      frequency_(frequency),
      acc_i_(0.0f),
      acc_q_(0.0f),
      decimation_factor_(decimation_factor),
      countdown_(decimation_factor),
      coefficient_(0.0f),
      stage1_i_(0.0f),
      stage1_q_(0.0f),
      stage2_i_(0.0f),
      stage2_q_(0.0f) {
  CHECK_GE(decimation_factor_, 1);

  const double cycles = frequency_ / sample_rate_;
  const double fraction = cycles - std::floor(cycles);
  const double steps = fraction * 4294967296.0;
  // frac() can round up to exactly 1 for tiny negative ratios; that is a
  // whole cycle, i.e. no advance. A non-finite ratio also gets no advance
  // rather than an undefined conversion.
  phase_increment_ = (steps >= 0.0 && steps < 4294967296.0)
                         ? static_cast<uint32_t>(steps)
                         : 0u;

  const float decimated_rate = sample_rate / decimation_factor_;
  const double w = 2.0 * M_PI * static_cast<double>(bandwidth) /
                   static_cast<double>(decimated_rate);
  // Pole of one stage such that two cascaded stages are 3 dB down at w.
  const double q =
      (1.0 - std::cos(w) * 0.7071067811865475) / 0.29289321881345254;
  const double a = q - std::sqrt(q * q - 1.0);
  coefficient_ = static_cast<float>(1.0 - a);
  Reset();
}

void ToneStrengthFilter::Reset() {
  countdown_ = decimation_factor_;
  acc_i_ = 0.0f;
  acc_q_ = 0.0f;
  stage1_i_ = 0.0f;
  stage1_q_ = 0.0f;
  stage2_i_ = 0.0f;
  stage2_q_ = 0.0f;
}

void ToneStrengthFilter::ProcessSamples(Span<const float> input,
                                        std::vector<float>* output_samples) {
  CHECK(output_samples);
  output_samples->clear();
  output_samples->reserve(input.size() / decimation_factor_ + 1);

  // Work on locals so that the inner loop keeps everything in registers.
  const float* table = table_;
  const float* x = input.data();
  size_t remaining = input.size();
  uint32_t phase = phase_;
  const uint32_t increment = phase_increment_;
  float acc_i = acc_i_;
  float acc_q = acc_q_;
  while (remaining > 0) {
    const size_t run = std::min(remaining, static_cast<size_t>(countdown_));
    MixAndIntegrate(table, x, run, increment, &phase, &acc_i, &acc_q);
    x += run;
    remaining -= run;
    countdown_ -= static_cast<int32_t>(run);
    if (countdown_ == 0) {
      countdown_ = decimation_factor_;
      stage1_i_ += (acc_i - stage1_i_) * coefficient_;
      stage1_q_ += (acc_q - stage1_q_) * coefficient_;
      stage2_i_ += (stage1_i_ - stage2_i_) * coefficient_;
      stage2_q_ += (stage1_q_ - stage2_q_) * coefficient_;
      output_samples->push_back(stage2_i_ * stage2_i_ +
                                (stage2_q_ * stage2_q_));
      acc_i = 0.0f;
      acc_q = 0.0f;
    }
  }
  phase_ = phase;
  acc_i_ = acc_i;
  acc_q_ = acc_q;
}

void MaxFilter(const float* input, int num_samples, int window_size,
               float* output) {
  CHECK_GE(num_samples, 0);
  CHECK_GE(window_size, 1);
  if (num_samples == 0) return;
  CHECK(input);
  CHECK(output);

  // Monotonic queue of indices, input values strictly decreasing from front
  // to back. Every index enters once, so num_samples slots suffice. 64-bit
  // positions keep i - window_size and num_samples + h free of overflow.
  std::vector<int> queue(num_samples);
  size_t front = 0;
  size_t back = 0;  // one past the last
  const int64_t h = (static_cast<int64_t>(window_size) - 1) / 2;
  const int64_t end = num_samples + h;
  for (int64_t i = 0; i < end; ++i) {
    if (front < back && queue[front] <= i - window_size) ++front;
    if (i < num_samples) {
      const float value = input[i];
      while (front < back && input[queue[back - 1]] <= value) --back;
      queue[back++] = static_cast<int>(i);
    }
    if (i >= h) output[i - h] = input[queue[front]];
  }
}

GammaFilter::GammaFilter(double sample_rate, int order, float sigma)
    : sample_rate_(sample_rate), order_(order), a_(0.0), coefficient_(1.0f) {
  CHECK_GT(sample_rate, 0.0);
  CHECK_GE(order, 1);
  const double v = static_cast<double>(sigma) * sigma / order_;
  // The cascade's variance order * a / (1 - a)^2 equals sigma^2 when the
  // step 1 - a is the positive root of v * step^2 + step - 1 = 0. v = 0 is
  // the limit a = 0 (step 1).
  if (v > 0.0) a_ = 1.0 + (1.0 - std::sqrt(1.0 + 4.0 * v)) / (2.0 * v);
  coefficient_ = static_cast<float>(1.0 - a_);
  state_.assign(order_, 0.0f);
}

float GammaFilter::Process(float x) {
  for (float& s : state_) {
    s = std::fma(coefficient_, x - s, s);
    x = s;
  }
  return x;
}

int GammaFilter::Delay() const {
  const double delay = std::round(order_ * a_ / (1.0 - a_));
  // A pole that rounds to 1 would mean an unbounded delay.
  if (!(delay < static_cast<double>(std::numeric_limits<int>::max()))) {
    return std::numeric_limits<int>::max();
  }
  return static_cast<int>(delay);
}

void GammaFilter::SetState(float value) {
  std::fill(state_.begin(), state_.end(), value);
}

namespace {

float Mean(const float* x, size_t n) {
  float sum = 0.0f;
  for (size_t i = 0; i < n; ++i) sum += x[i];
  return sum / static_cast<float>(n);
}

}  // namespace

void SmoothWithDelayCompensation(std::vector<float>* signal,
                                 GammaFilter* filter) {
  CHECK(signal);
  CHECK(filter);
  std::vector<float>& x = *signal;
  const size_t n = x.size();
  if (n == 0) return;
  const size_t d = static_cast<size_t>(filter->Delay());
  if (n <= d) {
    std::fill(x.begin(), x.end(), Mean(x.data(), n));
    return;
  }
  // With no delay there are no samples to take a mean of: warm the filter
  // with the first sample instead, which is what the mean tends to.
  const float m_first = Mean(x.data(), std::max<size_t>(d, 1));
  const float m_last = d > 0 ? Mean(x.data() + (n - d), d) : 0.0f;
  filter->SetState(m_first);
  for (size_t i = 0; i < d; ++i) filter->Process(x[i]);
  for (size_t i = 0; i + d < n; ++i) x[i] = filter->Process(x[i + d]);
  for (size_t i = n - d; i < n; ++i) x[i] = filter->Process(m_last);
}

}  // namespace audio_ondelnet
