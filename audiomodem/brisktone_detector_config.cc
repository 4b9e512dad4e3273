/*
 * Builds the detector's configuration record for an input rate and decides whether a record is
 * usable. Filling in checks nothing, so a zero or negative rate still yields a record, and only
 * the validity check turns it down.
 */
#include "audiomodem/brisktone_detector_config.h"

#include "audiomodem/brisktone_peak_tracker.h"

namespace audio_ondelnet {
namespace {

// Zero needs its own test, since 0 & -1 is also 0.
bool IsPowerOfTwo(int32_t n) { return n > 0 && (n & (n - 1)) == 0; }

}  // namespace

BrisktoneDetectorConfig MakeBrisktoneDetectorConfig(int32_t sample_rate) {
  BrisktoneDetectorConfig config;
  config.sample_rate = sample_rate;
  config.center_frequency = kBrisktoneCenterFrequency;
  // 48000 Hz gives 97536000, 7.9375 times the output rate.
  config.input_rate = static_cast<int64_t>(sample_rate) * kBrisktoneRateUnits;
  config.output_rate = kBrisktoneOutputRate;
  config.history_blocks = 1;
  config.peaks_per_block = 1;
  config.peak_spread = 0;
  config.block_size = kBrisktoneBlockSize;
  config.code_template = kBrisktoneCodeTemplate;
  return config;
}

bool BrisktoneDetectorConfigValid(const BrisktoneDetectorConfig& config) {
  if (config.sample_rate < 1) return false;
  // Written as a negated range so that a NaN frequency fails too. The halving is integer: 36993 Hz
  // gives 18496, just below the 18496.0625 Hz centre.
  if (!(config.center_frequency >= 0.0f &&
        config.center_frequency <=
            static_cast<float>(config.sample_rate / 2))) {
    return false;
  }
  if (config.output_rate <= 0 || config.output_rate > config.input_rate) {
    return false;
  }
  if (!BrisktonePeakTrackerSizesValid(config.block_size,
                                      config.history_blocks,
                                      config.peaks_per_block,
                                      config.peak_spread)) {
    return false;
  }
  // The radix-4 transform pair only handles powers of two.
  return IsPowerOfTwo(config.block_size) && config.code_template != nullptr;
}

}  // namespace audio_ondelnet
