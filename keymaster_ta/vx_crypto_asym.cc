// RSA and ECDSA operations and key generation over the TEE operations.
// Not yet implemented: every entry answers TEE_ERROR_NOT_IMPLEMENTED.
#include "keymaster_ta/vx_crypto.h"

TEE_Result vx_rsa_begin(vx_crypto_ctx_t*, const vx_rsa_key_t*, uint32_t,
                        uint32_t) {
  return TEE_ERROR_NOT_IMPLEMENTED;
}

TEE_Result vx_rsa_finish(vx_crypto_ctx_t*, const uint8_t*, uint8_t*, uint32_t,
                         uint32_t*, uint32_t) {
  return TEE_ERROR_NOT_IMPLEMENTED;
}

TEE_Result vx_ecdsa_begin(vx_crypto_ctx_t*, const vx_ec_key_t*, uint32_t,
                          uint32_t) {
  return TEE_ERROR_NOT_IMPLEMENTED;
}

TEE_Result vx_ecdsa_finish(vx_crypto_ctx_t*, const uint8_t*, uint8_t*, uint32_t,
                           uint32_t*) {
  return TEE_ERROR_NOT_IMPLEMENTED;
}

TEE_Result vx_gen_rsa_key(vx_rsa_key_t*, uint32_t, uint32_t) {
  return TEE_ERROR_NOT_IMPLEMENTED;
}

TEE_Result vx_gen_ec_key(vx_ec_key_t*, uint32_t, uint32_t) {
  return TEE_ERROR_NOT_IMPLEMENTED;
}
