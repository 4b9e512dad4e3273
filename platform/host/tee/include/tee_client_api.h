// Normal-world client of the host TEE, in the style of the GlobalPlatform TEE
// Client API (names and values as GlobalPlatform defines them).
//
// Every context reaches one host trusted OS service (os/tee_host_service.cc)
// over a Unix-domain socket, one connection per session; the first open
// starts the service when none answers on the socket. The service keeps one
// instance of a single-instance application for all sessions of all
// clients, from the first open to the last close, and delivers one entry
// call at a time to it. Memory references are copied to the trusted OS and
// back (os/tee_host_protocol.h), so the application only ever sees copies
// of the caller's buffers. Output sizes, values and buffer contents are
// returned whatever the result, as shared memory would show them. A session
// whose instance died answers TEEC_ERROR_TARGET_DEAD; one whose service went
// away answers TEEC_ERROR_COMMUNICATION (origin TEEC_ORIGIN_COMMS), and the
// next open starts a new service.
//
// Environment of the client:
//   TEE_HOST_SOCKET       the service's socket (default: a per-user path, see
//                         tee_host_client.h)
//   TEE_HOST_OS           path of the trusted OS executable started as the
//                         service (default: the one built next to this
//                         library)
//   TEE_HOST_SOCKET_OWNER the user (name or uid) whose service this client
//                         trusts besides root (default: this user), for a
//                         member of a service's group
// and of the service, which it inherits from the client that starts it:
//   TEE_HOST_TA_DIR       directory of TA images "<uuid>.so"
//   TEE_HOST_STORAGE_DIR  root of the secure storages
//   TEE_HOST_SOCKET_GROUP a group whose members may use the service too
//   TEE_HOST_IDLE_EXIT    seconds without clients after which it ends
//   TEE_HOST_LOG_LIMIT    bytes at which its log is moved aside (4 MiB)
// The defaults of the TA and storage directories lie in the build tree. An
// open whose TEE_HOST_TA_DIR or TEE_HOST_STORAGE_DIR names another folder
// than the running service's fails with TEEC_ERROR_BAD_STATE (origin
// TEEC_ORIGIN_COMMS), saying both on stderr. Opens beyond the service's
// bounds answer TEEC_ERROR_BUSY (origin TEEC_ORIGIN_COMMS).
#ifndef PLATFORM_HOST_TEE_TEE_CLIENT_API_H_
#define PLATFORM_HOST_TEE_TEE_CLIENT_API_H_

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t TEEC_Result;

#define TEEC_CONFIG_PAYLOAD_REF_COUNT 4
#define TEEC_CONFIG_SHAREDMEM_MAX_SIZE (16u * 1024u * 1024u)

#define TEEC_SUCCESS 0x00000000u
#define TEEC_ERROR_GENERIC 0xFFFF0000u
#define TEEC_ERROR_ACCESS_DENIED 0xFFFF0001u
#define TEEC_ERROR_CANCEL 0xFFFF0002u
#define TEEC_ERROR_ACCESS_CONFLICT 0xFFFF0003u
#define TEEC_ERROR_EXCESS_DATA 0xFFFF0004u
#define TEEC_ERROR_BAD_FORMAT 0xFFFF0005u
#define TEEC_ERROR_BAD_PARAMETERS 0xFFFF0006u
#define TEEC_ERROR_BAD_STATE 0xFFFF0007u
#define TEEC_ERROR_ITEM_NOT_FOUND 0xFFFF0008u
#define TEEC_ERROR_NOT_IMPLEMENTED 0xFFFF0009u
#define TEEC_ERROR_NOT_SUPPORTED 0xFFFF000Au
#define TEEC_ERROR_NO_DATA 0xFFFF000Bu
#define TEEC_ERROR_OUT_OF_MEMORY 0xFFFF000Cu
#define TEEC_ERROR_BUSY 0xFFFF000Du
#define TEEC_ERROR_COMMUNICATION 0xFFFF000Eu
#define TEEC_ERROR_SECURITY 0xFFFF000Fu
#define TEEC_ERROR_SHORT_BUFFER 0xFFFF0010u
#define TEEC_ERROR_EXTERNAL_CANCEL 0xFFFF0011u
#define TEEC_ERROR_TARGET_DEAD 0xFFFF3024u

#define TEEC_ORIGIN_API 0x00000001u
#define TEEC_ORIGIN_COMMS 0x00000002u
#define TEEC_ORIGIN_TEE 0x00000003u
#define TEEC_ORIGIN_TRUSTED_APP 0x00000004u

#define TEEC_NONE 0x00000000u
#define TEEC_VALUE_INPUT 0x00000001u
#define TEEC_VALUE_OUTPUT 0x00000002u
#define TEEC_VALUE_INOUT 0x00000003u
#define TEEC_MEMREF_TEMP_INPUT 0x00000005u
#define TEEC_MEMREF_TEMP_OUTPUT 0x00000006u
#define TEEC_MEMREF_TEMP_INOUT 0x00000007u
#define TEEC_MEMREF_WHOLE 0x0000000Cu
#define TEEC_MEMREF_PARTIAL_INPUT 0x0000000Du
#define TEEC_MEMREF_PARTIAL_OUTPUT 0x0000000Eu
#define TEEC_MEMREF_PARTIAL_INOUT 0x0000000Fu

#define TEEC_MEM_INPUT 0x00000001u
#define TEEC_MEM_OUTPUT 0x00000002u

#define TEEC_LOGIN_PUBLIC 0x00000000u
#define TEEC_LOGIN_USER 0x00000001u
#define TEEC_LOGIN_GROUP 0x00000002u
#define TEEC_LOGIN_APPLICATION 0x00000004u

#define TEEC_PARAM_TYPES(t0, t1, t2, t3)                                 \
  ((uint32_t)(t0) | ((uint32_t)(t1) << 4) | ((uint32_t)(t2) << 8) | \
   ((uint32_t)(t3) << 12))
#define TEEC_PARAM_TYPE_GET(types, index) \
  (((uint32_t)(types) >> ((index) * 4)) & 0xFu)

typedef struct {
  uint32_t timeLow;
  uint16_t timeMid;
  uint16_t timeHiAndVersion;
  uint8_t clockSeqAndNode[8];
} TEEC_UUID;

typedef struct {
  struct teec_context_imp* imp;
} TEEC_Context;

typedef struct {
  TEEC_Context* ctx;
  uint32_t session_id;  // id given by the trusted OS
  struct teec_session_link* link;
} TEEC_Session;

typedef struct {
  void* buffer;
  size_t size;
  uint32_t flags;  // TEEC_MEM_INPUT | TEEC_MEM_OUTPUT
  int allocated;   // set when TEEC_AllocateSharedMemory owns buffer
} TEEC_SharedMemory;

typedef struct {
  void* buffer;
  size_t size;
} TEEC_TempMemoryReference;

typedef struct {
  TEEC_SharedMemory* parent;
  size_t size;
  size_t offset;
} TEEC_RegisteredMemoryReference;

typedef struct {
  uint32_t a;
  uint32_t b;
} TEEC_Value;

typedef union {
  TEEC_TempMemoryReference tmpref;
  TEEC_RegisteredMemoryReference memref;
  TEEC_Value value;
} TEEC_Parameter;

typedef struct {
  uint32_t started;
  uint32_t paramTypes;
  TEEC_Parameter params[TEEC_CONFIG_PAYLOAD_REF_COUNT];
} TEEC_Operation;

// name must be NULL (the only TEE of the host).
TEEC_Result TEEC_InitializeContext(const char* name, TEEC_Context* context);
// Closes every session still open on the context.
void TEEC_FinalizeContext(TEEC_Context* context);

TEEC_Result TEEC_RegisterSharedMemory(TEEC_Context* context,
                                      TEEC_SharedMemory* sharedMem);
TEEC_Result TEEC_AllocateSharedMemory(TEEC_Context* context,
                                      TEEC_SharedMemory* sharedMem);
void TEEC_ReleaseSharedMemory(TEEC_SharedMemory* sharedMem);

// connectionData must be NULL for TEEC_LOGIN_PUBLIC, the only login method
// the host supports. returnOrigin may be NULL.
TEEC_Result TEEC_OpenSession(TEEC_Context* context, TEEC_Session* session,
                             const TEEC_UUID* destination,
                             uint32_t connectionMethod,
                             const void* connectionData,
                             TEEC_Operation* operation,
                             uint32_t* returnOrigin);
void TEEC_CloseSession(TEEC_Session* session);
TEEC_Result TEEC_InvokeCommand(TEEC_Session* session, uint32_t commandID,
                               TEEC_Operation* operation,
                               uint32_t* returnOrigin);
// Entry calls are not cancellable on the host; this does nothing.
void TEEC_RequestCancellation(TEEC_Operation* operation);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // PLATFORM_HOST_TEE_TEE_CLIENT_API_H_
