// Pieces shared by the crypto layer's sources: the key-object and operation
// set-up that every begin function and one-shot runs, and the state checks
// that keep a caller's out-of-order command from reaching a TEE call that
// would panic the instance.
#ifndef KEYMASTER_TA_VX_CRYPTO_INTERNAL_H_
#define KEYMASTER_TA_VX_CRYPTO_INTERNAL_H_

#include <stdint.h>

#include "keymaster_ta/vx_crypto.h"
#include "keymaster_ta/vx_tee.h"

// Allocates a transient object of obj_type and obj_bits, populates it with
// attrs, allocates an operation for algorithm/mode of op_bits and sets the
// key. Each failing step is logged under func's name; whatever was
// allocated is freed and the TEE code returned.
TEE_Result vx_setup_key_op(const char* func, uint32_t obj_type,
                           uint32_t obj_bits, const TEE_Attribute* attrs,
                           uint32_t attr_count, uint32_t algorithm,
                           uint32_t mode, uint32_t op_bits,
                           TEE_OperationHandle* op, TEE_ObjectHandle* key);

// A transient object of obj_type and obj_bits populated with attrs; each
// failing step is logged under func's name, nothing is left allocated and
// the TEE code returned.
TEE_Result vx_make_key_object(const char* func, uint32_t obj_type,
                              uint32_t obj_bits, const TEE_Attribute* attrs,
                              uint32_t attr_count, TEE_ObjectHandle* key);

// vx_setup_key_op with the key object from the instance's key cache
// (vx_crypto_key_cache.cc): an object made earlier from the same type, size
// and attributes, else a new one, kept when a slot is free. *cached tells
// whether *key belongs to the cache (hand it back with
// vx_key_cache_release) or to the caller.
TEE_Result vx_setup_cached_key_op(const char* func, uint32_t obj_type,
                                  uint32_t obj_bits,
                                  const TEE_Attribute* attrs,
                                  uint32_t attr_count, uint32_t algorithm,
                                  uint32_t mode, uint32_t op_bits,
                                  TEE_OperationHandle* op,
                                  TEE_ObjectHandle* key, bool* cached);
// The cache's object for the attributes, or a new one (see above).
TEE_Result vx_key_cache_get(const char* func, uint32_t type, uint32_t bits,
                            const TEE_Attribute* attrs, uint32_t attr_count,
                            TEE_ObjectHandle* obj, bool* cached);
// Ends one user's hold on an object of the cache.
void vx_key_cache_release(TEE_ObjectHandle obj);

// Hands a freshly set-up operation to the context. Objects still held from
// an earlier operation are let go first; no_padding and sign_mode, which the
// caller sets before a begin, are kept. key_cached: the key object belongs
// to the key cache.
void vx_ctx_store(vx_crypto_ctx_t* ctx, TEE_OperationHandle op,
                  TEE_ObjectHandle key, uint32_t algorithm, uint32_t mode,
                  bool key_cached = false);

// True when the context holds an initialised operation of op_class (and a
// key object when need_key is set).
bool vx_ctx_ready(const vx_crypto_ctx_t* ctx, uint32_t op_class, bool need_key);

// A data pointer is acceptable when it is non-null or its length is zero.
inline bool vx_buf_ok(const void* p, uint32_t len) {
  return p != nullptr || len == 0;
}

// AES ECB or CBC without padding: the modes the context buffers itself.
inline bool vx_is_aes_ecb_cbc(uint32_t algorithm) {
  return (algorithm & ~0x100u) == TEE_ALG_AES_ECB_NOPAD;
}

// Raw RSA for a TEE without TEE_AsymmetricPrivateEncrypt and
// TEE_AsymmetricPublicDecrypt: block type 1 padding (pkcs1) or none around
// the TEE's unpadded RSA. `op` is a TEE_ALG_RSA_NOPAD operation with `key`
// set, in TEE_MODE_DECRYPT for the private direction and TEE_MODE_ENCRYPT for
// the public one. Results and codes are those of the host TEE's calls: the
// padded private result has the modulus length, an unpadded one is given
// without leading zero octets; input too long for the padding (or, without
// padding, not below the modulus) gives TEE_ERROR_BAD_PARAMETERS, and any
// input the public direction cannot undo TEE_ERROR_SIGNATURE_INVALID.
TEE_Result vx_rsa_raw_private_encrypt(TEE_OperationHandle op,
                                      TEE_ObjectHandle key, bool pkcs1,
                                      const uint8_t* in, uint32_t in_len,
                                      uint8_t* out, uint32_t* out_len);
TEE_Result vx_rsa_raw_public_decrypt(TEE_OperationHandle op,
                                     TEE_ObjectHandle key, bool pkcs1,
                                     const uint8_t* in, uint32_t in_len,
                                     uint8_t* out, uint32_t* out_len);

// Digest length of HMAC/hash digit d (1 MD5 .. 6 SHA-512), 0 otherwise.
uint32_t vx_digest_len(uint32_t d);

#endif  // KEYMASTER_TA_VX_CRYPTO_INTERNAL_H_
