#include "audio/ondelnet/decoder_kernels.h"

#include <random>
#include <string>
#include <vector>

#include "audio/dsp/simd.h"
#include "gtest/gtest.h"

namespace audio_ondelnet {
namespace {

// The tone projection's partial sums keep the order of the plain loop (a
// multiplication, then an addition, sample piece by piece), so every vector
// unit gives its bits exactly.
TEST(ToneQuadSumsTest, EveryUnitGivesThePlainLoopsBits) {
  std::mt19937 rng(17);
  std::normal_distribution<float> normal;
  for (const size_t groups : {1u, 5u}) {
    for (const size_t quads : {1u, 3u, 158u}) {
      SCOPED_TRACE(testing::Message() << groups << " groups, " << quads
                                      << " quads");
      std::vector<float> grouped(groups * quads * 16), r(4 * quads);
      for (float& v : grouped) v = normal(rng);
      for (float& v : r) v = normal(rng);
      std::vector<float> expected(groups * 16);
      for (size_t g = 0; g < groups; ++g) {
        for (size_t c = 0; c < 16; ++c) {
          float sum = 0.0f;
          for (size_t q = 0; q < quads; ++q) {
            sum += grouped[(g * quads + q) * 16 + c] * r[4 * q + c % 4];
          }
          expected[g * 16 + c] = sum;
        }
      }
      audio_dsp::ForEachSimdTarget([&](const std::string& name) {
        SCOPED_TRACE(name);
        std::vector<float> sums(groups * 16, -1.0f);
        ToneQuadSums(grouped.data(), groups, quads, r.data(), sums.data());
        EXPECT_EQ(sums, expected);
      });
    }
  }
}

}  // namespace
}  // namespace audio_ondelnet
