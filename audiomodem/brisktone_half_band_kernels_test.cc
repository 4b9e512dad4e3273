#include "audiomodem/brisktone_half_band_kernels.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "audiomodem/brisktone_down_converter.h"
#include "audio/dsp/simd.h"
#include "gtest/gtest.h"

namespace audio_ondelnet {
namespace {

TEST(BrisktoneHalfBandKernelsTest, EveryUnitGivesTheBitsOfTheScalarFilter) {
  std::mt19937 rng(11);
  // Float values of every size the stages see, and some far apart, whose
  // double sums round.
  std::normal_distribution<float> normal(0.0f, 3000.0f);
  std::uniform_int_distribution<int> exponent(-60, 60);
  auto value = [&] {
    return std::ldexp(normal(rng), rng() % 8 == 0 ? exponent(rng) : 0);
  };
  audio_dsp::ForEachSimdTarget([&](const std::string& unit) {
    SCOPED_TRACE(unit);
    for (int n = 1; n <= 140; ++n) {
      // The arrays start anywhere and end right after what a run reads, so
      // a read past them would show under the sanitizers.
      for (int offset = 0; offset < 3; ++offset) {
        std::vector<float> e_store(2 * (offset + n + 3));
        std::vector<float> o_store(2 * (offset + n + 1));
        for (float& v : e_store) v = value();
        for (float& v : o_store) v = value();
        const float* e = e_store.data() + 2 * offset;
        const float* o = o_store.data() + 2 * offset;
        std::vector<float> in_order(2 * (n + 1), -1.0f);
        std::vector<float> out0(2 * ((n + 1) / 2 + 1), -1.0f);
        std::vector<float> out1(2 * (n / 2 + 1), -1.0f);
        BrisktoneHalfBandRun(e, o, n, in_order.data());
        BrisktoneHalfBandRunSplit(e, o, n, out0.data(), out1.data());
        for (int j = 0; j < n; ++j) {
          for (int part = 0; part < 2; ++part) {
            auto at = [part](const float* x, int k) { return x[2 * k + part]; };
            const float taps[7] = {at(e, j), 0.0f, at(e, j + 1), at(o, j + 1),
                                   at(e, j + 2), 0.0f, at(e, j + 3)};
            const float expected = BrisktoneHalfBand(taps, 1);
            const float split = (j % 2 == 0 ? out0 : out1)[2 * (j / 2) + part];
            ASSERT_EQ(std::memcmp(&expected, &in_order[2 * j + part], 4), 0)
                << n << " " << offset << " " << j << " " << part;
            ASSERT_EQ(std::memcmp(&expected, &split, 4), 0)
                << n << " " << offset << " " << j << " " << part;
          }
        }
        // Nothing written past the outputs.
        ASSERT_EQ(in_order[2 * n], -1.0f);
        ASSERT_EQ(out0[2 * ((n + 1) / 2)], -1.0f);
        ASSERT_EQ(out1[2 * (n / 2)], -1.0f);
      }
    }
  });
}

}  // namespace
}  // namespace audio_ondelnet
