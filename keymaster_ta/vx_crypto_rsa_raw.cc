// Raw RSA with the private key in the encrypting direction and its inverse
// with the public key, for trusted OSes whose Internal Core API has no such
// calls (VX_TEE_HAS_RAW_RSA 0, as on OP-TEE): the block type 1 padding is
// done here and the exponentiation by the TEE's unpadded RSA. Results,
// lengths and result codes are those of the host TEE's
// TEE_AsymmetricPrivateEncrypt and TEE_AsymmetricPublicDecrypt, so that both
// trusted OSes give a client the same bytes.

#include "keymaster_ta/vx_crypto.h"
#include "keymaster_ta/vx_crypto_internal.h"
#include "keymaster_ta/vx_libc.h"
#include "keymaster_ta/vx_trace.h"

namespace {

constexpr uint32_t kMaxK = VX_RSA_MAX_N_BYTES;
constexpr uint32_t kPkcs1Overhead = 11;  // 00 01, at least 8 FF, 00

// The key's modulus without leading zero octets; *k its length.
TEE_Result modulus_of(TEE_ObjectHandle key, uint8_t n[kMaxK], uint32_t* k) {
  uint8_t buf[kMaxK + 1];
  vx_tee_len_t len = sizeof(buf);
  TEE_Result res =
      TEE_GetObjectBufferAttribute(key, TEE_ATTR_RSA_MODULUS, buf, &len);
  if (res != TEE_SUCCESS) return res;
  uint32_t skip = 0;
  while (skip < len && buf[skip] == 0) ++skip;
  if (len - skip == 0 || len - skip > kMaxK) return TEE_ERROR_BAD_STATE;
  *k = static_cast<uint32_t>(len - skip);
  memcpy(n, buf + skip, *k);
  return TEE_SUCCESS;
}

// The op's key: for the public direction `op` is an encryption operation.
bool op_fits(TEE_OperationHandle op, uint32_t mode) {
  TEE_OperationInfo info;
  TEE_GetOperationInfo(op, &info);
  return info.algorithm == TEE_ALG_RSA_NOPAD && info.mode == mode;
}

// x^d or x^e mod n of a k-byte number below n, as k bytes (left-padded
// whatever length the TEE returns it in).
TEE_Result exptmod(TEE_OperationHandle op, bool private_key, const uint8_t* x,
                   uint32_t k, uint8_t* out) {
  uint8_t buf[kMaxK];
  vx_tee_len_t len = sizeof(buf);
  TEE_Result res =
      private_key
          ? TEE_AsymmetricDecrypt(op, nullptr, 0, x, k, buf, &len)
          : TEE_AsymmetricEncrypt(op, nullptr, 0, x, k, buf, &len);
  if (res == TEE_SUCCESS && len > k) res = TEE_ERROR_GENERIC;
  if (res == TEE_SUCCESS) {
    memset(out, 0, k - len);
    memcpy(out + (k - len), buf, len);
  }
  vx_wipe(buf, sizeof(buf));
  return res;
}

// The caller's output convention: *out_len gets the length; a shorter
// capacity gives TEE_ERROR_SHORT_BUFFER and writes nothing.
TEE_Result put(const uint8_t* p, uint32_t n, uint8_t* out, uint32_t* out_len) {
  const uint32_t cap = *out_len;
  *out_len = n;
  if (cap < n) return TEE_ERROR_SHORT_BUFFER;
  if (n != 0) memcpy(out, p, n);
  return TEE_SUCCESS;
}

// `in` (at most k bytes) as a k-byte number; false when it is not below n.
bool as_number_below(const uint8_t* in, uint32_t in_len, const uint8_t* n,
                     uint32_t k, uint8_t* x) {
  memset(x, 0, k - in_len);
  if (in_len != 0) memcpy(x + (k - in_len), in, in_len);
  return memcmp(x, n, k) < 0;
}

uint32_t leading_zeros(const uint8_t* p, uint32_t n) {
  uint32_t i = 0;
  while (i < n && p[i] == 0) ++i;
  return i;
}

}  // namespace

TEE_Result vx_rsa_raw_private_encrypt(TEE_OperationHandle op,
                                      TEE_ObjectHandle key, bool pkcs1,
                                      const uint8_t* in, uint32_t in_len,
                                      uint8_t* out, uint32_t* out_len) {
  if (out_len == nullptr || !vx_buf_ok(in, in_len) ||
      !op_fits(op, TEE_MODE_DECRYPT))
    return TEE_ERROR_BAD_PARAMETERS;
  uint8_t n[kMaxK];
  uint32_t k = 0;
  TEE_Result res = modulus_of(key, n, &k);
  if (res != TEE_SUCCESS) return res;
  uint8_t x[kMaxK];
  if (pkcs1) {
    if (k < kPkcs1Overhead || in_len > k - kPkcs1Overhead)
      return TEE_ERROR_BAD_PARAMETERS;
    // EM = 00 01 FF..FF 00 || in, always below n (its top octet is 0).
    x[0] = 0x00;
    x[1] = 0x01;
    memset(x + 2, 0xFF, k - 3 - in_len);
    x[k - 1 - in_len] = 0x00;
    if (in_len != 0) memcpy(x + (k - in_len), in, in_len);
  } else if (in_len > k || !as_number_below(in, in_len, n, k, x)) {
    return TEE_ERROR_BAD_PARAMETERS;
  }
  uint8_t s[kMaxK];
  res = exptmod(op, true, x, k, s);
  if (res == TEE_SUCCESS) {
    // A padded signature has the modulus length; the raw number is given
    // without its leading zero octets.
    const uint32_t skip = pkcs1 ? 0 : leading_zeros(s, k);
    res = put(s + skip, k - skip, out, out_len);
  }
  vx_wipe(x, sizeof(x));
  vx_wipe(s, sizeof(s));
  return res;
}

TEE_Result vx_rsa_raw_public_decrypt(TEE_OperationHandle op,
                                     TEE_ObjectHandle key, bool pkcs1,
                                     const uint8_t* in, uint32_t in_len,
                                     uint8_t* out, uint32_t* out_len) {
  if (out_len == nullptr || !vx_buf_ok(in, in_len) ||
      !op_fits(op, TEE_MODE_ENCRYPT))
    return TEE_ERROR_BAD_PARAMETERS;
  uint8_t n[kMaxK];
  uint32_t k = 0;
  TEE_Result res = modulus_of(key, n, &k);
  if (res != TEE_SUCCESS) return res;
  uint8_t x[kMaxK];
  if (in_len > k || !as_number_below(in, in_len, n, k, x))
    return TEE_ERROR_SIGNATURE_INVALID;
  uint8_t m[kMaxK];
  if (exptmod(op, false, x, k, m) != TEE_SUCCESS)
    return TEE_ERROR_SIGNATURE_INVALID;
  if (!pkcs1) {
    const uint32_t skip = leading_zeros(m, k);
    return put(m + skip, k - skip, out, out_len);
  }
  // 00 01, at least 8 FF, 00, then the data.
  if (k < kPkcs1Overhead || m[0] != 0x00 || m[1] != 0x01)
    return TEE_ERROR_SIGNATURE_INVALID;
  uint32_t i = 2;
  while (i < k && m[i] == 0xFF) ++i;
  if (i == k || m[i] != 0x00 || i - 2 < 8) return TEE_ERROR_SIGNATURE_INVALID;
  ++i;
  return put(m + i, k - i, out, out_len);
}
