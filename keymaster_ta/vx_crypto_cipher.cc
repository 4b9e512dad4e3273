// Symmetric ciphers and authenticated encryption over the TEE operations.
// Not yet implemented: every entry answers TEE_ERROR_NOT_IMPLEMENTED.
#include "keymaster_ta/vx_crypto.h"

TEE_Result vx_cipher_begin(vx_crypto_ctx_t*, const uint8_t*, uint32_t,
                           const uint8_t*, uint32_t, uint32_t) {
  return TEE_ERROR_NOT_IMPLEMENTED;
}

TEE_Result vx_cipher_update(vx_crypto_ctx_t*, const uint8_t*, uint8_t*,
                            uint32_t, uint32_t*) {
  return TEE_ERROR_NOT_IMPLEMENTED;
}

TEE_Result vx_cipher_buffer_update(vx_crypto_ctx_t*, const uint8_t*, uint8_t*,
                                   uint32_t, uint32_t*) {
  return TEE_ERROR_NOT_IMPLEMENTED;
}

TEE_Result vx_cipher_finish(vx_crypto_ctx_t*, uint8_t*, uint32_t*) {
  return TEE_ERROR_NOT_IMPLEMENTED;
}

TEE_Result vx_ae_begin(vx_crypto_ctx_t*, const uint8_t*, uint32_t,
                       const uint8_t*, uint32_t, uint32_t, uint32_t, uint32_t,
                       uint32_t, uint32_t) {
  return TEE_ERROR_NOT_IMPLEMENTED;
}

TEE_Result vx_ae_update(vx_crypto_ctx_t*, const uint8_t*, uint8_t*, uint32_t,
                        uint32_t*, uint32_t) {
  return TEE_ERROR_NOT_IMPLEMENTED;
}

TEE_Result vx_ae_finish(vx_crypto_ctx_t*, const uint8_t*, uint8_t*, uint8_t*,
                        uint32_t, uint32_t*, uint32_t*) {
  return TEE_ERROR_NOT_IMPLEMENTED;
}
