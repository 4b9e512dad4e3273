#include "audio/ondelnet/dtmf/tone_strength_filter.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

#include "Eigen/Core"
#include "audio/dsp/logging.h"
#include "audio/ondelnet/dtmf/tone_kernels.h"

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
  const size_t block = static_cast<size_t>(decimation_factor_);
  const size_t size = input.size();
  const size_t countdown = static_cast<size_t>(countdown_);
  const size_t completed =
      size >= countdown ? 1 + (size - countdown) / block : 0;
  output_samples->clear();
  output_samples->reserve(size / block + 1);
  output_samples->resize(completed);
  float* out = output_samples->data();

  // Block integrals are gathered in small batches and then smoothed; the
  // smoothing states live in locals meanwhile so that they stay in registers.
  constexpr size_t kMaxBlocks = 64;
  float block_i[kMaxBlocks];
  float block_q[kMaxBlocks];
  float s1i = stage1_i_, s1q = stage1_q_, s2i = stage2_i_, s2q = stage2_q_;
  const float c = coefficient_;
  auto smooth = [&](const float* bi, const float* bq, size_t n) {
    for (size_t b = 0; b < n; ++b) {
      s1i += (bi[b] - s1i) * c;
      s1q += (bq[b] - s1q) * c;
      s2i += (s1i - s2i) * c;
      s2q += (s1q - s2q) * c;
      *out++ = s2i * s2i + (s2q * s2q);
    }
  };

  const float* x = input.data();
  size_t remaining = size;
  while (remaining > 0) {
    if (countdown_ == decimation_factor_ && remaining >= block) {
      // Whole blocks from a block boundary, where both integrals are 0.
      const size_t blocks = std::min(remaining / block, kMaxBlocks);
      IntegrateBlocks(table_, kCosineOffset, x, blocks, block, phase_increment_, phase_,
                      block_i, block_q);
      phase_ += static_cast<uint32_t>(blocks * block) * phase_increment_;
      smooth(block_i, block_q, blocks);
      x += blocks * block;
      remaining -= blocks * block;
      continue;
    }
    // The start or the end of a block that straddles calls.
    const size_t run = std::min(remaining, static_cast<size_t>(countdown_));
    MixAndIntegrate(table_, kCosineOffset, x, run, phase_increment_, &phase_, &acc_i_,
                    &acc_q_);
    x += run;
    remaining -= run;
    countdown_ -= static_cast<int32_t>(run);
    if (countdown_ == 0) {
      countdown_ = decimation_factor_;
      smooth(&acc_i_, &acc_q_, 1);
      acc_i_ = 0.0f;
      acc_q_ = 0.0f;
    }
  }
  stage1_i_ = s1i;
  stage1_q_ = s1q;
  stage2_i_ = s2i;
  stage2_q_ = s2q;
}

namespace {

// Running maxima within consecutive blocks of |w| samples (the last one may
// be shorter): prefix[i] = max of x from its block's start to i, suffix[i] =
// max of x from i to its block's end.
void BlockMaxima(const float* x, int64_t n, int64_t w, float* prefix,
                 float* suffix) {
  for (int64_t start = 0; start < n; start += w) {
    const int64_t end = std::min(start + w, n);
    prefix[start] = x[start];
    for (int64_t i = start + 1; i < end; ++i) {
      prefix[i] = std::max(prefix[i - 1], x[i]);
    }
    suffix[end - 1] = x[end - 1];
    for (int64_t i = end - 2; i >= start; --i) {
      suffix[i] = std::max(suffix[i + 1], x[i]);
    }
  }
}

}  // namespace

// The window [lo, hi] of a full-length window spans at most two consecutive
// blocks of window_size samples, so its maximum is the larger of the suffix
// maximum at lo and the prefix maximum at hi: three comparisons per sample
// whatever the window size and without data-dependent branches (the
// straightforward queue of candidate indices mispredicts on noisy input).
// The result equals that queue's for every input without NaN.
void MaxFilter(const float* input, int num_samples, int window_size,
               float* output) {
  CHECK_GE(num_samples, 0);
  CHECK_GE(window_size, 1);
  if (num_samples == 0) return;
  CHECK(input);
  CHECK(output);

  // 64-bit positions keep j + h and the block arithmetic free of overflow.
  const int64_t n = num_samples;
  const int64_t w = window_size;
  const int64_t h = (w - 1) / 2;
  std::vector<float> scratch(2 * static_cast<size_t>(n));
  float* prefix = scratch.data();
  float* suffix = prefix + n;
  BlockMaxima(input, n, w, prefix, suffix);

  const int64_t last_block_start = ((n - 1) / w) * w;
  // Windows cut by the start: [0, hi] lies in the first block.
  const int64_t first_full = std::min(std::max<int64_t>(w - 1 - h, 0), n);
  // Windows cut by the end: [lo, n - 1].
  const int64_t first_cut_end = std::max<int64_t>(n - h, first_full);
  for (int64_t j = 0; j < first_full; ++j) {
    output[j] = prefix[std::min(j + h, n - 1)];
  }
  if (first_cut_end > first_full) {
    // Full windows, the bulk: one vectorised pass.
    const int64_t count = first_cut_end - first_full;
    Eigen::Map<Eigen::ArrayXf>(output + first_full, count) =
        Eigen::Map<const Eigen::ArrayXf>(suffix + first_full + h - w + 1, count)
            .max(Eigen::Map<const Eigen::ArrayXf>(prefix + first_full + h,
                                                  count));
  }
  for (int64_t j = first_cut_end; j < n; ++j) {
    const int64_t lo = j + h - w + 1;
    output[j] = lo >= last_block_start ? suffix[lo]
                                       : std::max(suffix[lo], prefix[n - 1]);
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

void GammaFilter::ProcessInPlace(float* x, size_t n) {
  SmoothStagesInPlace(coefficient_, state_.data(), state_.size(), x, n);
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
  // The filter runs d samples ahead of the output: it is fed the signal
  // and then d samples of the end's mean, and its first d outputs are
  // dropped.
  std::vector<float> run(n + d, m_last);
  std::copy(x.begin(), x.end(), run.begin());
  filter->SetState(m_first);
  filter->ProcessInPlace(run.data(), run.size());
  std::copy(run.begin() + d, run.end(), x.begin());
}

}  // namespace audio_ondelnet
