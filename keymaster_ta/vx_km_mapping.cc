// Keymaster-to-TEE mappings of the key-operation handlers.
#include "keymaster_ta/vx_km_common.h"
#include "keymaster_ta/vx_trace.h"

namespace {

// TEE identifiers of the digest-carrying RSA families; the digest number d
// (1 MD5 .. 6 SHA-512) sits in fixed nibbles of each.
uint32_t oaep_alg(uint32_t d) { return 0x60010230u + d * 0x100000u; }
// For digest 4 this gives 0x70004830.
uint32_t pkcs1_sig_alg(uint32_t d) { return 0x70000830u + d * 0x1000u; }
// The digest goes into two nibbles, so digest 4 adds 0x404000 and gives 0x70414930.
uint32_t pss_alg(uint32_t d) { return 0x70010930u + d * 0x101000u; }

// Must hold before a number goes into the formulas above, which check nothing themselves.
bool digest_1_to_6(uint32_t d) { return d >= 1 && d <= 6; }

}  // namespace

// Maps 0..3 to 2..5. The error value is negative, so callers have to test the sign before they
// convert to an unsigned curve.
int32_t get_ecdsa_curve(uint32_t km_curve) {
  if (km_curve <= 3) return static_cast<int32_t>(km_curve) + 2;
  VX_ERR("get_ecdsa_curve: unsupport curve: %d\n", km_curve);
  return -1;
}

// Purposes 0..3 are passed on with the same number; on failure *mode is left unwritten.
TEE_Result get_op_mode(uint32_t purpose, uint32_t* mode) {
  if (purpose > KM_PURPOSE_VERIFY) {
    VX_ERR("vx_tee_km_rsa_begin: unsupport purpose: %d\n", purpose);
    return TEE_ERROR_BAD_PARAMETERS;
  }
  *mode = purpose;
  return TEE_SUCCESS;
}

// alg stays 0 until a combination matches, and 0 at the end means unsupported, in which case
// *algorithm is not written. Encryption ignores the digest except for OAEP; signing without
// padding insists on digest 0.
TEE_Result vx_tee_km_rsa_alg(uint32_t digest, uint32_t padding,
                             uint32_t purpose, uint32_t* algorithm) {
  uint32_t alg = 0;
  if (purpose == KM_PURPOSE_ENCRYPT || purpose == KM_PURPOSE_DECRYPT) {
    if (padding == KM_PAD_NONE)
      alg = TEE_ALG_RSA_NOPAD;
    else if (padding == KM_PAD_RSA_PKCS1_1_5_ENCRYPT)
      alg = TEE_ALG_RSAES_PKCS1_V1_5;
    else if (padding == KM_PAD_RSA_OAEP && digest_1_to_6(digest))
      alg = oaep_alg(digest);
  } else if (purpose == KM_PURPOSE_SIGN || purpose == KM_PURPOSE_VERIFY) {
    if (padding == KM_PAD_RSA_PSS && digest_1_to_6(digest))
      alg = pss_alg(digest);
    else if (padding == KM_PAD_NONE && digest == KM_DIGEST_NONE)
      alg = TEE_ALG_RSA_NOPAD;
    else if (padding == KM_PAD_RSA_PKCS1_1_5_SIGN && digest == KM_DIGEST_NONE)
      alg = TEE_ALG_RSAES_PKCS1_V1_5;  // raw signing with block type 1
    else if (padding == KM_PAD_RSA_PKCS1_1_5_SIGN && digest_1_to_6(digest))
      alg = pkcs1_sig_alg(digest);
  }
  if (alg == 0) return TEE_ERROR_BAD_PARAMETERS;
  *algorithm = alg;
  return TEE_SUCCESS;
}

// Rebuilds the ids for each digest and compares, instead of taking nibbles apart. 0x70414930
// matches at d = 4 and gives TEE_ALG_MD5 + 3, SHA-256. Ids that are not digest signatures, such as
// OAEP or no padding, give 0.
uint32_t vx_tee_km_rsa_digest_alg(uint32_t rsa_algorithm) {
  for (uint32_t d = 1; d <= 6; ++d) {
    if (rsa_algorithm == pkcs1_sig_alg(d) || rsa_algorithm == pss_alg(d))
      return TEE_ALG_MD5 + (d - 1);
  }
  return 0;
}

// The range check comes first because the id less TEE_ALG_MD5 is the table index; SHA-256 is index
// 3, 32 bytes.
uint32_t vx_tee_km_digest_len(uint32_t digest_algorithm) {
  static const uint32_t kLen[] = {16, 20, 28, 32, 48, 64};
  if (digest_algorithm < TEE_ALG_MD5 || digest_algorithm > TEE_ALG_SHA512)
    return 0;
  return kLen[digest_algorithm - TEE_ALG_MD5];
}

// Has no error result: an unknown key size, MD5 or a digest above 6 gives VX_ALG_ECDSA_P256. P-256
// with digest 4 gives 0x70000041 + 0x30000 + 0x4000 = 0x70034041.
uint32_t vx_tee_km_ecdsa_alg(uint32_t digest, uint32_t key_bits) {
  uint32_t curve = 0;
  switch (key_bits) {
    case 192: curve = 1; break;
    case 224: curve = 2; break;
    case 256: curve = 3; break;
    case 384: curve = 4; break;
    case 521: curve = 5; break;
    default: return VX_ALG_ECDSA_P256;
  }
  if (digest == 1 || digest > 6) return VX_ALG_ECDSA_P256;
  return 0x70000041u + 0x10000u * curve + 0x1000u * digest;
}

// Codes without a case, TEE_ERROR_SHORT_BUFFER among them, are folded into the unknown error.
int32_t vx_tee_km_error_to_km(TEE_Result result) {
  switch (result) {
    case TEE_SUCCESS: return KM_ERROR_OK;
    case TEE_ERROR_BAD_FORMAT: return KM_ERROR_INVALID_ARGUMENT;
    case TEE_ERROR_BAD_PARAMETERS: return KM_ERROR_INVALID_INPUT_LENGTH;
    case TEE_ERROR_MAC_INVALID: return KM_ERROR_VERIFICATION_FAILED;
    default: return KM_ERROR_UNKNOWN_ERROR;
  }
}
