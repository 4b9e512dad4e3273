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
                        const std::vector<float>& frame_peaks,
                        std::vector<bool>* keep) {
  CHECK(keep != nullptr);
  CHECK_EQ(frame_indices.size(), frame_peaks.size());
  const size_t n = frame_peaks.size();
  keep->assign(n, false);
  // The strongest member of each frame index (members come in time order,
  // so equal indices are neighbours).
  std::vector<float> strongest;
  for (size_t i = 0; i < n;) {
    size_t best = i;
    size_t j = i;
    for (; j < n && frame_indices[j] == frame_indices[i]; ++j) {
      if (frame_peaks[j] > frame_peaks[best] || !(frame_peaks[best] == frame_peaks[best])) {
        best = j;
      }
    }
    if (frame_peaks[best] == frame_peaks[best]) {  // NaN never equals itself
      (*keep)[best] = true;
      strongest.push_back(frame_peaks[best]);
    }
    i = j;
  }
  if (strongest.empty()) return;
  const size_t middle = strongest.size() / 2;
  std::nth_element(strongest.begin(), strongest.begin() + middle,
                   strongest.end());
  const float level = kSignalFrameFraction * strongest[middle];
  // The signal spans from the first to the last member reaching the level;
  // inside it a weak frame is kept all the same (a burst of interference
  // lowers its peak, yet its symbol still counts), outside it only noise.
  size_t first = n, last = 0;
  for (size_t i = 0; i < n; ++i) {
    if ((*keep)[i] && frame_peaks[i] >= level) {
      first = std::min(first, i);
      last = i;
    }
  }
  for (size_t i = 0; i < n; ++i) {
    if (i < first || i > last) (*keep)[i] = false;
  }
}

}  // namespace audio_ondelnet
