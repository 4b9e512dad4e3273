/*
 * Fills the parameter records with defaults and converts between token bytes, symbols and seconds.
 * The constructors only assign values and check nothing. The three functions keep no state and use
 * integer arithmetic up to the last step, so the order of multiplication and division decides how
 * remainders are lost.
 */
#include "audio/ondelnet/ondelnet_params.h"

#include "audio/dsp/logging.h"
#include "audio/ondelnet/code_signal_generator.h"

namespace audio_ondelnet {

SymbolWaveCoderParams::SymbolWaveCoderParams()
    : sample_rate(44100.0f),
      upsampling_factor(15),
      desired_carrier_frequency(18500.0f),
      bits_per_symbol(4),
      min_cycles_per_frame(4),
      baseband_decimation_factor(3),
      use_quadrature_carrier(false),
      pedestal_amplitude(1.0f) {
  // Runs in the body because the generator writes through a pointer, so the member must already be
  // constructed.
  GenerateCodeSignal(7, 0, &code);
}

DsssEncoderParams::DsssEncoderParams()
    : symbols_in_token(16),
      use_parity_symbol(false),
      upper_sideband_only(false),
      max_amplitude(0.5f),
      transition_duration(0.005f),
      broadcast_sample_rate(0.0f) {}

DsssDecoderParams::DsssDecoderParams()
    : max_meters_per_second(1.0f),
      save_received_samples(false),
      upper_sideband_only(false),
      sideband_filter_num_taps(11),
      sideband_filter_margin(0.01f),
      acquisition_num_chunks(16),
      max_buffer_duration_in_seconds(3.0f),
      acquisition_frequency_step(0.3f),
      noise_smoothing_width(750),
      peak_filter_shift_width(1),
      peak_filter_frame_width(9),
      peak_threshold(5.0f),
      symbols_in_token(16),
      use_parity_symbol(false),
      group_time_tolerance(0.1f),
      group_max_gap(2000),
      frame_extension_fraction(0.45f),
      demodulation_frequency_step(0.15f),
      broadcaster_threshold(4.0f),
      acquisition_window_duration(0.175f),
      max_candidates_rank(6),
      max_candidates_to_return(2) {}

int TokenLengthInBytes(int symbols_in_token, int bits_per_symbol) {
  // Multiplying first drops only the final remainder: 16 * 4 / 8 = 8, while 3 symbols of 3 bits
  // give 1 byte.
  return symbols_in_token * bits_per_symbol / 8;
}

int SymbolsInToken(int token_length_bytes, int bits_per_symbol) {
  CHECK_GT(bits_per_symbol, 0);
  // Divides first, so a symbol never spans two bytes: 4 bits and 8 bytes give 2 * 8 = 16, and more
  // than 8 bits gives 0.
  return (8 / bits_per_symbol) * token_length_bytes;
}

float TokenDurationInSeconds(const SymbolWaveCoderParams& params,
                             int symbols_in_token, bool use_parity_symbol) {
  const int frame_size =
      params.upsampling_factor * static_cast<int>(params.code.size());
  // With the defaults 17 * 1905 = 32385 samples; a parity symbol adds another 1905.
  const int samples =
      (symbols_in_token + (use_parity_symbol ? 2 : 1)) * frame_size;
  return static_cast<float>(samples) / params.sample_rate;
}

}  // namespace audio_ondelnet
