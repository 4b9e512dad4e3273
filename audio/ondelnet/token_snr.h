// An estimate of a decoded DSSS group's signal-to-noise ratio, for
// applications that tune volume and distance by it.
//
// Each frame's symbol scores are projections of the despread, phase-aligned
// frame onto the alphabet's tones: the sent symbol's tone holds the signal
// and noise, every other tone mostly noise. The estimate is the ratio of the
// strongest tone's power beyond the noise to the mean power of the other
// tones (medians over the token's frames), less the despreading gain and
// corrected for the frame's own signal that leaks into the other tones, so
// that it reads as the SNR over the whole received band (the one the
// acoustic channel tool sets: white noise up to half the rate). It is a
// guide, measured over 5 seeds a point with white noise: within about 2 dB
// from -15 to 0 dB, within 4 dB to +10 dB, and 20 dB at most (clean
// channels of the 48 kHz brisktone waveform read about 13); echo and
// motion, which add their own leakage, read as noise.
#ifndef AUDIO_ONDELNET_TOKEN_SNR_H_
#define AUDIO_ONDELNET_TOKEN_SNR_H_

#include <cstdint>
#include <map>
#include <vector>

namespace audio_ondelnet {

// |slot_scores| as DecodeResults holds them (frame index -> one score per
// symbol of the alphabet, at least 2), over the frames [first, first +
// count) of one token. |gain_db| is the receiver's despreading gain over
// the band of a white-noise SNR: see DsssSnrGainDb. NaN when no such frame
// has two or more scores.
float EstimateSnrDb(const std::map<int32_t, std::vector<float>>& slot_scores, int32_t first,
                    int32_t count, float gain_db);

// The gain of a DSSS receiver whose frames last |frame_samples| samples at
// |received_sample_rate| Hz: the noise over the whole band (half the rate)
// against the noise in one tone's projection.
float DsssSnrGainDb(int64_t frame_samples, float received_sample_rate);

}  // namespace audio_ondelnet

#endif  // AUDIO_ONDELNET_TOKEN_SNR_H_
