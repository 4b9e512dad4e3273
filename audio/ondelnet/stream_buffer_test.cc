#include "audio/ondelnet/stream_buffer.h"

#include <algorithm>
#include <complex>
#include <cstdlib>
#include <new>
#include <numeric>
#include <cstdint>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

// Counts the allocations made while an AllocationCounter exists, and the
// largest of them.
namespace {
int g_allocations = 0;
size_t g_largest_allocation = 0;
bool g_counting = false;
}  // namespace

void* operator new(size_t size) {
  if (g_counting) {
    ++g_allocations;
    g_largest_allocation = std::max(g_largest_allocation, size);
  }
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
// Out of line, so that the compiler does not pair the free() with an
// inlined new expression and warn about a mismatch.
__attribute__((noinline)) void operator delete(void* p) noexcept {
  std::free(p);
}
__attribute__((noinline)) void operator delete(void* p, size_t) noexcept {
  std::free(p);
}

namespace audio_ondelnet {
namespace {

class AllocationCounter {
 public:
  AllocationCounter() {
    g_allocations = 0;
    g_largest_allocation = 0;
    g_counting = true;
  }
  ~AllocationCounter() { g_counting = false; }
  int Count() const { return g_allocations; }
  size_t Largest() const { return g_largest_allocation; }
};

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

std::vector<float> Ramp(int n, float first) {
  std::vector<float> v(n);
  std::iota(v.begin(), v.end(), first);
  return v;
}

TEST(StreamBufferTest, AdvanceKeepsNewestAndCountsPosition) {
  StreamBuffer<float> buffer;
  buffer.AddSamples(Ramp(10, 1.0f));
  buffer.Advance(4);
  EXPECT_THAT(buffer.GetSpan(0).ToVector(), ElementsAreArray(Ramp(6, 5.0f)));
  EXPECT_EQ(buffer.Size(), 6);
  EXPECT_EQ(buffer.NumDiscarded(), 4);

  buffer.Advance(0);
  EXPECT_EQ(buffer.Size(), 6);
  EXPECT_EQ(buffer.NumDiscarded(), 4);

  // Appending after an advance continues the stream; positions add up.
  buffer.AddSamples(Ramp(3, 11.0f));
  buffer.Advance(2);
  EXPECT_THAT(buffer.GetSpan(0).ToVector(),
              ElementsAre(7, 8, 9, 10, 11, 12, 13));
  EXPECT_EQ(buffer.NumDiscarded(), 6);
  EXPECT_EQ(buffer.GetSpan(0)[0], 1.0f + buffer.NumDiscarded());

  buffer.Advance(buffer.Size());
  EXPECT_EQ(buffer.Size(), 0);
  EXPECT_EQ(buffer.NumDiscarded(), 13);

  buffer.Clear();
  EXPECT_EQ(buffer.Size(), 0);
  EXPECT_EQ(buffer.NumDiscarded(), 0);
}

// Positions are 64-bit: a buffer restarted just below 2^31 counts on past it.
TEST(StreamBufferTest, RestartSetsThePositionAndCountsPastThirtyTwoBits) {
  StreamBuffer<float> buffer;
  buffer.AddSamples(Ramp(10, 1.0f));
  const int64_t start = (int64_t{1} << 31) - 3;
  buffer.Restart(start);
  EXPECT_EQ(buffer.Size(), 0);
  EXPECT_EQ(buffer.NumDiscarded(), start);
  buffer.AddSamples(Ramp(10, 1.0f));
  buffer.Advance(7);
  EXPECT_EQ(buffer.NumDiscarded(), (int64_t{1} << 31) + 4);
  EXPECT_THAT(buffer.GetSpan(0).ToVector(), ElementsAre(8, 9, 10));
}

TEST(StreamBufferTest, GetSpanViewsTheTailAndIsEmptyPastTheEnd) {
  StreamBuffer<float> buffer;
  Span<const float> empty = buffer.GetSpan(0);
  EXPECT_TRUE(empty.empty());
  EXPECT_EQ(empty.data(), nullptr);

  buffer.AddSamples(Ramp(5, 0.0f));
  EXPECT_THAT(buffer.GetSpan(3).ToVector(), ElementsAre(3, 4));
  for (int offset : {5, 6, 1000}) {
    SCOPED_TRACE(offset);
    EXPECT_TRUE(buffer.GetSpan(offset).empty());
    EXPECT_EQ(buffer.GetSpan(offset).data(), nullptr);
  }
  // A view, not a copy.
  EXPECT_EQ(buffer.GetSpan(1).data(), buffer.GetSpan(0).data() + 1);
  EXPECT_THAT(buffer.GetSpan(1).subspan(1, 2).ToVector(), ElementsAre(2, 3));
}

TEST(StreamBufferTest, WipeZeroesButKeepsSizeAndPosition) {
  StreamBuffer<std::complex<float>> buffer;
  buffer.AddSamples(std::vector<std::complex<float>>(8, {1.0f, -2.0f}));
  buffer.Advance(2);
  buffer.Wipe();
  EXPECT_EQ(buffer.Size(), 6);
  EXPECT_EQ(buffer.NumDiscarded(), 2);
  for (const auto& v : buffer.GetSpan(0)) EXPECT_EQ(v, std::complex<float>());
}

TEST(StreamBufferTest, AcceptsIteratorRangesAndSpans) {
  const std::vector<float> source = Ramp(6, 0.0f);
  StreamBuffer<float> buffer;
  buffer.AddSamples(source.begin() + 1, source.begin() + 3);
  buffer.AddSamples(Span<const float>(source).subspan(4, 2));
  EXPECT_THAT(buffer.GetSpan(0).ToVector(), ElementsAre(1, 2, 4, 5));
}

// A buffer held at a bounded size by its owner stops allocating: no hidden
// growth over a long stream, and no allocation per block. The buffer may
// move its elements within its storage, so the test counts allocations
// rather than watching the data pointer.
TEST(StreamBufferTest, BoundedUseDoesNotGrowStorage) {
  StreamBuffer<float> buffer;
  const std::vector<float> block(512, 1.0f);
  buffer.AddSamples(block);
  buffer.AddSamples(block);
  // A few rounds to reach the steady storage.
  for (int i = 0; i < 4; ++i) {
    buffer.Advance(512);
    buffer.AddSamples(block);
  }
  const AllocationCounter counter;
  for (int i = 0; i < 10000; ++i) {
    buffer.Advance(512);
    buffer.AddSamples(block);
  }
  EXPECT_EQ(counter.Count(), 0);
  EXPECT_EQ(buffer.Size(), 1024);
  EXPECT_EQ(buffer.NumDiscarded(), 512 * 10004);
}

// Appends and drops of varying sizes keep element i at stream position
// NumDiscarded() + i, and the storage stays within a small multiple of the
// largest held size.
TEST(StreamBufferTest, StreamOfVaryingBlocksKeepsPositions) {
  struct Case {
    const char* name;
    int add;      // elements appended per round
    int max_held;  // drop down to this many after each append
  };
  const Case cases[] = {
      {"small blocks, long history", 7, 1000},
      {"blocks as long as the history", 500, 500},
      {"block larger than the history", 900, 300},
      {"drop everything", 64, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StreamBuffer<int> buffer;
    const AllocationCounter counter;
    int next = 0;  // stream position of the next appended element
    for (int round = 0; round < 3000; ++round) {
      // Vary the block a little so drops do not line up with appends.
      const int add = c.add + round % 5;
      std::vector<int> block(add);
      std::iota(block.begin(), block.end(), next);
      next += add;
      buffer.AddSamples(block);
      buffer.Advance(std::max(0, buffer.Size() - c.max_held));
      ASSERT_EQ(buffer.NumDiscarded() + buffer.Size(), next);
      const Span<const int> held = buffer.GetSpan(0);
      for (size_t i = 0; i < held.size(); ++i) {
        ASSERT_EQ(held[i], buffer.NumDiscarded() + static_cast<int>(i));
      }
    }
    // The blocks themselves are counted too.
    const size_t largest_block = (c.add + 4) * sizeof(int);
    const size_t bound = 2 * (c.max_held + c.add + 4) * sizeof(int);
    EXPECT_LE(counter.Largest(), std::max(bound, largest_block));
  }
}

TEST(StreamBufferDeathTest, MisuseIsFatal) {
  StreamBuffer<float> buffer;
  buffer.AddSamples(Ramp(3, 0.0f));
  EXPECT_DEATH(buffer.Advance(-1), "Check failed: num_samples >= 0 ");
  EXPECT_DEATH(buffer.Advance(4),
               "Check failed: num_samples <= "
               "static_cast<int>\\(buffer_.size\\(\\)\\) \\(4 vs. 3\\)");
  EXPECT_DEATH(buffer.GetSpan(-1), "Check failed: offset >= 0 ");
}

}  // namespace
}  // namespace audio_ondelnet
