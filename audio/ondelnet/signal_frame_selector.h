// Which frame starts of a decoding group carry the signal.
//
// The decoder smooths acquisition scores over nine consecutive frames, so a
// single token's group also gathers up to four frame starts before and four
// after the token at the same frame position, where the smoothed score is
// still high but the frame holds only noise; and peaks of noise near the
// grid join a group as second members of a frame index. Their symbol scores
// are pure noise added into the token selector's slots: for a lone token in
// strong noise they decide between a right and a wrong token. A frame with
// the signal has a raw (unsmoothed) acquisition peak near the level of the
// group's other frames, one with noise alone a peak near the noise level,
// roughly ten times lower even at -15 dB. Inside the token a frame is never
// dropped for a low peak: interference bursts (speech fricatives) lower the
// peak of frames whose symbols still count.
#ifndef AUDIO_ONDELNET_SIGNAL_FRAME_SELECTOR_H_
#define AUDIO_ONDELNET_SIGNAL_FRAME_SELECTOR_H_

#include <vector>

namespace audio_ondelnet {

// Fraction of the group's median raw peak a frame must reach to count.
constexpr float kSignalFrameFraction = 0.5f;

// Largest raw score within |half_width| samples of |time| (clipped to the
// scores held); 0 for no scores.
float LocalPeak(const float* scores, int num_scores, int time, int half_width);

// Of the members of a group, with frame indices |frame_indices| (in time
// order) and raw peaks |frame_peaks| (the same length, fatal otherwise),
// keep[i] is set for the members that are the strongest of their frame index
// and lie between the first and the last such member that reaches
// kSignalFrameFraction times the median (the upper one for an even count) of
// the strongest peaks: the group's edges go, a weak frame inside stays. The
// span is widened, towards the stronger neighbour each time, to at least
// |min_frames| frame indices (the frames of one token) when the group has
// them. NaN peaks are never kept; with no members |keep| is empty.
void SelectSignalFrames(const std::vector<int>& frame_indices,
                        const std::vector<float>& frame_peaks, int min_frames,
                        std::vector<bool>* keep);

}  // namespace audio_ondelnet

#endif  // AUDIO_ONDELNET_SIGNAL_FRAME_SELECTOR_H_
