// Cheap broadcaster detector that gates the DSSS receiver.
//
// It decides from raw 16-bit microphone samples whether a DSSS broadcaster
// with the default spreading code (127 chips, GenerateCodeSignal(7, 0)) is on
// the air:
//   1. the channels are mixed down ((first + second) / 2, integers truncated
//      toward zero; further channels are ignored);
//   2. a numerically controlled oscillator (32-bit phase, 4096-entry sine
//      table) shifts kBrisktoneCenterFrequency down to zero;
//   3. a fractional decimator followed by k half-band stages, all with the
//      same 7-tap filter, reduce the rate by input_rate / output_rate, to
//      about 6047.24 complex samples per second whatever the input rate;
//   4. the baseband is cut into blocks of one code period (256 samples,
//      42.333 ms, 2032 input samples at 48 kHz); each block is windowed and
//      correlated circularly with the code template through a 256-point
//      transform pair;
//   5. the peak tracker turns the correlation powers into a block score: with
//      the configuration used, the largest power over the mean power.
// Detect reports a broadcaster when a block completed during the call scored
// above kBrisktoneDetectionThreshold.
//
// Streaming contract: Detect consumes the whole block of samples. The
// oscillator phase, the partly filled filter buffers, the fractional
// accumulator, the partly filled code block and the peak tracker rows are
// kept between calls, so a code period may span several calls; only blocks
// completed within a call count for its result. A call that completes no
// block returns false. Nothing resets the stream.
//
// The module is procedural: every object is made by a Create function that
// validates its configuration and returns null on any failure (invalid
// configuration or exhausted memory), and freed by the matching Destroy
// function. It has no fatal checks and writes no log. After creation nothing
// allocates.
//
// The objects live in files of their own: the configuration in
// brisktone_detector_config.h, the template table in
// brisktone_code_template.h, steps 2-3 in brisktone_down_converter.h (its
// filter runs on wide vector units in brisktone_half_band_kernels.h), step 4
// in brisktone_matched_filter.h and step 5 in brisktone_peak_tracker.h; this
// file joins them into one stream.
#ifndef AUDIOMODEM_BRISKTONE_DETECTOR_H_
#define AUDIOMODEM_BRISKTONE_DETECTOR_H_

#include <cstdint>
#include <memory>

#include "audiomodem/brisktone_code_template.h"
#include "audiomodem/brisktone_detector_config.h"
#include "audiomodem/brisktone_down_converter.h"
#include "audiomodem/brisktone_matched_filter.h"
#include "audiomodem/brisktone_peak_tracker.h"

namespace audio_ondelnet {

// Down-converter, code block and peak tracker of one stream.
struct BrisktoneStreamState;
BrisktoneStreamState* CreateBrisktoneStreamState(
    const BrisktoneDetectorConfig& config);
void DestroyBrisktoneStreamState(BrisktoneStreamState* state);

class BrisktoneDetector {
 public:
  ~BrisktoneDetector();
  BrisktoneDetector(const BrisktoneDetector&) = delete;
  BrisktoneDetector& operator=(const BrisktoneDetector&) = delete;

  // |samples| points to |count| signed 16-bit samples, num_channels()
  // interleaved per frame. True when a block completed during this call
  // scored above kBrisktoneDetectionThreshold. An incomplete last frame (a
  // count that is not a multiple of the channel count) is dropped; nothing
  // is read beyond |count| samples. A null pointer or a count below 1 is an
  // empty block.
  bool Detect(const int16_t* samples, int count);

  // No effect: the stream is never restarted.
  void Reset();

  int num_channels() const { return num_channels_; }
  const BrisktoneDownConverterSetup& setup() const;
  // Blocks completed since creation, and the score of the last one.
  int64_t blocks_completed() const;
  float last_block_score() const;

 private:
  friend std::unique_ptr<BrisktoneDetector> MakeBrisktoneDetector(
      int32_t sample_rate, int num_channels);
  BrisktoneDetector(BrisktoneMatchedFilter* filter,
                    BrisktoneStreamState* state, int num_channels);

  BrisktoneMatchedFilter* filter_;  // owned, built once
  BrisktoneStreamState* state_;     // owned, the stream
  int num_channels_;                // interleaved input channels, >= 1
};

// Builds the detector for |sample_rate| Hz input of |num_channels|
// interleaved channels (below 1 counts as 1) from
// MakeBrisktoneDetectorConfig. Null when the configuration is invalid (for
// example a rate of 36993 Hz or less) or memory runs out.
std::unique_ptr<BrisktoneDetector> MakeBrisktoneDetector(int32_t sample_rate,
                                                         int num_channels);

}  // namespace audio_ondelnet

#endif  // AUDIOMODEM_BRISKTONE_DETECTOR_H_
