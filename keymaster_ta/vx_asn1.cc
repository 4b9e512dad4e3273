/*
 * Reads and writes single DER-style tag-length-value objects. On the reading side, asn1_get_object
 * checks a header against the end of the input; asn1_read uses it to step a cursor through
 * consecutive objects, and asn1_open_outer to enter a SEQUENCE that must fill the whole input. On
 * the writing side, asn1_compose_len produces the length octets, which asn1_set_object puts before
 * copied content and asn1_wrap before a body already in the buffer. The functions keep no state
 * between calls.
 */
#include "keymaster_ta/vx_asn1.h"

#include "keymaster_ta/vx_libc.h"
#include "keymaster_ta/vx_trace.h"

// With strip_sign_byte, a 0x00 before a byte with its top bit set is counted into the header: 02
// 02 00 80 gives header_len 3 and content_len 1. The sum of both is the full object size either
// way.
TEE_Result asn1_get_object(const uint8_t* data, const uint8_t* end, uint8_t tag,
                           bool strip_sign_byte, uint32_t* header_len,
                           uint32_t* content_len) {
  if (data == nullptr || end == nullptr || header_len == nullptr ||
      content_len == nullptr)
    return TEE_ERROR_BAD_PARAMETERS;
  *content_len = 0;
  *header_len = 0;
  if (data >= end) {
    VX_ERR("asn1 object missing: no input left for tag %02x", tag);
    return TEE_ERROR_BAD_FORMAT;
  }
  const size_t avail = static_cast<size_t>(end - data);
  if (data[0] != tag) {
    VX_ERR("Expct tag = %02x, Actual tag = %02x", tag, data[0]);
    return TEE_ERROR_BAD_FORMAT;
  }
  if (avail < 2) {
    VX_ERR("asn1 object truncated: no length octet");
    return TEE_ERROR_BAD_FORMAT;
  }
  const uint8_t first = data[1];
  uint32_t hdr = 2;
  uint32_t len = 0;
  // Below 0x80 the octet is the length itself; 0x81 to 0x84 announce one to four big-endian
  // octets, so 82 01 2C is 300. The indefinite form 0x80 and longer counts are refused.
  if (first < 0x80) {
    len = first;
  } else if (first >= 0x81 && first <= 0x84) {
    const uint32_t k = first - 0x80u;
    if (avail < 2u + k) {
      VX_ERR("asn1 object truncated: %u length octets announced", k);
      return TEE_ERROR_BAD_FORMAT;
    }
    for (uint32_t i = 0; i < k; ++i) len = (len << 8) | data[2 + i];
    hdr += k;
  } else {
    VX_ERR("asn1_parse_len error");
    return TEE_ERROR_BAD_FORMAT;
  }
  // 64-bit sum: a four-octet length next to the header cannot wrap.
  if (static_cast<uint64_t>(hdr) + len > avail) {
    VX_ERR("asn1 object overruns its input: %u + %u > %zu", hdr, len, avail);
    return TEE_ERROR_BAD_FORMAT;
  }
  if (strip_sign_byte && len >= 2 && data[hdr] == 0x00 &&
      (data[hdr + 1] & 0x80) != 0) {
    ++hdr;
    --len;
  }
  *header_len = hdr;
  *content_len = len;
  return TEE_SUCCESS;
}

// Moves *pos just past the object, ready for the next call. On failure *pos and *content stay as
// they were.
TEE_Result asn1_read(const uint8_t** pos, const uint8_t* end, uint8_t tag,
                     bool strip_sign_byte, const uint8_t** content,
                     uint32_t* content_len) {
  if (pos == nullptr || content == nullptr) return TEE_ERROR_BAD_PARAMETERS;
  uint32_t hdr = 0;
  TEE_Result res =
      asn1_get_object(*pos, end, tag, strip_sign_byte, &hdr, content_len);
  if (res != TEE_SUCCESS) return res;
  *content = *pos + hdr;
  *pos = *content + *content_len;
  return TEE_SUCCESS;
}

TEE_Result asn1_open_outer(const uint8_t* data, uint32_t len,
                           const uint8_t** pos, const char* func,
                           const char* not_seq, const char* name,
                           const char* len_name) {
  if (data == nullptr || pos == nullptr) return TEE_ERROR_BAD_PARAMETERS;
  uint32_t hdr = 0;
  uint32_t content_len = 0;
  TEE_Result res = asn1_get_object(data, data + len, VX_ASN1_SEQUENCE, false,
                                   &hdr, &content_len);
  if (res != TEE_SUCCESS) {
    VX_ERR_IN(func, "%s", not_seq);
    return res;
  }
  // Trailing bytes after the SEQUENCE are refused. The sum cannot wrap, as asn1_get_object has
  // already bounded it by len.
  if (hdr + content_len != len) {
    VX_ERR_IN(func, "%s data_len is not match. %s=%d, offset+data_len = %d",
              name, len_name, static_cast<int>(len),
              static_cast<int>(hdr + content_len));
    return TEE_ERROR_BAD_FORMAT;
  }
  *pos = data + hdr;
  return TEE_SUCCESS;
}

TEE_Result asn1_compose_len(uint32_t len, uint8_t* out, uint32_t* out_len) {
  if (out == nullptr || out_len == nullptr) return TEE_ERROR_BAD_PARAMETERS;
  if (len < 0x80) {
    out[0] = static_cast<uint8_t>(len);
    *out_len = 1;
    return TEE_SUCCESS;
  }
  // Finds the fewest octets that hold len: 300 leaves k at 2 and gives 82 01 2C.
  uint32_t k = 4;
  while (k > 1 && (len >> (8 * (k - 1))) == 0) --k;
  out[0] = static_cast<uint8_t>(0x80 + k);
  for (uint32_t i = 0; i < k; ++i)
    out[1 + i] = static_cast<uint8_t>(len >> (8 * (k - 1 - i)));
  *out_len = 1 + k;
  return TEE_SUCCESS;
}

// *out_len stays 0 when space runs out, though out may already hold the tag and part of the
// header.
TEE_Result asn1_set_object(const uint8_t* content, uint32_t content_len,
                           uint8_t tag, bool add_sign_byte, uint8_t* out,
                           uint32_t out_max, uint32_t* out_len) {
  if (content == nullptr || out == nullptr || out_len == nullptr)
    return TEE_ERROR_BAD_PARAMETERS;
  *out_len = 0;
  if (out_max == 0) return TEE_ERROR_SHORT_BUFFER;
  out[0] = tag;
  // A leading 0x00 keeps an INTEGER with its top bit set from reading as negative.
  const bool sign_byte =
      add_sign_byte && content_len > 0 && (content[0] & 0x80) != 0;
  // Adding the sign byte would wrap the length to 0.
  if (sign_byte && content_len == UINT32_MAX) return TEE_ERROR_BAD_PARAMETERS;
  uint8_t len_octets[VX_ASN1_MAX_LEN_OCTETS];
  uint32_t count = 0;
  TEE_Result res =
      asn1_compose_len(content_len + (sign_byte ? 1 : 0), len_octets, &count);
  if (res != TEE_SUCCESS) {
    VX_ERR("asn1_compose_len error");
    return res;
  }
  uint32_t room = out_max - 1;
  if (room < count) {
    VX_ERR("out_max = %d, field_len = %d", static_cast<int>(room),
           static_cast<int>(count));
    return TEE_ERROR_SHORT_BUFFER;
  }
  memcpy(out + 1, len_octets, count);
  uint32_t written = 1 + count;
  room -= count;
  if (sign_byte) {
    if (room == 0) return TEE_ERROR_SHORT_BUFFER;
    out[written++] = 0x00;
    --room;
  }
  if (room < content_len) return TEE_ERROR_SHORT_BUFFER;
  if (content_len > 0) memcpy(out + written, content, content_len);
  *out_len = written + content_len;
  return TEE_SUCCESS;
}

TEE_Result asn1_wrap(uint8_t tag, uint8_t* buf, uint32_t cap, uint32_t body_len,
                     uint32_t* total_len) {
  if (buf == nullptr || total_len == nullptr || body_len > cap)
    return TEE_ERROR_BAD_PARAMETERS;
  uint8_t len_octets[VX_ASN1_MAX_LEN_OCTETS];
  uint32_t count = 0;
  if (asn1_compose_len(body_len, len_octets, &count) != TEE_SUCCESS) {
    VX_ERR("set asn1_compose_len error!");
    return TEE_ERROR_GENERIC;
  }
  const uint32_t header = 1 + count;
  // The subtraction cannot underflow, since body_len > cap was refused above.
  if (cap - body_len < header) {
    VX_ERR("no room for the header: need %u, have %u", header, cap - body_len);
    return TEE_ERROR_SHORT_BUFFER;
  }
  // The body starts at buf and the regions overlap, so it must move before the header is written.
  // A 200-byte body shifts by 3 for tag, 81 and C8, giving a total of 203.
  memmove(buf + header, buf, body_len);
  buf[0] = tag;
  memcpy(buf + 1, len_octets, count);
  *total_len = header + body_len;
  return TEE_SUCCESS;
}
