// Per-tone strength measurement for the dual-tone receiver, and the two
// whole-signal helpers its analysis uses.
//
// ToneStrengthFilter mixes audio down to zero frequency at one tone with a
// table-driven quadrature oscillator, integrates and dumps over
// decimation_factor() samples, smooths the complex result with two cascaded
// one-pole low-pass stages and outputs its power. One filter serves one tone.
//
// MaxFilter is a sliding-window maximum; GammaFilter a cascade of identical
// one-pole low-pass stages, which SmoothWithDelayCompensation runs over a
// whole signal without shifting it in time.
#ifndef AUDIO_ONDELNET_DTMF_TONE_STRENGTH_FILTER_H_
#define AUDIO_ONDELNET_DTMF_TONE_STRENGTH_FILTER_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "audio/ondelnet/stream_buffer.h"

namespace audio_ondelnet {

// The oscillator table shared by every tone filter: kToneSineTableSize
// floats, entry i = sin(i * 2 pi / 4096) (computed in double, stored as
// float). One period of 4096 entries is followed by 1024 more, so entry
// i + 1024 is the cosine of entry i's angle. Built on first use (thread-safe),
// never freed, read-only.
constexpr int kToneSinePeriod = 4096;
constexpr int kToneSineTableSize = kToneSinePeriod + kToneSinePeriod / 4;
const float* GetToneSineTable();

// Streaming tone strength: one output per decimation_factor() input samples,
// the power |z|^2 of the smoothed baseband z at frequency(). There is no
// normalisation by the block length, so the output scales with the square of
// the input amplitude. The block count carries over between calls. A plain
// copyable value.
class ToneStrengthFilter {
 public:
  // |decimation_factor| (>= 1, fatal otherwise) input samples per output;
  // |sample_rate|, |frequency| and |bandwidth| in Hz. The bandwidth is the
  // -3 dB point of the two smoothing stages together, at the decimated rate
  // sample_rate / decimation_factor. Ends with Reset().
  ToneStrengthFilter(int decimation_factor, float sample_rate, float frequency,
                     float bandwidth);

  // Starts a new block and zeroes the integrals and smoothing states. The
  // oscillator phase is kept: a reset filter continues its tone where it was.
  void Reset();

  // Runs |input| through the filter and replaces *output_samples (required)
  // with the strengths of the blocks completed during this call, 0 or more.
  // Reserves input.size() / decimation_factor() + 1 entries, so a vector
  // reused across calls of similar size is not reallocated.
  void ProcessSamples(Span<const float> input,
                      std::vector<float>* output_samples);

  int decimation_factor() const { return decimation_factor_; }
  double sample_rate() const { return sample_rate_; }
  double frequency() const { return frequency_; }
  uint32_t phase() const { return phase_; }
  uint32_t phase_increment() const { return phase_increment_; }
  // Step 1 - a of both smoothing stages (a is their pole).
  float coefficient() const { return coefficient_; }

 private:
  const float* table_;         // shared sine table, read-only
  double sample_rate_;         // Hz, input rate
  uint32_t phase_;             // oscillator; top 12 bits index the table
  uint32_t phase_increment_;   // per input sample, 2^32 per cycle
  double frequency_;           // Hz, the tone
  float acc_i_;                // in-phase integral of the current block
  float acc_q_;                // quadrature integral of the current block
  int32_t decimation_factor_;  // input samples per output sample
  int32_t countdown_;          // input samples left in the current block
  float coefficient_;          // smoothing step 1 - a of both stages
  float stage1_i_;             // first smoothing stage, in-phase
  float stage1_q_;             // first smoothing stage, quadrature
  float stage2_i_;             // second smoothing stage, in-phase
  float stage2_q_;             // second smoothing stage, quadrature
};

// Sliding maximum: output[j] is the largest input[i] for i from
// j + h - window_size + 1 to j + h, h = (window_size - 1) / 2, clipped to
// [0, num_samples). An odd window is centred on j; an even one reaches one
// sample further back than forward. Linear time. Fatal unless
// num_samples >= 0 and window_size >= 1; input and output (num_samples
// floats each, not overlapping) must be non-null when num_samples > 0.
void MaxFilter(const float* input, int num_samples, int window_size,
               float* output);

// Cascade of |order| identical one-pole low-pass stages whose impulse
// response has standard deviation |sigma| samples.
class GammaFilter {
 public:
  // Fatal unless sample_rate > 0 and order >= 1. The state starts at 0. A
  // sigma of 0 (or one that is not a number) gives stages that pass the input
  // through unchanged, the limit of a vanishing width.
  GammaFilter(double sample_rate, int order, float sigma);

  // Feeds one sample through every stage and returns the last stage's output.
  float Process(float x);

  // Replaces x[0 .. n) by the outputs of Process for each of them in turn
  // (the same bits), faster.
  void ProcessInPlace(float* x, size_t n);

  // Mean delay of the cascade in samples, order * a / (1 - a) rounded to the
  // nearest integer (halves away from zero), at most INT32_MAX.
  int Delay() const;

  // Sets every stage's state to |value|, as if |value| had been the input
  // forever.
  void SetState(float value);

  double sample_rate() const { return sample_rate_; }
  int order() const { return order_; }
  double a() const { return a_; }
  float coefficient() const { return coefficient_; }

 private:
  double sample_rate_;        // Hz; validated only
  int32_t order_;             // number of stages
  double a_;                  // pole of each stage
  float coefficient_;         // 1 - a_
  std::vector<float> state_;  // one value per stage
};

// Replaces *signal by its smoothing with *filter, the filter's mean delay
// removed so that the result is aligned with the input. With d =
// filter->Delay() and n samples: nothing for n = 0; the mean of all samples
// everywhere when n <= d; otherwise the filter starts from the mean of the
// first d samples (the first sample when d = 0), runs d samples ahead of the
// output, and the last d outputs are fed the mean of the last d samples. The
// filter's state is changed.
void SmoothWithDelayCompensation(std::vector<float>* signal,
                                 GammaFilter* filter);

}  // namespace audio_ondelnet

#endif  // AUDIO_ONDELNET_DTMF_TONE_STRENGTH_FILTER_H_
