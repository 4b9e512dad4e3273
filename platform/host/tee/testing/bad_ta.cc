// Images that the trusted OS must refuse, one fault each, chosen by
// BAD_TA_VARIANT: 1 properties contradict the head record, 2 the head
// record names another UUID than the image's file, 3 not a user-mode
// application, 4 a stack size out of range.
#include "ta_header.h"
#include "tee_internal_api.h"
#include "test_ta.h"

#define BAD_FLAGS TEE_TA_FLAG_USER_MODE | TEE_TA_FLAG_SINGLE_INSTANCE | TEE_TA_FLAG_MULTI_SESSION

#if BAD_TA_VARIANT == 1
TEE_TA_DECLARE(0x4000, 0x10000, BAD_FLAGS, BAD_TA_UUID);
TEE_TA_DECLARE_PROPERTIES(TEE_TA_PROP_U32("gpd.ta.dataSize", 0x20000));
#elif BAD_TA_VARIANT == 2
TEE_TA_DECLARE(0x4000, 0x10000, BAD_FLAGS, TEST_TA_UUID);
#elif BAD_TA_VARIANT == 3
TEE_TA_DECLARE(0x4000, 0x10000, TEE_TA_FLAG_SINGLE_INSTANCE, BAD_TA_UUID);
#else
TEE_TA_DECLARE(0x100, 0x10000, BAD_FLAGS, BAD_TA_UUID);
#endif

TEE_Result TA_CreateEntryPoint(void) { return TEE_SUCCESS; }
void TA_DestroyEntryPoint(void) {}
TEE_Result TA_OpenSessionEntryPoint(uint32_t, TEE_Param*, void**) { return TEE_SUCCESS; }
void TA_CloseSessionEntryPoint(void*) {}
TEE_Result TA_InvokeCommandEntryPoint(void*, uint32_t, uint32_t, TEE_Param*) { return TEE_SUCCESS; }
