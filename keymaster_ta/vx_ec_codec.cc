// EC key codecs (PKCS#8, SEC1, SubjectPublicKeyInfo) and the DER form of
// ECDSA signatures.

#include "keymaster_ta/vx_asn1.h"
#include "keymaster_ta/vx_key_codec.h"
#include "keymaster_ta/vx_libc.h"
#include "keymaster_ta/vx_trace.h"

namespace {

// id-ecPublicKey, 1.2.840.10045.2.1, as a full TLV.
const uint8_t kEcPublicKeyOid[9] = {0x06, 0x07, 0x2A, 0x86, 0x48,
                                    0xCE, 0x3D, 0x02, 0x01};
// The curve OIDs are kept with their tag and length bytes, so the decoders can compare them
// directly with the input and the encoders can copy them out unchanged.
const uint8_t kP224Oid[] = {0x06, 0x05, 0x2B, 0x81, 0x04, 0x00, 0x21};
const uint8_t kP256Oid[] = {0x06, 0x08, 0x2A, 0x86, 0x48,
                            0xCE, 0x3D, 0x03, 0x01, 0x07};
const uint8_t kP384Oid[] = {0x06, 0x05, 0x2B, 0x81, 0x04, 0x00, 0x22};
const uint8_t kP521Oid[] = {0x06, 0x05, 0x2B, 0x81, 0x04, 0x00, 0x23};

// Ties together the three ways a curve is named: decoders search by OID and store curve and
// key_bits in the record, while encoders search by key_bits and write the OID.
struct Curve {
  const uint8_t* oid;  // full TLV
  uint32_t oid_len;
  uint32_t curve;  // TEE curve identifier
  uint32_t key_bits;
};

// Both lookups scan this table, so a curve has to be listed here to be decoded or encoded. No OID
// is the start of another, so the order of the rows does not affect a prefix match.
const Curve kCurves[] = {
    {kP224Oid, sizeof(kP224Oid), 2, 224},
    {kP256Oid, sizeof(kP256Oid), 3, 256},
    {kP384Oid, sizeof(kP384Oid), 4, 384},
    {kP521Oid, sizeof(kP521Oid), 5, 521},
};

// The curve whose OID TLV is exactly the avail bytes at data (exact) or
// starts them (!exact), or null.
const Curve* find_curve_by_oid(const uint8_t* data, size_t avail, bool exact) {
  for (const Curve& c : kCurves) {
    // The length is tested before memcmp so that the comparison stays inside the avail bytes. With
    // 12 bytes left, the 10-byte P-256 OID can match as a prefix but not exactly.
    if (exact ? avail != c.oid_len : avail < c.oid_len) continue;
    if (memcmp(data, c.oid, c.oid_len) == 0) return &c;
  }
  return nullptr;
}

// Used by the encoders, which therefore depend on key_size in the record and do not look at its
// curve field.
const Curve* find_curve_by_bits(uint32_t key_bits) {
  for (const Curve& c : kCurves)
    if (c.key_bits == key_bits) return &c;
  return nullptr;
}

// Coordinate size in bytes for the curve digit of an ECDSA algorithm id.
uint32_t coordinate_bytes(uint32_t algorithm) {
  // The digit sits in bits 16 to 19, so an identifier with 0x00030000 there yields 3 and 32-byte
  // coordinates.
  switch ((algorithm >> 16) & 0xF) {
    // This size has no row in kCurves, so it serves the signature decoder only; the key codecs do
    // not know such a curve.
    case 1:
      return 24;
    case 2:
      return 28;
    case 3:
      return 32;
    case 4:
      return 48;
    // 521 bits do not fill whole bytes: 65 bytes hold 520, so a coordinate takes 66.
    case 5:
      return 66;
    default:
      // Zero is no valid size, and vx_ec_sign_decode takes it to mean an unknown curve.
      return 0;
  }
}

// Reads BIT STRING { 00 04 x y } at *pos into the record.
TEE_Result read_public_point(const uint8_t** pos, const uint8_t* end,
                             vx_ec_key_t* ec_key, const char* func) {
  const uint8_t* content = nullptr;
  uint32_t content_len = 0;
  TEE_Result res =
      asn1_read(pos, end, VX_ASN1_BIT_STRING, false, &content, &content_len);
  if (res != TEE_SUCCESS) {
    VX_ERR_IN(func, "asn1_key has not a ASN1_BIT_STRING.");
    return res;
  }
  // The first two content bytes are the BIT STRING's unused-bits count and the point's form byte.
  // Both must be present before content[1] is read and before 2 is subtracted from the unsigned
  // length.
  if (content_len < 2) {
    VX_ERR_IN(func, "asn1_key has not a ASN1_BIT_STRING.");
    return TEE_ERROR_BAD_FORMAT;
  }
  // Only the uncompressed form, with x and y both present, is handled. A compressed point gets its
  // own error code, which tells it apart from malformed input.
  if (content[1] != 0x04) {
    VX_ERR_IN(func, "only implement uncompress form for now!");
    return TEE_ERROR_NOT_IMPLEMENTED;
  }
  const uint32_t point_len = content_len - 2;
  // Bounds both copies below: each half is then at most VX_EC_MAX_COORD_BYTES. It must stay ahead
  // of the memcpy calls, since the length comes from the input.
  if (point_len > 2 * VX_EC_MAX_COORD_BYTES) {
    VX_ERR_IN(func, "output keybuf is too short, need %dByte, actual %d",
              static_cast<int>(point_len), 2 * VX_EC_MAX_COORD_BYTES);
    return TEE_ERROR_SHORT_BUFFER;
  }
  // x and y have equal widths, so the middle of the point separates them. For P-256 the content is
  // 66 bytes, the point 64 and each half 32.
  const uint32_t half = point_len / 2;
  memcpy(ec_key->x, content + 2, half);
  memcpy(ec_key->y, content + 2 + half, half);
  ec_key->x_len = half;
  ec_key->y_len = half;
  return TEE_SUCCESS;
}

// Reads the AlgorithmIdentifier { id-ecPublicKey, curve } at *pos and sets
// the record's curve. *pos ends after the AlgorithmIdentifier, *after_oid
// just after the curve OID.
TEE_Result read_ec_algorithm(const uint8_t** pos, const uint8_t* end,
                             vx_ec_key_t* ec_key, const uint8_t** after_oid,
                             const char* not_seq_msg, const char* func) {
  const uint8_t* alg = nullptr;
  uint32_t alg_len = 0;
  TEE_Result res = asn1_read(pos, end, VX_ASN1_SEQUENCE, false, &alg, &alg_len);
  if (res != TEE_SUCCESS) {
    VX_ERR_IN(func, "%s", not_seq_msg);
    return res;
  }
  // The length is checked first, so the comparison does not run past the AlgorithmIdentifier and
  // the subtraction further down cannot wrap.
  if (alg_len < sizeof(kEcPublicKeyOid) ||
      memcmp(alg, kEcPublicKeyOid, sizeof(kEcPublicKeyOid)) != 0) {
    VX_ERR_IN(func, "This is not a ecPublicKey");
    return TEE_ERROR_BAD_FORMAT;
  }
  // The curve OID follows directly. It is matched as a prefix, because the caller is told where it
  // ends and carries on from there if it needs to.
  const uint8_t* oid = alg + sizeof(kEcPublicKeyOid);
  const Curve* c =
      find_curve_by_oid(oid, alg_len - sizeof(kEcPublicKeyOid), false);
  if (c == nullptr) {
    VX_ERR_IN(func, "ec key curve not supported");
    return TEE_ERROR_BAD_FORMAT;
  }
  // Both fields come from the same row, which keeps them in step: P-256 stores 3 and 256.
  ec_key->curve = c->curve;
  ec_key->key_size = c->key_bits;
  *after_oid = oid + c->oid_len;
  return TEE_SUCCESS;
}

// Has to hold before any component is copied by its length. The encoders get the record from their
// caller, so its lengths are not bounded by a decoder here.
bool ec_lengths_valid(const vx_ec_key_t* k) {
  return k->d_len <= sizeof(k->d) && k->x_len <= sizeof(k->x) &&
         k->y_len <= sizeof(k->y);
}

// Writes BIT STRING { 00 04 x y } to out.
TEE_Result write_public_point(const vx_ec_key_t* ec_key, uint8_t* out,
                              uint32_t cap, uint32_t* written,
                              const char* func) {
  // Room for the unused-bits byte, the form byte and two coordinates; a P-521 point needs 2 + 66 +
  // 66 = 134 bytes. The copies below rely on ec_encode_curve having checked the lengths.
  uint8_t point[2 + 2 * VX_EC_MAX_COORD_BYTES];
  point[0] = 0x00;
  point[1] = 0x04;
  memcpy(point + 2, ec_key->x, ec_key->x_len);
  // y goes right after x with no padding. Reading the point back splits it in the middle, so the
  // record must hold both coordinates at the same full width.
  memcpy(point + 2 + ec_key->x_len, ec_key->y, ec_key->y_len);
  TEE_Result res =
      asn1_set_object(point, 2 + ec_key->x_len + ec_key->y_len,
                      VX_ASN1_BIT_STRING, false, out, cap, written);
  if (res != TEE_SUCCESS) VX_ERR_IN(func, "set private key object error!");
  return res;
}

// Common checks of both encoders; returns the curve of the record.
TEE_Result ec_encode_curve(const uint8_t* out, const uint32_t* len,
                           const vx_ec_key_t* ec_key, const Curve** curve,
                           const char* func) {
  if (out == nullptr || len == nullptr || ec_key == nullptr)
    return TEE_ERROR_BAD_PARAMETERS;
  // Runs before the encoder writes anything, because the later copies take d_len, x_len and y_len
  // as they are.
  if (!ec_lengths_valid(ec_key)) {
    VX_ERR_IN(func, "ec key record has a component longer than its field");
    return TEE_ERROR_BAD_PARAMETERS;
  }
  *curve = find_curve_by_bits(ec_key->key_size);
  if (*curve == nullptr) {
    VX_ERR_IN(func, "unknown ec key length: %d",
              static_cast<int>(ec_key->key_size));
    return TEE_ERROR_BAD_PARAMETERS;
  }
  return TEE_SUCCESS;
}

// Writes one INTEGER for a signature half, leading zeros dropped.
TEE_Result write_sig_half(const uint8_t* half, uint32_t half_len, uint8_t* out,
                          uint32_t cap, uint32_t* written, const char* err,
                          const char* func) {
  // Raw halves are fixed width while a DER INTEGER is minimal, so 00 00 7F is written as 7F. The
  // half_len test stops the scan at the end of an all-zero half.
  while (half_len > 0 && half[0] == 0) {
    ++half;
    --half_len;
  }
  if (half_len == 0) {
    // r and s lie in [1, n-1]; zero is no signature.
    VX_ERR_IN(func, "%s", err);
    return TEE_ERROR_BAD_PARAMETERS;
  }
  TEE_Result res =
      asn1_set_object(half, half_len, VX_ASN1_INTEGER, true, out, cap, written);
  if (res != TEE_SUCCESS) VX_ERR_IN(func, "%s", err);
  return res;
}

// Reads one INTEGER of a signature and left-pads it to coord bytes at out.
TEE_Result read_sig_half(const uint8_t** pos, const uint8_t* end,
                         uint32_t coord, uint8_t* out, const char* func) {
  const uint8_t* content = nullptr;
  uint32_t content_len = 0;
  TEE_Result res =
      asn1_read(pos, end, VX_ASN1_INTEGER, true, &content, &content_len);
  if (res != TEE_SUCCESS) {
    VX_ERR_IN(func, "asn1_sign has not a ASN1_INTEGER.");
    return res;
  }
  // The sign byte is already gone, so a 32-byte value with its top bit set still fits P-256. This
  // check also keeps coord - content_len below from wrapping.
  if (content_len > coord) {
    VX_ERR_IN(func, "asn1_sign integer of %d bytes exceeds coordinate size %d",
              static_cast<int>(content_len), static_cast<int>(coord));
    return TEE_ERROR_BAD_FORMAT;
  }
  // Restores the fixed width that the minimal INTEGER lost: a 31-byte value for P-256 gets one
  // zero byte in front and lands at out + 1.
  memset(out, 0, coord - content_len);
  memcpy(out + coord - content_len, content, content_len);
  return TEE_SUCCESS;
}

// Reads the INTEGER version at *pos (sign byte stripped), whose first octet
// must be `expected`; a mismatch is logged as wrong_version when given.
TEE_Result read_version(const uint8_t** pos, const uint8_t* end,
                        uint8_t expected, const char* not_integer,
                        const char* wrong_version, const char* func) {
  const uint8_t* content = nullptr;
  uint32_t content_len = 0;
  TEE_Result res =
      asn1_read(pos, end, VX_ASN1_INTEGER, true, &content, &content_len);
  if (res != TEE_SUCCESS) {
    VX_ERR_IN(func, "%s", not_integer);
    return res;
  }
  // The length is tested first, since an INTEGER without content has no first octet to read.
  if (content_len == 0 || content[0] != expected) {
    if (wrong_version != nullptr) VX_ERR_IN(func, "%s", wrong_version);
    return TEE_ERROR_BAD_FORMAT;
  }
  return TEE_SUCCESS;
}

}  // namespace

// Body of the SEC1 private key parser, shared by the bare and the PKCS#8 forms. It does not clear
// the record, because in PKCS#8 the curve has already been stored there; clearing is left to the
// callers.
TEE_Result vx_ec_prikey_sub_decode(const uint8_t* data, uint32_t len,
                                   vx_ec_key_t* ec_key, bool inside_pkcs8) {
  if (data == nullptr || ec_key == nullptr) return TEE_ERROR_BAD_PARAMETERS;
  const uint8_t* pos = nullptr;
  TEE_Result res =
      asn1_open_outer(data, len, &pos, __func__, "asn1_key has not a SEQUENCE",
                      "asn1_key", "pri_len");
  if (res != TEE_SUCCESS) return res;
  const uint8_t* const end = data + len;
  // SEC1 private keys carry version 1, while the PKCS#8 wrapper around them carries 0.
  res = read_version(&pos, end, 1, "asn1_key has not a ASN1_INTEGER.",
                     "ec key version error", __func__);
  if (res != TEE_SUCCESS) return res;
  const uint8_t* content = nullptr;
  uint32_t content_len = 0;
  res = asn1_read(&pos, end, VX_ASN1_OCT_STRING, false, &content, &content_len);
  if (res != TEE_SUCCESS) {
    VX_ERR("asn1_key has not a ASN1_OCT_STRING.");
    return res;
  }
  // The length comes from the input, so it is checked against the field before the copy. A shorter
  // private value is kept at its own length, without padding.
  if (content_len > sizeof(ec_key->d)) {
    VX_ERR("output keybuf is too short, need %dByte, actual %d",
           static_cast<int>(content_len), static_cast<int>(sizeof(ec_key->d)));
    return TEE_ERROR_SHORT_BUFFER;
  }
  memcpy(ec_key->d, content, content_len);
  ec_key->d_len = content_len;
  // The curve and public point may be absent. Zero lengths then mark the point as missing, and
  // curve and key_size stay as the caller left them: set from the AlgorithmIdentifier in PKCS#8,
  // zero for a bare key.
  if (pos == end) {
    ec_key->x_len = 0;
    ec_key->y_len = 0;
    return TEE_SUCCESS;
  }
  // Inside PKCS#8 the curve is already known and the [0] element is not looked for, so the next
  // element must be [1]. In the bare form [0] must come first.
  if (!inside_pkcs8) {
    res = asn1_read(&pos, end, VX_ASN1_CONTEXT0, false, &content, &content_len);
    if (res != TEE_SUCCESS) {
      VX_ERR("asn1_key has not a ASN1_CONTEXT0.");
      return res;
    }
    // The [0] wrapper holds the OID and nothing else, so the match is exact, unlike the prefix
    // match in the AlgorithmIdentifier.
    const Curve* c = find_curve_by_oid(content, content_len, true);
    if (c == nullptr) {
      VX_ERR("ec key curve not supported");
      return TEE_ERROR_BAD_FORMAT;
    }
    ec_key->curve = c->curve;
    ec_key->key_size = c->key_bits;
  }
  res = asn1_read(&pos, end, VX_ASN1_CONTEXT1, false, &content, &content_len);
  if (res != TEE_SUCCESS) {
    VX_ERR("asn1_key has not a ASN1_CONTEXT1.");
    return res;
  }
  // The end is computed before the call because content is then used as the moving cursor. It
  // confines the BIT STRING to its [1] wrapper instead of the whole key.
  const uint8_t* const point_end = content + content_len;
  return read_public_point(&content, point_end, ec_key, __func__);
}

TEE_Result vx_ec_prikey_decode(const uint8_t* data, uint32_t len,
                               vx_ec_key_t* ec_key) {
  if (data == nullptr || ec_key == nullptr) return TEE_ERROR_BAD_PARAMETERS;
  // Clears whatever an earlier key left in the record, so fields that a short key does not supply
  // read as zero.
  memset(ec_key, 0, sizeof(*ec_key));
  return vx_ec_prikey_sub_decode(data, len, ec_key, false);
}

TEE_Result vx_ec_pkcs8_decode(const uint8_t* data, uint32_t len,
                              vx_ec_key_t* ec_key) {
  if (data == nullptr || ec_key == nullptr) return TEE_ERROR_BAD_PARAMETERS;
  // The only clear on this path. The inner key goes to vx_ec_prikey_sub_decode and not to
  // vx_ec_prikey_decode, which would wipe the curve found in between.
  memset(ec_key, 0, sizeof(*ec_key));
  const uint8_t* pos = nullptr;
  TEE_Result res =
      asn1_open_outer(data, len, &pos, __func__, "pkcs8_key has not a SEQUENCE",
                      "pkcs8_key", "pri_len");
  if (res != TEE_SUCCESS) return res;
  const uint8_t* const end = data + len;
  // Version 0 is expected. The null message means a mismatch returns TEE_ERROR_BAD_FORMAT without
  // a log line from read_version.
  res = read_version(&pos, end, 0, "pkcs8_key has not a ASN1_INTEGER.", nullptr,
                     __func__);
  if (res != TEE_SUCCESS) return res;
  const uint8_t* content = nullptr;
  uint32_t content_len = 0;
  const uint8_t* after_oid = nullptr;
  // Parsing goes on from pos, after the whole AlgorithmIdentifier; after_oid is filled in only
  // because the helper needs somewhere to put it.
  res = read_ec_algorithm(&pos, end, ec_key, &after_oid,
                          "pkcs8_key has not a SEQUENCE", __func__);
  if (res != TEE_SUCCESS) return res;
  res = asn1_read(&pos, end, VX_ASN1_OCT_STRING, false, &content, &content_len);
  if (res != TEE_SUCCESS) {
    VX_ERR("pkcs8_key has not a ASN1_OCT_STRING.");
    return res;
  }
  // The OCTET STRING contains a complete SEC1 key with its own SEQUENCE, so content and
  // content_len act as a fresh input whose end is the string's end.
  res = vx_ec_prikey_sub_decode(content, content_len, ec_key, true);
  if (res != TEE_SUCCESS) VX_ERR("vx_ec_pkcs8_sub_decode error.");
  return res;
}

TEE_Result vx_ec_pubkey_decode(const uint8_t* data, uint32_t len,
                               vx_ec_key_t* ec_key) {
  if (data == nullptr || ec_key == nullptr) return TEE_ERROR_BAD_PARAMETERS;
  memset(ec_key, 0, sizeof(*ec_key));
  const uint8_t* pos = nullptr;
  TEE_Result res =
      asn1_open_outer(data, len, &pos, __func__, "asn1_key has not a SEQUENCE",
                      "asn1_key", "pub_len");
  if (res != TEE_SUCCESS) return res;
  const uint8_t* const end = data + len;
  // The BIT STRING is read right after the curve OID.
  const uint8_t* after_oid = nullptr;
  // Sets curve and key_size, and hands back the position from which the point is read.
  res = read_ec_algorithm(&pos, end, ec_key, &after_oid,
                          "asn1_key has not a ASN1_INTEGER.", __func__);
  if (res != TEE_SUCCESS) return res;
  return read_public_point(&after_oid, end, ec_key, __func__);
}

// Builds the key from the inside out: contents are written at the start of out and then wrapped in
// place. For P-256 the two OIDs take 19 bytes, 21 once wrapped; the BIT STRING adds 68, and the
// outer header brings 89 to 91.
TEE_Result vx_ec_pubkey_encode(uint8_t* out, uint32_t* len,
                               const vx_ec_key_t* ec_key) {
  const Curve* c = nullptr;
  TEE_Result res = ec_encode_curve(out, len, ec_key, &c, __func__);
  if (res != TEE_SUCCESS) return res;
  // *len is the capacity on entry and the encoded size on return, so the capacity is saved before
  // the final wrap overwrites it.
  const uint32_t cap = *len;
  // These two copies are plain memcpy calls, so they need their own check; the later writes pass
  // the remaining capacity to the helpers.
  if (cap < sizeof(kEcPublicKeyOid) + c->oid_len) return TEE_ERROR_SHORT_BUFFER;
  memcpy(out, kEcPublicKeyOid, sizeof(kEcPublicKeyOid));
  memcpy(out + sizeof(kEcPublicKeyOid), c->oid, c->oid_len);
  uint32_t pos = 0;
  // pos becomes the size including the new header, which is where the BIT STRING has to start.
  res = asn1_wrap(VX_ASN1_SEQUENCE, out, cap,
                  sizeof(kEcPublicKeyOid) + c->oid_len, &pos);
  if (res != TEE_SUCCESS) return res;
  uint32_t written = 0;
  res = write_public_point(ec_key, out + pos, cap - pos, &written, __func__);
  if (res != TEE_SUCCESS) return res;
  return asn1_wrap(VX_ASN1_SEQUENCE, out, cap, pos + written, len);
}

// Appends version, private value and, if present, curve and point, then wraps everything. For
// P-256 with a 32-byte d that is 3 + 34 + 12 + 70 = 119 bytes, and 121 with the outer header.
TEE_Result vx_ec_prikey_encode(uint8_t* out, uint32_t* len,
                               const vx_ec_key_t* ec_key) {
  const Curve* c = nullptr;
  TEE_Result res = ec_encode_curve(out, len, ec_key, &c, __func__);
  if (res != TEE_SUCCESS) return res;
  const uint32_t cap = *len;
  static const uint8_t kVersion1 = 0x01;
  uint32_t pos = 0;
  uint32_t written = 0;
  res = asn1_set_object(&kVersion1, 1, VX_ASN1_INTEGER, false, out, cap,
                        &written);
  if (res != TEE_SUCCESS) {
    VX_ERR("set version object error!");
    return res;
  }
  pos += written;
  res = asn1_set_object(ec_key->d, ec_key->d_len, VX_ASN1_OCT_STRING, false,
                        out + pos, cap - pos, &written);
  if (res != TEE_SUCCESS) {
    VX_ERR("set private key object error!");
    return res;
  }
  pos += written;
  // Curve and point are written together or not at all. A record without a point ends after the
  // private value, which is the short form the decoder accepts.
  if (ec_key->x_len != 0 && ec_key->y_len != 0) {
    res = asn1_set_object(c->oid, c->oid_len, VX_ASN1_CONTEXT0, false,
                          out + pos, cap - pos, &written);
    if (res != TEE_SUCCESS) {
      VX_ERR("set object id error!");
      return res;
    }
    pos += written;
    res = write_public_point(ec_key, out + pos, cap - pos, &written, __func__);
    if (res != TEE_SUCCESS) return res;
    // written is passed first by value as the size of the BIT STRING and then by address for the
    // wrapped size. For P-256 it goes from 68 to 70, and pos must advance by the larger number.
    res = asn1_wrap(VX_ASN1_CONTEXT1, out + pos, cap - pos, written, &written);
    if (res != TEE_SUCCESS) {
      VX_ERR("set private key object error!");
      return res;
    }
    pos += written;
  }
  return asn1_wrap(VX_ASN1_SEQUENCE, out, cap, pos, len);
}

// Turns r and s, stored as two equal halves, into a DER SEQUENCE of two INTEGERs. The size varies
// with the values: P-256 halves without leading zero bytes and with the top bit clear take 34
// bytes each, 70 with the header.
TEE_Result vx_ec_sign_encode(const uint8_t* raw, uint32_t raw_len, uint8_t* out,
                             uint32_t* out_len) {
  if (raw == nullptr || out == nullptr || out_len == nullptr)
    return TEE_ERROR_BAD_PARAMETERS;
  // The boundary between r and s is known only from the total length, so it must be even and not
  // zero.
  if (raw_len == 0 || raw_len % 2 != 0) {
    VX_ERR("raw signature length %d is not two equal halves",
           static_cast<int>(raw_len));
    return TEE_ERROR_BAD_PARAMETERS;
  }
  // Saved because out_len changes from capacity to result size in the last step.
  const uint32_t cap = *out_len;
  const uint32_t half = raw_len / 2;
  uint32_t r_len = 0;
  TEE_Result res = write_sig_half(raw, half, out, cap, &r_len,
                                  "set sign->r object error!", __func__);
  if (res != TEE_SUCCESS) return res;
  uint32_t s_len = 0;
  // s starts where r's encoding ended, which may be earlier or later than the raw width, so both
  // the position and the remaining room use r_len.
  res = write_sig_half(raw + half, half, out + r_len, cap - r_len, &s_len,
                       "set sign->s object error!", __func__);
  if (res != TEE_SUCCESS) return res;
  res = asn1_wrap(VX_ASN1_SEQUENCE, out, cap, r_len + s_len, out_len);
  if (res != TEE_SUCCESS) {
    VX_ERR("set asn1_compose_len error!");
    // Any failure of the final wrap is reported as a short buffer, whatever code the helper gave.
    return TEE_ERROR_SHORT_BUFFER;
  }
  return TEE_SUCCESS;
}

TEE_Result vx_ec_sign_decode(uint32_t algorithm, const uint8_t* sig,
                             uint32_t sig_len, uint8_t* raw,
                             uint32_t* raw_len) {
  if (sig == nullptr || raw == nullptr || raw_len == nullptr)
    return TEE_ERROR_BAD_PARAMETERS;
  // The DER form does not say how wide the coordinates are, so the width has to come from the
  // algorithm identifier.
  const uint32_t coord = coordinate_bytes(algorithm);
  if (coord == 0) {
    VX_ERR("Unknown curve: 0x%x", algorithm);
    return TEE_ERROR_BAD_PARAMETERS;
  }
  // Needs room for both halves at full width, however short the encoded integers are: 64 bytes for
  // P-256. Checked before anything is written to raw.
  if (*raw_len < 2 * coord) return TEE_ERROR_SHORT_BUFFER;
  const uint8_t* const end = sig + sig_len;
  uint32_t hdr = 0;
  uint32_t content_len = 0;
  TEE_Result res =
      asn1_get_object(sig, end, VX_ASN1_SEQUENCE, false, &hdr, &content_len);
  if (res != TEE_SUCCESS) {
    VX_ERR("asn1_sign is not a SEQUENCE");
    return res;
  }
  // The SEQUENCE must fill the input exactly, so bytes after it are refused. With a 2-byte header
  // and 68 bytes of content, only a sig_len of 70 passes.
  if (hdr + content_len != sig_len) {
    VX_ERR(
        "asn1_sign data_len is not match. asn1_sign_len=%d, "
        "offset+data_len = %d\n",
        static_cast<int>(sig_len), static_cast<int>(hdr + content_len));
    // Not one of the named codes used elsewhere here, so callers should compare the result with
    // TEE_SUCCESS and not look for a particular error.
    return 0xFFFFFFFFu;
  }
  const uint8_t* pos = sig + hdr;
  // The read moves pos past r, so the next call finds s. In raw the halves sit at fixed offsets, r
  // at 0 and s at coord, whatever their encoded lengths.
  res = read_sig_half(&pos, end, coord, raw, __func__);
  if (res != TEE_SUCCESS) return res;
  res = read_sig_half(&pos, end, coord, raw + coord, __func__);
  if (res != TEE_SUCCESS) return res;
  *raw_len = 2 * coord;
  return TEE_SUCCESS;
}
