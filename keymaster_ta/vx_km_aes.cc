// AES begin, update and finish over the shared operation context (commands
// 112, 113, 114). Commands 113 and 114 answer with keymaster error codes.
#include "keymaster_ta/vx_crypto.h"
#include "keymaster_ta/vx_km_common.h"
#include "keymaster_ta/vx_km_handlers.h"
#include "keymaster_ta/vx_ta_state.h"
#include "keymaster_ta/vx_trace.h"

namespace {

// Converts a TEE result to a keymaster code, cast back because the handlers return TEE_Result.
// Update and finish pass their results through it; begin returns its TEE codes unconverted.
TEE_Result km_result(TEE_Result res) {
  return static_cast<TEE_Result>(vx_tee_km_error_to_km(res));
}

}  // namespace

TEE_Result vx_tee_km_aes_begin(uint32_t, TEE_Param params[TEE_NUM_PARAMS]) {
  vx_crypto_ctx_t* ctx = vx_ta_ctx();
  const uint32_t purpose = params[0].value.a;
  const uint32_t block_mode = params[0].value.b;
  const uint8_t* key = static_cast<const uint8_t*>(params[1].memref.buffer);
  const uint32_t key_len = params[1].memref.size;
  const uint8_t* iv = static_cast<const uint8_t*>(params[2].memref.buffer);
  uint32_t algorithm = 0;
  switch (block_mode) {
    case KM_MODE_ECB: algorithm = TEE_ALG_AES_ECB_NOPAD; break;
    case KM_MODE_CBC: algorithm = TEE_ALG_AES_CBC_NOPAD; break;
    case KM_MODE_CTR: algorithm = TEE_ALG_AES_CTR; break;
    case KM_MODE_GCM: algorithm = TEE_ALG_AES_GCM; break;
    default:
      VX_ERR("Unknown algo =%d!", block_mode);
      return TEE_ERROR_BAD_PARAMETERS;
  }
  // Drops whatever operation the shared context still holds. An unknown mode has already returned
  // above and leaves that operation in place, while a refused IV below comes too late to keep it.
  vx_crypto_ctx_release(ctx);
  TEE_Result res;
  if (algorithm == TEE_ALG_AES_GCM) {
    res = vx_ae_begin(ctx, key, key_len, iv, params[2].memref.size, 0,
                      params[3].value.a, 0, algorithm, purpose);
  } else {
    // ECB takes no IV. The other modes need a whole block of it: the TEE
    // reads 16 bytes, so a shorter reference is refused here.
    if (algorithm == TEE_ALG_AES_ECB_NOPAD) {
      iv = nullptr;
    } else if (iv == nullptr || params[2].memref.size < VX_AES_BLOCK_SIZE) {
      VX_ERR("IV of %u bytes, need %u", params[2].memref.size,
             VX_AES_BLOCK_SIZE);
      return TEE_ERROR_BAD_PARAMETERS;
    }
    // The ECB and CBC algorithms chosen above are the NOPAD variants for either padding, so the
    // client's choice travels separately in this flag. Other padding values leave it as it stood
    // after the release.
    if (params[3].value.b == KM_PAD_PKCS7)
      ctx->no_padding = 0;
    else if (params[3].value.b == KM_PAD_NONE)
      ctx->no_padding = 1;
    res = vx_cipher_begin(ctx, key, key_len, iv, algorithm, purpose);
  }
  if (res != TEE_SUCCESS) vx_crypto_ctx_release(ctx);
  return res;
}

// The mode is read from params[0] again, not from the context, so the client must repeat the one
// it gave to begin.
TEE_Result vx_tee_km_aes_update(uint32_t, TEE_Param params[TEE_NUM_PARAMS]) {
  vx_crypto_ctx_t* ctx = vx_ta_ctx();
  const uint8_t* in = static_cast<const uint8_t*>(params[1].memref.buffer);
  uint8_t* out = static_cast<uint8_t*>(params[2].memref.buffer);
  uint32_t len = params[2].memref.size;
  TEE_Result res;
  if (params[0].value.a == KM_MODE_GCM) {
    const uint32_t aad = params[0].value.b;
    // Nonzero marks the input as additional authenticated data, which GCM authenticates without
    // producing output, so the output capacity is passed as 0.
    if (aad != 0) len = 0;
    res = vx_ae_update(ctx, in, out, params[1].memref.size, &len, aad);
  } else {
    res = vx_cipher_update(ctx, in, out, params[1].memref.size, &len);
  }
  // len enters as the output capacity and is handed back as the output size on success only; after
  // an error the client's own value stays.
  if (res == TEE_SUCCESS) params[2].memref.size = len;
  return km_result(res);
}

TEE_Result vx_tee_km_aes_finish(uint32_t, TEE_Param params[TEE_NUM_PARAMS]) {
  vx_crypto_ctx_t* ctx = vx_ta_ctx();
  uint8_t* out = static_cast<uint8_t*>(params[2].memref.buffer);
  uint32_t len = params[2].memref.size;
  TEE_Result res;
  if (params[0].value.a == KM_MODE_GCM) {
    uint32_t tag_len = params[3].memref.size;
    // Null input of length 0: all data has to go through update first, and this call only
    // completes the operation.
    res = vx_ae_finish(ctx, nullptr, out,
                       static_cast<uint8_t*>(params[3].memref.buffer), 0, &len,
                       &tag_len);
    if (res == TEE_SUCCESS) params[3].memref.size = tag_len;
  } else {
    res = vx_cipher_finish(ctx, out, &len);
  }
  if (res == TEE_SUCCESS) params[2].memref.size = len;
  // Runs on failure too, so a failed finish can't be retried; the client has to start again with
  // begin.
  vx_crypto_ctx_release(ctx);
  return km_result(res);
}
