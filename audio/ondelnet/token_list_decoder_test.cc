#include "audio/ondelnet/token_list_decoder.h"

#include <algorithm>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "audio/ondelnet/dtmf/byte_symbol_converter.h"
#include "gtest/gtest.h"

namespace audio_ondelnet {
namespace {

constexpr int kAlphabet = 17;
constexpr int kSpacer = 16;
constexpr int kSymbols = 16;

using SlotScores = std::map<int32_t, std::vector<float>>;
using SymbolLists = std::vector<std::vector<int32_t>>;

const std::vector<int32_t> kMessage = {3, 14, 15, 9, 2, 6, 5, 3,
                                       5, 8, 9, 7, 9, 3, 2, 3};

// Raw scores of one token whose spacer is sent at slot key |spacer_key|
// (the message follows, wrapping modulo the period), slots |first_key| on:
// the sent tone scores |level| over Gaussian noise of deviation 0.5 on
// every tone.
// |corrupt| maps message positions to a wrong symbol that scores 1.2 times
// |level| while the sent one keeps 0.8 times it.
SlotScores TokenScores(const std::vector<int32_t>& message, int first_key,
                       int spacer_key, float level,
                       const std::map<int, int32_t>& corrupt, unsigned seed,
                       int parity = -1) {
  const int period = static_cast<int>(message.size()) + 1 + (parity >= 0 ? 1 : 0);
  std::mt19937 rng(seed);
  std::normal_distribution<float> normal(0.0f, 0.5f);
  SlotScores slots;
  for (int key = first_key; key < first_key + period; ++key) {
    std::vector<float> scores(kAlphabet);
    for (float& x : scores) x = normal(rng);
    const int position = ((key - spacer_key) % period + period) % period - 1;
    if (position < 0) {
      scores[kSpacer] += level;
    } else if (position == static_cast<int>(message.size())) {
      scores[parity] += level;
    } else if (corrupt.count(position) != 0) {
      scores[message[position]] += 0.8f * level;
      scores[corrupt.at(position)] += 1.2f * level;
    } else {
      scores[message[position]] += level;
    }
    slots[key] = scores;
  }
  return slots;
}

SymbolLists List(const SlotScores& slots, const TokenListParams& params,
                 bool parity = false) {
  SymbolLists tokens = {{1, 2, 3}};  // replaced
  ListLikelyTokens(slots, kAlphabet, kSpacer, kSymbols, parity, params, &tokens);
  return tokens;
}

int IndexOf(const SymbolLists& tokens, const std::vector<int32_t>& token) {
  const auto it = std::find(tokens.begin(), tokens.end(), token);
  return it == tokens.end() ? -1 : static_cast<int>(it - tokens.begin());
}

TEST(TokenListDecoderTest, CorruptedSymbolsAreAmongTheLikeliestTokens) {
  const struct {
    int first_key, spacer_key;
    std::map<int, int32_t> corrupt;
  } cases[] = {
      {0, 0, {}},
      {0, 0, {{4, 11}}},
      {3, 9, {{0, 0}, {15, 12}}},      // the spacer mid-history, two wrong
      {40, 56, {{7, 1}, {8, 10}}},     // far keys, neighbours wrong
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.spacer_key);
    const SlotScores slots =
        TokenScores(kMessage, c.first_key, c.spacer_key, 8.0f, c.corrupt, 7);
    const SymbolLists tokens = List(slots, TokenListParams());
    ASSERT_FALSE(tokens.empty());
    // The first takes every column's best: the wrong symbols.
    std::vector<int32_t> best = kMessage;
    for (const auto& change : c.corrupt) best[change.first] = change.second;
    EXPECT_EQ(tokens[0], best);
    // The sent token follows within the few combinations of the close calls
    // (2 for one, 4 for two); no token is listed twice.
    const int index = IndexOf(tokens, kMessage);
    EXPECT_GE(index, 0);
    EXPECT_LT(index, 1 << c.corrupt.size());
    EXPECT_EQ(std::set<std::vector<int32_t>>(tokens.begin(), tokens.end()).size(),
              tokens.size());
  }
}

TEST(TokenListDecoderTest, ListIsBoundedAndMayOfferLowerChoices) {
  const SlotScores slots = TokenScores(kMessage, 0, 0, 8.0f, {{2, 5}}, 11);
  for (int max_tokens : {1, 2, 64}) {
    TokenListParams params;
    params.max_tokens = max_tokens;
    EXPECT_EQ(static_cast<int>(List(slots, params).size()), max_tokens);
  }
  // With only the best choice per symbol there is one token.
  TokenListParams params;
  params.choices_per_symbol = 1;
  EXPECT_EQ(List(slots, params).size(), 1u);
}

TEST(TokenListDecoderTest, NoListForNoiseOrAnIncompleteGroup) {
  // Pure noise: the median best score is near 2 deviations.
  for (unsigned seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE(seed);
    EXPECT_TRUE(List(TokenScores(kMessage, 0, 0, 0.0f, {}, seed), TokenListParams())
                    .empty());
  }
  // A token too weak for a list by default gets one with a lower level.
  const SlotScores weak = TokenScores(kMessage, 0, 0, 0.5f, {}, 3);
  EXPECT_TRUE(List(weak, TokenListParams()).empty());
  TokenListParams any_level;
  any_level.min_token_level = 0.0f;
  EXPECT_FALSE(List(weak, any_level).empty());
  // A period position never seen.
  SlotScores missing = TokenScores(kMessage, 0, 0, 8.0f, {}, 3);
  missing.erase(5);
  EXPECT_TRUE(List(missing, TokenListParams()).empty());
  EXPECT_TRUE(List(SlotScores(), TokenListParams()).empty());
}

TEST(TokenListDecoderTest, ParityMismatchesAreSkipped) {
  const int32_t parity = ComputeParitySymbol(kAlphabet, kMessage);
  const SlotScores slots =
      TokenScores(kMessage, 0, 4, 8.0f, {{6, 1}}, 5, parity);
  const SymbolLists tokens = List(slots, TokenListParams(), /*parity=*/true);
  ASSERT_FALSE(tokens.empty());
  // The wrong symbol breaks the parity, so the sent token comes first; the
  // same list without the parity check starts with the wrong one.
  EXPECT_EQ(tokens[0], kMessage);
  SymbolLists unchecked;
  ListLikelyTokens(TokenScores(kMessage, 0, 4, 8.0f, {{6, 1}}, 5), kAlphabet,
                   kSpacer, kSymbols, false, TokenListParams(), &unchecked);
  ASSERT_FALSE(unchecked.empty());
  EXPECT_EQ(unchecked[0][6], 1);
}

TEST(TokenListDecoderTest, ScoresThatAreNoNumbersCountAsZero) {
  SlotScores slots = TokenScores(kMessage, 0, 0, 8.0f, {}, 9);
  slots[3][0] = std::numeric_limits<float>::quiet_NaN();
  slots[4][1] = std::numeric_limits<float>::infinity();
  const SymbolLists tokens = List(slots, TokenListParams());
  ASSERT_FALSE(tokens.empty());
  EXPECT_EQ(tokens[0], kMessage);
}

TEST(TokenListDecoderTest, NoiselessScoresMakeEveryOtherChoiceCertainlyWorse) {
  // Only the sent tones score (one column with a second tone): the noise
  // deviations are 0 in all but one column, and the list still comes in
  // order, the sent token first and the one close call next.
  SlotScores slots;
  for (int key = 0; key <= kSymbols; ++key) {
    std::vector<float> scores(kAlphabet, 0.0f);
    scores[key == 0 ? kSpacer : kMessage[key - 1]] = 8.0f;
    slots[key] = scores;
  }
  slots[5][12] = 6.0f;
  const SymbolLists tokens = List(slots, TokenListParams());
  ASSERT_EQ(tokens.size(), static_cast<size_t>(TokenListParams().max_tokens));
  EXPECT_EQ(tokens[0], kMessage);
  std::vector<int32_t> close = kMessage;
  close[4] = 12;
  EXPECT_EQ(tokens[1], close);
}

}  // namespace
}  // namespace audio_ondelnet
