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

struct DsssDecoderParams {
  DsssDecoderParams();

  float max_meters_per_second;           // 1.0
  bool save_received_samples;            // false
  bool upper_sideband_only;              // false
  int32_t sideband_filter_num_taps;      // 11
  float sideband_filter_margin;          // 0.01
  int32_t acquisition_num_chunks;        // 16
  float max_buffer_duration_in_seconds;  // 3.0
  float acquisition_frequency_step;      // 0.3
  int32_t noise_smoothing_width;         // 750
  int32_t peak_filter_shift_width;       // 1
  int32_t peak_filter_frame_width;       // 9
  float peak_threshold;                  // 5.0
  int32_t symbols_in_token;              // 16
  bool use_parity_symbol;                // false
  float group_time_tolerance;            // 0.1
  int32_t group_max_gap;                 // 2000
  float frame_extension_fraction;        // 0.45
  float demodulation_frequency_step;     // 0.15
  float broadcaster_threshold;           // 4.0
  float acquisition_window_duration;     // 0.175
  int32_t max_candidates_rank;           // 6
  int32_t max_candidates_to_return;      // 2
  ReceiverOptions receiver_options;      // all off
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
