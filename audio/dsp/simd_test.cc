// The kernels that keep their operation order give the same bits on every
// vector unit the processor has.
#include "audio/dsp/simd.h"

#include <complex>
#include <random>
#include <string>
#include <vector>

#include "audio/dsp/box_filter.h"
#include "audio/dsp/rational_factor_resampler.h"
#include "audio/dsp/sample_guard.h"
#include "audio/dsp/signal_vector_util.h"
#include "gtest/gtest.h"

#if defined(__arm__)
#include <sys/auxv.h>
#endif

namespace audio_dsp {
namespace {

using Complex = std::complex<float>;

// Everything one vector unit computed from the shared inputs, kept whole so that the units can be
// compared once all have run.
struct Results {
  std::string target;
  std::vector<float> box;
  std::vector<Complex> fir;
  std::vector<Complex> resampled;
  std::vector<float> guarded;
  bool all_good = false;
  bool any_bad_found = false;
};

TEST(SimdTest, EveryUnitGivesTheSameBits) {
  // The inputs are drawn once, before the loop over units, so a difference between results can
  // come only from the kernels.
  std::mt19937 rng(3);
  std::normal_distribution<float> normal;
  std::vector<float> scores(20000);
  for (float& v : scores) v = normal(rng) * normal(rng);
  // With 11 taps the first 10 outputs need history and take the scalar path; the other 8991 go to
  // the vector kernel, an odd count that no even vector width divides.
  std::vector<Complex> signal(9001);
  for (Complex& v : signal) v = {normal(rng), normal(rng)};
  std::vector<Complex> taps(11);
  for (Complex& v : taps) v = {normal(rng), normal(rng)};
  std::vector<float> with_bad(1000);
  for (float& v : with_bad) v = 1e4f * normal(rng);
  // Above the 2^40 (about 1.1e12) limit, while the other values, around 1e4, stay far below it.
  with_bad[517] = 1e30f;

  std::vector<Results> all;
  ForEachSimdTarget([&](const std::string& name) {
    // Confirms that the named unit is really in force; otherwise one unit might be compared with
    // itself.
    EXPECT_EQ(SimdTargetName(), name);
    Results r;
    r.target = name;
    PeriodicBoxFilter(scores, 635, 5, 3, true, &r.box);
    // Built anew for each unit, because the delay line would carry the last 10 inputs of one run
    // into the next.
    FirFilter<Complex> fir(taps);
    fir.Filter(signal, &r.fir);
    RationalFactorResampler<Complex> resampler(
        DefaultResamplingKernel(44100.0, 14700.0), 2000);
    resampler.ProcessSamples(signal, &r.resampled);
    r.guarded.resize(with_bad.size());
    GuardSamples(with_bad.data(), with_bad.size(), r.guarded.data());
    r.all_good = AllSamplesGood(r.guarded.data(), r.guarded.size());
    r.any_bad_found = !AllSamplesGood(with_bad.data(), with_bad.size());
    all.push_back(r);
  });
  ASSERT_FALSE(all.empty());
  // These absolute checks look at the first unit only; the equalities below extend them to the
  // others.
  EXPECT_EQ(all[0].guarded[517], 0.0f);
  EXPECT_TRUE(all[0].all_good);
  EXPECT_TRUE(all[0].any_bad_found);
  for (const Results& r : all) {
    SCOPED_TRACE(r.target + " against " + all[0].target);
    EXPECT_EQ(r.box, all[0].box);
    EXPECT_EQ(r.fir, all[0].fir);
    EXPECT_EQ(r.resampled, all[0].resampled);
    EXPECT_EQ(r.guarded, all[0].guarded);
    EXPECT_EQ(r.all_good, all[0].all_good);
    EXPECT_EQ(r.any_bad_found, all[0].any_bad_found);
  }
}

#if defined(__arm__) && !defined(HWY_COMPILE_ONLY_STATIC)
// A 32-bit ARM processor with NEON and VFPv4 (every armeabi-v7a phone) must
// run the NEON kernels, not the scalar ones the baseline falls back to.
TEST(SimdTest, ArmV7WithNeonRunsTheNeonKernels) {
  const unsigned long hwcap = getauxval(AT_HWCAP);
  const bool neon = (hwcap & HWCAP_ARM_NEON) && (hwcap & HWCAP_ARM_VFPv4);
  // Stops here on an unsuitable processor, so that the name check below fails only for a wrong
  // choice of kernels.
  ASSERT_TRUE(neon) << "the processor (or emulator CPU model) lacks NEON or VFPv4";
  EXPECT_EQ(SimdTargetName(), "NEON");
}
#endif

}  // namespace
}  // namespace audio_dsp
