// HMAC begin, update and finish over the shared operation context, and the
// one-shot HMAC-SHA-256 under the wrapping key (commands 122, 123, 124, 137).
#include "keymaster_ta/vx_crypto.h"
#include "keymaster_ta/vx_key_protect.h"
#include "keymaster_ta/vx_km_handlers.h"
#include "keymaster_ta/vx_ta_state.h"
#include "keymaster_ta/vx_trace.h"

namespace {

// Computes HMACs, either over several commands with the client's key or in one command with the
// TA's wrapping key. Both ways use the TA's single crypto context: begin clears it and starts the
// MAC, update feeds it, and finish writes the result and releases it. Errors release it as well,
// so after one the client must begin anew. The one-shot command goes through the same steps by
// itself and therefore ends whatever operation was open.
uint32_t min_u32(uint32_t a, uint32_t b) { return a < b ? a : b; }

}  // namespace

TEE_Result vx_tee_km_hmac_begin(uint32_t, TEE_Param params[TEE_NUM_PARAMS]) {
  vx_crypto_ctx_t* ctx = vx_ta_ctx();
  const uint32_t digest = params[1].value.a;
  if (digest < 2 || digest > 6) {
    // p0 holds the key reference, so the digest asked for is what is told.
    VX_ERR("Unknown algo =%d!", digest);
    vx_crypto_ctx_release(ctx);
    return TEE_ERROR_BAD_PARAMETERS;
  }
  // Drops an operation left open by an earlier command, so a client may begin again without
  // finishing.
  vx_crypto_ctx_release(ctx);
  // The HMAC identifiers run parallel to the digests: digest 4 gives TEE_ALG_HMAC_MD5 + 3, which
  // is TEE_ALG_HMAC_SHA256.
  TEE_Result res =
      vx_mac_begin(ctx, static_cast<const uint8_t*>(params[0].memref.buffer),
                   params[0].memref.size, nullptr, TEE_ALG_HMAC_MD5 + digest - 1);
  if (res != TEE_SUCCESS) {
    VX_ERR("invoke fail vx_mac_begin result (%x)--", res);
    vx_crypto_ctx_release(ctx);
  }
  return res;
}

TEE_Result vx_tee_km_hmac_update(uint32_t, TEE_Param params[TEE_NUM_PARAMS]) {
  vx_crypto_ctx_t* ctx = vx_ta_ctx();
  TEE_Result res =
      vx_mac_update(ctx, static_cast<const uint8_t*>(params[0].memref.buffer),
                    params[0].memref.size);
  if (res != TEE_SUCCESS) {
    VX_ERR("invoke fail vx_mac_update result (%x)--", res);
    vx_crypto_ctx_release(ctx);
  }
  return res;
}

TEE_Result vx_tee_km_hmac_finish(uint32_t, TEE_Param params[TEE_NUM_PARAMS]) {
  vx_crypto_ctx_t* ctx = vx_ta_ctx();
  // The MAC goes into p2; the capacity the client states in p3.a is honoured
  // only as far as the reference itself reaches.
  uint32_t len = min_u32(params[3].value.a, params[2].memref.size);
  // All data has come through update, hence the null input of length 0. The call gets the capacity
  // in len and leaves the MAC's length there.
  TEE_Result res =
      vx_mac_finish(ctx, nullptr, static_cast<uint8_t*>(params[2].memref.buffer),
                    0, &len, VX_MAC_COMPUTE);
  if (res == TEE_SUCCESS)
    params[3].value.a = len;
  else
    VX_ERR("invoke fail vx_mac_finish result (%x)--", res);
  // Released on success too; another MAC needs a new begin.
  vx_crypto_ctx_release(ctx);
  return res;
}

TEE_Result vx_tee_km_compute_hmac(uint32_t, TEE_Param params[TEE_NUM_PARAMS]) {
  static const char kFunc[] = "vx_tee_km_compute_hmac";
  vx_crypto_ctx_t* ctx = vx_ta_ctx();
  vx_crypto_ctx_release(ctx);
  // Here the reference's size alone sets the capacity, with no separately stated value.
  uint32_t len = params[2].memref.size;
  // The key is the TA's own, so the client passes only data.
  TEE_Result res = vx_mac_begin(ctx, keyblob_wrapping_key,
                                VX_KEYBLOB_WRAPPING_KEY_LEN, nullptr,
                                TEE_ALG_HMAC_SHA256);
  if (res != TEE_SUCCESS) {
    VX_ERR("%s:invoke vx_mac_begin fail result (%x)--", kFunc, res);
    goto out;
  }
  // p0 and then p1 go into one MAC, as if they were a single message; swapping them changes the
  // result.
  for (int i = 0; i < 2; ++i) {
    res = vx_mac_update(ctx,
                        static_cast<const uint8_t*>(params[i].memref.buffer),
                        params[i].memref.size);
    if (res != TEE_SUCCESS) {
      VX_ERR("%s:invoke fail vx_mac_update  result (%x)--", kFunc, res);
      goto out;
    }
  }
  res = vx_mac_finish(ctx, nullptr,
                      static_cast<uint8_t*>(params[2].memref.buffer), 0, &len,
                      VX_MAC_COMPUTE);
  if (res != TEE_SUCCESS) {
    VX_ERR("%s:invoke fail vx_mac_finish result (%x)--", kFunc, res);
    goto out;
  }
  // Reached only on success, so after an error p3.a keeps what the client passed.
  params[3].value.a = len;
out:
  vx_crypto_ctx_release(ctx);
  return res;
}
