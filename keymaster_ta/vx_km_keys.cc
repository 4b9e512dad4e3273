// Key generation, import, export and conversion to key records.
// Not yet implemented: every command answers TEE_ERROR_NOT_IMPLEMENTED.
#include "keymaster_ta/vx_km_handlers.h"

TEE_Result ta_cmd_generate_key(uint32_t, TEE_Param[TEE_NUM_PARAMS]) {
  return TEE_ERROR_NOT_IMPLEMENTED;
}

TEE_Result ta_cmd_import_key(uint32_t, TEE_Param[TEE_NUM_PARAMS]) {
  return TEE_ERROR_NOT_IMPLEMENTED;
}

TEE_Result ta_cmd_export_key(uint32_t, TEE_Param[TEE_NUM_PARAMS]) {
  return TEE_ERROR_NOT_IMPLEMENTED;
}

TEE_Result vx_tee_km_Keymaterial2vxKey(uint32_t, TEE_Param[TEE_NUM_PARAMS]) {
  return TEE_ERROR_NOT_IMPLEMENTED;
}
