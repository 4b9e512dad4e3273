// AES begin, update and finish over the shared operation context.
// Not yet implemented: every command answers TEE_ERROR_NOT_IMPLEMENTED.
#include "keymaster_ta/vx_km_handlers.h"

TEE_Result vx_tee_km_aes_begin(uint32_t, TEE_Param[TEE_NUM_PARAMS]) {
  return TEE_ERROR_NOT_IMPLEMENTED;
}

TEE_Result vx_tee_km_aes_update(uint32_t, TEE_Param[TEE_NUM_PARAMS]) {
  return TEE_ERROR_NOT_IMPLEMENTED;
}

TEE_Result vx_tee_km_aes_finish(uint32_t, TEE_Param[TEE_NUM_PARAMS]) {
  return TEE_ERROR_NOT_IMPLEMENTED;
}
