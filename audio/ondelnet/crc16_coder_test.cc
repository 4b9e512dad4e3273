/*
 * Checks the coder against fixed CRC values, the byte order of the trailer, and its reaction to
 * damaged tokens and wrong sizes. The literal values matter: a test that only ran AddCrc and then
 * CheckCrc would still pass if both used the same wrong polynomial or byte order.
 */
#include "audio/ondelnet/crc16_coder.h"

#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace audio_ondelnet {
namespace {

using ::testing::ElementsAre;

// Takes the characters without a terminating zero, so "abc" is exactly 3 bytes, as the exact size
// checks in AddCrc and CheckCrc require.
std::vector<uint8_t> Bytes(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

Crc16Coder MakeCoder(int num_message_bytes) {
  Crc16CoderParams params;
  params.num_message_bytes = num_message_bytes;
  return Crc16Coder(params);
}

TEST(Crc16CoderTest, KnownCheckValues) {
  struct Case {
    std::vector<uint8_t> message;
    uint16_t crc;
  };
  // The two all-zero rows share the value 0 although their lengths differ: a register that starts
  // at 0 and is fed zeros never changes. The CRC alone therefore does not reveal the length of a
  // zero message.
  const Case cases[] = {
      {Bytes("123456789"), 0x2189},
      {Bytes("abc"), 0x58E9},
      {{0x00}, 0x0000},
      {std::vector<uint8_t>(7, 0), 0x0000},
      {{0xFF}, 0x0F78},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.message));
    Crc16Coder coder = MakeCoder(static_cast<int>(c.message.size()));
    EXPECT_EQ(coder.ComputeCrc(c.message), c.crc);
    EXPECT_EQ(coder.BytesInToken(), static_cast<int>(c.message.size()) + 2);
  }
}

TEST(Crc16CoderTest, AddCrcAppendsHighByteFirst) {
  std::vector<uint8_t> message = Bytes("123456789");
  MakeCoder(9).AddCrc(&message);
  EXPECT_THAT(message, ElementsAre(0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37,
                                   0x38, 0x39, 0x21, 0x89));
  std::vector<uint8_t> abc = Bytes("abc");
  MakeCoder(3).AddCrc(&abc);
  EXPECT_THAT(abc, ElementsAre(0x61, 0x62, 0x63, 0x58, 0xE9));
}

TEST(Crc16CoderTest, ComputeIgnoresBytesAfterTheMessage) {
  Crc16Coder coder = MakeCoder(3);
  // Same value as for "abc" alone, which CheckCrc relies on when it passes message and trailer
  // together.
  EXPECT_EQ(coder.ComputeCrc(Bytes("abcXYZ")), 0x58E9);
}

TEST(Crc16CoderTest, CheckAcceptsOnlyTheCorrectTrailer) {
  Crc16Coder coder = MakeCoder(3);
  std::vector<uint8_t> token = Bytes("abc");
  coder.AddCrc(&token);
  EXPECT_TRUE(coder.CheckCrc(token));

  // The right check bytes 0x58 and 0xE9 in low-byte-first order, which must not be accepted.
  std::vector<uint8_t> swapped = {0x61, 0x62, 0x63, 0xE9, 0x58};
  EXPECT_FALSE(coder.CheckCrc(swapped));

  // Every single-bit error in message or trailer is caught.
  for (size_t byte = 0; byte < token.size(); ++byte) {
    // 5 bytes of 8 bits give 40 damaged tokens, each made from a fresh copy so that exactly one
    // bit differs.
    for (int bit = 0; bit < 8; ++bit) {
      std::vector<uint8_t> damaged = token;
      damaged[byte] ^= static_cast<uint8_t>(1 << bit);
      EXPECT_FALSE(coder.CheckCrc(damaged)) << byte << ":" << bit;
    }
  }
}

TEST(Crc16CoderTest, AllZeroTokenPasses) {
  // An all-zero message has CRC 0, so a silent token is a valid one; equal
  // check bytes also make the byte order irrelevant.
  Crc16Coder coder = MakeCoder(6);
  EXPECT_TRUE(coder.CheckCrc(std::vector<uint8_t>(8, 0)));
}

TEST(Crc16CoderDeathTest, MisuseIsFatal) {
  EXPECT_DEATH(MakeCoder(0), "Check failed: params_.num_message_bytes > 0");
  Crc16Coder coder = MakeCoder(3);
  // One byte short is fatal, while the longer input in ComputeIgnoresBytesAfterTheMessage is
  // allowed. The parentheses are escaped because the expected text is a regular expression.
  EXPECT_DEATH(coder.ComputeCrc(Bytes("ab")),
               "static_cast<int>\\(bytes.size\\(\\)\\) >= "
               "params_.num_message_bytes");
  EXPECT_DEATH(coder.AddCrc(nullptr), "Check failed: message");
  std::vector<uint8_t> long_message = Bytes("abcd");
  EXPECT_DEATH(coder.AddCrc(&long_message),
               "static_cast<int>\\(message->size\\(\\)\\) == "
               "params_.num_message_bytes");
  // Three bytes are a full message but not a token, which needs 5 here.
  EXPECT_DEATH(coder.CheckCrc(Bytes("abc")),
               "static_cast<int>\\(token.size\\(\\)\\) == BytesInToken\\(\\)");
}

}  // namespace
}  // namespace audio_ondelnet
