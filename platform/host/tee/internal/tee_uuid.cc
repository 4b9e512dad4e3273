// Text form of TEE UUIDs, shared by the internal API, the trusted OS and the
// client.
#include "tee_uuid.h"

#include <cstdio>
#include <cstring>

namespace tee_host {

std::string UuidToString(const TEE_UUID& u) {
  char s[37];
  snprintf(s, sizeof(s),
           "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", u.timeLow,
           u.timeMid, u.timeHiAndVersion, u.clockSeqAndNode[0],
           u.clockSeqAndNode[1], u.clockSeqAndNode[2], u.clockSeqAndNode[3],
           u.clockSeqAndNode[4], u.clockSeqAndNode[5], u.clockSeqAndNode[6],
           u.clockSeqAndNode[7]);
  return s;
}

bool ParseUuid(const std::string& text, TEE_UUID* uuid) {
  if (text.size() != 36) return false;
  uint8_t bytes[16];
  size_t k = 0;
  for (size_t i = 0; i < text.size();) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return false;
      ++i;
      continue;
    }
    int v = 0;
    for (int j = 0; j < 2; ++j) {
      char c = text[i + j];
      int d = (c >= '0' && c <= '9')   ? c - '0'
              : (c >= 'a' && c <= 'f') ? c - 'a' + 10
              : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                       : -1;
      if (d < 0) return false;
      v = v * 16 + d;
    }
    bytes[k++] = static_cast<uint8_t>(v);
    i += 2;
  }
  uuid->timeLow = (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) |
                  (uint32_t{bytes[2]} << 8) | bytes[3];
  uuid->timeMid = static_cast<uint16_t>((bytes[4] << 8) | bytes[5]);
  uuid->timeHiAndVersion = static_cast<uint16_t>((bytes[6] << 8) | bytes[7]);
  memcpy(uuid->clockSeqAndNode, bytes + 8, 8);
  return true;
}

}  // namespace tee_host
