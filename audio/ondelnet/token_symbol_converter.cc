/*
 * Treats a byte as a number in base 2^bits_per_symbol and converts between it and its digits. The
 * constructor fixes the digits per byte and the base, and both directions read only these, so no
 * state passes between calls.
 */
#include "audio/ondelnet/token_symbol_converter.h"

#include "audio/dsp/logging.h"

namespace audio_ondelnet {

bool BitsPerSymbolOk(int bits_per_symbol) {
  // The range test comes first and keeps a zero width out of the division. Width 3 fails the
  // product test, since 8 / 3 = 2 and 2 * 3 = 6.
  return bits_per_symbol >= 1 && bits_per_symbol <= 8 &&
         (8 / bits_per_symbol) * bits_per_symbol == 8;
}

TokenSymbolConverter::TokenSymbolConverter(int bits_per_symbol) {
  CHECK(BitsPerSymbolOk(bits_per_symbol));
  symbols_per_byte_ = 8 / bits_per_symbol;
  symbol_radix_ = 1 << bits_per_symbol;
}

TokenSymbolConverter::~TokenSymbolConverter() = default;

void TokenSymbolConverter::BytesToSymbols(const std::vector<uint8_t>& bytes,
                                          std::vector<int32_t>* symbols) const {
  CHECK_NOTNULL(symbols);
  symbols->resize(bytes.size() * symbols_per_byte_);
  int32_t* out = symbols->data();
  for (uint8_t byte : bytes) {
    int value = byte;
    // Digits are produced least significant first and stored backwards, so
    // the high bits go out first.
    for (int j = symbols_per_byte_ - 1; j >= 0; --j) {
      // 0xA7 is 167: at radix 16, out[1] gets 7 and out[0] gets 10.
      out[j] = value % symbol_radix_;
      value /= symbol_radix_;
    }
    out += symbols_per_byte_;
  }
}

void TokenSymbolConverter::SymbolsToBytes(const std::vector<int32_t>& symbols,
                                          std::vector<uint8_t>* bytes) const {
  CHECK_NOTNULL(bytes);
  bytes->clear();
  bytes->reserve(symbols.size() / symbols_per_byte_);
  // Symbols {10, 7} at radix 16 fold to 10, then 160 + 7 = 167, which is 0xA7.
  uint32_t accumulator = 0;
  int count = 0;
  for (int32_t symbol : symbols) {
    // Unsigned arithmetic keeps out-of-range symbols well defined; the result
    // is the same modulo 256.
    accumulator = (static_cast<uint32_t>(symbol) +
                   ((accumulator * static_cast<uint32_t>(symbol_radix_)) & 0xFF)) &
                  0xFF;
    if (++count == symbols_per_byte_) {
      bytes->push_back(static_cast<uint8_t>(accumulator));
      accumulator = 0;
      count = 0;
    }
  }
}

}  // namespace audio_ondelnet
