// The operation object behind TEE_OperationHandle and the checks every
// part of the host TEE's operations makes: tee_operations.cc (algorithms,
// life cycle, keys, digests), tee_symmetric.cc (ciphers, MACs,
// authenticated encryption) and tee_asymmetric.cc (RSA, ECDSA,
// derivations).
#ifndef PLATFORM_HOST_TEE_INTERNAL_TEE_OPERATION_H_
#define PLATFORM_HOST_TEE_INTERNAL_TEE_OPERATION_H_

#include <openssl/evp.h>

#include <cstdint>
#include <vector>

#include "tee_objects.h"

namespace tee_host {

enum class Kind {
  kDigest,
  kBlockCipher,  // AES/DES/DES3 ECB and CBC without padding, AES-CTR
  kCts,
  kGcm,
  kCcm,
  kHmac,
  kCmac,
  kRsaNopad,
  kRsaPkcs1,
  kRsaOaep,
  kRsaPkcs1Sig,
  kRsaPss,
  kEcdsa,
  kEcdh,
  kHkdf,
  kPbkdf2,
};

struct AlgSpec {
  Kind kind;
  uint32_t op_class;
  uint32_t digest = 0;    // 1 MD5 .. 6 SHA-512, 0 none
  uint32_t curve = 0;     // ECC curve of ECDSA and ECDH
  uint32_t key_type = 0;  // object type the key must have
  const char* mode = "";  // "ECB", "CBC", "CTR" for block ciphers
  uint32_t block = 1;     // cipher block size in bytes
};

}  // namespace tee_host

struct tee_operation {
  uint32_t magic;
  TEE_OperationInfo info;
  tee_host::AlgSpec alg_info;
  tee_host::Attrs key;
  uint32_t key_type = 0;
  bool active = false;  // initialised (digests: always)
  EVP_MD_CTX* md = nullptr;
  EVP_CIPHER_CTX* cipher = nullptr;
  EVP_MAC_CTX* mac = nullptr;
  EVP_PKEY* pkey = nullptr;
  uint32_t pending = 0;           // bytes of a partial block inside `cipher`
  std::vector<uint8_t> buffered;  // CTS data, CCM payload
  std::vector<uint8_t> aad;       // CCM additional data
  std::vector<uint8_t> iv;        // CTS IV, CCM nonce
  bool payload_started = false;   // GCM: no more AAD once data came
  uint32_t tag_bytes = 0;
  uint32_t aad_len = 0;
  uint32_t payload_len = 0;
};

namespace tee_host {

// The live operation behind a handle; panics on anything else.
tee_operation* CheckOp(TEE_OperationHandle op);
// Checks the operation's class and that it is ready for a data call.
tee_operation* CheckActive(TEE_OperationHandle handle, uint32_t op_class);
// Panics on a null buffer of non-zero length.
void CheckBuffer(const void* p, uint32_t len);
// Drops the OpenSSL state and buffered data; the operation is no longer
// initialised.
void FreeState(tee_operation* op);
// Copies `out` to the caller's buffer, or reports the size it needs.
TEE_Result PutOutput(const uint8_t* out, size_t n, void* dest, uint32_t* destLen);
// The secret value of the operation's key (empty without one).
const std::vector<uint8_t>& SecretOf(const tee_operation* op);

}  // namespace tee_host

#endif  // PLATFORM_HOST_TEE_INTERNAL_TEE_OPERATION_H_
