// RSA and ECDSA operations and key generation over the TEE operations.
//
// Key records may come from the client (command 125 passes one in), so their
// length fields are checked against the record's fields before any key byte
// is read.

#include "keymaster_ta/vx_crypto.h"
#include "keymaster_ta/vx_crypto_internal.h"
#include "keymaster_ta/vx_key_codec.h"
#include "keymaster_ta/vx_libc.h"
#include "keymaster_ta/vx_trace.h"

namespace {

constexpr uint32_t kEcRawSigMax = 2 * VX_EC_MAX_COORD_BYTES;  // P-521 r||s

bool rsa_record_ok(const vx_rsa_key_t* k) {
  return k->n_len != 0 && k->n_len <= VX_RSA_MAX_N_BYTES && k->e_len != 0 &&
         k->e_len <= VX_RSA_MAX_E_BYTES && k->d_len <= VX_RSA_MAX_D_BYTES;
}

// All five CRT values present, each within its field.
bool rsa_crt_ok(const vx_rsa_key_t* k) {
  const uint32_t lens[] = {k->p_len, k->q_len, k->dp_len, k->dq_len,
                           k->qinv_len};
  for (uint32_t len : lens)
    if (len == 0 || len > VX_RSA_MAX_CRT_BYTES) return false;
  return true;
}

bool ec_bits_ok(uint32_t bits) {
  return bits == 192 || bits == 224 || bits == 256 || bits == 384 ||
         bits == 521;
}

bool ec_record_ok(const vx_ec_key_t* k) {
  return ec_bits_ok(k->key_size) && k->curve >= TEE_ECC_CURVE_NIST_P192 &&
         k->curve <= TEE_ECC_CURVE_NIST_P521 &&
         k->d_len <= VX_EC_MAX_COORD_BYTES &&
         k->x_len <= VX_EC_MAX_COORD_BYTES && k->y_len <= VX_EC_MAX_COORD_BYTES;
}

uint32_t top_nibble(uint32_t algorithm) { return algorithm >> 28; }

// The ECDSA identifier the TEE takes for one of the TA's (the curve-and-
// digest form 0x70000041 + 0x10000 * curve + 0x1000 * digest, or the plain
// form by curve). A TEE that names ECDSA by digest alone (OP-TEE:
// TEE_ALG_ECDSA_SHA1 .. SHA512) takes for each curve only the variant whose
// digest is as long as the curve's order (P-192 SHA-1, P-224 SHA-224, P-256
// SHA-256, P-384 SHA-384, P-521 SHA-512), and signs an input of any length
// with it (the digest comes from the TA, longer input is truncated to the
// order's length as everywhere): that variant serves every digest.
uint32_t tee_ecdsa_algorithm(uint32_t algorithm, uint32_t curve) {
#if VX_TEE_HAS_CURVE_DIGEST_ECDSA
  (void)curve;
  return algorithm;
#else
  static const uint32_t kByCurve[] = {0, TEE_ALG_ECDSA_SHA1,
                                      TEE_ALG_ECDSA_SHA224,
                                      TEE_ALG_ECDSA_SHA256,
                                      TEE_ALG_ECDSA_SHA384,
                                      TEE_ALG_ECDSA_SHA512};
  return curve >= 1 && curve <= 5 ? kByCurve[curve] : algorithm;
#endif
}

// The RSA identifier the TEE takes for one of the TA's: OP-TEE gives the MD5
// variants of OAEP and PSS (extensions) identifiers of its own.
uint32_t tee_rsa_algorithm(uint32_t algorithm) {
#ifdef VX_TEE_OPTEE
  if (algorithm == 0x60110230u) return TEE_ALG_RSAES_PKCS1_OAEP_MGF1_MD5;
  if (algorithm == 0x70111930u) return TEE_ALG_RSASSA_PKCS1_PSS_MGF1_MD5;
#endif
  return algorithm;
}

bool is_raw_rsa(uint32_t algorithm) {
  return algorithm == TEE_ALG_RSA_NOPAD ||
         algorithm == TEE_ALG_RSAES_PKCS1_V1_5;
}

bool asym_ready(const vx_crypto_ctx_t* ctx) {
  return vx_ctx_ready(ctx, TEE_OPERATION_ASYMMETRIC_CIPHER, true) ||
         vx_ctx_ready(ctx, TEE_OPERATION_ASYMMETRIC_SIGNATURE, true);
}

// Reads a buffer attribute of a generated key into field (capacity cap);
// *len receives its length.
TEE_Result read_component(TEE_ObjectHandle obj, uint32_t id, uint8_t* field,
                          uint32_t cap, uint32_t* len, const char* name,
                          const char* func) {
  vx_tee_len_t size = cap;
  TEE_Result res = TEE_GetObjectBufferAttribute(obj, id, field, &size);
  if (res != TEE_SUCCESS) {
    VX_ERR_IN(func, "TEE_GetObjectBufferAttribute for %s failed with code 0x%x",
              name, res);
    return res;
  }
  *len = static_cast<uint32_t>(size);
  return TEE_SUCCESS;
}

}  // namespace

TEE_Result vx_rsa_begin(vx_crypto_ctx_t* ctx, const vx_rsa_key_t* rsa_key,
                        uint32_t algorithm, uint32_t mode) {
  if (ctx == nullptr || rsa_key == nullptr || mode > VX_MODE_VERIFY ||
      (algorithm & 0xFF) != 0x30 || !rsa_record_ok(rsa_key))
    return TEE_ERROR_BAD_PARAMETERS;
  // A record without d (a public key) becomes a public-key object, which
  // serves encryption and verification. A key pair gets its CRT values too
  // when the record holds all five and the TEE is faster with them
  // (VX_TEE_RSA_CRT): the private operation then runs on the two primes,
  // with the same result (the TEE takes them all or none; a record with one
  // missing or longer than its field keeps the plain exponent).
  TEE_Attribute attrs[8];
  uint32_t count = 0;
  TEE_InitRefAttribute(&attrs[count++], TEE_ATTR_RSA_MODULUS, rsa_key->n,
                       rsa_key->n_len);
  TEE_InitRefAttribute(&attrs[count++], TEE_ATTR_RSA_PUBLIC_EXPONENT,
                       rsa_key->e, rsa_key->e_len);
  if (rsa_key->d_len != 0) {
    TEE_InitRefAttribute(&attrs[count++], TEE_ATTR_RSA_PRIVATE_EXPONENT,
                         rsa_key->d, rsa_key->d_len);
    if (VX_TEE_RSA_CRT && rsa_crt_ok(rsa_key)) {
      TEE_InitRefAttribute(&attrs[count++], TEE_ATTR_RSA_PRIME1, rsa_key->p,
                           rsa_key->p_len);
      TEE_InitRefAttribute(&attrs[count++], TEE_ATTR_RSA_PRIME2, rsa_key->q,
                           rsa_key->q_len);
      TEE_InitRefAttribute(&attrs[count++], TEE_ATTR_RSA_EXPONENT1,
                           rsa_key->dp, rsa_key->dp_len);
      TEE_InitRefAttribute(&attrs[count++], TEE_ATTR_RSA_EXPONENT2,
                           rsa_key->dq, rsa_key->dq_len);
      TEE_InitRefAttribute(&attrs[count++], TEE_ATTR_RSA_COEFFICIENT,
                           rsa_key->qinv, rsa_key->qinv_len);
    }
  }
  const uint32_t type =
      rsa_key->d_len != 0 ? TEE_TYPE_RSA_KEYPAIR : TEE_TYPE_RSA_PUBLIC_KEY;
  const uint32_t bits = rsa_key->n_len * 8u;
  // Without the TEE's raw calls, raw signing is unpadded decryption and raw
  // verification unpadded encryption, with the padding done by the TA.
  uint32_t tee_algorithm = tee_rsa_algorithm(algorithm);
  uint32_t tee_mode = mode;
  if (!VX_TEE_HAS_RAW_RSA && ctx->sign_mode == VX_SIGN_RAW &&
      is_raw_rsa(algorithm) &&
      (mode == VX_MODE_SIGN || mode == VX_MODE_VERIFY)) {
    tee_algorithm = TEE_ALG_RSA_NOPAD;
    tee_mode = mode == VX_MODE_SIGN ? TEE_MODE_DECRYPT : TEE_MODE_ENCRYPT;
  }
  TEE_OperationHandle op = TEE_HANDLE_NULL;
  TEE_ObjectHandle obj = TEE_HANDLE_NULL;
  bool cached = false;
  TEE_Result res =
      vx_setup_cached_key_op(__func__, type, bits, attrs, count, tee_algorithm,
                             tee_mode, bits, &op, &obj, &cached);
  if (res != TEE_SUCCESS) return res;
  vx_ctx_store(ctx, op, obj, algorithm, mode, cached);
  return TEE_SUCCESS;
}

TEE_Result vx_rsa_finish(vx_crypto_ctx_t* ctx, const uint8_t* in, uint8_t* out,
                         uint32_t in_len, uint32_t* out_len,
                         uint32_t salt_len) {
  if (out_len == nullptr || !vx_buf_ok(in, in_len) ||
      !vx_buf_ok(out, *out_len) || !asym_ready(ctx))
    return TEE_ERROR_BAD_PARAMETERS;
  TEE_Attribute salt;
  TEE_InitValueAttribute(&salt, TEE_ATTR_RSA_PSS_SALT_LENGTH, salt_len, 0);
  TEE_Result res;
  // Each TEE call below is reached only with an algorithm it accepts; any
  // other pairing would end the instance instead of failing.
  switch (ctx->mode) {
    case VX_MODE_ENCRYPT:
    case VX_MODE_DECRYPT: {
      if (top_nibble(ctx->algorithm) != 0x6) return TEE_ERROR_BAD_PARAMETERS;
      const bool enc = ctx->mode == VX_MODE_ENCRYPT;
      res = enc ? TEE_AsymmetricEncrypt(ctx->op, nullptr, 0, in, in_len, out,
                                        VxTeeLen(out_len).ptr())
                : TEE_AsymmetricDecrypt(ctx->op, nullptr, 0, in, in_len, out,
                                        VxTeeLen(out_len).ptr());
      if (res != TEE_SUCCESS)
        VX_ERR(enc ? "TEE_AsymmetricEncrypt failed with code 0x%x"
                   : "TEE_AsymmetricDecrypt failed with code 0x%x",
               res);
      return res;
    }
    case VX_MODE_SIGN:
      if (ctx->sign_mode == VX_SIGN_DIGEST) {
        if (top_nibble(ctx->algorithm) != 0x7) return TEE_ERROR_BAD_PARAMETERS;
        res = TEE_AsymmetricSignDigest(ctx->op, &salt, 1, in, in_len, out,
                                       VxTeeLen(out_len).ptr());
      } else if (ctx->sign_mode == VX_SIGN_RAW) {
        if (!is_raw_rsa(ctx->algorithm)) return TEE_ERROR_BAD_PARAMETERS;
#if VX_TEE_HAS_RAW_RSA
        res = TEE_AsymmetricPrivateEncrypt(ctx->op, nullptr, 0, in, in_len, out,
                                           out_len);
#else
        res = vx_rsa_raw_private_encrypt(
            ctx->op, ctx->key, ctx->algorithm == TEE_ALG_RSAES_PKCS1_V1_5, in,
            in_len, out, out_len);
#endif
      } else {
        VX_ERR("Error sign mode!");
        return TEE_ERROR_BAD_PARAMETERS;
      }
      if (res != TEE_SUCCESS)
        VX_ERR("TEE_AsymmetricSignDigest failed with code 0x%x", res);
      return res;
    case VX_MODE_VERIFY:
      if (ctx->sign_mode == VX_SIGN_DIGEST) {
        if (top_nibble(ctx->algorithm) != 0x7) return TEE_ERROR_BAD_PARAMETERS;
        res = TEE_AsymmetricVerifyDigest(ctx->op, &salt, 1, in, in_len, out,
                                         *out_len);
      } else if (ctx->sign_mode == VX_SIGN_RAW) {
        if (!is_raw_rsa(ctx->algorithm)) return TEE_ERROR_BAD_PARAMETERS;
#if VX_TEE_HAS_RAW_RSA
        res = TEE_AsymmetricPublicDecrypt(ctx->op, nullptr, 0, in, in_len, out,
                                          out_len);
#else
        res = vx_rsa_raw_public_decrypt(
            ctx->op, ctx->key, ctx->algorithm == TEE_ALG_RSAES_PKCS1_V1_5, in,
            in_len, out, out_len);
#endif
      } else {
        VX_ERR("Error sign mode!");
        return TEE_ERROR_BAD_PARAMETERS;
      }
      if (res == TEE_ERROR_SIGNATURE_INVALID)
        VX_ERR("Verify failed!!!The signature is invalid!!!");
      else if (res != TEE_SUCCESS)
        VX_ERR("TEE_AsymmetricVerifyDigest failed with code 0x%x", res);
      return res;
    default:
      VX_ERR("Unknown mode!!!");
      return TEE_ERROR_BAD_PARAMETERS;
  }
}

TEE_Result vx_ecdsa_begin(vx_crypto_ctx_t* ctx, const vx_ec_key_t* ec_key,
                          uint32_t algorithm, uint32_t mode) {
  if (ctx == nullptr || ec_key == nullptr ||
      (mode != VX_MODE_SIGN && mode != VX_MODE_VERIFY) ||
      (algorithm & 0xFF) != 0x41 || !ec_record_ok(ec_key))
    return TEE_ERROR_BAD_PARAMETERS;
  // Only the parts the record holds are passed: a public key (d_len 0)
  // becomes a public-key object for verification, and a private key without
  // its point gets the point derived by the TEE.
  TEE_Attribute attrs[4];
  uint32_t count = 0;
  if (ec_key->x_len != 0 && ec_key->y_len != 0) {
    TEE_InitRefAttribute(&attrs[count++], TEE_ATTR_ECC_PUBLIC_VALUE_X,
                         ec_key->x, ec_key->x_len);
    TEE_InitRefAttribute(&attrs[count++], TEE_ATTR_ECC_PUBLIC_VALUE_Y,
                         ec_key->y, ec_key->y_len);
  }
  if (ec_key->d_len != 0)
    TEE_InitRefAttribute(&attrs[count++], TEE_ATTR_ECC_PRIVATE_VALUE, ec_key->d,
                         ec_key->d_len);
  TEE_InitValueAttribute(&attrs[count++], TEE_ATTR_ECC_CURVE, ec_key->curve, 0);
  const uint32_t type =
      ec_key->d_len != 0 ? TEE_TYPE_ECDSA_KEYPAIR : TEE_TYPE_ECDSA_PUBLIC_KEY;
  TEE_OperationHandle op = TEE_HANDLE_NULL;
  TEE_ObjectHandle obj = TEE_HANDLE_NULL;
  bool cached = false;
  TEE_Result res = vx_setup_cached_key_op(
      __func__, type, ec_key->key_size, attrs, count,
      tee_ecdsa_algorithm(algorithm, ec_key->curve), mode, ec_key->key_size,
      &op, &obj, &cached);
  if (res != TEE_SUCCESS) return res;
  vx_ctx_store(ctx, op, obj, algorithm, mode, cached);
  return TEE_SUCCESS;
}

TEE_Result vx_ecdsa_finish(vx_crypto_ctx_t* ctx, const uint8_t* digest,
                           uint8_t* signature, uint32_t digest_len,
                           uint32_t* signature_len) {
  if (signature == nullptr || signature_len == nullptr ||
      !vx_buf_ok(digest, digest_len) ||
      !vx_ctx_ready(ctx, TEE_OPERATION_ASYMMETRIC_SIGNATURE, true))
    return TEE_ERROR_BAD_PARAMETERS;
  uint8_t raw[kEcRawSigMax];
  uint32_t raw_len = sizeof(raw);
  TEE_Result res;
  if (ctx->mode == VX_MODE_SIGN) {
    res = TEE_AsymmetricSignDigest(ctx->op, nullptr, 0, digest, digest_len, raw,
                                   VxTeeLen(&raw_len).ptr());
    if (res != TEE_SUCCESS) {
      VX_ERR("TEE_AsymmetricSignDigest failed with code 0x%x", res);
      return res;
    }
    res = vx_ec_sign_encode(raw, raw_len, signature, signature_len);
    if (res != TEE_SUCCESS)
      VX_ERR("vx_ec_sign_encode failed with code 0x%x", res);
    return res;
  }
  if (ctx->mode != VX_MODE_VERIFY) {
    VX_ERR("Unknown mode: 0x%x", ctx->mode);
    return TEE_ERROR_BAD_PARAMETERS;
  }
  res = vx_ec_sign_decode(ctx->algorithm, signature, *signature_len, raw,
                          &raw_len);
  if (res != TEE_SUCCESS) {
    VX_ERR("vx_ec_sign_decode failed with code 0x%x", res);
    return res;
  }
  // Only the DER encoding of (r, s) is a signature: the decoder also takes
  // alternative encodings of the same numbers (long-form lengths, extra
  // leading zeros, bytes after s), so the signature must be exactly what
  // encoding the decoded pair gives.
  uint8_t canonical[kEcRawSigMax + 16];
  uint32_t canonical_len = sizeof(canonical);
  if (vx_ec_sign_encode(raw, raw_len, canonical, &canonical_len) !=
          TEE_SUCCESS ||
      canonical_len != *signature_len ||
      memcmp(canonical, signature, canonical_len) != 0) {
    VX_ERR("Verify failed!!!The asn1_sign is invalid!!!");
    return TEE_ERROR_SIGNATURE_INVALID;
  }
  res = TEE_AsymmetricVerifyDigest(ctx->op, nullptr, 0, digest, digest_len, raw,
                                   raw_len);
  if (res == TEE_ERROR_SIGNATURE_INVALID)
    VX_ERR("Verify failed!!!The asn1_sign is invalid!!!");
  else if (res != TEE_SUCCESS)
    VX_ERR("TEE_AsymmetricVerifyDigest failed with code 0x%x", res);
  return res;
}

TEE_Result vx_gen_rsa_key(vx_rsa_key_t* rsa_key, uint32_t key_bytes,
                          uint32_t public_exponent) {
  if (rsa_key == nullptr) return TEE_ERROR_BAD_PARAMETERS;
  switch (key_bytes) {
    case 32:
    case 64:
    case 96:
    case 128:
    case 192:
    case 256:
    case 384:
    case 512:
      break;
    default:
      return TEE_ERROR_BAD_PARAMETERS;
  }
  if (public_exponent != 3 && public_exponent != 65537)
    return TEE_ERROR_BAD_PARAMETERS;
  static const uint8_t kE3[] = {0x03};
  static const uint8_t kE65537[] = {0x01, 0x00, 0x01};
  const uint8_t* e = public_exponent == 3 ? kE3 : kE65537;
  const uint32_t e_len = public_exponent == 3 ? sizeof(kE3) : sizeof(kE65537);
  memset(rsa_key, 0, sizeof(*rsa_key));
  TEE_ObjectHandle obj = TEE_HANDLE_NULL;
  TEE_Result res =
      TEE_AllocateTransientObject(TEE_TYPE_RSA_KEYPAIR, key_bytes * 8, &obj);
  if (res != TEE_SUCCESS) {
    VX_ERR("TEE_AllocateTransientObject failed with code 0x%x", res);
    return res;
  }
  TEE_Attribute attr;
  TEE_InitRefAttribute(&attr, TEE_ATTR_RSA_PUBLIC_EXPONENT, e, e_len);
  res = TEE_GenerateKey(obj, key_bytes * 8, &attr, 1);
  if (res != TEE_SUCCESS) {
    VX_ERR("TEE_GenerateKey failed with code 0x%x", res);
  } else {
    struct Part {
      uint32_t id;
      uint8_t* field;
      uint32_t cap;
      uint16_t* len;
      const char* name;
    };
    const Part parts[] = {
        {TEE_ATTR_RSA_MODULUS, rsa_key->n, VX_RSA_MAX_N_BYTES, &rsa_key->n_len,
         "RSA_n"},
        {TEE_ATTR_RSA_PUBLIC_EXPONENT, rsa_key->e, e_len, &rsa_key->e_len,
         "RSA_e"},
        {TEE_ATTR_RSA_PRIVATE_EXPONENT, rsa_key->d, VX_RSA_MAX_D_BYTES,
         &rsa_key->d_len, "RSA_d"},
        {TEE_ATTR_RSA_PRIME1, rsa_key->p, VX_RSA_MAX_CRT_BYTES, &rsa_key->p_len,
         "RSA_p"},
        {TEE_ATTR_RSA_PRIME2, rsa_key->q, VX_RSA_MAX_CRT_BYTES, &rsa_key->q_len,
         "RSA_q"},
        {TEE_ATTR_RSA_EXPONENT1, rsa_key->dp, VX_RSA_MAX_CRT_BYTES,
         &rsa_key->dp_len, "RSA_dp"},
        {TEE_ATTR_RSA_EXPONENT2, rsa_key->dq, VX_RSA_MAX_CRT_BYTES,
         &rsa_key->dq_len, "RSA_dq"},
        {TEE_ATTR_RSA_COEFFICIENT, rsa_key->qinv, VX_RSA_MAX_CRT_BYTES,
         &rsa_key->qinv_len, "RSA_iq"},
    };
    for (const Part& part : parts) {
      uint32_t len = 0;
      res = read_component(obj, part.id, part.field, part.cap, &len, part.name,
                           __func__);
      if (res != TEE_SUCCESS) break;
      *part.len = static_cast<uint16_t>(len);
    }
  }
  TEE_FreeTransientObject(obj);
  return res;
}

TEE_Result vx_gen_ec_key(vx_ec_key_t* ec_key, uint32_t key_bits,
                         uint32_t curve) {
  if (ec_key == nullptr || !ec_bits_ok(key_bits) ||
      curve < TEE_ECC_CURVE_NIST_P192 || curve > TEE_ECC_CURVE_NIST_P521)
    return TEE_ERROR_BAD_PARAMETERS;
  memset(ec_key, 0, sizeof(*ec_key));
  ec_key->curve = curve;
  ec_key->key_size = key_bits;
  TEE_ObjectHandle obj = TEE_HANDLE_NULL;
  TEE_Result res =
      TEE_AllocateTransientObject(TEE_TYPE_ECDSA_KEYPAIR, key_bits, &obj);
  if (res != TEE_SUCCESS) {
    VX_ERR("TEE_AllocateTransientObject failed with code 0x%x", res);
    return res;
  }
  TEE_Attribute attr;
  TEE_InitValueAttribute(&attr, TEE_ATTR_ECC_CURVE, curve, 0);
  res = TEE_GenerateKey(obj, key_bits, &attr, 1);
  if (res != TEE_SUCCESS) {
    VX_ERR("TEE_GenerateKey failed with code 0x%x", res);
  } else {
    const uint32_t coord = (key_bits + 7) / 8;
    struct Part {
      uint32_t id;
      uint8_t* field;
      uint32_t* len;
      const char* name;
    };
    const Part parts[] = {
        {TEE_ATTR_ECC_PRIVATE_VALUE, ec_key->d, &ec_key->d_len, "ECC_d"},
        {TEE_ATTR_ECC_PUBLIC_VALUE_X, ec_key->x, &ec_key->x_len, "ECC_x"},
        {TEE_ATTR_ECC_PUBLIC_VALUE_Y, ec_key->y, &ec_key->y_len, "ECC_y"},
    };
    for (const Part& part : parts) {
      uint8_t value[VX_EC_MAX_COORD_BYTES];
      uint32_t len = 0;
      res = read_component(obj, part.id, value, sizeof(value), &len, part.name,
                           __func__);
      if (res == TEE_SUCCESS && len > coord) res = TEE_ERROR_GENERIC;
      if (res != TEE_SUCCESS) break;
      // Left-padded to the coordinate size, whatever length the TEE gave.
      memset(part.field, 0, coord - len);
      memcpy(part.field + coord - len, value, len);
      *part.len = coord;
      vx_wipe(value, sizeof(value));
    }
  }
  TEE_FreeTransientObject(obj);
  return res;
}
