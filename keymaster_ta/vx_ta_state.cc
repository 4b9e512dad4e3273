/*
 * One zero-initialised static holds what outlasts a command; callers change the context and digest
 * in place through the returned pointers.
 */
#include "keymaster_ta/vx_ta_state.h"

#include "keymaster_ta/vx_libc.h"
#include "keymaster_ta/vx_attestation.h"

namespace {

struct vx_ta_state_t {
  uint8_t rpmb;
  uint32_t next_handle;
  vx_crypto_ctx_t ctx;
  vx_held_digest_t digest;
};

// Starts zeroed, so the first reset finds a null digest buffer and frees nothing.
vx_ta_state_t g_state;

}  // namespace

void vx_ta_instance_reset(void) {
  vx_crypto_ctx_release(&g_state.ctx);
  vx_key_cache_clear();
  vx_ta_free_held_digest();
  g_state.rpmb = 0;
  g_state.next_handle = 0;
  vx_attestation_cache_reset();
}

void vx_ta_set_rpmb(uint8_t rpmb) { g_state.rpmb = rpmb; }

uint8_t vx_ta_rpmb(void) { return g_state.rpmb; }

uint32_t vx_ta_storage_id(void) {
  // A session-open value of 0x101 arrives here as 1 and selects RPMB; 2 selects REE.
  return g_state.rpmb == 1 ? TEE_STORAGE_PRIVATE_RPMB : TEE_STORAGE_PRIVATE_REE;
}

vx_crypto_ctx_t* vx_ta_ctx(void) { return &g_state.ctx; }

vx_held_digest_t* vx_ta_held_digest(void) { return &g_state.digest; }

void vx_ta_free_held_digest(void) {
  if (g_state.digest.buf != nullptr) TEE_Free(g_state.digest.buf);
  // Nulled so that a repeated call cannot free the buffer twice.
  g_state.digest.buf = nullptr;
  g_state.digest.len = 0;
}

uint32_t vx_ta_next_handle(void) { return g_state.next_handle++; }
