#include "audiomodem/brisktone_decoder.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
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

TEST(BrisktoneDecoderChannelsTest, PreBufferKeepsWholeFrames) {
  // 7 channels do not divide 14400: the buffer keeps 2057 frames.
  auto dsss = std::make_unique<DsssDecoder>(
      std::make_unique<SymbolWaveCoder>(BrisktoneWaveformParams()),
      DsssDecoderParams());
  dsss->Initialize(7, kRate);
  BrisktoneDecoder decoder(std::move(dsss), MakeBrisktoneDetector(kRate, 7));
  std::vector<int16_t> all;
  for (int block = 0; block < 3; ++block) {
    std::vector<int16_t> samples(7000);
    for (int16_t& v : samples) v = static_cast<int16_t>(all.size() + (&v - samples.data()));
    decoder.ProcessSamples(samples.data(), 7000);
    all.insert(all.end(), samples.begin(), samples.end());
  }
  EXPECT_EQ(decoder.pre_buffer(),
            std::vector<int16_t>(all.end() - 14399, all.end()));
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
