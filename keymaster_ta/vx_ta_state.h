// Instance-wide state of the keymaster TA. One instance serves every session
// and there is no per-session context: the storage selection of the last
// session open, the single operation context of begin/update/finish
// commands, the digest carried from an RSA begin to its finish and the handle
// counter all belong to the instance. The trusted OS runs one entry call at a
// time, so no locking is needed.
#ifndef KEYMASTER_TA_VX_TA_STATE_H_
#define KEYMASTER_TA_VX_TA_STATE_H_

#include <stdint.h>

#include "keymaster_ta/vx_crypto.h"
#include "keymaster_ta/vx_tee.h"

// A digest held between two commands; empty when buf is null.
typedef struct vx_held_digest_t {
  uint8_t* buf;  // TEE_Malloc'd
  uint32_t len;  // bytes
} vx_held_digest_t;

// Puts the instance in its initial state, freeing what the previous one
// held. Called when the instance is created.
void vx_ta_instance_reset(void);

// Storage selection from the low byte of the session-open value.
void vx_ta_set_rpmb(uint8_t rpmb);
uint8_t vx_ta_rpmb(void);
// TEE_STORAGE_PRIVATE_RPMB when the flag is 1, else TEE_STORAGE_PRIVATE_REE.
uint32_t vx_ta_storage_id(void);

// The operation context shared by all sessions.
vx_crypto_ctx_t* vx_ta_ctx(void);

// The digest held from an RSA begin to its finish.
vx_held_digest_t* vx_ta_held_digest(void);
void vx_ta_free_held_digest(void);

// Returns the next operation handle number: 0, 1, 2, ... The handles carry
// no state; the counter wraps to 0 after 0xFFFFFFFF.
uint32_t vx_ta_next_handle(void);

#endif  // KEYMASTER_TA_VX_TA_STATE_H_
