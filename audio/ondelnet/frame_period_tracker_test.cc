#include "audio/ondelnet/frame_period_tracker.h"

#include <random>
#include <vector>

#include "audio/dsp/box_filter.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace audio_ondelnet {
namespace {

using ::testing::ElementsAre;

constexpr int kPeriod = 100;

// Unit peaks at start + k * (period + drift), rounded, for k < frames, in
// |size| zeros.
std::vector<float> DriftingPeaks(int size, int start, double drift, int frames) {
  std::vector<float> scores(size, 0.0f);
  for (int k = 0; k < frames; ++k) {
    scores[start + static_cast<int>(std::lround(k * (kPeriod + drift)))] = 1.0f;
  }
  return scores;
}

TEST(FramePeriodTrackerTest, DriftGridIncludesZero) {
  EXPECT_THAT(FramePeriodTracker(kPeriod, 1, 9, 1.2f, 0.5f).drifts(),
              ElementsAre(-1.5f, -1.0f, -0.5f, 0.0f, 0.5f, 1.0f, 1.5f));
  EXPECT_THAT(FramePeriodTracker(kPeriod, 1, 9, 0.0f, 0.5f).drifts(),
              ElementsAre(0.0f));
}

TEST(FramePeriodTrackerTest, SumsPeaksAlongTheirDrift) {
  // Peaks walking 2 samples per frame: the periodic box filter sums at most
  // one of them per position, the tracker all nine of the box.
  const std::vector<float> scores = DriftingPeaks(20 * kPeriod, 50, 2.0, 17);
  std::vector<float> fixed;
  audio_dsp::PeriodicBoxFilter(scores, kPeriod, 1, 9, true, &fixed);
  EXPECT_FLOAT_EQ(*std::max_element(fixed.begin(), fixed.end()), 1.0f);

  FramePeriodTracker tracker(kPeriod, 1, 9, 2.5f, 0.5f);
  std::vector<float> smoothed;
  EXPECT_FLOAT_EQ(tracker.Smooth(scores, &smoothed), 2.0f);
  ASSERT_EQ(smoothed.size(), scores.size());
  // Frame 8 is the middle of the token: frames 4 ... 12 are in its box.
  EXPECT_FLOAT_EQ(smoothed[50 + 8 * (kPeriod + 2)], 9.0f);
  EXPECT_FLOAT_EQ(*std::max_element(smoothed.begin(), smoothed.end()), 9.0f);
}

TEST(FramePeriodTrackerTest, WithoutDriftMatchesThePeriodicBoxFilter) {
  // Integer scores, so that the float and double running sums agree; a
  // trailing partial period keeps its raw values in both.
  std::mt19937 rng(7);
  std::vector<float> scores(7 * kPeriod + 37);
  for (float& v : scores) v = static_cast<float>(rng() % 5);
  for (int inner : {1, 3}) {
    // In place, as the decoder calls it, so the partial period stays raw.
    std::vector<float> expected = scores;
    audio_dsp::PeriodicBoxFilter(expected, kPeriod, inner, 9, true, &expected);
    FramePeriodTracker tracker(kPeriod, inner, 9, 0.0f, 0.5f);
    std::vector<float> smoothed;
    EXPECT_EQ(tracker.Smooth(scores, &smoothed), 0.0f);
    EXPECT_EQ(smoothed, expected) << "inner width " << inner;
  }
}

TEST(FramePeriodTrackerTest, ShorterThanAPeriodStaysRaw) {
  FramePeriodTracker tracker(kPeriod, 1, 9, 2.0f, 0.5f);
  const std::vector<float> scores = {1.0f, 5.0f, 2.0f};
  std::vector<float> smoothed;
  EXPECT_EQ(tracker.Smooth(scores, &smoothed), 0.0f);
  EXPECT_EQ(smoothed, scores);
}

TEST(FramePeriodTrackerTest, WarpPutsDriftingFramesOnTheNominalGrid) {
  FramePeriodTracker tracker(kPeriod, 1, 9, 2.5f, 0.5f);
  for (double drift : {-2.0, 1.5}) {
    for (int k = 0; k < 60; ++k) {
      const int time = 300 + static_cast<int>(std::lround(k * (kPeriod + drift)));
      EXPECT_NEAR(tracker.Warp(time, 300, static_cast<float>(drift)),
                  300 + k * kPeriod, 1)
          << "drift " << drift << " frame " << k;
    }
  }
  EXPECT_EQ(tracker.Warp(1234, 0, 0.0f), 1234);
}

}  // namespace
}  // namespace audio_ondelnet
