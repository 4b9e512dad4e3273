#include "audiomodem/audio_modem_decoder.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "audio/ondelnet/dtmf/dtmf_decoder.h"
#include "audio/ondelnet/dtmf/dtmf_encoder.h"
#include "audio/ondelnet/dtmf/dtmf_encoder_params.h"
#include "audio/ondelnet/ondelnet_decoder.h"
#include "audio/ondelnet/ondelnet_encoder.h"
#include "audio/ondelnet/ondelnet_params.h"
#include "audio/ondelnet/symbol_wave_coder.h"
#include "audio/ondelnet/testing/error_log.h"
#include "audio/ondelnet/testing/noise.h"
#include "audio/ondelnet/crc16_coder.h"
#include "audiomodem/audio_modem_encoder.h"
#include "audiomodem/brisktone_decoder.h"
#include "audiomodem/brisktone_detector.h"
#include "audiomodem/testing/brisktone_waveform.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace audio_ondelnet {
namespace {

using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::IsEmpty;

using Tokens = std::vector<std::vector<uint8_t>>;

const std::vector<uint8_t> kMessage = {'a', 'b', 'c', 'd', 'e', 'f'};

std::unique_ptr<DsssDecoder> MakeDsssDecoder(
    const SymbolWaveCoderParams& waveform = SymbolWaveCoderParams()) {
  return std::make_unique<DsssDecoder>(std::make_unique<SymbolWaveCoder>(waveform),
                                       DsssDecoderParams());
}

// |message| through the encoder facade with |crc_bytes| check bytes, at
// |rate| Hz and 16-bit scale, with half a second of silence on each side.
std::vector<float> DsssAudio(
    const std::vector<uint8_t>& message, int crc_bytes, float rate = 44100.0f,
    const SymbolWaveCoderParams& waveform = SymbolWaveCoderParams()) {
  DsssEncoderParams params;
  params.broadcast_sample_rate = rate;
  AudioModemEncoder encoder(std::make_unique<DsssEncoder>(
      std::make_unique<SymbolWaveCoder>(waveform), params));
  std::vector<float> samples;
  encoder.Encode(message, &samples, crc_bytes);
  EXPECT_FALSE(samples.empty());
  std::vector<float> audio(static_cast<size_t>(rate / 2), 0.0f);
  for (float v : samples) audio.push_back(32767.0f * v);
  audio.insert(audio.end(), static_cast<size_t>(rate / 2), 0.0f);
  return audio;
}

// A DSSS facade at 44.1 kHz mono with receiver |options| that has heard
// |audio|.
std::unique_ptr<AudioModemDecoder> DsssFacadeAfter(
    const std::vector<float>& audio,
    const ReceiverOptions& options = ReceiverOptions()) {
  DsssDecoderParams params;
  params.receiver_options = options;
  auto decoder = std::make_unique<AudioModemDecoder>(std::make_unique<DsssDecoder>(
      std::make_unique<SymbolWaveCoder>(SymbolWaveCoderParams()), params));
  decoder->Initialize(1, 44100.0f);
  decoder->ProcessSamples(audio);
  return decoder;
}

TEST(AudioModemDecoderTest, MessageAndCheckByteSplits) {
  const auto decoder = DsssFacadeAfter(DsssAudio(kMessage, 2));
  EXPECT_EQ(decoder->type(), AudioModemDecoder::kDsss);
  EXPECT_EQ(decoder->token_length_bytes(), 8);
  std::vector<uint8_t> on_air = kMessage;
  on_air.insert(on_air.end(), {0x00, 0x00});  // the CRC, filled in below
  {
    Tokens tokens;
    ASSERT_TRUE(decoder->GetDecodedTokens(&tokens, 8, 0));
    ASSERT_FALSE(tokens.empty());
    on_air = tokens[0];
  }
  EXPECT_EQ(std::vector<uint8_t>(on_air.begin(), on_air.begin() + 6), kMessage);

  struct Case {
    int message_bytes;
    int crc_bytes;
    const char* refusal;  // null when accepted
    bool untouched;       // a refusal that leaves the list as it was
  };
  const Case cases[] = {
      {6, 2, nullptr, false},
      {8, 0, nullptr, false},
      {7, 2, "num_message_bytes and num_crc_check_bytes do not add to correct value", true},
      {-2, 2, "num_message_bytes and num_crc_check_bytes do not add to correct value", true},
      {8, 2147483647,
       "num_message_bytes and num_crc_check_bytes do not add to correct value", true},
      {0, 8, "num_message_bytes must be positive", true},
      {9, -1, "num_crc_check_bytes must be non-negative", true},
      {7, 1, "Unsupported value for num_crc_check_bytes", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.message_bytes << " + " << c.crc_bytes);
    Tokens tokens = {{9, 9}};
    ErrorLog log;
    const bool found = decoder->GetDecodedTokens(&tokens, c.message_bytes, c.crc_bytes);
    if (c.refusal == nullptr) {
      EXPECT_TRUE(found);
      EXPECT_THAT(log.lines(), IsEmpty());
      ASSERT_FALSE(tokens.empty());
      for (const auto& token : tokens) {
        EXPECT_EQ(token, c.crc_bytes == 2 ? kMessage : on_air);
      }
    } else {
      EXPECT_FALSE(found);
      ASSERT_EQ(log.lines().size(), 1u);
      EXPECT_THAT(log.lines()[0], EndsWith(std::string(" ") + c.refusal + "\n"));
      if (c.untouched) {
        EXPECT_EQ(tokens, (Tokens{{9, 9}}));
      } else {
        EXPECT_THAT(tokens, IsEmpty());
      }
    }
  }
}

TEST(AudioModemDecoderTest, TokensFailingTheirCrcAreDropped) {
  // Eight bytes sent without check bytes: the engine finds them, but read as
  // six message bytes and a CRC they do not check out.
  const std::vector<uint8_t> bytes = {1, 2, 3, 4, 5, 6, 7, 8};
  const auto decoder = DsssFacadeAfter(DsssAudio(bytes, 0));
  Tokens tokens;
  ASSERT_TRUE(decoder->GetDecodedTokens(&tokens, 8, 0));
  EXPECT_EQ(tokens[0], bytes);
  ErrorLog log;
  EXPECT_FALSE(decoder->GetDecodedTokens(&tokens, 6, 2));
  EXPECT_THAT(tokens, IsEmpty());
  EXPECT_THAT(log.lines(), IsEmpty());  // silently
}

ReceiverOptions ListDecoding() {
  ReceiverOptions options;
  options.crc_list_decoding = true;
  return options;
}

// |a| + |weight| (|b| - |a|) + seeded noise of deviation |sigma|.
std::vector<float> Blend(const std::vector<float>& a, const std::vector<float>& b,
                         float weight, float sigma, unsigned seed) {
  EXPECT_EQ(a.size(), b.size());
  std::vector<float> mix = Noise(static_cast<int>(a.size()), sigma, seed);
  for (size_t i = 0; i < a.size(); ++i) mix[i] += a[i] + weight * (b[i] - a[i]);
  return mix;
}

TEST(AudioModemDecoderTest, ListDecodingRecoversTwoWrongSymbols) {
  // The token with its CRC, blended with one that differs in two symbols
  // (one nibble each of bytes 1 and 4) weighted a little more: those two
  // frames sound both symbols, the wrong one 55 to 45 louder, so the best
  // two candidates (both wrong, the second with one symbol right) fail the
  // CRC, and the sent token is the list's third or fourth.
  std::vector<uint8_t> on_air = kMessage;
  Crc16Coder(Crc16CoderParams{6}).AddCrc(&on_air);
  std::vector<uint8_t> wrong = on_air;
  wrong[1] ^= 0x01;
  wrong[4] ^= 0x30;
  const std::vector<float> audio =
      Blend(DsssAudio(kMessage, 2), DsssAudio(wrong, 0), 0.55f, 300.0f, 5);
  {
    // The engine reads the wrong symbols.
    Tokens tokens;
    ASSERT_TRUE(DsssFacadeAfter(audio)->GetDecodedTokens(&tokens, 8, 0));
    EXPECT_EQ(tokens[0], wrong);
  }
  ReceiverOptions others;  // every other option on, list decoding off
  others.track_frame_period = true;
  others.select_signal_frames = true;
  for (const ReceiverOptions& options : {ReceiverOptions(), others}) {
    Tokens tokens;
    EXPECT_FALSE(DsssFacadeAfter(audio, options)->GetDecodedTokens(&tokens, 6, 2));
    EXPECT_THAT(tokens, IsEmpty());
  }
  ReceiverOptions all = others;
  all.crc_list_decoding = true;
  for (const ReceiverOptions& options : {ListDecoding(), all}) {
    Tokens tokens;
    ASSERT_TRUE(DsssFacadeAfter(audio, options)->GetDecodedTokens(&tokens, 6, 2));
    EXPECT_THAT(tokens, ElementsAre(kMessage));
    // Without a CRC to check the list is not used.
    ASSERT_TRUE(DsssFacadeAfter(audio, options)->GetDecodedTokens(&tokens, 8, 0));
    EXPECT_EQ(tokens[0], wrong);
  }
}

TEST(AudioModemDecoderTest, ListDecodingGivesNoTokenWhenTheListIsExhausted) {
  // Eight bytes sent without check bytes in some noise: the group is clear,
  // so it gets a whole list, and none of it passes the CRC.
  const std::vector<uint8_t> bytes = {1, 2, 3, 4, 5, 6, 7, 8};
  std::vector<float> audio = DsssAudio(bytes, 0);
  const std::vector<float> noise = Noise(static_cast<int>(audio.size()), 2000.0f, 9);
  for (size_t i = 0; i < audio.size(); ++i) audio[i] += noise[i];
  const auto decoder = DsssFacadeAfter(audio, ListDecoding());
  Tokens tokens = {{1}};
  EXPECT_FALSE(decoder->GetDecodedTokens(&tokens, 6, 2));
  EXPECT_THAT(tokens, IsEmpty());
  DecodeResults results;
  ASSERT_TRUE(decoder->dsss_decoder()->GetToken(&results));
  Tokens listed;
  decoder->dsss_decoder()->ListLikelyTokens(results, &listed);
  EXPECT_EQ(listed.size(), static_cast<size_t>(TokenListParams().max_tokens));
  EXPECT_EQ(listed[0], bytes);
  // Noise alone forms no group, so nothing is listed.
  const auto quiet = DsssFacadeAfter(Noise(3 * 44100, 2000.0f, 10), ListDecoding());
  EXPECT_FALSE(quiet->GetDecodedTokens(&tokens, 6, 2));
  EXPECT_THAT(tokens, IsEmpty());
}

TEST(AudioModemDecoderTest, NothingHeardIsFalse) {
  const auto decoder = DsssFacadeAfter(std::vector<float>(44100, 0.0f));
  Tokens tokens = {{1}};
  EXPECT_FALSE(decoder->GetDecodedTokens(&tokens, 8, 0));
  EXPECT_THAT(tokens, IsEmpty());
  EXPECT_FALSE(decoder->DetectBroadcaster());
}

TEST(AudioModemDecoderTest, BrisktoneRoutingAndConversion) {
  auto brisktone = std::make_unique<BrisktoneDecoder>(
      MakeDsssDecoder(BrisktoneWaveformParams()), MakeBrisktoneDetector(48000, 1));
  AudioModemDecoder decoder(std::move(brisktone));
  EXPECT_EQ(decoder.type(), AudioModemDecoder::kBrisktone);
  EXPECT_EQ(decoder.token_length_bytes(), 8);
  decoder.Initialize(1, 48000.0f);  // the inner DSSS decoder
  // 3 s of history less one token of 17 frames of 2032 samples.
  EXPECT_EQ(decoder.GetMaxSafeInputSize(), 144000 - 17 * 2032);

  // Floats reach the gate as 16-bit samples truncated toward zero.
  decoder.ProcessSamples({1234.9f, -1234.9f, 0.5f, -0.5f, 32767.0f, -32768.0f,
                          1e9f, -1e9f});
  EXPECT_THAT(decoder.brisktone_decoder()->pre_buffer(),
              ElementsAre(1234, -1234, 0, 0, 32767, -32768, 32767, -32768));
  const int16_t raw[] = {-7, 7};
  decoder.ProcessSamplesWithBrisktone(raw, 2);
  EXPECT_EQ(decoder.brisktone_decoder()->pre_buffer().size(), 10u);

  // A DSSS token opens the gate and is decoded through it.
  // Microphone-sized blocks: the pre-buffer holds the newest 0.3 s only.
  const std::vector<float> audio =
      DsssAudio(kMessage, 2, 48000.0f, BrisktoneWaveformParams());
  for (size_t pos = 0; pos < audio.size(); pos += 4096) {
    decoder.ProcessSamples(std::vector<float>(
        audio.begin() + pos, audio.begin() + std::min(audio.size(), pos + 4096)));
  }
  EXPECT_TRUE(decoder.brisktone_decoder()->triggered());
  Tokens tokens;
  ASSERT_TRUE(decoder.GetDecodedTokens(&tokens, 6, 2));
  EXPECT_EQ(tokens[0], kMessage);
}

// Four different tokens 2.5 s apart at 48 kHz in the brisktone waveform,
// float samples at 16-bit scale, with noise; |bad| replaces one sample in
// the middle of the first token when it is not 0.
std::vector<float> BrisktoneTokenRow(const Tokens& tokens, float bad) {
  std::vector<float> audio(48000 / 2 + tokens.size() * 120000, 0.0f);
  std::mt19937 rng(41);
  std::normal_distribution<float> noise(0.0f, 300.0f);
  for (float& v : audio) v = noise(rng);
  size_t bad_at = 0;
  for (size_t t = 0; t < tokens.size(); ++t) {
    const std::vector<int16_t> token = EncodeBrisktoneToken(tokens[t], 48000.0f);
    const size_t start = 48000 / 2 + t * 120000;
    for (size_t i = 0; i < token.size(); ++i) audio[start + i] += token[i];
    if (t == 0) bad_at = start + token.size() / 2;
  }
  if (bad != 0.0f) audio[bad_at] = bad;
  return audio;
}

// The tokens a brisktone facade finds in |audio|, fed in 4096-sample
// blocks with a query every half second.
std::set<std::vector<uint8_t>> BrisktoneFacadeFinds(const std::vector<float>& audio) {
  auto brisktone = std::make_unique<BrisktoneDecoder>(
      MakeDsssDecoder(BrisktoneWaveformParams()), MakeBrisktoneDetector(48000, 1));
  AudioModemDecoder decoder(std::move(brisktone));
  decoder.Initialize(1, 48000.0f);
  std::set<std::vector<uint8_t>> found;
  size_t next_query = 24000;
  for (size_t pos = 0; pos < audio.size(); pos += 4096) {
    const size_t end = std::min(audio.size(), pos + 4096);
    decoder.ProcessSamples(std::vector<float>(audio.begin() + pos, audio.begin() + end));
    if (end < next_query) continue;
    next_query += 24000;
    Tokens tokens;
    if (decoder.GetDecodedTokens(&tokens, 8, 0)) found.insert(tokens[0]);
  }
  return found;
}

TEST(AudioModemDecoderTest, OneBadSampleSpoilsAtMostTheBrisktoneTokenItHits) {
  // Floats reach the gate as saturated 16-bit samples (NaN as 0), so no
  // value can leave a lasting mark on the detector or the DSSS decoder
  // behind it.
  const Tokens tokens = {{0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE},
                         {0xA5, 0x5A, 0x0F, 0xF0, 0x33, 0xCC, 0x66, 0x99},
                         {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08},
                         {0xFE, 0xED, 0xFA, 0xCE, 0xCA, 0xFE, 0xBE, 0xEF}};
  ASSERT_EQ(BrisktoneFacadeFinds(BrisktoneTokenRow(tokens, 0.0f)),
            std::set<std::vector<uint8_t>>(tokens.begin(), tokens.end()));
  const float bad_values[] = {std::numeric_limits<float>::quiet_NaN(),
                              std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(),
                              1e30f, FLT_MAX, -FLT_MAX};
  for (float bad : bad_values) {
    SCOPED_TRACE(bad);
    const std::set<std::vector<uint8_t>> found =
        BrisktoneFacadeFinds(BrisktoneTokenRow(tokens, bad));
    for (size_t t = 1; t < tokens.size(); ++t) {
      EXPECT_EQ(found.count(tokens[t]), 1u) << "token " << t;
    }
  }
}

TEST(AudioModemDecoderTest, PlainEnginesIgnoreBrisktoneSamples) {
  std::vector<int16_t> raw(4096, 1000);
  AudioModemDecoder dsss(MakeDsssDecoder());
  dsss.Initialize(1, 44100.0f);
  EXPECT_EQ(dsss.GetMaxSafeInputSize(), 99915);
  dsss.ProcessSamplesWithBrisktone(raw.data(), static_cast<int>(raw.size()));
  EXPECT_EQ(dsss.dsss_decoder()->num_received_samples(), 0);

  AudioModemDecoder dtmf(std::make_unique<DtmfDecoder>(DtmfDecoderParams()));
  EXPECT_EQ(dtmf.type(), AudioModemDecoder::kDtmf);
  EXPECT_EQ(dtmf.token_length_bytes(), 5);
  dtmf.Initialize(2, 48000.0f);
  EXPECT_EQ(dtmf.GetMaxSafeInputSize(), 244742);
  dtmf.ProcessSamplesWithBrisktone(raw.data(), static_cast<int>(raw.size()));
  EXPECT_EQ(dtmf.dtmf_decoder()->tone_strength_buffer_size(), 0);
  EXPECT_FALSE(dtmf.DetectBroadcaster());
}

TEST(AudioModemDecoderTest, DtmfTokenWithCrc) {
  const std::vector<uint8_t> message = {'a', 'b', 'c'};
  AudioModemEncoder encoder(std::make_unique<DtmfEncoder>(DtmfEncoderParams()));
  std::vector<float> samples;
  encoder.Encode(message, &samples, 2);
  ASSERT_FALSE(samples.empty());
  std::vector<float> audio(22050, 0.0f);
  for (float v : samples) audio.push_back(20000.0f * v);
  audio.insert(audio.end(), 22050, 0.0f);

  AudioModemDecoder decoder(std::make_unique<DtmfDecoder>(DtmfDecoderParams()));
  decoder.Initialize(1, 44100.0f);
  decoder.ProcessSamples(audio);
  EXPECT_FALSE(decoder.DetectBroadcaster());
  Tokens tokens;
  ASSERT_TRUE(decoder.GetDecodedTokens(&tokens, 3, 2));
  EXPECT_EQ(tokens[0], message);
  // Wiping restarts the DTMF stream: nothing is left to find.
  decoder.WipeInternalData();
  EXPECT_FALSE(decoder.GetDecodedTokens(&tokens, 3, 2));
}

TEST(AudioModemDecoderDeathTest, NullEnginesAndOutputAreFatal) {
  EXPECT_DEATH(AudioModemDecoder(std::unique_ptr<DsssDecoder>()),
               "'dsss_decoder' Must be non NULL");
  EXPECT_DEATH(AudioModemDecoder(std::unique_ptr<BrisktoneDecoder>()),
               "'brisktone_decoder' Must be non NULL");
  EXPECT_DEATH(AudioModemDecoder(std::unique_ptr<DtmfDecoder>()),
               "'dtmf_decoder' Must be non NULL");
  AudioModemDecoder decoder(MakeDsssDecoder());
  EXPECT_DEATH(decoder.GetDecodedTokens(nullptr, 8, 0),
               "Check failed: decode_results");
}

}  // namespace
}  // namespace audio_ondelnet
