// The TA's crypto layer over the TEE Internal Core API: key objects and
// operations from raw key bytes or key records, multi-step operations kept in
// a context record, PKCS#7 buffering for AES ECB/CBC, the ECDSA signature
// conversion, key generation and one-shot operations.
//
// Every function returns a TEE result; null pointers, a null data pointer
// with a non-zero length and a context without operation or key object give
// TEE_ERROR_BAD_PARAMETERS. So does a call that does not fit the operation
// the context holds (a MAC update on a cipher, an update after the finish,
// a raw RSA call on a digest-signing operation): such calls would end the
// instance inside the TEE. Output lengths are the capacity on entry and the
// bytes produced on return.
//
// A successful begin frees whatever the context still held and keeps its
// no_padding and sign_mode, which the caller sets before the begin.
#ifndef KEYMASTER_TA_VX_CRYPTO_H_
#define KEYMASTER_TA_VX_CRYPTO_H_

#include <stdint.h>

#include "keymaster_ta/vx_key_records.h"
#include "keymaster_ta/vx_tee.h"

#define VX_AES_BLOCK_SIZE 16

// Operation modes of the context (TEE_MODE_* values).
#define VX_MODE_ENCRYPT 0u
#define VX_MODE_DECRYPT 1u
#define VX_MODE_SIGN 2u
#define VX_MODE_VERIFY 3u

// Sign modes.
#define VX_SIGN_DIGEST 0u  // sign or verify a digest
#define VX_SIGN_RAW 1u     // raw RSA: private-key encrypt, public-key decrypt

// vx_mac_finish modes.
#define VX_MAC_COMPUTE 3u
#define VX_MAC_COMPARE 13u

// One multi-step operation. Released means all zero.
typedef struct vx_crypto_ctx_t {
  TEE_OperationHandle op;  // TEE operation, or null
  TEE_ObjectHandle key;    // TEE transient key object, or null
  uint32_t mode;           // VX_MODE_*; unused by MAC and digest operations
  uint32_t algorithm;      // TEE algorithm identifier
  uint32_t no_padding;     // AES ECB/CBC: 1 no padding, 0 PKCS#7
  uint32_t sign_mode;      // VX_SIGN_*
  uint8_t pending[VX_AES_BLOCK_SIZE];  // AES ECB/CBC bytes not yet processed
  uint32_t pending_len;                // 0..16
  // AE only: payload has been fed, so no more additional data may follow
  // (the TEE would end the instance on such a call).
  uint32_t ae_data_started;
  // The key object belongs to the key cache (RSA and ECDSA): handed back to
  // it, not freed, when the context lets it go.
  uint32_t key_cached;
} vx_crypto_ctx_t;

// Frees the context's key object and operation, if any, and zero-fills it.
void vx_crypto_ctx_release(vx_crypto_ctx_t* ctx);
// Frees the RSA and ECDSA key objects the instance keeps for the next
// operations with the same key (those a context still holds go when it lets
// them go) and wipes the key copies they are found by. Called when a
// session closes and when the instance is reset.
void vx_key_cache_clear(void);
// Selects VX_SIGN_DIGEST or VX_SIGN_RAW; other values are refused.
TEE_Result vx_set_sign_mode(vx_crypto_ctx_t* ctx, uint32_t mode);

// Symmetric ciphers (AES ECB/CBC/CTR/CTS, DES, DES3).
TEE_Result vx_cipher_begin(vx_crypto_ctx_t* ctx, const uint8_t* key,
                           uint32_t key_len, const uint8_t* iv,
                           uint32_t algorithm, uint32_t mode);
TEE_Result vx_cipher_update(vx_crypto_ctx_t* ctx, const uint8_t* in,
                            uint8_t* out, uint32_t in_len, uint32_t* out_len);
// AES ECB/CBC update with block buffering; vx_cipher_update selects it.
TEE_Result vx_cipher_buffer_update(vx_crypto_ctx_t* ctx, const uint8_t* in,
                                   uint8_t* out, uint32_t in_len,
                                   uint32_t* out_len);
TEE_Result vx_cipher_finish(vx_crypto_ctx_t* ctx, uint8_t* out,
                            uint32_t* out_len);

// Authenticated encryption (AES-GCM, AES-CCM).
TEE_Result vx_ae_begin(vx_crypto_ctx_t* ctx, const uint8_t* key,
                       uint32_t key_len, const uint8_t* nonce,
                       uint32_t nonce_len, uint32_t aad_len,
                       uint32_t tag_len_bytes, uint32_t payload_len,
                       uint32_t algorithm, uint32_t mode);
// With aad non-zero the input is additional authenticated data.
TEE_Result vx_ae_update(vx_crypto_ctx_t* ctx, const uint8_t* in, uint8_t* out,
                        uint32_t in_len, uint32_t* out_len, uint32_t aad);
TEE_Result vx_ae_finish(vx_crypto_ctx_t* ctx, const uint8_t* in, uint8_t* out,
                        uint8_t* tag, uint32_t in_len, uint32_t* out_len,
                        uint32_t* tag_len);

// Digests.
TEE_Result vx_hash_begin(vx_crypto_ctx_t* ctx, uint32_t algorithm);
TEE_Result vx_hash_update(vx_crypto_ctx_t* ctx, const uint8_t* data,
                          uint32_t len);
TEE_Result vx_hash_finish(vx_crypto_ctx_t* ctx, const uint8_t* last_chunk,
                          uint8_t* out, uint32_t last_chunk_len,
                          uint32_t* out_len);

// MACs (HMAC, AES-CMAC); mode VX_MAC_COMPUTE or VX_MAC_COMPARE.
// vx_mac_begin: an HMAC key longer than the digest's block size is replaced
// by its digest, a key shorter than 8 bytes is zero-extended to 8 (neither
// changes the MAC).
// vx_mac_finish: compute mode writes the algorithm's full MAC length and
// needs *mac_len >= it (else TEE_ERROR_SHORT_BUFFER with the length needed
// in *mac_len); compare mode checks mac/*mac_len against the full MAC.
TEE_Result vx_mac_begin(vx_crypto_ctx_t* ctx, const uint8_t* key,
                        uint32_t key_len, const uint8_t* iv,
                        uint32_t algorithm);
TEE_Result vx_mac_update(vx_crypto_ctx_t* ctx, const uint8_t* data,
                         uint32_t len);
TEE_Result vx_mac_finish(vx_crypto_ctx_t* ctx, const uint8_t* data,
                         uint8_t* mac, uint32_t data_len, uint32_t* mac_len,
                         uint32_t mode);

// RSA and ECDSA. A record without private part (d_len 0) becomes a public
// key object, which serves encryption and verification. Record length fields
// beyond their fields are refused. Raw RSA (sign mode VX_SIGN_RAW) returns
// the result in its minimal big-endian form. vx_ecdsa_finish signs into DER
// and verifies only the DER encoding of (r, s): other encodings of the same
// numbers give TEE_ERROR_SIGNATURE_INVALID.
TEE_Result vx_rsa_begin(vx_crypto_ctx_t* ctx, const vx_rsa_key_t* rsa_key,
                        uint32_t algorithm, uint32_t mode);
TEE_Result vx_rsa_finish(vx_crypto_ctx_t* ctx, const uint8_t* in, uint8_t* out,
                         uint32_t in_len, uint32_t* out_len, uint32_t salt_len);
TEE_Result vx_ecdsa_begin(vx_crypto_ctx_t* ctx, const vx_ec_key_t* ec_key,
                          uint32_t algorithm, uint32_t mode);
TEE_Result vx_ecdsa_finish(vx_crypto_ctx_t* ctx, const uint8_t* digest,
                           uint8_t* signature, uint32_t digest_len,
                           uint32_t* signature_len);

// Key generation.
TEE_Result vx_gen_rsa_key(vx_rsa_key_t* rsa_key, uint32_t key_bytes,
                          uint32_t public_exponent);
TEE_Result vx_gen_ec_key(vx_ec_key_t* ec_key, uint32_t key_bits,
                         uint32_t curve);

// One-shot operations (library functions; no command uses them).
TEE_Result vx_cipher_crypto(const uint8_t* in, uint8_t* out, uint32_t in_len,
                            const uint8_t* key, uint32_t key_len,
                            const uint8_t* iv, uint32_t algorithm,
                            uint32_t mode);
TEE_Result aes_crypto(const uint8_t* in, uint8_t* out, uint32_t in_len,
                      const uint8_t* key, uint32_t key_len, const uint8_t* iv,
                      uint32_t algorithm, uint32_t mode);
TEE_Result vx_hash_crypto(const uint8_t* in, uint8_t* out, uint32_t in_len,
                          uint32_t out_len, uint32_t algorithm);
TEE_Result vx_mac_crypto(const uint8_t* msg, uint8_t* out, uint32_t msg_len,
                         uint32_t* out_len, const uint8_t* key,
                         uint32_t key_len, const uint8_t* iv,
                         uint32_t algorithm);
// The output holds the modulus length; *out_len is its capacity in and the
// bytes produced out.
TEE_Result vx_rsa_crypto(const uint8_t* in, uint8_t* out, uint32_t in_len,
                         uint32_t* out_len, const vx_rsa_key_t* rsa_key,
                         uint32_t algorithm, uint32_t mode);
TEE_Result vx_rsa_sign(const uint8_t* in, uint8_t* sig, uint32_t in_len,
                       uint32_t* sig_len, const vx_rsa_key_t* rsa_key,
                       uint32_t salt_len, uint32_t algorithm, uint32_t mode);
TEE_Result vx_ecdsa_sign(const uint8_t* in, uint8_t* sig, uint32_t in_len,
                         uint32_t* sig_len, const vx_ec_key_t* ec_key,
                         uint32_t algorithm, uint32_t mode);
TEE_Result vx_pkcs5_pbkdf2_hmac(const uint8_t* password, uint32_t password_len,
                                const uint8_t* salt, uint32_t salt_len,
                                uint32_t iterations, uint32_t algorithm,
                                uint32_t dk_len, uint8_t* out);
TEE_Result vx_hkdf_genkey(const uint8_t* ikm, uint32_t ikm_len,
                          const uint8_t* salt, uint32_t salt_len,
                          const uint8_t* info, uint32_t info_len,
                          uint32_t algorithm, uint32_t okm_len, uint8_t* out);
// The shared secret has (key_bits + 7) / 8 bytes.
TEE_Result vx_ecdh_genkey(const uint8_t* private_value, const uint8_t* peer_x,
                          const uint8_t* peer_y, uint32_t algorithm,
                          uint32_t curve, uint32_t key_bits, uint8_t* out);

#endif  // KEYMASTER_TA_VX_CRYPTO_H_
