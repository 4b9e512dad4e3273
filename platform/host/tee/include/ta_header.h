// What a trusted application declares about itself, and what the host
// trusted OS checks when it loads the image.
//
// Head record (section ".ta_head", 32 bytes, little-endian):
//   offset  size  field
//        0    16  UUID (TEE_UUID layout: u32, u16, u16, 8 bytes)
//       16     4  stack size in bytes
//       20     4  flags (TEE_TA_FLAG_*)
//       24     8  entry function (the OS calls every entry point through it)
// Also exported: the heap size (u32) and the property table.
//
// A TA writes, in one of its sources:
//   TEE_TA_DECLARE(0x4000, 0x40000, TEE_TA_FLAG_USER_MODE | ...,
//                  {0x258be795, 0xf9ca, 0x40e6, {0xa8, ...}});
// (stack size, heap size, flags, then the UUID initialiser).
//   TEE_TA_DECLARE_PROPERTIES(
//       TEE_TA_PROP_BOOL("gpd.ta.singleInstance", true),
//       TEE_TA_PROP_U32("gpd.ta.dataSize", 0x40000),
//       TEE_TA_PROP_STRING("gpd.ta.version", "1.0"));
//
// At load the OS requires: the UUID it was asked for; the user-mode flag and
// no unknown flag; a stack of 4 KiB .. 1 MiB and a
// heap of 4 KiB .. 64 MiB; and, for each of "gpd.ta.singleInstance",
// "gpd.ta.multiSession", "gpd.ta.instanceKeepAlive", "gpd.ta.dataSize" and
// "gpd.ta.stackSize" that the table lists, the type and value that the head
// record and heap size imply. Property names must be unique.
// The flags decide the instances: single-instance, one instance for every
// session while any is open, else one per session; multi-session, whether a
// single instance takes a second session at once (else TEE_ERROR_BUSY);
// keep-alive, whether a single instance outlives its last session (until the
// service ends).
// The heap size bounds TEE_Malloc. The stack size is checked but not
// applied: entry calls run on the process's own stack, which the crypto
// calls share (on a device those run in the trusted OS with a stack of
// their own).
#ifndef PLATFORM_HOST_TEE_TA_HEADER_H_
#define PLATFORM_HOST_TEE_TA_HEADER_H_

#include <stdint.h>

#include "tee_internal_api.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TEE_TA_FLAG_USER_MODE (1u << 0)
#define TEE_TA_FLAG_EXEC_DDR (1u << 1)
#define TEE_TA_FLAG_SINGLE_INSTANCE (1u << 2)
#define TEE_TA_FLAG_MULTI_SESSION (1u << 3)
#define TEE_TA_FLAG_INSTANCE_KEEP_ALIVE (1u << 4)
#define TEE_TA_FLAGS_KNOWN 0x1Fu

// Entry function selectors.
#define TEE_TA_ENTRY_CREATE 0u
#define TEE_TA_ENTRY_DESTROY 1u
#define TEE_TA_ENTRY_OPEN_SESSION 2u
#define TEE_TA_ENTRY_CLOSE_SESSION 3u
#define TEE_TA_ENTRY_INVOKE 4u

// Calls the TA entry point that `func` selects; session_ctx is the session's
// context slot (unused by create and destroy).
typedef TEE_Result (*tee_ta_entry_fn)(uint32_t func, void** session_ctx,
                                      uint32_t cmd_id, uint32_t param_types,
                                      TEE_Param params[TEE_NUM_PARAMS]);

typedef struct tee_ta_head_t {
  TEE_UUID uuid;
  uint32_t stack_size;
  uint32_t flags;
  union {
    tee_ta_entry_fn fn;
    uint64_t raw;  // keeps the record 32 bytes wherever it is built
  } entry;
} tee_ta_head_t;
#ifdef __cplusplus
static_assert(sizeof(tee_ta_head_t) == 32, "the head record is 32 bytes");
#else
_Static_assert(sizeof(tee_ta_head_t) == 32, "the head record is 32 bytes");
#endif

#define TEE_TA_PROP_TYPE_BOOL 1u
#define TEE_TA_PROP_TYPE_U32 2u
#define TEE_TA_PROP_TYPE_STRING 3u

typedef struct tee_ta_property {
  const char* name;
  uint32_t type;    // TEE_TA_PROP_TYPE_*
  uint32_t u32;     // bool (0 or 1) and u32 values
  const char* str;  // string values
} tee_ta_property;

#define TEE_TA_PROP_BOOL(name, v) {(name), TEE_TA_PROP_TYPE_BOOL, (v) ? 1u : 0u, 0}
#define TEE_TA_PROP_U32(name, v) {(name), TEE_TA_PROP_TYPE_U32, (uint32_t)(v), 0}
#define TEE_TA_PROP_STRING(name, v) {(name), TEE_TA_PROP_TYPE_STRING, 0u, (v)}

// The entry function of host_tee_internal; it dispatches to the TA_* entry
// points.
TEE_Result tee_ta_entry(uint32_t func, void** session_ctx, uint32_t cmd_id,
                        uint32_t param_types, TEE_Param params[TEE_NUM_PARAMS]);

// Symbols the OS looks up in the image, exported even from an image built
// with hidden visibility.
#define TEE_TA_VISIBLE __attribute__((visibility("default")))
TEE_TA_VISIBLE extern const tee_ta_head_t tee_ta_head;
TEE_TA_VISIBLE extern const uint32_t tee_ta_heap_size;
TEE_TA_VISIBLE extern const struct tee_ta_property tee_ta_props[];
TEE_TA_VISIBLE extern const uint32_t tee_ta_num_props;
#define TEE_TA_EXPORT __attribute__((used))

#ifdef __cplusplus
}  // extern "C"
#endif

// The UUID initialiser comes last, so that its commas need no protection.
#define TEE_TA_DECLARE(stack_size, heap_size, flags, ...)                     \
  TEE_TA_EXPORT __attribute__((section(".ta_head"))) const tee_ta_head_t \
      tee_ta_head = {__VA_ARGS__, (stack_size), (flags), {&tee_ta_entry}};   \
  TEE_TA_EXPORT const uint32_t tee_ta_heap_size = (heap_size)

#define TEE_TA_DECLARE_PROPERTIES(...)                                    \
  TEE_TA_EXPORT const struct tee_ta_property tee_ta_props[] = {__VA_ARGS__}; \
  TEE_TA_EXPORT const uint32_t tee_ta_num_props =                         \
      (uint32_t)(sizeof(tee_ta_props) / sizeof(tee_ta_props[0]))

#endif  // PLATFORM_HOST_TEE_TA_HEADER_H_
