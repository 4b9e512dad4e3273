/*
 * Feeds hand-picked peak times to a group and checks which ones join, then checks the frame
 * numbering built on the members. The times sit on or just beyond the limits for tolerance, gap
 * and ordering, so a change to a comparison or to the rounding shows up here.
 */
#include "audio/ondelnet/decoding_group.h"

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace audio_ondelnet {
namespace {

using ::testing::ElementsAre;

TEST(DecodingGroupTest, AcceptsPeaksOnTheGridWithoutLongGaps) {
  DecodingGroup group(100, 1.0f, 0.1f, 155, 2000);
  EXPECT_EQ(group.tolerance(), 16);  // 15.5 rounds away from zero
  EXPECT_TRUE(group.TryAdd(255, 2.0f));    // on the grid
  EXPECT_FALSE(group.TryAdd(280, 4.0f));   // 25 off the grid
  EXPECT_TRUE(group.TryAdd(421, 8.0f));    // 11 off
  // The gap is measured from 421, the last peak that joined.
  EXPECT_FALSE(group.TryAdd(2500, 16.0f)); // 2079 after the last member
  EXPECT_THAT(group.times(), ElementsAre(100, 255, 421));
  // 1 + 2 + 8: the scores are distinct powers of two, so the sum shows exactly which peaks were
  // counted.
  EXPECT_FLOAT_EQ(group.score(), 11.0f);
  EXPECT_EQ(group.start_time(), 100);
  EXPECT_EQ(group.period(), 155);
}

TEST(DecodingGroupTest, ToleranceAppliesOnBothSidesOfTheGrid) {
  DecodingGroup group(0, 1.0f, 0.1f, 100, 1000);  // tolerance 10
  EXPECT_TRUE(group.TryAdd(90, 1.0f));    // 10 early
  // The gap of 99 from the member at 90 is allowed; only the distance to grid point 200 rejects
  // this peak.
  EXPECT_FALSE(group.TryAdd(189, 1.0f));  // 11 early
  EXPECT_TRUE(group.TryAdd(210, 1.0f));   // 10 late
  EXPECT_FALSE(group.TryAdd(311, 1.0f));  // 11 late
  // 1210 - 210 = 1000 meets the gap limit exactly, and the peak is also 10 late for 1200, so both
  // limits are inclusive.
  EXPECT_TRUE(group.TryAdd(1210, 1.0f));  // gap of exactly the maximum
  EXPECT_THAT(group.times(), ElementsAre(0, 90, 210, 1210));
}

TEST(DecodingGroupTest, CoversAllPhases) {
  DecodingGroup three(0, 1.0f, 0.1f, 100, 5000);
  three.TryAdd(100, 1.0f);
  three.TryAdd(205, 1.0f);
  EXPECT_TRUE(three.CoversAllPhases(3));
  // Frame indices 0, 1 and 2 leave residue 3 unseen.
  EXPECT_FALSE(three.CoversAllPhases(4));
  EXPECT_TRUE(three.CoversAllPhases(1));

  DecodingGroup same_residue(0, 1.0f, 0.1f, 100, 5000);
  // Frame index 4 has residue 0 modulo 4, the same as the start, so two members cover one phase.
  same_residue.TryAdd(400, 1.0f);
  EXPECT_FALSE(same_residue.CoversAllPhases(4));

  // Repetitions in any order: frame indices 2, 3, 4 cover residues 2, 0, 1.
  DecodingGroup shifted(0, 1.0f, 0.1f, 100, 5000);
  shifted.TryAdd(200, 1.0f);
  shifted.TryAdd(300, 1.0f);
  shifted.TryAdd(400, 1.0f);
  EXPECT_TRUE(shifted.CoversAllPhases(3));
}

TEST(DecodingGroupTest, FindTimeIndexMapsFrameIndicesToMembers) {
  DecodingGroup group(100, 1.0f, 0.1f, 155, 2000);
  group.TryAdd(255, 1.0f);   // frame 1
  group.TryAdd(565, 1.0f);   // frame 3 (frame 2 is missing)
  group.TryAdd(722, 1.0f);   // frame 4, 2 late
  const struct {
    int k;
    // The missing frame 2 maps to the member of frame 3 at position 2, and values of k past frame
    // 4 fall back to the last position.
    int index;
  } cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 2}, {4, 3}, {5, 3}, {100, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.k);
    EXPECT_EQ(group.FindTimeIndex(c.k), c.index);
  }
}

TEST(DecodingGroupDeathTest, MembersMustIncrease) {
  DecodingGroup group(100, 1.0f, 0.1f, 155, 2000);
  // An equal time is fatal too, not just an earlier one.
  EXPECT_DEATH(group.TryAdd(100, 1.0f), "Check failed: time > times_.back\\(\\) ");
  EXPECT_DEATH(group.TryAdd(50, 1.0f), "Check failed: time > times_.back\\(\\) ");
}

}  // namespace
}  // namespace audio_ondelnet
