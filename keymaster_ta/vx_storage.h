// Secure storage: persistent objects in the storage that the session open
// selected (the attestation data is read through it, vx_attestation.h).
#ifndef KEYMASTER_TA_VX_STORAGE_H_
#define KEYMASTER_TA_VX_STORAGE_H_

#include <stdint.h>

#include "keymaster_ta/vx_tee.h"

// Access flags of every object open: read, write, write-meta, shared read
// and write. A create adds overwrite, which the GP API allows for creation
// only (a trusted OS panics a TA that opens with it).
#define VX_STORAGE_OPEN_FLAGS 0x037u
#define VX_STORAGE_CREATE_FLAGS (VX_STORAGE_OPEN_FLAGS | 0x400u)

// Reads up to *len bytes of object `name`; *len returns the bytes read. A
// missing object reads as 0 bytes with TEE_SUCCESS.
TEE_Result read_securedata(uint8_t rpmb, const char* name, uint32_t name_len,
                           uint8_t* buf, uint32_t* len);
// Like read_securedata, but an object larger than *len is refused with
// TEE_ERROR_SHORT_BUFFER rather than read in part.
TEE_Result read_securedata_whole(uint8_t rpmb, const char* name,
                                 uint32_t name_len, uint8_t* buf,
                                 uint32_t* len);
// Stores data as object `name` and reads it back to verify (a mismatch is
// only traced). A new object is created holding data followed by the name's
// bytes beyond data's length; an existing one is overwritten from position 0
// without truncation.
TEE_Result write_securedata(uint8_t rpmb, const char* name, uint32_t name_len,
                            const uint8_t* data, uint32_t size);

#endif  // KEYMASTER_TA_VX_STORAGE_H_
