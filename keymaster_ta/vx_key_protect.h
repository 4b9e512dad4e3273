// Key material protection: the key-blob wrapping key, the blob transform and
// the protection hooks the key-management handlers call.
//
// Blob transform: AES-128-CTR under keyblob_wrapping_key with a counter block
// starting at 16 zero bytes, applied byte for byte to a blob of any length.
// CTR is its own inverse, so command 104 serves both directions for the
// client; VX_Encrypt_Keyblob is the TA-internal encrypting twin.
//
// Protection hooks: called after a private key is decoded and before it is
// re-encoded, and before any operation with a key. They leave the records as
// they are, so the blobs the client holds are the plain DER encodings: the
// keymaster client stores and parses those blobs (and receives the
// attestation key from command 139 the same way), so the hooks keep that
// format. Real protection would encrypt and authenticate the private fields
// in encryption_*_key under a device-unique key (AES-GCM with a per-blob
// nonce, not a key shared by every build), undo it in decrypt_*_key, and
// keep the attestation key inside the TA, signing with it there (command
// 138) instead of handing it out; the client would then hold opaque blobs.
#ifndef KEYMASTER_TA_VX_KEY_PROTECT_H_
#define KEYMASTER_TA_VX_KEY_PROTECT_H_

#include <stdint.h>

#include "keymaster_ta/vx_key_records.h"
#include "keymaster_ta/vx_tee.h"

#define VX_KEYBLOB_WRAPPING_KEY_LEN 16

// The wrapping key, supplied by the build configuration
// (provisioning file, KEYMASTER_PROVISIONING_FILE). Also the HMAC-SHA-256
// key of command 137.
extern const uint8_t keyblob_wrapping_key[VX_KEYBLOB_WRAPPING_KEY_LEN];

// Writes the transform of the len bytes at src to dst (which may equal src).
TEE_Result VX_Encrypt_Keyblob(uint8_t* dst, const uint8_t* src, uint32_t len);

TEE_Result encryption_rsa_key(vx_rsa_key_t* rsa_key);
TEE_Result decrypt_rsa_key(vx_rsa_key_t* rsa_key);
TEE_Result decrypt_rsa_pubkey(vx_rsa_key_t* rsa_key);
// Return at once for a record without private value (d_len 0).
TEE_Result encryption_ec_key(vx_ec_key_t* ec_key);
TEE_Result decrypt_ec_key(vx_ec_key_t* ec_key);
TEE_Result decrypt_ec_pubkey(vx_ec_key_t* ec_key);

#endif  // KEYMASTER_TA_VX_KEY_PROTECT_H_
