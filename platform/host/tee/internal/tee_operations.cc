// Cryptographic operations of the host TEE internal API over OpenSSL 3:
// digests, symmetric ciphers, MACs, authenticated encryption, RSA and ECDSA,
// and the ECDH, HKDF and PBKDF2 derivations.
//
// Streaming follows the API: block-mode updates hand out whole blocks and
// keep the rest. Two modes are buffered to the final call because OpenSSL
// runs them in one pass only: AES-CTS (TEE_CipherUpdate writes nothing) and
// AES-CCM (TEE_AEUpdate writes nothing; the final call returns all output).
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "tee_handles.h"
#include "tee_keys.h"
#include "tee_objects.h"
#include "tee_operation.h"

namespace tee_host {
namespace {


// Runs the life cycle of operations and the digest calls over OpenSSL. Allocation turns the
// algorithm number into an AlgSpec, and later steps branch on its kind instead of decoding the
// number again. CheckActive lets a data call through when the operation has the right class and
// its active flag is set. Digests are active from allocation, asymmetric operations and
// derivations once they hold a key, and the others need an init step after the key. An operation
// holds its own copy of the key, so the key object may be freed before it.
bool LookupAlg(uint32_t alg, AlgSpec* s) {
  // Assigning a fresh AlgSpec first puts the fields not set here back to their defaults. Returning
  // true lets each case below be a single line.
  auto cipher = [&](uint32_t type, const char* mode, uint32_t block) {
    *s = AlgSpec{Kind::kBlockCipher, TEE_OPERATION_CIPHER};
    s->key_type = type;
    s->mode = mode;
    s->block = block;
    return true;
  };
  switch (alg) {
    case TEE_ALG_AES_ECB_NOPAD: return cipher(TEE_TYPE_AES, "ECB", 16);
    case TEE_ALG_AES_CBC_NOPAD: return cipher(TEE_TYPE_AES, "CBC", 16);
    // Counter mode works as a stream, so its block is given as 1 byte.
    case TEE_ALG_AES_CTR: return cipher(TEE_TYPE_AES, "CTR", 1);
    case TEE_ALG_DES_ECB_NOPAD: return cipher(TEE_TYPE_DES, "ECB", 8);
    case TEE_ALG_DES_CBC_NOPAD: return cipher(TEE_TYPE_DES, "CBC", 8);
    case TEE_ALG_DES3_ECB_NOPAD: return cipher(TEE_TYPE_DES3, "ECB", 8);
    case TEE_ALG_DES3_CBC_NOPAD: return cipher(TEE_TYPE_DES3, "CBC", 8);
    case TEE_ALG_AES_CTS:
      *s = AlgSpec{Kind::kCts, TEE_OPERATION_CIPHER};
      s->key_type = TEE_TYPE_AES;
      s->block = 16;
      return true;
    case TEE_ALG_AES_GCM:
    case TEE_ALG_AES_CCM:
      *s = AlgSpec{alg == TEE_ALG_AES_GCM ? Kind::kGcm : Kind::kCcm, TEE_OPERATION_AE};
      s->key_type = TEE_TYPE_AES;
      return true;
    case TEE_ALG_AES_CMAC:
      *s = AlgSpec{Kind::kCmac, TEE_OPERATION_MAC};
      s->key_type = TEE_TYPE_AES;
      return true;
    case TEE_ALG_RSA_NOPAD:
      *s = AlgSpec{Kind::kRsaNopad, TEE_OPERATION_ASYMMETRIC_CIPHER};
      // key_type stays 0 for the RSA kinds, as it does for ECDSA, because either a key pair or a
      // public key may fit. TEE_SetOperationKey tests those by kind and mode.
      return true;
    case TEE_ALG_RSAES_PKCS1_V1_5:
      *s = AlgSpec{Kind::kRsaPkcs1, TEE_OPERATION_ASYMMETRIC_CIPHER};
      return true;
    default:
      break;
  }
  uint32_t low = alg & 0xFF;
  uint32_t d12 = (alg >> 12) & 0xF;
  if (alg >= TEE_ALG_HMAC_MD5 && alg <= TEE_ALG_HMAC_SHA512) {
    *s = AlgSpec{Kind::kHmac, TEE_OPERATION_MAC};
    s->digest = alg & 0xF;
    // Relies on the HMAC key types being numbered in digest order: SHA-256 is digest 4, so its
    // type is TEE_TYPE_HMAC_MD5 + 3.
    s->key_type = TEE_TYPE_HMAC_MD5 + s->digest - 1;
    return true;
  }
  if (alg >= TEE_ALG_MD5 && alg <= TEE_ALG_SHA512) {
    *s = AlgSpec{Kind::kDigest, TEE_OPERATION_DIGEST};
    s->digest = alg & 0xF;
    return true;
  }
  // These families carry the digest number inside the identifier. Each candidate is built and
  // compared whole, so an identifier with stray bits matches nothing.
  for (uint32_t d = 1; d <= 6; ++d) {
    // With d = 4 (SHA-256) this is 0x60000230 + 0x400000 + 0x10000 = 0x60410230.
    uint32_t oaep = 0x60000230u + (d << 20) + (1u << 16);
    uint32_t pkcs1 = 0x70000830u + (d << 12);
    // PSS carries the digest number twice: d = 4 gives 0x70010930 + 0x400000 + 0x4000 =
    // 0x70414930.
    uint32_t pss = 0x70010930u + (d << 20) + (d << 12);
    if (alg == oaep || alg == pkcs1 || alg == pss) {
      *s = AlgSpec{alg == oaep ? Kind::kRsaOaep : alg == pkcs1 ? Kind::kRsaPkcs1Sig : Kind::kRsaPss,
                   alg == oaep ? TEE_OPERATION_ASYMMETRIC_CIPHER
                               : TEE_OPERATION_ASYMMETRIC_SIGNATURE};
      s->digest = d;
      return true;
    }
    // The last byte tells the derivations apart, C0 for HKDF and C2 for PBKDF2, so 0x800040C0 is
    // HKDF with digest 4.
    if (alg == 0x800000C0u + (d << 12) || alg == 0x800000C2u + (d << 12)) {
      bool hkdf = low == 0xC0;
      *s = AlgSpec{hkdf ? Kind::kHkdf : Kind::kPbkdf2, TEE_OPERATION_KEY_DERIVATION};
      s->digest = d;
      s->key_type = hkdf ? TEE_TYPE_HKDF_IKM : TEE_TYPE_PBKDF2_PASSWORD;
      return true;
    }
  }
  // The same number is later compared with the key's curve attribute and passed to CurveInfo.
  for (uint32_t c = 1; c <= 5; ++c) {
    if (alg == 0x70000041u + (c << 12)) {  // plain ECDSA by curve
      *s = AlgSpec{Kind::kEcdsa, TEE_OPERATION_ASYMMETRIC_SIGNATURE};
      s->curve = c;
      return true;
    }
    // Curve 3 gives 0x80000042 + 0x3000 = 0x80003042. The key must be a pair, since deriving uses
    // the private half.
    if (alg == 0x80000042u + (c << 12)) {
      *s = AlgSpec{Kind::kEcdh, TEE_OPERATION_KEY_DERIVATION};
      s->curve = c;
      s->key_type = TEE_TYPE_ECDH_KEYPAIR;
      return true;
    }
    // Digest 1 is left out, so ECDSA with MD5 is not found; 0 is the form that names no digest.
    for (uint32_t d : {0u, 2u, 3u, 4u, 5u, 6u}) {
      if (alg == TEE_ALG_ECDSA_CURVE_DIGEST(c, d)) {
        *s = AlgSpec{Kind::kEcdsa, TEE_OPERATION_ASYMMETRIC_SIGNATURE};
        s->curve = c;
        s->digest = d;
        return true;
      }
    }
  }
  (void)d12;
  return false;
}

bool IsRsa(Kind k) {
  return k == Kind::kRsaNopad || k == Kind::kRsaPkcs1 || k == Kind::kRsaOaep ||
         k == Kind::kRsaPkcs1Sig || k == Kind::kRsaPss;
}

bool ModeAllowed(const AlgSpec& s, uint32_t mode) {
  // There is no default case: a kind that is not listed reaches the final return and is refused.
  switch (s.kind) {
    case Kind::kDigest: return mode == TEE_MODE_DIGEST;
    case Kind::kHmac:
    case Kind::kCmac: return mode == TEE_MODE_MAC;
    case Kind::kBlockCipher:
    case Kind::kCts:
    case Kind::kGcm:
    case Kind::kCcm:
    case Kind::kRsaOaep: return mode == TEE_MODE_ENCRYPT || mode == TEE_MODE_DECRYPT;
    // Raw RSA also signs and verifies (TEE_AsymmetricPrivateEncrypt and
    // TEE_AsymmetricPublicDecrypt).
    case Kind::kRsaNopad:
    // Relies on encrypt, decrypt, sign and verify being the lowest mode numbers.
    case Kind::kRsaPkcs1: return mode <= TEE_MODE_VERIFY;
    case Kind::kRsaPkcs1Sig:
    case Kind::kRsaPss:
    case Kind::kEcdsa: return mode == TEE_MODE_SIGN || mode == TEE_MODE_VERIFY;
    case Kind::kEcdh:
    case Kind::kHkdf:
    case Kind::kPbkdf2: return mode == TEE_MODE_DERIVE;
  }
  return false;
}

bool KeySizeAllowed(const AlgSpec& s, uint32_t bits) {
  switch (s.kind) {
    // The size means nothing for a digest, and TEE_AllocateOperation records 0 whatever was
    // passed.
    case Kind::kDigest: return true;
    case Kind::kBlockCipher:
    case Kind::kCts:
      // Sizes with and without parity bits are both taken. A DES key object reports 56 bits, which
      // fits either limit.
      if (s.key_type == TEE_TYPE_DES) return bits == 56 || bits == 64;
      if (s.key_type == TEE_TYPE_DES3)
        return bits == 112 || bits == 168 || bits == 128 || bits == 192;
      return bits == 128 || bits == 192 || bits == 256;
    case Kind::kGcm:
    case Kind::kCcm:
    case Kind::kCmac: return bits == 128 || bits == 192 || bits == 256;
    // One range spans all the HMAC key types, from the 64 bits MD5 allows up to 1024. The tighter
    // limits per digest are applied when the key object is allocated.
    case Kind::kHmac: return bits >= 64 && bits <= 1024 && bits % 8 == 0;
    case Kind::kEcdsa:
    case Kind::kEcdh: {
      uint32_t curve_bits = 0;
      // The size must equal that of the curve, so a P-256 algorithm takes 256 and nothing larger.
      return CurveInfo(s.curve, nullptr, &curve_bits, nullptr) && bits == curve_bits;
    }
    case Kind::kHkdf:
    case Kind::kPbkdf2: return bits >= 8 && bits <= 8192;
    default: return IsRsa(s.kind) && bits >= 256 && bits <= 4096;
  }
}

}  // namespace
}  // namespace tee_host

namespace tee_host {
namespace {

constexpr uint32_t kOperationMagic = 0x6f707231;  // "opr1"

using LiveOps = LiveHandles<tee_operation, kOperationMagic>;

// Asymmetric operations and derivations are ready once they hold a key.
bool NeedsNoInit(const tee_operation* op) {
  uint32_t c = op->info.operationClass;
  return c == TEE_OPERATION_ASYMMETRIC_CIPHER || c == TEE_OPERATION_ASYMMETRIC_SIGNATURE ||
         c == TEE_OPERATION_KEY_DERIVATION;
}

bool DigestInit(tee_operation* op) {
  // An existing context is reused, so this serves allocation, reset and the restart after a final
  // call.
  if (op->md == nullptr) op->md = EVP_MD_CTX_new();
  EVP_MD* md = EVP_MD_fetch(nullptr, DigestName(op->alg_info.digest), nullptr);
  bool ok = op->md != nullptr && md != nullptr && EVP_DigestInit_ex(op->md, md, nullptr) == 1;
  // The context holds its own reference to the digest, so the fetched one can go. Null is
  // accepted, which covers a failed fetch.
  EVP_MD_free(md);
  return ok;
}

}  // namespace

tee_operation* CheckOp(TEE_OperationHandle op) {
  return LiveOps::All().Check(op);
}

tee_operation* CheckActive(TEE_OperationHandle handle, uint32_t op_class) {
  tee_operation* op = CheckOp(handle);
  // Calling with the wrong class, or before the operation is ready, is a programming error and
  // ends in a panic.
  if (op->info.operationClass != op_class || !op->active)
    TEE_Panic(TEE_ERROR_BAD_STATE);
  return op;
}

void CheckBuffer(const void* p, uint32_t len) {
  if (len != 0 && p == nullptr) TEE_Panic(TEE_ERROR_BAD_PARAMETERS);
}

// Leaves the key, pkey and TEE_HANDLE_FLAG_KEY_SET alone, so a reset operation can go on with the
// same key; callers that replace the key drop it themselves. OpenSSL's free functions accept null,
// so this works at any stage of an operation's life.
void FreeState(tee_operation* op) {
  EVP_MD_CTX_free(op->md);
  op->md = nullptr;
  EVP_CIPHER_CTX_free(op->cipher);
  op->cipher = nullptr;
  EVP_MAC_CTX_free(op->mac);
  op->mac = nullptr;
  // Buffered data can be plaintext, so it is wiped before the vector is emptied.
  OPENSSL_cleanse(op->buffered.data(), op->buffered.size());
  op->buffered.clear();
  op->aad.clear();
  op->iv.clear();
  op->pending = 0;
  op->payload_started = false;
  // This also switches off operations that have no init step, so TEE_ResetOperation and
  // TEE_SetOperationKey set the flag again for them.
  op->active = false;
  op->info.handleState &= ~TEE_HANDLE_FLAG_INITIALIZED;
}

TEE_Result PutOutput(const uint8_t* out, size_t n, void* dest, uint32_t* destLen) {
  if (destLen == nullptr) TEE_Panic(TEE_ERROR_BAD_PARAMETERS);
  // Capacity and result share one variable, so the capacity is read before the needed size
  // replaces it. For 48 bytes of output and room for 32, nothing is copied and the caller gets 48
  // back.
  uint32_t cap = *destLen;
  *destLen = static_cast<uint32_t>(n);
  if (cap < n) return TEE_ERROR_SHORT_BUFFER;
  if (n != 0) {
    // A null destination matters just when there is something to copy.
    if (dest == nullptr) TEE_Panic(TEE_ERROR_BAD_PARAMETERS);
    memcpy(dest, out, n);
  }
  return TEE_SUCCESS;
}

const std::vector<uint8_t>& SecretOf(const tee_operation* op) {
  // Static because the function returns a reference, which must outlive the call. A reference to a
  // real secret holds until the operation's key is replaced or wiped.
  static const std::vector<uint8_t> kEmpty;
  for (const Attr& a : op->key) {
    if (!IsValueAttr(a.id) && (a.id == TEE_ATTR_SECRET_VALUE || a.id == TEE_ATTR_HKDF_IKM ||
                               a.id == TEE_ATTR_PBKDF2_PASSWORD)) {
      return a.ref;
    }
  }
  return kEmpty;
}


// OpenSSL cipher and key for an AES/DES/DES3 operation. Single DES and
// two-key DES3 run as three-key DES3 (K,K,K and K1,K2,K1), which OpenSSL's
// default provider offers.

}  // namespace tee_host

using namespace tee_host;  // NOLINT: the C entry points below use it throughout

extern "C" {

TEE_Result TEE_AllocateOperation(TEE_OperationHandle* operation, uint32_t algorithm,
                                 uint32_t mode, uint32_t maxKeySize) {
  if (operation == nullptr) TEE_Panic(TEE_ERROR_BAD_PARAMETERS);
  *operation = TEE_HANDLE_NULL;
  AlgSpec alg_info{Kind::kDigest, 0};
  // LookupAlg has to come first, since the other two tests read the spec it fills in.
  if (!LookupAlg(algorithm, &alg_info) || !ModeAllowed(alg_info, mode) ||
      !KeySizeAllowed(alg_info, maxKeySize)) {
    return TEE_ERROR_NOT_SUPPORTED;
  }
  tee_operation* op = new tee_operation();
  op->magic = kOperationMagic;
  memset(&op->info, 0, sizeof(op->info));
  op->alg_info = alg_info;
  op->info.algorithm = algorithm;
  op->info.operationClass = alg_info.op_class;
  op->info.mode = mode;
  op->info.maxKeySize = alg_info.kind == Kind::kDigest ? 0 : maxKeySize;
  if (alg_info.kind == Kind::kDigest || alg_info.kind == Kind::kHmac) {
    op->info.digestLength = DigestLength(alg_info.digest);
  } else if (alg_info.kind == Kind::kCmac) {
    // An AES-CMAC tag is one AES block long.
    op->info.digestLength = 16;
  }
  if (alg_info.kind == Kind::kDigest) {
    // The operation is not in the live table yet, so it can be deleted directly, and the caller's
    // handle stays null.
    if (!DigestInit(op)) {
      FreeState(op);
      delete op;
      return TEE_ERROR_NOT_SUPPORTED;
    }
    op->active = true;
    // A digest has neither a key nor an init call, so it is reported as having passed both steps.
    op->info.handleState = TEE_HANDLE_FLAG_KEY_SET | TEE_HANDLE_FLAG_INITIALIZED;
  }
  LiveOps::All().Add(op);
  *operation = op;
  return TEE_SUCCESS;
}

void TEE_FreeOperation(TEE_OperationHandle operation) {
  if (operation == TEE_HANDLE_NULL) return;
  tee_operation* op = CheckOp(operation);
  LiveOps::All().Remove(op);
  FreeState(op);
  // Releases this operation's reference; a key object that cached the same EVP_PKEY still has its
  // own.
  EVP_PKEY_free(op->pkey);
  WipeAttrs(&op->key);
  op->magic = 0;
  delete op;
}

void TEE_GetOperationInfo(TEE_OperationHandle operation, TEE_OperationInfo* operationInfo) {
  tee_operation* op = CheckOp(operation);
  if (operationInfo == nullptr) TEE_Panic(TEE_ERROR_BAD_PARAMETERS);
  *operationInfo = op->info;
}

void TEE_ResetOperation(TEE_OperationHandle operation) {
  tee_operation* op = CheckOp(operation);
  if (op->alg_info.kind == Kind::kDigest) {
    // Starts a new hash in place. FreeState would leave the digest inactive, and digests have no
    // key or init call to make them active again.
    DigestInit(op);
    return;
  }
  FreeState(op);
  // Operations without an init call stay ready while they hold a key.
  if (NeedsNoInit(op) && (op->info.handleState & TEE_HANDLE_FLAG_KEY_SET)) op->active = true;
}

TEE_Result TEE_SetOperationKey(TEE_OperationHandle operation, TEE_ObjectHandle key) {
  tee_operation* op = CheckOp(operation);
  if (op->alg_info.kind == Kind::kDigest) TEE_Panic(TEE_ERROR_BAD_PARAMETERS);
  // The old key is dropped before the new one is looked at, so after an error return the operation
  // holds no key.
  FreeState(op);
  EVP_PKEY_free(op->pkey);
  op->pkey = nullptr;
  WipeAttrs(&op->key);
  op->info.keySize = 0;
  op->info.handleState &= ~TEE_HANDLE_FLAG_KEY_SET;
  // Passing a null key is how a caller clears the operation's key.
  if (key == TEE_HANDLE_NULL) return TEE_SUCCESS;
  tee_object* o = CheckObject(key);
  if (!(o->info.handleFlags & TEE_HANDLE_FLAG_INITIALIZED)) TEE_Panic(TEE_ERROR_BAD_PARAMETERS);
  const uint32_t type = o->info.objectType;
  const uint32_t mode = op->info.mode;
  const bool public_mode = mode == TEE_MODE_ENCRYPT || mode == TEE_MODE_VERIFY;
  bool type_ok;
  if (IsRsa(op->alg_info.kind)) {
    type_ok = type == TEE_TYPE_RSA_KEYPAIR || (public_mode && type == TEE_TYPE_RSA_PUBLIC_KEY);
  } else if (op->alg_info.kind == Kind::kEcdsa) {
    type_ok = type == TEE_TYPE_ECDSA_KEYPAIR ||
              (mode == TEE_MODE_VERIFY && type == TEE_TYPE_ECDSA_PUBLIC_KEY);
  } else if (op->alg_info.kind == Kind::kHmac) {
    // An HMAC operation also takes a generic secret, beside the key type of its own digest.
    type_ok = type == op->alg_info.key_type || type == TEE_TYPE_GENERIC_SECRET;
  } else {
    type_ok = type == op->alg_info.key_type;
  }
  if (!type_ok) return TEE_ERROR_BAD_PARAMETERS;
  // Both sides are in bits as CheckKeyAttrs counts them: a 16-byte DES3 key is 112 and fits a
  // limit of 112 or 128.
  if (o->info.objectSize > op->info.maxKeySize) return TEE_ERROR_BAD_PARAMETERS;
  if (op->alg_info.kind == Kind::kEcdsa || op->alg_info.kind == Kind::kEcdh) {
    const Attr* c = FindAttr(o->attrs, TEE_ATTR_ECC_CURVE);
    // The algorithm names its curve, so a key on a smaller curve is refused although it would pass
    // the size test.
    if (c == nullptr || c->a != op->alg_info.curve) return TEE_ERROR_BAD_PARAMETERS;
  }
  if (IsRsa(op->alg_info.kind) || op->alg_info.kind == Kind::kEcdsa || op->alg_info.kind == Kind::kEcdh) {
    // Signing, decrypting and deriving need the private half.
    bool want_private = !public_mode;
    // A transient object's attributes never change while it holds them, so
    // the key built for one operation serves the next ones.
    const bool keep = !(o->info.handleFlags & TEE_HANDLE_FLAG_PERSISTENT);
    // The flag doubles as the index: 0 for the public half, 1 for the key pair.
    EVP_PKEY* kept = keep ? o->pkeys[want_private] : nullptr;
    // The operation takes a reference of its own, so it and the object can be freed in either
    // order.
    if (kept != nullptr && EVP_PKEY_up_ref(kept) == 1) {
      op->pkey = kept;
    } else {
      op->pkey = IsRsa(op->alg_info.kind) ? BuildRsaKey(o->attrs, want_private)
                                          : BuildEcKey(o->attrs, want_private);
      // OpenSSL queues errors per thread. Clearing them here stops leftovers from key building
      // from showing up in a later call.
      ERR_clear_error();
      if (op->pkey == nullptr) return TEE_ERROR_BAD_PARAMETERS;
      // The new key's first reference belongs to the operation. A second is taken for the object's
      // slot and released by DropObjectKeys; if that fails, the key is just not cached.
      if (keep && o->pkeys[want_private] == nullptr && EVP_PKEY_up_ref(op->pkey) == 1)
        o->pkeys[want_private] = op->pkey;
    }
  }
  // The attributes are copied, so resetting or freeing the key object later does not touch this
  // operation.
  op->key = o->attrs;
  op->key_type = type;
  op->info.keySize = o->info.objectSize;
  op->info.handleState |= TEE_HANDLE_FLAG_KEY_SET;
  // Single-stage operations are ready with their key; as on a GP TEE they
  // are never marked initialized (that flag is for operations with an init
  // step), so a TA must not wait for it.
  if (NeedsNoInit(op)) op->active = true;
  return TEE_SUCCESS;
}

TEE_Result TEE_SetOperationKey2(TEE_OperationHandle operation, TEE_ObjectHandle key1,
                                TEE_ObjectHandle key2) {
  // No algorithm of this host takes two keys.
  (void)key1;
  (void)key2;
  CheckOp(operation);
  TEE_Panic(TEE_ERROR_NOT_SUPPORTED);
}

void TEE_CopyOperation(TEE_OperationHandle dstOperation, TEE_OperationHandle srcOperation) {
  tee_operation* dst = CheckOp(dstOperation);
  tee_operation* src = CheckOp(srcOperation);
  // Without this, copying an operation onto itself would free the state it is about to read.
  if (dst == src) return;
  // Equal algorithms mean equal specs, which is why alg_info is not copied below. The size test
  // looks at the key the source holds, not at its limit: a 128-bit key from a source made for 256
  // bits fits a destination made for 128.
  if (dst->info.algorithm != src->info.algorithm || dst->info.mode != src->info.mode ||
      dst->info.maxKeySize < src->info.keySize) {
    TEE_Panic(TEE_ERROR_BAD_PARAMETERS);
  }
  FreeState(dst);
  EVP_PKEY_free(dst->pkey);
  WipeAttrs(&dst->key);
  // The limit belongs to the destination's own allocation, so it is saved and put back around the
  // copy of info.
  uint32_t max = dst->info.maxKeySize;
  dst->info = src->info;
  dst->info.maxKeySize = max;
  dst->key = src->key;
  dst->key_type = src->key_type;
  dst->pkey = src->pkey;
  // Both operations now point to one OpenSSL key, and each will free it once, so the count goes
  // up.
  if (dst->pkey) EVP_PKEY_up_ref(dst->pkey);
  if (src->md) {
    // The context is duplicated and not shared, so the two hashes can diverge: a common prefix can
    // be hashed once, copied, and finished in two ways.
    dst->md = EVP_MD_CTX_new();
    EVP_MD_CTX_copy_ex(dst->md, src->md);
  }
  if (src->cipher) {
    dst->cipher = EVP_CIPHER_CTX_new();
    EVP_CIPHER_CTX_copy(dst->cipher, src->cipher);
  }
  if (src->mac) dst->mac = EVP_MAC_CTX_dup(src->mac);
  dst->active = src->active;
  dst->pending = src->pending;
  dst->buffered = src->buffered;
  dst->aad = src->aad;
  dst->iv = src->iv;
  dst->payload_started = src->payload_started;
  dst->tag_bytes = src->tag_bytes;
  dst->aad_len = src->aad_len;
  dst->payload_len = src->payload_len;
}

// --- Digests ---------------------------------------------------------------

void TEE_DigestUpdate(TEE_OperationHandle operation, const void* chunk, uint32_t chunkSize) {
  tee_operation* op = CheckActive(operation, TEE_OPERATION_DIGEST);
  CheckBuffer(chunk, chunkSize);
  // An empty chunk is skipped and leaves the hash as it was.
  if (chunkSize != 0 && EVP_DigestUpdate(op->md, chunk, chunkSize) != 1)
    TEE_Panic(TEE_ERROR_GENERIC);
}

TEE_Result TEE_DigestDoFinal(TEE_OperationHandle operation, const void* chunk, uint32_t chunkLen,
                             void* hash, uint32_t* hashLen) {
  tee_operation* op = CheckActive(operation, TEE_OPERATION_DIGEST);
  CheckBuffer(chunk, chunkLen);
  if (hashLen == nullptr) TEE_Panic(TEE_ERROR_BAD_PARAMETERS);
  uint32_t need = op->info.digestLength;
  // Tested before the last chunk is hashed, so after TEE_ERROR_SHORT_BUFFER the caller can repeat
  // the same call with a larger buffer. A null hash serves as a size query; SHA-256 reports 32.
  if (*hashLen < need || hash == nullptr) {
    *hashLen = need;
    return TEE_ERROR_SHORT_BUFFER;
  }
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if ((chunkLen != 0 && EVP_DigestUpdate(op->md, chunk, chunkLen) != 1) ||
      EVP_DigestFinal_ex(op->md, md, &n) != 1) {
    TEE_Panic(TEE_ERROR_GENERIC);
  }
  memcpy(hash, md, n);
  *hashLen = n;
  // The finished context takes no more data, so a new hash is started here and the operation is
  // ready for the next message without a reset.
  DigestInit(op);
  return TEE_SUCCESS;
}

}  // extern "C"
