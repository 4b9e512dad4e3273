/*
 * Tests the Bessel function, the default kernel and the streaming resampler that is built from a
 * kernel. The central test compares each output with SlowResample, a plain double-precision sum
 * over the same kernel, first for a stream given whole and then for the same stream cut into
 * random pieces. Smaller tests pin output counts, delay line sizes, tone gains and rejected
 * settings to numbers worked out by hand. Random signals use fixed seeds, so a failure can be
 * repeated with the same build. Where a test starts a second stream on one resampler, it calls
 * Reset first, because history and phase otherwise carry over.
 */
#include "audio/dsp/rational_factor_resampler.h"

#include <cmath>
#include <complex>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace audio_dsp {
namespace {

using Complex = std::complex<float>;

constexpr double kPi = 3.14159265358979323846;

TEST(BesselI0Test, MatchesReferenceValuesOnBothBranches) {
  struct Case {
    double x, expected;
  };
  // Reference values from the power series summed to convergence.
  const Case cases[] = {
      {0.0, 1.0},
      {1.0, 1.2660658777520082},
      {6.0, 67.23440697647796},
      {-6.0, 67.23440697647796},
      {10.0, 2815.716628466255},
      {20.9, 104774245.97086325},
      {21.0, 115513961.92215805},  // first argument of the asymptotic branch
      {25.0, 5774560606.466313},
      {40.0, 1.4894774793419902e+16},
      {-30.0, 781672297823.9775},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.x));
    // The tolerance is relative, since the expected values run from 1 to above 1e16 and no single
    // absolute bound would suit both ends.
    EXPECT_NEAR(BesselI0(c.x), c.expected, 1e-13 * c.expected);
  }
}

TEST(DefaultResamplingKernelTest, RadiusValidityAndShape) {
  const DefaultResamplingKernel down(44100.0, 16000.0);
  ASSERT_TRUE(down.Valid());
  // The output rate is the slower one here, so five of its samples span 5 * 44100 / 16000 =
  // 13.78125 input samples. In the upsampling case below the input is slower and the radius is
  // plainly 5.
  EXPECT_DOUBLE_EQ(down.radius(), 5.0 * 44100.0 / 16000.0);
  EXPECT_DOUBLE_EQ(down.input_sample_rate(), 44100.0);
  EXPECT_DOUBLE_EQ(down.output_sample_rate(), 16000.0);
  // Peak: the normalised cutoff 2 * 0.45 * 16000 / 44100.
  EXPECT_DOUBLE_EQ(down.Eval(0.0), 0.9 * 16000.0 / 44100.0);
  EXPECT_DOUBLE_EQ(down.Eval(3.3), down.Eval(-3.3));
  EXPECT_EQ(down.Eval(down.radius() * 1.0001), 0.0);
  EXPECT_EQ(down.Eval(-100.0), 0.0);
  // At the window edge the Kaiser window is 1 / I0(6).
  const double edge = down.radius();
  // The radius times the normalised cutoff is 5 * 0.9 = 4.5, so y is 4.5 pi and its sine is 1. The
  // expected value is therefore about 3.4e-4, not 0: the kernel is still nonzero on the edge and
  // drops to 0 just beyond it, which is why the zero check above steps out by a factor of 1.0001.
  const double y = edge * 0.9 * 16000.0 / 44100.0 * kPi;
  EXPECT_NEAR(down.Eval(edge),
              0.9 * 16000.0 / 44100.0 * std::sin(y) / y / BesselI0(6.0), 1e-15);

  const DefaultResamplingKernel up(16000.0, 44100.0);
  ASSERT_TRUE(up.Valid());
  EXPECT_DOUBLE_EQ(up.radius(), 5.0);
  EXPECT_DOUBLE_EQ(up.Eval(0.0), 0.9);

  // The pair of negative rates has a positive quotient, so a test of the ratio alone would let it
  // through. NaN fails every ordered comparison, so it is caught only by a check that demands a
  // positive rate.
  for (auto rates : {std::pair<double, double>{0.0, 16000.0},
                     {44100.0, 0.0},
                     {-1.0, -2.0},
                     {std::nan(""), 8000.0}}) {
    SCOPED_TRACE(std::to_string(rates.first) + " -> " +
                 std::to_string(rates.second));
    const DefaultResamplingKernel bad(rates.first, rates.second);
    EXPECT_FALSE(bad.Valid());
    EXPECT_FALSE(RationalFactorResampler<float>(bad, 2000).Valid());
  }
}

// The formula itself, in double: output k = sum_j x[j] * Eval(k*num/den - j),
// with x zero outside the given samples.
template <typename T>
std::vector<std::complex<double>> SlowResample(const ResamplingKernel& kernel,
                                               int num, int den,
                                               const std::vector<T>& x,
                                               int count) {
  std::vector<std::complex<double>> y(count);
  for (int k = 0; k < count; ++k) {
    const double time = static_cast<double>(k) * num / den;
    // The range is one sample wider than the radius on both sides, so rounding cannot drop a term;
    // the kernel returns 0 for the extra ones. Clamping to the ends of x has the effect of zeros
    // outside it.
    const int first = std::max(0, static_cast<int>(std::floor(time - kernel.radius())) - 1);
    const int last = std::min<int>(x.size() - 1, static_cast<int>(std::ceil(time + kernel.radius())) + 1);
    for (int j = first; j <= last; ++j) {
      // Offsets as the filter bank forms them: phase / den plus an integer.
      const int64_t scaled = int64_t{k} * num;
      // For 441 / 160 and k = 1, scaled is 441, giving 121 / 160 + (2 - j). Dividing k * num by
      // den directly could round differently, which matters at the window edge, where the kernel
      // jumps to 0.
      const double offset = static_cast<double>(scaled % den) / den +
                            static_cast<double>(scaled / den - j);
      // The coefficient is rounded to float because the filter bank stores floats; the sum itself
      // stays in double.
      y[k] += std::complex<double>(x[j]) *
              static_cast<double>(static_cast<float>(kernel.Eval(offset)));
    }
  }
  return y;
}

// The primary template has no body, so each sample type needs its own specialisation: a complex
// sample takes two draws, a float one.
template <typename T>
std::vector<T> RandomSignal(int size, unsigned seed);
template <>
std::vector<float> RandomSignal<float>(int size, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  std::vector<float> x(size);
  for (auto& v : x) v = uniform(rng);
  return x;
}
template <>
std::vector<Complex> RandomSignal<Complex>(int size, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  std::vector<Complex> x(size);
  for (auto& v : x) v = Complex(uniform(rng), uniform(rng));
  return x;
}

struct Ratio {
  double input_rate, output_rate;
  int num, den, taps;
};

const Ratio kRatios[] = {
    {2.0, 1.0, 2, 1, 21},
    {1.0, 2.0, 1, 2, 11},
    {1.0, 1.0, 1, 1, 11},
    {44100.0, 16000.0, 441, 160, 29},
    {44100.0, 14700.0, 3, 1, 31},  // the DSSS receiver's baseband rate
    {48000.0, 14700.0, 160, 49, 35},
    {8000.0, 44100.0, 80, 441, 11},
};

template <typename T>
class RationalFactorResamplerTypedTest : public ::testing::Test {};
using SampleTypes = ::testing::Types<float, Complex>;
// Each test body of this suite is compiled and run once per sample type, covering both the real
// and the complex paths.
TYPED_TEST_SUITE(RationalFactorResamplerTypedTest, SampleTypes);

// Whole stream at once, then in random pieces, then flushed: every output
// matches the direct formula, and the pieces give the one-shot outputs.
TYPED_TEST(RationalFactorResamplerTypedTest, MatchesDirectFormulaInAnyPieces) {
  using T = TypeParam;
  for (const Ratio& r : kRatios) {
    SCOPED_TRACE(std::to_string(r.input_rate) + " -> " +
                 std::to_string(r.output_rate));
    const DefaultResamplingKernel kernel(r.input_rate, r.output_rate);
    RationalFactorResampler<T> resampler(kernel, 2000);
    ASSERT_TRUE(resampler.Valid());
    ASSERT_EQ(resampler.factor_numerator(), r.num);
    ASSERT_EQ(resampler.factor_denominator(), r.den);
    ASSERT_EQ(resampler.num_taps(), r.taps);

    const std::vector<T> x = RandomSignal<T>(1500, r.num + r.den);
    std::vector<T> whole;
    resampler.ProcessSamples(x, &whole);
    // Outputs k with floor(k * num / den) + radius <= size - 1.
    const int radius = (r.taps - 1) / 2;
    int expected_count = 0;
    // For 2 to 1 the radius is 10, and 2 * k + 10 <= 1499 holds up to k = 744, which makes 745
    // outputs.
    while (int64_t{expected_count} * r.num / r.den + radius <= 1499) {
      ++expected_count;
    }
    ASSERT_EQ(static_cast<int>(whole.size()), expected_count);
    std::vector<T> tail;
    resampler.Flush(&tail);
    whole.insert(whole.end(), tail.begin(), tail.end());
    // After the flush every output whose time lies within the input exists.
    const int total_expected =
        static_cast<int>((int64_t{1499} * r.den) / r.num) + 1;
    // A lower bound, because Flush acts as if 2 * radius zeros followed and so also yields outputs
    // centred up to radius samples past the input. For 2 to 1 that makes 755 outputs against the
    // 750 required here.
    ASSERT_GE(static_cast<int>(whole.size()), total_expected);

    const auto reference = SlowResample(kernel, r.num, r.den, x, whole.size());
    for (size_t k = 0; k < whole.size(); ++k) {
      const std::complex<double> actual(whole[k]);
      ASSERT_NEAR(actual.real(), reference[k].real(), 2e-5) << k;
      ASSERT_NEAR(actual.imag(), reference[k].imag(), 2e-5) << k;
    }

    resampler.Reset();
    std::mt19937 rng(7);
    // Sizes from 0 to 40 include empty calls, pieces too short to complete a window, and pieces
    // longer than the longest window of 35 taps.
    std::uniform_int_distribution<int> piece_size(0, 40);
    std::vector<T> pieces, piece_output;
    for (size_t start = 0; start < x.size();) {
      const size_t size = std::min<size_t>(piece_size(rng), x.size() - start);
      resampler.ProcessSamples(
          std::vector<T>(x.begin() + start, x.begin() + start + size),
          &piece_output);
      pieces.insert(pieces.end(), piece_output.begin(), piece_output.end());
      start += size;
      // A full window of samples would mean that an output was ready but not produced.
      ASSERT_LT(resampler.delay_line_size(), r.taps);
    }
    resampler.Flush(&piece_output);
    pieces.insert(pieces.end(), piece_output.begin(), piece_output.end());
    ASSERT_EQ(pieces.size(), whole.size());
    for (size_t k = 0; k < whole.size(); ++k) {
      // Close rather than equal, since the split of the input may change the rounding of the dot
      // products.
      ASSERT_NEAR(std::abs(std::complex<double>(pieces[k]) -
                           std::complex<double>(whole[k])),
                  0.0, 1e-5)
          << k;
    }
  }
}

TEST(RationalFactorResamplerTest, DecimateByTwoCountsAndFlush) {
  RationalFactorResampler<float> resampler(DefaultResamplingKernel(2.0, 1.0),
                                           2000);
  ASSERT_TRUE(resampler.Valid());
  std::vector<float> x(100), y;
  for (int j = 0; j < 100; ++j) x[j] = static_cast<float>(j);
  resampler.ProcessSamples(x, &y);
  EXPECT_EQ(y.size(), 45u);  // input times 0, 2, ..., 88
  EXPECT_EQ(resampler.delay_line_size(), 20);
  // A ramp stays a ramp away from its ends (the kernel's DC gain is ~1).
  EXPECT_NEAR(y[20], 40.0f, 0.05f);
  // Starts non-empty to show that Flush replaces the contents: appending would leave 12 values
  // instead of 10.
  std::vector<float> tail = {1.0f, 2.0f};
  resampler.Flush(&tail);
  EXPECT_EQ(tail.size(), 10u);  // input times 90, ..., 108
}

TEST(RationalFactorResamplerTest, InterpolateByTwoAndShortInputs) {
  RationalFactorResampler<Complex> resampler(DefaultResamplingKernel(1.0, 2.0),
                                             2000);
  ASSERT_TRUE(resampler.Valid());
  std::vector<Complex> y;
  // Delay (5) + input (5) < 11 taps: nothing yet, everything kept.
  resampler.ProcessSamples(std::vector<Complex>(5, Complex(1.0f, 0.0f)), &y);
  EXPECT_TRUE(y.empty());
  EXPECT_EQ(resampler.delay_line_size(), 10);
  resampler.Reset();
  resampler.ProcessSamples(std::vector<Complex>(10, Complex(1.0f, -1.0f)), &y);
  EXPECT_EQ(y.size(), 10u);  // input times 0, 0.5, ..., 4.5
}

TEST(RationalFactorResamplerTest, ResetRestartsTheStream) {
  RationalFactorResampler<float> resampler(
      DefaultResamplingKernel(44100.0, 16000.0), 2000);
  const std::vector<float> x = RandomSignal<float>(700, 1);
  std::vector<float> first, second;
  resampler.ProcessSamples(x, &first);
  // The first call yields 249 outputs, so the next one falls at phase 249 * 441 mod 160 = 49.
  // Without the Reset below, the third call would not start at phase 0.
  resampler.ProcessSamples(x, &second);  // continues: different phase
  resampler.Reset();
  resampler.ProcessSamples(x, &second);
  // Exact equality is fair here, because both runs process the same input in the same single call.
  EXPECT_EQ(first, second);
}

// Tone gain after the start-up, in dB.
double ToneGainDb(double input_rate, double output_rate, double frequency) {
  RationalFactorResampler<float> resampler(
      DefaultResamplingKernel(input_rate, output_rate), 2000);
  std::vector<float> x(4000), y;
  for (size_t j = 0; j < x.size(); ++j) {
    x[j] = static_cast<float>(std::sin(2.0 * kPi * frequency * j / input_rate));
  }
  resampler.ProcessSamples(x, &y);
  double power = 0.0;
  // The first outputs have windows reaching into the zeros before the stream, which would distort
  // the measured gain, so a quarter is left out.
  const size_t skip = y.size() / 4;
  for (size_t k = skip; k < y.size(); ++k) power += double{y[k]} * y[k];
  // A unit sine has mean power 0.5, so dividing by it puts unity gain at 0 dB.
  return 10.0 * std::log10(power / (y.size() - skip) / 0.5);
}

TEST(RationalFactorResamplerTest, LowPassMask) {
  struct Case {
    double input_rate, output_rate, frequency;
    double min_db, max_db;
  };
  const Case cases[] = {
      {44100.0, 16000.0, 1000.0, -0.1, 0.1},   // pass band
      {44100.0, 16000.0, 4000.0, -0.1, 0.1},
      {44100.0, 16000.0, 12000.0, -200.0, -50.0},  // would alias to 4 kHz
      {44100.0, 14700.0, 2000.0, -0.1, 0.1},
      {44100.0, 14700.0, 11000.0, -200.0, -50.0},
      // Equal rates still low-pass at 0.45 of the rate: not a copy.
      {8000.0, 8000.0, 500.0, -0.1, 0.1},
      {8000.0, 8000.0, 3950.0, -200.0, -3.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.input_rate) + " -> " +
                 std::to_string(c.output_rate) + " at " +
                 std::to_string(c.frequency));
    const double gain = ToneGainDb(c.input_rate, c.output_rate, c.frequency);
    // The floor of -200 dB in the stop band cases still has a use: an all-zero output gives minus
    // infinity and fails here.
    EXPECT_GE(gain, c.min_db);
    EXPECT_LE(gain, c.max_db);
  }
}

// A kernel whose radius is shorter than the step between windows.
class NarrowKernel : public ResamplingKernel {
 public:
  // The step is 10 / 1 = 10 input samples, while 2 * ceil(2) is only 4, so samples between windows
  // would be skipped.
  NarrowKernel() : ResamplingKernel(10.0, 1.0, 2.0) {}
  double Eval(double x) const override { return std::fabs(x) < 1 ? 1 : 0; }
  // Reports itself valid so that the rejection has to come from the resampler's own comparison of
  // radius and step.
  bool Valid() const override { return true; }
};

TEST(RationalFactorResamplerTest, UnusableSettingsLeaveItInvalid) {
  const DefaultResamplingKernel good(44100.0, 16000.0);
  EXPECT_FALSE(RationalFactorResampler<float>(good, 0).Valid());
  EXPECT_FALSE(RationalFactorResampler<float>(good, -3).Valid());
  // 1 / 100000 with at most 2000 as denominator rounds to 0 / 1.
  EXPECT_FALSE(
      RationalFactorResampler<float>(DefaultResamplingKernel(1.0, 1e5), 2000)
          .Valid());
  EXPECT_FALSE(RationalFactorResampler<Complex>(NarrowKernel(), 2000).Valid());
}

TEST(RationalFactorResamplerDeathTest, OutputMustBeASeparateVector) {
  RationalFactorResampler<float> resampler(DefaultResamplingKernel(2.0, 1.0),
                                           2000);
  std::vector<float> samples(50);
  // The statement runs in a child process, so the abort leaves this test free to go on to the null
  // case.
  EXPECT_DEATH(resampler.ProcessSamples(samples, &samples),
               "Check failed: output != &input ");
  EXPECT_DEATH(resampler.ProcessSamples(samples, nullptr),
               "Check failed: output != nullptr ");
}

}  // namespace
}  // namespace audio_dsp
