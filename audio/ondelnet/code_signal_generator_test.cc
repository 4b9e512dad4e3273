#include "audio/ondelnet/code_signal_generator.h"

#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace audio_ondelnet {
namespace {

// Chips as a string of bits, '1' for +1.0 and '0' for -1.0.
std::string Bits(const std::vector<float>& chips) {
  std::string bits;
  for (float chip : chips) bits += chip > 0.0f ? '1' : '0';
  return bits;
}

TEST(CodeSignalGeneratorTest, KnownSequences) {
  std::vector<float> code;
  GenerateCodeSignal(5, 0, &code);
  EXPECT_EQ(Bits(code), "0001101110101000010010110011111");
  EXPECT_THAT(std::vector<float>(code.begin(), code.begin() + 10),
              ::testing::ElementsAre(-1, -1, -1, 1, 1, -1, 1, 1, 1, -1));

  GenerateCodeSignal(7, 0, &code);
  ASSERT_EQ(code.size(), 127u);
  EXPECT_EQ(Bits(code).substr(0, 32), "00001010110001001111001010010010");
}

TEST(CodeSignalGeneratorTest, TapTable) {
  const std::vector<std::vector<std::vector<int32_t>>> expected = {
      {{2, 4}, {1, 2, 3, 4}, {0, 2, 3, 4}},
      {{4, 5}, {0, 3, 4, 5}, {1, 2, 4, 5}},
      {{3, 4, 5, 6}, {1, 4, 5, 6}, {1, 3, 5, 6}, {0, 3, 5, 6}},
      {{0, 5, 6, 7}, {2, 4, 6, 7}, {1, 2, 6, 7}, {3, 4, 5, 7}},
      {{1, 6, 7, 8}, {4, 5, 7, 8}, {3, 4, 7, 8}, {0, 4, 7, 8}},
      {{5, 6, 8, 9}, {0, 5, 8, 9}, {1, 4, 8, 9}, {1, 3, 8, 9}},
      {{1, 6, 9, 10}, {3, 6, 8, 10}, {1, 6, 8, 10}, {3, 5, 7, 10}},
  };
  EXPECT_EQ(kLfsrTapTable, expected);
}

// Every tabulated tap set must give a maximal-length sequence: 2^(n-1) ones,
// 2^(n-1) - 1 zeros, and a register that comes back to all ones only after
// the full period (so no state repeats within a period).
TEST(CodeSignalGeneratorTest, EveryCodeIsMaximalLength) {
  for (int taps = kMinTaps; taps <= 11; ++taps) {
    const int num_codes = taps <= 6 ? 3 : 4;
    for (int code_number = 0; code_number < num_codes; ++code_number) {
      SCOPED_TRACE(testing::Message() << taps << " taps, code " << code_number);
      std::vector<float> code = {42.0f};  // stale content must go
      GenerateCodeSignal(taps, code_number, &code);
      const int period = (1 << taps) - 1;
      ASSERT_EQ(static_cast<int>(code.size()), period);
      int plus = 0;
      for (float chip : code) {
        ASSERT_TRUE(chip == 1.0f || chip == -1.0f);
        plus += chip > 0.0f;
      }
      EXPECT_EQ(plus, 1 << (taps - 1));
      EXPECT_EQ(period - plus, (1 << (taps - 1)) - 1);

      // A run of `taps` ones occurs once per period in an m-sequence, so the
      // register's all-ones start state recurs with period 2^n - 1 exactly.
      LinearFeedbackShiftRegister lfsr(
          kLfsrTapTable[taps - kMinTaps][code_number]);
      int run = 0;
      int first_full_run = -1;
      for (int i = 0; i < 2 * period; ++i) {
        run = lfsr.NextBit() ? run + 1 : 0;
        if (run >= taps) {
          if (first_full_run < 0) {
            first_full_run = i;
          } else {
            EXPECT_EQ(i - first_full_run, period);
            break;
          }
        }
      }
    }
  }
}

TEST(CodeSignalGeneratorDeathTest, InvalidArguments) {
  struct Case {
    int taps;
    int code_number;
    bool null_output;
    const char* message;
  };
  const Case cases[] = {
      {7, 0, true, "Check failed: code_signal != nullptr"},
      {4, 0, false, "Check failed: number_of_taps >= kMinTaps \\(4 vs. 5\\)"},
      {12, 0, false, "Check failed: number_of_taps <= 11 \\(12 vs. 11\\)"},
      {7, -1, false, "Check failed: code_number >= 0 \\(-1 vs. 0\\)"},
      {6, 3, false,
       "Check failed: code_number <= number_of_taps <= 6 \\? 2 : 3 "
       "\\(3 vs. 2\\)"},
      {11, 4, false,
       "Check failed: code_number <= number_of_taps <= 6 \\? 2 : 3 "
       "\\(4 vs. 3\\)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    std::vector<float> code;
    EXPECT_DEATH(
        GenerateCodeSignal(c.taps, c.code_number,
                           c.null_output ? nullptr : &code),
        c.message);
  }
  std::vector<float> code;
  GenerateCodeSignal(7, 3, &code);  // the fourth set exists from 7 cells on
  EXPECT_EQ(code.size(), 127u);
}

}  // namespace
}  // namespace audio_ondelnet
