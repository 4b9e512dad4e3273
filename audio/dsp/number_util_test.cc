/*
 * Checks the rational approximation and the two enumerators against hand-picked results, and the
 * approximation also against an exhaustive search. The enumerator tests run the Done/Next loop to
 * its end and compare the visited vectors in order. A sink installed for the length of a scope
 * catches the error logged on misuse, and death tests match the fatal checks.
 */
#include "audio/dsp/number_util.h"

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "host_log_sink.h"

namespace audio_dsp {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

constexpr double kPi = 3.14159265358979323846;

TEST(RationalApproximationTest, KnownApproximations) {
  struct Case {
    double value;
    int max_denominator;
    std::pair<int, int> expected;
  };
  // For kPi with bound 100 the convergents are 3/1 and 22/7, and the next term is a = 15. Only q =
  // (100 - 1) / 7 = 14 of it fits; 14 exceeds half = 8, so the result is (14 * 22 + 3) / (14 * 7 +
  // 1) = 311/99.
  const Case cases[] = {
      {0.5, 2000, {1, 2}},
      {3.0, 1, {3, 1}},
      {kPi, 100, {311, 99}},  // a semiconvergent beats 22/7
      {kPi, 1000, {355, 113}},
      {0.0, 5, {0, 1}},
      {-0.25, 10, {-1, 4}},  // floor of a negative value rounds down
      {44100.0 / 16000.0, 2000, {441, 160}},
      {44100.0 / 14700.0, 2000, {3, 1}},
      {48000.0 / 14700.0, 2000, {160, 49}},
      {1.0 / 3, 2, {1, 2}},  // a = 3 is odd: semiconvergent
      {2.0 / 3, 2, {1, 2}},  // tie on q, the semiconvergent is strictly closer
      {0.5, 1, {0, 1}},      // tie with equal errors keeps the convergent
      {-kPi, 1000, {-355, 113}},
      {1e9 + 0.5, 1000, {2000000001, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.value) + " bound " +
                 std::to_string(c.max_denominator));
    EXPECT_EQ(RationalApproximation(c.value, c.max_denominator), c.expected);
  }
}

TEST(RationalApproximationTest, IsTheBestFractionUnderTheBound) {
  // Against a brute-force search over every denominator.
  for (double value : {0.1234567, 2.71828182845, 0.999, 7.0 / 11.0, 1.41421356}) {
    for (int bound : {1, 2, 3, 7, 10, 50, 333}) {
      SCOPED_TRACE(std::to_string(value) + " bound " + std::to_string(bound));
      const auto [num, den] = RationalApproximation(value, bound);
      ASSERT_GE(den, 1);
      ASSERT_LE(den, bound);
      const double error = std::fabs(value - static_cast<double>(num) / den);
      for (int d = 1; d <= bound; ++d) {
        // For a fixed d the rounded numerator gives the nearest fraction, so one candidate per
        // denominator is enough. The 1e-15 below allows for floating-point rounding.
        const double n = std::round(value * d);
        EXPECT_LE(error, std::fabs(value - n / d) + 1e-15) << n << "/" << d;
      }
    }
  }
}

TEST(RationalApproximationTest, NumeratorsThatWouldOverflowAreNotTaken) {
  // 2e9 + 1/3: the next convergents' numerators exceed the int range.
  const auto [num, den] = RationalApproximation(2e9 + 1.0 / 3, 2000);
  // The next term is 3, giving the numerator 3 * 2000000000 + 1 = 6000000001, above the int
  // maximum 2147483647, so 2000000000/1 is kept.
  EXPECT_EQ(den, 1);
  EXPECT_EQ(num, 2000000000);
}

// Keeps the sink installed for its own lifetime. The sink is given the address of lines, so the
// destructor detaches it before lines is destroyed.
struct LogCapture {
  static void Collect(int, int, const char*, const char* text, void* context) {
    static_cast<std::vector<std::string>*>(context)->push_back(text);
  }
  LogCapture() { HostLogSetSink(&Collect, &lines); }
  ~LogCapture() { HostLogSetSink(nullptr, nullptr); }
  std::vector<std::string> lines;
};

std::vector<std::vector<int>> AllCombinations(int n, int k) {
  std::vector<std::vector<int>> result;
  for (Combinations c(n, k); !c.Done(); c.Next()) result.push_back(c.indices());
  return result;
}

TEST(CombinationsTest, VisitsSubsetsInLexicographicOrder) {
  using V = std::vector<int>;
  // After {0, 3} the last index would become 4, over its limit 4 - 2 + 1 = 3, so index 0 moves to
  // 1 and the one after it restarts at 2.
  EXPECT_THAT(AllCombinations(4, 2), ElementsAre(V{0, 1}, V{0, 2}, V{0, 3},
                                                 V{1, 2}, V{1, 3}, V{2, 3}));
  EXPECT_THAT(AllCombinations(3, 3), ElementsAre(V{0, 1, 2}));
  EXPECT_THAT(AllCombinations(3, 1), ElementsAre(V{0}, V{1}, V{2}));
  EXPECT_THAT(AllCombinations(3, 0), ElementsAre(V{}));
  EXPECT_THAT(AllCombinations(2, 3), IsEmpty());
  EXPECT_EQ(AllCombinations(8, 3).size(), 56u);  // binomial(8, 3)
}

TEST(CombinationsTest, NextAfterTheEndOnlyLogs) {
  Combinations c(2, 2);
  c.Next();
  ASSERT_TRUE(c.Done());
  // Installed only now, so the line count below covers just the second Next().
  LogCapture capture;
  c.Next();
  EXPECT_TRUE(c.Done());
  ASSERT_EQ(capture.lines.size(), 1u);
  EXPECT_THAT(capture.lines[0], HasSubstr(" Next() called when already done.\n"));
}

TEST(MixedRadixCounterTest, CountsWithPositionZeroFastest) {
  using V = std::vector<int>;
  std::vector<V> visited;
  MixedRadixCounter counter({2, 3});
  // From {1, 0} digit 0 reaches its radix 2, returns to 0 and carries, giving {0, 1}. A carry out
  // of the last position ends the count with the digits back at 0.
  for (; !counter.Done(); counter.Next()) visited.push_back(counter.digits());
  EXPECT_THAT(visited,
              ElementsAre(V{0, 0}, V{1, 0}, V{0, 1}, V{1, 1}, V{0, 2}, V{1, 2}));
  EXPECT_THAT(counter.digits(), ElementsAre(0, 0));
  counter.Next();  // silent and unchanged
  EXPECT_TRUE(counter.Done());

  EXPECT_TRUE(MixedRadixCounter({}).Done());
  EXPECT_TRUE(MixedRadixCounter({2, 0}).Done());
  EXPECT_TRUE(MixedRadixCounter({-1}).Done());
  EXPECT_FALSE(MixedRadixCounter({1}).Done());
}

TEST(MixedRadixCounterTest, Equality) {
  MixedRadixCounter a({2, 3}), b({2, 3});
  EXPECT_EQ(a, b);
  a.Next();
  EXPECT_NE(a, b);
  b.Next();
  EXPECT_EQ(a, b);
  EXPECT_NE(MixedRadixCounter({2, 3}), MixedRadixCounter({3, 2}));
  // Any two done counters are equal; a done one differs from a running one.
  EXPECT_EQ(MixedRadixCounter({}), MixedRadixCounter({4, 0}));
  EXPECT_NE(MixedRadixCounter({}), MixedRadixCounter({1}));
  // Radix 1 allows only the digit 0, so a single Next() finishes the count.
  MixedRadixCounter single({1});
  single.Next();
  EXPECT_EQ(single, MixedRadixCounter({}));
}

TEST(NumberUtilDeathTest, InvalidArgumentsAreFatal) {
  EXPECT_DEATH(RationalApproximation(std::nan(""), 10),
               "Check failed: isfinite\\(value\\) ");
  EXPECT_DEATH(RationalApproximation(std::numeric_limits<double>::infinity(), 10),
               "Check failed: isfinite\\(value\\) ");
  EXPECT_DEATH(RationalApproximation(0.5, 0), "Check failed: max_denominator > 0 ");
  // The range check has to come before floor(value) is cast to int, which would be undefined for
  // 1e12.
  EXPECT_DEATH(RationalApproximation(1e12, 10), "Check failed: whole >= ");
  EXPECT_DEATH(Combinations(3, -1), "Check failed: k >= 0 ");
}

}  // namespace
}  // namespace audio_dsp
