#include "audiomodem/brisktone_half_band_kernels.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "audiomodem/brisktone_down_converter.h"
#include "gtest/gtest.h"
#include "hwy/highway.h"
#include "hwy/targets.h"

namespace audio_ondelnet {
namespace {

// The instruction sets this build and this processor have: every one must
// give the bits of the scalar filter.
std::vector<int64_t> Targets() {
#if defined(HWY_COMPILE_ONLY_STATIC)
  return {HWY_STATIC_TARGET};
#else
  return hwy::SupportedAndGeneratedTargets();
#endif
}

class ForEachTarget {
 public:
  explicit ForEachTarget(int64_t target) {
#if !defined(HWY_COMPILE_ONLY_STATIC)
    hwy::SetSupportedTargetsForTest(target);
#else
    (void)target;
#endif
  }
  ~ForEachTarget() {
#if !defined(HWY_COMPILE_ONLY_STATIC)
    hwy::SetSupportedTargetsForTest(0);
#endif
  }
};

TEST(BrisktoneHalfBandKernelsTest, EveryUnitGivesTheBitsOfTheScalarFilter) {
  std::mt19937 rng(11);
  // Float values of every size the stages see, and some far apart, whose
  // double sums round.
  std::normal_distribution<float> normal(0.0f, 3000.0f);
  std::uniform_int_distribution<int> exponent(-60, 60);
  for (int64_t target : Targets()) {
    SCOPED_TRACE(hwy::TargetName(target));
    ForEachTarget only(target);
    for (int n = 1; n <= 140; ++n) {
      // A run may start at any pair; the input ends right after its taps,
      // so a read past them would show under the sanitizers.
      for (int offset = 0; offset < 3; ++offset) {
        const int pairs = 2 * n + 5;
        std::vector<double> in(2 * (offset + pairs));
        for (double& v : in) {
          v = std::ldexp(normal(rng), rng() % 8 == 0 ? exponent(rng) : 0);
          v = static_cast<float>(v);
        }
        const double* x = in.data() + 2 * offset;
        std::vector<double> out(2 * n, -1.0);
        std::vector<float> out_floats(2 * n, -1.0f);
        BrisktoneHalfBandRunToDoubles(x, n, out.data());
        BrisktoneHalfBandRunToFloats(x, n, out_floats.data());
        for (int j = 0; j < n; ++j) {
          for (int part = 0; part < 2; ++part) {
            float taps[7];
            for (int k = 0; k < 7; ++k) {
              taps[k] = static_cast<float>(x[2 * (2 * j + k) + part]);
            }
            const float expected = BrisktoneHalfBand(taps, 1);
            const double got = out[2 * j + part];
            ASSERT_EQ(std::memcmp(&expected, &out_floats[2 * j + part], 4), 0)
                << n << " " << offset << " " << j << " " << part;
            // Rounded to float before it is widened again.
            ASSERT_EQ(got, static_cast<double>(expected))
                << n << " " << offset << " " << j << " " << part;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace audio_ondelnet
