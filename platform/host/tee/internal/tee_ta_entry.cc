// Entry function of a trusted application image: the trusted OS calls every
// entry point through it (its address is in the image's head record).
#include "ta_header.h"

extern "C" TEE_Result tee_ta_entry(uint32_t func, void** session_ctx, uint32_t cmd_id,
                                   uint32_t param_types, TEE_Param params[TEE_NUM_PARAMS]) {
  switch (func) {
    case TEE_TA_ENTRY_CREATE:
      return TA_CreateEntryPoint();
    case TEE_TA_ENTRY_DESTROY:
      TA_DestroyEntryPoint();
      return TEE_SUCCESS;
    case TEE_TA_ENTRY_OPEN_SESSION:
      return TA_OpenSessionEntryPoint(param_types, params, session_ctx);
    case TEE_TA_ENTRY_CLOSE_SESSION:
      TA_CloseSessionEntryPoint(*session_ctx);
      return TEE_SUCCESS;
    case TEE_TA_ENTRY_INVOKE:
      return TA_InvokeCommandEntryPoint(*session_ctx, cmd_id, param_types, params);
    default:
      return TEE_ERROR_NOT_SUPPORTED;
  }
}

#include "tee_host_runtime.h"

// Called by the trusted OS right after loading the image, before the create
// entry point: the image carries its own copy of the internal API, so the
// instance's heap bound and storage owner are set through it.
extern "C" __attribute__((visibility("default"))) void tee_host_configure_instance(
    const TEE_UUID* uuid, uint32_t heap_size) {
  tee_host::SetStorageOwner(*uuid);
  tee_host::SetHeapLimit(heap_size);
}
