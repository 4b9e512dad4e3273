// Secure storage and attestation: persistent objects in the storage that the
// session open selected, the attestation keys and certificate chains with
// their instance caches and build-supplied fallback, and the commands that
// serve them.
#ifndef KEYMASTER_TA_VX_STORAGE_H_
#define KEYMASTER_TA_VX_STORAGE_H_

#include <stdint.h>

#include "tee_internal_api.h"

// Access flags of every object open and create: read, write, write-meta,
// shared read and write, overwrite.
#define VX_STORAGE_FLAGS 0x437u

// Reads up to *len bytes of object `name`; *len returns the bytes read. A
// missing object reads as 0 bytes with TEE_SUCCESS.
TEE_Result read_securedata(uint8_t rpmb, const char* name, uint32_t name_len,
                           uint8_t* buf, uint32_t* len);
// Stores data as object `name` and reads it back to verify.
TEE_Result write_securedata(uint8_t rpmb, const char* name, uint32_t name_len,
                            const uint8_t* data, uint32_t size);

// Empties the attestation caches; called when the instance is created.
void vx_attestation_cache_reset(void);

#endif  // KEYMASTER_TA_VX_STORAGE_H_
