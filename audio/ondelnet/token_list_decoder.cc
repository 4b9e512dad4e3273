#include "audio/ondelnet/token_list_decoder.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <queue>

#include "audio/dsp/logging.h"
#include "audio/ondelnet/dtmf/byte_symbol_converter.h"

namespace audio_ondelnet {
namespace {

// Changes a subset may combine: one bit each in a 64-bit set.
constexpr int kMaxChanges = 64;

// One column's choice other than its best: rank >= 1 in the column's order.
struct Change {
  int position;  // sending position of the column
  int rank;      // index into the column's ranked rows
  float cost;    // best score minus this one, in noise deviations
};

// A set of changes on the way through the best-first enumeration: |last| is
// the largest change index in |set|.
struct Subset {
  float cost;
  uint64_t set;
  int last;
};

struct HigherCost {
  bool operator()(const Subset& a, const Subset& b) const {
    return a.cost > b.cost;
  }
};

// Root mean square of the column's scores other than its largest; the noise
// deviation of the column when one tone carries the signal.
float NoiseDeviation(const std::vector<float>& column) {
  const size_t top = static_cast<size_t>(
      std::max_element(column.begin(), column.end()) - column.begin());
  double sum = 0.0;
  for (size_t row = 0; row < column.size(); ++row) {
    if (row != top) sum += static_cast<double>(column[row]) * column[row];
  }
  return static_cast<float>(std::sqrt(sum / static_cast<double>(column.size() - 1)));
}

// |difference| in units of |deviation|; a column without noise makes every
// positive difference certain: a cost so large that no other choice comes
// after it, yet finite, so that sums and differences of costs stay numbers.
float InDeviations(float difference, float deviation) {
  constexpr float kCertain = 1e30f;
  if (deviation > 0.0f) return std::min(difference / deviation, kCertain);
  return difference > 0.0f ? kCertain : 0.0f;
}

}  // namespace

void ListLikelyTokens(const std::map<int32_t, std::vector<float>>& slot_scores,
                      int alphabet_size, int spacer, int symbols_in_token,
                      bool use_parity_symbol, const TokenListParams& params,
                      std::vector<std::vector<int32_t>>* tokens) {
  CHECK(tokens);
  CHECK_GE(alphabet_size, 3);
  CHECK_GE(spacer, 0);
  CHECK_LT(spacer, alphabet_size);
  CHECK_GT(symbols_in_token, 0);
  CHECK_GT(params.max_tokens, 0);
  CHECK_GE(params.choices_per_symbol, 1);
  CHECK_GE(params.min_token_level, 0.0f);
  tokens->clear();
  const int period = symbols_in_token + 1 + (use_parity_symbol ? 1 : 0);

  // Fold. Scores that are no numbers count as 0.
  std::vector<std::vector<float>> columns(period,
                                          std::vector<float>(alphabet_size, 0.0f));
  std::vector<bool> seen(period, false);
  for (const auto& slot : slot_scores) {
    CHECK_GE(slot.first, 0);
    CHECK_EQ(slot.second.size(), static_cast<size_t>(alphabet_size));
    const int column = slot.first % period;
    seen[column] = true;
    for (int row = 0; row < alphabet_size; ++row) {
      const float x = slot.second[row];
      if (std::isfinite(x)) columns[column][row] += x;
    }
  }
  if (std::find(seen.begin(), seen.end(), false) != seen.end()) return;

  // Each column's noise deviation, and its best score in those: a token
  // the selector could nearly read has most columns well above the level
  // of noise alone (about 2 deviations, the largest of 17 draws).
  std::vector<float> deviations(period);
  std::vector<float> levels(period);
  for (int c = 0; c < period; ++c) {
    deviations[c] = NoiseDeviation(columns[c]);
    levels[c] = InDeviations(
        *std::max_element(columns[c].begin(), columns[c].end()), deviations[c]);
  }
  std::nth_element(levels.begin(), levels.begin() + period / 2, levels.end());
  if (!(levels[period / 2] >= params.min_token_level)) return;

  // The spacer's column: where the spacer's score stands out most above
  // every other tone's.
  int spacer_column = 0;
  float spacer_margin = -std::numeric_limits<float>::infinity();
  for (int c = 0; c < period; ++c) {
    float other = -std::numeric_limits<float>::infinity();
    for (int row = 0; row < alphabet_size; ++row) {
      if (row != spacer) other = std::max(other, columns[c][row]);
    }
    const float margin = InDeviations(columns[c][spacer] - other, deviations[c]);
    if (margin > spacer_margin) {
      spacer_margin = margin;
      spacer_column = c;
    }
  }

  // The other columns in sending order, each with its rows ranked by score
  // (the spacer excluded: a token holds one).
  const int num_positions = period - 1;
  const int choices = std::min(params.choices_per_symbol, alphabet_size - 1);
  std::vector<std::vector<int32_t>> ranked(num_positions);
  std::vector<Change> changes;
  for (int p = 0; p < num_positions; ++p) {
    const std::vector<float>& column = columns[(spacer_column + 1 + p) % period];
    std::vector<int32_t>& rows = ranked[p];
    for (int row = 0; row < alphabet_size; ++row) {
      if (row != spacer) rows.push_back(row);
    }
    // Stable, so equal scores keep the lower symbol first.
    std::stable_sort(rows.begin(), rows.end(), [&column](int32_t a, int32_t b) {
      return column[a] > column[b];
    });
    rows.resize(choices);
    const float deviation = deviations[(spacer_column + 1 + p) % period];
    for (int r = 1; r < choices; ++r) {
      changes.push_back(
          {p, r, InDeviations(column[rows[0]] - column[rows[r]], deviation)});
    }
  }
  std::stable_sort(changes.begin(), changes.end(),
                   [](const Change& a, const Change& b) { return a.cost < b.cost; });
  if (changes.size() > static_cast<size_t>(kMaxChanges)) changes.resize(kMaxChanges);

  // Best-first over the sets of changes, by total cost: each set is reached
  // once, from the set without its last change (adding the next change) or
  // with its last change replaced by the next. Sets that change a column
  // twice are passed through but not listed; the pops are bounded so that
  // such sets cannot keep the search going.
  std::vector<int32_t> symbols(num_positions);
  const auto emit = [&](uint64_t set) {
    std::vector<int> rank(num_positions, 0);
    for (int i = 0; i < static_cast<int>(changes.size()); ++i) {
      if (((set >> i) & 1u) == 0) continue;
      if (rank[changes[i].position] != 0) return;  // a column changed twice
      rank[changes[i].position] = changes[i].rank;
    }
    for (int p = 0; p < num_positions; ++p) symbols[p] = ranked[p][rank[p]];
    std::vector<int32_t> message(symbols.begin(),
                                 symbols.begin() + symbols_in_token);
    if (use_parity_symbol &&
        symbols.back() != ComputeParitySymbol(alphabet_size, message)) {
      return;
    }
    tokens->push_back(std::move(message));
  };
  emit(0);
  std::priority_queue<Subset, std::vector<Subset>, HigherCost> queue;
  if (!changes.empty()) queue.push({changes[0].cost, 1, 0});
  const int num_changes = static_cast<int>(changes.size());
  const int max_pops = 16 * params.max_tokens;
  for (int pops = 0; !queue.empty() && pops < max_pops &&
                     static_cast<int>(tokens->size()) < params.max_tokens;
       ++pops) {
    const Subset subset = queue.top();
    queue.pop();
    emit(subset.set);
    const int next = subset.last + 1;
    if (next >= num_changes) continue;
    queue.push({subset.cost + changes[next].cost,
                subset.set | (uint64_t{1} << next), next});
    queue.push({subset.cost - changes[subset.last].cost + changes[next].cost,
                (subset.set & ~(uint64_t{1} << subset.last)) |
                    (uint64_t{1} << next),
                next});
  }
}

}  // namespace audio_ondelnet
