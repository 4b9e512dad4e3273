/*
 * Checks the down-converter's rate set-up, its seven-tap filter and its streamed output. Set-up
 * and filter are compared with fixed numbers, the stream with a plain model that mixes and
 * decimates one sample at a time. The model takes its phase increment, a and b from the
 * converter's own set-up, so the stream comparison relies on the set-up values being checked
 * separately.
 */
#include "audiomodem/brisktone_down_converter.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "gtest/gtest.h"

namespace audio_ondelnet {
namespace {

TEST(BrisktoneDownConverterTest, DownConverterSetUp) {
  struct Case {
    int32_t rate;
    int32_t stages;
    uint64_t a;
    uint64_t b;
  };
  // At 48000 the input rate is 97536000: 12288000 doubles twice to a = 49152000, since a third
  // doubling needs 98304000 below the input rate, and b is the remaining 48384000.
  const Case cases[] = {
      {48000, 2, 49152000, 48384000},
      {44100, 2, 49152000, 40459200},
      {36994, 2, 49152000, 26019808},
      {96000, 3, 98304000, 96768000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    const BrisktoneDetectorConfig config = MakeBrisktoneDetectorConfig(c.rate);
    EXPECT_EQ(config.input_rate, static_cast<int64_t>(c.rate) * 2032);
    const BrisktoneDownConverterSetup setup =
        ComputeBrisktoneDownConverterSetup(config);
    EXPECT_EQ(setup.num_stages, c.stages);
    EXPECT_EQ(setup.a, c.a);
    EXPECT_EQ(setup.b, c.b);
    // The phase turns backwards by the centre frequency per sample.
    EXPECT_NEAR(setup.phase_increment / 4294967296.0,
                1.0 - 18496.0625 / c.rate, 1e-7);
    BrisktoneDownConverter* converter = CreateBrisktoneDownConverter(config);
    ASSERT_NE(converter, nullptr);
    EXPECT_EQ(GetBrisktoneDownConverterSetup(converter).num_stages, c.stages);
    DestroyBrisktoneDownConverter(converter);
  }
}

TEST(BrisktoneDownConverterTest, DecimationFilter) {
  // Unnormalised: 2.018949632 at zero frequency; taps 1 and 5 are zero.
  const float ones[7] = {1, 1, 1, 1, 1, 1, 1};
  EXPECT_FLOAT_EQ(BrisktoneHalfBand(ones, 1), 2.018949632f);
  // Stride 2 reads the even entries: the 100s fall on taps 1 and 5 and must not count, which
  // leaves 1 + 11.46318336 - 0.127368704. From taps + 1 the same stride reads only the zeros.
  const float taps[14] = {1, 0, 100, 0, 10, 0, 1, 0, 10, 0, 100, 0, 1, 0};
  EXPECT_FLOAT_EQ(BrisktoneHalfBand(taps, 2), 1.0f + 0.573159168f * 20.0f - 0.063684352f * 2.0f);
  EXPECT_EQ(BrisktoneHalfBand(taps + 1, 2), 0.0f);
}

TEST(BrisktoneDownConverterTest, WithoutHalfBandStagesTheDecimatorFillsTheOutput) {
  // An output rate above half the input rate leaves no half-band stage: the
  // fractional decimator's outputs go straight to the caller.
  BrisktoneDetectorConfig config = MakeBrisktoneDetectorConfig(48000);
  // Gives a = 58521600 and b = 39014400, so the accumulator runs 39014400, 19507200, 0 and the
  // read position moves by 1, 2, 2: five inputs for three outputs.
  config.output_rate = config.input_rate * 3 / 5;
  BrisktoneDownConverter* converter = CreateBrisktoneDownConverter(config);
  ASSERT_NE(converter, nullptr);
  const BrisktoneDownConverterSetup setup = GetBrisktoneDownConverterSetup(converter);
  ASSERT_EQ(setup.num_stages, 0);

  std::mt19937 rng(3);
  std::vector<int16_t> x(20000);
  for (int16_t& v : x) v = static_cast<int16_t>(rng());
  // Mixed and decimated sample by sample.
  std::vector<float> mixed;
  uint32_t phase = 0;
  for (int16_t v : x) {
    const uint32_t i = phase >> 20;
    phase += setup.phase_increment;
    const float f = static_cast<float>(v);
    // The same double expression and float rounding as the converter's table, as the final
    // comparison allows no tolerance.
    mixed.push_back(f * static_cast<float>(std::sin(2.0 * M_PI * (i + 1024) / 4096)));
    mixed.push_back(f * static_cast<float>(std::sin(2.0 * M_PI * i / 4096)));
  }
  std::vector<float> expected;
  uint64_t accumulator = 0;
  // pos counts complex samples; an output needs seven whole pairs from there.
  for (size_t pos = 0; 2 * (pos + 7) <= mixed.size();) {
    expected.push_back(BrisktoneHalfBand(&mixed[2 * pos], 2));
    expected.push_back(BrisktoneHalfBand(&mixed[2 * pos + 1], 2));
    accumulator += setup.b;
    pos += 1;
    // One subtraction is enough: the accumulator stays below a and b is less than a, so the sum is
    // below 2 a.
    if (accumulator >= setup.a) {
      accumulator -= setup.a;
      pos += 1;
    }
  }

  std::vector<float> got;
  std::vector<float> out(2 * 300);
  for (size_t pos = 0; pos < x.size();) {
    // Random piece lengths within the feed's limit of one chunk make filter windows and
    // accumulator steps straddle calls.
    const int n = static_cast<int>(
        std::min<size_t>(1 + rng() % kBrisktoneChunkSize, x.size() - pos));
    FeedBrisktoneDownConverter(converter, x.data(), 1, static_cast<int>(pos), n);
    pos += static_cast<size_t>(n);
    for (;;) {
      const int32_t room = 1 + static_cast<int32_t>(rng() % 300);
      const int32_t written = DrainBrisktoneDownConverter(converter, out.data(), room);
      got.insert(got.end(), out.begin(), out.begin() + 2 * written);
      // A full result may mean more is waiting; only a short one shows the input is used up, as
      // the next feed requires.
      if (written < room) break;
    }
  }
  DestroyBrisktoneDownConverter(converter);
  ASSERT_EQ(got.size(), expected.size());
  // Compares bit patterns, four bytes a float, so even a zero of the other sign fails.
  EXPECT_EQ(std::memcmp(got.data(), expected.data(), 4 * got.size()), 0);
}

}  // namespace
}  // namespace audio_ondelnet
