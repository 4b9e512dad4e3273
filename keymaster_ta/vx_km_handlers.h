// Command handlers of the keymaster TA, one per command id (see
// include/keymaster_ta.h for the slots). The dispatcher has checked that
// every slot a handler uses holds the kind of parameter the handler expects
// (memory reference or value), and has cleared slots passed as none, so a
// handler may read them directly. Each returns a TEE result code, except
// commands 113 and 114, which return keymaster error codes.
#ifndef KEYMASTER_TA_VX_KM_HANDLERS_H_
#define KEYMASTER_TA_VX_KM_HANDLERS_H_

#include <stdint.h>

#include "keymaster_ta/vx_tee.h"

#define VX_KM_HANDLER(name) \
  TEE_Result name(uint32_t param_types, TEE_Param params[TEE_NUM_PARAMS])

// Key management (vx_km_keys.cc).
VX_KM_HANDLER(ta_cmd_generate_key);          // 101
VX_KM_HANDLER(ta_cmd_import_key);            // 102
VX_KM_HANDLER(ta_cmd_export_key);            // 103
VX_KM_HANDLER(vx_tee_km_Keymaterial2vxKey);  // 130

// Blob transform (vx_key_protect.cc).
VX_KM_HANDLER(vx_tee_km_parseKeyBlob);  // 104

// AES (vx_km_aes.cc).
VX_KM_HANDLER(vx_tee_km_aes_begin);   // 112
VX_KM_HANDLER(vx_tee_km_aes_update);  // 113
VX_KM_HANDLER(vx_tee_km_aes_finish);  // 114

// HMAC (vx_km_hmac.cc).
VX_KM_HANDLER(vx_tee_km_hmac_begin);    // 122
VX_KM_HANDLER(vx_tee_km_hmac_update);   // 123
VX_KM_HANDLER(vx_tee_km_hmac_finish);   // 124
VX_KM_HANDLER(vx_tee_km_compute_hmac);  // 137

// RSA (vx_km_rsa.cc).
VX_KM_HANDLER(vx_tee_km_rsa_begin);    // 125
VX_KM_HANDLER(vx_tee_km_rsa_finish);   // 127
VX_KM_HANDLER(vx_tee_km_hash_begin);   // 128
VX_KM_HANDLER(vx_tee_km_hash_update);  // 129

// ECDSA (vx_km_ecdsa.cc).
VX_KM_HANDLER(vx_tee_km_ecdsa_compute);  // 132
VX_KM_HANDLER(vx_tee_km_echash_begin);   // 135
VX_KM_HANDLER(vx_tee_km_echash_update);  // 136

// Attestation and storage (vx_attestation.cc, vx_storage.cc).
VX_KM_HANDLER(vx_tee_km_x509_sign);       // 138
VX_KM_HANDLER(vx_tee_km_attestationkey);  // 139
VX_KM_HANDLER(vx_tee_km_get_cert_chain);  // 140
VX_KM_HANDLER(vx_tee_km_uboot_loaddata);  // 141
VX_KM_HANDLER(vx_tee_km_uboot_readdata);  // 142

#endif  // KEYMASTER_TA_VX_KM_HANDLERS_H_
