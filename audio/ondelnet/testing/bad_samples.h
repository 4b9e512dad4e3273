// Test support: sample values that are no audio, as a faulty float source
// may deliver them, for the receivers' bad-sample tables.
#ifndef AUDIO_ONDELNET_TESTING_BAD_SAMPLES_H_
#define AUDIO_ONDELNET_TESTING_BAD_SAMPLES_H_

#include <cfloat>
#include <limits>
#include <vector>

namespace audio_ondelnet {

// NaN, both infinities, +-1e30 and +-FLT_MAX.
inline std::vector<float> BadSampleValues() {
  return {std::numeric_limits<float>::quiet_NaN(),
          std::numeric_limits<float>::infinity(),
          -std::numeric_limits<float>::infinity(),
          1e30f,
          -1e30f,
          FLT_MAX,
          -FLT_MAX};
}

}  // namespace audio_ondelnet

#endif  // AUDIO_ONDELNET_TESTING_BAD_SAMPLES_H_
