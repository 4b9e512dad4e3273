// End to end: tokens made by the DTMF encoder, played into the DTMF decoder
// at the capture rates, channel layouts and block sizes a phone delivers,
// with noise.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "audio/dsp/rational_factor_resampler.h"
#include "audio/dsp/simd.h"
#include "audio/ondelnet/dtmf/dtmf_decoder.h"
#include "audio/ondelnet/dtmf/testing/dtmf_decoder_test_util.h"
#include "audio/ondelnet/dtmf/dtmf_encoder.h"
#include "audio/ondelnet/testing/bad_samples.h"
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
  // Runs of one symbol (the all-zero token is the spacer and eight 0s) with
  // every window: the sine window and the ADSR envelope fade each symbol
  // out, a window that does not fade keeps its tones on between equal
  // symbols, and none of them is taken for a held chord.
  const std::vector<std::vector<uint8_t>> tokens = {
      {0, 0, 0, 0, 0},
      {255, 255, 255, 255, 255},
      {0x01, 0x02, 0x03, 0x04, 0x05},
      {0xA5, 0x00, 0xFF, 0x5A, 0x80},
  };
  DtmfDecoderParams sine;
  DtmfDecoderParams adsr;
  ASSERT_TRUE(SetAdsrWindow(&adsr, 0.01f, 0.01f, 0.02f, 0.01f, 0.5f));
  DtmfDecoderParams flat;
  SetWindowFromFunction([](float) { return 1.0f; }, &flat);
  for (const DtmfDecoderParams* params : {&sine, &adsr, &flat}) {
    unsigned seed = 11;
    for (const std::vector<uint8_t>& bytes : tokens) {
      SCOPED_TRACE(testing::PrintToString(bytes) +
                   (params == &sine ? " sine" : params == &adsr ? " ADSR" : " flat"));
      const std::vector<float> token = EncodeTokenAsPcm(bytes, *params);
      const std::vector<float> audio =
          ToChannels(InSilence(token, 44100.0f, 0.25f, 0.25f, 2), 1,
                     MeanSquare(token) / 10.0, ++seed);
      DtmfDecoder decoder(*params);
      decoder.Init(44100.0f, 1);
      Feed(&decoder, audio, 1, 2048);
      const DtmfDecodeResults results = decoder.GetToken();
      ASSERT_FALSE(results.token_candidates.empty());
      EXPECT_EQ(results.token_candidates[0].bytes, bytes);
    }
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

// A capture of a broadcaster looping the token ten times after half a
// second of silence, in noise 15 dB below it, at 44100 Hz; |starts| and
// |ends| hold where each play begins and ends.
struct TokenParade {
  std::vector<size_t> starts;
  std::vector<size_t> ends;
  std::vector<float> audio;
};

TokenParade MakeTokenParade() {
  const DtmfDecoderParams params;
  TokenParade parade;
  const std::vector<float> token = EncodeTokenAsPcm(kToken, params);
  parade.audio.resize(22050, 0.0f);
  for (int t = 0; t < 10; ++t) {
    parade.starts.push_back(parade.audio.size());
    parade.audio.insert(parade.audio.end(), token.begin(), token.end());
    parade.ends.push_back(parade.audio.size());
  }
  parade.audio.resize(parade.audio.size() + 22050, 0.0f);
  parade.audio = ToChannels(parade.audio, 1, MeanSquare(token) / 31.6, 32);
  return parade;
}

// What one GetToken returned, and the history held at that moment.
struct Query {
  std::vector<uint8_t> best;  // empty when nothing was found
  float best_score = 0.0f;
  int held = 0;
  bool operator==(const Query& o) const {
    return best == o.best && best_score == o.best_score && held == o.held;
  }
};

void PrintTo(const Query& q, std::ostream* os) {
  *os << testing::PrintToString(q.best) << " score " << q.best_score << ", "
      << q.held << " strengths held";
}

// Feeds |audio| (mono, the parade captured at |rate| Hz) in 4096-sample
// blocks with a GetToken once each token has been received.
std::vector<Query> QueryAfterEachToken(DtmfDecoder* decoder,
                                       const TokenParade& parade,
                                       const std::vector<float>& audio,
                                       float rate) {
  std::vector<Query> queries;
  size_t token = 0;
  for (size_t pos = 0; pos < audio.size(); pos += 4096) {
    const size_t n = std::min<size_t>(4096, audio.size() - pos);
    decoder->ProcessSamples(
        std::vector<float>(audio.begin() + pos, audio.begin() + pos + n));
    if (token == parade.ends.size() ||
        pos + n < (parade.ends[token] + 4410) * (rate / 44100.0f)) {
      continue;
    }
    ++token;
    const DtmfDecodeResults results = decoder->GetToken();
    Query q;
    if (!results.token_candidates.empty()) {
      q.best = results.token_candidates[0].bytes;
      q.best_score = results.token_candidates[0].score;
    }
    q.held = decoder->tone_strength_buffer_size();
    queries.push_back(q);
  }
  return queries;
}

// The plays after which the token was the best candidate.
std::vector<int> PlaysFound(const std::vector<Query>& queries) {
  std::vector<int> found;
  for (size_t i = 0; i < queries.size(); ++i) {
    if (queries[i].best == kToken) found.push_back(static_cast<int>(i));
  }
  return found;
}

// A receiver runs for months: tone strength positions past 2^31 and 2^32
// and far beyond change nothing, and the history stays as small as in the
// first hour.
TEST(DtmfDecoderEndToEndTest, DecodesAcrossPositionLimits) {
  const TokenParade parade = MakeTokenParade();
  const DtmfDecoderParams params;
  DtmfDecoder decoder(params);
  decoder.Init(44100.0f, 1);
  const std::vector<Query> reference =
      QueryAfterEachToken(&decoder, parade, parade.audio, 44100.0f);
  ASSERT_EQ(PlaysFound(reference),
            std::vector<int>({0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  // The limits are crossed inside the third play.
  const int64_t before_wrap =
      static_cast<int64_t>(parade.starts[2] + 3000) /
      params.baseband_decimation_factor;
  for (const int64_t start :
       {(int64_t{1} << 31) - before_wrap, (int64_t{1} << 32) - before_wrap,
        (int64_t{1} << 40) + 12345, int64_t{1} << 62}) {
    SCOPED_TRACE(start);
    // A fresh decoder: Init keeps the tone oscillators' phases.
    DtmfDecoder late(params);
    late.Init(44100.0f, 1, start);
    EXPECT_EQ(late.tone_strength_buffer(0).NumDiscarded(), start);
    EXPECT_EQ(QueryAfterEachToken(&late, parade, parade.audio, 44100.0f),
              reference);
    EXPECT_GT(late.tone_strength_buffer(0).NumDiscarded() +
                  late.tone_strength_buffer_size(),
              start + before_wrap);
  }
}

// One sample that is no audio, in the middle of the second play, spoils at
// most that play: the token is found after every later one.
TEST(DtmfDecoderEndToEndTest, ABadSampleSpoilsAtMostTheTokenItOverlaps) {
  const TokenParade parade = MakeTokenParade();
  const size_t bad_offset = parade.starts[1] + 10000;
  for (const float bad : BadSampleValues()) {
    SCOPED_TRACE(bad);
    for (const float rate : {44100.0f, 48000.0f}) {
      SCOPED_TRACE(rate);
      std::vector<float> audio = Capture(parade.audio, rate);
      audio[static_cast<size_t>(bad_offset * rate / 44100.0f)] = bad;
      DtmfDecoder decoder((DtmfDecoderParams()));
      decoder.Init(rate, 1);
      std::vector<int> found =
          PlaysFound(QueryAfterEachToken(&decoder, parade, audio, rate));
      found.erase(std::remove(found.begin(), found.end(), 1), found.end());
      EXPECT_EQ(found, std::vector<int>({0, 2, 3, 4, 5, 6, 7, 8, 9}));
    }
  }
}

// Bit for bit the same results on every vector unit the processor has.
TEST(DtmfDecoderEndToEndTest, DecodesTheSameOnEveryVectorUnit) {
  const TokenParade parade = MakeTokenParade();
  std::vector<std::vector<Query>> results;
  std::vector<std::string> names;
  audio_dsp::ForEachSimdTarget([&](const std::string& name) {
    for (const float rate : {44100.0f, 48000.0f}) {
      DtmfDecoder decoder((DtmfDecoderParams()));
      decoder.Init(rate, 1);
      results.push_back(QueryAfterEachToken(
          &decoder, parade, Capture(parade.audio, rate), rate));
      names.push_back(name + (rate == 44100.0f ? " 44100 Hz" : " 48000 Hz"));
    }
  });
  for (size_t t = 2; t < results.size(); ++t) {
    EXPECT_EQ(results[t], results[t % 2]) << names[t] << " against "
                                          << names[t % 2];
  }
}

}  // namespace
}  // namespace audio_ondelnet

namespace audio_ondelnet {
namespace {

TEST(DtmfDecoderEndToEndTest, CommonToneLevelResistsWeakInterference) {
  // Speech-like interference 20 dB below the token's tones: every plan tone
  // switched on and off in random 150 ms syllables. With each tone scaled
  // by its own peak level, a tone no symbol sounded lately scores like a
  // sounding one wherever a syllable reaches it, and the token is lost;
  // with the common level it decodes. The seeds are six of the captures
  // where the default receiver fails.
  const DtmfDecoderParams plan;
  const std::vector<float> token = EncodeTokenAsPcm(kToken, plan);
  const double amplitude = 0.1 * std::sqrt(MeanSquare(token));
  const size_t syllable = static_cast<size_t>(0.15 * 44100);
  for (unsigned seed : {40u, 41u, 44u, 45u, 46u, 47u}) {
    SCOPED_TRACE(seed);
    std::vector<float> audio = InSilence(token, 44100.0f, 0.3f, 0.3f);
    std::mt19937 rng(seed);
    for (float f : plan.tone_frequencies) {
      const double w = 2.0 * M_PI * f / 44100.0;
      for (size_t start = 0; start < audio.size(); start += syllable) {
        if (rng() % 2 == 0) continue;
        const size_t end = std::min(audio.size(), start + syllable);
        for (size_t i = start; i < end; ++i) {
          audio[i] += static_cast<float>(amplitude * std::sin(w * i));
        }
      }
    }
    for (bool common : {false, true}) {
      DtmfDecoderParams params;
      params.receiver_options.dtmf_common_tone_level = common;
      DtmfDecoder decoder(params);
      decoder.Init(44100.0f, 1);
      Feed(&decoder, audio, 1, 4096);
      const DtmfDecodeResults results = decoder.GetToken();
      const bool decoded = !results.token_candidates.empty() &&
                           results.token_candidates[0].bytes == kToken;
      EXPECT_EQ(decoded, common) << (common ? "common level" : "own level");
    }
  }
}

}  // namespace
}  // namespace audio_ondelnet
