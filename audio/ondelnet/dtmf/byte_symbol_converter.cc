/*
 * Carries a token between bytes and symbols by treating it as one large integer and changing its
 * base. DigitSequence does the arithmetic: ToBase rebuilds the number digit by digit and calls
 * Normalize after each step to keep the digits small. ByteSymbolConverter fixes the symbol count
 * once in its constructor, and both of its directions check lengths against that. The spacer is
 * stepped over only after the base change on the way out, and closed up before it on the way back.
 */
#include "audio/ondelnet/dtmf/byte_symbol_converter.h"

#include <cstdint>
#include <limits>

#include "audio/dsp/logging.h"

namespace audio_ondelnet {

DigitSequence::DigitSequence(const std::vector<int32_t>& digits, int base)
    : digits_(digits), base_(base) {
  CHECK_GE(base, 2);
  for (int32_t digit : digits_) {
    CHECK_GE(digit, 0);
    CHECK_LT(digit, base_);
  }
  while (digits_.size() > 1 && digits_.back() == 0) digits_.pop_back();
  // Zero keeps one digit, so ToBase and its callers never meet an empty sequence.
  if (digits_.empty()) digits_.push_back(0);
}

DigitSequence::DigitSequence(int value, int base) : base_(base) {
  CHECK_GE(value, 0);
  CHECK_GE(base, 2);
  // The whole value goes into one oversized digit, which Normalize splits: 1234 in base 10 leaves
  // 4 and carries 123, which becomes 3, 2, 1.
  digits_.push_back(value);
  Normalize();
}

void DigitSequence::Normalize() {
  int32_t carry = 0;
  for (int32_t& digit : digits_) {
    const int32_t v = carry + digit;
    digit = v % base_;
    carry = v / base_;
  }
  while (carry > 0) {
    digits_.push_back(carry % base_);
    carry /= base_;
  }
}

DigitSequence DigitSequence::ToBase(int result_base) const {
  CHECK_GE(result_base, 2);
  // The limit is 2^30 / base_, computed by division so that the check itself cannot overflow.
  CHECK_LE(result_base, (std::numeric_limits<int>::max() / 2 + 1) / base_);
  DigitSequence result(0, result_base);
  // Horner's scheme, most significant source digit first.
  for (size_t i = digits_.size(); i-- > 0;) {
    // 0xBEEF to base 10: the top digit 190 gives {0, 9, 1}; times 256 plus 239 gives {239, 2304,
    // 256}, normalized to {9, 7, 8, 8, 4}.
    for (int32_t& digit : result.digits_) digit *= base_;
    result.digits_[0] += digits_[i];
    result.Normalize();
  }
  return result;
}

ByteSymbolConverter::ByteSymbolConverter(int alphabet_size, int spacer_symbol,
                                         int bytes_in_token)
    : alphabet_size_(alphabet_size),
      spacer_symbol_(spacer_symbol),
      bytes_in_token_(bytes_in_token) {
  CHECK_GE(alphabet_size, 3);
  // A negative length would otherwise reach a vector size below.
  CHECK_GE(bytes_in_token, 0);
  digit_base_ = alphabet_size_ - 1;
  // No token exceeds the one of all 255 bytes, so its digit count is enough for every token.
  const DigitSequence largest_token(
      std::vector<int32_t>(bytes_in_token_, 255), 256);
  symbols_in_token_ =
      static_cast<int32_t>(largest_token.ToBase(digit_base_).digits().size());
}

std::vector<int32_t> ByteSymbolConverter::BytesToSymbols(
    const std::vector<uint8_t>& bytes) const {
  CHECK_EQ(static_cast<int>(bytes.size()), bytes_in_token_);
  const std::vector<int32_t> byte_digits(bytes.begin(), bytes.end());
  std::vector<int32_t> message_digits =
      DigitSequence(byte_digits, 256).ToBase(digit_base_).digits();
  CHECK_LE(static_cast<int>(message_digits.size()), symbols_in_token_);
  // The base change drops zeros at the top, so small tokens come out short and are padded to the
  // fixed length.
  message_digits.resize(symbols_in_token_, 0);
  for (int32_t& digit : message_digits) {
    // With spacer 2, digits 2 and 3 become symbols 3 and 4.
    if (digit >= spacer_symbol_) ++digit;
  }
  return message_digits;
}

std::vector<uint8_t> ByteSymbolConverter::SymbolsToBytes(
    const std::vector<int32_t>& symbols) const {
  CHECK_EQ(static_cast<int>(symbols.size()), symbols_in_token_);
  std::vector<int32_t> digits;
  digits.reserve(symbols.size());
  for (int32_t symbol : symbols) {
    CHECK_GE(symbol, 0);
    CHECK_LT(symbol, alphabet_size_);
    // Without this check the spacer would decode to the same digit as the symbol just above it.
    CHECK_NE(symbol, spacer_symbol_);
    digits.push_back(symbol > spacer_symbol_ ? symbol - 1 : symbol);
  }
  std::vector<int32_t> byte_digits =
      DigitSequence(digits, digit_base_).ToBase(256).digits();
  // Only short results are padded; cutting a long one would hide that the symbols encode too large
  // a value.
  if (static_cast<int>(byte_digits.size()) < bytes_in_token_) {
    byte_digits.resize(bytes_in_token_, 0);
  }
  return std::vector<uint8_t>(byte_digits.begin(), byte_digits.end());
}

int32_t ComputeParitySymbol(int alphabet_size,
                            const std::vector<int32_t>& symbols) {
  // m = alphabet_size - 1 is a divisor below.
  CHECK_GE(alphabet_size, 2);
  const int32_t m = alphabet_size - 1;
  // Summed in 64 bits so that no token length can overflow; for any sum that
  // fits in int32 the result is the same.
  int64_t sum = 0;
  for (int32_t symbol : symbols) sum += symbol;
  // The outer remainder turns m into 0 when the sum is already a multiple. With m = 16, a sum of 6
  // gives 10 and a sum of 32 gives 0.
  return static_cast<int32_t>((m - (sum % m)) % m);
}

}  // namespace audio_ondelnet
