// Persistent objects in the selected secure storage.
// Not yet implemented: every command answers TEE_ERROR_NOT_IMPLEMENTED.
#include "keymaster_ta/vx_storage.h"

#include "keymaster_ta/vx_km_handlers.h"

TEE_Result vx_tee_km_uboot_loaddata(uint32_t, TEE_Param[TEE_NUM_PARAMS]) {
  return TEE_ERROR_NOT_IMPLEMENTED;
}

TEE_Result vx_tee_km_uboot_readdata(uint32_t, TEE_Param[TEE_NUM_PARAMS]) {
  return TEE_ERROR_NOT_IMPLEMENTED;
}

TEE_Result read_securedata(uint8_t, const char*, uint32_t, uint8_t*,
                           uint32_t*) {
  return TEE_ERROR_NOT_IMPLEMENTED;
}

TEE_Result write_securedata(uint8_t, const char*, uint32_t, const uint8_t*,
                            uint32_t) {
  return TEE_ERROR_NOT_IMPLEMENTED;
}
