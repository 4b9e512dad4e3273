/*
 * Pins the default of the coder, encoder and decoder records and checks the token size helpers
 * against worked numbers. A changed default fails here, so the expected value has to be updated
 * along with the constructor.
 */
#include "audio/ondelnet/ondelnet_params.h"

#include <vector>

#include "audio/ondelnet/code_signal_generator.h"
#include "gtest/gtest.h"

namespace audio_ondelnet {
namespace {

TEST(OndelnetParamsTest, Defaults) {
  const SymbolWaveCoderParams coder;
  std::vector<float> code;
  // Regenerates the code with the constructor's arguments, which avoids listing the chips and ties
  // the default to the generator's output.
  GenerateCodeSignal(7, 0, &code);
  EXPECT_EQ(coder.code, code);
  EXPECT_EQ(coder.sample_rate, 44100.0f);
  EXPECT_EQ(coder.upsampling_factor, 15);
  EXPECT_EQ(coder.desired_carrier_frequency, 18500.0f);
  EXPECT_EQ(coder.bits_per_symbol, 4);
  EXPECT_EQ(coder.min_cycles_per_frame, 4);
  EXPECT_EQ(coder.baseband_decimation_factor, 3);
  EXPECT_FALSE(coder.use_quadrature_carrier);
  EXPECT_EQ(coder.pedestal_amplitude, 1.0f);

  const DsssEncoderParams encoder;
  EXPECT_EQ(encoder.symbols_in_token, 16);
  EXPECT_FALSE(encoder.use_parity_symbol);
  EXPECT_FALSE(encoder.upper_sideband_only);
  EXPECT_EQ(encoder.max_amplitude, 0.5f);
  // Exact comparison works for fractions such as 0.005 because both sides are the same float
  // literal.
  EXPECT_EQ(encoder.transition_duration, 0.005f);
  EXPECT_EQ(encoder.broadcast_sample_rate, 0.0f);

  const DsssDecoderParams d;
  EXPECT_EQ(d.max_meters_per_second, 1.0f);
  EXPECT_FALSE(d.save_received_samples);
  EXPECT_FALSE(d.upper_sideband_only);
  EXPECT_EQ(d.sideband_filter_num_taps, 11);
  EXPECT_EQ(d.sideband_filter_margin, 0.01f);
  EXPECT_EQ(d.acquisition_num_chunks, 16);
  EXPECT_EQ(d.max_buffer_duration_in_seconds, 3.0f);
  EXPECT_EQ(d.acquisition_frequency_step, 0.3f);
  EXPECT_EQ(d.noise_smoothing_width, 750);
  EXPECT_EQ(d.peak_filter_shift_width, 1);
  EXPECT_EQ(d.peak_filter_frame_width, 9);
  EXPECT_EQ(d.peak_threshold, 5.0f);
  EXPECT_EQ(d.symbols_in_token, 16);
  EXPECT_FALSE(d.use_parity_symbol);
  EXPECT_EQ(d.group_time_tolerance, 0.1f);
  EXPECT_EQ(d.group_max_gap, 2000);
  EXPECT_EQ(d.frame_extension_fraction, 0.45f);
  EXPECT_EQ(d.demodulation_frequency_step, 0.15f);
  EXPECT_EQ(d.broadcaster_threshold, 4.0f);
  EXPECT_EQ(d.acquisition_window_duration, 0.175f);
  EXPECT_EQ(d.max_candidates_rank, 6);
  EXPECT_EQ(d.max_candidates_to_return, 2);
}

TEST(OndelnetParamsTest, TokenSizes) {
  EXPECT_EQ(TokenLengthInBytes(16, 4), 8);
  EXPECT_EQ(SymbolsInToken(2, 8), 2);
  // One bit per symbol gives 8 symbols per byte, hence 16 for 2 bytes; the line above has 1 symbol
  // per byte.
  EXPECT_EQ(SymbolsInToken(2, 1), 16);
  EXPECT_EQ(SymbolsInToken(8, 4), 16);

  const SymbolWaveCoderParams params;
  // The quotient 32385 / 44100 is about 0.734354, so the five-digit literal needs a tolerance.
  EXPECT_NEAR(TokenDurationInSeconds(params, 16, false), 0.73435f, 5e-6);
  // Repeats the function's own arithmetic, an integer product and then one float division, so
  // equality can be exact.
  EXPECT_EQ(TokenDurationInSeconds(params, 16, false), 17 * 1905 / 44100.0f);
  EXPECT_NEAR(TokenDurationInSeconds(params, 16, true), 0.77755f, 5e-6);
}

}  // namespace
}  // namespace audio_ondelnet
