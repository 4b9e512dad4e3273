// The range of sample values the receivers take as audio.
//
// A float capture can carry values no microphone produces: NaN, infinities,
// or magnitudes such as 1e30 and FLT_MAX from a faulty source or conversion.
// One of them would enter the receivers' running averages (noise levels,
// smoothing stages) and keep them at NaN or infinity for good, so nothing
// after it would ever decode. The receivers pass every input sample through
// GuardSample on its first touch instead, which replaces such a value by
// silence: it can spoil only the tokens it overlaps.
#ifndef AUDIO_DSP_SAMPLE_GUARD_H_
#define AUDIO_DSP_SAMPLE_GUARD_H_

#include <cmath>

namespace audio_dsp {

// 2^40: 240 dB above 16-bit full scale, beyond any capture, and small enough
// that no power the receivers form from such samples overflows a float.
constexpr float kMaxSampleMagnitude = 1099511627776.0f;

// |x| when it is a number of magnitude at most kMaxSampleMagnitude, else 0
// (NaN included). Branch-free, so loops over it stay vectorised.
inline float GuardSample(float x) {
  return std::fabs(x) <= kMaxSampleMagnitude ? x : 0.0f;
}

}  // namespace audio_dsp

#endif  // AUDIO_DSP_SAMPLE_GUARD_H_
