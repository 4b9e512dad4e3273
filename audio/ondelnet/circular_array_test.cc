/*
 * Pins down how the ring rounds its size up, wraps indices in both directions, initialises and
 * orders its slots, and refuses an oversized request. Each test builds its own rings, so no state
 * passes between tests and their order does not matter.
 */
#include "audio/ondelnet/circular_array.h"

#include <vector>

#include "gtest/gtest.h"

namespace audio_ondelnet {
namespace {

TEST(CircularArrayTest, CapacityIsTheNextPowerOfTwo) {
  const struct {
    int min_size;
    int capacity;
  } cases[] = {{1, 1}, {2, 2}, {3, 4}, {10, 16}, {16, 16}, {17, 32},
               {2573, 4096}, {4096, 4096}, {4097, 8192}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.min_size);
    CircularArray<int> ring(c.min_size);
    EXPECT_EQ(ring.Capacity(), c.capacity);
    EXPECT_EQ(ring.end() - ring.begin(), c.capacity);
  }
}

TEST(CircularArrayTest, IndicesWrapOnTheirLowBits) {
  CircularArray<int> ring(10);
  for (int i = 0; i < ring.Capacity(); ++i) ring[i] = i;
  EXPECT_EQ(ring[16], 0);
  EXPECT_EQ(ring[-1], 15);
  EXPECT_EQ(ring[-16], 0);
  // 35 is two laps of 16 plus 3, and 35 AND 15 gives 3.
  EXPECT_EQ(ring[35], 3);
  ring[16] = 99;
  EXPECT_EQ(ring[0], 99);
  const CircularArray<int>& view = ring;
  // Goes through the const overload, which must wrap like the mutable one: -17 is one step before
  // -16 (slot 0), hence slot 15.
  EXPECT_EQ(view[-17], 15);
}

TEST(CircularArrayTest, SlotsStartValueInitialisedAndIterateInOrder) {
  CircularArray<std::vector<float>> ring(3);
  for (const auto& slot : ring) EXPECT_TRUE(slot.empty());
  for (auto& slot : ring) slot.assign(2, 1.0f);
  ring[1][0] = 5.0f;
  EXPECT_EQ((*(ring.begin() + 1))[0], 5.0f);
  CircularArray<float> numbers(5);
  for (float v : numbers) EXPECT_EQ(v, 0.0f);
}

TEST(CircularArrayDeathTest, TooLargeIsFatal) {
  EXPECT_DEATH(CircularArray<char>((1 << 30) + 1),
               "Check failed: min_size <= 1 << 30 ");
}

}  // namespace
}  // namespace audio_ondelnet
