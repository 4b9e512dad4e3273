#include "audio/ondelnet/token_snr.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace audio_ondelnet {

float EstimateSnrDb(const std::map<int32_t, std::vector<float>>& slot_scores, int32_t first,
                    int32_t count, float gain_db) {
  // Per frame: the strongest tone's power beyond the noise, and the noise,
  // the mean power of the other tones.
  std::vector<double> signal, noise;
  for (auto it = slot_scores.lower_bound(first);
       it != slot_scores.end() && it->first < static_cast<int64_t>(first) + count; ++it) {
    const std::vector<float>& scores = it->second;
    if (scores.size() < 2) continue;
    size_t best = 0;
    double total = 0.0;
    for (size_t s = 0; s < scores.size(); ++s) {
      total += static_cast<double>(scores[s]) * scores[s];
      if (std::fabs(scores[s]) > std::fabs(scores[best])) best = s;
    }
    const double best_power = static_cast<double>(scores[best]) * scores[best];
    const double noise_power = (total - best_power) / static_cast<double>(scores.size() - 1);
    signal.push_back(best_power - noise_power);
    noise.push_back(noise_power);
  }
  if (signal.empty()) return std::numeric_limits<float>::quiet_NaN();
  // Medians, so that a frame at the token's edge (half a frame of signal
  // spreads over every tone) or a missed one does not count.
  auto median = [](std::vector<double> v) {
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
  };
  const double s = median(signal), n = median(noise);
  // The ratio after despreading, relative to the band.
  const double x = std::max(s / std::max(n, 1e-30), 1e-6) / std::pow(10.0, gain_db / 10.0);
  // The other tones also hold some of the frame's own signal (neighbour
  // frames' code sidelobes, phase and Doppler residue), about 23 dB below
  // it in a clean channel, where the ratio stops growing; and a tone
  // gathers a little less than the frame's whole signal. Both measured
  // with white noise through the acoustic channel at 48 and 44.1 kHz.
  constexpr double kCleanRatio = 0.2;     // -7 dB: x without noise
  constexpr double kToneShare = 1.86;     // +2.7 dB
  constexpr double kMaxSnr = 100.0;       // 20 dB: above, a clean channel
  const double headroom = 1.0 - x / kCleanRatio;
  const double snr = headroom <= 1.0 / kMaxSnr ? kMaxSnr
                                               : std::min(kMaxSnr, kToneShare * x / headroom);
  return static_cast<float>(10.0 * std::log10(snr));
}

float DsssSnrGainDb(int64_t frame_samples, float received_sample_rate) {
  (void)received_sample_rate;
  // A frame of n samples projected on one tone gathers n / 2 of the band's
  // noise samples' worth of signal energy against one of noise.
  return static_cast<float>(10.0 * std::log10(std::max<double>(1.0, frame_samples / 2.0)));
}

}  // namespace audio_ondelnet
