// The brisktone detector's down-converter: a numerically controlled
// oscillator (32-bit phase, 4096-entry sine table) shifts the centre
// frequency down to zero, then a fractional decimator followed by k
// half-band stages, all with the same 7-tap filter, reduce the rate by
// input_rate / output_rate.
//
// Streaming contract: the phase, the partly filled filter buffers and the
// fractional accumulator are kept between calls; feeding a stream in pieces
// of any size gives the same baseband samples as feeding it whole.
#ifndef AUDIOMODEM_BRISKTONE_DOWN_CONVERTER_H_
#define AUDIOMODEM_BRISKTONE_DOWN_CONVERTER_H_

#include <cstdint>

#include "audiomodem/brisktone_detector_config.h"

namespace audio_ondelnet {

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

// Oscillator, decimator and stage buffers of one stream.
struct BrisktoneDownConverter;
// Null for an invalid configuration or no memory.
BrisktoneDownConverter* CreateBrisktoneDownConverter(
    const BrisktoneDetectorConfig& config);
void DestroyBrisktoneDownConverter(BrisktoneDownConverter* converter);

const BrisktoneDownConverterSetup& GetBrisktoneDownConverterSetup(
    const BrisktoneDownConverter* converter);

// Mixes |num_frames| (1 .. kBrisktoneChunkSize) frames of |samples|, of
// |channels| interleaved 16-bit samples each, from frame |first| on (two or
// more channels: the truncated mean of the first two), and runs every stage
// but the last as far as its input allows. Call
// DrainBrisktoneDownConverter until it returns less than asked before
// feeding again.
void FeedBrisktoneDownConverter(BrisktoneDownConverter* converter,
                                const int16_t* samples, int channels,
                                int first, int num_frames);

// Runs the last stage into |out|, at most |room| baseband samples stored as
// (re, im) float pairs, and returns how many it wrote.
int32_t DrainBrisktoneDownConverter(BrisktoneDownConverter* converter,
                                    float* out, int32_t room);

}  // namespace audio_ondelnet

#endif  // AUDIOMODEM_BRISKTONE_DOWN_CONVERTER_H_
