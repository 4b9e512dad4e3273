#include "audiomodem/brisktone_mixer_kernels.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "audio/dsp/simd.h"
#include "gtest/gtest.h"

namespace audio_ondelnet {
namespace {

TEST(BrisktoneMixerKernelsTest, EveryUnitGivesTheBitsOfTheScalarMixer) {
  std::mt19937 rng(5);
  // One pair more than the table, as the kernels may read it.
  std::vector<float> pairs(2 * 4096 + 2, 0.0f);
  for (int j = 0; j < 4096; ++j) {
    pairs[2 * j] = static_cast<float>(std::sin(2.0 * M_PI * (j + 1024) / 4096));
    pairs[2 * j + 1] = static_cast<float>(std::sin(2.0 * M_PI * j / 4096));
  }
  const BrisktoneOscillatorTables tables = {pairs.data()};
  audio_dsp::ForEachSimdTarget([&](const std::string& unit) {
    SCOPED_TRACE(unit);
    for (int n = 1; n <= 100; ++n) {
      std::vector<int16_t> x(n);
      std::vector<float> xf(n);
      for (int t = 0; t < n; ++t) {
        x[t] = static_cast<int16_t>(rng());
        xf[t] = static_cast<float>(x[t]) / 3.0f;
      }
      // Phases that wrap within the run.
      const uint32_t phase = static_cast<uint32_t>(rng());
      const uint32_t increment = static_cast<uint32_t>(rng());
      for (int floats = 0; floats < 2; ++floats) {
        std::vector<float> even(2 * (n / 2 + 2), -1.0f);
        std::vector<float> odd(2 * (n / 2 + 2), -1.0f);
        const BrisktoneMixOutput out = {{even.data(), odd.data()}};
        if (floats) {
          BrisktoneMixRunFloats(xf.data(), n, phase, increment, tables, out);
        } else {
          BrisktoneMixRun(x.data(), n, phase, increment, tables, out);
        }
        for (int t = 0; t < n; ++t) {
          const uint32_t i = (phase + static_cast<uint32_t>(t) * increment) >> 20;
          const float v = floats ? xf[t] : static_cast<float>(x[t]);
          const float want_re = v * pairs[2 * i], want_im = v * pairs[2 * i + 1];
          const float* got = (t % 2 == 0 ? even : odd).data() + 2 * (t / 2);
          ASSERT_EQ(std::memcmp(&want_re, got, 4), 0) << n << " " << t;
          ASSERT_EQ(std::memcmp(&want_im, got + 1, 4), 0) << n << " " << t;
        }
        ASSERT_EQ(even[2 * ((n + 1) / 2)], -1.0f);
        ASSERT_EQ(odd[2 * (n / 2)], -1.0f);
      }
    }
  });
}

}  // namespace
}  // namespace audio_ondelnet
