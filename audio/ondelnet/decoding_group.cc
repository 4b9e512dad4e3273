/*
 * Grows one train of peaks by testing each new time against the last member and against a grid
 * fixed by the first, so an off-beat member never shifts the grid. CoversAllPhases and
 * FindTimeIndex then read the stored times as frame numbers through FrameIndex. The stored times
 * stay strictly increasing, which the binary search relies on.
 */
#include "audio/ondelnet/decoding_group.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "audio/dsp/logging.h"

namespace audio_ondelnet {

DecodingGroup::DecodingGroup(int time, float score, float tolerance_fraction,
                             int period, int max_gap)
    : start_time_(time),
      score_(score),
      period_(period),
      tolerance_(static_cast<int>(
          std::round(static_cast<float>(period) * tolerance_fraction))),
      max_gap_(max_gap),
      times_{time} {
  // The grid test divides by the period.
  CHECK_GT(period_, 0);
}

int DecodingGroup::FrameIndex(int time) const {
  return static_cast<int>(std::round(static_cast<float>(time - start_time_) /
                                     static_cast<float>(period_)));
}

bool DecodingGroup::TryAdd(int time, float score) {
  CHECK(time > times_.back());
  if (static_cast<int64_t>(time) - times_.back() > max_gap_) return false;
  const int64_t d = std::llabs(static_cast<int64_t>(time) - start_time_) % period_;
  // A peak may be late for one grid point or early for the next, so the nearer one counts. Start
  // 0, period 100, time 189: d = 89, distance 11.
  const int64_t distance = std::min<int64_t>(d, period_ - d);
  if (distance > tolerance_) return false;
  score_ += score;
  times_.push_back(time);
  return true;
}

bool DecodingGroup::CoversAllPhases(int n) const {
  CHECK_GE(n, 1);
  std::vector<bool> seen(n, false);
  int num_seen = 0;
  for (int time : times_) {
    // Members never precede the start, so the index is never negative; the
    // modulo is still taken into 0 ... n - 1 to stay in bounds.
    int residue = FrameIndex(time) % n;
    if (residue < 0) residue += n;
    // Repeats of a residue are not counted again, so num_seen reaches n only when all residues
    // occur.
    if (!seen[residue]) {
      seen[residue] = true;
      ++num_seen;
    }
  }
  return num_seen == n;
}

int DecodingGroup::FindTimeIndex(int k) const {
  CHECK(!times_.empty());
  // Half a period, rounded up, before grid point k, where rounding to k can begin. Start 100,
  // period 155, k = 2 gives 332. The loop below rechecks with FrameIndex, because the bound can
  // admit a time that still rounds to k - 1.
  const int64_t threshold = static_cast<int64_t>(start_time_) +
                            static_cast<int64_t>(k) * period_ -
                            (period_ + 1) / 2;
  auto it = std::lower_bound(
      times_.begin(), times_.end(), threshold,
      [](int time, int64_t value) { return time < value; });
  for (; it != times_.end(); ++it) {
    if (FrameIndex(*it) >= k) return static_cast<int>(it - times_.begin());
  }
  return static_cast<int>(times_.size()) - 1;
}

}  // namespace audio_ondelnet
