// RSA digest, begin and finish.
// Not yet implemented: every command answers TEE_ERROR_NOT_IMPLEMENTED.
#include "keymaster_ta/vx_km_handlers.h"

TEE_Result vx_tee_km_rsa_begin(uint32_t, TEE_Param[TEE_NUM_PARAMS]) {
  return TEE_ERROR_NOT_IMPLEMENTED;
}

TEE_Result vx_tee_km_rsa_finish(uint32_t, TEE_Param[TEE_NUM_PARAMS]) {
  return TEE_ERROR_NOT_IMPLEMENTED;
}

TEE_Result vx_tee_km_hash_begin(uint32_t, TEE_Param[TEE_NUM_PARAMS]) {
  return TEE_ERROR_NOT_IMPLEMENTED;
}

TEE_Result vx_tee_km_hash_update(uint32_t, TEE_Param[TEE_NUM_PARAMS]) {
  return TEE_ERROR_NOT_IMPLEMENTED;
}
