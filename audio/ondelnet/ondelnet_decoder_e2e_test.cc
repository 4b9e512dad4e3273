// End to end: tokens made by the DSSS encoder, played into the DSSS decoder
// under the conditions a phone meets (rates, channel layouts, block sizes,
// offsets, repetitions, noise, motion, optional modem features).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <ostream>
#include <random>
#include <set>
#include <vector>

#include "audio/dsp/kiss_fft_util.h"
#include "audio/ondelnet/ondelnet_decoder.h"
#include "audio/ondelnet/ondelnet_encoder.h"
#include "audio/ondelnet/testing/bad_samples.h"
#include "gtest/gtest.h"

namespace audio_ondelnet {
namespace {

const std::vector<uint8_t> kToken = {0xC0, 0xFF, 0xEE, 0x01,
                                     0x23, 0x45, 0x67, 0x89};

struct Modem {
  bool use_parity_symbol = false;
  bool upper_sideband_only = false;
};

// The encoded token at |rate| Hz, scaled to 16-bit PCM values.
std::vector<float> EncodeToken(const std::vector<uint8_t>& bytes, float rate,
                               const Modem& modem = Modem()) {
  DsssEncoderParams params;
  params.broadcast_sample_rate = rate;
  params.use_parity_symbol = modem.use_parity_symbol;
  params.upper_sideband_only = modem.upper_sideband_only;
  DsssEncoder encoder(
      std::make_unique<SymbolWaveCoder>(SymbolWaveCoderParams()), params);
  std::vector<float> samples;
  EXPECT_TRUE(encoder.Encode(bytes, &samples));
  for (float& v : samples) v *= 32767.0f;
  return samples;
}

std::unique_ptr<DsssDecoder> MakeDecoder(int channels, float rate,
                                         const Modem& modem = Modem()) {
  DsssDecoderParams params;
  params.use_parity_symbol = modem.use_parity_symbol;
  params.upper_sideband_only = modem.upper_sideband_only;
  auto decoder = std::make_unique<DsssDecoder>(
      std::make_unique<SymbolWaveCoder>(SymbolWaveCoderParams()), params);
  decoder->Initialize(channels, rate);
  return decoder;
}

// |before| zeros, the signal, |after| zeros.
std::vector<float> InSilence(const std::vector<float>& signal, int before,
                             int after) {
  std::vector<float> audio(before, 0.0f);
  audio.insert(audio.end(), signal.begin(), signal.end());
  audio.insert(audio.end(), after, 0.0f);
  return audio;
}

float MeanSquare(const std::vector<float>& x) {
  double sum = 0.0;
  for (float v : x) sum += static_cast<double>(v) * v;
  return static_cast<float>(sum / x.size());
}

void AddNoise(float power, unsigned seed, std::vector<float>* audio) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> normal(0.0f, std::sqrt(power));
  for (float& v : *audio) v += normal(rng);
}

// Interleaves one mono capture into |gains|.size() channels.
std::vector<float> Interleave(const std::vector<float>& mono,
                              const std::vector<float>& gains) {
  std::vector<float> out;
  out.reserve(mono.size() * gains.size());
  for (float v : mono) {
    for (float g : gains) out.push_back(g * v);
  }
  return out;
}

void Feed(DsssDecoder* decoder, const std::vector<float>& audio,
          size_t block) {
  std::vector<float> chunk;
  for (size_t pos = 0; pos < audio.size(); pos += block) {
    const size_t n = std::min(block, audio.size() - pos);
    chunk.assign(audio.begin() + pos, audio.begin() + pos + n);
    decoder->ProcessSamples(chunk);
  }
}

// Decodes |audio| and checks that the best candidate is |expected|, with its
// start frame |start_seconds| into the capture when that is not negative,
// within |tolerance| baseband samples (the baseband filter delays frame
// starts by its centre tap: 1 sample for the 3-tap filter, 5 for the
// 11-tap sideband filter).
void ExpectDecoded(DsssDecoder* decoder, const std::vector<float>& audio,
                   size_t block, const std::vector<uint8_t>& expected,
                   float start_seconds = -1.0f, float tolerance = 2.0f) {
  Feed(decoder, audio, block);
  DecodeResults results;
  ASSERT_TRUE(decoder->GetToken(&results));
  EXPECT_EQ(results.token_candidates[0].bytes, expected);
  if (start_seconds >= 0.0f) {
    const int start = results.token_candidates[0].start_symbol_index;
    ASSERT_LT(start, static_cast<int>(results.times.size()));
    EXPECT_NEAR(results.times[start], start_seconds, tolerance / 14700.0f);
  }
}

TEST(DsssEndToEndTest, RatesAndChannelLayouts) {
  struct Case {
    float rate;
    std::vector<float> gains;
  };
  const std::vector<Case> cases = {
      {44100.0f, {1.0f}},       {44100.0f, {1.0f, 1.0f}},
      {44100.0f, {1.0f, 0.3f}}, {48000.0f, {1.0f}},
      {48000.0f, {1.0f, 1.0f}}, {48000.0f, {0.2f, 1.0f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.gains.size()
                                    << " channels, gain " << c.gains[0]);
    const std::vector<float> mono =
        InSilence(EncodeToken(kToken, c.rate), 3000, 6000);
    const int channels = static_cast<int>(c.gains.size());
    std::unique_ptr<DsssDecoder> decoder = MakeDecoder(channels, c.rate);
    ExpectDecoded(decoder.get(), Interleave(mono, c.gains), 4096 * channels,
                  kToken, 3000.0f / c.rate);
  }
}

TEST(DsssEndToEndTest, BlockSizesAndOffsets) {
  const std::vector<float> token = EncodeToken(kToken, 44100.0f);
  for (size_t block : {1, 137, 4096, 30000}) {
    SCOPED_TRACE(testing::Message() << "block " << block);
    std::unique_ptr<DsssDecoder> decoder = MakeDecoder(1, 44100.0f);
    ExpectDecoded(decoder.get(), InSilence(token, 2345, 5000), block, kToken,
                  2345.0f / 44100.0f);
  }
  // The first frame needs pad_before() baseband samples (858 at 44100 Hz)
  // of history in front of it.
  for (int offset : {900, 4001, 12345, 70001}) {
    SCOPED_TRACE(testing::Message() << "offset " << offset);
    std::unique_ptr<DsssDecoder> decoder = MakeDecoder(1, 44100.0f);
    ExpectDecoded(decoder.get(), InSilence(token, offset, 5000), 4096, kToken,
                  offset / 44100.0f);
  }
  // Closer to the start of the stream the first start symbol's frame cannot
  // be demodulated; the next repetition's start symbol is the one found.
  std::vector<float> twice = token;
  twice.insert(twice.end(), token.begin(), token.end());
  std::unique_ptr<DsssDecoder> decoder = MakeDecoder(1, 44100.0f);
  ExpectDecoded(decoder.get(), InSilence(twice, 100, 5000), 4096, kToken,
                (100.0f + token.size()) / 44100.0f);
}

TEST(DsssEndToEndTest, Repetitions) {
  const std::vector<float> token = EncodeToken(kToken, 44100.0f);
  {
    SCOPED_TRACE("back to back");
    std::vector<float> three;
    for (int i = 0; i < 3; ++i) three.insert(three.end(), token.begin(),
                                             token.end());
    std::unique_ptr<DsssDecoder> decoder = MakeDecoder(1, 44100.0f);
    ExpectDecoded(decoder.get(), InSilence(three, 1500, 5000), 4096, kToken);
  }
  {
    SCOPED_TRACE("two second gap");
    std::vector<float> two = token;
    two.insert(two.end(), 88200, 0.0f);
    two.insert(two.end(), token.begin(), token.end());
    std::unique_ptr<DsssDecoder> decoder = MakeDecoder(1, 44100.0f);
    ExpectDecoded(decoder.get(), InSilence(two, 1500, 5000), 4096, kToken);
  }
  {
    SCOPED_TRACE("a different token follows a gap");
    const std::vector<uint8_t> other = {1, 2, 3, 4, 5, 6, 7, 8};
    std::vector<float> both = token;
    both.insert(both.end(), 88200, 0.0f);
    const std::vector<float> second = EncodeToken(other, 44100.0f);
    both.insert(both.end(), second.begin(), second.end());
    std::unique_ptr<DsssDecoder> decoder = MakeDecoder(1, 44100.0f);
    // Both are in the history; each call decodes the best group only.
    Feed(decoder.get(), InSilence(both, 1500, 5000), 4096);
    DecodeResults results;
    ASSERT_TRUE(decoder->GetToken(&results));
    const std::vector<uint8_t>& found = results.token_candidates[0].bytes;
    EXPECT_TRUE(found == kToken || found == other);
  }
}

TEST(DsssEndToEndTest, WhiteNoiseAtZeroDecibels) {
  const std::vector<float> token = EncodeToken(kToken, 44100.0f);
  const float power = MeanSquare(token);
  for (unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::vector<float> audio = InSilence(token, 4000, 6000);
    AddNoise(power, seed, &audio);
    std::unique_ptr<DsssDecoder> decoder = MakeDecoder(1, 44100.0f);
    ExpectDecoded(decoder.get(), audio, 4096, kToken, 4000.0f / 44100.0f);
  }
}

TEST(DsssEndToEndTest, DopplerShift) {
  const std::vector<float> audio =
      InSilence(EncodeToken(kToken, 44100.0f), 4000, 6000);
  for (float speed : {0.5f, -0.5f}) {
    SCOPED_TRACE(testing::Message() << speed << " m/s");
    // A transmitter approaching at v compresses time by 1 + v / 340.
    std::vector<float> moved;
    audio_dsp::SpectralResample(audio, 44100.0f * (1.0f + speed / 340.0f),
                                44100.0f, &moved);
    std::unique_ptr<DsssDecoder> decoder = MakeDecoder(1, 44100.0f);
    ExpectDecoded(decoder.get(), moved, 4096, kToken);
  }
}

TEST(DsssEndToEndTest, FramePeriodTrackingFollowsFastMotion) {
  // Two copies back to back: at 1.1 m/s their 34 frame starts walk 70
  // samples off the nominal grid, more than the group tolerance of 64.
  std::vector<float> twice = EncodeToken(kToken, 44100.0f);
  twice.insert(twice.end(), twice.begin(), twice.end());
  const std::vector<float> audio = InSilence(twice, 4000, 6000);
  for (float speed : {1.0f, -1.0f, 1.1f, -1.1f}) {
    SCOPED_TRACE(testing::Message() << speed << " m/s");
    std::vector<float> moved;
    audio_dsp::SpectralResample(audio, 44100.0f * (1.0f + speed / 340.0f),
                                44100.0f, &moved);
    AddNoise(MeanSquare(moved), 11, &moved);  // 0 dB below the token
    DsssDecoderParams params;
    params.receiver_options.track_frame_period = true;
    DsssDecoder decoder(
        std::make_unique<SymbolWaveCoder>(SymbolWaveCoderParams()), params);
    decoder.Initialize(1, 44100.0f);
    Feed(&decoder, moved, 4096);
    DecodeResults results;
    ASSERT_TRUE(decoder.GetToken(&results));
    EXPECT_EQ(results.token_candidates[0].bytes, kToken);
    // Both copies were folded into one group of all 34 frames.
    EXPECT_GE(results.times.size(), 32u);
  }
}

TEST(DsssEndToEndTest, SignalFrameSelectionKeepsTheTokensFramesOnly) {
  // Smoothing over nine frames makes the group reach up to four frames past
  // each end of a lone token; with the option only the token's 17 frames
  // give symbol scores, while the group's times stay whole.
  std::vector<float> audio = InSilence(EncodeToken(kToken, 44100.0f), 9000, 9000);
  AddNoise(MeanSquare(audio) / 10.0f, 5, &audio);
  for (bool select : {false, true}) {
    SCOPED_TRACE(select ? "selected" : "default");
    DsssDecoderParams params;
    params.receiver_options.select_signal_frames = select;
    DsssDecoder decoder(
        std::make_unique<SymbolWaveCoder>(SymbolWaveCoderParams()), params);
    decoder.Initialize(1, 44100.0f);
    Feed(&decoder, audio, 4096);
    DecodeResults results;
    ASSERT_TRUE(decoder.GetToken(&results));
    EXPECT_EQ(results.token_candidates[0].bytes, kToken);
    EXPECT_GT(results.times.size(), 17u);
    if (select) {
      EXPECT_EQ(results.slot_scores.size(), 17u);
    } else {
      EXPECT_GT(results.slot_scores.size(), 17u);
    }
  }
}

TEST(DsssEndToEndTest, ParitySymbolAndUpperSideband) {
  for (const Modem& modem : {Modem{true, false}, Modem{false, true},
                             Modem{true, true}}) {
    SCOPED_TRACE(testing::Message() << "parity " << modem.use_parity_symbol
                                    << ", upper sideband "
                                    << modem.upper_sideband_only);
    const std::vector<float> token = EncodeToken(kToken, 44100.0f, modem);
    std::vector<float> audio = InSilence(token, 2500, 6000);
    AddNoise(MeanSquare(token) / 10.0f, 5, &audio);
    std::unique_ptr<DsssDecoder> decoder = MakeDecoder(1, 44100.0f, modem);
    ExpectDecoded(decoder.get(), audio, 4096, kToken, 2500.0f / 44100.0f,
                  modem.upper_sideband_only ? 6.0f : 2.0f);
  }
}

TEST(DsssEndToEndTest, DetectBroadcaster) {
  const std::vector<float> token = EncodeToken(kToken, 44100.0f);
  std::unique_ptr<DsssDecoder> decoder = MakeDecoder(1, 44100.0f);
  Feed(decoder.get(), std::vector<float>(20000, 0.0f), 4096);
  EXPECT_FALSE(decoder->DetectBroadcaster()) << "silence";
  // Half a second into the token.
  Feed(decoder.get(), std::vector<float>(token.begin(), token.begin() + 22050),
       4096);
  EXPECT_TRUE(decoder->DetectBroadcaster()) << "token playing";

  std::vector<float> noise(44100, 0.0f);
  AddNoise(MeanSquare(token), 9, &noise);
  decoder = MakeDecoder(1, 44100.0f);
  Feed(decoder.get(), noise, 4096);
  EXPECT_FALSE(decoder->DetectBroadcaster()) << "noise alone";
  DecodeResults results;
  EXPECT_FALSE(decoder->GetToken(&results)) << "noise alone";
}

// A capture of five different tokens, one every two seconds, in noise 10 dB
// below them, at 44100 Hz.
struct TokenParade {
  static constexpr size_t kSpacing = 88200;
  static constexpr size_t kFirstStart = 20000;
  std::vector<std::vector<uint8_t>> tokens;
  std::vector<float> audio;
};

TokenParade MakeTokenParade() {
  TokenParade parade;
  std::mt19937 rng(21);
  parade.audio.assign(TokenParade::kFirstStart + 5 * TokenParade::kSpacing,
                      0.0f);
  float power = 0.0f;
  for (int t = 0; t < 5; ++t) {
    std::vector<uint8_t> bytes(8);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
    const std::vector<float> token = EncodeToken(bytes, 44100.0f);
    power = MeanSquare(token);
    const size_t start = TokenParade::kFirstStart + t * TokenParade::kSpacing;
    for (size_t i = 0; i < token.size(); ++i) parade.audio[start + i] = token[i];
    parade.tokens.push_back(bytes);
  }
  AddNoise(power / 10.0f, 22, &parade.audio);
  return parade;
}

// What one GetToken returned, and the history held at that moment.
struct Query {
  bool found = false;
  std::vector<uint8_t> best;
  float best_score = 0.0f;
  int held_baseband = 0;
  int cached_frames = 0;
  bool operator==(const Query& o) const {
    return found == o.found && best == o.best && best_score == o.best_score &&
           held_baseband == o.held_baseband && cached_frames == o.cached_frames;
  }
};

void PrintTo(const Query& q, std::ostream* os) {
  *os << (q.found ? "token " + testing::PrintToString(q.best) : "nothing")
      << " score " << q.best_score << ", " << q.held_baseband
      << " baseband samples and " << q.cached_frames << " frames held";
}

// Feeds |audio| in 4096-sample blocks with a GetToken every half second.
std::vector<Query> QueryEveryHalfSecond(DsssDecoder* decoder,
                                        const std::vector<float>& audio) {
  std::vector<Query> queries;
  size_t next_query = 22050;
  for (size_t pos = 0; pos < audio.size(); pos += 4096) {
    const size_t n = std::min<size_t>(4096, audio.size() - pos);
    decoder->ProcessSamples(
        std::vector<float>(audio.begin() + pos, audio.begin() + pos + n));
    if (pos + n < next_query) continue;
    next_query += 22050;
    DecodeResults results;
    Query q;
    q.found = decoder->GetToken(&results);
    if (q.found) {
      q.best = results.token_candidates[0].bytes;
      q.best_score = results.token_candidates[0].score;
    }
    q.held_baseband = decoder->baseband_buffer_size();
    q.cached_frames = decoder->symbol_score_cache_size();
    queries.push_back(q);
  }
  return queries;
}

std::set<std::vector<uint8_t>> BestTokens(const std::vector<Query>& queries) {
  std::set<std::vector<uint8_t>> found;
  for (const Query& q : queries) {
    if (q.found) found.insert(q.best);
  }
  return found;
}

// A receiver runs for months: stream positions past 2^31 and 2^32 baseband
// samples (40.6 and 81 hours at 44100 Hz) and far beyond change nothing, and
// the history stays as small as in the first hour.
TEST(DsssEndToEndTest, DecodesAcrossPositionLimits) {
  const TokenParade parade = MakeTokenParade();
  std::unique_ptr<DsssDecoder> decoder = MakeDecoder(1, 44100.0f);
  const std::vector<Query> reference =
      QueryEveryHalfSecond(decoder.get(), parade.audio);
  ASSERT_EQ(BestTokens(reference), std::set<std::vector<uint8_t>>(
                                       parade.tokens.begin(),
                                       parade.tokens.end()));
  // The limits are crossed halfway through the capture, inside a token.
  const int64_t half = static_cast<int64_t>(parade.audio.size() / 2 / 3);
  for (const int64_t start :
       {(int64_t{1} << 31) - half, (int64_t{1} << 32) - half,
        (int64_t{1} << 40) + 12345, int64_t{1} << 62}) {
    SCOPED_TRACE(start);
    decoder->Initialize(1, 44100.0f, start);
    EXPECT_EQ(decoder->baseband_num_discarded(), start);
    EXPECT_EQ(QueryEveryHalfSecond(decoder.get(), parade.audio), reference);
    EXPECT_GT(decoder->baseband_num_discarded(), start + half);
    EXPECT_EQ(decoder->acquisition_scorer().num_shifts_scored() - start,
              decoder->baseband_num_discarded() +
                  decoder->baseband_buffer_size() - start -
                  (decoder->acquisition_scorer().frame_size() - 1));
  }
}

// One sample that is no audio, in the middle of the second token, spoils at
// most that token: every later one is still found.
TEST(DsssEndToEndTest, ABadSampleSpoilsAtMostTheTokenItOverlaps) {
  const TokenParade parade = MakeTokenParade();
  const size_t bad_position =
      TokenParade::kFirstStart + TokenParade::kSpacing + 15000;
  std::set<std::vector<uint8_t>> expected(parade.tokens.begin(),
                                          parade.tokens.end());
  expected.erase(parade.tokens[1]);
  for (const float bad : BadSampleValues()) {
    SCOPED_TRACE(bad);
    for (const int channels : {1, 2}) {
      SCOPED_TRACE(testing::Message() << channels << " channels");
      std::vector<float> audio = parade.audio;
      audio[bad_position] = bad;
      const std::vector<float> gains(channels, 1.0f);
      std::unique_ptr<DsssDecoder> decoder = MakeDecoder(channels, 44100.0f);
      std::set<std::vector<uint8_t>> found =
          BestTokens(QueryEveryHalfSecond(decoder.get(),
                                          Interleave(audio, gains)));
      found.erase(parade.tokens[1]);
      EXPECT_EQ(found, expected);
    }
  }
}

}  // namespace
}  // namespace audio_ondelnet
