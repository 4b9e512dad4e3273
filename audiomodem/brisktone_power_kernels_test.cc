#include "audiomodem/brisktone_power_kernels.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "audio/dsp/simd.h"
#include "gtest/gtest.h"

namespace audio_ondelnet {
namespace {

TEST(BrisktonePowerKernelsTest, EveryUnitGivesTheBitsOfTheScalarSums) {
  std::mt19937 rng(7);
  // Values far apart in size, so that the double sums round.
  std::normal_distribution<float> normal(0.0f, 1.0f);
  std::uniform_int_distribution<int> exponent(-30, 30);
  auto value = [&] { return std::ldexp(normal(rng), exponent(rng)); };
  audio_dsp::ForEachSimdTarget([&](const std::string& unit) {
    SCOPED_TRACE(unit);
    for (int32_t n = 0; n <= 40; ++n) {
      // Sized to what is read and written, so that a step past them would
      // show under the sanitizers.
      std::vector<float> re(n), im(n), power(n);
      for (int32_t m = 0; m < n; ++m) {
        re[m] = value();
        im[m] = value();
      }
      // The strongest power twice from n = 12 on: the first bin counts.
      if (n >= 12) {
        re[n - 2] = re[n / 3] = 1e12f;
        im[n - 2] = im[n / 3] = 0.0f;
      }
      const BrisktonePowers got =
          ComputeBrisktonePowers(re.data(), im.data(), n, power.data());
      double partial[4] = {0.0, 0.0, 0.0, 0.0};
      float strongest = 0.0f;
      int32_t strongest_bin = 0;
      for (int32_t m = 0; m < n; ++m) {
        // Each product rounded on its own, as the kernels do: no
        // compiler may fuse them into the sum here either.
        volatile float rr = re[m] * re[m];
        volatile float ii = im[m] * im[m];
        const float want = rr + ii;
        ASSERT_EQ(std::memcmp(&want, &power[m], sizeof(want)), 0) << n << " " << m;
        partial[m < n - n % 4 ? m % 4 : 0] += want;
        if (want > strongest) {
          strongest = want;
          strongest_bin = m;
        }
      }
      for (int k = 0; k < 4; ++k) {
        ASSERT_EQ(std::memcmp(&partial[k], &got.partial[k], sizeof(double)), 0)
            << n << " " << k;
      }
      ASSERT_EQ(strongest, got.strongest) << n;
      ASSERT_EQ(strongest_bin, got.strongest_bin) << n;
    }
  });
}

}  // namespace
}  // namespace audio_ondelnet
