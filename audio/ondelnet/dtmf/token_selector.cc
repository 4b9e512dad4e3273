/*
 * Turns per-slot symbol scores into a short list of decoded tokens. SelectTokens thresholds and
 * normalises each slot, adds it to the table column given by its key modulo the period, and
 * normalises the columns again. PruneTable then removes weak entries, found through MinHeap, until
 * the combinations fit the limit; the rest are scored, and AcceptCandidate checks and rotates the
 * best of them. Scoring relies on the bound that pruning sets, so the order matters. Working state
 * is local to each call, and the members do not change after construction.
 */
#include "audio/ondelnet/dtmf/token_selector.h"

#include <algorithm>
#include <cstdint>

#include "audio/dsp/number_util.h"
#include "audio/ondelnet/dtmf/byte_symbol_converter.h"

namespace audio_ondelnet {
namespace {

// One prunable table entry.
struct HeapEntry {
  int row;
  int column;
  float score;
};

// Binary min-heap on score (children of i at 2i + 1 and 2i + 2). The tie
// rules are part of the behaviour: they decide which of equal scores is
// pruned first.
class MinHeap {
 public:
  bool empty() const { return entries_.empty(); }
  const HeapEntry& top() const { return entries_.front(); }

  // Appends and moves up while the parent is strictly greater.
  void Push(const HeapEntry& entry) {
    entries_.push_back(entry);
    size_t i = entries_.size() - 1;
    while (i > 0) {
      const size_t parent = (i - 1) / 2;
      if (!(entries_[parent].score > entries_[i].score)) break;
      std::swap(entries_[parent], entries_[i]);
      i = parent;
    }
  }

  // Moves the last entry to the root, then down while it is strictly greater
  // than the chosen child: the left one when it is the only one or when the
  // right one is strictly greater than it, else the right one.
  void Pop() {
    // The heap must not be empty. Equal scores need not leave in the order they entered: a, b, c
    // with one score leave as a, c, b, because c is moved to the root here and is not strictly
    // greater than b.
    entries_.front() = entries_.back();
    entries_.pop_back();
    const size_t n = entries_.size();
    size_t i = 0;
    while (true) {
      const size_t left = 2 * i + 1;
      if (left >= n) break;
      const size_t right = left + 1;
      const size_t child =
          (right >= n || entries_[right].score > entries_[left].score) ? left
                                                                       : right;
      if (!(entries_[i].score > entries_[child].score)) break;
      std::swap(entries_[i], entries_[child]);
      i = child;
    }
  }

 private:
  std::vector<HeapEntry> entries_;
};

// Product of the counts, capped at cap after each factor.
int64_t CappedProduct(const std::vector<int>& counts, int64_t cap) {
  int64_t product = 1;
  // Capping at each step keeps the product from overflowing, while a zero count still gives 0.
  // With cap 129, counts 10 and 20 give 10 and then 129 instead of 200.
  for (int count : counts) product = std::min(product * count, cap);
  return product;
}

}  // namespace

TokenSelector::TokenSelector(const TokenSelectorParams& params)
    : params_(params) {
  CHECK_GE(params_.alphabet_size, 3);
  CHECK_GE(params_.spacer, 0);
  CHECK_LT(params_.spacer, params_.alphabet_size);
  CHECK_GT(params_.symbols_in_token, 0);
  // Together with the two nested limits below, this makes the rank limit at least 1, which
  // BatchTopN requires.
  CHECK_GT(params_.max_candidates_to_return, 0);
  CHECK_GE(params_.max_candidates_to_consider, params_.max_candidates_rank);
  CHECK_GE(params_.max_candidates_rank, params_.max_candidates_to_return);
  CHECK_GE(params_.token_threshold_factor, 0);
  symbol_period_ =
      params_.symbols_in_token + 1 + (params_.use_parity_symbol ? 1 : 0);
}

void TokenSelector::SelectTokens(
    const std::map<int, std::vector<float>>& slot_scores,
    Eigen::MatrixXf* scores_table,
    std::vector<TokenCandidate>* token_candidates) const {
  CHECK(scores_table);
  CHECK(token_candidates);
  // Cleared before the early returns below, so that leaving early means no token.
  token_candidates->clear();
  const int num_rows = params_.alphabet_size;
  const int num_columns = symbol_period_;

  // Fold the thresholded, normalised slots by the token period.
  scores_table->setZero(num_rows, num_columns);
  std::vector<int> first_keys(num_columns, -1);
  std::vector<float> scores;
  for (const auto& slot : slot_scores) {
    // Works on a copy, as the caller's scores are const; the vector lives outside the loop so that
    // its buffer can be reused.
    scores = slot.second;
    if (!scores.empty()) {
      // A NaN in first place stays the maximum, since no comparison with it is true; the floor is
      // then NaN and the whole slot becomes 0. A NaN further on clears only its own entry.
      const float best = *std::max_element(scores.begin(), scores.end());
      const float floor = best * params_.token_threshold_factor;
      for (float& x : scores) {
        const float above = x - floor;
        x = above > 0.0f ? above : 0.0f;  // NaN too becomes 0
      }
    }
    // An empty slot skips the thresholding, which would dereference end(), and fails here.
    CHECK_EQ(scores.size(), params_.alphabet_size);
    float sum = 0.0f;
    for (float x : scores) sum += x;
    // Scaling to sum 1 gives a loud slot no more weight in the fold than a quiet one. A slot of
    // zeros is left alone to avoid dividing by 0.
    if (sum != 0.0f) {
      const float scale = 1.0f / sum;
      for (float& x : scores) x *= scale;
    }
    // Keys index the columns; a negative key would fall outside the table.
    CHECK_GE(slot.first, 0);
    const int column = slot.first % num_columns;
    for (int row = 0; row < num_rows; ++row) {
      (*scores_table)(row, column) += scores[row];
    }
    // Recorded even for a slot of zeros, so such a position counts as seen. Map order makes the
    // first key the smallest, and -1 can mark "none" because keys are not negative.
    if (first_keys[column] == -1) first_keys[column] = slot.first;
  }
  for (int column = 0; column < num_columns; ++column) {
    float sum = 0.0f;
    for (int row = 0; row < num_rows; ++row) sum += (*scores_table)(row, column);
    // Evens out columns that received different numbers of slots: eight consecutive keys with
    // period 3 fill the columns with 3, 3 and 2.
    if (sum != 0.0f) {
      const float scale = 1.0f / sum;
      for (int row = 0; row < num_rows; ++row) {
        (*scores_table)(row, column) *= scale;
      }
    }
  }
  for (int key : first_keys) {
    if (key == -1) return;  // some period position was never seen
  }

  PruneTable(scores_table);

  // Score every combination of the positive entries that pruning left.
  const Eigen::MatrixXf& table = *scores_table;
  CHECK_EQ(table.rows(), params_.alphabet_size);
  CHECK_EQ(table.cols(), symbol_period_);
  std::vector<std::vector<int>> choices(num_columns);
  std::vector<int> radices(num_columns);
  for (int column = 0; column < num_columns; ++column) {
    for (int row = 0; row < num_rows; ++row) {
      if (table(row, column) > 0.0f) choices[column].push_back(row);
    }
    // Reached when a position was seen but its slots held nothing positive; no combination can be
    // formed then.
    if (choices[column].empty()) return;
    radices[column] = static_cast<int>(choices[column].size());
  }
  // Ranks at least as many as are returned, so that candidates failing the checks can be replaced
  // by the next best.
  BatchTopN<TokenCandidate, HigherScore> best(params_.max_candidates_rank);
  audio_dsp::MixedRadixCounter counter(radices);
  for (int scored = 0;
       !counter.Done() && scored < params_.max_candidates_to_consider;
       ++scored, counter.Next()) {
    TokenCandidate candidate;
    candidate.symbols.resize(num_columns);
    float score = 0.0f;
    for (int column = 0; column < num_columns; ++column) {
      // A digit is an index into the column's list of positive rows, not a row number.
      const int row = choices[column][counter.digits()[column]];
      candidate.symbols[column] = row;
      score += table(row, column);
    }
    candidate.score = score;
    best.Push(std::move(candidate));
  }

  for (TokenCandidate& candidate : best.Extract()) {
    if (static_cast<int>(token_candidates->size()) >=
        params_.max_candidates_to_return) {
      break;
    }
    if (AcceptCandidate(first_keys, &candidate)) {
      token_candidates->push_back(std::move(candidate));
    }
  }
}

void TokenSelector::PruneTable(Eigen::MatrixXf* scores_table) const {
  Eigen::MatrixXf& table = *scores_table;
  const int num_rows = static_cast<int>(table.rows());
  const int num_columns = static_cast<int>(table.cols());
  std::vector<int> counts(num_columns, 0);
  MinHeap heap;
  for (int column = 0; column < num_columns; ++column) {
    int best_row = 0;
    for (int row = 1; row < num_rows; ++row) {
      if (table(row, column) > table(best_row, column)) best_row = row;
    }
    for (int row = 0; row < num_rows; ++row) {
      const float score = table(row, column);
      if (!(score > 0.0f)) continue;
      ++counts[column];
      // The best entry is counted but never offered for pruning, so a column cannot lose its last
      // positive entry. Once the heap is empty each count is at most 1, which is within the limit.
      if (row != best_row) heap.Push({row, column, score});
    }
  }
  const int64_t limit = params_.max_candidates_to_consider;
  // A cap of limit + 1 is enough to tell "too many". With limit 2 and counts 2, 2, 2 the capped
  // product is 3; one removal leaves 4, still capped to 3, and a second in another column leaves
  // 2.
  int64_t product = CappedProduct(counts, limit + 1);
  while (product > limit && !heap.empty()) {
    // Refers into the heap, so Pop has to come after the last use.
    const HeapEntry& weakest = heap.top();
    table(weakest.row, weakest.column) = 0.0f;
    --counts[weakest.column];
    product = CappedProduct(counts, limit + 1);
    heap.Pop();
  }
}

bool TokenSelector::AcceptCandidate(const std::vector<int>& first_keys,
                                    TokenCandidate* candidate) const {
  // Edits the symbols in place, also on some paths that reject. With spacer 2, {0, 2, 1} rotates
  // to {2, 1, 0} and becomes {1, 0}, starting at the first key of column 1.
  std::vector<int32_t>& symbols = candidate->symbols;
  const auto spacer =
      std::find(symbols.begin(), symbols.end(), params_.spacer);
  if (spacer == symbols.end()) return false;
  if (std::find(spacer + 1, symbols.end(), params_.spacer) != symbols.end()) {
    return false;
  }
  // Taken before the rotation, which moves the spacer to the front and would lose its column.
  const int position = static_cast<int>(spacer - symbols.begin());
  std::rotate(symbols.begin(), spacer, symbols.end());
  symbols.erase(symbols.begin());
  if (params_.use_parity_symbol) {
    // After the rotation the parity symbol is last, as it is sent after the message.
    const int32_t parity = symbols.back();
    symbols.pop_back();
    if (parity != ComputeParitySymbol(params_.alphabet_size, symbols)) {
      return false;
    }
  }
  candidate->start_symbol_index = first_keys[position];
  return true;
}

}  // namespace audio_ondelnet
