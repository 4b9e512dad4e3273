// The stored copy of the spreading code that the brisktone detector
// correlates each baseband block with.
#ifndef AUDIOMODEM_BRISKTONE_CODE_TEMPLATE_H_
#define AUDIOMODEM_BRISKTONE_CODE_TEMPLATE_H_

namespace audio_ondelnet {

// Samples of one code period at the baseband rate.
constexpr int kBrisktoneBlockSize = 256;

// One period of the default 127-chip code resampled to kBrisktoneBlockSize
// samples by spectral interpolation: the transform of the chips, extended
// with zero bins to 256, transformed back and divided by 127.
extern const float kBrisktoneCodeTemplate[kBrisktoneBlockSize];

}  // namespace audio_ondelnet

#endif  // AUDIOMODEM_BRISKTONE_CODE_TEMPLATE_H_
