/*
 * Checks the factory functions that turn modem configs into parameter records and working encoders
 * and decoders. The DSSS parameter test compares derived values with ones worked out by hand. The
 * round trips build both ends from matching configs, pass audio between them in memory through
 * Audio(), and expect the message back. The remaining tests cover a config that must be refused
 * and unusual sample rates.
 */
#include "audiomodem/audio_modem_factory.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <vector>

#include "audio/ondelnet/testing/error_log.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace audio_ondelnet {
namespace {

using ::testing::ElementsAre;
using ::testing::SizeIs;

using Tokens = std::vector<std::vector<uint8_t>>;

// |encoder|'s audio for |message| with 2 check bytes, on the 16-bit scale,
// with |silence| samples of silence on each side.
std::vector<float> Audio(AudioModemEncoder* encoder,
                         const std::vector<uint8_t>& message, size_t silence) {
  std::vector<float> samples;
  encoder->Encode(message, &samples, 2);
  EXPECT_FALSE(samples.empty());
  std::vector<float> audio(silence, 0.0f);
  // A full-scale sample of 1.0 becomes 32767, which still fits the int16_t that the brisktone
  // round trip converts to.
  for (float v : samples) audio.push_back(32767.0f * v);
  audio.insert(audio.end(), silence, 0.0f);
  return audio;
}

TEST(AudioModemFactoryTest, DsssRecordsFollowTheConfig) {
  DsssDecoderConfig config;
  config.token_length_bytes = 4;
  config.number_of_taps = 5;
  config.code_number = 1;
  config.upsampling_factor = 16;
  config.sample_rate = 48000.0f;
  config.use_parity_symbol = true;
  config.buffer_duration_in_tokens = 2.0f;
  config.receiver_options.track_frame_period = true;
  const SymbolWaveCoderParams coder = MakeSymbolWaveCoderParams(config);
  EXPECT_THAT(coder.code, SizeIs(31));
  EXPECT_EQ(coder.upsampling_factor, 16);
  EXPECT_EQ(coder.sample_rate, 48000.0f);
  EXPECT_EQ(coder.pedestal_amplitude, SymbolWaveCoderParams().pedestal_amplitude);

  const DsssDecoderParams params = MakeDsssDecoderParams(config, coder);
  // The count leaves out the parity symbol, which has its own flag. The 4 bytes are 32 bits, so
  // each of the 8 symbols carries 4 bits.
  EXPECT_EQ(params.symbols_in_token, 8);
  EXPECT_TRUE(params.use_parity_symbol);
  EXPECT_TRUE(params.receiver_options.track_frame_period);
  EXPECT_FALSE(params.receiver_options.select_signal_frames);
  // Start, 8 data and the parity symbol, 31 * 16 samples each, twice.
  EXPECT_FLOAT_EQ(params.max_buffer_duration_in_seconds, 2.0f * 10 * 496 / 48000.0f);
  // Everything not in the config keeps the receiver's default.
  EXPECT_EQ(params.peak_threshold, DsssDecoderParams().peak_threshold);
}

TEST(AudioModemFactoryTest, DsssTokenRoundTrip) {
  const std::vector<uint8_t> message = {'o', 'n', 'd', 'e', 'l', '!'};
  for (bool brisktone : {false, true}) {
    SCOPED_TRACE(brisktone ? "brisktone" : "dsss");
    // The brisktone detector is tuned to 16 samples per chip at 48 kHz.
    DsssEncoderConfig encoder_config;
    DsssDecoderConfig decoder_config;
    decoder_config.use_brisktone = brisktone;
    if (brisktone) {
      // The casts give both pointers one type, which a braced list in a range-for needs. With
      // these values a chip spans 16 / 4 = 4 baseband samples at 48000 / 4 = 12000 Hz.
      for (DsssModemConfig* c : {static_cast<DsssModemConfig*>(&encoder_config),
                                 static_cast<DsssModemConfig*>(&decoder_config)}) {
        c->upsampling_factor = 16;
        c->baseband_decimation_factor = 4;
        c->sample_rate = 48000.0f;
      }
      encoder_config.broadcast_sample_rate = 48000;
      decoder_config.received_sample_rate = 48000.0f;
    }
    auto encoder = MakeDsssAudioModemEncoder(encoder_config);
    ASSERT_NE(encoder, nullptr);
    EXPECT_EQ(encoder->type(), AudioModemEncoder::kDsss);
    const std::vector<float> audio = Audio(encoder.get(), message, 24000);

    auto decoder = MakeDsssAudioModemDecoder(decoder_config);
    ASSERT_NE(decoder, nullptr);
    EXPECT_EQ(decoder->type(),
              brisktone ? AudioModemDecoder::kBrisktone : AudioModemDecoder::kDsss);
    if (brisktone) {
      // In blocks, as captured: the gate keeps only the latest ones while
      // it decides.
      std::vector<int16_t> pcm(audio.begin(), audio.end());
      // A BrisktoneDecoder given all the audio in one call would hold just its last 14400 samples,
      // which lie wholly in the 24000 samples of trailing silence, and the token would be lost.
      for (size_t i = 0; i < pcm.size(); i += 2048) {
        decoder->ProcessSamplesWithBrisktone(
            pcm.data() + i, static_cast<int>(std::min<size_t>(2048, pcm.size() - i)));
      }
    } else {
      decoder->ProcessSamples(audio);
    }
    Tokens tokens;
    // The 2 must match the check bytes that Audio() asks of Encode; with the 6 message bytes the
    // token has 8.
    ASSERT_TRUE(decoder->GetDecodedTokens(&tokens, 6, 2));
    EXPECT_THAT(tokens, ElementsAre(message));
  }
}

TEST(AudioModemFactoryTest, DtmfTokenRoundTripWithOwnTones) {
  DtmfDecoderConfig config;
  // One message byte plus the 2 check bytes requested in Audio() fill the 3-byte token.
  config.bytes_in_token = 3;
  config.tone_frequencies = {1000, 1250, 1500, 1750, 2000, 2250, 2500, 2750};
  DtmfEncoderParams plan;
  ASSERT_TRUE(MakeDtmfEncoderParams(config, &plan));
  EXPECT_THAT(plan.symbol_table, SizeIs(28));  // every pair of 8 tones
  EXPECT_THAT(plan.window_samples, SizeIs(GetFrameSize(plan)));

  auto encoder = MakeDtmfAudioModemEncoder(config);
  ASSERT_NE(encoder, nullptr);
  EXPECT_EQ(encoder->type(), AudioModemEncoder::kDtmf);
  auto decoder = MakeDtmfAudioModemDecoder(config);
  ASSERT_NE(decoder, nullptr);
  decoder->ProcessSamples(Audio(encoder.get(), {'o'}, 22050));
  Tokens tokens;
  ASSERT_TRUE(decoder->GetDecodedTokens(&tokens, 1, 2));
  EXPECT_THAT(tokens, ElementsAre(std::vector<uint8_t>{'o'}));
}

TEST(AudioModemFactoryTest, DtmfWindowLongerThanTheFrameIsRefused) {
  DtmfDecoderConfig config;
  config.sustain_time = 0.2f;  // beyond the 50 ms frame
  // Must exist before the factory calls to catch what they log; the two refusals leave two lines
  // in total.
  ErrorLog log;
  EXPECT_EQ(MakeDtmfAudioModemEncoder(config), nullptr);
  EXPECT_EQ(MakeDtmfAudioModemDecoder(config), nullptr);
  EXPECT_THAT(log.lines(), SizeIs(2));
}

TEST(AudioModemFactoryTest, BrisktoneDetectorRateTruncates) {
  EXPECT_EQ(BrisktoneDetectorSampleRate(48000.9f), 48000);
  // Truncation goes toward zero, so -3.5 gives -3 where rounding down would give -4.
  EXPECT_EQ(BrisktoneDetectorSampleRate(-3.5f), -3);
  // 3e9 is above 2147483647, the largest 32-bit int, and NaN has no integer value; a plain cast of
  // either to a 32-bit int is undefined in C++, so 0 is expected for both.
  EXPECT_EQ(BrisktoneDetectorSampleRate(3e9f), 0);
  EXPECT_EQ(BrisktoneDetectorSampleRate(std::numeric_limits<float>::quiet_NaN()), 0);
}

}  // namespace
}  // namespace audio_ondelnet
