/*
 * Exercises TokenSelector and BatchTopN with tables small enough to work out by hand. The selector
 * tests share a three-symbol alphabet where possible and go through Select, which builds a fresh
 * selector for each call and returns both the scores table and the candidates, so pruning can be
 * checked apart from ranking. Slots are mostly one-hot, which makes a column contribute exactly
 * one row; the columns with several shares are the ones under test. BatchTopN is compared with a
 * full sort, and death tests cover the fatal checks.
 */
#include "audio/ondelnet/dtmf/token_selector.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <vector>

#include "audio/ondelnet/dtmf/byte_symbol_converter.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace audio_ondelnet {
namespace {

using ::testing::ElementsAre;
using ::testing::FloatNear;
using ::testing::IsEmpty;
using Slots = std::map<int, std::vector<float>>;

// Alphabet {0, 1, spacer 2}, two message symbols, period 3.
TokenSelectorParams SmallParams() {
  // The other defaults stay. The table has at most 3 x 3 x 3 = 27 combinations, below the default
  // limit of 128, so nothing is pruned with these parameters.
  TokenSelectorParams params;
  params.alphabet_size = 3;
  params.spacer = 2;
  params.symbols_in_token = 2;
  return params;
}

// The same without thresholding, so that table cells are the given shares.
TokenSelectorParams UnthresholdedParams() {
  TokenSelectorParams params = SmallParams();
  // With factor 0 the floor is 0 for finite scores, so a slot of nonnegative shares that sum to 1
  // reaches the table unchanged apart from rounding.
  params.token_threshold_factor = 0.0f;
  return params;
}

// Unthresholded, at most two combinations scored and ranked.
TokenSelectorParams TwoCombinationParams(int max_to_return) {
  TokenSelectorParams params = UnthresholdedParams();
  params.max_candidates_to_consider = 2;
  // Has to be lowered along with the limit above, as the constructor refuses a rank above the
  // number considered.
  params.max_candidates_rank = 2;
  params.max_candidates_to_return = max_to_return;
  return params;
}

// Holds both outputs of one SelectTokens call.
struct Selection {
  Eigen::MatrixXf table;
  std::vector<TokenCandidate> candidates;
};

Selection Select(const TokenSelectorParams& params, const Slots& slots) {
  Selection s;
  TokenSelector(params).SelectTokens(slots, &s.table, &s.candidates);
  return s;
}

TEST(TokenSelectorTest, DefaultsAndPeriod) {
  const TokenSelectorParams params;
  EXPECT_EQ(params.alphabet_size, 17);
  EXPECT_EQ(params.spacer, 16);
  EXPECT_EQ(params.symbols_in_token, 16);
  EXPECT_FALSE(params.use_parity_symbol);
  EXPECT_EQ(params.max_candidates_to_consider, 128);
  EXPECT_EQ(params.max_candidates_rank, 6);
  EXPECT_EQ(params.max_candidates_to_return, 2);
  // Exact comparison works because both sides are the same float expression.
  EXPECT_EQ(params.token_threshold_factor, 1.0f / 3.0f);
  // 16 message symbols and the spacer; the parity symbol below makes it 18.
  EXPECT_EQ(TokenSelector(params).symbol_period(), 17);
  TokenSelectorParams parity = params;
  parity.use_parity_symbol = true;
  EXPECT_EQ(TokenSelector(parity).symbol_period(), 18);
}

TEST(TokenSelectorTest, RotatesTheTokenToStartAfterItsSpacer) {
  const struct {
    const char* name;
    Slots slots;
    std::vector<int32_t> symbols;
    int start;
  } cases[] = {
      {"spacer first", {{0, {0, 0, 1}}, {1, {1, 0, 0}}, {2, {0, 1, 0}}},
       {0, 1}, 0},
      {"spacer in column 1", {{0, {1, 0, 0}}, {1, {0, 0, 1}}, {2, {0, 1, 0}}},
       {1, 0}, 1},
      {"keys 5 to 7", {{5, {1, 0, 0}}, {6, {0, 0, 1}}, {7, {0, 1, 0}}},
       {1, 0}, 6},
  };
  // In the last case keys 5, 6 and 7 go to columns 2, 0 and 1. The spacer is in column 0 with key
  // 6, so the token reads key 7 and then wraps round to key 5, although 5 came before the spacer.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Selection s = Select(SmallParams(), c.slots);
    ASSERT_EQ(s.candidates.size(), 1u);
    EXPECT_EQ(s.candidates[0].symbols, c.symbols);
    // Three columns, each normalised to 1 with a single positive row.
    EXPECT_FLOAT_EQ(s.candidates[0].score, 3.0f);
    EXPECT_EQ(s.candidates[0].start_symbol_index, c.start);
    EXPECT_THAT(s.candidates[0].bytes, IsEmpty());
  }
}

TEST(TokenSelectorTest, MissingPeriodPositionGivesNoTokenButKeepsTheTable) {
  const Selection s =
      Select(SmallParams(), {{0, {0, 0, 1}}, {1, {1, 0, 0}}});
  EXPECT_THAT(s.candidates, IsEmpty());
  ASSERT_EQ(s.table.rows(), 3);
  ASSERT_EQ(s.table.cols(), 3);
  // The early return comes after both normalisations, so the columns that were seen already hold
  // their final shares.
  EXPECT_EQ(s.table(2, 0), 1.0f);
  EXPECT_EQ(s.table(0, 1), 1.0f);
  EXPECT_EQ(s.table.col(2).sum(), 0.0f);
}

TEST(TokenSelectorTest, ThresholdsAndNormalisesEachSlot) {
  // The floor is 0.5 / 3 = 0.1667, which removes the 0.1 and leaves 0.3333 and 0.2333 with sum
  // 0.5667.
  const Selection s = Select(SmallParams(), {{0, {0.1f, 0.5f, 0.4f}}});
  EXPECT_EQ(s.table(0, 0), 0.0f);
  EXPECT_NEAR(s.table(1, 0), 0.3333f / 0.5667f, 1e-4);
  EXPECT_NEAR(s.table(2, 0), 0.2333f / 0.5667f, 1e-4);
  EXPECT_NEAR(s.table(1, 0), 0.5882f, 1e-4);
  EXPECT_NEAR(s.table(2, 0), 0.4118f, 1e-4);
  // A slot with a NaN or with nothing positive adds nothing.
  const Selection odd = Select(
      SmallParams(), {{0, {NAN, 1.0f, 2.0f}}, {1, {0, 0, 0}}, {2, {-1, -2, -3}}});
  EXPECT_EQ(odd.table.col(1).sum(), 0.0f);
  EXPECT_EQ(odd.table.col(2).sum(), 0.0f);
  EXPECT_EQ(odd.table(0, 0), 0.0f);
  // All three positions count as seen, since a slot of zeros still records its key. The list is
  // empty because the columns have no positive entry to choose.
  EXPECT_THAT(odd.candidates, IsEmpty());
}

// Repetitions fold into the same columns: two good copies outvote a bad one,
// and the start index is the smallest key of the spacer's column.
TEST(TokenSelectorTest, FoldsRepetitionsByTheTokenPeriod) {
  const Slots slots = {
      {3, {0, 0, 1}}, {4, {1, 0, 0}}, {5, {0, 1, 0}},
      {6, {0, 0, 1}}, {7, {0, 0.9f, 0.1f}}, {8, {0, 1, 0}},
      {9, {0, 0, 1}}, {10, {1, 0, 0}},
  };
  // Column 1 receives keys 4, 7 and 10. Slot 7 loses its 0.1 to the floor of 0.3 and votes fully
  // for symbol 1, so symbol 0 ends with 2/3 and symbol 1 with 1/3. Column 2 gets only keys 5 and
  // 8, yet normalises to 1 as well.
  const Selection s = Select(SmallParams(), slots);
  // No exact count here: the outvoted copy also forms a valid token {1, 1}, ranked second.
  ASSERT_FALSE(s.candidates.empty());
  EXPECT_EQ(s.candidates[0].symbols, (std::vector<int32_t>{0, 1}));
  EXPECT_EQ(s.candidates[0].start_symbol_index, 3);
  for (int column = 0; column < 3; ++column) {
    EXPECT_NEAR(s.table.col(column).sum(), 1.0f, 1e-6) << column;
  }
  EXPECT_NEAR(s.table(0, 1), 2.0f / 3.0f, 1e-6);
}

TEST(TokenSelectorTest, RejectsTwoSpacersAndTriesTheNextBest) {
  const Selection s = Select(
      UnthresholdedParams(),
      {{0, {0, 0, 1}}, {1, {0.125f, 0, 0.875f}}, {2, {0, 1, 0}}});
  // The top combination, 2 2 1 with score 2.875, holds the spacer twice and is dropped; 2 0 1 with
  // 1 + 0.125 + 1 follows. A rejected candidate does not use up a place in the result.
  ASSERT_EQ(s.candidates.size(), 1u);
  EXPECT_EQ(s.candidates[0].symbols, (std::vector<int32_t>{0, 1}));
  EXPECT_FLOAT_EQ(s.candidates[0].score, 2.125f);
}

TEST(TokenSelectorTest, ParityMustMatch) {
  TokenSelectorParams params;
  params.alphabet_size = 5;
  params.spacer = 4;
  params.symbols_in_token = 2;
  params.use_parity_symbol = true;
  params.token_threshold_factor = 0.0f;
  const int parity = ComputeParitySymbol(5, {1, 2});
  // The message symbols sum to 3, and parity 1 completes them to 4, the alphabet size without the
  // spacer.
  ASSERT_EQ(parity, 1);
  // The strongest parity column entry (3) is wrong, the weaker one right.
  std::vector<float> parity_column(5, 0.0f);
  parity_column[3] = 0.6f;
  parity_column[parity] = 0.4f;
  const Slots slots = {{0, {0, 0, 0, 0, 1}},
                       {1, {0, 1, 0, 0, 0}},
                       {2, {0, 0, 1, 0, 0}},
                       {3, parity_column}};
  const Selection s = Select(params, slots);
  // Parity 3 scores 3.6 and ranks first but fails the check, so only the combination with parity 1
  // and score 3.4 is returned.
  ASSERT_EQ(s.candidates.size(), 1u);
  EXPECT_EQ(s.candidates[0].symbols, (std::vector<int32_t>{1, 2}));
  EXPECT_FLOAT_EQ(s.candidates[0].score, 3.4f);

  Slots wrong = slots;
  // With one positive row per column the single combination has the wrong parity, and there is no
  // next best to fall back on.
  wrong[3] = {0, 0, 0, 1, 0};
  EXPECT_THAT(Select(params, wrong).candidates, IsEmpty());
}

TEST(TokenSelectorTest, PrunesWeakestEntriesToBoundTheCombinations) {
  const TokenSelectorParams params = TwoCombinationParams(2);
  // 2 x 2 x 2 combinations; the non-best entries are 0.2, 0.4 and 0.3.
  const Selection s = Select(params, {{0, {0.2f, 0, 0.8f}},
                                      {1, {0.6f, 0.4f, 0}},
                                      {2, {0.3f, 0.7f, 0}}});
  // The 0.2 goes first and leaves 1 x 2 x 2 = 4 combinations, still above 2; the 0.3 goes next and
  // leaves 2, so the 0.4 survives.
  EXPECT_EQ(s.table(0, 0), 0.0f);
  EXPECT_EQ(s.table(0, 2), 0.0f);
  EXPECT_FLOAT_EQ(s.table(1, 1), 0.4f);
  EXPECT_FLOAT_EQ(s.table(2, 0), 0.8f);  // pruning does not renormalise
  ASSERT_EQ(s.candidates.size(), 2u);
  EXPECT_EQ(s.candidates[0].symbols, (std::vector<int32_t>{0, 1}));
  // 0.8 + 0.6 + 0.7; the second candidate swaps the 0.6 for the 0.4.
  EXPECT_FLOAT_EQ(s.candidates[0].score, 2.1f);
  EXPECT_EQ(s.candidates[1].symbols, (std::vector<int32_t>{1, 1}));
  EXPECT_FLOAT_EQ(s.candidates[1].score, 1.9f);
}

// Of equal scores the one entered first (lower column, then lower row) is
// pruned first.
TEST(TokenSelectorTest, PruningTieTakesTheFirstEnteredEntry) {
  const TokenSelectorParams params = TwoCombinationParams(1);
  const Selection s = Select(
      params, {{0, {0, 0, 1}}, {1, {0.5f, 0.25f, 0.25f}}, {2, {0, 1, 0}}});
  // Three combinations against a limit of 2 call for one removal. Both 0.25 entries qualify; row 1
  // was pushed first and stays at the root, because Push does not move an equal score up.
  EXPECT_EQ(s.table(1, 1), 0.0f);
  EXPECT_EQ(s.table(2, 1), 0.25f);
  ASSERT_EQ(s.candidates.size(), 1u);
  EXPECT_EQ(s.candidates[0].symbols, (std::vector<int32_t>{0, 1}));
}

TEST(TokenSelectorTest, ReturnsAtMostTheConfiguredNumberBestFirst) {
  const TokenSelectorParams params = UnthresholdedParams();
  const Selection s = Select(params, {{0, {0, 0, 1}},
                                      {1, {0.5f, 0.3f, 0.2f}},
                                      {2, {0.45f, 0.35f, 0.2f}}});
  // Four of the nine combinations hold exactly one spacer, so it is the default return limit of 2
  // that cuts the list, not a lack of valid tokens.
  ASSERT_EQ(s.candidates.size(), 2u);
  EXPECT_EQ(s.candidates[0].symbols, (std::vector<int32_t>{0, 0}));
  EXPECT_EQ(s.candidates[1].symbols, (std::vector<int32_t>{0, 1}));
  EXPECT_GT(s.candidates[0].score, s.candidates[1].score);
}

TEST(TokenSelectorTest, EmptyInputGivesAZeroTable) {
  // Both outputs start with the wrong size and stale contents, to show that they are replaced and
  // not added to.
  Eigen::MatrixXf table = Eigen::MatrixXf::Constant(2, 2, 7.0f);
  std::vector<TokenCandidate> candidates(3);
  TokenSelector(SmallParams()).SelectTokens({}, &table, &candidates);
  EXPECT_THAT(candidates, IsEmpty());
  EXPECT_EQ(table.rows(), 3);
  EXPECT_EQ(table.cols(), 3);
  EXPECT_EQ(table.cwiseAbs().sum(), 0.0f);
}

TEST(TokenSelectorDeathTest, BadParametersAndArgumentsAreFatal) {
  const struct {
    std::function<void(TokenSelectorParams*)> change;
    const char* message;
  } cases[] = {
      {[](TokenSelectorParams* p) { p->alphabet_size = 2; },
       "params_.alphabet_size >= 3"},
      {[](TokenSelectorParams* p) { p->spacer = -1; }, "params_.spacer >= 0"},
      {[](TokenSelectorParams* p) { p->spacer = 17; },
       "params_.spacer < params_.alphabet_size"},
      {[](TokenSelectorParams* p) { p->symbols_in_token = 0; },
       "params_.symbols_in_token > 0"},
      {[](TokenSelectorParams* p) { p->max_candidates_to_return = 0; },
       "params_.max_candidates_to_return > 0"},
      {[](TokenSelectorParams* p) { p->max_candidates_to_consider = 5; },
       "params_.max_candidates_to_consider >= params_.max_candidates_rank"},
      {[](TokenSelectorParams* p) { p->max_candidates_rank = 1; },
       "params_.max_candidates_rank >= params_.max_candidates_to_return"},
      {[](TokenSelectorParams* p) { p->token_threshold_factor = -0.1f; },
       "params_.token_threshold_factor >= 0"},
  };
  // Each change starts from fresh defaults. Where one value breaks several rules the first check
  // in the constructor decides the message: alphabet size 2 also puts the default spacer 16 out of
  // range, but the size is reported.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    TokenSelectorParams params;
    c.change(&params);
    // Braces make this a temporary object; TokenSelector(params) as a statement would declare a
    // variable.
    EXPECT_DEATH(TokenSelector{params}, std::string("Check failed: ") + c.message);
  }

  const TokenSelector selector(SmallParams());
  Eigen::MatrixXf table;
  std::vector<TokenCandidate> candidates;
  EXPECT_DEATH(selector.SelectTokens({}, nullptr, &candidates),
               "Check failed: scores_table ");
  EXPECT_DEATH(selector.SelectTokens({}, &table, nullptr),
               "Check failed: token_candidates ");
  // Two scores for an alphabet of three: the size is checked for each slot before anything is
  // added to the table.
  EXPECT_DEATH(selector.SelectTokens({{0, {1, 0}}}, &table, &candidates),
               "Check failed: scores.size\\(\\) == params_.alphabet_size "
               "\\(2 vs. 3\\)");
}

struct ByValue {
  bool operator()(float a, float b) const { return a > b; }
};

TEST(BatchTopNTest, KeepsTheBestOfAnyNumberOfPushes) {
  // A fixed seed keeps the pushed values the same from run to run.
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
  for (int limit : {1, 2, 3, 6}) {
    // The counts sit around the two points where Push changes its behaviour: limit, where the
    // threshold is first set, and 2 * limit, where the slots are cut back.
    for (int count : {0, 1, limit - 1, limit, limit + 1, 2 * limit,
                      2 * limit + 1, 100}) {
      SCOPED_TRACE(::testing::Message() << "limit " << limit << " count "
                                        << count);
      BatchTopN<float, ByValue> top(limit);
      std::vector<float> all;
      for (int i = 0; i < count; ++i) {
        all.push_back(uniform(rng));
        top.Push(all.back());
        // The push that fills the last slot also cuts the size back to limit before it returns, so
        // a free slot is there for the next push.
        EXPECT_LT(top.size(), 2 * limit);
      }
      std::sort(all.begin(), all.end(), ByValue());
      // With fewer pushes than the limit, all of them are expected back.
      all.resize(std::min<int>(count, limit));
      EXPECT_EQ(top.Extract(), all);
    }
  }
}

TEST(BatchTopNTest, CandidatesWithNaNScoresNeverWin) {
  BatchTopN<TokenCandidate, HigherScore> top(2);
  // The first two pushes fill the limit with NaN and 1, and NaN becomes the threshold. Later NaNs
  // are not better than it and are dropped, while 3 and 2 are; the 2 fills the fourth slot and
  // triggers the selection that removes the NaN and the 1.
  for (float score : {NAN, 1.0f, NAN, 3.0f, NAN, 2.0f, NAN}) {
    TokenCandidate c;
    c.score = score;
    top.Push(c);
  }
  const std::vector<TokenCandidate> best = top.Extract();
  ASSERT_EQ(best.size(), 2u);
  EXPECT_EQ(best[0].score, 3.0f);
  EXPECT_EQ(best[1].score, 2.0f);
}

TEST(BatchTopNDeathTest, LimitMustBePositive) {
  // The extra parentheses stop the preprocessor from splitting the macro argument at the comma
  // between the template arguments.
  EXPECT_DEATH((BatchTopN<float, ByValue>(0)), "Check failed: limit >= 1 ");
}

}  // namespace
}  // namespace audio_ondelnet
