#include "audiomodem/brisktone_detector.h"

#include <cmath>
#include <complex>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "audio/ondelnet/code_signal_generator.h"
#include "audio/ondelnet/ondelnet_encoder.h"
#include "audio/ondelnet/ondelnet_params.h"
#include "audio/ondelnet/symbol_wave_coder.h"
#include "audiomodem/testing/brisktone_waveform.h"
#include "gtest/gtest.h"

namespace audio_ondelnet {
namespace {

const std::vector<uint8_t> kToken = {0xC0, 0xFF, 0xEE, 0x01,
                                     0x23, 0x45, 0x67, 0x89};

// A DSSS token at |rate| Hz as 16-bit samples (peak half scale), in the
// waveform the detector is tuned to or in the library's default one.
std::vector<int16_t> EncodedToken(float rate, bool default_waveform = false) {
  if (!default_waveform) return EncodeBrisktoneToken(kToken, rate);
  DsssEncoderParams params;
  params.broadcast_sample_rate = rate;
  DsssEncoder encoder(
      std::make_unique<SymbolWaveCoder>(SymbolWaveCoderParams()), params);
  std::vector<float> samples;
  EXPECT_TRUE(encoder.Encode(kToken, &samples));
  std::vector<int16_t> pcm;
  for (float v : samples) pcm.push_back(static_cast<int16_t>(v * 32767.0f));
  return pcm;
}

std::vector<int16_t> WhiteNoise(size_t n, float stddev, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> normal(0.0f, stddev);
  std::vector<int16_t> out(n);
  for (int16_t& v : out) {
    v = static_cast<int16_t>(std::max(-32768.0f, std::min(32767.0f, normal(rng))));
  }
  return out;
}

TEST(BrisktoneDetectorTest, CreationNeedsAValidConfiguration) {
  EXPECT_EQ(MakeBrisktoneDetector(36993, 1), nullptr);  // centre above rate/2
  EXPECT_NE(MakeBrisktoneDetector(36994, 1), nullptr);
  EXPECT_EQ(MakeBrisktoneDetector(0, 1), nullptr);
  EXPECT_EQ(MakeBrisktoneDetector(-48000, 1), nullptr);
  // Channel counts below 1 count as 1.
  auto detector = MakeBrisktoneDetector(48000, 0);
  ASSERT_NE(detector, nullptr);
  EXPECT_EQ(detector->num_channels(), 1);

  struct Case {
    const char* what;
    void (*change)(BrisktoneDetectorConfig*);
  };
  const Case cases[] = {
      {"negative centre", [](BrisktoneDetectorConfig* c) { c->center_frequency = -1.0f; }},
      {"no output rate", [](BrisktoneDetectorConfig* c) { c->output_rate = 0; }},
      {"output above input",
       [](BrisktoneDetectorConfig* c) { c->output_rate = c->input_rate + 1; }},
      {"no history", [](BrisktoneDetectorConfig* c) { c->history_blocks = 0; }},
      {"long history", [](BrisktoneDetectorConfig* c) { c->history_blocks = 65; }},
      {"no peaks", [](BrisktoneDetectorConfig* c) { c->peaks_per_block = 0; }},
      {"many peaks", [](BrisktoneDetectorConfig* c) { c->peaks_per_block = 65; }},
      {"negative spread", [](BrisktoneDetectorConfig* c) { c->peak_spread = -1; }},
      {"wide spread", [](BrisktoneDetectorConfig* c) { c->peak_spread = 128; }},
      {"long block", [](BrisktoneDetectorConfig* c) { c->block_size = 4096; }},
      {"odd block", [](BrisktoneDetectorConfig* c) { c->block_size = 255; }},
      {"no template", [](BrisktoneDetectorConfig* c) { c->code_template = nullptr; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BrisktoneDetectorConfig config = MakeBrisktoneDetectorConfig(48000);
    ASSERT_TRUE(BrisktoneDetectorConfigValid(config));
    c.change(&config);
    EXPECT_FALSE(BrisktoneDetectorConfigValid(config));
    EXPECT_EQ(CreateBrisktoneMatchedFilter(config), nullptr);
    EXPECT_EQ(CreateBrisktoneStreamState(config), nullptr);
  }
  BrisktoneDetectorConfig edge = MakeBrisktoneDetectorConfig(48000);
  edge.history_blocks = 64;
  edge.peaks_per_block = 64;
  edge.peak_spread = 127;
  EXPECT_TRUE(BrisktoneDetectorConfigValid(edge));
}

TEST(BrisktoneDetectorTest, SilenceScoresZeroAndBlocksFollowTheBasebandRate) {
  for (int rate : {48000, 44100}) {
    SCOPED_TRACE(rate);
    auto detector = MakeBrisktoneDetector(rate, 1);
    ASSERT_NE(detector, nullptr);
    // 100 blocks' worth of input at this rate, in uneven calls.
    const int total = static_cast<int>(100 * 256 * (rate * 2032.0 / 12288000.0));
    const std::vector<int16_t> zeros(total, 0);
    int done = 0;
    for (int call = 0; done < total; ++call) {
      const int n = std::min(total - done, 700 + 913 * (call % 5));
      EXPECT_FALSE(detector->Detect(zeros.data() + done, n));
      done += n;
    }
    // The filters hold back a few input samples.
    EXPECT_GE(detector->blocks_completed(), 99);
    EXPECT_LE(detector->blocks_completed(), 100);
    EXPECT_EQ(detector->last_block_score(), 0.0f);
  }
}

TEST(BrisktoneDetectorTest, DetectsADsssTokenButNotNoise) {
  for (int rate : {48000, 44100}) {
    SCOPED_TRACE(rate);
    auto detector = MakeBrisktoneDetector(rate, 1);
    ASSERT_NE(detector, nullptr);
    const std::vector<int16_t> noise = WhiteNoise(5 * rate, 3000.0f, rate);
    for (size_t pos = 0; pos < noise.size(); pos += 4096) {
      const int n = static_cast<int>(std::min<size_t>(4096, noise.size() - pos));
      ASSERT_FALSE(detector->Detect(noise.data() + pos, n)) << pos;
    }
    EXPECT_GT(detector->last_block_score(), 0.0f);

    for (bool default_waveform : {false, true}) {
      SCOPED_TRACE(default_waveform ? "default waveform" : "tuned waveform");
      const std::vector<int16_t> token =
          EncodedToken(static_cast<float>(rate), default_waveform);
      int detections = 0;
      for (size_t pos = 0; pos < token.size(); pos += 4096) {
        const int n = static_cast<int>(std::min<size_t>(4096, token.size() - pos));
        detections += detector->Detect(token.data() + pos, n);
      }
      // Every call that completes a block inside the token hears it.
      EXPECT_GE(detections, default_waveform ? 1 : 6);
    }
  }
}

TEST(BrisktoneDetectorTest, OnlyBlocksCompletedInTheCallCount) {
  auto detector = MakeBrisktoneDetector(48000, 1);
  ASSERT_NE(detector, nullptr);
  const std::vector<int16_t> token = EncodedToken(48000.0f);
  // Run into the token until one call detects it.
  size_t pos = 0;
  bool detected = false;
  while (!detected && pos + 2000 < token.size()) {
    detected = detector->Detect(token.data() + pos, 1000);
    pos += 1000;
  }
  ASSERT_TRUE(detected);
  // Calls of 100 samples of the same signal complete no block until about
  // 2032 samples have gone in; they report false, and the call that
  // completes the block continues it.
  const int64_t blocks = detector->blocks_completed();
  int calls = 0;
  while (detector->blocks_completed() == blocks) {
    const bool result = detector->Detect(token.data() + pos, 100);
    pos += 100;
    ++calls;
    if (detector->blocks_completed() == blocks) {
      EXPECT_FALSE(result) << calls;
    }
  }
  EXPECT_LE(calls, 21);
  EXPECT_GT(detector->last_block_score(), 25.0f);
}

TEST(BrisktoneDetectorTest, StereoIsTheTruncatedMeanOfTheFirstTwoChannels) {
  auto stereo = MakeBrisktoneDetector(48000, 3);
  auto mono = MakeBrisktoneDetector(48000, 1);
  ASSERT_NE(stereo, nullptr);
  ASSERT_NE(mono, nullptr);
  const std::vector<int16_t> token = EncodedToken(48000.0f);
  const std::vector<int16_t> noise = WhiteNoise(token.size(), 2000.0f, 3);
  std::vector<int16_t> interleaved, mean;
  for (size_t i = 0; i < token.size(); ++i) {
    const int16_t left = token[i], right = noise[i];
    interleaved.insert(interleaved.end(), {left, right, 32767});
    mean.push_back(static_cast<int16_t>((left + right) / 2));
  }
  // 1000 frames per call; the stereo side's last call of each pair holds an
  // incomplete frame that is dropped, and nothing past it is read.
  for (size_t frame = 0; frame + 1000 <= mean.size(); frame += 1000) {
    const int extra = (frame / 1000) % 2 == 0 ? 0 : 2;
    std::vector<int16_t> block(interleaved.begin() + 3 * frame,
                               interleaved.begin() + 3 * (frame + 1000) + extra);
    const bool s = stereo->Detect(block.data(), static_cast<int>(block.size()));
    const bool m = mono->Detect(mean.data() + frame, 1000);
    EXPECT_EQ(s, m);
    ASSERT_EQ(stereo->blocks_completed(), mono->blocks_completed());
    EXPECT_EQ(stereo->last_block_score(), mono->last_block_score());
  }
  EXPECT_GT(mono->blocks_completed(), 10);
  // Empty or absent input changes nothing.
  EXPECT_FALSE(stereo->Detect(nullptr, 100));
  EXPECT_FALSE(stereo->Detect(interleaved.data(), 0));
  EXPECT_FALSE(stereo->Detect(interleaved.data(), -5));
  EXPECT_FALSE(stereo->Detect(interleaved.data(), 2));  // no whole frame
}

// The detector's chain written out sample by sample, as plainly as possible:
// an input sample is mixed, pushed through the fractional decimator and the
// half-band stages as soon as each can produce, and the baseband samples
// are cut into blocks that the library's correlation and peak tracker score.
// The streaming detector must agree with it bit for bit.
class ReferenceDetector {
 public:
  ReferenceDetector(int32_t rate, int channels)
      : config_(MakeBrisktoneDetectorConfig(rate)),
        setup_(ComputeBrisktoneDownConverterSetup(config_)),
        channels_(channels),
        stages_(setup_.num_stages + 1),
        filter_(CreateBrisktoneMatchedFilter(config_)),
        tracker_(CreateBrisktonePeakTracker(config_.block_size, config_.history_blocks,
                                            config_.peaks_per_block,
                                            config_.peak_spread)) {
    for (int j = 0; j < 5120; ++j) {
      sine_.push_back(static_cast<float>(std::sin(2.0 * M_PI * j / 4096)));
    }
  }
  ~ReferenceDetector() {
    DestroyBrisktoneMatchedFilter(filter_);
    DestroyBrisktonePeakTracker(tracker_);
  }
  bool ok() const { return filter_ != nullptr && tracker_ != nullptr; }

  bool Detect(const int16_t* samples, int count) {
    float score = 0.0f;
    for (int f = 0; f + channels_ <= count; f += channels_) {
      const int x = channels_ == 1 ? samples[f] : (samples[f] + samples[f + 1]) / 2;
      const int i = static_cast<int>(phase_ >> 20);
      phase_ += setup_.phase_increment;
      const float xf = static_cast<float>(x);
      stages_[0].push_back({xf * sine_[i + 1024], xf * sine_[i]});
      Drain(&score);
    }
    return score > 25.0f;
  }
  int64_t blocks() const { return blocks_; }
  float last_score() const { return last_score_; }

 private:
  static float H(double x0, double x2, double x3, double x4, double x6) {
    return static_cast<float>(x3 + 0.573159168 * (x2 + x4) - 0.063684352 * (x0 + x6));
  }
  static std::complex<float> H(const std::complex<float>* x) {
    return {H(x[0].real(), x[2].real(), x[3].real(), x[4].real(), x[6].real()),
            H(x[0].imag(), x[2].imag(), x[3].imag(), x[4].imag(), x[6].imag())};
  }

  // Runs every stage that has enough input, lowest first.
  void Drain(float* score) {
    const size_t k = stages_.size() - 1;
    for (size_t s = 0; s <= k; ++s) {
      std::vector<std::complex<float>>& in = stages_[s];
      size_t& pos = read_[s];
      while (pos + 7 <= in.size()) {
        const std::complex<float> y = H(&in[pos]);
        if (s == 0) {
          accumulator_ += setup_.b;
          pos += 1;
          if (accumulator_ >= setup_.a) {
            accumulator_ -= setup_.a;
            pos += 1;
          }
        } else {
          pos += 2;
        }
        if (s < k) {
          stages_[s + 1].push_back(y);
        } else {
          Emit(y, score);
        }
      }
      in.erase(in.begin(), in.begin() + pos);
      pos = 0;
    }
  }

  void Emit(std::complex<float> y, float* score) {
    block_.push_back(y);
    if (block_.size() < static_cast<size_t>(config_.block_size)) return;
    std::vector<std::complex<float>> scratch(block_.size()), r(block_.size());
    CorrelateBrisktoneBlock(filter_, block_.data(), scratch.data(), r.data());
    last_score_ = UpdateBrisktonePeakTracker(tracker_, r.data());
    *score = std::max(*score, last_score_);
    ++blocks_;
    block_.clear();
  }

  BrisktoneDetectorConfig config_;
  BrisktoneDownConverterSetup setup_;
  int channels_;
  uint32_t phase_ = 0;
  uint64_t accumulator_ = 0;
  std::vector<float> sine_;
  std::vector<std::vector<std::complex<float>>> stages_;  // input of each stage
  size_t read_[24] = {};
  std::vector<std::complex<float>> block_;
  BrisktoneMatchedFilter* filter_;
  BrisktonePeakTracker* tracker_;
  int64_t blocks_ = 0;
  float last_score_ = 0.0f;
};

TEST(BrisktoneDetectorTest, StreamMatchesTheSampleBySampleChain) {
  // Noise with tokens every other 2 s, cut into calls from 1 sample to far
  // more than a block; every call must agree with the reference on its
  // decision, on the blocks completed so far and on the last block's score.
  struct Case {
    int32_t rate;
    int channels;
  };
  // The lowest rate gives the fractional decimator the most outputs per
  // input, and so the fullest stage buffers: a schedule that lets a buffer
  // limit a stage shows there first, with mono's long calls.
  const Case cases[] = {{48000, 1}, {48000, 2}, {44100, 1},
                        {36994, 1}, {36994, 2}, {96000, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.channels << " channels");
    const size_t frames = static_cast<size_t>(c.rate) * 8;
    const std::vector<int16_t> token = EncodedToken(static_cast<float>(c.rate));
    const std::vector<int16_t> noise = WhiteNoise(frames * c.channels, 2500.0f, c.rate);
    std::vector<int16_t> audio = noise;
    const size_t period = static_cast<size_t>(c.rate) * 2;
    for (size_t start = period; start < frames; start += 2 * period) {
      for (size_t i = 0; i < token.size() && start + i < frames; ++i) {
        int16_t& v = audio[(start + i) * c.channels];
        v = static_cast<int16_t>(std::max(-32768, std::min(32767, v + token[i])));
      }
    }
    auto detector = MakeBrisktoneDetector(c.rate, c.channels);
    ReferenceDetector reference(c.rate, c.channels);
    ASSERT_NE(detector, nullptr);
    ASSERT_TRUE(reference.ok());
    std::mt19937 rng(c.rate + c.channels);
    const int sizes[] = {1, 7, 300, 2031, 6000, 40000};
    int detections = 0;
    for (size_t pos = 0; pos < audio.size();) {
      const int limit = sizes[rng() % 6];
      const int n = static_cast<int>(std::min<size_t>(1 + rng() % limit, audio.size() - pos));
      const bool expected = reference.Detect(audio.data() + pos, n);
      ASSERT_EQ(detector->Detect(audio.data() + pos, n), expected) << pos;
      ASSERT_EQ(detector->blocks_completed(), reference.blocks()) << pos;
      ASSERT_EQ(detector->last_block_score(), reference.last_score()) << pos;
      detections += expected;
      pos += n;
    }
    EXPECT_GT(reference.blocks(), 180);
    EXPECT_GT(detections, 2);
  }
}

}  // namespace
}  // namespace audio_ondelnet
