// Acquisition-score smoothing and frame grouping for a frame period that
// Doppler time-scaling has changed.
//
// A moving phone scales the received signal in time by (c + v) / c, the
// frame period with it: at 1 m/s a 635-sample baseband frame arrives about
// 1.9 samples shorter or longer, while a correlation peak is only a chip
// (5 samples) wide. Smoothing the scores of nine consecutive frames at one
// fixed frame position, as the decoder does by default, then sums peaks that
// have walked apart by up to 15 samples, so the smoothed peak drops below the
// threshold near 0.9 m/s although the frequency grids still cover 1 m/s.
//
// The tracker smooths along sheared lines instead: for every candidate drift
// d (samples per frame, on a grid of half a sample up to the largest drift
// expected), the box across frames sums the scores at j + i * F + round(i * d)
// for the frame offsets i of the box. The drift of the largest sum of all is
// taken for every position (one transmitter, one speed; a maximum over the
// drifts at each position would raise the noise floor), and frame starts are
// grouped on the grid of that drift (Warp).
#ifndef AUDIO_ONDELNET_FRAME_PERIOD_TRACKER_H_
#define AUDIO_ONDELNET_FRAME_PERIOD_TRACKER_H_

#include <vector>

namespace audio_ondelnet {

class FramePeriodTracker {
 public:
  // |period| (> 0) samples per frame; boxes of |inner_width| (>= 1) along
  // the signal and |outer_width| (>= 1) frames across, centred as
  // audio_dsp::PeriodicBoxFilter centres them; drifts from -max_drift to
  // +max_drift (>= 0) samples per frame in steps of |drift_step| (> 0),
  // always including 0. Invalid values are fatal.
  FramePeriodTracker(int period, int inner_width, int outer_width,
                     float max_drift, float drift_step);

  // Finds the drift whose sheared box sums over the whole periods reach the
  // largest value (ties: the drift nearest 0) and writes those sums to
  // |smoothed| (resized to scores.size(); must not be |scores|); a trailing
  // partial period keeps the raw scores, as in the periodic box filter.
  // Returns the drift (0 when there is no whole period). Allocates only when
  // the sizes grow.
  float Smooth(const std::vector<float>& scores, std::vector<float>* smoothed);

  // |time| moved onto the grid of the nominal period: origin +
  // round((time - origin) * period / (period + drift)). Strictly increasing
  // in |time| for peaks at least two samples apart.
  int Warp(int time, int origin, float drift) const;

  const std::vector<float>& drifts() const { return drifts_; }

 private:
  int period_;
  int inner_width_;
  int outer_width_;
  // sum_[j] = sheared box sum of inner_ at j for |drift|, j < |whole|.
  void ShearedSum(float drift, int whole);

  std::vector<float> drifts_;
  std::vector<float> inner_;  // scores after the box along the signal
  std::vector<float> sum_;    // sheared box sum of one drift
};

}  // namespace audio_ondelnet

#endif  // AUDIO_ONDELNET_FRAME_PERIOD_TRACKER_H_
