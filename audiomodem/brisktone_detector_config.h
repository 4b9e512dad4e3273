// The configuration record from which every object of the brisktone
// detector is built, and the constants of the one configuration in use.
#ifndef AUDIOMODEM_BRISKTONE_DETECTOR_CONFIG_H_
#define AUDIOMODEM_BRISKTONE_DETECTOR_CONFIG_H_

#include <cstdint>

#include "audiomodem/brisktone_code_template.h"

namespace audio_ondelnet {

// Hz shifted down to zero: the carrier of the default waveform.
constexpr float kBrisktoneCenterFrequency = 18496.0625f;
// Rates are counted in units of 1/kBrisktoneRateUnits Hz.
constexpr int32_t kBrisktoneRateUnits = 2032;
// Baseband rate in those units: 12288000 / 2032 = 6047.2441 Hz.
constexpr int64_t kBrisktoneOutputRate = 12288000;
// A block scoring above this reports a broadcaster.
constexpr float kBrisktoneDetectionThreshold = 25.0f;
// Input frames mixed and filtered per pass; internal to the schedule, the
// results do not depend on it. Each pass costs every stage a call and its
// kernels' remainders, so a pass takes as much of a call as a usual
// capture block holds; the down-converter's buffers (four chunks of complex
// samples for the mixer and for each stage) grow with it.
constexpr int kBrisktoneChunkSize = 4096;

struct BrisktoneDetectorConfig {
  int32_t sample_rate;      // Hz of the input
  float center_frequency;   // Hz shifted down to zero
  int64_t input_rate;       // input rate, 1/2032 Hz
  int64_t output_rate;      // baseband rate, 1/2032 Hz
  int32_t history_blocks;   // R: blocks over which peak scores accumulate
  int32_t peaks_per_block;  // P: strongest correlation bins kept per block
  int32_t peak_spread;      // S: neighbour bins on each side sharing a peak
  int32_t block_size;       // N: baseband samples per block
  const float* code_template;  // N floats, one code period at baseband
};

// The configuration used for every brisktone decoder: |sample_rate| Hz
// input, kBrisktoneCenterFrequency, input_rate = sample_rate * 2032,
// kBrisktoneOutputRate, R = 1, P = 1, S = 0, N = 256 and
// kBrisktoneCodeTemplate. The input rate is formed in 64 bits, so rates
// whose product would not fit 32 bits keep their true value.
BrisktoneDetectorConfig MakeBrisktoneDetectorConfig(int32_t sample_rate);

// True when every object can be built from |config|: sample_rate >= 1;
// 0 <= center_frequency <= float(sample_rate / 2); 0 < output_rate <=
// input_rate; 1 <= R <= 64; 1 <= P <= 64; 0 <= S < N / 2; N a power of two
// in 1 .. 2048 (the transform needs it); code_template not null.
// With the fixed centre frequency this needs sample_rate >= 36994.
bool BrisktoneDetectorConfigValid(const BrisktoneDetectorConfig& config);

}  // namespace audio_ondelnet

#endif  // AUDIOMODEM_BRISKTONE_DETECTOR_CONFIG_H_
