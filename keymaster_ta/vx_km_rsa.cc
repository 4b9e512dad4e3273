// RSA digest, begin and finish (commands 128, 129, 125, 127).
//
// Sign and verify with a digest run 128, 129..., 125, 127: command 125 ends
// the running digest into the held digest buffer before it sets up the RSA
// operation in the shared context, and command 127 signs or verifies that
// digest. Encryption, decryption and raw signing run 125, 127 on the input of
// command 127.

#include "keymaster_ta/vx_crypto.h"
#include "keymaster_ta/vx_key_protect.h"
#include "keymaster_ta/vx_km_common.h"
#include "keymaster_ta/vx_km_handlers.h"
#include "keymaster_ta/vx_libc.h"
#include "keymaster_ta/vx_ta_state.h"
#include "keymaster_ta/vx_trace.h"

namespace {

bool is_sign_or_verify(uint32_t mode) {
  return mode == VX_MODE_SIGN || mode == VX_MODE_VERIFY;
}

// Ends the operation: frees the held digest and releases the context.
void end_operation() {
  vx_ta_free_held_digest();
  vx_crypto_ctx_release(vx_ta_ctx());
}

}  // namespace

TEE_Result vx_tee_km_hash_begin(uint32_t, TEE_Param params[TEE_NUM_PARAMS]) {
  static const char kFunc[] = "vx_tee_km_hash_begin";
  vx_crypto_ctx_t* ctx = vx_ta_ctx();
  const uint32_t padding = params[0].value.b;
  const uint32_t digest = params[1].value.a;
  uint32_t algorithm = 0;
  TEE_Result res =
      vx_tee_km_rsa_alg(digest, padding, params[0].value.a, &algorithm);
  if (res != TEE_SUCCESS) {
    VX_ERR("%s: unsupport padding=%d digest=%d\n", kFunc, padding, digest);
    vx_crypto_ctx_release(ctx);
    return TEE_ERROR_BAD_PARAMETERS;
  }
  vx_crypto_ctx_release(ctx);
  res = vx_set_sign_mode(ctx, VX_SIGN_DIGEST);
  if (res != TEE_SUCCESS) {
    VX_ERR("---vx_set_sign_mode---FAILED! return value: 0x%x", res);
    goto fail;
  }
  res = vx_hash_begin(ctx, vx_tee_km_rsa_digest_alg(algorithm));
  if (res != TEE_SUCCESS) {
    VX_ERR("%s: FAILED! return value: 0x%x", kFunc, res);
    goto fail;
  }
  vx_ta_held_digest()->len =
      vx_tee_km_digest_len(vx_tee_km_rsa_digest_alg(algorithm));
  return TEE_SUCCESS;
fail:
  vx_crypto_ctx_release(ctx);
  return res;
}

TEE_Result vx_tee_km_hash_update(uint32_t, TEE_Param params[TEE_NUM_PARAMS]) {
  vx_crypto_ctx_t* ctx = vx_ta_ctx();
  TEE_Result res =
      vx_hash_update(ctx, static_cast<const uint8_t*>(params[0].memref.buffer),
                     params[0].memref.size);
  if (res != TEE_SUCCESS) {
    VX_ERR("%s: FAILED! return value: 0x%x", "vx_tee_km_hash_update", res);
    vx_crypto_ctx_release(ctx);
  }
  return res;
}

TEE_Result vx_tee_km_rsa_begin(uint32_t, TEE_Param params[TEE_NUM_PARAMS]) {
  static const char kFunc[] = "vx_tee_km_rsa_begin";
  vx_crypto_ctx_t* ctx = vx_ta_ctx();
  vx_held_digest_t* held = vx_ta_held_digest();
  const uint32_t purpose = params[0].value.a;
  const uint32_t padding = params[0].value.b;
  const uint32_t digest = params[1].value.a;
  uint32_t algorithm = 0;
  uint32_t mode = 0;
  vx_rsa_key_t* key = nullptr;
  const TEE_Result alg_res =
      vx_tee_km_rsa_alg(digest, padding, purpose, &algorithm);
  TEE_Result res = TEE_SUCCESS;
  // The record comes from the client (command 130 made it); it is copied
  // into TA memory, and a reference too small to hold one is refused.
  if (params[2].memref.buffer == nullptr ||
      params[2].memref.size < sizeof(vx_rsa_key_t)) {
    VX_ERR("key record needs %u bytes, reference holds %u",
           static_cast<uint32_t>(sizeof(vx_rsa_key_t)), params[2].memref.size);
    res = TEE_ERROR_SHORT_BUFFER;
    goto fail;
  }
  key = static_cast<vx_rsa_key_t*>(
      TEE_Malloc(sizeof(vx_rsa_key_t), TEE_MALLOC_FILL_ZERO));
  if (key == nullptr) {
    VX_ERR("%s: Malloc memory FAILED!", kFunc);
    res = TEE_ERROR_OUT_OF_MEMORY;
    goto fail;
  }
  memcpy(key, params[2].memref.buffer, sizeof(vx_rsa_key_t));
  res = decrypt_rsa_key(key);
  if (res != TEE_SUCCESS) {
    VX_ERR("---decrypt_rsa_key---FAILED! return value: 0x%x", res);
    goto fail;
  }
  if (alg_res != TEE_SUCCESS) {
    VX_ERR("vx_tee_km_rsa_begin: unsupport padding=%d digest=%d\n", padding,
           digest);
    res = TEE_ERROR_BAD_PARAMETERS;
    goto fail;
  }
  res = get_op_mode(purpose, &mode);
  if (res != TEE_SUCCESS) goto fail;
  if (is_sign_or_verify(mode) && digest != KM_DIGEST_NONE) {
    // A buffer left by an operation that never finished is dropped; the
    // length set by command 128 for the digest now running is kept.
    if (held->buf != nullptr) {
      TEE_Free(held->buf);
      held->buf = nullptr;
    }
    held->buf = static_cast<uint8_t*>(TEE_Malloc(held->len, 0));
    if (held->buf == nullptr) {
      VX_ERR("%s: Malloc memory FAILED!", kFunc);
      res = TEE_ERROR_OUT_OF_MEMORY;
      goto fail;
    }
    uint32_t len = held->len;
    res = vx_hash_finish(ctx, nullptr, held->buf, 0, &len);
    if (res != TEE_SUCCESS) {
      VX_ERR("vx_hash_finish FAILED! return value: 0x%x", res);
      goto fail;
    }
    held->len = len;
    vx_crypto_ctx_release(ctx);
  } else if (is_sign_or_verify(mode)) {
    res = vx_set_sign_mode(ctx, VX_SIGN_RAW);
    if (res != TEE_SUCCESS) {
      VX_ERR("---vx_set_sign_mode---FAILED! return value: 0x%x", res);
      goto fail;
    }
  } else {
    vx_crypto_ctx_release(ctx);
  }
  res = vx_rsa_begin(ctx, key, algorithm, mode);
  if (res != TEE_SUCCESS) {
    VX_ERR("---vx_rsa_begin---FAILED! return value: 0x%x", res);
    goto fail;
  }
  vx_wipe(key, sizeof(*key));
  TEE_Free(key);
  params[3].value.a = 0;
  params[3].value.b = 0;
  return TEE_SUCCESS;
fail:
  vx_wipe(key, sizeof(*key));
  if (key != nullptr) TEE_Free(key);
  end_operation();
  return res;
}

TEE_Result vx_tee_km_rsa_finish(uint32_t, TEE_Param params[TEE_NUM_PARAMS]) {
  vx_crypto_ctx_t* ctx = vx_ta_ctx();
  vx_held_digest_t* held = vx_ta_held_digest();
  const uint32_t padding = params[0].value.b;
  const uint32_t digest = params[1].value.a;
  uint8_t* out = static_cast<uint8_t*>(params[3].memref.buffer);
  const uint32_t cap = params[3].memref.size;
  params[3].memref.size = 0;
  uint32_t mode = 0;
  const uint8_t* in = nullptr;
  uint32_t in_len = 0;
  uint32_t salt = 0;
  uint32_t len = cap;
  TEE_Result res = get_op_mode(params[0].value.a, &mode);
  if (res != TEE_SUCCESS) {
    // Reported through the empty output only.
    res = TEE_SUCCESS;
    goto out;
  }
  if (mode == VX_MODE_VERIFY && cap == 0) {
    VX_ERR("Empty signature!!");
    res = TEE_ERROR_BAD_PARAMETERS;
    goto out;
  }
  if (is_sign_or_verify(mode) && digest != KM_DIGEST_NONE) {
    if (held->buf == nullptr) {
      VX_ERR("digest is null");
      res = TEE_ERROR_BAD_PARAMETERS;
      goto out;
    }
    in = held->buf;
    in_len = held->len;
    salt = held->len;  // PSS salt as long as the digest
  } else {
    in = static_cast<const uint8_t*>(params[2].memref.buffer);
    in_len = params[2].memref.size;
  }
  res = vx_rsa_finish(ctx, in, out, in_len, &len, salt);
  if (res != TEE_SUCCESS) {
    VX_ERR("---vx_rsa_finish---FAILED! return value: 0x%x", res);
    // A signature that does not verify is reported by the empty output.
    if (res == TEE_ERROR_SIGNATURE_INVALID) res = TEE_SUCCESS;
    goto out;
  }
  if (padding == KM_PAD_NONE && len < cap) {
    // Raw results are as long as the modulus: right-aligned, zeros in front.
    uint8_t* tmp = static_cast<uint8_t*>(TEE_Malloc(len, 0));
    if (tmp == nullptr) {
      VX_ERR("vx_tee_km_rsa_finish: Malloc memory FAILED!");
      res = TEE_ERROR_OUT_OF_MEMORY;
      goto out;
    }
    memcpy(tmp, out, len);
    memset(out, 0, cap - len);
    memcpy(out + (cap - len), tmp, len);
    vx_wipe(tmp, len);  // a decrypted block
    TEE_Free(tmp);
    len = cap;
  }
  params[3].memref.size = len;
out:
  end_operation();
  return res;
}
