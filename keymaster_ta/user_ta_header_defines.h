// What the keymaster TA declares to the trusted OS that loads it.
#ifndef KEYMASTER_TA_USER_TA_HEADER_DEFINES_H_
#define KEYMASTER_TA_USER_TA_HEADER_DEFINES_H_

#include "keymaster_ta/include/keymaster_ta.h"
#include "ta_header.h"

#define TA_UUID KEYMASTER_TA_UUID

// One instance serves every session; it ends with the last session.
#define TA_FLAGS                                  \
  (TEE_TA_FLAG_USER_MODE | TEE_TA_FLAG_EXEC_DDR | \
   TEE_TA_FLAG_SINGLE_INSTANCE | TEE_TA_FLAG_MULTI_SESSION)

#define TA_STACK_SIZE 0x4000u  // 16 KiB
#define TA_DATA_SIZE 0x40000u  // 256 KiB heap

#define TA_VERSION "Undefined version"
#define TA_DESCRIPTION "Undefined description"

static_assert(TA_FLAGS == 0xF, "head record flags");

#endif  // KEYMASTER_TA_USER_TA_HEADER_DEFINES_H_
