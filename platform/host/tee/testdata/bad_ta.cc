// Declares a heap size that its properties contradict.
#include "ta_header.h"
#include "tee_internal_api.h"
#include "test_ta.h"

TEE_TA_DECLARE(0x4000, 0x10000,
               TEE_TA_FLAG_USER_MODE | TEE_TA_FLAG_SINGLE_INSTANCE | TEE_TA_FLAG_MULTI_SESSION,
               BAD_TA_UUID);
// TEE_TA_DECLARE above gives 0x10000 (65536 bytes) and this property 0x20000 (131072), twice as
// much; stack and flags stay free of conflict, as no property here names them. The entry points
// below only complete the TA.
TEE_TA_DECLARE_PROPERTIES(TEE_TA_PROP_U32("gpd.ta.dataSize", 0x20000));

TEE_Result TA_CreateEntryPoint(void) { return TEE_SUCCESS; }
void TA_DestroyEntryPoint(void) {}
TEE_Result TA_OpenSessionEntryPoint(uint32_t, TEE_Param*, void**) { return TEE_SUCCESS; }
void TA_CloseSessionEntryPoint(void*) {}
TEE_Result TA_InvokeCommandEntryPoint(void*, uint32_t, uint32_t, TEE_Param*) { return TEE_SUCCESS; }
