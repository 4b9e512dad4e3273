// What the keymaster TA declares to the trusted OS that loads it. Read by
// ta_header.cc on the host and by the TA dev kit's user_ta_header.c (a C
// source) on OP-TEE.
#ifndef KEYMASTER_TA_USER_TA_HEADER_DEFINES_H_
#define KEYMASTER_TA_USER_TA_HEADER_DEFINES_H_

#include "keymaster_ta/include/keymaster_ta.h"

#define TA_UUID KEYMASTER_TA_UUID

// One instance serves every session; it ends with the last session.
#ifdef VX_TEE_OPTEE
// OP-TEE keeps the user-mode and execute-from-DDR flags as names of 0 (every
// TA is both), so its head record holds 0xC; the properties below say the
// same on both trusted OSes.
#include <user_ta_header.h>
#define TA_FLAGS (TA_FLAG_SINGLE_INSTANCE | TA_FLAG_MULTI_SESSION)
#else
#include "ta_header.h"
#define TA_FLAGS                                  \
  (TEE_TA_FLAG_USER_MODE | TEE_TA_FLAG_EXEC_DDR | \
   TEE_TA_FLAG_SINGLE_INSTANCE | TEE_TA_FLAG_MULTI_SESSION)
static_assert(TA_FLAGS == 0xF, "head record flags");
#endif

#define TA_STACK_SIZE 0x4000u  // 16 KiB
#define TA_DATA_SIZE 0x40000u  // 256 KiB heap

#define TA_VERSION "Undefined version"
#define TA_DESCRIPTION "Undefined description"

#endif  // KEYMASTER_TA_USER_TA_HEADER_DEFINES_H_
