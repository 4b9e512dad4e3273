// HMAC begin, update and finish, and the one-shot HMAC under the wrapping key.
// Not yet implemented: every command answers TEE_ERROR_NOT_IMPLEMENTED.
#include "keymaster_ta/vx_km_handlers.h"

TEE_Result vx_tee_km_hmac_begin(uint32_t, TEE_Param[TEE_NUM_PARAMS]) {
  return TEE_ERROR_NOT_IMPLEMENTED;
}

TEE_Result vx_tee_km_hmac_update(uint32_t, TEE_Param[TEE_NUM_PARAMS]) {
  return TEE_ERROR_NOT_IMPLEMENTED;
}

TEE_Result vx_tee_km_hmac_finish(uint32_t, TEE_Param[TEE_NUM_PARAMS]) {
  return TEE_ERROR_NOT_IMPLEMENTED;
}

TEE_Result vx_tee_km_compute_hmac(uint32_t, TEE_Param[TEE_NUM_PARAMS]) {
  return TEE_ERROR_NOT_IMPLEMENTED;
}
