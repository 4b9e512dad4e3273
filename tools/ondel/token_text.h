// Tokens as people type and read them: hex digits or text.
#ifndef TOOLS_ONDEL_TOKEN_TEXT_H_
#define TOOLS_ONDEL_TOKEN_TEXT_H_

#include <cstdint>
#include <string>
#include <vector>

namespace ondel {

// Bytes of |hex| ("6f6e64", "6f:6e:64", "0x6f6e64", spaces allowed); false
// with |error| set for anything else or an odd number of digits.
bool ParseHex(const std::string& hex, std::vector<uint8_t>* bytes, std::string* error);

// Lower-case hex digits, two per byte.
std::string ToHex(const std::vector<uint8_t>& bytes);

// The bytes as text when all are printable ASCII, else "".
std::string PrintableText(const std::vector<uint8_t>& bytes);

// |text| with JSON string escapes, without the quotes.
std::string JsonEscape(const std::string& text);

}  // namespace ondel

#endif  // TOOLS_ONDEL_TOKEN_TEXT_H_
