#include "audiomodem/brisktone_down_converter.h"

#include <cstdint>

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
  const float taps[14] = {1, 0, 100, 0, 10, 0, 1, 0, 10, 0, 100, 0, 1, 0};
  EXPECT_FLOAT_EQ(BrisktoneHalfBand(taps, 2), 1.0f + 0.573159168f * 20.0f - 0.063684352f * 2.0f);
  EXPECT_EQ(BrisktoneHalfBand(taps + 1, 2), 0.0f);
}

}  // namespace
}  // namespace audio_ondelnet
