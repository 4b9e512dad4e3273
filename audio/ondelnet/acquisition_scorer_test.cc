#include "audio/ondelnet/acquisition_scorer.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <cstdint>
#include <vector>

#include "audio/ondelnet/testing/noise.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace audio_ondelnet {
namespace {

constexpr int kFrame = 635;         // baseband frame of the default modem
constexpr int kChunks = 16;
constexpr int kWindow = 2573;       // 0.175 s at the 14700 Hz baseband rate
constexpr float kSigma = 750.0f;

// A random +-1 code of |length| chips, fixed by |seed|.
std::vector<float> RandomCode(int length, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<float> code(length);
  for (float& c : code) c = (rng() & 1) ? 1.0f : -1.0f;
  return code;
}

// The default acquisition grid: -2.4 ... 2.4 cycles per frame, step 0.3.
std::vector<float> DefaultFrequencies() {
  std::vector<float> f;
  for (int i = -8; i <= 8; ++i) f.push_back(static_cast<float>(i) * 0.3f);
  return f;
}

// The code repeated with period F in the real part over noise, the
// imaginary part noise only; |start| samples of noise come first.
void CodeInNoise(const std::vector<float>& code, int start, int length,
                 std::vector<float>* re, std::vector<float>* im) {
  *re = Noise(length, 0.5f, 1);
  *im = Noise(length, 0.5f, 2);
  const int f = static_cast<int>(code.size());
  for (int i = start; i < length; ++i) (*re)[i] += code[(i - start) % f];
}

std::vector<float> ScoreInBlocks(AcquisitionScorer* scorer,
                                 const std::vector<float>& re,
                                 const std::vector<float>& im,
                                 const std::vector<int>& blocks) {
  std::vector<float> all, part;
  size_t pos = 0;
  for (size_t b = 0; pos < re.size(); ++b) {
    const size_t n =
        std::min<size_t>(blocks[b % blocks.size()], re.size() - pos);
    scorer->ComputeScores(Span<const float>(re.data() + pos, n),
                          Span<const float>(im.data() + pos, n), &part);
    all.insert(all.end(), part.begin(), part.end());
    pos += n;
  }
  return all;
}

TEST(AcquisitionScorerTest, DefaultSizes) {
  AcquisitionScorer scorer(RandomCode(kFrame, 7), DefaultFrequencies(),
                           kChunks, kWindow, kSigma);
  EXPECT_EQ(scorer.frame_size(), 635);
  EXPECT_EQ(scorer.num_frequencies(), 17);
  EXPECT_EQ(scorer.detection_window_size(), 2573);
  EXPECT_EQ(scorer.detection_num_frames(), 3);
  EXPECT_EQ(scorer.detection_num_shifts(), 669);
  EXPECT_EQ(scorer.chunk_size(), 40);
  EXPECT_EQ(scorer.last_chunk_size(), 35);
  EXPECT_EQ(scorer.ring_capacity(), 4096);
  EXPECT_EQ(scorer.noise_delay(), 216);
  EXPECT_EQ(scorer.noise_init_length(), 216);
  EXPECT_NEAR(scorer.noise_alpha(), 0.0091950f, 1e-6f);
}

TEST(AcquisitionScorerTest, ShortWindowIsRaisedToTwoFrames) {
  AcquisitionScorer scorer(RandomCode(100, 7), DefaultFrequencies(), 4, 10,
                           kSigma);
  EXPECT_EQ(scorer.detection_window_size(), 199);
  EXPECT_EQ(scorer.detection_num_frames(), 1);
  EXPECT_EQ(scorer.detection_num_shifts(), 100);
}

TEST(AcquisitionScorerDeathTest, InvalidSetUps) {
  EXPECT_DEATH(AcquisitionScorer(RandomCode(100, 7), DefaultFrequencies(), 0,
                                 kWindow, kSigma),
               "Check failed: num_chunks_ > 0");
  // 10 samples in chunks of 2 leave nothing for the sixth chunk.
  EXPECT_DEATH(AcquisitionScorer(RandomCode(10, 7), DefaultFrequencies(), 6,
                                 30, kSigma),
               "Check failed: last_chunk_size_ > 0");
  EXPECT_DEATH(AcquisitionScorer(RandomCode(100, 7), DefaultFrequencies(), 4,
                                 kWindow, 0.0f),
               "Check failed: sigma > 0.0f");
}

TEST(AcquisitionScorerDeathTest, MismatchedLengthsWarnThenEnd) {
  AcquisitionScorer scorer(RandomCode(100, 7), DefaultFrequencies(), 4, 300,
                           kSigma);
  std::vector<float> re(10), im(9), scores;
  EXPECT_DEATH(scorer.ComputeScores(re, im, &scores),
               "Baseband signal size mismatch: 10 vs. 9(.|\n)*Check failed: "
               "baseband_real_signal.size\\(\\) == "
               "baseband_imaginary_signal.size\\(\\)");
}

TEST(AcquisitionScorerTest, PeriodicCodePeaksAtFrameStarts) {
  const std::vector<float> code = RandomCode(kFrame, 11);
  AcquisitionScorer scorer(code, DefaultFrequencies(), kChunks, kWindow,
                           kSigma);
  std::vector<float> re, im;
  const int start = 1000;
  CodeInNoise(code, start, 12000, &re, &im);
  const std::vector<float> scores = ScoreInBlocks(&scorer, re, im, {4096});
  // One score per position whose frame and noise delay have arrived.
  ASSERT_EQ(scores.size(), re.size() - kFrame + 1 - 216);
  // Past the noise start-up, every frame's best position is a frame start.
  for (int frame_start = start + 3 * kFrame;
       frame_start + kFrame < static_cast<int>(scores.size());
       frame_start += kFrame) {
    SCOPED_TRACE(frame_start);
    const auto begin = scores.begin() + frame_start - kFrame / 2;
    const auto best = std::max_element(begin, begin + kFrame);
    EXPECT_EQ(best - scores.begin(), frame_start);
    EXPECT_GT(*best, 20.0f);
  }
}

TEST(AcquisitionScorerTest, BlockSizesDoNotChangeScores) {
  const std::vector<float> code = RandomCode(kFrame, 3);
  std::vector<float> re, im;
  CodeInNoise(code, 333, 9000, &re, &im);
  AcquisitionScorer one_call(code, DefaultFrequencies(), kChunks, kWindow,
                             kSigma);
  const std::vector<float> reference =
      ScoreInBlocks(&one_call, re, im, {static_cast<int>(re.size())});
  for (const std::vector<int>& blocks :
       std::vector<std::vector<int>>{{1}, {137}, {640, 3, 1, 2000}, {17, 511}}) {
    SCOPED_TRACE(blocks[0]);
    AcquisitionScorer scorer(code, DefaultFrequencies(), kChunks, kWindow,
                             kSigma);
    EXPECT_EQ(ScoreInBlocks(&scorer, re, im, blocks), reference);
  }
}

TEST(AcquisitionScorerTest, BatchedFormMatchesDirectForm) {
  const std::vector<float> code = RandomCode(kFrame, 5);
  std::vector<float> re, im;
  CodeInNoise(code, 50, 8000, &re, &im);
  // The default grid is symmetric about zero (paired rows); the second
  // one is not. The batched form writes its powers straight into the ring
  // of the broadcaster score when the ring has room past the detection
  // window (2573 in a ring of 4096), else through scratch (4090).
  const std::vector<float> uneven = {-0.5f, 0.0f, 0.4f, 1.1f};
  const struct {
    int window;
    std::vector<float> grid;
  } cases[] = {{kWindow, DefaultFrequencies()},
               {kWindow, uneven},
               {4090, DefaultFrequencies()},
               {4090, uneven}};
  for (const auto& c : cases) {
    const int window = c.window;
    const std::vector<float>& grid = c.grid;
    SCOPED_TRACE(testing::Message() << grid.size() << " frequencies, window "
                                    << window);
    AcquisitionScorer fast(code, grid, kChunks, window, kSigma);
    AcquisitionScorer direct(code, grid, kChunks, window, kSigma);
    std::vector<float> fast_scores, direct_scores;
    fast.ComputeScores(re, im, &fast_scores);
    direct.ComputeScoresDirect(re, im, &direct_scores);
    ASSERT_EQ(fast_scores.size(), direct_scores.size());
    for (size_t i = 0; i < fast_scores.size(); ++i) {
      ASSERT_NEAR(fast_scores[i], direct_scores[i],
                  1e-5f * std::abs(direct_scores[i]) + 1e-6f)
          << "position " << i;
    }
    EXPECT_NEAR(fast.GetBroadcasterScore(true),
                direct.GetBroadcasterScore(true),
                1e-5f * direct.GetBroadcasterScore(true));
  }
}

TEST(AcquisitionScorerTest, ScoresBeforeNoiseStartUpAreZero) {
  // sigma 10 gives a delay of 2, so the smoother starts at position 9 and the
  // scores of positions 2 ... 8 are zero.
  const std::vector<float> code = RandomCode(50, 9);
  AcquisitionScorer scorer(code, DefaultFrequencies(), 5, 200, 10.0f);
  ASSERT_EQ(scorer.noise_delay(), 2);
  ASSERT_EQ(scorer.noise_init_length(), 10);
  std::vector<float> re, im, scores;
  CodeInNoise(code, 0, 300, &re, &im);
  scorer.ComputeScores(re, im, &scores);
  ASSERT_EQ(scores.size(), 300u - 50 + 1 - 2);
  for (int i = 0; i <= 6; ++i) EXPECT_EQ(scores[i], 0.0f) << i;
  // From position 9 on, the score of position 7 onwards is normalised.
  EXPECT_GT(scores[7], 0.0f);
}

TEST(AcquisitionScorerTest, BroadcasterScore) {
  const std::vector<float> code = RandomCode(kFrame, 13);
  AcquisitionScorer scorer(code, DefaultFrequencies(), kChunks, kWindow,
                           kSigma);
  // An all-zero history scores 0 normalised (denominator raised to 1e-12).
  std::vector<float> zeros(4000, 0.0f), scores;
  scorer.ComputeScores(zeros, zeros, &scores);
  EXPECT_EQ(scorer.GetBroadcasterScore(true), 0.0f);

  // Noise alone stays low; the code in noise is far above the threshold 4.
  scorer.Reset();
  const std::vector<float> noise_re = Noise(8000, 1.0f, 4);
  const std::vector<float> noise_im = Noise(8000, 1.0f, 5);
  // Nothing until more than window - F positions are scored.
  const int needed = kWindow - kFrame + 1;
  scorer.ComputeScores(
      Span<const float>(noise_re.data(), needed - 1 + kFrame - 1),
      Span<const float>(noise_im.data(), needed - 1 + kFrame - 1), &scores);
  ASSERT_EQ(scorer.num_shifts_scored(), needed - 1);
  EXPECT_EQ(scorer.GetBroadcasterScore(false), 0.0f);
  scorer.ComputeScores(Span<const float>(noise_re.data() + needed + kFrame - 2,
                                         1),
                       Span<const float>(noise_im.data() + needed + kFrame - 2,
                                         1),
                       &scores);
  EXPECT_GT(scorer.GetBroadcasterScore(false), 0.0f);
  scorer.ComputeScores(
      Span<const float>(noise_re.data() + needed + kFrame - 1,
                        noise_re.size() - (needed + kFrame - 1)),
      Span<const float>(noise_im.data() + needed + kFrame - 1,
                        noise_im.size() - (needed + kFrame - 1)),
      &scores);
  EXPECT_LT(scorer.GetBroadcasterScore(true), 4.0f);

  scorer.Reset();
  std::vector<float> re, im;
  CodeInNoise(code, 0, 8000, &re, &im);
  scorer.ComputeScores(re, im, &scores);
  EXPECT_GT(scorer.GetBroadcasterScore(true), 10.0f);
}

TEST(AcquisitionScorerTest, ResetRepeatsAndWipeErases) {
  const std::vector<float> code = RandomCode(kFrame, 21);
  std::vector<float> re, im;
  CodeInNoise(code, 100, 6000, &re, &im);
  AcquisitionScorer scorer(code, DefaultFrequencies(), kChunks, kWindow,
                           kSigma);
  std::vector<float> first, second;
  scorer.ComputeScores(re, im, &first);
  scorer.Reset();
  EXPECT_EQ(scorer.num_shifts_scored(), 0);
  scorer.ComputeScores(re, im, &second);
  EXPECT_EQ(first, second);

  // After a wipe the held samples and stored powers are zero: the next
  // frame completed by a zero sample scores zero powers, and the delayed
  // score emitted for it is zero, while the counter keeps going.
  const int scored = scorer.num_shifts_scored();
  scorer.Wipe();
  EXPECT_EQ(scorer.GetBroadcasterScore(false), 0.0f);
  std::vector<float> one(1, 0.0f), out;
  scorer.ComputeScores(one, one, &out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_EQ(scorer.num_shifts_scored(), scored + 1);
}

// The position counter is 64-bit: a scorer started just below 2^31 or 2^32
// positions (or far beyond) scores exactly as one started at 0 while it
// crosses the limit, the broadcaster score included.
TEST(AcquisitionScorerTest, ScoresDoNotDependOnTheStartPosition) {
  const std::vector<float> code = RandomCode(kFrame, 23);
  std::vector<float> re, im;
  CodeInNoise(code, 300, 8000, &re, &im);
  AcquisitionScorer scorer(code, DefaultFrequencies(), kChunks, kWindow,
                           kSigma);
  std::vector<float> reference, scores;
  scorer.ComputeScores(re, im, &reference);
  const float broadcaster = scorer.GetBroadcasterScore(true);
  for (const int64_t start : {(int64_t{1} << 31) - 3000,
                              (int64_t{1} << 32) - 3000, int64_t{1} << 62}) {
    SCOPED_TRACE(start);
    scorer.Reset(start);
    scorer.ComputeScores(re, im, &scores);
    EXPECT_EQ(scores, reference);
    EXPECT_EQ(scorer.GetBroadcasterScore(true), broadcaster);
    EXPECT_EQ(scorer.num_shifts_scored(),
              start + static_cast<int64_t>(re.size()) - kFrame + 1);
  }
}

}  // namespace
}  // namespace audio_ondelnet
