// Spreading codes of the DSSS modem.
//
// A code is a maximal-length pseudo-noise sequence of 2^n - 1 chips from a
// linear feedback shift register with n cells, 5 <= n <= 11. It is chosen by
// the register length (`number_of_taps`) and the index of one of the
// tabulated feedback tap sets of that length (`code_number`, 0..2 for 5 and 6
// cells, 0..3 for 7 to 11 cells). Transmitter and receiver that use the same
// two numbers get the same chips. Bit 1 is sent as chip +1.0, bit 0 as -1.0.
#ifndef AUDIO_ONDELNET_CODE_SIGNAL_GENERATOR_H_
#define AUDIO_ONDELNET_CODE_SIGNAL_GENERATOR_H_

#include <cstdint>
#include <vector>

namespace audio_ondelnet {

// Shortest register the tap table holds.
constexpr int kMinTaps = 5;

// Feedback tap sets: entry [number_of_taps - kMinTaps][code_number] lists the
// cell indices (from 0) whose XOR is fed back. The largest index of every set
// is number_of_taps - 1. Built once at library load and read-only afterwards;
// code that runs during static initialisation of another file must call
// GenerateCodeSignal instead, which never depends on initialisation order.
extern const std::vector<std::vector<std::vector<int32_t>>>& kLfsrTapTable;

// Fibonacci shift register over a ring of cells. All cells start at 1.
class LinearFeedbackShiftRegister {
 public:
  // `taps` must be non-empty and non-negative; the register has
  // max(taps) + 1 cells.
  explicit LinearFeedbackShiftRegister(const std::vector<int32_t>& taps);

  // Shifts the register by one cell and returns the bit that entered it:
  // the XOR of the cells the taps point at, tap t reading the bit that
  // entered t steps ago.
  int NextBit();

 private:
  std::vector<int32_t> taps_;   // cell indices XORed into the feedback
  std::vector<int32_t> cells_;  // ring of bits, 0 or 1
  int32_t position_;            // ring index of cell 0 of the current state
};

// Writes the 2^number_of_taps - 1 chips (+1.0 or -1.0) of the code
// (`number_of_taps`, `code_number`) to *code_signal, replacing its content.
// Fatal when code_signal is null, number_of_taps is outside 5..11 or
// code_number is outside the tap sets of that length.
void GenerateCodeSignal(int number_of_taps, int code_number,
                        std::vector<float>* code_signal);

}  // namespace audio_ondelnet

#endif  // AUDIO_ONDELNET_CODE_SIGNAL_GENERATOR_H_
