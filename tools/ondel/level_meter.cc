#include "tools/ondel/level_meter.h"

#include <algorithm>
#include <cmath>

namespace ondel {
namespace {

constexpr double kFullScale = 32768.0;

double Db(double power) { return power > 1e-12 ? 10 * std::log10(power) : -120.0; }

size_t FftSize(int rate) {
  size_t n = 64;
  while (n < static_cast<size_t>(rate) / 50) n *= 2;  // about 20 ms
  return n;
}

}  // namespace

LevelMeter::LevelMeter(int rate, int channels, double band_low, double band_high)
    : channels_(channels),
      window_frames_(std::max(1, rate / 10)),
      fft_size_(FftSize(rate)),
      fft_(static_cast<int>(fft_size_), false) {
  const double bin_hz = static_cast<double>(rate) / static_cast<double>(fft_size_);
  bin_low_ = std::max(1, static_cast<int>(std::floor(band_low / bin_hz)));
  bin_high_ = std::min(static_cast<int>(fft_size_ / 2), static_cast<int>(std::ceil(band_high / bin_hz)));
  hann_.resize(fft_size_);
  for (size_t i = 0; i < fft_size_; ++i) {
    hann_[i] = static_cast<float>(0.5 - 0.5 * std::cos(2 * M_PI * static_cast<double>(i) /
                                                       static_cast<double>(fft_size_)));
  }
  frame_.reserve(fft_size_);
  windowed_.resize(fft_size_);
  spectrum_.resize(fft_size_ / 2 + 1);
  floor_frames_ = static_cast<size_t>(5.0 * rate / static_cast<double>(fft_size_));
}

void LevelMeter::Process(const float* samples, size_t count) {
  for (size_t i = 0; i + static_cast<size_t>(channels_) <= count; i += channels_) {
    double mono = 0;
    for (int c = 0; c < channels_; ++c) {
      const double v = samples[i + c] / kFullScale;
      sum_squares_ += v * v;
      peak_ = std::max(peak_, std::fabs(v));
      mono += v;
    }
    frame_.push_back(static_cast<float>(mono / channels_));
    if (frame_.size() == fft_size_) Frame();
    if (++counted_ == window_frames_) {
      last_rms_ = sum_squares_ / (static_cast<double>(window_frames_) * channels_);
      last_peak_ = peak_;
      sum_squares_ = peak_ = 0;
      counted_ = 0;
    }
  }
}

void LevelMeter::Frame() {
  for (size_t i = 0; i < fft_size_; ++i) windowed_[i] = frame_[i] * hann_[i];
  frame_.clear();
  fft_.ForwardTransform(windowed_.data(), spectrum_.data());
  double power = 0;
  for (int k = bin_low_; k <= bin_high_; ++k) power += std::norm(spectrum_[k]);
  band_powers_.push_back(power);
  if (band_powers_.size() > floor_frames_) band_powers_.pop_front();
}

double LevelMeter::rms_db() const { return Db(last_rms_); }

double LevelMeter::peak_db() const { return Db(last_peak_ * last_peak_); }

double LevelMeter::snr_db() const {
  if (band_powers_.empty()) return 0;
  const double floor =
      std::max(1e-12, *std::min_element(band_powers_.begin(), band_powers_.end()));
  // The frames of the last 0.1 s (at least one).
  const size_t recent = std::min(band_powers_.size(),
                                 std::max<size_t>(1, window_frames_ / fft_size_));
  double now = 0;
  for (size_t i = band_powers_.size() - recent; i < band_powers_.size(); ++i) {
    now += band_powers_[i];
  }
  now /= static_cast<double>(recent);
  return Db(std::max(now - floor, 1e-12) / floor);
}

}  // namespace ondel
