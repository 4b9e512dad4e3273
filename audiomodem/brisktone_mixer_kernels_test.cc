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

// The down-converter's oscillator table, with the one pair more that the
// kernels may read.
std::vector<float> OscillatorPairs() {
  std::vector<float> pairs(2 * 4096 + 2, 0.0f);
  for (int j = 0; j < 4096; ++j) {
    pairs[2 * j] = static_cast<float>(std::sin(2.0 * M_PI * (j + 1024) / 4096));
    pairs[2 * j + 1] = static_cast<float>(std::sin(2.0 * M_PI * j / 4096));
  }
  return pairs;
}

// Mixes x (as 16-bit samples and as floats) with |tables| and checks every
// output against the plain product form, and that nothing past the last
// output was written.
void ExpectPlainProducts(const BrisktoneOscillatorTables& tables,
                         const std::vector<int16_t>& x, uint32_t phase,
                         uint32_t increment) {
  const int n = static_cast<int>(x.size());
  std::vector<float> xf(n);
  for (int t = 0; t < n; ++t) xf[t] = static_cast<float>(x[t]) / 3.0f;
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
      const float want_re = v * tables.pairs[2 * i];
      const float want_im = v * tables.pairs[2 * i + 1];
      const float* got = (t % 2 == 0 ? even : odd).data() + 2 * (t / 2);
      ASSERT_EQ(std::memcmp(&want_re, got, 4), 0)
          << "n " << n << " t " << t << " phase " << phase << " increment "
          << increment << " floats " << floats;
      ASSERT_EQ(std::memcmp(&want_im, got + 1, 4), 0)
          << "n " << n << " t " << t << " phase " << phase << " increment "
          << increment << " floats " << floats;
    }
    ASSERT_EQ(even[2 * ((n + 1) / 2)], -1.0f);
    ASSERT_EQ(odd[2 * (n / 2)], -1.0f);
  }
}

std::vector<int16_t> RandomSamples(int n, std::mt19937* rng) {
  std::vector<int16_t> x(n);
  for (int16_t& v : x) v = static_cast<int16_t>((*rng)());
  return x;
}

TEST(BrisktoneMixerKernelsTest, EveryUnitGivesTheBitsOfTheScalarMixer) {
  std::mt19937 rng(5);
  const std::vector<float> pairs = OscillatorPairs();
  const BrisktoneOscillatorTables tables = {pairs.data(), nullptr, false};
  audio_dsp::ForEachSimdTarget([&](const std::string& unit) {
    SCOPED_TRACE(unit);
    for (int n = 1; n <= 100; ++n) {
      const std::vector<int16_t> x = RandomSamples(n, &rng);
      // Phases that wrap within the run.
      const uint32_t phase = static_cast<uint32_t>(rng());
      const uint32_t increment = static_cast<uint32_t>(rng());
      ExpectPlainProducts(tables, x, phase, increment);
    }
  });
}

TEST(BrisktoneMixerKernelsTest, TheOscillatorHasTheQuarterTurnSymmetry) {
  std::vector<float> pairs = OscillatorPairs();
  EXPECT_TRUE(BrisktoneOscillatorHasQuarterSymmetry(pairs.data()));
  // One bit off in one pair breaks it.
  uint32_t bits;
  std::memcpy(&bits, &pairs[2 * 2500 + 1], 4);
  bits ^= 1;
  std::memcpy(&pairs[2 * 2500 + 1], &bits, 4);
  EXPECT_FALSE(BrisktoneOscillatorHasQuarterSymmetry(pairs.data()));
}

// The step tables on every unit: both layouts, and the whole-turn one of a
// table without the symmetry, over increments whose next-sample index
// lands on the quarter turns' corners with and without the carry, carries
// that never or nearly always come, phases at and across the wrap, and
// lengths that leave every remainder of the sixteen-sample steps.
TEST(BrisktoneMixerKernelsTest, StepTablesGiveTheBitsOfThePlainProducts) {
  std::mt19937 rng(11);
  const std::vector<float> symmetric = OscillatorPairs();
  std::vector<float> asymmetric = symmetric;
  asymmetric[2 * 1234] = std::nextafter(asymmetric[2 * 1234], 2.0f);
  ASSERT_FALSE(BrisktoneOscillatorHasQuarterSymmetry(asymmetric.data()));
  struct Layout {
    const char* name;
    const std::vector<float>* pairs;
    bool quarter;
  };
  const Layout layouts[] = {{"quarter turn", &symmetric, true},
                            {"whole turn", &symmetric, false},
                            {"whole turn, asymmetric", &asymmetric, false}};
  struct Case {
    uint32_t increment;
    uint32_t phase;
    int n;
  };
  std::vector<Case> cases = {
      // The detector's increment at 48000 Hz, and its neighbours in carry.
      {2640000000u, 0u, 1024},
      {2640000000u, 0xFFFFFFFFu, 1031},
      // A step of 1024 (the next index a corner when the first is) and of
      // 1023 (a corner after a carry), with half the samples carrying.
      {(1024u << 20) | 0x80000u, 0u, 997},
      {(1023u << 20) | 0x80000u, 5u << 20, 1000},
      {(3071u << 20) | 0x7FFFFu, 0xFFF00000u, 515},
      // Never a carry, and nearly always one.
      {2517u << 20, 123u, 333},
      {(2517u << 20) | 0xFFFFFu, 0xFFFFFu, 334},
      // Index steps of one or two: every index, every corner, every
      // quadrant.
      {(1u << 20) | 0x55555u, 0xFFFFF000u, 4099},
      // Steps of just under a whole turn, which carry into the next turn.
      {0xFFFFFFFFu, 0x12345678u, 257},
      {0u, 0x40000000u, 48},
  };
  for (int r = 0; r < 12; ++r) {
    cases.push_back({static_cast<uint32_t>(rng()), static_cast<uint32_t>(rng()),
                     1 + static_cast<int>(rng() % 300)});
  }
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.name);
    std::vector<float> steps(layout.quarter ? kBrisktoneQuarterStepTableFloats
                                            : kBrisktoneWholeStepTableFloats);
    audio_dsp::ForEachSimdTarget([&](const std::string& unit) {
      SCOPED_TRACE(unit);
      for (const Case& c : cases) {
        FillBrisktoneStepTable(layout.pairs->data(), c.increment,
                               layout.quarter, steps.data());
        const BrisktoneOscillatorTables tables = {
            layout.pairs->data(), steps.data(), layout.quarter};
        ExpectPlainProducts(tables, RandomSamples(c.n, &rng), c.phase,
                            c.increment);
        if (HasFailure()) return;
      }
    });
  }
}

}  // namespace
}  // namespace audio_ondelnet
