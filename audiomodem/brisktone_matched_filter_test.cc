#include "audiomodem/brisktone_matched_filter.h"

#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "gtest/gtest.h"

namespace audio_ondelnet {
namespace {

TEST(BrisktoneMatchedFilterTest, CorrelationMatchesTheDirectSum) {
  BrisktoneDetectorConfig config = MakeBrisktoneDetectorConfig(48000);
  std::mt19937 rng(5);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  // 256 is an even power of two (radix-4 only); 128 and 2 need the radix-2
  // stage first.
  for (int n : {256, 128, 8, 2}) {
    SCOPED_TRACE(n);
    std::vector<float> code_template(n);
    for (float& v : code_template) v = normal(rng);
    config.block_size = n;
    config.peak_spread = 0;
    config.code_template = code_template.data();
    BrisktoneMatchedFilter* filter = CreateBrisktoneMatchedFilter(config);
    ASSERT_NE(filter, nullptr);
    std::vector<std::complex<float>> block(n), scratch(n), r(n);
    for (auto& v : block) v = {normal(rng), normal(rng)};
    CorrelateBrisktoneBlock(filter, block.data(), scratch.data(), r.data());
    double error = 0.0, energy = 0.0;
    for (int m = 0; m < n; ++m) {
      std::complex<double> expected = 0.0;
      for (int i = 0; i < n; ++i) {
        const int j = (i + m) % n;
        const double w = std::sin(M_PI * (j + 1) / (n + 1.0));
        expected += static_cast<double>(code_template[i]) * w *
                    std::complex<double>(block[j]);
      }
      error += std::norm(expected - std::complex<double>(r[m]));
      energy += std::norm(expected);
    }
    EXPECT_LT(error, energy * 1e-11);
    DestroyBrisktoneMatchedFilter(filter);
  }
}

}  // namespace
}  // namespace audio_ondelnet
