#include "audiomodem/brisktone_matched_filter.h"

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "audio/dsp/simd.h"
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

TEST(BrisktoneMatchedFilterTest, EveryUnitGivesTheSameBits) {
  std::mt19937 rng(9);
  std::normal_distribution<float> normal(0.0f, 1000.0f);
  for (int n : {256, 128, 64, 8}) {
    SCOPED_TRACE(n);
    BrisktoneDetectorConfig config = MakeBrisktoneDetectorConfig(48000);
    std::vector<float> code_template(n);
    for (float& v : code_template) v = normal(rng) / 1000.0f;
    config.block_size = n;
    config.peak_spread = 0;
    config.code_template = code_template.data();
    std::vector<float> block(2 * n);
    for (float& v : block) v = normal(rng);
    std::vector<float> first;
    audio_dsp::ForEachSimdTarget([&](const std::string& unit) {
      SCOPED_TRACE(unit);
      BrisktoneMatchedFilter* filter = CreateBrisktoneMatchedFilter(config);
      ASSERT_NE(filter, nullptr);
      std::vector<float> r(2 * n);
      CorrelateBrisktoneBlockSplit(filter, block.data(), r.data(), r.data() + n);
      DestroyBrisktoneMatchedFilter(filter);
      if (first.empty()) first = r;
      ASSERT_EQ(std::memcmp(first.data(), r.data(), sizeof(float) * 2 * n), 0);
    });
  }
}

}  // namespace
}  // namespace audio_ondelnet
