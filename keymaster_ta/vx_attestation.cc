// Attestation key, certificate chain and signatures over certificate contents.
// Not yet implemented: every command answers TEE_ERROR_NOT_IMPLEMENTED.
#include "keymaster_ta/vx_km_handlers.h"
#include "keymaster_ta/vx_storage.h"

TEE_Result vx_tee_km_x509_sign(uint32_t, TEE_Param[TEE_NUM_PARAMS]) {
  return TEE_ERROR_NOT_IMPLEMENTED;
}

TEE_Result vx_tee_km_attestationkey(uint32_t, TEE_Param[TEE_NUM_PARAMS]) {
  return TEE_ERROR_NOT_IMPLEMENTED;
}

TEE_Result vx_tee_km_get_cert_chain(uint32_t, TEE_Param[TEE_NUM_PARAMS]) {
  return TEE_ERROR_NOT_IMPLEMENTED;
}

void vx_attestation_cache_reset(void) {}
