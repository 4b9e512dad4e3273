/*
 * Checks the running-sum filters in three ways: against sums worked by hand, against a direct
 * summation of the definition, and by comparing the periodic forms with strided one-dimensional
 * filters and with each other. Box and ReferenceBox supply the two sides of the definition test.
 * Results are compared for exact equality, which works because the first inputs are small integers
 * and the later tests compare code that performs the same additions in the same order. Outputs are
 * often prefilled with a marker value so that an unwritten position shows.
 */
#include "audio/dsp/box_filter.h"

#include <random>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace audio_dsp {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

std::vector<float> Box(const std::vector<float>& x, int width) {
  // Filled with -1 so that a position BoxFilter skipped does not pass for a zero sum.
  std::vector<float> y(x.size(), -1.0f);
  BoxFilter(x.data(), static_cast<int>(x.size()), 1, width, y.data());
  return y;
}

// The definition: y_j = x_max(0, j-b+1) + ... + x_min(n-1, j+a).
std::vector<float> ReferenceBox(const std::vector<float>& x, int width) {
  const int n = static_cast<int>(x.size());
  // Both counts add up to the width, with b including the centre. Width 4 gives a = 1 and b = 3,
  // so y_j covers x_(j-2) to x_(j+1).
  const int a = (width - 1) / 2, b = width - a;
  std::vector<float> y(n);
  for (int j = 0; j < n; ++j) {
    double sum = 0.0;
    for (int i = std::max(0, j - b + 1); i <= std::min(n - 1, j + a); ++i) {
      sum += x[i];
    }
    y[j] = static_cast<float>(sum);
  }
  return y;
}

TEST(BoxFilterTest, KnownSums) {
  // Width 4 at the value 3 sums 1 + 2 + 3 + 4 = 10. Width 6 already exceeds the five samples: the
  // fourth output still spans them all (15), and the fifth has dropped the first sample (14).
  const std::vector<float> x = {1, 2, 3, 4, 5};
  const struct {
    int width;
    std::vector<float> expected;
  } cases[] = {
      {1, {1, 2, 3, 4, 5}},       {2, {1, 3, 5, 7, 9}},
      {3, {3, 6, 9, 12, 9}},      {4, {3, 6, 10, 14, 12}},
      {5, {6, 10, 15, 14, 12}},   {6, {6, 10, 15, 15, 14}},
      {9, {15, 15, 15, 15, 15}},  {100, {15, 15, 15, 15, 15}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    EXPECT_THAT(Box(x, c.width), ElementsAreArray(c.expected));
  }
}

TEST(BoxFilterTest, AllLengthsAndWidthsMatchTheDefinition) {
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> value(-4, 4);
  // These ranges give boxes shorter than, equal to and longer than the sequence, so the growing,
  // full, whole-sequence and shrinking stages of BoxFilter all run. No sum exceeds 12 * 4 = 48 in
  // magnitude, so float holds each one exactly.
  for (int n = 1; n <= 12; ++n) {
    std::vector<float> x(n);
    for (auto& v : x) v = static_cast<float>(value(rng));
    for (int width = 1; width <= 15; ++width) {
      SCOPED_TRACE(::testing::Message() << "n " << n << " width " << width);
      EXPECT_THAT(Box(x, width), ElementsAreArray(ReferenceBox(x, width)));
    }
  }
}

TEST(BoxFilterTest, StridedAccessLeavesOtherPositionsAlone) {
  const std::vector<float> x = {1, 10, 2, 20, 3, 30};
  std::vector<float> y(6, -1.0f);
  // Stride 2 selects 1, 2 and 3, whose clipped sums are 3, 6 and 5. The values between them must
  // neither enter a sum nor be overwritten.
  BoxFilter(x.data(), 3, 2, 3, y.data());
  EXPECT_THAT(y, ElementsAre(3, -1, 6, -1, 5, -1));
  BoxFilter(x.data(), 0, 1, 3, y.data());  // writes nothing
  EXPECT_THAT(y, ElementsAre(3, -1, 6, -1, 5, -1));
}

// The running total is kept in double: a large value passing through the box
// must not leave rounding residue behind.
TEST(BoxFilterTest, RunningSumDoesNotDrift) {
  std::vector<float> x(200, 1.0f);
  // Floats near 1e8 are 8 apart, so a float total would lose the ones added beside this value and
  // be wrong once it left the box.
  x[10] = 1e8f;
  const std::vector<float> y = Box(x, 3);
  EXPECT_EQ(y[9], 1e8f + 2.0f);
  // The large value is subtracted when j = 12, two samples behind the centre. The last output,
  // y[199], is left out because its box is clipped to two samples.
  for (int j = 12; j < 199; ++j) EXPECT_EQ(y[j], 3.0f) << j;
}

TEST(PeriodicBoxFilterTest, SumsTheSamePhaseAcrossPeriods) {
  std::vector<float> out;
  // Two rows, {1, 2, 3} and {4, 5, 6}, lie under a box of three, so both output rows hold the full
  // column sums 1 + 4, 2 + 5 and 3 + 6.
  PeriodicBoxFilter({1, 2, 3, 4, 5, 6}, 3, 1, 3, false, &out);
  EXPECT_THAT(out, ElementsAre(5, 7, 9, 5, 7, 9));
  // Along the signal first (width 3 gives 3 6 9 12 15 11), then across.
  PeriodicBoxFilter({1, 2, 3, 4, 5, 6}, 3, 3, 3, false, &out);
  EXPECT_THAT(out, ElementsAre(15, 21, 20, 15, 21, 20));
}

TEST(PeriodicBoxFilterTest, InPlaceKeepsAPartialPeriodUnfiltered) {
  std::vector<float> v = {1, 2, 3, 4, 5, 6, 7};
  // Input and output are the same vector, so the filter goes through its temporary copy even
  // though the inner width is 1. The seventh sample lies past the two whole periods.
  PeriodicBoxFilter(v, 3, 1, 3, true, &v);
  EXPECT_THAT(v, ElementsAre(5, 7, 9, 5, 7, 9, 7));
  // Into another vector the partial period keeps that vector's old values.
  std::vector<float> out = {0, 0, 0, 0, 0, 0, 0, 0, 0, 42};
  // Three whole rows: the middle one sums all three (1 + 4 + 7 = 12), the outer ones two each. The
  // tenth entry is never written and keeps 42.
  PeriodicBoxFilter({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 3, 1, 3, true, &out);
  EXPECT_THAT(out, ElementsAre(5, 7, 9, 12, 15, 18, 11, 13, 15, 42));
  // Shorter than one period: nothing is smoothed.
  std::vector<float> short_one = {3, 4};
  PeriodicBoxFilter(short_one, 5, 3, 3, true, &short_one);
  EXPECT_THAT(short_one, ElementsAre(3, 4));
  std::vector<float> empty;
  PeriodicBoxFilter(empty, 5, 3, 3, false, &empty);
  EXPECT_TRUE(empty.empty());
}

TEST(PeriodicBoxFilterTest, EqualsBoxFiltersOfEveryPhase) {
  // The periodic filter runs all phases together; each phase must come out
  // exactly as the strided BoxFilter of the inner-filtered signal gives it.
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> uniform(-100.0f, 100.0f);
  const struct {
    int size, period, inner, outer;
  } cases[] = {{635 * 9, 635, 1, 9}, {635 * 9 + 100, 635, 1, 9},
               {70, 7, 3, 4},        {70, 7, 2, 25},
               {13, 13, 1, 3},       {40, 5, 5, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size << " " << c.period << " "
                                    << c.inner << " " << c.outer);
    std::vector<float> x(c.size);
    for (float& v : x) v = uniform(rng);
    // Starting from x gives the trailing partial period its expected unfiltered values, because
    // the loop below writes whole periods only.
    std::vector<float> along(c.size), expected(x);
    BoxFilter(x.data(), c.size, 1, c.inner, along.data());
    const int rows = c.size / c.period;
    for (int phase = 0; phase < c.period; ++phase) {
      BoxFilter(along.data() + phase, rows, c.period, c.outer,
                expected.data() + phase);
    }
    std::vector<float> out(x);
    PeriodicBoxFilter(out, c.period, c.inner, c.outer, true, &out);
    EXPECT_EQ(out, expected);
  }
}

TEST(PeriodicBoxFilterTest, IntoADistinctArrayEqualsTheInPlaceForm) {
  // The decoder filters its score history into a copy on every query; the
  // scratch is reused from call to call, also after a longer one.
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> uniform(0.0f, 50.0f);
  std::vector<float> along, out;
  std::vector<double> totals;
  const struct {
    int size, period, inner, outer;
  } cases[] = {{635 * 12 + 300, 635, 1, 9}, {635 * 9, 635, 1, 9},
               {70, 7, 3, 4},               {400, 635, 1, 9},
               {0, 635, 1, 9},              {41, 5, 2, 25}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size << " " << c.period << " "
                                    << c.inner << " " << c.outer);
    std::vector<float> x(c.size);
    for (float& v : x) v = uniform(rng);
    std::vector<float> expected(x);
    PeriodicBoxFilter(expected, c.period, c.inner, c.outer, true, &expected);
    // The inputs are never negative, so a leftover -1 reveals an entry, including one of the
    // partial period, that the call failed to write.
    out.assign(c.size, -1.0f);
    PeriodicBoxFilter(x.data(), c.size, c.period, c.inner, c.outer,
                      out.data(), &along, &totals);
    EXPECT_EQ(out, expected);
  }
}

TEST(BoxFilterDeathTest, BadArgumentsAreFatal) {
  std::vector<float> v(7, 1.0f), out;
  EXPECT_DEATH(PeriodicBoxFilter(v, 3, 1, 3, false, &out),
               "input of size 7 is not divisible by 3");
  float y[2];
  EXPECT_DEATH(BoxFilter(nullptr, 1, 1, 1, y), "Check failed: input ");
  EXPECT_DEATH(BoxFilter(v.data(), -1, 1, 1, y),
               "Check failed: num_samples >= 0 ");
  EXPECT_DEATH(BoxFilter(v.data(), 1, 1, 0, y),
               "Check failed: box_width >= 1 ");
  EXPECT_DEATH(BoxFilter(v.data(), 1, 1, 1, nullptr), "Check failed: output ");
  // One whole period gets past the divisibility test, so the zero outer width reaches the check in
  // the column filter.
  EXPECT_DEATH(PeriodicBoxFilter(v, 7, 1, 0, false, &out),
               "Check failed: box_width >= 1 ");
}

}  // namespace
}  // namespace audio_dsp
