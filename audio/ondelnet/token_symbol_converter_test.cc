/*
 * Checks the converter against hand-worked symbols for one byte, then by round trips over many
 * bytes at the four allowed widths. The remaining tests cover incomplete groups, empty input,
 * symbols outside the radix and widths that must be fatal. Output vectors often start with stale
 * values, so a conversion that appended instead of replacing would fail.
 */
#include "audio/ondelnet/token_symbol_converter.h"

#include <cstdint>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace audio_ondelnet {
namespace {

using ::testing::ElementsAreArray;

TEST(TokenSymbolConverterTest, ByteA7AtEveryWidth) {
  struct Case {
    int bits;
    std::vector<int32_t> symbols;
  };
  const Case cases[] = {
      {8, {0xA7}},
      {4, {10, 7}},
      {2, {2, 2, 1, 3}},
      {1, {1, 0, 1, 0, 0, 1, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits);
    TokenSymbolConverter converter(c.bits);
    // Nine entries are one more than the eight symbols of the 1-bit case, so the output has to
    // shrink at every width.
    std::vector<int32_t> symbols = {99, 99, 99, 99, 99, 99, 99, 99, 99};
    converter.BytesToSymbols({0xA7}, &symbols);
    EXPECT_THAT(symbols, ElementsAreArray(c.symbols));
    std::vector<uint8_t> bytes = {1, 2, 3};
    converter.SymbolsToBytes(c.symbols, &bytes);
    EXPECT_THAT(bytes, ElementsAreArray({0xA7}));
  }
}

TEST(TokenSymbolConverterTest, RoundTripKeepsByteOrder) {
  std::vector<uint8_t> token;
  // 37 is odd, so i * 37 + 11 modulo 256 takes each byte value exactly once.
  for (int i = 0; i < 256; ++i) token.push_back(static_cast<uint8_t>(i * 37 + 11));
  for (int bits : {1, 2, 4, 8}) {
    SCOPED_TRACE(bits);
    TokenSymbolConverter converter(bits);
    std::vector<int32_t> symbols;
    converter.BytesToSymbols(token, &symbols);
    ASSERT_EQ(symbols.size(), token.size() * (8 / bits));
    for (int32_t s : symbols) ASSERT_LT(s, 1 << bits);
    std::vector<uint8_t> bytes;
    converter.SymbolsToBytes(symbols, &bytes);
    EXPECT_EQ(bytes, token);
  }
  // Two bytes at 4 bits: the first byte's high nibble comes first.
  TokenSymbolConverter converter(4);
  std::vector<int32_t> symbols;
  converter.BytesToSymbols({0x12, 0xEF}, &symbols);
  EXPECT_THAT(symbols, ElementsAreArray({1, 2, 14, 15}));
}

TEST(TokenSymbolConverterTest, IncompleteGroupsAndEmptyInput) {
  TokenSymbolConverter converter(4);
  std::vector<uint8_t> bytes;
  // Two symbols make a byte here, so the fifth symbol, 5, starts a group that never completes.
  converter.SymbolsToBytes({10, 7, 1, 2, 5}, &bytes);
  EXPECT_THAT(bytes, ElementsAreArray({0xA7, 0x12}));

  std::vector<int32_t> symbols = {1};
  converter.BytesToSymbols({}, &symbols);
  EXPECT_TRUE(symbols.empty());
  // bytes still holds two entries from the call above, so this also shows that empty input clears
  // the output.
  converter.SymbolsToBytes({}, &bytes);
  EXPECT_TRUE(bytes.empty());
}

TEST(TokenSymbolConverterTest, OutOfRangeSymbolsFoldModulo256) {
  // No range test: 17 at radix 16 carries into the high nibble.
  TokenSymbolConverter converter(4);
  std::vector<uint8_t> bytes;
  converter.SymbolsToBytes({1, 17}, &bytes);
  EXPECT_THAT(bytes, ElementsAreArray({(16 + 17) & 0xFF}));
  // -1 becomes 0xFFFFFFFF and is masked to 0xFF; times 16 that is 0xFF0, masked to 0xF0.
  converter.SymbolsToBytes({-1, 0}, &bytes);
  EXPECT_THAT(bytes, ElementsAreArray({0xF0}));
}

TEST(TokenSymbolConverterDeathTest, WidthsThatDoNotDivideAByte) {
  EXPECT_TRUE(BitsPerSymbolOk(1));
  EXPECT_TRUE(BitsPerSymbolOk(2));
  EXPECT_TRUE(BitsPerSymbolOk(4));
  EXPECT_TRUE(BitsPerSymbolOk(8));
  // -1, 0, 9 and 16 fail the range test; 3, 5, 6 and 7 fail the product test.
  for (int bits : {-1, 0, 3, 5, 6, 7, 9, 16}) {
    SCOPED_TRACE(bits);
    EXPECT_FALSE(BitsPerSymbolOk(bits));
    // The statement runs in a child process, so the fatal check does not end the test run.
    EXPECT_DEATH(TokenSymbolConverter converter(bits),
                 "Check failed: BitsPerSymbolOk\\(bits_per_symbol\\)");
  }
}

}  // namespace
}  // namespace audio_ondelnet
