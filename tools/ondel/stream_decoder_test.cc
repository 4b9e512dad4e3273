#include "tools/ondel/stream_decoder.h"

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "tools/channel/acoustic_channel.h"
#include "tools/ondel/token_encoder.h"

namespace ondel {
namespace {

// |messages| one after another at |rate|, each followed by |gap| s of
// silence, with 0.3 s in front.
std::vector<float> Broadcast(const ModemOptions& options,
                             const std::vector<std::string>& messages, int rate, double gap) {
  std::vector<float> audio(static_cast<size_t>(0.3 * rate), 0.0f);
  for (const std::string& m : messages) {
    std::vector<float> token;
    std::string error;
    // EXPECT rather than ASSERT, because gtest's fatal assertions need a function returning void.
    // After a failed encode the loop goes on.
    EXPECT_TRUE(EncodeToken(options, std::vector<uint8_t>(m.begin(), m.end()), rate, &token, &error))
        << error;
    audio.insert(audio.end(), token.begin(), token.end());
    audio.insert(audio.end(), static_cast<size_t>(gap * rate), 0.0f);
  }
  return audio;
}

std::vector<DecodedToken> DecodeInBlocks(const ModemOptions& options,
                                         const std::vector<float>& audio, int rate,
                                         size_t block, int channels = 1, double query = 0) {
  StreamDecoder decoder(options, rate, channels);
  if (query > 0) decoder.SetQueryInterval(query);
  std::vector<DecodedToken> tokens;
  for (size_t i = 0; i < audio.size(); i += block) {
    decoder.Process(std::vector<float>(audio.begin() + i,
                                       audio.begin() + std::min(audio.size(), i + block)),
                    &tokens);
  }
  decoder.Finish(&tokens);
  return tokens;
}

TEST(StreamDecoderTest, EveryTokenOnceWithItsStartWhateverTheBlocks) {
  struct Case {
    Modem modem;
    bool brisktone;
    int rate;
    std::vector<std::string> messages;
  };
  const Case cases[] = {
      {Modem::kDsss, false, 44100, {"token1", "token2", "token3"}},
      {Modem::kDsss, true, 48000, {"gated1", "gated2"}},
      {Modem::kDtmf, false, 44100, {"ab1", "ab2", "ab3"}},
  };
  for (const Case& c : cases) {
    ModemOptions options;
    options.modem = c.modem;
    options.brisktone = c.brisktone;
    const double token = TokenSeconds(options);
    const double gap = 1.5;
    const std::vector<float> audio = Broadcast(options, c.messages, c.rate, gap);
    // About 23 ms, 180 ms and 2.3 s at 44100 Hz; the largest block is longer than the gap between
    // tokens.
    for (size_t block : {1000, 7919, 100000}) {
      SCOPED_TRACE(std::string(ModemName(c.modem)) + (c.brisktone ? " brisktone" : "") +
                   " block " + std::to_string(block));
      const std::vector<DecodedToken> tokens = DecodeInBlocks(options, audio, c.rate, block);
      // Must stop the test on a mismatch, since the loop below indexes the messages by token
      // number.
      ASSERT_EQ(tokens.size(), c.messages.size());
      for (size_t i = 0; i < tokens.size(); ++i) {
        EXPECT_EQ(std::string(tokens[i].message.begin(), tokens[i].message.end()), c.messages[i]);
        EXPECT_EQ(tokens[i].crc, CrcStatus::kOk);
        EXPECT_GT(tokens[i].score, 0.0f);
        // The start transition (5 ms) leads the DSSS token; DTMF times are
        // exact to one symbol.
        const double start = 0.3 + i * (token + gap + (c.modem == Modem::kDsss ? 0.005 : 0));
        // Each earlier DSSS token shifts the expected start by its own 5 ms, so the third is
        // expected at 0.3 + 2 * (token + 1.505) s.
        EXPECT_NEAR(tokens[i].time, start, c.modem == Modem::kDsss ? 0.01 : 0.06);
      }
    }
  }
}

// Behind the gate, which closes in the gaps between repeats, every token is
// found once at its start, whatever the channel count and rate: the gate
// keeps the same time before a token, and a token's time comes from the
// stretch of audio the gate let through with it.
TEST(StreamDecoderTest, GatedRepeatsOnceEachAtTheirStartsAtAnyFormat) {
  ModemOptions options;
  options.brisktone = true;
  const double token = TokenSeconds(options);
  const double gap = 2.0;
  const std::vector<std::string> messages(4, "gated!");
  for (const auto& [rate, channels] :
       std::vector<std::pair<int, int>>{{48000, 1}, {48000, 3}, {48000, 6}, {96000, 2},
                                        {192000, 1}}) {
    SCOPED_TRACE(std::to_string(rate) + " Hz, " + std::to_string(channels) + " channels");
    const std::vector<float> mono = Broadcast(options, messages, rate, gap);
    std::vector<float> audio;
    for (float v : mono) audio.insert(audio.end(), static_cast<size_t>(channels), v);
    const std::vector<DecodedToken> tokens = DecodeInBlocks(
        options, audio, rate, static_cast<size_t>(DecodeBlockFrames(rate)) * channels, channels);
    ASSERT_EQ(tokens.size(), messages.size());
    for (size_t i = 0; i < tokens.size(); ++i) {
      EXPECT_EQ(tokens[i].crc, CrcStatus::kOk);
      EXPECT_NEAR(tokens[i].time, 0.3 + 0.005 + i * (token + gap + 0.005), 0.01);
    }
  }
}

// Each token carries an SNR estimate that follows the channel's white noise
// (DSSS, with and without the gate); DTMF gives none.
TEST(StreamDecoderTest, TokensCarryAnSnrEstimate) {
  for (const bool brisktone : {false, true}) {
    ModemOptions options;
    options.brisktone = brisktone;
    const int rate = brisktone ? 48000 : 44100;
    acoustic_channel::Audio in;
    in.rate = rate;
    in.samples = Broadcast(options, {"noise!"}, rate, 0.5);
    for (const double snr : {-10.0, 0.0, 10.0}) {
      double sum = 0;
      for (uint64_t seed = 1; seed <= 3; ++seed) {
        SCOPED_TRACE(testing::Message() << (brisktone ? "gated " : "") << snr << " dB, seed "
                                        << seed);
        acoustic_channel::ChannelParams p;
        p.seed = seed;
        p.snr_db = snr;
        const std::vector<DecodedToken> tokens =
            DecodeAll(options, rate, 1, acoustic_channel::ApplyChannel(in, p).samples);
        ASSERT_EQ(tokens.size(), 1u);
        sum += tokens[0].snr_db;
      }
      const double mean = sum / 3;
      if (snr < 5) {
        EXPECT_NEAR(mean, snr, 2.5) << (brisktone ? "gated" : "");
      } else {
        EXPECT_GT(mean, 3.0) << (brisktone ? "gated" : "");
      }
    }
  }
  ModemOptions dtmf;
  dtmf.modem = Modem::kDtmf;
  const std::vector<DecodedToken> tokens =
      DecodeAll(dtmf, 44100, 1, Broadcast(dtmf, {"abc"}, 44100, 0.5));
  ASSERT_EQ(tokens.size(), 1u);
  EXPECT_TRUE(std::isnan(tokens[0].snr_db));
}

// A live listener asks every 50 ms, in the blocks a sound server hands over:
// the same tokens at the same times as decode's quarter-token queries.
TEST(StreamDecoderTest, FrequentQueriesFindTheSameTokens) {
  for (const Modem modem : {Modem::kDsss, Modem::kDtmf}) {
    SCOPED_TRACE(ModemName(modem));
    ModemOptions options;
    options.modem = modem;
    const std::vector<float> audio = Broadcast(
        options, modem == Modem::kDsss ? std::vector<std::string>{"query1", "query2"}
                                       : std::vector<std::string>{"qu1", "qu2"},
        44100, 3.0);
    const std::vector<DecodedToken> quarter = DecodeInBlocks(options, audio, 44100, 4410);
    const std::vector<DecodedToken> often = DecodeInBlocks(options, audio, 44100, 882, 1, 0.05);
    ASSERT_EQ(quarter.size(), 2u);
    ASSERT_EQ(often.size(), quarter.size());
    for (size_t i = 0; i < often.size(); ++i) {
      EXPECT_EQ(often[i].message, quarter[i].message);
      EXPECT_EQ(often[i].crc, CrcStatus::kOk);
      EXPECT_NEAR(often[i].time, quarter[i].time, 0.06);
    }
  }
}

TEST(StreamDecoderTest, WithoutCrcTheStatusIsNone) {
  ModemOptions options;
  options.crc_bytes = 0;
  const std::vector<float> audio = Broadcast(options, {"eight by"}, 44100, 1.0);
  const std::vector<DecodedToken> tokens = DecodeInBlocks(options, audio, 44100, 4096);
  ASSERT_EQ(tokens.size(), 1u);
  // kNone is distinct from kOk: nothing was checked, so the bytes are compared below.
  EXPECT_EQ(tokens[0].crc, CrcStatus::kNone);
  EXPECT_EQ(std::string(tokens[0].message.begin(), tokens[0].message.end()), "eight by");
}

TEST(StreamDecoderTest, AStereoCaptureThroughARoom) {
  ModemOptions options;
  acoustic_channel::Audio in;
  in.rate = 44100;
  in.samples = Broadcast(options, {"stereo"}, 44100, 1.0);
  acoustic_channel::ChannelParams p;
  p.seed = 11;
  p.rt60 = 0.3;
  p.snr_db = 0;
  p.output_channels = 2;
  p.output_rate = 48000;
  const acoustic_channel::Audio out = acoustic_channel::ApplyChannel(in, p);
  // Built for the channel's output, 48000 Hz and two interleaved channels, not for the 44100 Hz
  // signal that was sent.
  StreamDecoder decoder(options, 48000, 2);
  std::vector<DecodedToken> tokens;
  decoder.Process(out.samples, &tokens);
  decoder.Finish(&tokens);
  ASSERT_EQ(tokens.size(), 1u);
  EXPECT_EQ(std::string(tokens[0].message.begin(), tokens[0].message.end()), "stereo");
}

TEST(StreamDecoderTest, EachDtmfTokenOnceInNoise) {
  // A DTMF token every 3 s, as `ondel encode -m dtmf --repeat 20 --gap
  // 2.549` writes it, through noise 5 dB below. The decoder folds its
  // history by the token period and dates a token by the first slot of its
  // spacer's column: when noise drops that slot from a later query, the
  // same token comes back a period (0.451 s) later, with its bytes (seeds 3
  // and 8) or misread with a failing CRC (seed 4). Each is the token
  // reported already.
  ModemOptions options;
  options.modem = Modem::kDtmf;
  acoustic_channel::Audio in;
  in.rate = 44100;
  double token_seconds = 0;
  std::string error;
  ASSERT_TRUE(EncodeBroadcast(options, {0x2e, 0xd9, 0x1e}, 44100, 0.5, 20, 2.549, &in.samples,
                              &token_seconds, &error))
      << error;
  for (uint64_t seed : {3, 4, 8}) {
    SCOPED_TRACE(seed);
    acoustic_channel::ChannelParams p;
    p.seed = seed;
    p.snr_db = 5;
    const acoustic_channel::Audio heard = acoustic_channel::ApplyChannel(in, p);
    const std::vector<DecodedToken> tokens = DecodeAll(options, 44100, 1, heard.samples);
    EXPECT_EQ(tokens.size(), 20u);
    for (size_t i = 1; i < tokens.size(); ++i) {
      EXPECT_GT(tokens[i].time - tokens[i - 1].time, 2.5) << "at " << tokens[i].time << " s";
    }
  }
}

}  // namespace
}  // namespace ondel
