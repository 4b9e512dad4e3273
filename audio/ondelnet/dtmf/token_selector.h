// Chooses the most likely tokens from per-slot symbol scores.
//
// A decoder scores every symbol of the alphabet at each of many consecutive
// symbol slots. A token repeats with a fixed period of slots (the spacer, the
// message symbols and, optionally, a parity symbol), so the selector folds the
// slots by that period into one scores table, prunes unlikely alternatives
// until the number of symbol combinations is bounded, scores every remaining
// combination, keeps the best few, accepts those with exactly one spacer (and
// a matching parity symbol) and rotates each so that the token starts after
// its spacer. Used by the DTMF and the DSSS decoders.
#ifndef AUDIO_ONDELNET_DTMF_TOKEN_SELECTOR_H_
#define AUDIO_ONDELNET_DTMF_TOKEN_SELECTOR_H_

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "Eigen/Core"
#include "audio/dsp/logging.h"

namespace audio_ondelnet {

struct TokenSelectorParams {
  TokenSelectorParams()
      : alphabet_size(17),
        spacer(16),
        symbols_in_token(16),
        use_parity_symbol(false),
        max_candidates_to_consider(128),
        max_candidates_rank(6),
        max_candidates_to_return(2),
        token_threshold_factor(1.0f / 3.0f) {}

  int alphabet_size;               // symbols, spacer included (>= 3)
  int spacer;                      // the spacer symbol
  int symbols_in_token;            // message symbols per token (> 0)
  bool use_parity_symbol;          // a parity symbol follows the message
  int max_candidates_to_consider;  // bound on combinations scored per call
  int max_candidates_rank;         // best combinations that go on to checks
  int max_candidates_to_return;    // tokens returned per call at most
  float token_threshold_factor;    // share of a slot's best score removed
};

// One possible token.
struct TokenCandidate {
  // One symbol per period position while scored; once accepted, the message
  // symbols in sending order.
  std::vector<int32_t> symbols;
  float score = 0.0f;           // sum of the table scores of the symbols
  std::vector<uint8_t> bytes;   // empty from the selector; decoders fill it
  int32_t start_symbol_index = 0;  // smallest slot key folded into the
                                   // column that held the spacer
};

// Orders candidates by score, higher first. NaN counts as the lowest score so
// that the order stays a strict weak ordering for the selection and the sort.
struct HigherScore {
  bool operator()(const TokenCandidate& a, const TokenCandidate& b) const {
    if (std::isnan(b.score)) return !std::isnan(a.score);
    return a.score > b.score;
  }
};

// Keeps the |limit| best of any number of pushed elements in 2 * limit slots.
// Once the slots are full it selects the limit best in linear time and reuses
// the other slots, instead of sorting on every push. |Better|(a, b) is true
// when a is strictly better than b and must be a strict weak ordering. Which
// of several equally good elements survive at the boundary is not fixed.
template <typename T, typename Better>
class BatchTopN {
 public:
  explicit BatchTopN(int limit, Better better = Better())
      : limit_(limit), better_(better) {
    CHECK_GE(limit, 1);
    slots_.resize(2 * static_cast<size_t>(limit_));
    slot_order_.resize(slots_.size());
    for (size_t i = 0; i < slot_order_.size(); ++i) {
      slot_order_[i] = static_cast<int>(i);
    }
  }

  // Offers |element|; it is dropped unless better than the current threshold
  // (the worst element known to be among the best so far).
  void Push(T element) {
    if (threshold_slot_ >= 0 && !better_(element, slots_[threshold_slot_])) {
      return;
    }
    slots_[slot_order_[size_]] = std::move(element);
    ++size_;
    if (size_ == limit_ && threshold_slot_ < 0) {
      // First fill: the slots are still in their initial order.
      int worst = 0;
      for (int i = 1; i < limit_; ++i) {
        if (better_(slots_[worst], slots_[i])) worst = i;
      }
      threshold_slot_ = worst;
    }
    if (size_ == 2 * limit_) {
      std::nth_element(slot_order_.begin(), slot_order_.begin() + (limit_ - 1),
                       slot_order_.begin() + size_, SlotBetter(this));
      size_ = limit_;
      threshold_slot_ = slot_order_[limit_ - 1];
    }
  }

  // The best min(size, limit) elements, best first (copies; the container
  // stays usable).
  std::vector<T> Extract() {
    std::sort(slot_order_.begin(), slot_order_.begin() + size_,
              SlotBetter(this));
    const int count = std::min(size_, limit_);
    std::vector<T> result;
    result.reserve(count);
    for (int i = 0; i < count; ++i) result.push_back(slots_[slot_order_[i]]);
    return result;
  }

  int limit() const { return limit_; }
  // Elements held (between limit and 2 * limit - 1 once filled).
  int size() const { return size_; }

 private:
  struct SlotBetter {
    explicit SlotBetter(const BatchTopN* owner) : owner(owner) {}
    bool operator()(int a, int b) const {
      return owner->better_(owner->slots_[a], owner->slots_[b]);
    }
    const BatchTopN* owner;
  };

  int limit_;                    // elements returned at most
  Better better_;                // strict "is better than"
  std::vector<T> slots_;         // 2 * limit_ element slots
  std::vector<int> slot_order_;  // permutation of slot numbers; the first
                                 // size_ list the held elements
  int size_ = 0;                 // elements held
  int threshold_slot_ = -1;      // slot of the threshold element, -1: none
};

class TokenSelector {
 public:
  // Fatal when the parameters are inconsistent (alphabet below 3, spacer out
  // of range, no message symbols, or limits that do not nest:
  // to_consider >= rank >= to_return > 0, threshold factor >= 0).
  explicit TokenSelector(const TokenSelectorParams& params);

  // |slot_scores| maps slot keys (>= 0; gaps allowed; ascending key order is
  // the processing order) to alphabet_size scores each. Replaces
  // |scores_table| with the folded and pruned table (alphabet_size rows,
  // symbol_period() columns) and |token_candidates| with the accepted
  // tokens, best first, at most max_candidates_to_return of them. No token
  // (a period position never seen, a column without a positive score, or no
  // combination passing the spacer and parity checks) is an empty list.
  void SelectTokens(const std::map<int, std::vector<float>>& slot_scores,
                    Eigen::MatrixXf* scores_table,
                    std::vector<TokenCandidate>* token_candidates) const;

  const TokenSelectorParams& params() const { return params_; }
  // Slots per token: message symbols, the spacer and the optional parity.
  int symbol_period() const { return symbol_period_; }

 private:
  // Zeroes the weakest non-best table entries until the product of the
  // per-column counts of positive entries is at most
  // max_candidates_to_consider.
  void PruneTable(Eigen::MatrixXf* scores_table) const;
  // Rotates an accepted candidate's symbols to the message symbols in
  // sending order and sets its start index; false when rejected.
  bool AcceptCandidate(const std::vector<int>& first_keys,
                       TokenCandidate* candidate) const;

  TokenSelectorParams params_;  // copy of the configuration
  int symbol_period_;           // columns of the scores table
};

}  // namespace audio_ondelnet

#endif  // AUDIO_ONDELNET_DTMF_TOKEN_SELECTOR_H_
