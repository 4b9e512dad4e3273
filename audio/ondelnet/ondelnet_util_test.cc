/*
 * Tests the baseband helpers with small hand-computed cases, and with independent reference
 * calculations where a result is too large to list. The references take a slower, more direct
 * route than the code under test: angles computed afresh, a plain scan for peaks, a direct inverse
 * DFT for the filter. The last test covers the fatal preconditions.
 */
#include "audio/ondelnet/ondelnet_util.h"

#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace audio_ondelnet {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::FloatEq;
using ::testing::IsEmpty;
using Complex = std::complex<float>;

TEST(PadSignalTest, ExtendsPeriodically) {
  std::vector<float> padded;
  // Value 0 is signal[-2 mod 3] = signal[1] = 2, and the single sample after the signal wraps to
  // 1.
  PadSignal({1, 2, 3}, 2, 1, &padded);
  EXPECT_THAT(padded, ElementsAre(2, 3, 1, 2, 3, 1));
  // Pads longer than the signal wrap more than once.
  PadSignal({1, 2}, 3, 4, &padded);
  EXPECT_THAT(padded, ElementsAre(2, 1, 2, 1, 2, 1, 2, 1, 2));
  PadSignal({5}, 0, 0, &padded);
  EXPECT_THAT(padded, ElementsAre(5));
}

TEST(GenerateFrequenciesTest, SymmetricGridAroundZero) {
  std::vector<float> f;
  // The ratio 1.91 rounds to 2, so the outer entries pass the requested maximum; the finer step
  // gives 3.82, rounded to 4 and hence 9 entries.
  GenerateFrequencies(0.3f, 0.5735f, &f);
  EXPECT_THAT(f, ElementsAre(FloatEq(-0.6f), FloatEq(-0.3f), 0.0f,
                             FloatEq(0.3f), FloatEq(0.6f)));
  GenerateFrequencies(0.15f, 0.5735f, &f);
  ASSERT_EQ(f.size(), 9u);
  EXPECT_FLOAT_EQ(f.front(), -0.6f);
  EXPECT_FLOAT_EQ(f.back(), 0.6f);
  EXPECT_EQ(f[4], 0.0f);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(f[i], static_cast<float>(i - 4) * 0.15f);
  GenerateFrequencies(0.3f, 0.0f, &f);
  EXPECT_THAT(f, ElementsAre(0.0f));
  // The receiver's default set-up: 799 carrier cycles per frame at 1 m/s.
  const float max_offset = 799.0f * 1.0f / 340.0f;
  // The offset is 2.35, so 2.35 / 0.3 = 7.83 rounds to 8 and gives 2 * 8 + 1 = 17 entries. Half
  // the step gives n = 16 and 33 entries.
  GenerateFrequencies(0.3f, max_offset, &f);
  EXPECT_EQ(f.size(), 17u);
  GenerateFrequencies(0.15f, max_offset, &f);
  EXPECT_EQ(f.size(), 33u);
}

TEST(ComputePhasorMatrixTest, RowsAreComplexExponentials) {
  const std::vector<float> freqs = {-1.0f, 0.0f, 2.5f};
  ComplexMatrix m;
  const double scale = -2.0 * M_PI / 37.0;
  ComputePhasorMatrix(freqs, 71, &m, scale);
  ASSERT_EQ(m.rows(), 3);
  ASSERT_EQ(m.cols(), 71);
  for (int k = 0; k < 3; ++k) {
    for (int n = 0; n < 71; ++n) {
      // Each angle is computed directly, so an error building up in the repeated multiplication
      // would show.
      const std::complex<double> expected =
          std::polar(1.0, scale * freqs[k] * n);
      EXPECT_NEAR(m(k, n).real(), expected.real(), 1e-6) << k << " " << n;
      EXPECT_NEAR(m(k, n).imag(), expected.imag(), 1e-6) << k << " " << n;
    }
  }
  // Frequency 0 has a step of exactly 1, so even the last column must be exact.
  EXPECT_EQ(m(1, 70), Complex(1.0f, 0.0f));
  // Rows are stored one after another.
  EXPECT_EQ(m.data()[71], m(1, 0));
}

TEST(FindBestFrequencyTest, PicksTheMatchingRowAndTheLowestOnTies) {
  std::vector<float> freqs;
  GenerateFrequencies(0.5f, 2.0f, &freqs);  // -2 ... 2
  const int n = 40;
  ComplexMatrix m;
  // The negative scale makes each row the conjugate of its tone. FindBestFrequency does not
  // conjugate, so the matching row has to cancel the phase itself and sum 40 ones.
  ComputePhasorMatrix(freqs, n, &m, -2.0 * M_PI / n);
  // A tone at +1.5 cycles is undone by the row of +1.5.
  std::vector<Complex> signal(n);
  for (int i = 0; i < n; ++i) {
    signal[i] = Complex(std::polar(1.0, 2.0 * M_PI * 1.5 * i / n));
  }
  EXPECT_EQ(freqs[FindBestFrequency(m, signal)], 1.5f);

  ComplexMatrix twins(3, 2);
  twins << Complex(1, 0), Complex(0, 0), Complex(0, 2), Complex(0, 0),
      Complex(0, 2), Complex(0, 0);
  // The zero second column hides the value (5, 5). The products are 1, 2i and 2i with powers 1, 4
  // and 4, so the tie between rows 1 and 2 goes to 1.
  EXPECT_EQ(FindBestFrequency(twins, {Complex(1, 0), Complex(5, 5)}), 1);
}

TEST(DecimateByAveragingTest, AveragesWholeBlocks) {
  std::vector<Complex> v = {{1, -1}, {3, -3}, {5, 0}, {7, 2}, {9, 9}};
  // The blocks average to (2, -2) and (6, 1), and the fifth sample is dropped as a partial block.
  DecimateByAveraging(2, &v);
  EXPECT_THAT(v, ElementsAre(Complex(2, -2), Complex(6, 1)));
  std::vector<Complex> same = {{1, 0}, {2, 0}, {3, 0}};
  DecimateByAveraging(1, &same);
  EXPECT_EQ(same.size(), 3u);
  DecimateByAveraging(0, &same);
  EXPECT_EQ(same.size(), 3u);
  // Three samples do not fill one block of four, so nothing is left.
  DecimateByAveraging(4, &same);
  EXPECT_THAT(same, IsEmpty());
}

TEST(FindPeaksTest, OnePeakPerPositiveRun) {
  // The first case has runs at 1 to 3, 6, and 8, with a tie inside the first and the last touching
  // the end. In the NaN case the NaN splits one run into two.
  const struct {
    std::vector<float> x;
    std::vector<int> peaks;
  } cases[] = {
      {{0, 1, 3, 3, 0, -1, 2, 0, 5}, {2, 6, 8}},
      {{}, {}},
      {{-1, 0, -2}, {}},
      {{4, 1, 2}, {0}},
      {{1, NAN, 2, 0}, {0, 2}},
      {{1, 5, 5, 6}, {3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.x));
    EXPECT_THAT(FindPeaks(c.x), ElementsAreArray(c.peaks));
  }
}

TEST(FindPeaksTest, SparseRunsAnywhere) {
  // Mostly zero, as thresholded scores are: short runs of positive values
  // (with ties and NaN) at every offset, against a plain scan.
  std::mt19937 rng(3);
  // Of the 20 kinds, 14 give zero, 4 a positive level, one -1 and one NaN.
  std::uniform_int_distribution<int> kind(0, 19);
  // Only four levels, so that neighbouring values often tie.
  std::uniform_int_distribution<int> level(1, 4);
  for (int length : {0, 1, 3, 4, 5, 7, 8, 64, 1001}) {
    SCOPED_TRACE(length);
    std::vector<float> x(length, 0.0f);
    for (float& v : x) {
      const int k = kind(rng);
      v = k < 14 ? 0.0f : k < 18 ? static_cast<float>(level(rng))
                               : k == 18 ? -1.0f : NAN;
    }
    std::vector<int> expected;
    for (int i = 0; i < length;) {
      // Written as a negated comparison so that NaN is skipped too; x[i] <= 0.0f would be false
      // for NaN and start a run there.
      if (!(x[i] > 0.0f)) {
        ++i;
        continue;
      }
      int peak = i, j = i + 1;
      for (; j < length && x[j] > 0.0f; ++j) {
        if (x[j] > x[peak]) peak = j;
      }
      expected.push_back(peak);
      // Resumes at the value that ended the run, which the next pass skips, whereas FindPeaks
      // steps over it at once.
      i = j;
    }
    EXPECT_THAT(FindPeaks(x), ElementsAreArray(expected));
  }
}

// Frequency response of taps h at f cycles per sample.
std::complex<double> Response(const std::vector<Complex>& h, double f) {
  std::complex<double> sum = 0.0;
  for (size_t j = 0; j < h.size(); ++j) {
    // The taps are indexed from 0, so the filter's delay appears as a phase; the callers compare
    // magnitudes only.
    sum += std::complex<double>(h[j]) * std::polar(1.0, -2.0 * M_PI * f * j);
  }
  return sum;
}

TEST(DesignSidebandFilterTest, MatchesTheDesignFormula) {
  const int taps = 11;
  const float margin = 0.01f, samples_per_chip = 5.0f;
  const std::vector<Complex> h =
      DesignSidebandFilter(taps, margin, samples_per_chip);
  ASSERT_EQ(h.size(), 11u);
  // Reference: direct inverse DFT of the 1024-bin design in double.
  const double edge = static_cast<float>(margin + 0.5 / samples_per_chip);
  for (int j = -5; j <= 5; ++j) {
    std::complex<double> sum = 0.0;
    // The same 1024 bins as the design, here with signed k, so no index wrapping is involved.
    for (int k = -511; k <= 512; ++k) {
      const double f = static_cast<float>(k / 1024.0);
      double value = 0.0;
      if (f >= -margin && f <= edge) value = 1.0;
      if (f > edge) value = std::cos((f - edge) * (M_PI / 2) / (0.5 - edge));
      sum += value * std::polar(1.0, 2.0 * M_PI * j * k / 1024.0);
    }
    const std::complex<double> expected =
        std::cos(M_PI * j / 12.0) * sum / 1024.0;
    EXPECT_NEAR(h[j + 5].real(), expected.real(), 1e-6) << j;
    EXPECT_NEAR(h[j + 5].imag(), expected.imag(), 1e-6) << j;
  }
  // One-sided: the pass band -0.01 ... 0.11 passes, the mirror band stops.
  EXPECT_NEAR(std::abs(Response(h, 0.05)), 1.0, 0.15);
  // Compares two responses because 0.3 lies in the taper, where the design value is about 0.72
  // rather than 1.
  EXPECT_LT(std::abs(Response(h, -0.3)), 0.1 * std::abs(Response(h, 0.3)));
}

TEST(DesignSidebandFilterTest, EvenTapCountLeavesTheLastTapZero) {
  for (int taps : {1, 2, 10}) {
    SCOPED_TRACE(taps);
    const std::vector<Complex> h = DesignSidebandFilter(taps, 0.01f, 5.0f);
    ASSERT_EQ(h.size(), static_cast<size_t>(taps));
    if (taps % 2 == 0) {
      // Ten taps give half = 4, so indices 0 to 8 are written and index 9 keeps its initial zero.
      EXPECT_EQ(h.back(), Complex(0, 0));
    }
    // Centre tap = mean of the design spectrum, under a window of 1.
    EXPECT_GT(h[(taps - 1) / 2].real(), 0.0f);
    // Checks the last tap written for ten taps. With two taps that is the centre tap already
    // checked, and with one the index would be -1.
    if (taps > 2) {
      EXPECT_NE(h[taps - 2], Complex(0, 0));
    }
  }
}

TEST(OndelnetUtilDeathTest, PreconditionsAreFatal) {
  std::vector<float> out;
  // The pattern is a regular expression matched against the error output of the dying process,
  // hence the escaped parentheses.
  EXPECT_DEATH(PadSignal({}, 1, 1, &out), "Check failed: !signal.empty\\(\\) ");
  EXPECT_DEATH(PadSignal({1}, 1, 1, nullptr), "Check failed: padded_signal ");
  EXPECT_DEATH(GenerateFrequencies(0.0f, 1.0f, &out),
               "Check failed: frequency_step > 0.0f ");
  EXPECT_DEATH(GenerateFrequencies(0.1f, 1.0f, nullptr),
               "Check failed: frequencies ");
  EXPECT_DEATH(ComputePhasorMatrix({1.0f}, 3, nullptr, 1.0),
               "Check failed: phasor_matrix ");
  // The matrix is left unfilled, as the size check fires before an element is read.
  EXPECT_DEATH(FindBestFrequency(ComplexMatrix(2, 3), std::vector<Complex>(2)),
               "Check failed: filter_matrix.cols\\(\\) == signal.size\\(\\) "
               "\\(3 vs. 2\\)");
}

}  // namespace
}  // namespace audio_ondelnet
