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
  // Every length to 140 (each unit's steps, and the ends of runs of every
  // remainder and parity), and the stages' long runs.
  std::vector<int> lengths;
  for (int n = 1; n <= 140; ++n) lengths.push_back(n);
  for (int n : {255, 256, 257, 513, 516}) lengths.push_back(n);
  audio_dsp::ForEachSimdTarget([&](const std::string& unit) {
    SCOPED_TRACE(unit);
    for (int n : lengths) {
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

TEST(BrisktoneHalfBandKernelsTest, FractionalPassFollowsItsAccumulator) {
  std::mt19937 rng(12);
  std::normal_distribution<float> normal(0.0f, 3000.0f);
  struct Case {
    uint64_t a, b;
  };
  // 48000, 44100 and 36994 Hz, no extra steps (b = a), and short runs.
  const Case cases[] = {{49152000, 48384000}, {49152000, 40459200},
                        {49152000, 26019808}, {1000, 1000}, {7, 2}};
  audio_dsp::ForEachSimdTarget([&](const std::string& unit) {
    SCOPED_TRACE(unit);
    for (const Case& c : cases) {
      for (int trial = 0; trial < 20; ++trial) {
        SCOPED_TRACE(trial);
        // Samples at positions 0 .. end - 1, interleaved and split by parity.
        const int32_t end = 7 + static_cast<int32_t>(rng() % 300);
        std::vector<float> x(2 * end);
        for (float& v : x) v = normal(rng);
        std::vector<float> in0(end + 2), in1(end + 2);
        for (int32_t p = 0; p < end; ++p) {
          float* to = (p % 2 == 0 ? in0 : in1).data() + 2 * (p / 2);
          to[0] = x[2 * p];
          to[1] = x[2 * p + 1];
        }
        const int32_t begin = static_cast<int32_t>(rng() % 9);
        const int32_t q = static_cast<int32_t>(rng() % 3);
        const int32_t room = 1 + static_cast<int32_t>(rng() % 200);
        const uint64_t acc = rng() % c.a;
        std::vector<float> out0(room + 4, -1.0f), out1(room + 4, -1.0f);
        BrisktoneFractionalPass pass = {{in0.data(), in1.data()}, begin, end,
                                        {out0.data(), out1.data()}, q, room,
                                        acc, c.a, c.b};
        const int32_t produced = BrisktoneFractionalPassSplit(&pass);
        // Each output advances the read position by one, and by one more
        // whenever the accumulator passes a.
        int32_t i = begin, want = 0;
        uint64_t want_acc = acc;
        for (; want < room && i + 7 <= end; ++want) {
          const int32_t at = q + want;
          const float* got = (at % 2 == 0 ? out0 : out1).data() + 2 * (at / 2);
          for (int part = 0; part < 2; ++part) {
            const float expected = BrisktoneHalfBand(&x[2 * i + part], 2);
            ASSERT_EQ(std::memcmp(&expected, got + part, 4), 0) << want;
          }
          want_acc += c.b;
          i += 1;
          if (want_acc >= c.a) {
            want_acc -= c.a;
            i += 1;
          }
        }
        EXPECT_EQ(produced, want);
        EXPECT_EQ(pass.begin, i);
        EXPECT_EQ(pass.accumulator, want_acc);
        // Nothing written past the room.
        for (int32_t at = q + room; at < q + room + 4; ++at) {
          const std::vector<float>& half = at % 2 == 0 ? out0 : out1;
          if (2 * (at / 2) + 1 < static_cast<int32_t>(half.size())) {
            ASSERT_EQ(half[2 * (at / 2)], -1.0f) << at;
            ASSERT_EQ(half[2 * (at / 2) + 1], -1.0f) << at;
          }
        }
      }
    }
  });
}

}  // namespace
}  // namespace audio_ondelnet
