/*
 * Turns a register length and a tap-set index into a vector of +1.0 and -1.0 chips.
 * GenerateCodeSignal checks both numbers first, because they index the tap table directly, then
 * seeds a fresh shift register with the chosen set and clocks it once per chip. No register state
 * survives a call, so the same two numbers give the same chips each time.
 */
#include "audio/ondelnet/code_signal_generator.h"

#include <algorithm>

#include "audio/dsp/logging.h"

namespace audio_ondelnet {
namespace {

using TapTable = std::vector<std::vector<std::vector<int32_t>>>;

// The table lives in a function-level static so that a caller running during
// static initialisation of another file (a default parameter record, say)
// never sees it unbuilt; the reference below still builds it at load time.
const TapTable& BuildTapTable() {
  static const TapTable table{
      /* 5 */ {{2, 4}, {1, 2, 3, 4}, {0, 2, 3, 4}},
      /* 6 */ {{4, 5}, {0, 3, 4, 5}, {1, 2, 4, 5}},
      /* 7 */ {{3, 4, 5, 6}, {1, 4, 5, 6}, {1, 3, 5, 6}, {0, 3, 5, 6}},
      /* 8 */ {{0, 5, 6, 7}, {2, 4, 6, 7}, {1, 2, 6, 7}, {3, 4, 5, 7}},
      /* 9 */ {{1, 6, 7, 8}, {4, 5, 7, 8}, {3, 4, 7, 8}, {0, 4, 7, 8}},
      /* 10 */ {{5, 6, 8, 9}, {0, 5, 8, 9}, {1, 4, 8, 9}, {1, 3, 8, 9}},
      /* 11 */ {{1, 6, 9, 10}, {3, 6, 8, 10}, {1, 6, 8, 10}, {3, 5, 7, 10}},
  };
  return table;
}

}  // namespace

const TapTable& kLfsrTapTable = BuildTapTable();

LinearFeedbackShiftRegister::LinearFeedbackShiftRegister(
    const std::vector<int32_t>& taps)
    : taps_(taps), position_(0) {
  CHECK(!taps_.empty());
  CHECK_GE(*std::min_element(taps_.begin(), taps_.end()), 0);
  // The start state must not be all zeros: their XOR is 0, so the register would return 0 forever.
  cells_.assign(*std::max_element(taps_.begin(), taps_.end()) + 1, 1);
}

int LinearFeedbackShiftRegister::NextBit() {
  const int32_t length = static_cast<int32_t>(cells_.size());
  int32_t bit = 0;
  for (int32_t tap : taps_) {
    bit ^= cells_[(tap + position_) % length];
  }
  // Stepping back lands on the oldest cell, which the largest tap has just read, so the feedback
  // must be complete before the write. With taps {2, 4} the first call XORs two ones, stores 0 in
  // cell 4 and leaves position_ at 4.
  if (position_ == 0) position_ = length;
  --position_;
  cells_[position_] = bit;
  return bit;
}

void GenerateCodeSignal(int number_of_taps, int code_number,
                        std::vector<float>* code_signal) {
  CHECK(code_signal != nullptr);
  CHECK_GE(number_of_taps, kMinTaps);
  CHECK_LE(number_of_taps, 11);
  CHECK_GE(code_number, 0);
  CHECK_LE(code_number, number_of_taps <= 6 ? 2 : 3);

  LinearFeedbackShiftRegister lfsr(
      BuildTapTable()[number_of_taps - kMinTaps][code_number]);
  const int num_chips = (1 << number_of_taps) - 1;
  code_signal->resize(num_chips);
  for (int i = 0; i < num_chips; ++i) {
    (*code_signal)[i] = 2.0f * lfsr.NextBit() - 1.0f;
  }
}

}  // namespace audio_ondelnet
