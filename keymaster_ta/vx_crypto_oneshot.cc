// One-shot operations of the crypto layer.
// Not yet implemented: every entry answers TEE_ERROR_NOT_IMPLEMENTED.
#include "keymaster_ta/vx_crypto.h"

TEE_Result vx_cipher_crypto(const uint8_t*, uint8_t*, uint32_t, const uint8_t*,
                            uint32_t, const uint8_t*, uint32_t, uint32_t) {
  return TEE_ERROR_NOT_IMPLEMENTED;
}

TEE_Result aes_crypto(const uint8_t*, uint8_t*, uint32_t, const uint8_t*,
                      uint32_t, const uint8_t*, uint32_t, uint32_t) {
  return TEE_ERROR_NOT_IMPLEMENTED;
}

TEE_Result vx_hash_crypto(const uint8_t*, uint8_t*, uint32_t, uint32_t,
                          uint32_t) {
  return TEE_ERROR_NOT_IMPLEMENTED;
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
