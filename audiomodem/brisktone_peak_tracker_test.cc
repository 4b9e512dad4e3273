#include "audiomodem/brisktone_peak_tracker.h"

#include <cmath>
#include <complex>
#include <utility>
#include <vector>

#include "gtest/gtest.h"

namespace audio_ondelnet {
namespace {

// Correlation outputs with the given powers at the given bins, zero elsewhere.
std::vector<std::complex<float>> Peaks(int n, std::vector<std::pair<int, float>> peaks) {
  std::vector<std::complex<float>> r(n);
  for (const auto& p : peaks) r[p.first] = std::sqrt(p.second);
  return r;
}

TEST(BrisktonePeakTrackerTest, PeakTrackerAccumulatesSpreadsAndForgets) {
  // N 8, R 2, P 2, S 1. Every kept power is divided by the block's mean.
  BrisktonePeakTracker* tracker = CreateBrisktonePeakTracker(8, 2, 2, 1);
  ASSERT_NE(tracker, nullptr);
  // Two equal neighbours: 4 each, spread over bins 0..3 -> bins 1 and 2 hold
  // 8, over R = 2.
  EXPECT_FLOAT_EQ(UpdateBrisktonePeakTracker(tracker, Peaks(8, {{1, 1}, {2, 1}}).data()), 4.0f);
  // A single peak at bin 6: 8, over bins 5..7; bins 1 and 2 still hold 8.
  EXPECT_FLOAT_EQ(UpdateBrisktonePeakTracker(tracker, Peaks(8, {{6, 4}}).data()), 4.0f);
  // Replaces the first block: a peak at bin 7 adds to 6's spread (8 + 8).
  EXPECT_FLOAT_EQ(UpdateBrisktonePeakTracker(tracker, Peaks(8, {{7, 2}}).data()), 8.0f);
  // Silence replaces the bin-6 block and then the bin-7 block.
  const std::vector<std::complex<float>> silence(8);
  EXPECT_FLOAT_EQ(UpdateBrisktonePeakTracker(tracker, silence.data()), 4.0f);
  EXPECT_FLOAT_EQ(UpdateBrisktonePeakTracker(tracker, silence.data()), 0.0f);
  DestroyBrisktonePeakTracker(tracker);

  // Of equal powers the first bin stays: bin 1 is kept, so a later peak at
  // bin 1 accumulates with it (4 + 8) instead of standing alone (8).
  tracker = CreateBrisktonePeakTracker(8, 2, 1, 0);
  ASSERT_NE(tracker, nullptr);
  UpdateBrisktonePeakTracker(tracker, Peaks(8, {{1, 1}, {5, 1}}).data());
  EXPECT_FLOAT_EQ(UpdateBrisktonePeakTracker(tracker, Peaks(8, {{1, 1}}).data()), 6.0f);
  DestroyBrisktonePeakTracker(tracker);

  EXPECT_EQ(CreateBrisktonePeakTracker(8, 1, 1, 4), nullptr);
}

TEST(BrisktonePeakTrackerTest, OfEqualPowersTheFirstBinStaysAnywhereInTheBlock) {
  // N, and two bins of equal power: in one group of the search, in two, and
  // in the groups' remainder. The first bin is kept when a later block's
  // peak there adds to it: (N / 2 + N) / 2 rather than N / 2.
  struct Case {
    int n, first, second;
  };
  const Case cases[] = {{12, 9, 10}, {20, 17, 19}, {16, 3, 12},
                        {256, 200, 255}, {256, 0, 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    SCOPED_TRACE(c.first);
    BrisktonePeakTracker* tracker = CreateBrisktonePeakTracker(c.n, 2, 1, 0);
    ASSERT_NE(tracker, nullptr);
    UpdateBrisktonePeakTracker(tracker,
                               Peaks(c.n, {{c.first, 1}, {c.second, 1}}).data());
    EXPECT_FLOAT_EQ(
        UpdateBrisktonePeakTracker(tracker, Peaks(c.n, {{c.first, 1}}).data()),
        0.75f * static_cast<float>(c.n));
    DestroyBrisktonePeakTracker(tracker);
  }
}

}  // namespace
}  // namespace audio_ondelnet
