/*
 * Converts token bytes to and from hex, and to plain text, and escapes text for JSON. ParseHex
 * first strips prefixes and separators to leave a run of digits, then converts them in pairs, so
 * |bytes| changes only once the whole input has proved valid.
 */
#include "tools/ondel/token_text.h"

#include <cctype>
#include <cstdio>

namespace ondel {

bool ParseHex(const std::string& hex, std::vector<uint8_t>* bytes, std::string* error) {
  std::string digits;
  for (size_t i = 0; i < hex.size(); ++i) {
    const char c = hex[i];
    // The 0 counts as a prefix only at the start or after a non-digit: "6f:0x0a" parses, while in
    // "60x1" the x is rejected.
    if ((c == 'x' || c == 'X') && i > 0 && hex[i - 1] == '0' &&
        (i == 1 || !std::isxdigit(static_cast<unsigned char>(hex[i - 2])))) {
      digits.pop_back();  // a 0x prefix
      continue;
    }
    if (c == ' ' || c == ':' || c == '-') continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) {
      *error = "'" + hex + "' is not hex: '" + std::string(1, c) + "' is no hex digit";
      return false;
    }
    digits.push_back(c);
  }
  if (digits.size() % 2 != 0) {
    *error = "'" + hex + "' has an odd number of hex digits";
    return false;
  }
  bytes->clear();
  for (size_t i = 0; i < digits.size(); i += 2) {
    bytes->push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  }
  return true;
}

std::string ToHex(const std::vector<uint8_t>& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

std::string PrintableText(const std::vector<uint8_t>& bytes) {
  for (uint8_t b : bytes) {
    // One byte outside this range, even a newline, empties the whole result.
    if (b < 0x20 || b > 0x7e) return "";
  }
  return std::string(bytes.begin(), bytes.end());
}

std::string JsonEscape(const std::string& text) {
  std::string out;
  // Unsigned, so bytes from 0x80 up are not negative and pass through unchanged instead of being
  // escaped as control characters.
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c < 0x20) {
      char buffer[8];
      std::snprintf(buffer, sizeof(buffer), "\\u%04x", c);
      out += buffer;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

}  // namespace ondel
