// Digests and MACs over the TEE operations.

#include "keymaster_ta/vx_crypto.h"
#include "keymaster_ta/vx_crypto_internal.h"
#include "keymaster_ta/vx_libc.h"
#include "keymaster_ta/vx_trace.h"

namespace {

// Shortest HMAC key in bytes the GP API allows, by digest digit (1 MD5 ..
// 6 SHA-512): 64, 80, 112, 192, 256 and 256 bits. All are within a block.
uint32_t hmac_min_key_len(uint32_t d) {
  static const uint32_t kMin[] = {0, 8, 10, 14, 24, 32, 32};
  return d <= 6 ? kMin[d] : 0;
}
// The larger of the two block sizes vx_mac_begin picks from, so its key buffer holds any key that
// is not hashed first, and any digest, which is at most 64 bytes.
constexpr uint32_t kMaxHmacBlockSize = 128;

// Relies on the six HMAC identifiers being consecutive, as does the digit arithmetic in
// vx_mac_begin.
bool is_hmac(uint32_t algorithm) {
  return algorithm >= TEE_ALG_HMAC_MD5 && algorithm <= TEE_ALG_HMAC_SHA512;
}

// MAC length of a MAC algorithm; 0 for anything else.
uint32_t mac_len_of(uint32_t algorithm) {
  // CMAC gives one AES block. An HMAC gives its digest's length through the low digit, so
  // TEE_ALG_HMAC_SHA1 with digit 2 gives 20.
  if (algorithm == TEE_ALG_AES_CMAC) return 16;
  return is_hmac(algorithm) ? vx_digest_len(algorithm & 0xF) : 0;
}

}  // namespace

TEE_Result vx_hash_begin(vx_crypto_ctx_t* ctx, uint32_t algorithm) {
  if (ctx == nullptr) return TEE_ERROR_BAD_PARAMETERS;
  TEE_OperationHandle op = TEE_HANDLE_NULL;
  // A digest has no key, hence the key size of 0. The new operation is allocated before the
  // context is touched, so on failure the context keeps what it held.
  TEE_Result res = TEE_AllocateOperation(&op, algorithm, TEE_MODE_DIGEST, 0);
  if (res != TEE_SUCCESS) {
    VX_ERR("TEE_AllocateOperation failed with code 0x%x", res);
    return res;
  }
  vx_ctx_store(ctx, op, TEE_HANDLE_NULL, algorithm, 0);
  return TEE_SUCCESS;
}

TEE_Result vx_hash_update(vx_crypto_ctx_t* ctx, const uint8_t* data,
                          uint32_t len) {
  // TEE_DigestUpdate returns no code, so bad input has to be turned away here. An empty chunk may
  // have a null pointer.
  if (!vx_buf_ok(data, len) || !vx_ctx_ready(ctx, TEE_OPERATION_DIGEST, false))
    return TEE_ERROR_BAD_PARAMETERS;
  TEE_DigestUpdate(ctx->op, data, len);
  return TEE_SUCCESS;
}

TEE_Result vx_hash_finish(vx_crypto_ctx_t* ctx, const uint8_t* last_chunk,
                          uint8_t* out, uint32_t last_chunk_len,
                          uint32_t* out_len) {
  // out_len is the capacity on entry and the digest length on return. It is tested first because
  // the check of out reads through it.
  if (out_len == nullptr || !vx_buf_ok(last_chunk, last_chunk_len) ||
      !vx_buf_ok(out, *out_len) ||
      !vx_ctx_ready(ctx, TEE_OPERATION_DIGEST, false))
    return TEE_ERROR_BAD_PARAMETERS;
  TEE_Result res =
      TEE_DigestDoFinal(ctx->op, last_chunk, last_chunk_len, out,
                        VxTeeLen(out_len).ptr());
  if (res != TEE_SUCCESS)
    VX_ERR("TEE_DigestDoFinal failed with code 0x%x", res);
  return res;
}

TEE_Result vx_mac_begin(vx_crypto_ctx_t* ctx, const uint8_t* key,
                        uint32_t key_len, const uint8_t* iv,
                        uint32_t algorithm) {
  if (ctx == nullptr || key == nullptr || key_len == 0 ||
      (algorithm >> 28) != 3 || mac_len_of(algorithm) == 0)
    return TEE_ERROR_BAD_PARAMETERS;
  TEE_Attribute attr;
  TEE_OperationHandle op = TEE_HANDLE_NULL;
  TEE_ObjectHandle obj = TEE_HANDLE_NULL;
  TEE_Result res;
  if (algorithm == TEE_ALG_AES_CMAC) {
    if (key_len != 16 && key_len != 24 && key_len != 32)
      return TEE_ERROR_BAD_PARAMETERS;
    TEE_InitRefAttribute(&attr, TEE_ATTR_SECRET_VALUE, key, key_len);
    res = vx_setup_key_op(__func__, TEE_TYPE_AES, key_len * 8, &attr, 1,
                          algorithm, TEE_MODE_MAC, key_len * 8, &op, &obj);
    if (res != TEE_SUCCESS) return res;
    TEE_MACInit(op, iv, iv != nullptr ? VX_AES_BLOCK_SIZE : 0);
  } else {
    const uint32_t d = algorithm & 0xF;
    const uint32_t block = d >= 5 ? 128 : 64;  // SHA-384 and SHA-512: 128
    // The key as the TEE gets it: a long key's digest, or the key itself
    // zero-extended to the TEE's minimum. HMAC pads every key with zeros
    // to the block size, so neither step changes the MAC.
    uint8_t used[kMaxHmacBlockSize] = {0};
    uint32_t used_len;
    if (key_len > block) {
      used_len = vx_digest_len(d);
      res = vx_hash_crypto(key, used, key_len, used_len, TEE_ALG_MD5 + d - 1);
      if (res != TEE_SUCCESS) {
        VX_ERR("Hash long keys failed.");
        return res;
      }
    } else {
      memcpy(used, key, key_len);
      used_len = key_len;
    }
    if (used_len < hmac_min_key_len(d)) used_len = hmac_min_key_len(d);
    TEE_InitRefAttribute(&attr, TEE_ATTR_SECRET_VALUE, used, used_len);
    res = vx_setup_key_op(__func__, TEE_TYPE_HMAC_MD5 + d - 1, used_len * 8,
                          &attr, 1, algorithm, TEE_MODE_MAC, used_len * 8, &op,
                          &obj);
    vx_wipe(used, sizeof(used));
    if (res != TEE_SUCCESS) return res;
    TEE_MACInit(op, nullptr, 0);
  }
  vx_ctx_store(ctx, op, obj, algorithm, 0);
  return TEE_SUCCESS;
}

TEE_Result vx_mac_update(vx_crypto_ctx_t* ctx, const uint8_t* data,
                         uint32_t len) {
  if (!vx_buf_ok(data, len) || !vx_ctx_ready(ctx, TEE_OPERATION_MAC, true))
    return TEE_ERROR_BAD_PARAMETERS;
  TEE_MACUpdate(ctx->op, data, len);
  return TEE_SUCCESS;
}

TEE_Result vx_mac_finish(vx_crypto_ctx_t* ctx, const uint8_t* data,
                         uint8_t* mac, uint32_t data_len, uint32_t* mac_len,
                         uint32_t mode) {
  // data is an optional last chunk. mac_len is capacity and result when computing, but just the
  // length of the given MAC when comparing.
  if (mac_len == nullptr || !vx_buf_ok(data, data_len) ||
      !vx_ctx_ready(ctx, TEE_OPERATION_MAC, true))
    return TEE_ERROR_BAD_PARAMETERS;
  const uint32_t full = mac_len_of(ctx->algorithm);
  TEE_Result res;
  if (mode == VX_MAC_COMPUTE) {
    // The caller's capacity is honoured: the TEE writes the full MAC.
    if (*mac_len < full) {
      *mac_len = full;
      return TEE_ERROR_SHORT_BUFFER;
    }
    // Tested after the capacity, so a call with a null mac and a length of 0 learns the needed
    // size. The TEE operation is not finished by that and can be completed by a second call.
    if (mac == nullptr) return TEE_ERROR_BAD_PARAMETERS;
    vx_tee_len_t n = full;
    res = TEE_MACComputeFinal(ctx->op, data, data_len, mac, &n);
    if (res != TEE_SUCCESS) {
      VX_ERR("TEE_MACComputeFinal failed with code 0x%x", res);
      return res;
    }
    *mac_len = n;
    return TEE_SUCCESS;
  }
  if (mode == VX_MAC_COMPARE) {
    if (!vx_buf_ok(mac, *mac_len)) return TEE_ERROR_BAD_PARAMETERS;
    // The caller's length goes to the TEE as given, so a truncated MAC does not match.
    res = TEE_MACCompareFinal(ctx->op, data, data_len, mac, *mac_len);
    if (res != TEE_SUCCESS)
      VX_ERR("TEE_MACCompareFinal failed with code 0x%x", res);
    return res;
  }
  VX_ERR("Unsupport mode: 0x%x", mode);
  return TEE_ERROR_BAD_PARAMETERS;
}
