#include "test_ta.h"

#include <unistd.h>

#include "ta_header.h"
#include "tee_internal_api.h"

// Built four times, the flags and UUID chosen by TEST_TA_VARIANT (see
// test_ta.h): 0 single-instance and multi-session; 1 an instance per
// session; 2 one session at a time; 3 kept alive after its last session.
#ifndef TEST_TA_VARIANT
#define TEST_TA_VARIANT 0
#endif
#define TEST_TA_SINGLE (TEST_TA_VARIANT != 1)
#define TEST_TA_MULTI_SESSION (TEST_TA_VARIANT != 2)
#define TEST_TA_KEEP_ALIVE (TEST_TA_VARIANT == 3)
TEE_TA_DECLARE(0x4000, 0x10000,
               TEE_TA_FLAG_USER_MODE | TEE_TA_FLAG_EXEC_DDR |
                   (TEST_TA_SINGLE ? TEE_TA_FLAG_SINGLE_INSTANCE : 0) |
                   (TEST_TA_MULTI_SESSION ? TEE_TA_FLAG_MULTI_SESSION : 0) |
                   (TEST_TA_KEEP_ALIVE ? TEE_TA_FLAG_INSTANCE_KEEP_ALIVE : 0),
               TEST_TA_UUID_OF(TEST_TA_VARIANT));
TEE_TA_DECLARE_PROPERTIES(TEE_TA_PROP_BOOL("gpd.ta.singleInstance", TEST_TA_SINGLE),
                          TEE_TA_PROP_BOOL("gpd.ta.multiSession", TEST_TA_MULTI_SESSION),
                          TEE_TA_PROP_BOOL("gpd.ta.instanceKeepAlive", TEST_TA_KEEP_ALIVE),
                          TEE_TA_PROP_U32("gpd.ta.dataSize", 0x10000),
                          TEE_TA_PROP_U32("gpd.ta.stackSize", 0x4000),
                          TEE_TA_PROP_STRING("gpd.ta.description", "host TEE test TA"));

// The internal API's view of the entry call's client shared memory
// (tee_host_runtime.h).
extern "C" bool tee_host_is_shared_memory(const void* buffer, size_t size);

namespace {
uint32_t count_calls = 0;
uint32_t sessions = 0;
bool in_call = false;
bool mark_destroy = false;
uint32_t storage_of_last_open = TEE_STORAGE_PRIVATE_REE;

uint32_t StorageOf(void* ctx) {
  return reinterpret_cast<uintptr_t>(ctx) == 1 ? TEE_STORAGE_PRIVATE_RPMB
                                               : TEE_STORAGE_PRIVATE_REE;
}
}  // namespace

TEE_Result TA_CreateEntryPoint(void) { return TEE_SUCCESS; }

// Object ids are copied out of the caller's buffers first: they are client
// shared memory.
constexpr uint32_t kMaxId = 64;

void TA_DestroyEntryPoint(void) {
  if (!mark_destroy) return;
  const char id[] = "destroyed";
  TEE_ObjectHandle obj = TEE_HANDLE_NULL;
  if (TEE_CreatePersistentObject(TEE_STORAGE_PRIVATE_REE, id, sizeof(id) - 1,
                                 TEE_DATA_FLAG_ACCESS_WRITE | TEE_DATA_FLAG_OVERWRITE,
                                 TEE_HANDLE_NULL, &count_calls, sizeof(count_calls),
                                 &obj) == TEE_SUCCESS) {
    TEE_CloseObject(obj);
  }
}

TEE_Result TA_OpenSessionEntryPoint(uint32_t param_types, TEE_Param params[4], void** sess_ctx) {
  if (param_types != TEE_PARAM_TYPES(TEE_PARAM_TYPE_VALUE_INPUT, TEE_PARAM_TYPE_NONE,
                                     TEE_PARAM_TYPE_NONE, TEE_PARAM_TYPE_NONE)) {
    return TEE_ERROR_BAD_PARAMETERS;
  }
  *sess_ctx = reinterpret_cast<void*>(static_cast<uintptr_t>(params[0].value.a == 1 ? 1 : 0));
  storage_of_last_open = StorageOf(*sess_ctx);
  ++sessions;
  IMSG("session opened, selector %u", params[0].value.a);
  return TEE_SUCCESS;
}

void TA_CloseSessionEntryPoint(void* sess_ctx) {
  (void)sess_ctx;
  --sessions;
}

TEE_Result TA_InvokeCommandEntryPoint(void* sess_ctx, uint32_t cmd_id, uint32_t param_types,
                                      TEE_Param params[4]) {
  if (in_call) return TEE_ERROR_BAD_STATE;
  switch (cmd_id) {
    case TEST_CMD_COUNT:
      params[0].value.a = ++count_calls;
      params[0].value.b = sessions;
      return TEE_SUCCESS;
    case TEST_CMD_FILL:
      TEE_MemFill(params[0].memref.buffer, 0xA5, params[0].memref.size);
      params[0].memref.size += params[1].value.a;
      return TEE_SUCCESS;
    case TEST_CMD_ECHO: {
      params[0].value.a = param_types;
      params[0].value.b = params[1].memref.size;
      uint32_t n = params[1].memref.size;
      if (n > params[2].memref.size) {
        params[2].memref.size = n;
        return TEE_ERROR_SHORT_BUFFER;
      }
      TEE_MemMove(params[2].memref.buffer, params[1].memref.buffer, n);
      params[2].memref.size = n;
      return TEE_SUCCESS;
    }
    case TEST_CMD_SLOW: {
      in_call = true;
      usleep(20000);
      in_call = false;
      return TEE_SUCCESS;
    }
    case TEST_CMD_PANIC:
      TEE_Panic(0x1234);
    case TEST_CMD_WAIT:
      usleep(params[0].value.a * 1000u);
      return TEE_SUCCESS;
    case TEST_CMD_MARK_DESTROY:
      mark_destroy = true;
      return TEE_SUCCESS;
    case TEST_CMD_SHARED: {
      uint8_t own[4];
      params[1].value.a = tee_host_is_shared_memory(params[0].memref.buffer, params[0].memref.size);
      params[1].value.b = tee_host_is_shared_memory(own, sizeof(own));
      return TEE_SUCCESS;
    }
    case TEST_CMD_STORE: {
      // Id and data reach the storage from TA memory: client shared memory
      // there ends the TA, as on a GP TEE.
      char id[kMaxId];
      if (params[0].memref.size > kMaxId) return TEE_ERROR_BAD_PARAMETERS;
      TEE_MemMove(id, params[0].memref.buffer, params[0].memref.size);
      void* data = TEE_Malloc(params[1].memref.size, 0);
      if (data == nullptr && params[1].memref.size != 0) return TEE_ERROR_OUT_OF_MEMORY;
      TEE_MemMove(data, params[1].memref.buffer, params[1].memref.size);
      TEE_ObjectHandle obj = TEE_HANDLE_NULL;
      TEE_Result res = TEE_CreatePersistentObject(
          StorageOf(sess_ctx), id, params[0].memref.size,
          TEE_DATA_FLAG_ACCESS_READ | TEE_DATA_FLAG_ACCESS_WRITE | TEE_DATA_FLAG_OVERWRITE,
          TEE_HANDLE_NULL, data, params[1].memref.size, &obj);
      TEE_Free(data);
      if (res != TEE_SUCCESS) {
        EMSG("create failed 0x%x", res);
        return res;
      }
      TEE_CloseObject(obj);
      return TEE_SUCCESS;
    }
    case TEST_CMD_LOAD: {
      char id[kMaxId];
      if (params[0].memref.size > kMaxId) return TEE_ERROR_BAD_PARAMETERS;
      TEE_MemMove(id, params[0].memref.buffer, params[0].memref.size);
      TEE_ObjectHandle obj = TEE_HANDLE_NULL;
      TEE_Result res = TEE_OpenPersistentObject(StorageOf(sess_ctx), id, params[0].memref.size,
                                                TEE_DATA_FLAG_ACCESS_READ, &obj);
      if (res != TEE_SUCCESS) return res;
      // Read through TA memory, a piece at a time (the output may be larger
      // than the heap).
      uint8_t piece[1024];
      uint32_t count = 0;
      while (res == TEE_SUCCESS && count < params[1].memref.size) {
        uint32_t want = params[1].memref.size - count, got = 0;
        if (want > sizeof(piece)) want = sizeof(piece);
        res = TEE_ReadObjectData(obj, piece, want, &got);
        TEE_MemMove(static_cast<uint8_t*>(params[1].memref.buffer) + count, piece, got);
        count += got;
        if (got < want) break;
      }
      params[1].memref.size = count;
      TEE_CloseObject(obj);
      return res;
    }
    default:
      EMSG("unknown command %u", cmd_id);
      return TEE_ERROR_NOT_SUPPORTED;
  }
}
