// Parameter records of the DSSS modem.
//
// SymbolWaveCoderParams describes the waveform both directions must agree on;
// DsssEncoderParams adds what only the transmitter needs, DsssDecoderParams
// what only the receiver needs. The constructors set the defaults; the
// records are validated by the objects they configure (SymbolWaveCoder,
// DsssEncoder, DsssDecoder), always with fatal checks.
//
// Derived quantities with the defaults:
//   frame size        = upsampling_factor * code.size()            = 1905
//   carrier cycles    = floor(frame size * carrier / sample_rate)   = 799
//   alphabet size     = 2^bits_per_symbol + 1                       = 17
//                       (the last symbol is the start symbol)
//   baseband frame    = frame size / baseband_decimation_factor     = 635
//   token bytes       = symbols_in_token * bits_per_symbol / 8      = 8
//   token duration    = (symbols_in_token + 1 [+1 parity]) * frame size
//                       / sample_rate                               = 0.73435 s
#ifndef AUDIO_ONDELNET_ONDELNET_PARAMS_H_
#define AUDIO_ONDELNET_ONDELNET_PARAMS_H_

#include <cstdint>
#include <vector>

#include "audio/ondelnet/receiver_options.h"

namespace audio_ondelnet {

struct SymbolWaveCoderParams {
  SymbolWaveCoderParams();  // code = GenerateCodeSignal(7, 0), 127 chips

  std::vector<float> code;           // spreading code, +1.0 or -1.0 per chip
  float sample_rate;                 // Hz of the synthesised waveforms; 44100
  int32_t upsampling_factor;         // samples per chip; 15
  float desired_carrier_frequency;   // Hz, rounded down to whole cycles per
                                     // frame; 18500
  int32_t bits_per_symbol;           // data bits per symbol; 4
  int32_t min_cycles_per_frame;      // tone cycles per frame of symbol 0; 4
  int32_t baseband_decimation_factor;  // synthesis rate / baseband rate; 3
  bool use_quadrature_carrier;       // tone modulates cos instead of sin;
                                     // false
  float pedestal_amplitude;          // weight of the unmodulated carrier; 1.0
};

struct DsssEncoderParams {
  DsssEncoderParams();

  int32_t symbols_in_token;       // data symbols per token (no start, no
                                  // parity symbol); 16
  bool use_parity_symbol;         // a parity symbol follows the data; false
  bool upper_sideband_only;       // keep only carrier .. sample_rate / 2;
                                  // false
  float max_amplitude;            // peak |sample| of an encoded token; 0.5
  float transition_duration;      // seconds of the start transition; 0.005
  float broadcast_sample_rate;    // Hz of the output; 0.0, must be set
};

// The receiver's settings. Times are in seconds, lengths in samples of the
// baseband (the received rate divided by the coder's decimation), Doppler
// frequencies in carrier cycles per frame; each default after the ";".
struct DsssDecoderParams {
  DsssDecoderParams();

  // Largest speed of the phone relative to the speaker, m/s: bounds the
  // Doppler offsets searched (carrier cycles per frame * v / c); 1.0.
  float max_meters_per_second;
  // Keep a copy of every received sample for GetReceivedSamples; false.
  bool save_received_samples;
  // Keep only the upper sideband (carrier .. rate / 2) at the front end,
  // through a filter of sideband_filter_num_taps taps whose band edge lies
  // sideband_filter_margin (a fraction of the chip rate) inside; false, 11,
  // 0.01.
  bool upper_sideband_only;
  int32_t sideband_filter_num_taps;
  float sideband_filter_margin;
  // Chunks per frame of the acquisition correlation: the code is correlated
  // piecewise so that a Doppler offset does not cancel a whole frame; 16.
  int32_t acquisition_num_chunks;
  // Audio history kept for queries, s (the facade sets it to a number of
  // token lengths); 3.0.
  float max_buffer_duration_in_seconds;
  // Spacing of the Doppler offsets the acquisition tries, cycles per frame;
  // 0.3.
  float acquisition_frequency_step;
  // Sigma of the smoother of the noise floor the acquisition scores are
  // divided by, samples; 750.
  int32_t noise_smoothing_width;
  // The score history is smoothed over peak_filter_shift_width neighbouring
  // samples and peak_filter_frame_width frames (one frame period apart)
  // before peaks are sought; a peak must reach peak_threshold times their
  // product (the mean of the box); 1, 9, 5.0.
  int32_t peak_filter_shift_width;
  int32_t peak_filter_frame_width;
  float peak_threshold;
  // Data symbols per token and whether a parity symbol follows, as sent;
  // 16, false.
  int32_t symbols_in_token;
  bool use_parity_symbol;
  // A peak joins a group of frame starts when it lies within
  // group_time_tolerance of a frame (a fraction of the frame period) off the
  // group's grid and at most group_max_gap samples after its last member;
  // 0.1, 2000.
  float group_time_tolerance;
  int32_t group_max_gap;
  // Each frame is demodulated over a window extended on both sides by this
  // fraction of a frame, so that a drifting start stays inside; 0.45.
  float frame_extension_fraction;
  // Spacing of the Doppler offsets the demodulation tries, cycles per frame;
  // 0.15.
  float demodulation_frequency_step;
  // DetectBroadcaster reports a broadcaster when the normalised score of the
  // last acquisition_window_duration seconds reaches broadcaster_threshold;
  // 4.0, 0.175.
  float broadcaster_threshold;
  float acquisition_window_duration;
  // Token candidates (the token selector's): the best max_candidates_rank
  // symbol combinations go on to the checks, and at most
  // max_candidates_to_return tokens are returned per query; 6, 2.
  int32_t max_candidates_rank;
  int32_t max_candidates_to_return;
  // Receiver choices beyond the standard receiver; all off.
  ReceiverOptions receiver_options;
};

// Bytes per token: symbols_in_token * bits_per_symbol / 8 (integer
// arithmetic).
int TokenLengthInBytes(int symbols_in_token, int bits_per_symbol);

// Data symbols for a token of `token_length_bytes` bytes:
// (8 / bits_per_symbol) * token_length_bytes (integer arithmetic);
// bits_per_symbol must be positive.
int SymbolsInToken(int token_length_bytes, int bits_per_symbol);

// Seconds on the air of one token, start symbol and optional parity symbol
// included: (symbols + 1 [+ 1]) * frame size / sample_rate, the product being
// an integer before the single-precision division.
float TokenDurationInSeconds(const SymbolWaveCoderParams& params,
                             int symbols_in_token, bool use_parity_symbol);

}  // namespace audio_ondelnet

#endif  // AUDIO_ONDELNET_ONDELNET_PARAMS_H_
