// Token bytes <-> DTMF message symbols, and the parity symbol shared by the
// DTMF and DSSS modems.
//
// A token of bytes_in_token bytes is read as one non-negative integer, the
// first byte least significant (base 256). That integer is written in base
// alphabet_size - 1, least significant digit first, zero-padded at the top to
// symbols_in_token digits (enough for a token of all 255 bytes). Digit d goes
// on the air as symbol d when d < spacer_symbol and as d + 1 otherwise, so the
// spacer value is never produced. Example, alphabet 45, spacer 44, 5 bytes:
// 8 symbols; {0x12,0x34,0x56,0x78,0x9A} -> [30,43,25,10,40,18,3,2].
#ifndef AUDIO_ONDELNET_DTMF_BYTE_SYMBOL_CONVERTER_H_
#define AUDIO_ONDELNET_DTMF_BYTE_SYMBOL_CONVERTER_H_

#include <cstdint>
#include <vector>

namespace audio_ondelnet {

// Arbitrary-precision non-negative integer as little-endian digits.
class DigitSequence {
 public:
  // Fatal unless base >= 2 and 0 <= digit < base for every digit. An empty
  // vector is the value 0; zeros at the most significant end are dropped.
  DigitSequence(const std::vector<int32_t>& digits, int base);
  // Fatal unless value >= 0 and base >= 2.
  DigitSequence(int value, int base);

  // The same integer in result_base. Fatal unless
  // 2 <= result_base <= 2^30 / base(), which keeps every intermediate
  // product within int32.
  DigitSequence ToBase(int result_base) const;

  const std::vector<int32_t>& digits() const { return digits_; }
  int base() const { return base_; }

 private:
  // Brings every digit into 0 .. base_ - 1, carrying upwards.
  void Normalize();

  std::vector<int32_t> digits_;  // index 0 least significant; at least one
  int32_t base_;                 // >= 2
};

class ByteSymbolConverter {
 public:
  // Fatal unless alphabet_size >= 3 and bytes_in_token >= 0. The spacer's
  // range is validated by the owner's parameter checks.
  ByteSymbolConverter(int alphabet_size, int spacer_symbol, int bytes_in_token);

  // Returns symbols_in_token() symbols, none equal to the spacer. Fatal
  // unless bytes.size() == bytes_in_token().
  std::vector<int32_t> BytesToSymbols(const std::vector<uint8_t>& bytes) const;

  // Returns at least bytes_in_token() bytes, first byte least significant.
  // Symbols that encode 256^bytes_in_token or more give a longer vector;
  // callers reject those by its length. Fatal unless
  // symbols.size() == symbols_in_token() and every symbol is in
  // 0 .. alphabet_size() - 1 and not the spacer.
  std::vector<uint8_t> SymbolsToBytes(const std::vector<int32_t>& symbols) const;

  int alphabet_size() const { return alphabet_size_; }
  int spacer_symbol() const { return spacer_symbol_; }
  int bytes_in_token() const { return bytes_in_token_; }
  int symbols_in_token() const { return symbols_in_token_; }
  int digit_base() const { return digit_base_; }

 private:
  int32_t alphabet_size_;     // symbols, spacer included
  int32_t spacer_symbol_;     // reserved symbol, never produced
  int32_t bytes_in_token_;    // token length in bytes
  int32_t symbols_in_token_;  // message symbols per token
  int32_t digit_base_;        // alphabet_size_ - 1
};

// Parity symbol appended to a token's message symbols: with
// m = alphabet_size - 1 and s the sum of the symbols, (m - (s rem m)) rem m
// (truncating remainder). For non-negative symbols it is the value in
// 0 .. m - 1 that makes the sum of all symbols a multiple of m. Fatal unless
// alphabet_size >= 2.
int32_t ComputeParitySymbol(int alphabet_size,
                            const std::vector<int32_t>& symbols);

}  // namespace audio_ondelnet

#endif  // AUDIO_ONDELNET_DTMF_BYTE_SYMBOL_CONVERTER_H_
