// Splits token bytes into DSSS data symbols and joins them back.
//
// A byte becomes 8 / bits_per_symbol symbols, most significant bits first;
// the symbol order follows the byte order. Only widths that divide a byte
// (1, 2, 4, 8 bits) are allowed, so n bytes always give
// n * (8 / bits_per_symbol) symbols.
#ifndef AUDIO_ONDELNET_TOKEN_SYMBOL_CONVERTER_H_
#define AUDIO_ONDELNET_TOKEN_SYMBOL_CONVERTER_H_

#include <cstdint>
#include <vector>

namespace audio_ondelnet {

// True for 1, 2, 4 and 8: the widths that divide a byte exactly.
bool BitsPerSymbolOk(int bits_per_symbol);

class TokenSymbolConverter {
 public:
  // Fatal unless BitsPerSymbolOk(bits_per_symbol).
  explicit TokenSymbolConverter(int bits_per_symbol);
  virtual ~TokenSymbolConverter();
  TokenSymbolConverter(const TokenSymbolConverter&) = delete;
  TokenSymbolConverter& operator=(const TokenSymbolConverter&) = delete;

  // Replaces *symbols by symbols_per_byte() symbols per byte, each in
  // 0 .. symbol_radix() - 1.
  void BytesToSymbols(const std::vector<uint8_t>& bytes,
                      std::vector<int32_t>* symbols) const;

  // Replaces *bytes by one byte per complete group of symbols_per_byte()
  // symbols; symbols after the last complete group are dropped. Symbols are
  // not range-checked: a group is folded as a * radix + s modulo 256.
  void SymbolsToBytes(const std::vector<int32_t>& symbols,
                      std::vector<uint8_t>* bytes) const;

  int symbols_per_byte() const { return symbols_per_byte_; }
  int symbol_radix() const { return symbol_radix_; }

 private:
  int32_t symbols_per_byte_;  // 8 / bits_per_symbol
  int32_t symbol_radix_;      // 2^bits_per_symbol, the number of data symbols
};

}  // namespace audio_ondelnet

#endif  // AUDIO_ONDELNET_TOKEN_SYMBOL_CONVERTER_H_
