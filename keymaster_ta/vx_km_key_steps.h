// Per-algorithm steps of the handlers that decode, protect and re-encode
// private keys (commands 102, 103, 130 and 139): the codecs and protection
// hooks of RSA or EC over an untyped key record.
#ifndef KEYMASTER_TA_VX_KM_KEY_STEPS_H_
#define KEYMASTER_TA_VX_KM_KEY_STEPS_H_

#include <stdint.h>

#include "keymaster_ta/vx_tee.h"

struct KeySteps {
  const char* name;      // "rsa" or "ec", as in the failure texts
  uint32_t record_size;  // bytes of vx_rsa_key_t or vx_ec_key_t
  TEE_Result (*pkcs8_decode)(const uint8_t*, uint32_t, void*);
  TEE_Result (*prikey_decode)(const uint8_t*, uint32_t, void*);
  TEE_Result (*protect)(void*);      // encryption_*_key
  TEE_Result (*pubkey_hook)(void*);  // decrypt_*_pubkey
  TEE_Result (*prikey_encode)(uint8_t*, uint32_t*, const void*);
  TEE_Result (*pubkey_encode)(uint8_t*, uint32_t*, const void*);
  // Failure texts of commands 102 and 103 (one %x: the result).
  const char* import_decode_failed;
  const char* import_protect_failed;
  const char* import_encode_failed;
  const char* export_decode_failed;
  const char* export_hook_failed;
  const char* export_encode_failed;
};

// The steps of algorithm 1 (RSA) or 3 (EC); null for any other.
const KeySteps* vx_km_key_steps(uint32_t algorithm);

// Allocates a zeroed record for `steps`; traces under func's name and
// returns null on failure.
void* vx_km_new_record(const KeySteps& steps, const char* func);

#endif  // KEYMASTER_TA_VX_KM_KEY_STEPS_H_
