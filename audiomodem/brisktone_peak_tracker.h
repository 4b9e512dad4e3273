// The brisktone detector's peak tracker: it keeps the strongest correlation
// bins of the last R blocks and turns them into a block score.
#ifndef AUDIOMODEM_BRISKTONE_PEAK_TRACKER_H_
#define AUDIOMODEM_BRISKTONE_PEAK_TRACKER_H_

#include <complex>
#include <cstdint>

#include "audiomodem/brisktone_power_kernels.h"

namespace audio_ondelnet {

// True for N in 1 .. 2048, 1 <= R <= 64, 1 <= P <= 64 and 0 <= S < N / 2.
bool BrisktonePeakTrackerSizesValid(int32_t block_size, int32_t history_blocks,
                                    int32_t peaks_per_block,
                                    int32_t peak_spread);

// Keeps the strongest correlation bins of the last R blocks.
struct BrisktonePeakTracker;
// Null for invalid sizes (as in BrisktonePeakTrackerSizesValid) or no memory.
BrisktonePeakTracker* CreateBrisktonePeakTracker(int32_t block_size,
                                                 int32_t history_blocks,
                                                 int32_t peaks_per_block,
                                                 int32_t peak_spread);
void DestroyBrisktonePeakTracker(BrisktonePeakTracker* tracker);
// Replaces the oldest row by the P strongest powers |r[m]|^2 of this block,
// each normalised by the block's mean power (+ 1e-12), spreads them S bins
// each way, and returns max(0, largest accumulated value) / R.
float UpdateBrisktonePeakTracker(BrisktonePeakTracker* tracker,
                                 const std::complex<float>* r);
// The same update from the block's powers |power| (N floats, read only
// when P > 1) and their summary, as ComputeBrisktonePowers gives them.
float UpdateBrisktonePeakTrackerPowers(BrisktonePeakTracker* tracker,
                                       const BrisktonePowers& powers,
                                       const float* power);

}  // namespace audio_ondelnet

#endif  // AUDIOMODEM_BRISKTONE_PEAK_TRACKER_H_
