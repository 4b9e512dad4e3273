#include "audio/ondelnet/signal_frame_selector.h"

#include <algorithm>

#include "audio/dsp/logging.h"

namespace audio_ondelnet {

float LocalPeak(const float* scores, int num_scores, int time, int half_width) {
  const int lo = std::max(0, time - half_width);
  const int hi = std::min(num_scores - 1, time + half_width);
  float peak = 0.0f;
  for (int j = lo; j <= hi; ++j) peak = std::max(peak, scores[j]);
  return peak;
}

void SelectSignalFrames(const std::vector<int>& frame_indices,
                        const std::vector<float>& frame_peaks, int min_frames,
                        std::vector<bool>* keep) {
  CHECK(keep != nullptr);
  CHECK_EQ(frame_indices.size(), frame_peaks.size());
  const size_t n = frame_peaks.size();
  keep->assign(n, false);
  // The strongest member of each frame index (members come in time order,
  // so equal indices are neighbours); NaN never equals itself.
  std::vector<size_t> winners;
  for (size_t i = 0; i < n;) {
    size_t best = i;
    size_t j = i;
    for (; j < n && frame_indices[j] == frame_indices[i]; ++j) {
      if (frame_peaks[j] > frame_peaks[best] ||
          !(frame_peaks[best] == frame_peaks[best])) {
        best = j;
      }
    }
    if (frame_peaks[best] == frame_peaks[best]) winners.push_back(best);
    i = j;
  }
  if (winners.empty()) return;
  std::vector<float> sorted;
  for (size_t w : winners) sorted.push_back(frame_peaks[w]);
  const size_t middle = sorted.size() / 2;
  std::nth_element(sorted.begin(), sorted.begin() + middle, sorted.end());
  const float level = kSignalFrameFraction * sorted[middle];
  // The signal spans from the first to the last winner reaching the level;
  // inside it a weak frame is kept all the same (a burst of interference
  // lowers its peak, yet its symbol still counts), outside it only noise.
  size_t first = winners.size(), last = 0;
  for (size_t k = 0; k < winners.size(); ++k) {
    if (frame_peaks[winners[k]] >= level) {
      first = std::min(first, k);
      last = k;
    }
  }
  // A burst at an end of the token may hide its first or last frames: the
  // span never holds fewer than |min_frames| frames while there are more,
  // growing towards the stronger neighbour.
  const size_t wanted =
      std::min(winners.size(), static_cast<size_t>(std::max(1, min_frames)));
  while (last - first + 1 < wanted) {
    const bool can_grow_back = first > 0;
    const bool can_grow_forward = last + 1 < winners.size();
    if (can_grow_back &&
        (!can_grow_forward ||
         frame_peaks[winners[first - 1]] >= frame_peaks[winners[last + 1]])) {
      --first;
    } else {
      ++last;
    }
  }
  for (size_t k = first; k <= last; ++k) (*keep)[winners[k]] = true;
}

}  // namespace audio_ondelnet
