/*
 * Pins the spellings the hex parser accepts, the error texts it gives, and the exact output of the
 * formatting functions.
 */
#include "tools/ondel/token_text.h"

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace ondel {
namespace {

TEST(TokenTextTest, HexInTheUsualSpellings) {
  const std::vector<uint8_t> want = {0x6f, 0x0a, 0xff};
  for (const char* hex : {"6f0aff", "6F0AFF", "0x6f0aff", "6f:0a:ff", "6f 0a ff", "6f-0a-ff"}) {
    std::vector<uint8_t> bytes;
    std::string error;
    EXPECT_TRUE(ParseHex(hex, &bytes, &error)) << hex << ": " << error;
    EXPECT_EQ(bytes, want) << hex;
  }
}

TEST(TokenTextTest, BadHexIsNamed) {
  // The last case fails because its x has no 0 before it to form a prefix.
  struct Case {
    const char* hex;
    const char* says;
  } cases[] = {{"6f0", "odd number"}, {"6g", "'g' is no hex digit"}, {"x6f", "'x'"}};
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes;
    std::string error;
    EXPECT_FALSE(ParseHex(c.hex, &bytes, &error)) << c.hex;
    EXPECT_THAT(error, ::testing::HasSubstr(c.says));
  }
}

TEST(TokenTextTest, OutputForms) {
  EXPECT_EQ(ToHex({0x00, 0xab, 0x7f}), "00ab7f");
  EXPECT_EQ(PrintableText({'o', 'k'}), "ok");
  // 0x07 is a control character, so the printable 'o' is dropped with it.
  EXPECT_EQ(PrintableText({'o', 0x07}), "");
  // The newline takes the four-digit form, not the short backslash-n.
  EXPECT_EQ(JsonEscape("a\"b\\c\n"), "a\\\"b\\\\c\\u000a");
}

}  // namespace
}  // namespace ondel
