// End to end: tokens made by the DTMF encoder, played into the DTMF decoder
// at the capture rates, channel layouts and block sizes a phone delivers,
// with noise.
#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "audio/dsp/rational_factor_resampler.h"
#include "audio/ondelnet/dtmf/dtmf_decoder.h"
#include "audio/ondelnet/dtmf/testing/dtmf_decoder_test_util.h"
#include "audio/ondelnet/dtmf/dtmf_encoder.h"
#include "gtest/gtest.h"

namespace audio_ondelnet {
namespace {

const std::vector<uint8_t> kToken = {0x12, 0x34, 0x56, 0x78, 0x9A};

// |audio| played at 44100 Hz, captured at |rate| Hz.
std::vector<float> Capture(const std::vector<float>& audio, float rate) {
  if (rate == 44100.0f) return audio;
  audio_dsp::RationalFactorResampler<float> resampler(
      audio_dsp::DefaultResamplingKernel(44100.0, rate), 2000);
  EXPECT_TRUE(resampler.Valid());
  std::vector<float> out, tail;
  resampler.ProcessSamples(audio, &out);
  resampler.Flush(&tail);
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

// |before| s of silence, |repetitions| copies of the signal back to back (a
// broadcaster loops its token), |after| s of silence, at |rate| Hz.
std::vector<float> InSilence(const std::vector<float>& signal, float rate,
                             float before, float after, int repetitions = 1) {
  std::vector<float> audio(static_cast<size_t>(before * rate), 0.0f);
  for (int r = 0; r < repetitions; ++r) {
    audio.insert(audio.end(), signal.begin(), signal.end());
  }
  audio.insert(audio.end(), static_cast<size_t>(after * rate), 0.0f);
  return audio;
}

double MeanSquare(const std::vector<float>& x) {
  double sum = 0.0;
  for (float v : x) sum += static_cast<double>(v) * v;
  return sum / x.size();
}

// White Gaussian noise of |power|, independent per channel, and the mono
// capture copied into |channels| channels.
std::vector<float> ToChannels(const std::vector<float>& mono, int channels,
                              double power, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> normal(0.0, std::sqrt(power));
  std::vector<float> out;
  out.reserve(mono.size() * channels);
  for (float v : mono) {
    for (int c = 0; c < channels; ++c) {
      out.push_back(v + static_cast<float>(power > 0 ? normal(rng) : 0.0));
    }
  }
  return out;
}

void Feed(DtmfDecoder* decoder, const std::vector<float>& audio, int channels,
          size_t block_frames) {
  FeedInBlocks(decoder, audio, block_frames * channels);
}

struct Case {
  float rate;
  int channels;
  size_t block_frames;
  float snr_db;  // against the token's mean square; > 100 means no noise
  int repetitions;
  bool use_parity_symbol;
};

TEST(DtmfDecoderEndToEndTest, DecodesTheTokenUnderCaptureConditions) {
  // rate, channels, block frames, SNR, repetitions, parity
  // clang-format off
  const Case cases[] = {
      {44100.0f, 1, 4096, 200.0f, 1, false},
      {44100.0f, 1, 999999, 200.0f, 1, false},
      {48000.0f, 2, 1, 200.0f, 1, false},
      {44100.0f, 1, 4096, 10.0f, 2, false},
      {44100.0f, 2, 1, 10.0f, 2, false},
      {44100.0f, 2, 19872, 10.0f, 2, false},
      {44100.0f, 1, 999999, 10.0f, 2, false},
      {48000.0f, 1, 4096, 10.0f, 2, false},
      {48000.0f, 1, 333, 10.0f, 2, false},
      {48000.0f, 2, 2400, 10.0f, 2, false},
      {48000.0f, 2, 7, 10.0f, 2, true},
      {44100.0f, 1, 1000, 10.0f, 2, true},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.rate << " Hz, " << c.channels << " channels, blocks of "
                 << c.block_frames << ", SNR " << c.snr_db << ", "
                 << c.repetitions << " times"
                 << (c.use_parity_symbol ? ", parity" : ""));
    DtmfDecoderParams params;
    params.use_parity_symbol = c.use_parity_symbol;
    const std::vector<float> token =
        Capture(EncodeTokenAsPcm(kToken, params), c.rate);
    const double noise_power =
        c.snr_db > 100.0f ? 0.0
                          : MeanSquare(token) / std::pow(10.0, c.snr_db / 10.0);
    const std::vector<float> audio =
        ToChannels(InSilence(token, c.rate, 0.3f, 0.3f, c.repetitions),
                   c.channels, noise_power, 7);

    DtmfDecoder decoder(params);
    decoder.Init(c.rate, c.channels);
    Feed(&decoder, audio, c.channels, c.block_frames);
    const DtmfDecodeResults results = decoder.GetToken();
    ASSERT_FALSE(results.token_candidates.empty());
    EXPECT_EQ(results.token_candidates[0].bytes, kToken);
    EXPECT_EQ(results.scores_table.cols(), c.use_parity_symbol ? 10 : 9);
  }
}

TEST(DtmfDecoderEndToEndTest, DecodesAssortedTokensInNoise) {
  const std::vector<std::vector<uint8_t>> tokens = {
      {0, 0, 0, 0, 0},
      {255, 255, 255, 255, 255},
      {0x01, 0x02, 0x03, 0x04, 0x05},
      {0xA5, 0x00, 0xFF, 0x5A, 0x80},
  };
  const DtmfDecoderParams params;
  unsigned seed = 11;
  for (const std::vector<uint8_t>& bytes : tokens) {
    SCOPED_TRACE(testing::PrintToString(bytes));
    const std::vector<float> token = EncodeTokenAsPcm(bytes, params);
    const std::vector<float> audio =
        ToChannels(InSilence(token, 44100.0f, 0.25f, 0.25f, 2), 1,
                   MeanSquare(token) / 10.0, ++seed);
    DtmfDecoder decoder(params);
    decoder.Init(44100.0f, 1);
    Feed(&decoder, audio, 1, 2048);
    const DtmfDecodeResults results = decoder.GetToken();
    ASSERT_FALSE(results.token_candidates.empty());
    EXPECT_EQ(results.token_candidates[0].bytes, bytes);
  }
}

TEST(DtmfDecoderEndToEndTest, NothingIsFoundAfterAWipeUntilNewAudio) {
  for (float rate : {44100.0f, 48000.0f}) {
    SCOPED_TRACE(rate);
    const DtmfDecoderParams params;
    const std::vector<float> token =
        Capture(EncodeTokenAsPcm(kToken, params), rate);
    const std::vector<float> audio = InSilence(token, rate, 0.2f, 0.2f);
    const std::vector<float> silence(static_cast<size_t>(rate), 0.0f);

    DtmfDecoder decoder(params);
    decoder.Init(rate, 1);
    Feed(&decoder, audio, 1, 4096);
    ASSERT_FALSE(decoder.GetToken().token_candidates.empty());
    // GetToken does not consume the history.
    ASSERT_FALSE(decoder.GetToken().token_candidates.empty());

    decoder.WipeInternalData();
    EXPECT_EQ(decoder.tone_strength_buffer_size(), 0);
    EXPECT_TRUE(decoder.GetToken().token_candidates.empty());
    Feed(&decoder, silence, 1, 4096);
    EXPECT_TRUE(decoder.GetToken().token_candidates.empty());

    Feed(&decoder, audio, 1, 4096);
    const DtmfDecodeResults results = decoder.GetToken();
    ASSERT_FALSE(results.token_candidates.empty());
    EXPECT_EQ(results.token_candidates[0].bytes, kToken);
  }
}

}  // namespace
}  // namespace audio_ondelnet
