#include "audio/ondelnet/frame_period_tracker.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "audio/dsp/box_filter.h"
#include "audio/dsp/logging.h"

namespace audio_ondelnet {

namespace {

// Four floats in one vector register (SSE, NEON); unaligned through memcpy.
typedef float Vec4 __attribute__((vector_size(16)));

inline Vec4 Load(const float* p) {
  Vec4 v;
  std::memcpy(&v, p, sizeof(v));
  return v;
}

inline void Store(float* p, Vec4 v) { std::memcpy(p, &v, sizeof(v)); }

// s[j] += in[j] for j in [0, n).
void AddTo(const float* in, int n, float* s) {
  int j = 0;
  for (; j + 4 <= n; j += 4) Store(s + j, Load(s + j) + Load(in + j));
  for (; j < n; ++j) s[j] += in[j];
}

// Largest of x[0 .. n), n >= 1.
float Max(const float* x, int n) {
  int j = 0;
  float best = x[0];
  if (n >= 4) {
    Vec4 m = Load(x);
    for (j = 4; j + 4 <= n; j += 4) {
      const Vec4 v = Load(x + j);
      m = v > m ? v : m;
    }
    best = std::max(std::max(m[0], m[1]), std::max(m[2], m[3]));
  }
  for (; j < n; ++j) best = std::max(best, x[j]);
  return best;
}

}  // namespace

FramePeriodTracker::FramePeriodTracker(int period, int inner_width,
                                       int outer_width, float max_drift,
                                       float drift_step)
    : period_(period), inner_width_(inner_width), outer_width_(outer_width) {
  CHECK_GT(period, 0);
  CHECK_GE(inner_width, 1);
  CHECK_GE(outer_width, 1);
  CHECK(max_drift >= 0.0f);
  CHECK(drift_step > 0.0f);
  const int steps = static_cast<int>(std::ceil(max_drift / drift_step));
  for (int k = -steps; k <= steps; ++k) drifts_.push_back(k * drift_step);
}

float FramePeriodTracker::Smooth(const std::vector<float>& scores,
                                 std::vector<float>* smoothed) {
  CHECK(smoothed != nullptr && smoothed != &scores);
  const int n = static_cast<int>(scores.size());
  const int whole = n / period_ * period_;
  smoothed->assign(scores.begin(), scores.end());
  if (whole == 0) return 0.0f;
  // The box along the signal runs over every score, as in the periodic box
  // filter, so the last whole period sees the partial one after it.
  inner_.resize(n);
  audio_dsp::BoxFilter(scores.data(), n, 1, inner_width_, inner_.data());
  sum_.resize(whole);
  // First pass: the drift whose sheared sums reach the largest value.
  float best = -1.0f;
  float best_drift = 0.0f;
  for (float drift : drifts_) {
    ShearedSum(drift, whole);
    const float drift_best = Max(sum_.data(), whole);
    // Ties go to the drift nearest zero.
    if (drift_best > best ||
        (drift_best == best && std::fabs(drift) < std::fabs(best_drift))) {
      best = drift_best;
      best_drift = drift;
    }
  }
  // Every position is smoothed along that one drift: a maximum over all
  // drifts at every position would raise the noise floor.
  ShearedSum(best_drift, whole);
  std::copy(sum_.begin(), sum_.end(), smoothed->begin());
  return best_drift;
}

void FramePeriodTracker::ShearedSum(float drift, int whole) {
  // Frame offsets of the box, centred as the periodic box filter centres
  // them: (width - 1) / 2 after, the rest before.
  const int after = (outer_width_ - 1) / 2;
  const int before = outer_width_ - 1 - after;
  std::fill(sum_.begin(), sum_.end(), 0.0f);
  for (int i = -before; i <= after; ++i) {
    const int offset =
        i * period_ + static_cast<int>(std::lround(i * static_cast<double>(drift)));
    // j + offset must stay inside the whole periods.
    const int lo = std::max(0, -offset);
    const int hi = std::min(whole, whole - offset);
    if (hi > lo) AddTo(inner_.data() + offset + lo, hi - lo, sum_.data() + lo);
  }
}

int FramePeriodTracker::Warp(int time, int origin, float drift) const {
  const double scale =
      static_cast<double>(period_) / (static_cast<double>(period_) + drift);
  return origin + static_cast<int>(
                      std::lround(static_cast<double>(time - origin) * scale));
}

}  // namespace audio_ondelnet
