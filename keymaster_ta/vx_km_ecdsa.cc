// ECDSA digest and compute (commands 135, 136, 132). With a digest the
// client runs 135, 136..., 132; without one, 132 signs or verifies its
// message as it is.
#include "keymaster_ta/vx_crypto.h"
#include "keymaster_ta/vx_key_codec.h"
#include "keymaster_ta/vx_key_protect.h"
#include "keymaster_ta/vx_libc.h"
#include "keymaster_ta/vx_km_common.h"
#include "keymaster_ta/vx_km_handlers.h"
#include "keymaster_ta/vx_ta_state.h"
#include "keymaster_ta/vx_trace.h"

// Hashes a message piece by piece and signs or verifies it with an EC key the client sends as DER.
// The crypto context from vx_ta_ctx() links the calls: begin opens a hash in it, updates feed it,
// and compute takes the digest out, then reuses the same context for the ECDSA operation. With
// digest 0 compute needs no earlier call and takes its input from slot 2. A failure in any of the
// three handlers releases the context, so a hash sequence must then restart from begin.
TEE_Result vx_tee_km_echash_begin(uint32_t, TEE_Param params[TEE_NUM_PARAMS]) {
  vx_crypto_ctx_t* ctx = vx_ta_ctx();
  const uint32_t digest = params[1].value.a;
  // Digests run from 2 (SHA-1) to 6 (SHA-512); 0 needs no hash sequence and 1 (MD5) is refused.
  if (digest < 2 || digest > 6) {
    VX_ERR(" vx_tee_km_ecdsa_finish vx_tee_km_ecdsa_finish: unsupport digest: "
           "%d\n",
           digest);
    vx_crypto_ctx_release(ctx);
    return TEE_ERROR_BAD_PARAMETERS;
  }
  // Drops whatever an abandoned sequence left in the context before the new hash starts.
  vx_crypto_ctx_release(ctx);
  // The TEE digest identifiers are consecutive from MD5, so digest 4 gives TEE_ALG_MD5 + 3, which
  // is SHA-256.
  TEE_Result res = vx_hash_begin(ctx, TEE_ALG_MD5 + digest - 1);
  if (res != TEE_SUCCESS) {
    VX_ERR("%s: FAILED! return value: 0x%x", "vx_tee_km_echash_begin", res);
    vx_crypto_ctx_release(ctx);
  }
  return res;
}

TEE_Result vx_tee_km_echash_update(uint32_t, TEE_Param params[TEE_NUM_PARAMS]) {
  vx_crypto_ctx_t* ctx = vx_ta_ctx();
  TEE_Result res =
      vx_hash_update(ctx, static_cast<const uint8_t*>(params[0].memref.buffer),
                     params[0].memref.size);
  if (res != TEE_SUCCESS) {
    VX_ERR("%s: FAILED! return value: 0x%x", "vx_tee_km_echash_update", res);
    vx_crypto_ctx_release(ctx);
  }
  return res;
}

TEE_Result vx_tee_km_ecdsa_compute(uint32_t, TEE_Param params[TEE_NUM_PARAMS]) {
  vx_crypto_ctx_t* ctx = vx_ta_ctx();
  const uint32_t digest = params[1].value.a;
  const uint32_t purpose = params[1].value.b;
  const uint8_t* key_der = static_cast<const uint8_t*>(params[0].memref.buffer);
  uint8_t* sig = static_cast<uint8_t*>(params[3].memref.buffer);
  vx_ec_key_t* key = nullptr;
  uint8_t* digest_buf = nullptr;
  uint32_t digest_len = 0;
  uint32_t algorithm = 0;
  const uint8_t* in = nullptr;
  uint32_t in_len = 0;
  // Signature length: the room in slot 3 when signing, the size of the client's signature when
  // verifying.
  uint32_t len = params[3].memref.size;
  TEE_Result res = TEE_SUCCESS;
  if (purpose > KM_PURPOSE_VERIFY) {
    VX_ERR("vx_tee_km_ecdsa_begin: unsupport purpose: %d\n", purpose);
    res = TEE_ERROR_BAD_PARAMETERS;
    goto out;
  }
  if (purpose == KM_PURPOSE_VERIFY && params[3].memref.size == 0) {
    VX_ERR("Empty signature!!");
    res = TEE_ERROR_BAD_PARAMETERS;
    goto out;
  }
  key = static_cast<vx_ec_key_t*>(
      TEE_Malloc(sizeof(vx_ec_key_t), TEE_MALLOC_FILL_ZERO));
  if (key == nullptr) {
    VX_ERR("Malloc ec_key memory FAILED!");
    res = TEE_ERROR_OUT_OF_MEMORY;
    goto out;
  }
  if (purpose == KM_PURPOSE_SIGN || purpose == KM_PURPOSE_VERIFY) {
    if (key_der == nullptr) {
      res = TEE_ERROR_BAD_PARAMETERS;
    } else {
      res = purpose == KM_PURPOSE_SIGN
                ? vx_ec_prikey_decode(key_der, params[0].memref.size, key)
                : vx_ec_pubkey_decode(key_der, params[0].memref.size, key);
    }
    if (res != TEE_SUCCESS) {
      VX_ERR(" vx_tee_km_ecdsa_begin fail ec key decode result:%d", res);
      goto out;
    }
  }
  // Runs for verification too; a public key has d_len 0, for which the hook returns at once.
  res = decrypt_ec_key(key);
  if (res != TEE_SUCCESS) {
    VX_ERR(" decrypt_ec_key fail  result:%d", res);
    goto out;
  }
  // Has to follow the decoding, which supplies key_size.
  algorithm = vx_tee_km_ecdsa_alg(digest, key->key_size);
  switch (digest) {
    case 3: digest_len = 28; break;
    case 4: digest_len = 32; break;
    case 5: digest_len = 48; break;
    case 6: digest_len = 64; break;
    // Covers SHA-1, and also digest 0, where the buffer is allocated but not used.
    default: digest_len = 20; break;
  }
  digest_buf = static_cast<uint8_t*>(TEE_Malloc(digest_len, 0));
  if (digest_buf == nullptr) {
    VX_ERR("Malloc digest memory FAILED!");
    res = TEE_ERROR_OUT_OF_MEMORY;
    goto out;
  }
  if (digest != KM_DIGEST_NONE) {
    // No message bytes are left to add, hence the null input of length 0; the digest lands in
    // digest_buf.
    res = vx_hash_finish(ctx, nullptr, digest_buf, 0, &digest_len);
    if (res != TEE_SUCCESS) {
      VX_ERR("vx_hash_finish FAILED! return value: 0x%x", res);
      goto out;
    }
    in = digest_buf;
    in_len = digest_len;
  } else {
    in = static_cast<const uint8_t*>(params[2].memref.buffer);
    in_len = params[2].memref.size;
  }
  // The digest is already copied out, so the hash can go; the ECDSA operation needs the context
  // next.
  vx_crypto_ctx_release(ctx);
  res = vx_ecdsa_begin(ctx, key, algorithm, purpose);
  if (res != TEE_SUCCESS) {
    VX_ERR("vx_tee_km_ecdsa_begin vx_ecdsa_begin fail result:(%d)", res);
    goto out;
  }
  res = vx_ecdsa_finish(ctx, in, sig, in_len, &len);
  if (res != TEE_SUCCESS) {
    VX_ERR("--vx_ecdsa_finish---FAILED! return value: 0x%x", res);
    goto out;
  }
  params[1].value.a = len;
  // A new signature's length also goes with its reference.
  if (purpose == KM_PURPOSE_SIGN) params[3].memref.size = len;
out:
  vx_wipe(key, sizeof(*key));
  if (key != nullptr) TEE_Free(key);
  if (digest_buf != nullptr) TEE_Free(digest_buf);
  // Reached on success as well, so no hash or key operation outlives the command.
  vx_crypto_ctx_release(ctx);
  return res;
}
