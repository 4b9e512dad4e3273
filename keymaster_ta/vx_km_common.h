// The keymaster client's numeric vocabulary and its mappings to TEE
// identifiers, shared by the key-operation and attestation handlers.
#ifndef KEYMASTER_TA_VX_KM_COMMON_H_
#define KEYMASTER_TA_VX_KM_COMMON_H_

#include <stdint.h>

#include "keymaster_ta/vx_tee.h"

// Algorithms.
#define KM_ALGORITHM_RSA 1u
#define KM_ALGORITHM_EC 3u
#define KM_ALGORITHM_AES 32u
#define KM_ALGORITHM_HMAC 128u

// Purposes (equal to the TEE operation modes they map to).
#define KM_PURPOSE_ENCRYPT 0u
#define KM_PURPOSE_DECRYPT 1u
#define KM_PURPOSE_SIGN 2u
#define KM_PURPOSE_VERIFY 3u

// Block modes.
#define KM_MODE_ECB 1u
#define KM_MODE_CBC 2u
#define KM_MODE_CTR 3u
#define KM_MODE_GCM 32u

// Paddings.
#define KM_PAD_NONE 1u
#define KM_PAD_RSA_OAEP 2u
#define KM_PAD_RSA_PSS 3u
#define KM_PAD_RSA_PKCS1_1_5_ENCRYPT 4u
#define KM_PAD_RSA_PKCS1_1_5_SIGN 5u
#define KM_PAD_PKCS7 64u

// Digests: 0 none, 1 MD5, 2 SHA-1, 3 SHA-224, 4 SHA-256, 5 SHA-384,
// 6 SHA-512.
#define KM_DIGEST_NONE 0u
#define KM_DIGEST_SHA256 4u

// Keymaster error codes returned by commands 113 and 114.
#define KM_ERROR_OK 0
#define KM_ERROR_INVALID_ARGUMENT (-38)
#define KM_ERROR_INVALID_INPUT_LENGTH (-21)
#define KM_ERROR_VERIFICATION_FAILED (-30)
#define KM_ERROR_UNKNOWN_ERROR (-1000)

// Keymaster curve (0 P-224, 1 P-256, 2 P-384, 3 P-521) -> TEE curve
// (2..5); -1 for anything else (logged).
int32_t get_ecdsa_curve(uint32_t km_curve);

// Purpose 0..3 -> TEE mode 0..3 in *mode; TEE_ERROR_BAD_PARAMETERS (logged)
// above 3.
TEE_Result get_op_mode(uint32_t purpose, uint32_t* mode);

// RSA algorithm of a digest, padding and purpose in *algorithm;
// TEE_ERROR_BAD_PARAMETERS when the combination is not supported.
TEE_Result vx_tee_km_rsa_alg(uint32_t digest, uint32_t padding,
                             uint32_t purpose, uint32_t* algorithm);

// Digest algorithm (TEE_ALG_MD5 .. TEE_ALG_SHA512) of an RSA PKCS#1 v1.5 or
// PSS signature algorithm, 0 for any other algorithm.
uint32_t vx_tee_km_rsa_digest_alg(uint32_t rsa_algorithm);

// Length of a TEE digest algorithm's output (16 .. 64), 0 if unknown.
uint32_t vx_tee_km_digest_len(uint32_t digest_algorithm);

// The plain ECDSA P-256 identifier of the TA (0x70003041: the curve in bits
// 12..15, input signed as given). It is the TA's own value: the TEE's
// TEE_ALG_ECDSA_P256 differs between trusted OSes (OP-TEE's is 0x70003042,
// its SHA-256 variant).
#define VX_ALG_ECDSA_P256 0x70003041u

// ECDSA algorithm for a keymaster digest and a key size in bits; any digest
// other than 0 and 2..6, or an unknown size, gives VX_ALG_ECDSA_P256.
uint32_t vx_tee_km_ecdsa_alg(uint32_t digest, uint32_t key_bits);

// TEE result -> keymaster error code (commands 113 and 114).
int32_t vx_tee_km_error_to_km(TEE_Result result);

#endif  // KEYMASTER_TA_VX_KM_COMMON_H_
