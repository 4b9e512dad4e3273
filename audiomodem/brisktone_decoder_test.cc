#include "audiomodem/brisktone_decoder.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <set>
#include <type_traits>
#include <utility>
#include <vector>

#include "audio/ondelnet/ondelnet_decoder.h"
#include "audio/ondelnet/ondelnet_params.h"
#include "audio/ondelnet/symbol_wave_coder.h"
#include "audiomodem/brisktone_detector.h"
#include "audiomodem/testing/brisktone_waveform.h"
#include "gtest/gtest.h"

namespace audio_ondelnet {
namespace {

using std::chrono::milliseconds;

constexpr int kRate = 48000;
constexpr int kBlock = 4096;
const std::vector<uint8_t> kToken = {0xC0, 0xFF, 0xEE, 0x01,
                                     0x23, 0x45, 0x67, 0x89};

std::vector<int16_t> EncodedToken() { return EncodeBrisktoneToken(kToken, kRate); }

class BrisktoneDecoderTest : public ::testing::Test {
 protected:
  BrisktoneDecoderTest()
      : now_(std::chrono::system_clock::time_point() + std::chrono::hours(1000)) {
    Restart();
  }

  // A new gate around a new DSSS decoder, initialised for 48 kHz mono.
  void Restart() {
    auto dsss = std::make_unique<DsssDecoder>(
        std::make_unique<SymbolWaveCoder>(BrisktoneWaveformParams()),
        DsssDecoderParams());
    dsss->Initialize(1, kRate);
    decoder_ = std::make_unique<BrisktoneDecoder>(
        std::move(dsss), MakeBrisktoneDetector(kRate, 1), [this] { return now_; });
  }

  // Feeds |audio| in blocks of kBlock samples.
  void Feed(const std::vector<int16_t>& audio) {
    for (size_t pos = 0; pos < audio.size(); pos += kBlock) {
      const int n = static_cast<int>(std::min<size_t>(kBlock, audio.size() - pos));
      decoder_->ProcessSamples(audio.data() + pos, n);
    }
  }

  int64_t DsssSamples() const {
    return decoder_->dsss_decoder()->num_received_samples();
  }

  std::chrono::system_clock::time_point now_;  // the decoder's clock
  std::unique_ptr<BrisktoneDecoder> decoder_;
};

TEST_F(BrisktoneDecoderTest, ClosedGateKeepsTheDsssDecoderIdle) {
  EXPECT_EQ(decoder_->GetTokenLengthBytes(), 8);
  std::mt19937 rng(1);
  std::normal_distribution<float> normal(0.0f, 4000.0f);
  std::vector<int16_t> audio(3 * kRate, 0);  // a second of silence, then noise
  for (size_t i = kRate; i < audio.size(); ++i) {
    audio[i] = static_cast<int16_t>(std::max(-32768.0f, std::min(32767.0f, normal(rng))));
  }
  DecodeResults results;
  results.times = {42.0f};
  for (size_t pos = 0; pos < audio.size(); pos += kBlock) {
    const int n = static_cast<int>(std::min<size_t>(kBlock, audio.size() - pos));
    decoder_->ProcessSamples(audio.data() + pos, n);
    EXPECT_FALSE(decoder_->DetectBroadcaster());
    EXPECT_FALSE(decoder_->GetToken(&results));
  }
  EXPECT_FALSE(decoder_->triggered());
  EXPECT_EQ(DsssSamples(), 0);
  EXPECT_EQ(results.times, std::vector<float>{42.0f});  // untouched
  EXPECT_EQ(decoder_->pre_buffer().size(), 14400u);
}

TEST_F(BrisktoneDecoderTest, PreBufferHoldsTheNewestSamples) {
  auto ramp = [](int n, int start) {
    std::vector<int16_t> v(n);
    for (int i = 0; i < n; ++i) v[i] = static_cast<int16_t>((start + i) % 30000);
    return v;
  };
  // A block longer than the buffer leaves its last 14400 samples.
  const std::vector<int16_t> long_block = ramp(20000, 0);
  decoder_->ProcessSamples(long_block.data(), 20000);
  EXPECT_EQ(decoder_->pre_buffer(),
            std::vector<int16_t>(long_block.begin() + 5600, long_block.end()));

  // 10000 and then 8000 samples: the last 6400 of the first block, then the
  // whole second one.
  const std::vector<int16_t> first = ramp(10000, 100), second = ramp(8000, 20000);
  Restart();
  decoder_->ProcessSamples(first.data(), 10000);
  EXPECT_EQ(decoder_->pre_buffer(), first);
  decoder_->ProcessSamples(second.data(), 8000);
  std::vector<int16_t> expected(first.begin() + 3600, first.end());
  expected.insert(expected.end(), second.begin(), second.end());
  EXPECT_EQ(decoder_->pre_buffer(), expected);
  decoder_->ProcessSamples(nullptr, 100);
  decoder_->ProcessSamples(second.data(), 0);
  EXPECT_EQ(decoder_->pre_buffer(), expected);
  EXPECT_FALSE(decoder_->triggered());
}

TEST_F(BrisktoneDecoderTest, OpensOnATokenDecodesItAndClosesAfterASecond) {
  std::vector<int16_t> audio(kRate / 2, 0);
  const std::vector<int16_t> token = EncodedToken();
  audio.insert(audio.end(), token.begin(), token.end());
  audio.insert(audio.end(), kRate / 2, 0);

  // Up to the opening block, audio only fills the pre-buffer; the DSSS
  // decoder then receives all of it, ending with that block.
  size_t pos = 0;
  while (!decoder_->triggered() && pos < audio.size()) {
    const size_t held = decoder_->pre_buffer().size();
    const int n = static_cast<int>(std::min<size_t>(kBlock, audio.size() - pos));
    decoder_->ProcessSamples(audio.data() + pos, n);
    pos += n;
    if (decoder_->triggered()) {
      EXPECT_EQ(DsssSamples(), static_cast<int64_t>(std::min<size_t>(14400, held + n)));
    } else {
      EXPECT_EQ(DsssSamples(), 0);
    }
  }
  ASSERT_TRUE(decoder_->triggered());
  EXPECT_GT(pos, audio.size() / 2 - token.size() / 2);  // heard during the token
  EXPECT_TRUE(decoder_->pre_buffer().empty());

  // Later audio goes straight to the DSSS decoder.
  const int64_t before = DsssSamples();
  std::vector<int16_t> rest(audio.begin() + pos, audio.end());
  Feed(rest);
  EXPECT_EQ(DsssSamples(), before + static_cast<int64_t>(rest.size()));
  EXPECT_TRUE(decoder_->pre_buffer().empty());

  DecodeResults results;
  ASSERT_TRUE(decoder_->GetToken(&results));  // confirmation at t0
  EXPECT_EQ(results.token_candidates[0].bytes, kToken);

  // Wiping keeps the gate open; afterwards the DSSS decoder finds nothing.
  const auto t0 = now_;
  decoder_->WipeInternalData();
  EXPECT_TRUE(decoder_->triggered());
  now_ = t0 + milliseconds(1000);
  EXPECT_FALSE(decoder_->GetToken(&results));
  EXPECT_TRUE(decoder_->triggered());
  now_ = t0 + milliseconds(1001);
  EXPECT_FALSE(decoder_->GetToken(&results));
  EXPECT_FALSE(decoder_->triggered());
  // Closed again: queries answer at once, audio goes to the pre-buffer.
  EXPECT_FALSE(decoder_->DetectBroadcaster());
  EXPECT_TRUE(decoder_->pre_buffer().empty());
  const int64_t closed_at = DsssSamples();
  const std::vector<int16_t> silence(1000, 0);
  decoder_->ProcessSamples(silence.data(), 1000);
  EXPECT_EQ(DsssSamples(), closed_at);
  EXPECT_EQ(decoder_->pre_buffer().size(), 1000u);
}

TEST_F(BrisktoneDecoderTest, ConfirmationsKeepTheGateOpen) {
  const std::vector<int16_t> token = EncodedToken();
  Feed(token);
  ASSERT_TRUE(decoder_->triggered());  // opened at t0
  const auto t0 = now_;
  // Not enough audio yet for a broadcaster or a token: false results, but
  // within the second after the opening.
  now_ = t0 + milliseconds(999);
  DecodeResults results;
  decoder_->GetToken(&results);
  EXPECT_TRUE(decoder_->triggered());
  // A confirmation at t0 + 1500 holds the gate until t0 + 2500.
  std::vector<int16_t> tail(kRate / 2, 0);
  Feed(tail);
  now_ = t0 + milliseconds(1500);
  ASSERT_TRUE(decoder_->GetToken(&results));
  decoder_->WipeInternalData();
  now_ = t0 + milliseconds(2500);
  EXPECT_FALSE(decoder_->DetectBroadcaster());
  EXPECT_TRUE(decoder_->triggered());
  now_ = t0 + milliseconds(2501);
  EXPECT_FALSE(decoder_->DetectBroadcaster());
  EXPECT_FALSE(decoder_->triggered());
}

// A token parade through the gate at 48 kHz: five different tokens, 6 s
// apart (the gate closes between them), in noise 20 dB below them.
struct GateParade {
  std::vector<std::vector<uint8_t>> tokens;
  std::vector<int16_t> audio;
};

GateParade MakeGateParade() {
  GateParade parade;
  std::mt19937 rng(31);
  const size_t spacing = kRate * 6;
  std::vector<float> audio(kRate / 2 + 5 * spacing, 0.0f);
  double power = 0.0;
  for (size_t t = 0; t < 5; ++t) {
    std::vector<uint8_t> bytes(8);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
    const std::vector<int16_t> token = EncodeBrisktoneToken(bytes, kRate);
    power = 0.0;
    for (int16_t v : token) power += static_cast<double>(v) * v;
    power /= static_cast<double>(token.size());
    for (size_t i = 0; i < token.size(); ++i) {
      audio[kRate / 2 + t * spacing + i] = token[i];
    }
    parade.tokens.push_back(bytes);
  }
  std::normal_distribution<float> noise(
      0.0f, static_cast<float>(std::sqrt(power / 100.0)));
  for (float v : audio) {
    const float x = v + noise(rng);
    parade.audio.push_back(
        static_cast<int16_t>(std::max(-32768.0f, std::min(32767.0f, x))));
  }
  return parade;
}

// What a GetToken through the gate returned, and what was held then.
struct GateQuery {
  bool found = false;
  std::vector<uint8_t> best;
  bool open = false;
  size_t pre_buffered = 0;
  int held_baseband = 0;
  int cached_frames = 0;
  int64_t dsss_samples = 0;  // what the gate has let through so far
  bool operator==(const GateQuery& o) const {
    return found == o.found && best == o.best && open == o.open &&
           pre_buffered == o.pre_buffered && held_baseband == o.held_baseband &&
           cached_frames == o.cached_frames && dsss_samples == o.dsss_samples;
  }
};

// Streams |audio| through a new gate in 4096-sample blocks, the clock
// following the audio, with a token query every half second.
template <typename Start>
std::vector<GateQuery> QueryThroughGate(const std::vector<int16_t>& audio,
                                        Start start_dsss) {
  auto dsss = std::make_unique<DsssDecoder>(
      std::make_unique<SymbolWaveCoder>(BrisktoneWaveformParams()),
      DsssDecoderParams());
  start_dsss(dsss.get());
  std::chrono::system_clock::time_point now{};
  BrisktoneDecoder gate(std::move(dsss), MakeBrisktoneDetector(kRate, 1),
                        [&now] { return now; });
  std::vector<GateQuery> queries;
  size_t next_query = kRate / 2;
  for (size_t pos = 0; pos < audio.size(); pos += kBlock) {
    const int n = static_cast<int>(std::min<size_t>(kBlock, audio.size() - pos));
    gate.ProcessSamples(audio.data() + pos, n);
    now = std::chrono::system_clock::time_point{} +
          milliseconds((pos + n) * 1000 / kRate);
    if (pos + n < next_query) continue;
    next_query += kRate / 2;
    GateQuery q;
    DecodeResults results;
    q.found = gate.GetToken(&results);
    if (q.found) q.best = results.token_candidates[0].bytes;
    q.open = gate.triggered();
    q.pre_buffered = gate.pre_buffer().size();
    q.held_baseband = gate.dsss_decoder()->baseband_buffer_size();
    q.cached_frames = gate.dsss_decoder()->symbol_score_cache_size();
    q.dsss_samples = gate.dsss_decoder()->num_received_samples();
    queries.push_back(q);
  }
  return queries;
}

// Whether the DSSS decoder can start its stream at a given baseband
// position (Initialize(channels, rate, first_position)), so that a test can
// cross its counter limits without days of audio.
template <typename D, typename = void>
struct StartsAnywhere : std::false_type {};
template <typename D>
struct StartsAnywhere<D, std::void_t<decltype(std::declval<D&>().Initialize(
                             1, 1.0f, int64_t{0}))>> : std::true_type {};

template <typename D>
bool InitializeAt(D* decoder, int64_t first_position) {
  if constexpr (StartsAnywhere<D>::value) {
    decoder->Initialize(1, kRate, first_position);
    return true;
  } else {
    (void)decoder;
    (void)first_position;
    return false;
  }
}

// The gated receiver runs for months: the gate and the detector hold no
// count that grows with the stream (the detector's phase wraps by design;
// its block count is 64-bit), and behind the gate the DSSS decoder's
// positions pass 2^31 and 2^32 baseband samples (49.7 and 99.4 hours at
// 48 kHz) and far beyond without a change in what is found or held.
TEST(BrisktoneDecoderEnduranceTest, GateDecodesAcrossPositionLimits) {
  if (!StartsAnywhere<DsssDecoder>::value) {
    GTEST_SKIP() << "the DSSS decoder cannot start at a far stream position";
  }
  const GateParade parade = MakeGateParade();
  const std::vector<GateQuery> reference = QueryThroughGate(
      parade.audio, [](DsssDecoder* d) { d->Initialize(1, kRate); });
  std::set<std::vector<uint8_t>> found;
  size_t closed = 0;
  for (const GateQuery& q : reference) {
    if (q.found) found.insert(q.best);
    closed += !q.open;
  }
  for (const std::vector<uint8_t>& token : parade.tokens) {
    ASSERT_EQ(found.count(token), 1u) << testing::PrintToString(token);
  }
  EXPECT_GT(closed, 2u);  // the gate closes between tokens
  // The limits fall halfway through what the DSSS decoder gets (its
  // baseband runs at a quarter of the input rate).
  const int64_t inside = reference.back().dsss_samples / 4 / 2;
  for (const int64_t start :
       {(int64_t{1} << 31) - inside, (int64_t{1} << 32) - inside,
        (int64_t{1} << 40) + 12345, int64_t{1} << 62}) {
    SCOPED_TRACE(start);
    const std::vector<GateQuery> queries =
        QueryThroughGate(parade.audio, [start](DsssDecoder* d) {
          ASSERT_TRUE(InitializeAt(d, start));
        });
    EXPECT_EQ(queries, reference);
  }
}

// |token| once, 0.5 s of silence around it, on every one of |channels|.
std::vector<int16_t> QuietTokenQuiet(const std::vector<int16_t>& token, int rate,
                                     int channels) {
  std::vector<int16_t> mono(static_cast<size_t>(rate / 2), 0);
  mono.insert(mono.end(), token.begin(), token.end());
  mono.insert(mono.end(), static_cast<size_t>(rate / 2), 0);
  std::vector<int16_t> audio;
  audio.reserve(mono.size() * channels);
  for (int16_t v : mono) audio.insert(audio.end(), static_cast<size_t>(channels), v);
  return audio;
}

// Whatever the block a capture delivers, and whatever the format, the gate
// hands the DSSS decoder the token's start: the opening block whole, and
// the same time of audio before it at every channel count and rate.
TEST(BrisktoneDecoderBlocksTest, EveryBlockSizeChannelCountAndRateKeepsTheToken) {
  struct Case {
    int rate;
    int channels;
    std::vector<size_t> blocks;  // frames; 0 is the whole audio at once
  };
  const Case cases[] = {
      {48000, 1, {480, 4800, 14400, 16000, 32768, 109456, 0}},
      {48000, 2, {480, 4096, 16384, 0}},
      {48000, 4, {4096, 0}},
      {48000, 6, {1024, 4096, 0}},
      {48000, 8, {4096}},
      {96000, 2, {4096, 0}},
      {192000, 1, {4096, 0}},
  };
  for (const Case& c : cases) {
    const std::vector<int16_t> audio =
        QuietTokenQuiet(EncodeBrisktoneToken(kToken, static_cast<float>(c.rate)), c.rate,
                        c.channels);
    for (size_t frames : c.blocks) {
      SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.channels
                                      << " channels, blocks of " << frames << " frames");
      auto dsss = std::make_unique<DsssDecoder>(
          std::make_unique<SymbolWaveCoder>(BrisktoneWaveformParams()), DsssDecoderParams());
      dsss->Initialize(c.channels, static_cast<float>(c.rate));
      BrisktoneDecoder gate(std::move(dsss), MakeBrisktoneDetector(c.rate, c.channels));
      const size_t block = frames == 0 ? audio.size() : frames * c.channels;
      for (size_t pos = 0; pos < audio.size(); pos += block) {
        gate.ProcessSamples(audio.data() + pos,
                            static_cast<int>(std::min(block, audio.size() - pos)));
      }
      EXPECT_TRUE(gate.triggered());
      // Nothing is lost: the decoder hears the token and what follows it.
      EXPECT_GE(gate.dsss_decoder()->num_received_samples(),
                static_cast<int64_t>(audio.size() / c.channels - c.rate / 2));
      DecodeResults results;
      const bool found = gate.GetToken(&results);
      EXPECT_TRUE(found);
      if (found) {
        EXPECT_EQ(results.token_candidates[0].bytes, kToken);
      }
    }
  }
}

TEST(BrisktoneDecoderChannelsTest, PreBufferHoldsAFixedTimeInWholeFrames) {
  struct Case {
    int rate;
    int channels;
    size_t capacity;  // 0.3 s of frames
  };
  for (const Case& c : {Case{48000, 7, 14400 * 7}, Case{96000, 2, 28800 * 2},
                        Case{44100, 1, 13230}, Case{192000, 1, 57600}}) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.channels << " channels");
    auto dsss = std::make_unique<DsssDecoder>(
        std::make_unique<SymbolWaveCoder>(BrisktoneWaveformParams()), DsssDecoderParams());
    dsss->Initialize(c.channels, static_cast<float>(c.rate));
    BrisktoneDecoder decoder(std::move(dsss), MakeBrisktoneDetector(c.rate, c.channels));
    EXPECT_EQ(decoder.pre_buffer_capacity(), static_cast<int>(c.capacity));
    std::vector<int16_t> all;
    while (all.size() < c.capacity + 7000) {
      std::vector<int16_t> samples(7000);
      for (int16_t& v : samples) v = static_cast<int16_t>(all.size() + (&v - samples.data()));
      decoder.ProcessSamples(samples.data(), 7000);
      all.insert(all.end(), samples.begin(), samples.end());
    }
    EXPECT_EQ(decoder.pre_buffer(),
              std::vector<int16_t>(all.end() - static_cast<std::ptrdiff_t>(c.capacity), all.end()));
  }
}

TEST(BrisktoneDecoderDeathTest, NullPartsAreFatal) {
  auto dsss = [] {
    return std::make_unique<DsssDecoder>(
        std::make_unique<SymbolWaveCoder>(BrisktoneWaveformParams()),
        DsssDecoderParams());
  };
  EXPECT_DEATH(BrisktoneDecoder(nullptr, nullptr),
               "'dsss_decoder' Must be non NULL");
  EXPECT_DEATH(BrisktoneDecoder(dsss(), MakeBrisktoneDetector(36993, 1)),
               "'brisktone_detector' Must be non NULL");
}

}  // namespace
}  // namespace audio_ondelnet
