// Little-endian u32 fields and a bounded reader, for the stored object files
// and the client/trusted-OS messages.
#ifndef PLATFORM_HOST_TEE_INTERNAL_TEE_LE_H_
#define PLATFORM_HOST_TEE_INTERNAL_TEE_LE_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tee_host {

inline void PutLe32(std::vector<uint8_t>* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Reads fields from [p, p + left); a read that would pass the end fails and
// consumes nothing.
struct LeReader {
  const uint8_t* p;
  size_t left;

  bool U32(uint32_t* v) {
    if (left < 4) return false;
    *v = uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
    p += 4;
    left -= 4;
    return true;
  }
  bool Bytes(uint32_t n, std::vector<uint8_t>* out) {
    if (left < n) return false;
    out->assign(p, p + n);
    p += n;
    left -= n;
    return true;
  }
};

}  // namespace tee_host

#endif  // PLATFORM_HOST_TEE_INTERNAL_TEE_LE_H_
