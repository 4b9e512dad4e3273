/*
 * Checks the digit arithmetic first, then the byte and symbol conversions built on it, then the
 * parity symbol and the fatal checks. The conversions are compared with fixed tables in both
 * directions, so a matching pair of errors in encoding and decoding cannot cancel out. A second
 * converter with a small alphabet puts the spacer in the middle, where digits really have to be
 * shifted around it.
 */
#include "audio/ondelnet/dtmf/byte_symbol_converter.h"

#include <cstdint>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace audio_ondelnet {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

TEST(DigitSequenceTest, ConstructionAndConversion) {
  // No digits, several zeros and a plain 0 all have to end up as the single digit 0.
  EXPECT_THAT(DigitSequence(std::vector<int32_t>{}, 10).digits(), ElementsAre(0));
  EXPECT_THAT(DigitSequence({0, 0, 0}, 10).digits(), ElementsAre(0));
  // Only zeros at the end of the vector are dropped, since that is the most significant end.
  EXPECT_THAT(DigitSequence({3, 2, 0, 0}, 10).digits(), ElementsAre(3, 2));
  EXPECT_THAT(DigitSequence(0, 7).digits(), ElementsAre(0));
  EXPECT_THAT(DigitSequence(1234, 10).digits(), ElementsAre(4, 3, 2, 1));
  // The starting digit is far above the base, so Normalize has to carry through eight places.
  EXPECT_THAT(DigitSequence(255, 2).digits(), ElementsAre(1, 1, 1, 1, 1, 1, 1, 1));

  // 0xBEEF read little-endian from base 256, written in base 16 and 10.
  const DigitSequence value({0xEF, 0xBE}, 256);
  // Each byte splits into two base-16 digits, low half first: 0xEF gives 15, 14 and 0xBE gives 14,
  // 11.
  EXPECT_THAT(value.ToBase(16).digits(), ElementsAre(15, 14, 14, 11));
  // 0xBEEF is 48879, read here from its last decimal digit.
  EXPECT_THAT(value.ToBase(10).digits(), ElementsAre(9, 7, 8, 8, 4));
  EXPECT_EQ(value.ToBase(10).base(), 10);
  // Going through another base and back must lose nothing.
  EXPECT_THAT(value.ToBase(16).ToBase(256).digits(), ElementsAre(0xEF, 0xBE));
  EXPECT_THAT(DigitSequence(0, 3).ToBase(256).digits(), ElementsAre(0));
  // The largest allowed result base for base 256 is 2^30 / 256.
  EXPECT_THAT(value.ToBase(4194304).digits(), ElementsAre(0xBEEF));
}

TEST(ByteSymbolConverterTest, DefaultAlphabetWorkedExamples) {
  // With the spacer at the top of the alphabet, digits 0 to 43 all lie below it and go out
  // unshifted, so the table shows plain base-44 digits.
  const ByteSymbolConverter converter(45, 44, 5);
  EXPECT_EQ(converter.symbols_in_token(), 8);
  EXPECT_EQ(converter.digit_base(), 44);
  struct Case {
    std::vector<uint8_t> bytes;
    std::vector<int32_t> symbols;
  };
  const Case cases[] = {
      {{0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0}},
      {{1, 0, 0, 0, 0}, {1, 0, 0, 0, 0, 0, 0, 0}},
      {{0x12, 0x34, 0x56, 0x78, 0x9A}, {30, 43, 25, 10, 40, 18, 3, 2}},
      {{0x01, 0x02, 0x03, 0x04, 0x05}, {41, 30, 23, 21, 27, 42, 2, 0}},
      {{255, 255, 255, 255, 255}, {11, 35, 43, 1, 4, 23, 19, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    EXPECT_THAT(converter.BytesToSymbols(c.bytes), ElementsAreArray(c.symbols));
    // The rows that end in zero bytes also test padding: their integers need fewer than five
    // base-256 digits.
    EXPECT_THAT(converter.SymbolsToBytes(c.symbols), ElementsAreArray(c.bytes));
  }
  // 44^8 - 1 does not fit in five bytes: the result is longer than the token.
  EXPECT_THAT(converter.SymbolsToBytes(std::vector<int32_t>(8, 43)),
              ElementsAre(255, 255, 96, 219, 198, 12));
}

TEST(ByteSymbolConverterTest, SpacerInsideTheAlphabetIsSkipped) {
  const ByteSymbolConverter converter(5, 2, 3);
  // Three bytes are 24 bits and a base-4 digit holds two, hence 12 symbols.
  EXPECT_EQ(converter.symbols_in_token(), 12);
  const std::vector<int32_t> symbols = converter.BytesToSymbols({1, 2, 3});
  // Each byte fills four base-4 digits, so 1, 2 and 3 stand at positions 0, 4 and 8; the shift
  // past spacer 2 turns the last two into 3 and 4.
  EXPECT_THAT(symbols, ElementsAre(1, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0));
  EXPECT_THAT(converter.SymbolsToBytes(symbols), ElementsAre(1, 2, 3));
  // Every three-byte token of this family survives the round trip and never
  // shows the spacer.
  for (int v = 0; v < (1 << 24); v += 65521) {
    // The low byte comes first, matching the converter's byte order. The step of 65521 is 15 short
    // of 65536, so the low byte changes on each pass as well as the higher ones.
    const std::vector<uint8_t> bytes = {static_cast<uint8_t>(v),
                                        static_cast<uint8_t>(v >> 8),
                                        static_cast<uint8_t>(v >> 16)};
    const std::vector<int32_t> s = converter.BytesToSymbols(bytes);
    for (int32_t symbol : s) ASSERT_NE(symbol, 2);
    ASSERT_EQ(converter.SymbolsToBytes(s), bytes) << v;
  }
}

TEST(ByteSymbolConverterTest, ParitySymbol) {
  // Here m is 44: a sum of 1 needs 43 more, while the sum of 44 in the next case needs nothing.
  EXPECT_EQ(ComputeParitySymbol(45, {1, 0, 0, 0, 0, 0, 0, 0}), 43);
  EXPECT_EQ(ComputeParitySymbol(45, {43, 1, 0, 0, 0, 0, 0, 0}), 0);
  EXPECT_EQ(ComputeParitySymbol(17, {1, 2, 3}), 10);
  // The sum is 32, twice m = 16, so a larger multiple must also give 0.
  EXPECT_EQ(ComputeParitySymbol(17, {15, 15, 2}), 0);
  EXPECT_EQ(ComputeParitySymbol(17, {}), 0);
  // Negative symbols still give a value in 0 .. m - 1.
  EXPECT_EQ(ComputeParitySymbol(17, {-3}), 3);
}

TEST(ByteSymbolConverterDeathTest, InvalidArguments) {
  // Each EXPECT_DEATH runs its statement in a child process, so one converter can serve all the
  // cases below.
  const ByteSymbolConverter converter(45, 44, 5);
  EXPECT_DEATH(DigitSequence(std::vector<int32_t>{1}, 1), "Check failed: base >= 2 \\(1 vs. 2\\)");
  EXPECT_DEATH(DigitSequence({1, -1}, 10), "Check failed: digit >= 0");
  // A digit equal to the base is the smallest one that is too large.
  EXPECT_DEATH(DigitSequence(std::vector<int32_t>{10}, 10), "Check failed: digit < base_ \\(10 vs. 10\\)");
  EXPECT_DEATH(DigitSequence(-1, 10), "Check failed: value >= 0");
  // Base 0 has to be stopped before Normalize divides by it.
  EXPECT_DEATH(DigitSequence(1, 0), "Check failed: base >= 2");
  EXPECT_DEATH(DigitSequence(1, 10).ToBase(1), "Check failed: result_base >= 2");
  // One above the largest result base allowed for base 256, which the conversion test accepts.
  EXPECT_DEATH(DigitSequence(1, 256).ToBase(4194305),
               "Check failed: result_base <= \\(std::numeric_limits<int>::max\\(\\) "
               "/ 2 \\+ 1\\) / base_ \\(4194305 vs. 4194304\\)");
  // An alphabet of 2 would leave a digit base of 1, in which no number can be written out.
  EXPECT_DEATH(ByteSymbolConverter(2, 1, 5), "Check failed: alphabet_size >= 3");
  EXPECT_DEATH(ByteSymbolConverter(45, 44, -1), "Check failed: bytes_in_token >= 0");
  EXPECT_DEATH(converter.BytesToSymbols({1, 2, 3, 4}),
               "Check failed: static_cast<int>\\(bytes.size\\(\\)\\) == "
               "bytes_in_token_ \\(4 vs. 5\\)");
  EXPECT_DEATH(converter.SymbolsToBytes({0, 0, 0}),
               "Check failed: static_cast<int>\\(symbols.size\\(\\)\\) == "
               "symbols_in_token_ \\(3 vs. 8\\)");
  EXPECT_DEATH(converter.SymbolsToBytes({0, 0, 0, 44, 0, 0, 0, 0}),
               "Check failed: symbol != spacer_symbol_ \\(44 vs. 44\\)");
  EXPECT_DEATH(converter.SymbolsToBytes({0, -1, 0, 0, 0, 0, 0, 0}),
               "Check failed: symbol >= 0");
  // 45 is the first value outside the alphabet; 44 is inside it but reserved, and fails the
  // separate spacer check above.
  EXPECT_DEATH(converter.SymbolsToBytes({0, 45, 0, 0, 0, 0, 0, 0}),
               "Check failed: symbol < alphabet_size_");
  // An alphabet of 1 would make the divisor m zero.
  EXPECT_DEATH(ComputeParitySymbol(1, {0}), "Check failed: alphabet_size >= 2");
}

}  // namespace
}  // namespace audio_ondelnet
