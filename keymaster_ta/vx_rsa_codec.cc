// RSA key codecs: PKCS#8 and PKCS#1 in, PKCS#1 and SubjectPublicKeyInfo out.

#include "keymaster_ta/vx_asn1.h"
#include "keymaster_ta/vx_key_codec.h"
#include "keymaster_ta/vx_libc.h"
#include "keymaster_ta/vx_trace.h"

namespace {

// rsaEncryption AlgorithmIdentifier:
// SEQUENCE { OID 1.2.840.113549.1.1.1, NULL }.
const uint8_t kRsaAlgId[15] = {0x30, 0x0D, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86,
                               0xF7, 0x0D, 0x01, 0x01, 0x01, 0x05, 0x00};
// asn1_read hands back content without its header, so the comparison starts behind the tag and
// length bytes 30 0D. That leaves 15 - 2 = 13 bytes, which is the 0D in the header.
const uint8_t* const kRsaAlgIdContent = kRsaAlgId + 2;
const uint32_t kRsaAlgIdContentLen = sizeof(kRsaAlgId) - 2;

// The ASN.1 elements of a private key in PKCS#1 order after the version.
// The encoders only read through these pointers.
struct RsaField {
  // Points into the vx_rsa_key_t given to rsa_private_fields, so a field is usable only while that
  // record lives.
  uint8_t* value;
  // Also points into the record: decoding stores the length through it and encoding reads it.
  uint16_t* len;
  // Size of the array behind value, the limit for the length after any sign byte is stripped.
  uint32_t cap;
  bool sign_byte;  // stripped on input, added on output
};

// Both the private key decoder and encoder walk this table, so its order is the order of the
// INTEGERs on the wire and must stay that of PKCS#1.
void rsa_private_fields(vx_rsa_key_t* k, RsaField f[8]) {
  // DER puts a 00 before a number whose top bit is set, so that it does not read as negative. A
  // 2048-bit modulus thus takes 257 content bytes on the wire and 256 in the record.
  f[0] = {k->n, &k->n_len, sizeof(k->n), true};
  f[1] = {k->e, &k->e_len, sizeof(k->e), false};
  // The exponent is carried without sign byte handling in both directions. The common 65537 is 01
  // 00 01, whose top bit is clear, so it needs none.
  f[2] = {k->d, &k->d_len, sizeof(k->d), true};
  f[3] = {k->p, &k->p_len, sizeof(k->p), true};
  f[4] = {k->q, &k->q_len, sizeof(k->q), true};
  f[5] = {k->dp, &k->dp_len, sizeof(k->dp), true};
  f[6] = {k->dq, &k->dq_len, sizeof(k->dq), true};
  f[7] = {k->qinv, &k->qinv_len, sizeof(k->qinv), true};
}

// Reads the next INTEGER at *pos into value (capacity cap).
TEE_Result read_integer(const uint8_t** pos, const uint8_t* end, bool strip,
                        uint8_t* value, uint32_t cap, uint16_t* len,
                        const char* not_integer_msg, const char* func) {
  // Will point into the input buffer; nothing is copied until the length has been checked.
  const uint8_t* content = nullptr;
  uint32_t content_len = 0;
  TEE_Result res =
      asn1_read(pos, end, VX_ASN1_INTEGER, strip, &content, &content_len);
  if (res != TEE_SUCCESS) {
    VX_ERR_IN(func, "%s", not_integer_msg);
    return res;
  }
  // Checked after stripping, so a sign byte does not count against the capacity. The check has to
  // precede the memcpy, and it also keeps the length within what the 16-bit field can hold for the
  // capacities used here.
  if (content_len > cap) {
    VX_ERR_IN(func, "output keybuf is too short, need %dByte, actual %d",
              static_cast<int>(content_len), static_cast<int>(cap));
    return TEE_ERROR_SHORT_BUFFER;
  }
  memcpy(value, content, content_len);
  *len = static_cast<uint16_t>(content_len);
  return TEE_SUCCESS;
}

// A record from outside the codecs may carry any lengths; never read beyond
// a field.
bool rsa_lengths_valid(const vx_rsa_key_t* k) {
  return k->n_len <= sizeof(k->n) && k->e_len <= sizeof(k->e) &&
         k->d_len <= sizeof(k->d) && k->p_len <= sizeof(k->p) &&
         k->q_len <= sizeof(k->q) && k->dp_len <= sizeof(k->dp) &&
         k->dq_len <= sizeof(k->dq) && k->qinv_len <= sizeof(k->qinv);
}

}  // namespace

// Walks the PKCS#8 wrapper and reports where the PKCS#1 key inside it begins, counted from data.
// The offset is 0 on any failure past the null check.
TEE_Result vx_rsa_pkcs8_head_decode(const uint8_t* data, uint32_t len,
                                    uint32_t* offset) {
  if (data == nullptr || offset == nullptr) return TEE_ERROR_BAD_PARAMETERS;
  *offset = 0;
  const uint8_t* const end = data + len;
  const uint8_t* pos = nullptr;
  TEE_Result res =
      asn1_open_outer(data, len, &pos, __func__, "asn1_key is not a SEQUENCE",
                      "asn1_key", "asn1_len");
  if (res != TEE_SUCCESS) return res;
  const uint8_t* content = nullptr;
  uint32_t content_len = 0;
  uint32_t hdr = 0;
  // Each asn1_read moves pos past the element it read, so these calls must follow the PKCS#8
  // order: version, algorithm, key.
  res = asn1_read(&pos, end, VX_ASN1_INTEGER, false, &content, &content_len);
  if (res != TEE_SUCCESS) {
    VX_ERR("parsing version field error");
    return res;
  }
  res = asn1_read(&pos, end, VX_ASN1_SEQUENCE, false, &content, &content_len);
  if (res != TEE_SUCCESS) {
    VX_ERR("parsing algorithm indentifer sequence error");
    return res;
  }
  // A prefix of the identifier is enough, so an AlgorithmIdentifier without
  // the NULL parameters is accepted too.
  if (content_len > kRsaAlgIdContentLen ||
      memcmp(content, kRsaAlgIdContent, content_len) != 0) {
    VX_ERR("this is not a rsa private key");
    return TEE_ERROR_BAD_FORMAT;
  }
  // Unlike asn1_read, this takes pos by value and leaves it on the tag, so the header length is
  // added separately below. With a 4-byte outer header, 3 bytes of version, 15 of algorithm and a
  // 4-byte OCTET STRING header, the offset is 22 + 4 = 26.
  res =
      asn1_get_object(pos, end, VX_ASN1_OCT_STRING, false, &hdr, &content_len);
  if (res != TEE_SUCCESS) {
    VX_ERR("parsing PKCS1 field ASN1_OCT_STRING error");
    return res;
  }
  *offset = static_cast<uint32_t>(pos - data) + hdr;
  return TEE_SUCCESS;
}

TEE_Result vx_rsa_pkcs8_decode(const uint8_t* data, uint32_t len,
                               vx_rsa_key_t* rsa_key) {
  if (data == nullptr || rsa_key == nullptr) return TEE_ERROR_BAD_PARAMETERS;
  uint32_t offset = 0;
  TEE_Result res = vx_rsa_pkcs8_head_decode(data, len, &offset);
  if (res != TEE_SUCCESS) {
    VX_ERR("decode pkcs8 head error");
    return res;
  }
  // Pointer and length move by the same offset: of 1217 bytes with offset 26, 1191 remain. rsa_key
  // is first written here, so a bad wrapper leaves it untouched.
  res = vx_rsa_prikey_decode(data + offset, len - offset, rsa_key);
  if (res != TEE_SUCCESS) VX_ERR("decode pkcs1 key error");
  return res;
}

TEE_Result vx_rsa_prikey_decode(const uint8_t* data, uint32_t len,
                                vx_rsa_key_t* rsa_key) {
  if (data == nullptr || rsa_key == nullptr) return TEE_ERROR_BAD_PARAMETERS;
  // Clears old contents, so a component that is not reached has length 0. After a failure the
  // record may hold the first few components, so use it only on success.
  memset(rsa_key, 0, sizeof(*rsa_key));
  const uint8_t* pos = nullptr;
  TEE_Result res =
      asn1_open_outer(data, len, &pos, __func__, "pub_asn1 is not a SEQUENCE",
                      "asn1_key", "pri_len");
  if (res != TEE_SUCCESS) return res;
  const uint8_t* const end = data + len;
  const char* const not_integer = "pub_asn1 is not a ASN1_INTEGER.";
  uint8_t version = 0;
  uint16_t version_len = 0;
  // The version has a single byte of room, so a longer one ends the decoding with
  // TEE_ERROR_SHORT_BUFFER.
  res = read_integer(&pos, end, false, &version, 1, &version_len, not_integer,
                     __func__);
  if (res != TEE_SUCCESS) return res;
  RsaField fields[8];
  rsa_private_fields(rsa_key, fields);
  for (const RsaField& f : fields) {
    res = read_integer(&pos, end, f.sign_byte, f.value, f.cap, f.len,
                       not_integer, __func__);
    if (res != TEE_SUCCESS) return res;
  }
  return TEE_SUCCESS;  // anything after qinv is ignored
}

TEE_Result vx_rsa_pubkey_decode(const uint8_t* data, uint32_t len,
                                vx_rsa_key_t* rsa_key) {
  if (data == nullptr || rsa_key == nullptr) return TEE_ERROR_BAD_PARAMETERS;
  // Only n and e are filled below; zeroing leaves the private components with length 0.
  memset(rsa_key, 0, sizeof(*rsa_key));
  const uint8_t* pos = nullptr;
  TEE_Result res =
      asn1_open_outer(data, len, &pos, __func__, "asn1_key is not a SEQUENCE",
                      "asn1_key", "pub_len");
  if (res != TEE_SUCCESS) return res;
  const uint8_t* const end = data + len;
  const char* const not_integer = "asn1_key is not a ASN1_INTEGER.";
  res = read_integer(&pos, end, true, rsa_key->n, sizeof(rsa_key->n),
                     &rsa_key->n_len, not_integer, __func__);
  if (res != TEE_SUCCESS) return res;
  return read_integer(&pos, end, false, rsa_key->e, sizeof(rsa_key->e),
                      &rsa_key->e_len, not_integer, __func__);
}

// On entry *len is the capacity of out, on success the length of the encoded key. The elements are
// written from the start of out and the SEQUENCE header is added last.
TEE_Result vx_rsa_prikey_encode(uint8_t* out, uint32_t* len,
                                const vx_rsa_key_t* rsa_key) {
  if (out == nullptr || len == nullptr || rsa_key == nullptr)
    return TEE_ERROR_BAD_PARAMETERS;
  // Must come before the loop, which reads as many bytes from each field as its stored length
  // says.
  if (!rsa_lengths_valid(rsa_key)) {
    VX_ERR("rsa key record has a component longer than its field");
    return TEE_ERROR_BAD_PARAMETERS;
  }
  const uint32_t cap = *len;
  static const uint8_t kVersion0 = 0x00;
  uint32_t pos = 0;
  uint32_t written = 0;
  TEE_Result res = asn1_set_object(&kVersion0, 1, VX_ASN1_INTEGER, false, out,
                                   cap, &written);
  if (res != TEE_SUCCESS) {
    VX_ERR("set %d object error!", 0);
    return res;
  }
  pos += written;
  RsaField fields[8];
  // The cast is needed because RsaField also serves the decoder and holds writable pointers;
  // nothing is written through them here.
  rsa_private_fields(const_cast<vx_rsa_key_t*>(rsa_key), fields);
  for (int i = 0; i < 8; ++i) {
    const RsaField& f = fields[i];
    res = asn1_set_object(f.value, *f.len, VX_ASN1_INTEGER, f.sign_byte,
                          out + pos, cap - pos, &written);
    if (res != TEE_SUCCESS) {
      // Number 0 is the version, so table entry i is reported as i + 1 and n is object 1.
      VX_ERR("set %d object error!", i + 1);
      return res;
    }
    pos += written;
  }
  // Wrapping comes last because the header's size depends on the content: 1187 bytes need the four
  // bytes 30 82 04 A3.
  return asn1_wrap(VX_ASN1_SEQUENCE, out, cap, pos, len);
}

TEE_Result vx_rsa_pubkey_encode(uint8_t* out, uint32_t* len,
                                const vx_rsa_key_t* rsa_key) {
  if (out == nullptr || len == nullptr || rsa_key == nullptr)
    return TEE_ERROR_BAD_PARAMETERS;
  // Only the two fields read here are checked, so the lengths of the private components do not
  // matter.
  if (rsa_key->n_len > sizeof(rsa_key->n) ||
      rsa_key->e_len > sizeof(rsa_key->e)) {
    VX_ERR("rsa key record has a component longer than its field");
    return TEE_ERROR_BAD_PARAMETERS;
  }
  const uint32_t cap = *len;
  uint32_t n_written = 0;
  TEE_Result res = asn1_set_object(rsa_key->n, rsa_key->n_len, VX_ASN1_INTEGER,
                                   true, out, cap, &n_written);
  if (res != TEE_SUCCESS) {
    VX_ERR("set rsa_key->n object error!");
    return res;
  }
  uint32_t e_written = 0;
  res = asn1_set_object(rsa_key->e, rsa_key->e_len, VX_ASN1_INTEGER, false,
                        out + n_written, cap - n_written, &e_written);
  if (res != TEE_SUCCESS) {
    VX_ERR("set rsa_key->e object error!");
    return res;
  }
  // For a 2048-bit key with e = 65537, n takes 4 + 257 = 261 bytes and e takes 5; the 266 bytes
  // become 270 with the SEQUENCE header.
  return asn1_wrap(VX_ASN1_SEQUENCE, out, cap, n_written + e_written, len);
}

TEE_Result vx_rsa_x509_encode(uint8_t* out, uint32_t* len,
                              const vx_rsa_key_t* rsa_key) {
  if (out == nullptr || len == nullptr || rsa_key == nullptr)
    return TEE_ERROR_BAD_PARAMETERS;
  const uint32_t cap = *len;
  // A separate length, so that *len stays the caller's until the last step. The key is built from
  // the inside out in the one buffer, each layer shifting what is already there.
  uint32_t body = cap;
  TEE_Result res = vx_rsa_pubkey_encode(out, &body, rsa_key);
  if (res != TEE_SUCCESS) {
    VX_ERR("set rsa_key->n object error!");
    return res;
  }
  // BIT STRING { 00 (no unused bits), RSAPublicKey }
  if (cap - body < 1) {
    VX_ERR("buff too small!");
    return TEE_ERROR_SHORT_BUFFER;
  }
  // Source and destination overlap, so this has to be memmove. In the 2048-bit example 270 bytes
  // become 271 with the leading 00, and 275 once wrapped as a BIT STRING.
  memmove(out + 1, out, body);
  out[0] = 0x00;
  uint32_t total = 0;
  res = asn1_wrap(VX_ASN1_BIT_STRING, out, cap, body + 1, &total);
  if (res != TEE_SUCCESS) {
    VX_ERR("buff too small!");
    return res;
  }
  // Room for the AlgorithmIdentifier and the smallest outer header.
  if (cap - total < sizeof(kRsaAlgId) + 2) {
    VX_ERR("buff too small!");
    return TEE_ERROR_SHORT_BUFFER;
  }
  // The BIT STRING has to move before the identifier is copied in, or its first 15 bytes would be
  // overwritten.
  memmove(out + sizeof(kRsaAlgId), out, total);
  memcpy(out, kRsaAlgId, sizeof(kRsaAlgId));
  total += sizeof(kRsaAlgId);
  // In the example 275 + 15 = 290 bytes are wrapped, giving 294 in all.
  return asn1_wrap(VX_ASN1_SEQUENCE, out, cap, total, len);
}
