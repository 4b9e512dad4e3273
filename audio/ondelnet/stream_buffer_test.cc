#include "audio/ondelnet/stream_buffer.h"

#include <complex>
#include <numeric>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace audio_ondelnet {
namespace {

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

// A buffer held at a bounded size by its owner keeps its storage: no hidden
// growth over a long stream.
TEST(StreamBufferTest, BoundedUseDoesNotGrowStorage) {
  StreamBuffer<float> buffer;
  const std::vector<float> block(512, 1.0f);
  buffer.AddSamples(block);
  buffer.AddSamples(block);
  const float* storage = buffer.GetSpan(0).data();
  for (int i = 0; i < 10000; ++i) {
    buffer.Advance(512);
    buffer.AddSamples(block);
  }
  EXPECT_EQ(buffer.GetSpan(0).data(), storage);
  EXPECT_EQ(buffer.Size(), 1024);
  EXPECT_EQ(buffer.NumDiscarded(), 512 * 10000);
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
