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
#ifndef AUDIOMODEM_BRISKTONE_DETECTOR_H_
#define AUDIOMODEM_BRISKTONE_DETECTOR_H_

#include <complex>
#include <cstdint>
#include <memory>

namespace audio_ondelnet {

// Samples of one code period at the baseband rate.
constexpr int kBrisktoneBlockSize = 256;

// One period of the default 127-chip code resampled to kBrisktoneBlockSize
// samples by spectral interpolation: the transform of the chips, extended
// with zero bins to 256, transformed back and divided by 127.
extern const float kBrisktoneCodeTemplate[kBrisktoneBlockSize];

// Hz shifted down to zero: the carrier of the default waveform.
constexpr float kBrisktoneCenterFrequency = 18496.0625f;
// Rates are counted in units of 1/kBrisktoneRateUnits Hz.
constexpr int32_t kBrisktoneRateUnits = 2032;
// Baseband rate in those units: 12288000 / 2032 = 6047.2441 Hz.
constexpr int64_t kBrisktoneOutputRate = 12288000;
// A block scoring above this reports a broadcaster.
constexpr float kBrisktoneDetectionThreshold = 25.0f;
// Input frames mixed and filtered per pass; internal to the schedule, the
// results do not depend on it.
constexpr int kBrisktoneChunkSize = 256;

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

// Set-up of the down-converter for a valid configuration.
struct BrisktoneDownConverterSetup {
  uint32_t phase_increment;  // added to the 32-bit phase per input sample
  int32_t num_stages;        // k, half-band stages after the decimator
  uint64_t a;                // output_rate * 2^k
  uint64_t b;                // input_rate - a
};

// increment = frac(-center_frequency / sample_rate) * 2^32 (the quotient in
// single precision, the fraction in double), truncated (0 when the product
// exceeds 2^32 - 1); k = the number of doublings of output_rate while twice
// it stays below input_rate. 48000 Hz: k 2, a 49152000, b 48384000.
BrisktoneDownConverterSetup ComputeBrisktoneDownConverterSetup(
    const BrisktoneDetectorConfig& config);

// The 7-tap filter of every decimation stage on the samples x[0] .. x[6],
// in double precision: x3 + 0.573159168 (x2 + x4) - 0.063684352 (x0 + x6).
// Its gain at zero frequency is 2.018949632 and is not normalised.
float BrisktoneHalfBand(const float* x, int stride);

// Window, template spectrum and transform tables, built once.
struct BrisktoneMatchedFilter;
BrisktoneMatchedFilter* CreateBrisktoneMatchedFilter(
    const BrisktoneDetectorConfig& config);
void DestroyBrisktoneMatchedFilter(BrisktoneMatchedFilter* filter);

// Circular correlation of the windowed |block| (N samples) with the
// template: r[m] = sum_n t[n] w[n + m] b[(n + m) mod N], w[i] =
// sin(pi (i + 1) / (N + 1)). |scratch| and |r| hold N samples each and do
// not overlap.
void CorrelateBrisktoneBlock(const BrisktoneMatchedFilter* filter,
                             const std::complex<float>* block,
                             std::complex<float>* scratch,
                             std::complex<float>* r);

// Keeps the strongest correlation bins of the last R blocks.
struct BrisktonePeakTracker;
// Null for invalid sizes (as in BrisktoneDetectorConfigValid) or no memory.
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
