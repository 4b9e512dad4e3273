// Digests and MACs over the TEE operations.
// Not yet implemented: every entry answers TEE_ERROR_NOT_IMPLEMENTED.
#include "keymaster_ta/vx_crypto.h"

TEE_Result vx_hash_begin(vx_crypto_ctx_t*, uint32_t) {
  return TEE_ERROR_NOT_IMPLEMENTED;
}

TEE_Result vx_hash_update(vx_crypto_ctx_t*, const uint8_t*, uint32_t) {
  return TEE_ERROR_NOT_IMPLEMENTED;
}

TEE_Result vx_hash_finish(vx_crypto_ctx_t*, const uint8_t*, uint8_t*, uint32_t,
                          uint32_t*) {
  return TEE_ERROR_NOT_IMPLEMENTED;
}

TEE_Result vx_mac_begin(vx_crypto_ctx_t*, const uint8_t*, uint32_t,
                        const uint8_t*, uint32_t) {
  return TEE_ERROR_NOT_IMPLEMENTED;
}

TEE_Result vx_mac_update(vx_crypto_ctx_t*, const uint8_t*, uint32_t) {
  return TEE_ERROR_NOT_IMPLEMENTED;
}

TEE_Result vx_mac_finish(vx_crypto_ctx_t*, const uint8_t*, uint8_t*, uint32_t,
                         uint32_t*, uint32_t) {
  return TEE_ERROR_NOT_IMPLEMENTED;
}
