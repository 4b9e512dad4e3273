// Test support: seeded Gaussian noise for the receiver tests.
#ifndef AUDIO_ONDELNET_TESTING_NOISE_H_
#define AUDIO_ONDELNET_TESTING_NOISE_H_

#include <random>
#include <vector>

namespace audio_ondelnet {

// |length| samples of zero-mean Gaussian noise of deviation |sigma|; the same
// seed gives the same samples.
inline std::vector<float> Noise(int length, float sigma, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> normal(0.0f, sigma);
  std::vector<float> x(length);
  for (float& v : x) v = normal(rng);
  return x;
}

}  // namespace audio_ondelnet

#endif  // AUDIO_ONDELNET_TESTING_NOISE_H_
