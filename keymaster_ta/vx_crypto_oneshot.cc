// One-shot operations of the crypto layer.
#include "keymaster_ta/vx_crypto.h"
#include "keymaster_ta/vx_crypto_internal.h"
#include "keymaster_ta/vx_trace.h"

namespace {

bool is_aes_cipher(uint32_t algorithm) {
  return algorithm == TEE_ALG_AES_ECB_NOPAD ||
         algorithm == TEE_ALG_AES_CBC_NOPAD || algorithm == TEE_ALG_AES_CTR ||
         algorithm == TEE_ALG_AES_CTS;
}

// Whether in_len suits a one-shot run of the algorithm: whole blocks, except
// that CTS wants a partial last block and CTR (where allowed) any length.
bool oneshot_length_ok(uint32_t algorithm, uint32_t in_len, bool ctr_any) {
  if (algorithm == TEE_ALG_AES_CTS) return in_len % 16 != 0;
  if (algorithm == TEE_ALG_AES_CTR && ctr_any) return true;
  if (is_aes_cipher(algorithm)) return in_len % 16 == 0;
  return in_len % 8 == 0;
}

// The cipher one-shots: begin, then one final call over the whole input.
// The output has the input's length.
TEE_Result cipher_oneshot(const uint8_t* in, uint8_t* out, uint32_t in_len,
                          const uint8_t* key, uint32_t key_len,
                          const uint8_t* iv, uint32_t algorithm, uint32_t mode,
                          bool ctr_any) {
  if (!vx_buf_ok(in, in_len) || !vx_buf_ok(out, in_len))
    return TEE_ERROR_BAD_PARAMETERS;
  if (!oneshot_length_ok(algorithm, in_len, ctr_any))
    return TEE_ERROR_BAD_PARAMETERS;
  vx_crypto_ctx_t ctx = {};
  TEE_Result res = vx_cipher_begin(&ctx, key, key_len, iv, algorithm, mode);
  if (res == TEE_SUCCESS) {
    uint32_t out_len = in_len;
    res = TEE_CipherDoFinal(ctx.op, in, in_len, out, &out_len);
    if (res != TEE_SUCCESS)
      VX_ERR("TEE_CipherDoFinal failed with code 0x%x", res);
  }
  vx_crypto_ctx_release(&ctx);
  return res;
}

}  // namespace

TEE_Result vx_cipher_crypto(const uint8_t* in, uint8_t* out, uint32_t in_len,
                            const uint8_t* key, uint32_t key_len,
                            const uint8_t* iv, uint32_t algorithm,
                            uint32_t mode) {
  return cipher_oneshot(in, out, in_len, key, key_len, iv, algorithm, mode,
                        false);
}

TEE_Result aes_crypto(const uint8_t* in, uint8_t* out, uint32_t in_len,
                      const uint8_t* key, uint32_t key_len, const uint8_t* iv,
                      uint32_t algorithm, uint32_t mode) {
  if (!is_aes_cipher(algorithm)) return TEE_ERROR_BAD_PARAMETERS;
  return cipher_oneshot(in, out, in_len, key, key_len, iv, algorithm, mode,
                        true);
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
