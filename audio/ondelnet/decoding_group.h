// Acquisition peaks that belong to one transmission: frame starts that follow
// each other at (nearly) whole multiples of the frame length, without long
// gaps. Times are baseband sample indices; the period is the frame length.
#ifndef AUDIO_ONDELNET_DECODING_GROUP_H_
#define AUDIO_ONDELNET_DECODING_GROUP_H_

#include <vector>

namespace audio_ondelnet {

class DecodingGroup {
 public:
  // A group of the single peak (|time|, |score|). A later member may lie at
  // most nearest(period * tolerance_fraction) samples (halves away from zero)
  // off the grid time + k * period, and at most |max_gap| samples after the
  // previous member.
  DecodingGroup(int time, float score, float tolerance_fraction, int period,
                int max_gap);

  // Adds the peak when it is close enough to the previous member and to the
  // group's grid; returns whether it joined. |time| must be after the last
  // member (fatal otherwise).
  bool TryAdd(int time, float score);

  // Whether the members' frame indices modulo |n| (frames per token, >= 1)
  // reach every residue 0 ... n - 1, whatever their order.
  bool CoversAllPhases(int n) const;

  // The position in times() of the first member whose frame index is >= k,
  // searched from the members near frame k; the last position when none is.
  int FindTimeIndex(int k) const;

  // Frame index of |time|: nearest((time - start_time) / period).
  int FrameIndex(int time) const;

  int start_time() const { return start_time_; }
  float score() const { return score_; }
  int period() const { return period_; }
  int tolerance() const { return tolerance_; }
  const std::vector<int>& times() const { return times_; }

 private:
  int start_time_;          // first frame start; fixes the grid's phase
  float score_;             // sum of the members' peak scores
  int period_;              // frame length, samples
  int tolerance_;           // largest distance from the grid, samples
  int max_gap_;             // largest distance to the previous member, samples
  std::vector<int> times_;  // member frame starts, strictly increasing
};

}  // namespace audio_ondelnet

#endif  // AUDIO_ONDELNET_DECODING_GROUP_H_
