// One-shot operations of the crypto layer.
// Not yet implemented: every entry answers TEE_ERROR_NOT_IMPLEMENTED.
#include "keymaster_ta/vx_crypto.h"
#include "keymaster_ta/vx_crypto_internal.h"
#include "keymaster_ta/vx_trace.h"

TEE_Result vx_cipher_crypto(const uint8_t*, uint8_t*, uint32_t, const uint8_t*,
                            uint32_t, const uint8_t*, uint32_t, uint32_t) {
  return TEE_ERROR_NOT_IMPLEMENTED;
}

TEE_Result aes_crypto(const uint8_t*, uint8_t*, uint32_t, const uint8_t*,
                      uint32_t, const uint8_t*, uint32_t, uint32_t) {
  return TEE_ERROR_NOT_IMPLEMENTED;
}

TEE_Result vx_hash_crypto(const uint8_t* in, uint8_t* out, uint32_t in_len,
                          uint32_t out_len, uint32_t algorithm) {
  if (!vx_buf_ok(in, in_len) || out == nullptr) return TEE_ERROR_BAD_PARAMETERS;
  vx_crypto_ctx_t* ctx = static_cast<vx_crypto_ctx_t*>(
      TEE_Malloc(sizeof(vx_crypto_ctx_t), TEE_MALLOC_FILL_ZERO));
  if (ctx == nullptr) {
    VX_ERR("Malloc context memory FAILED!");
    return TEE_ERROR_OUT_OF_MEMORY;
  }
  uint32_t out_size = out_len;
  TEE_Result res = vx_hash_begin(ctx, algorithm);
  if (res != TEE_SUCCESS) {
    VX_ERR("---vx_hash_begin---FAILED! return value: 0x%x", res);
    goto out;
  }
  res = vx_hash_update(ctx, in, in_len);
  if (res != TEE_SUCCESS) {
    VX_ERR("---vx_hash_update---FAILED! return value: 0x%x", res);
    goto out;
  }
  res = vx_hash_finish(ctx, nullptr, out, 0, &out_size);
  if (res != TEE_SUCCESS) {
    VX_ERR("---vx_hash_finish---FAILED! return value: 0x%x", res);
    goto out;
  }
  if (out_size != out_len) {
    VX_ERR("out_size:%d != out_len:%d", static_cast<int>(out_size),
           static_cast<int>(out_len));
    res = TEE_ERROR_GENERIC;
  }
out:
  vx_crypto_ctx_release(ctx);
  TEE_Free(ctx);
  return res;
}

TEE_Result vx_mac_crypto(const uint8_t*, uint8_t*, uint32_t, uint32_t*,
                         const uint8_t*, uint32_t, const uint8_t*, uint32_t) {
  return TEE_ERROR_NOT_IMPLEMENTED;
}

TEE_Result vx_rsa_crypto(const uint8_t*, uint8_t*, uint32_t, uint32_t*,
                         const vx_rsa_key_t*, uint32_t, uint32_t) {
  return TEE_ERROR_NOT_IMPLEMENTED;
}

TEE_Result vx_rsa_sign(const uint8_t*, uint8_t*, uint32_t, uint32_t*,
                       const vx_rsa_key_t*, uint32_t, uint32_t, uint32_t) {
  return TEE_ERROR_NOT_IMPLEMENTED;
}

TEE_Result vx_ecdsa_sign(const uint8_t*, uint8_t*, uint32_t, uint32_t*,
                         const vx_ec_key_t*, uint32_t, uint32_t) {
  return TEE_ERROR_NOT_IMPLEMENTED;
}

TEE_Result vx_pkcs5_pbkdf2_hmac(const uint8_t*, uint32_t, const uint8_t*,
                                uint32_t, uint32_t, uint32_t, uint32_t,
                                uint8_t*) {
  return TEE_ERROR_NOT_IMPLEMENTED;
}

TEE_Result vx_hkdf_genkey(const uint8_t*, uint32_t, const uint8_t*, uint32_t,
                          const uint8_t*, uint32_t, uint32_t, uint32_t,
                          uint8_t*) {
  return TEE_ERROR_NOT_IMPLEMENTED;
}

TEE_Result vx_ecdh_genkey(const uint8_t*, const uint8_t*, const uint8_t*,
                          uint32_t, uint32_t, uint32_t, uint8_t*) {
  return TEE_ERROR_NOT_IMPLEMENTED;
}
