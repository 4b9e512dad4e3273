// Text form of TEE UUIDs, shared by the internal API, the trusted OS and the
// client.
#include "tee_uuid.h"

#include <cstdio>
#include <cstring>

namespace tee_host {

std::string UuidToString(const TEE_UUID& u) {
  // The text is 32 hex digits and 4 dashes, 36 characters, plus the terminating zero.
  char s[37];
  snprintf(s, sizeof(s),
           "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", u.timeLow,
           u.timeMid, u.timeHiAndVersion, u.clockSeqAndNode[0],
           u.clockSeqAndNode[1], u.clockSeqAndNode[2], u.clockSeqAndNode[3],
           u.clockSeqAndNode[4], u.clockSeqAndNode[5], u.clockSeqAndNode[6],
           u.clockSeqAndNode[7]);
  return s;
}

// An odd length returns before out is touched, while a bad digit leaves the pairs converted so far
// in it. Empty text succeeds with no bytes.
bool ParseHexBytes(const std::string& text, std::vector<uint8_t>* out) {
  if (text.size() % 2 != 0) return false;
  out->clear();
  for (size_t i = 0; i < text.size(); i += 2) {
    int v = 0;
    for (size_t j = i; j < i + 2; ++j) {
      char c = text[j];
      int d = (c >= '0' && c <= '9')   ? c - '0'
              : (c >= 'a' && c <= 'f') ? c - 'a' + 10
              : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                       : -1;
      if (d < 0) return false;
      // The high digit comes first: "4e" gives 4, then 4 * 16 + 14 = 78.
      v = v * 16 + d;
    }
    out->push_back(static_cast<uint8_t>(v));
  }
  return true;
}

bool ParseUuid(const std::string& text, TEE_UUID* uuid) {
  if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' ||
      text[23] != '-') {
    return false;
  }
  // Cutting at the checked dashes joins 8 + 4 + 4 + 4 + 12 = 32 digits; a dash anywhere else stays
  // in and fails the hex parse.
  std::string hex = text.substr(0, 8) + text.substr(9, 4) + text.substr(14, 4) +
                    text.substr(19, 4) + text.substr(24);
  std::vector<uint8_t> b;
  if (!ParseHexBytes(hex, &b) || b.size() != 16) return false;
  // The text has the most significant byte first, so shifts give the same number on any host byte
  // order. A failed parse leaves uuid unchanged.
  uuid->timeLow = (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
  uuid->timeMid = static_cast<uint16_t>((b[4] << 8) | b[5]);
  uuid->timeHiAndVersion = static_cast<uint16_t>((b[6] << 8) | b[7]);
  memcpy(uuid->clockSeqAndNode, b.data() + 8, 8);
  return true;
}

}  // namespace tee_host
