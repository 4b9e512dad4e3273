#include "audio/ondelnet/signal_frame_selector.h"

#include <cmath>
#include <limits>
#include <vector>

#include "gtest/gtest.h"

namespace audio_ondelnet {
namespace {

TEST(SignalFrameSelectorTest, DropsNoiseFramesAtTheEdgesAndOffTheGrid) {
  // A token's frames near 25 with smoothing's noise-only edge frames near 4
  // on both sides; inside, frame 5 was hit by a burst (4.2, below the level
  // half of 25) and stays. Frame index 4 has a second, weaker member off the
  // grid; it goes as the weaker of its index.
  const std::vector<int> indices = {0, 1, 2, 3, 4, 4, 5, 6, 7, 8, 9};
  const std::vector<float> peaks = {3.1f, 5.0f, 24.0f, 31.0f, 9.0f, 8.0f,
                                    4.2f, 26.0f, 25.0f, 28.0f, 2.7f};
  std::vector<bool> keep;
  SelectSignalFrames(indices, peaks, 1, &keep);
  const std::vector<bool> expected = {false, false, true, true, true, false,
                                      true,  true,  true, true, false};
  EXPECT_EQ(keep, expected);
}

TEST(SignalFrameSelectorTest, EdgeCases) {
  std::vector<bool> keep = {true};
  SelectSignalFrames({}, {}, 1, &keep);
  EXPECT_TRUE(keep.empty());

  SelectSignalFrames({3}, {7.0f}, 1, &keep);
  EXPECT_EQ(keep, std::vector<bool>({true}));

  // Even count: the upper median (10) sets the level 5.
  SelectSignalFrames({0, 1, 2, 3}, {2.9f, 10.0f, 3.0f, 12.0f}, 1, &keep);
  EXPECT_EQ(keep, std::vector<bool>({false, true, true, true}));
  SelectSignalFrames({0, 1, 2, 3}, {10.0f, 2.9f, 12.0f, 2.0f}, 1, &keep);
  EXPECT_EQ(keep, std::vector<bool>({true, true, true, false}));

  // A NaN member loses to any other member of its index.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  SelectSignalFrames({0, 1, 1, 2}, {nan, nan, 10.0f, 10.0f}, 1, &keep);
  EXPECT_EQ(keep, std::vector<bool>({false, false, true, true}));
}

TEST(SignalFrameSelectorTest, SpanHoldsAtLeastOneTokenOfFrames) {
  // Frames 2 ... 5 reach the level (half the median 20); six frames are
  // asked for, so the span grows towards the stronger neighbour: back to
  // frame 1 (5 beats 4), then forward to frame 6 (4 beats 1).
  const std::vector<int> indices = {0, 1, 2, 3, 4, 5, 6, 7};
  const std::vector<float> peaks = {1.0f, 5.0f, 20.0f, 30.0f,
                                    25.0f, 22.0f, 4.0f, 3.0f};
  std::vector<bool> keep;
  SelectSignalFrames(indices, peaks, 6, &keep);
  EXPECT_EQ(keep, std::vector<bool>(
                      {false, true, true, true, true, true, true, false}));
  // Never more than there are.
  SelectSignalFrames({0, 1}, {1.0f, 30.0f}, 4, &keep);
  EXPECT_EQ(keep, std::vector<bool>({true, true}));
}

TEST(SignalFrameSelectorTest, LocalPeakIsClippedToTheScores) {
  const std::vector<float> scores = {1.0f, 8.0f, 2.0f, 3.0f, 9.0f, 4.0f};
  EXPECT_EQ(LocalPeak(scores.data(), 6, 2, 1), 8.0f);
  EXPECT_EQ(LocalPeak(scores.data(), 6, 0, 2), 8.0f);
  EXPECT_EQ(LocalPeak(scores.data(), 6, 5, 2), 9.0f);
  EXPECT_EQ(LocalPeak(scores.data(), 0, 0, 2), 0.0f);
}

}  // namespace
}  // namespace audio_ondelnet
