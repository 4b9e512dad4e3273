// Bytes written as hex in test vectors, and back.
#ifndef TESTING_HEX_H_
#define TESTING_HEX_H_

#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <vector>

namespace ondel_testing {

// The bytes of a string of hex digit pairs (either case); a digit left
// over at the end is ignored.
inline std::vector<uint8_t> Hex(const std::string& hex) {
  std::vector<uint8_t> out;
  out.reserve(hex.size() / 2);
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    const char pair[3] = {hex[i], hex[i + 1], '\0'};
    out.push_back(static_cast<uint8_t>(strtoul(pair, nullptr, 16)));
  }
  return out;
}

// Lower-case hex of n bytes.
inline std::string ToHex(const uint8_t* p, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  s.reserve(2 * n);
  for (size_t i = 0; i < n; ++i) {
    s += kDigits[p[i] >> 4];
    s += kDigits[p[i] & 15];
  }
  return s;
}
inline std::string ToHex(const std::vector<uint8_t>& b) {
  return ToHex(b.data(), b.size());
}

}  // namespace ondel_testing

#endif  // TESTING_HEX_H_
