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
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rsa.h>

#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "tee_objects.h"

namespace tee_host {
namespace {

// Groups algorithm ids that share a code path; digest, curve and key type are kept beside it in
// AlgSpec. A new value needs a case in ModeAllowed and KeySizeAllowed, since both refuse a kind
// they do not list.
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

// The decoded form of an algorithm id. LookupAlg fills it once, TEE_AllocateOperation copies it
// into the operation, and later code branches on it instead of decoding the id again.
struct AlgSpec {
  Kind kind;
  uint32_t op_class;
  uint32_t digest = 0;    // 1 MD5 .. 6 SHA-512, 0 none
  uint32_t curve = 0;     // ECC curve of ECDSA and ECDH
  // Stays 0 for digests, which take no key, and for RSA and ECDSA, where TEE_SetOperationKey
  // compares the types itself because a key pair or a public key may fit.
  uint32_t key_type = 0;  // object type the key must have
  const char* mode = "";  // "ECB", "CBC", "CTR" for block ciphers
  // TEE_CipherUpdate and TEE_CipherDoFinal round to this size. The value 1 means no rounding,
  // which is how AES-CTR accepts input of any length.
  uint32_t block = 1;     // cipher block size in bytes
};

// Decodes an algorithm id into *s, or returns false for an unknown one. Irregular ids are matched
// by name first; the families that carry digest and curve numbers in their bits are then rebuilt
// number by number and compared whole, so an id with a stray bit set matches none of them.
bool LookupAlg(uint32_t alg, AlgSpec* s) {
  // Shared by the block-cipher cases. It returns true so that a case can fill the spec and leave
  // the function in one statement.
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
    // The low four bits of these ids are the digest number. TEE_ALG_HMAC_SHA256 is 0x30000004, so
    // the digest is 4 and the key type becomes TEE_TYPE_HMAC_MD5 + 3, the HMAC-SHA256 type. This
    // relies on the key types being numbered in digest order.
    s->digest = alg & 0xF;
    s->key_type = TEE_TYPE_HMAC_MD5 + s->digest - 1;
    return true;
  }
  if (alg >= TEE_ALG_MD5 && alg <= TEE_ALG_SHA512) {
    *s = AlgSpec{Kind::kDigest, TEE_OPERATION_DIGEST};
    s->digest = alg & 0xF;
    return true;
  }
  for (uint32_t d = 1; d <= 6; ++d) {
    // The digest number sits in other bits for each scheme. For d = 4 (SHA-256) the three ids come
    // to 0x60410230 for OAEP, 0x70004830 for PKCS #1 v1.5 signatures and 0x70414930 for PSS.
    uint32_t oaep = 0x60000230u + (d << 20) + (1u << 16);
    uint32_t pkcs1 = 0x70000830u + (d << 12);
    uint32_t pss = 0x70010930u + (d << 20) + (d << 12);
    if (alg == oaep || alg == pkcs1 || alg == pss) {
      *s = AlgSpec{alg == oaep ? Kind::kRsaOaep : alg == pkcs1 ? Kind::kRsaPkcs1Sig : Kind::kRsaPss,
                   alg == oaep ? TEE_OPERATION_ASYMMETRIC_CIPHER
                               : TEE_OPERATION_ASYMMETRIC_SIGNATURE};
      s->digest = d;
      return true;
    }
    // HKDF and PBKDF2 ids differ in their last byte: with d = 4 they are 0x800040C0 and
    // 0x800040C2. The low byte then tells which of the two matched.
    if (alg == 0x800000C0u + (d << 12) || alg == 0x800000C2u + (d << 12)) {
      bool hkdf = low == 0xC0;
      *s = AlgSpec{hkdf ? Kind::kHkdf : Kind::kPbkdf2, TEE_OPERATION_KEY_DERIVATION};
      s->digest = d;
      s->key_type = hkdf ? TEE_TYPE_HKDF_IKM : TEE_TYPE_PBKDF2_PASSWORD;
      return true;
    }
  }
  for (uint32_t c = 1; c <= 5; ++c) {
    // For c = 3 this is 0x70003041. The digest stays 0 here, so EcdsaCheckDigest later accepts a
    // digest of any length.
    if (alg == 0x70000041u + (c << 12)) {  // plain ECDSA by curve
      *s = AlgSpec{Kind::kEcdsa, TEE_OPERATION_ASYMMETRIC_SIGNATURE};
      s->curve = c;
      return true;
    }
    if (alg == 0x80000042u + (c << 12)) {
      *s = AlgSpec{Kind::kEcdh, TEE_OPERATION_KEY_DERIVATION};
      s->curve = c;
      s->key_type = TEE_TYPE_ECDH_KEYPAIR;
      return true;
    }
    // Digest 0 stands for no fixed digest, and 1 (MD5) is left out, so an ECDSA id naming MD5 is
    // reported as unknown.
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

// Covers the padding-only kinds as well as the signature schemes. TEE_SetOperationKey uses it to
// pick the key builder, so an RSA kind missing here would have its key treated as a plain secret.
bool IsRsa(Kind k) {
  return k == Kind::kRsaNopad || k == Kind::kRsaPkcs1 || k == Kind::kRsaOaep ||
         k == Kind::kRsaPkcs1Sig || k == Kind::kRsaPss;
}

// Rejects a mode that does not fit the algorithm at allocation. Later code relies on this: a
// digest operation can have no mode but TEE_MODE_DIGEST, and derivations no mode but
// TEE_MODE_DERIVE.
bool ModeAllowed(const AlgSpec& s, uint32_t mode) {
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
    // The comparison relies on the API numbering encrypt, decrypt, sign and verify as 0 to 3, so
    // it admits exactly those four.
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

// Checks the maximum key size asked for at allocation, in bits. The key loaded later may be
// smaller but not larger; TEE_SetOperationKey makes that second check.
bool KeySizeAllowed(const AlgSpec& s, uint32_t bits) {
  switch (s.kind) {
    // Digests have no key, so whatever size the caller passes is accepted, and
    // TEE_AllocateOperation records it as 0.
    case Kind::kDigest: return true;
    case Kind::kBlockCipher:
    case Kind::kCts:
      // DES sizes are accepted both without and with the parity bits: 56 or 64 here, and 112 or
      // 128 and 168 or 192 for DES3 below.
      if (s.key_type == TEE_TYPE_DES) return bits == 56 || bits == 64;
      if (s.key_type == TEE_TYPE_DES3)
        return bits == 112 || bits == 168 || bits == 128 || bits == 192;
      return bits == 128 || bits == 192 || bits == 256;
    case Kind::kGcm:
    case Kind::kCcm:
    case Kind::kCmac: return bits == 128 || bits == 192 || bits == 256;
    case Kind::kHmac: return bits >= 64 && bits <= 1024 && bits % 8 == 0;
    case Kind::kEcdsa:
    case Kind::kEcdh: {
      uint32_t curve_bits = 0;
      // An ECC size must equal the size of the curve, not merely reach it. Null is passed for the
      // results not needed, and an unknown curve ends the test before curve_bits is compared.
      return CurveInfo(s.curve, nullptr, &curve_bits, nullptr) && bits == curve_bits;
    }
    case Kind::kHkdf:
    case Kind::kPbkdf2: return bits >= 8 && bits <= 8192;
    // Reached by the RSA kinds; the IsRsa test makes any other kind that lands here fail.
    default: return IsRsa(s.kind) && bits >= 256 && bits <= 4096;
  }
}

}  // namespace
}  // namespace tee_host

// The state behind a TEE_OperationHandle. The key part (key, key_type, pkey) lasts until the key
// is replaced or the operation is freed, while the stream part is dropped by FreeState. A new
// stream field must be handled in FreeState and in TEE_CopyOperation.
struct tee_operation {
  uint32_t magic;
  TEE_OperationInfo info;
  tee_host::AlgSpec alg_info;
  tee_host::Attrs key;
  // Type of the key object actually loaded. It can differ from alg_info.key_type: an HMAC
  // operation also takes a generic secret.
  uint32_t key_type = 0;
  bool active = false;  // initialised (digests: always)
  EVP_MD_CTX* md = nullptr;
  EVP_CIPHER_CTX* cipher = nullptr;
  EVP_MAC_CTX* mac = nullptr;
  // Built from the attributes for RSA, ECDSA and ECDH, otherwise null. It is reference counted, as
  // TEE_CopyOperation lets two operations share one.
  EVP_PKEY* pkey = nullptr;
  uint32_t pending = 0;           // bytes of a partial block inside `cipher`
  std::vector<uint8_t> buffered;  // CTS data, CCM payload
  std::vector<uint8_t> aad;       // CCM additional data
  std::vector<uint8_t> iv;        // CTS IV, CCM nonce
  bool payload_started = false;   // GCM: no more AAD once data came
  // In bytes, while the API passes bits: a 128-bit tag is stored as 16.
  uint32_t tag_bytes = 0;
  // The AAD and payload lengths announced to TEE_AEInit. AeFinal compares both with what arrived
  // for CCM; the GCM path does not use them.
  uint32_t aad_len = 0;
  uint32_t payload_len = 0;
};

namespace tee_host {
namespace {

constexpr uint32_t kOperationMagic = 0x6f707231;  // "opr1"

std::mutex ops_mutex;
// Registry of the handles now valid. Hold ops_mutex while using the returned reference. The set is
// allocated once and never destroyed, so it can still be used while other static objects are torn
// down at exit.
std::set<tee_operation*>& LiveOps() {
  static std::set<tee_operation*>* live = new std::set<tee_operation*>;
  return *live;
}

// Turns a handle into its operation, or panics. The set is consulted before magic is read, so a
// stale pointer is refused without touching freed memory. The lock covers the lookup alone, not
// the use of the returned pointer, and it is not recursive, so callers must not already hold
// ops_mutex.
tee_operation* CheckOp(TEE_OperationHandle op) {
  std::lock_guard<std::mutex> lock(ops_mutex);
  if (op == nullptr || LiveOps().count(op) == 0 || op->magic != kOperationMagic)
    TEE_Panic(TEE_ERROR_BAD_PARAMETERS);
  return op;
}

// Checks the operation's class and that it is ready for a data call.
tee_operation* CheckActive(TEE_OperationHandle handle, uint32_t op_class) {
  tee_operation* op = CheckOp(handle);
  // An operation is active after its init call, or, for classes without one, once it has a key.
  // Finishing a cipher, MAC or AE stream clears the flag, so data sent afterwards panics here
  // until the next init.
  if (op->info.operationClass != op_class || !op->active)
    TEE_Panic(TEE_ERROR_BAD_STATE);
  return op;
}

void CheckBuffer(const void* p, uint32_t len) {
  // A null pointer with length 0 is valid and means no data, so callers must still cope with a
  // null pointer after this check.
  if (len != 0 && p == nullptr) TEE_Panic(TEE_ERROR_BAD_PARAMETERS);
}

// Resets the stream but keeps key, pkey and the key-set flag, so the operation can be initialised
// again with the same key. The OpenSSL free functions accept null, which lets this run on an
// operation that never started. Pointers are cleared after freeing because a second call is
// normal.
void FreeState(tee_operation* op) {
  EVP_MD_CTX_free(op->md);
  op->md = nullptr;
  EVP_CIPHER_CTX_free(op->cipher);
  op->cipher = nullptr;
  EVP_MAC_CTX_free(op->mac);
  op->mac = nullptr;
  // Buffered data may be plaintext, so it is overwritten before clear(), which would leave the
  // bytes in the vector's memory.
  OPENSSL_cleanse(op->buffered.data(), op->buffered.size());
  op->buffered.clear();
  op->aad.clear();
  op->iv.clear();
  op->pending = 0;
  op->payload_started = false;
  op->active = false;
  op->info.handleState &= ~TEE_HANDLE_FLAG_INITIALIZED;
}

// Asymmetric operations and derivations are ready once they hold a key.
bool NeedsNoInit(const tee_operation* op) {
  uint32_t c = op->info.operationClass;
  return c == TEE_OPERATION_ASYMMETRIC_CIPHER || c == TEE_OPERATION_ASYMMETRIC_SIGNATURE ||
         c == TEE_OPERATION_KEY_DERIVATION;
}

// Copies `out` to the caller's buffer, or reports the size it needs.
TEE_Result PutOutput(const uint8_t* out, size_t n, void* dest, uint32_t* destLen) {
  if (destLen == nullptr) TEE_Panic(TEE_ERROR_BAD_PARAMETERS);
  // The capacity has to be read before *destLen is overwritten with the real size. With a capacity
  // of 16 and 32 bytes to return, the caller gets 32 and TEE_ERROR_SHORT_BUFFER, and nothing is
  // copied.
  uint32_t cap = *destLen;
  *destLen = static_cast<uint32_t>(n);
  if (cap < n) return TEE_ERROR_SHORT_BUFFER;
  if (n != 0) {
    // A null destination is a fault only when there are bytes to write; an empty result may go to
    // null.
    if (dest == nullptr) TEE_Panic(TEE_ERROR_BAD_PARAMETERS);
    memcpy(dest, out, n);
  }
  return TEE_SUCCESS;
}

// Returns the first attribute holding a plain secret, whichever of the three ids it has. The
// reference points into op->key, so it must not be used after the key is wiped or replaced. RSA
// and ECC keys are used through pkey instead.
const std::vector<uint8_t>& SecretOf(const tee_operation* op) {
  static const std::vector<uint8_t> kEmpty;
  for (const Attr& a : op->key) {
    if (!IsValueAttr(a.id) && (a.id == TEE_ATTR_SECRET_VALUE || a.id == TEE_ATTR_HKDF_IKM ||
                               a.id == TEE_ATTR_PBKDF2_PASSWORD)) {
      return a.ref;
    }
  }
  return kEmpty;
}

// Starts a new hash, reusing the context if there is one. It therefore serves allocation, reset
// and the restart after a final call. The fetched EVP_MD can be released at once because the
// context holds its own reference.
bool DigestInit(tee_operation* op) {
  if (op->md == nullptr) op->md = EVP_MD_CTX_new();
  EVP_MD* md = EVP_MD_fetch(nullptr, DigestName(op->alg_info.digest), nullptr);
  bool ok = op->md != nullptr && md != nullptr && EVP_DigestInit_ex(op->md, md, nullptr) == 1;
  EVP_MD_free(md);
  return ok;
}

// OpenSSL cipher and key for an AES/DES/DES3 operation. Single DES and
// two-key DES3 run as three-key DES3 (K,K,K and K1,K2,K1), which OpenSSL's
// default provider offers.
EVP_CIPHER* FetchCipher(const tee_operation* op, const char* mode, std::vector<uint8_t>* key) {
  const std::vector<uint8_t>& secret = SecretOf(op);
  std::string name;
  if (op->key_type == TEE_TYPE_AES) {
    // The key length picks the variant: a 32-byte secret with mode "CBC" gives "AES-256-CBC".
    name = "AES-" + std::to_string(secret.size() * 8) + "-" + mode;
    *key = secret;
  } else {
    name = std::string("DES-EDE3-") + mode;
    // Triple DES encrypts, decrypts and encrypts again, so with one key three times the first two
    // steps cancel and single DES remains. The 8 bytes become 24.
    if (secret.size() == 8) {
      key->clear();
      for (int i = 0; i < 3; ++i) key->insert(key->end(), secret.begin(), secret.end());
    } else if (secret.size() == 16) {
      *key = secret;
      // Two-key DES3 repeats its first 8 bytes at the end, turning 16 bytes into the 24 that the
      // cipher expects.
      key->insert(key->end(), secret.begin(), secret.begin() + 8);
    } else {
      *key = secret;
    }
  }
  return EVP_CIPHER_fetch(nullptr, name.c_str(), nullptr);
}

// EVP_CipherUpdate over n bytes, in pieces that fit its int lengths.
TEE_Result CipherRun(EVP_CIPHER_CTX* ctx, const uint8_t* in, size_t n, uint8_t* out, int* outl) {
  // 1 GiB fits an int, whereas a uint32_t length may not. An input of 2.5 GiB is run as pieces of
  // 1, 1 and 0.5 GiB over the same context, so chaining continues across them.
  constexpr size_t kPiece = size_t{1} << 30;
  size_t total = 0;
  while (n > 0) {
    size_t piece = n < kPiece ? n : kPiece;
    int got = 0;
    if (EVP_CipherUpdate(ctx, out ? out + total : nullptr, &got, in, static_cast<int>(piece)) != 1)
      return TEE_ERROR_GENERIC;
    // Output advances by what OpenSSL wrote, input by what it was given; the two differ when a
    // partial block is held back.
    total += static_cast<size_t>(got);
    in += piece;
    n -= piece;
  }
  *outl = static_cast<int>(total);
  return TEE_SUCCESS;
}

// Makes a fresh context for each call, so padding and salt settings never carry over from one call
// to the next. The caller frees it.
EVP_PKEY_CTX* NewPkeyCtx(tee_operation* op) {
  return EVP_PKEY_CTX_new_from_pkey(nullptr, op->pkey, nullptr);
}

// The modulus size in bytes, 256 for a 2048-bit key. It needs op->pkey to be set, which CheckAsym
// ensures for the entry points.
uint32_t RsaBytes(const tee_operation* op) {
  return static_cast<uint32_t>(EVP_PKEY_get_size(op->pkey));
}

// Call this after the EVP_PKEY_*_init function, since OpenSSL accepts these settings only for a
// context whose operation is known. A PSS salt length is set separately by the sign and verify
// functions, after the padding.
bool SetRsaPadding(tee_operation* op, EVP_PKEY_CTX* ctx, bool nopad_raw) {
  switch (op->alg_info.kind) {
    case Kind::kRsaNopad:
      return EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING) == 1;
    case Kind::kRsaPkcs1:
      return EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1;
    case Kind::kRsaOaep:
      // OAEP uses the digest of the algorithm id twice, for the label hash and for MGF1. Both are
      // set explicitly, so neither depends on an OpenSSL default.
      return EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING) == 1 &&
             EVP_PKEY_CTX_set_rsa_oaep_md_name(ctx, DigestName(op->alg_info.digest), nullptr) == 1 &&
             EVP_PKEY_CTX_set_rsa_mgf1_md_name(ctx, DigestName(op->alg_info.digest), nullptr) == 1;
    case Kind::kRsaPkcs1Sig:
      // Naming the digest makes OpenSSL wrap the hash in its DigestInfo structure. Kind::kRsaPkcs1
      // above uses the same padding without a digest, so there the input is padded as it stands.
      return EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
             EVP_PKEY_CTX_set_signature_md(ctx, EVP_get_digestbyname(DigestName(op->alg_info.digest))) == 1;
    case Kind::kRsaPss:
      return EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PSS_PADDING) == 1 &&
             EVP_PKEY_CTX_set_signature_md(ctx, EVP_get_digestbyname(DigestName(op->alg_info.digest))) == 1 &&
             EVP_PKEY_CTX_set_rsa_mgf1_md_name(ctx, DigestName(op->alg_info.digest), nullptr) == 1;
    default:
      (void)nopad_raw;
      return false;
  }
}

// Left-pads raw RSA input to the modulus size; false when it is longer.
bool PadToModulus(const tee_operation* op, const void* src, uint32_t len, std::vector<uint8_t>* out) {
  uint32_t k = RsaBytes(op);
  if (len > k) return false;
  out->assign(k, 0);
  if (len != 0) memcpy(out->data() + (k - len), src, len);
  return true;
}

enum class RsaOp { kEncrypt, kDecrypt, kPrivateEncrypt, kPublicDecrypt };

// Runs one RSA primitive without touching stream state. A caller that gets TEE_ERROR_SHORT_BUFFER
// can repeat the call with a larger buffer, since the key and the active flag are unchanged.
TEE_Result RsaRun(tee_operation* op, RsaOp what, const void* src, uint32_t srcLen, void* dest,
                  uint32_t* destLen) {
  CheckBuffer(src, srcLen);
  if (destLen == nullptr) TEE_Panic(TEE_ERROR_BAD_PARAMETERS);
  const bool nopad = op->alg_info.kind == Kind::kRsaNopad;
  std::vector<uint8_t> in;
  // For the padded kinds the input is passed on at its own length and OpenSSL judges whether it
  // fits.
  if (nopad) {
    if (!PadToModulus(op, src, srcLen, &in)) return TEE_ERROR_BAD_PARAMETERS;
  } else if (srcLen != 0) {
    in.assign(static_cast<const uint8_t*>(src), static_cast<const uint8_t*>(src) + srcLen);
  }
  EVP_PKEY_CTX* ctx = NewPkeyCtx(op);
  if (ctx == nullptr) return TEE_ERROR_OUT_OF_MEMORY;
  int init = 0;
  switch (what) {
    case RsaOp::kEncrypt: init = EVP_PKEY_encrypt_init(ctx); break;
    case RsaOp::kDecrypt: init = EVP_PKEY_decrypt_init(ctx); break;
    // With no digest set on the context, signing amounts to padding the input and applying the
    // private key. Verify-recover is the inverse and returns the data itself rather than a yes or
    // no.
    case RsaOp::kPrivateEncrypt: init = EVP_PKEY_sign_init(ctx); break;
    case RsaOp::kPublicDecrypt: init = EVP_PKEY_verify_recover_init(ctx); break;
  }
  // No RSA result is longer than the modulus. outl goes in as the capacity and comes back as the
  // real length.
  std::vector<uint8_t> out(RsaBytes(op));
  size_t outl = out.size();
  TEE_Result res = TEE_SUCCESS;
  if (init != 1 || !SetRsaPadding(op, ctx, true)) {
    res = TEE_ERROR_GENERIC;
  } else {
    int r = 0;
    switch (what) {
      case RsaOp::kEncrypt: r = EVP_PKEY_encrypt(ctx, out.data(), &outl, in.data(), in.size()); break;
      case RsaOp::kDecrypt: r = EVP_PKEY_decrypt(ctx, out.data(), &outl, in.data(), in.size()); break;
      case RsaOp::kPrivateEncrypt: r = EVP_PKEY_sign(ctx, out.data(), &outl, in.data(), in.size()); break;
      case RsaOp::kPublicDecrypt:
        r = EVP_PKEY_verify_recover(ctx, out.data(), &outl, in.data(), in.size());
        break;
    }
    if (r != 1) {
      // A failed public-key recovery means the signature does not hold. For the other three the
      // input is blamed, for example one too long for the padding.
      res = what == RsaOp::kPublicDecrypt ? TEE_ERROR_SIGNATURE_INVALID : TEE_ERROR_BAD_PARAMETERS;
    }
  }
  EVP_PKEY_CTX_free(ctx);
  // OpenSSL queues errors per thread. Clearing them here keeps a handled failure from being read
  // as the cause of a later one.
  ERR_clear_error();
  if (res == TEE_SUCCESS) {
    out.resize(outl);
    // Raw RSA gives the number, without the leading zero octets.
    if (nopad) out = StripLeadingZeros(out.data(), out.size());
    res = PutOutput(out.data(), out.size(), dest, destLen);
  }
  // Both vectors may hold plaintext, so they are wiped on success and failure alike.
  OPENSSL_cleanse(out.data(), out.size());
  OPENSSL_cleanse(in.data(), in.size());
  return res;
}

// Uses the caller's salt length if one is given, else the digest length, 32 for SHA-256. Signer
// and verifier both come through here, so they agree on the default.
uint32_t PssSaltLength(const tee_operation* op, const TEE_Attribute* params, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    if (params[i].attributeID == TEE_ATTR_RSA_PSS_SALT_LENGTH) return params[i].content.value.a;
  }
  return DigestLength(op->alg_info.digest);
}

// Byte size of one coordinate, also of r and s in a signature: 32 for P-256, 66 for P-521. It
// stays 0 if the curve is unknown.
uint32_t CoordBytes(const tee_operation* op) {
  uint32_t coord = 0;
  CurveInfo(op->alg_info.curve, nullptr, nullptr, &coord);
  return coord;
}

// Ids that name a digest require exactly its length; those with digest 0 leave the length to the
// caller.
TEE_Result EcdsaCheckDigest(const tee_operation* op, uint32_t digestLen) {
  if (op->alg_info.digest != 0 && digestLen != DigestLength(op->alg_info.digest))
    return TEE_ERROR_BAD_PARAMETERS;
  return TEE_SUCCESS;
}

// OpenSSL produces a DER signature, while the API returns r and s side by side at fixed width. The
// code signs into a temporary buffer, parses it and writes both numbers padded. For P-256 that is
// always 64 bytes, though the DER form varies in length.
TEE_Result EcdsaSign(tee_operation* op, const void* digest, uint32_t digestLen, void* sig,
                     uint32_t* sigLen) {
  TEE_Result res = EcdsaCheckDigest(op, digestLen);
  if (res != TEE_SUCCESS) return res;
  uint32_t coord = CoordBytes(op);
  // The size is known before signing, so a short buffer is reported without spending a signature.
  if (*sigLen < 2 * coord) {
    *sigLen = 2 * coord;
    return TEE_ERROR_SHORT_BUFFER;
  }
  if (sig == nullptr) TEE_Panic(TEE_ERROR_BAD_PARAMETERS);
  EVP_PKEY_CTX* ctx = NewPkeyCtx(op);
  // For an EC key this size is the upper bound of the DER form; der_len then receives the length
  // in use.
  std::vector<uint8_t> der(static_cast<size_t>(EVP_PKEY_get_size(op->pkey)));
  size_t der_len = der.size();
  res = TEE_ERROR_GENERIC;
  if (ctx != nullptr && EVP_PKEY_sign_init(ctx) == 1 &&
      EVP_PKEY_sign(ctx, der.data(), &der_len, static_cast<const unsigned char*>(digest),
                    digestLen) == 1) {
    const unsigned char* p = der.data();
    ECDSA_SIG* s = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der_len));
    if (s != nullptr) {
      uint8_t* out = static_cast<uint8_t*>(sig);
      // Padding on the left matters: a small r would otherwise take fewer bytes and shift s. The
      // call fails if a number needs more than coord bytes. The numbers belong to s and go away
      // with it.
      if (BN_bn2binpad(ECDSA_SIG_get0_r(s), out, static_cast<int>(coord)) > 0 &&
          BN_bn2binpad(ECDSA_SIG_get0_s(s), out + coord, static_cast<int>(coord)) > 0) {
        *sigLen = 2 * coord;
        res = TEE_SUCCESS;
      }
      ECDSA_SIG_free(s);
    }
  }
  EVP_PKEY_CTX_free(ctx);
  ERR_clear_error();
  return res;
}

// The reverse of EcdsaSign: splits the fixed-width signature into r and s, encodes them as DER and
// lets OpenSSL verify that. Failures after the digest check, including a failed allocation, are
// reported as an invalid signature.
TEE_Result EcdsaVerify(tee_operation* op, const void* digest, uint32_t digestLen, const void* sig,
                       uint32_t sigLen) {
  TEE_Result res = EcdsaCheckDigest(op, digestLen);
  if (res != TEE_SUCCESS) return res;
  uint32_t coord = CoordBytes(op);
  // The exact length is required before raw is read, so both halves below lie inside the caller's
  // buffer.
  if (sigLen != 2 * coord) return TEE_ERROR_SIGNATURE_INVALID;
  const uint8_t* raw = static_cast<const uint8_t*>(sig);
  ECDSA_SIG* s = ECDSA_SIG_new();
  BIGNUM* r = BN_bin2bn(raw, static_cast<int>(coord), nullptr);
  BIGNUM* sv = BN_bin2bn(raw + coord, static_cast<int>(coord), nullptr);
  res = TEE_ERROR_SIGNATURE_INVALID;
  // ECDSA_SIG_set0 takes ownership of both numbers only when it succeeds. Setting them to null
  // afterwards makes the frees at the end harmless; if it fails, those frees release them.
  if (s != nullptr && r != nullptr && sv != nullptr && ECDSA_SIG_set0(s, r, sv) == 1) {
    r = sv = nullptr;  // owned by s now
    unsigned char* der = nullptr;
    // With der null, OpenSSL allocates the buffer itself, so it must be released with
    // OPENSSL_free.
    int der_len = i2d_ECDSA_SIG(s, &der);
    EVP_PKEY_CTX* ctx = NewPkeyCtx(op);
    if (der_len > 0 && ctx != nullptr && EVP_PKEY_verify_init(ctx) == 1 &&
        EVP_PKEY_verify(ctx, der, static_cast<size_t>(der_len),
                        static_cast<const unsigned char*>(digest), digestLen) == 1) {
      res = TEE_SUCCESS;
    }
    EVP_PKEY_CTX_free(ctx);
    OPENSSL_free(der);
  }
  BN_free(r);
  BN_free(sv);
  ECDSA_SIG_free(s);
  ERR_clear_error();
  return res;
}

// Stores a derived secret in a generic-secret object.
void SetDerived(TEE_ObjectHandle derived, std::vector<uint8_t> secret) {
  tee_object* o = CheckObject(derived);
  // The target must be an empty transient object. The test runs once a secret has been derived, so
  // a failed derivation returns without reaching it.
  if (o->info.objectType != TEE_TYPE_GENERIC_SECRET ||
      (o->info.handleFlags & (TEE_HANDLE_FLAG_INITIALIZED | TEE_HANDLE_FLAG_PERSISTENT))) {
    TEE_Panic(TEE_ERROR_BAD_PARAMETERS);
  }
  Attr a;
  a.id = TEE_ATTR_SECRET_VALUE;
  a.ref = std::move(secret);
  // The size must be taken before the attribute is moved into the list on the next line. 32 secret
  // bytes are recorded as 256 bits.
  o->info.objectSize = static_cast<uint32_t>(a.ref.size() * 8);
  o->attrs.push_back(std::move(a));
  // Set last; this flag is how a caller can tell that the derivation produced a key.
  o->info.handleFlags |= TEE_HANDLE_FLAG_INITIALIZED;
}

// Returns the first match, or null if the id is absent. With count 0 params is not read, so it may
// be null.
const TEE_Attribute* FindParam(const TEE_Attribute* params, uint32_t count, uint32_t id) {
  for (uint32_t i = 0; i < count; ++i) {
    if (params[i].attributeID == id) return &params[i];
  }
  return nullptr;
}

// Runs an OpenSSL KDF with the given parameters into `out`.
bool RunKdf(const char* name, OSSL_PARAM* params, std::vector<uint8_t>* out) {
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, name, nullptr);
  EVP_KDF_CTX* ctx = kdf ? EVP_KDF_CTX_new(kdf) : nullptr;
  bool ok = ctx != nullptr && EVP_KDF_derive(ctx, out->data(), out->size(), params) == 1;
  EVP_KDF_CTX_free(ctx);
  EVP_KDF_free(kdf);
  ERR_clear_error();
  return ok;
}

// Builds the peer's public key from the two coordinates, agrees on a secret with the private key
// in op->pkey and stores it. TEE_DeriveKey returns nothing, so bad peer values show only in the
// derived object staying uninitialised, while a missing coordinate panics.
void DeriveEcdh(tee_operation* op, const TEE_Attribute* params, uint32_t count,
                TEE_ObjectHandle derived) {
  const TEE_Attribute* x = FindParam(params, count, TEE_ATTR_ECC_PUBLIC_VALUE_X);
  const TEE_Attribute* y = FindParam(params, count, TEE_ATTR_ECC_PUBLIC_VALUE_Y);
  if (x == nullptr || y == nullptr) TEE_Panic(TEE_ERROR_BAD_PARAMETERS);
  Attrs peer;
  for (const TEE_Attribute* p : {x, y}) {
    Attr a;
    a.id = p->attributeID;
    CheckBuffer(p->content.ref.buffer, p->content.ref.length);
    const uint8_t* b = static_cast<const uint8_t*>(p->content.ref.buffer);
    if (p->content.ref.length != 0) a.ref.assign(b, b + p->content.ref.length);
    // A coordinate wider than the field cannot belong to the curve. For P-256 anything over 32
    // bytes ends here; shorter ones are passed on.
    if (a.ref.size() > CoordBytes(op)) return;
    peer.push_back(std::move(a));
  }
  Attr c;
  c.id = TEE_ATTR_ECC_CURVE;
  // The curve comes from the operation, not from the caller's parameters, so the peer point is
  // read on the same curve as the own key.
  c.a = op->alg_info.curve;
  peer.push_back(c);
  // A point that is not on the curve derives nothing: the derived object
  // stays uninitialised and reading its secret fails.
  EVP_PKEY* peer_key = BuildEcKey(peer, false);
  EVP_PKEY_CTX* ctx = peer_key ? NewPkeyCtx(op) : nullptr;
  std::vector<uint8_t> secret(CoordBytes(op));
  size_t len = secret.size();
  if (ctx != nullptr && EVP_PKEY_derive_init(ctx) == 1 &&
      EVP_PKEY_derive_set_peer(ctx, peer_key) == 1 &&
      EVP_PKEY_derive(ctx, secret.data(), &len) == 1) {
    // len now holds the number of bytes OpenSSL wrote, and the vector is cut to it before it
    // becomes the key.
    secret.resize(len);
    SetDerived(derived, std::move(secret));
  }
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(peer_key);
  ERR_clear_error();
}

// Gathers the parameters of either KDF into one OSSL_PARAM list. Missing optional ones get
// defaults: digest-length output, and one iteration for PBKDF2. A zero iteration count or a bad
// output length panics, while an OpenSSL failure leaves the derived object uninitialised.
void DeriveKdf(tee_operation* op, const TEE_Attribute* params, uint32_t count,
               TEE_ObjectHandle derived) {
  const bool hkdf = op->alg_info.kind == Kind::kHkdf;
  const std::vector<uint8_t>& secret = SecretOf(op);
  const TEE_Attribute* salt = FindParam(params, count, hkdf ? TEE_ATTR_HKDF_SALT : TEE_ATTR_PBKDF2_SALT);
  const TEE_Attribute* info = hkdf ? FindParam(params, count, TEE_ATTR_HKDF_INFO) : nullptr;
  const TEE_Attribute* len_attr =
      FindParam(params, count, hkdf ? TEE_ATTR_HKDF_OKM_LENGTH : TEE_ATTR_PBKDF2_DK_LENGTH);
  const TEE_Attribute* iter = hkdf ? nullptr : FindParam(params, count, TEE_ATTR_PBKDF2_ITERATION_COUNT);
  uint32_t out_len = len_attr ? len_attr->content.value.a : DigestLength(op->alg_info.digest);
  // Bounded: HKDF yields at most 255 digests; PBKDF2 output is kept to the
  // largest object size.
  uint32_t max_len = hkdf ? 255 * DigestLength(op->alg_info.digest) : 1024;
  if (out_len == 0 || out_len > max_len) TEE_Panic(TEE_ERROR_BAD_PARAMETERS);
  for (const TEE_Attribute* p : {salt, info}) {
    if (p != nullptr) CheckBuffer(p->content.ref.buffer, p->content.ref.length);
  }
  // The OSSL_PARAM constructor takes a non-const char pointer, so the name is copied to a local
  // buffer. The length 0 passed with it tells OpenSSL to measure the string.
  char digest[16];
  snprintf(digest, sizeof(digest), "%s", DigestName(op->alg_info.digest));
  // Gives zero-length values an address that is not null. Being static, it can be named in the
  // lambda without a capture.
  static unsigned char kEmpty[1] = {0};
  auto buf = [](const TEE_Attribute* p) {
    return p && p->content.ref.length ? p->content.ref.buffer : static_cast<void*>(kEmpty);
  };
  auto len = [](const TEE_Attribute* p) { return p ? static_cast<size_t>(p->content.ref.length) : 0; };
  void* key = secret.empty() ? static_cast<void*>(kEmpty) : const_cast<uint8_t*>(secret.data());
  std::vector<uint8_t> out(out_len);
  // Seven entries are enough: PBKDF2 fills the most, five parameters and the end marker.
  OSSL_PARAM p[7];
  int n = 0;
  p[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
  bool ok;
  if (hkdf) {
    p[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, key, secret.size());
    // An absent HKDF salt or info is left out of the list, and OpenSSL then applies its own
    // default.
    if (salt) p[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, buf(salt), len(salt));
    if (info) p[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, buf(info), len(info));
    p[n] = OSSL_PARAM_construct_end();
    ok = RunKdf("HKDF", p, &out);
  } else {
    // The list stores the addresses of iterations and pkcs5, not their values. RunKdf is therefore
    // called inside this block, while both still exist.
    uint64_t iterations = iter ? iter->content.value.a : 1;
    int pkcs5 = 1;  // no SP 800-132 lower bounds: callers choose salt and count
    if (iterations == 0) TEE_Panic(TEE_ERROR_BAD_PARAMETERS);
    p[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_PASSWORD, key, secret.size());
    // Unlike for HKDF, the salt is passed even when absent, with length 0, because OpenSSL's
    // PBKDF2 refuses to run without that parameter.
    p[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, buf(salt), len(salt));
    p[n++] = OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_ITER, &iterations);
    p[n++] = OSSL_PARAM_construct_int(OSSL_KDF_PARAM_PKCS5, &pkcs5);
    p[n] = OSSL_PARAM_construct_end();
    ok = RunKdf("PBKDF2", p, &out);
  }
  if (ok) SetDerived(derived, std::move(out));
}

}  // namespace
}  // namespace tee_host

using namespace tee_host;  // NOLINT: the C entry points below use it throughout

extern "C" {

// Checks algorithm, mode and key size together and builds the operation. The handle is set to null
// first, so it is defined on every failure return. Digests are usable at once; the rest need a
// key, and ciphers, MACs and AE an init call after that.
TEE_Result TEE_AllocateOperation(TEE_OperationHandle* operation, uint32_t algorithm,
                                 uint32_t mode, uint32_t maxKeySize) {
  if (operation == nullptr) TEE_Panic(TEE_ERROR_BAD_PARAMETERS);
  *operation = TEE_HANDLE_NULL;
  AlgSpec alg_info{Kind::kDigest, 0};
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
    // A CMAC tag is one AES block.
    op->info.digestLength = 16;
  }
  if (alg_info.kind == Kind::kDigest) {
    if (!DigestInit(op)) {
      // The operation is not registered yet, so it can be deleted directly. FreeState releases a
      // context that DigestInit may have created before it failed.
      FreeState(op);
      delete op;
      return TEE_ERROR_NOT_SUPPORTED;
    }
    op->active = true;
    // Digests report both flags from the start, as they have no key or init step to wait for.
    op->info.handleState = TEE_HANDLE_FLAG_KEY_SET | TEE_HANDLE_FLAG_INITIALIZED;
  }
  {
    std::lock_guard<std::mutex> lock(ops_mutex);
    // Registered last, once every field is set, so CheckOp never accepts a half-built operation.
    LiveOps().insert(op);
  }
  *operation = op;
  return TEE_SUCCESS;
}

// Removes the operation from the registry before releasing anything, so from then on CheckOp
// refuses the handle. Freeing the null handle does nothing; freeing one twice panics in CheckOp.
void TEE_FreeOperation(TEE_OperationHandle operation) {
  if (operation == TEE_HANDLE_NULL) return;
  tee_operation* op = CheckOp(operation);
  {
    // CheckOp has released the mutex by now, so it is taken again for the erase.
    std::lock_guard<std::mutex> lock(ops_mutex);
    LiveOps().erase(op);
  }
  FreeState(op);
  EVP_PKEY_free(op->pkey);
  // FreeState leaves the key alone, so it has to be wiped separately.
  WipeAttrs(&op->key);
  op->magic = 0;
  delete op;
}

void TEE_GetOperationInfo(TEE_OperationHandle operation, TEE_OperationInfo* operationInfo) {
  tee_operation* op = CheckOp(operation);
  if (operationInfo == nullptr) TEE_Panic(TEE_ERROR_BAD_PARAMETERS);
  *operationInfo = op->info;
}

// Drops data fed in so far and keeps the key. A digest is ready again at once, a cipher, MAC or AE
// operation needs its init call, and an asymmetric operation or derivation is active again if it
// holds a key.
void TEE_ResetOperation(TEE_OperationHandle operation) {
  tee_operation* op = CheckOp(operation);
  if (op->alg_info.kind == Kind::kDigest) {
    DigestInit(op);
    return;
  }
  FreeState(op);
  // Operations without an init call stay ready while they hold a key.
  if (NeedsNoInit(op) && (op->info.handleState & TEE_HANDLE_FLAG_KEY_SET)) op->active = true;
}

// Replaces the key and ends the stream in progress. The old key goes first, so a call that returns
// an error leaves the operation without a key instead of with the previous one. The attributes are
// copied, and the key object may be freed afterwards.
TEE_Result TEE_SetOperationKey(TEE_OperationHandle operation, TEE_ObjectHandle key) {
  tee_operation* op = CheckOp(operation);
  if (op->alg_info.kind == Kind::kDigest) TEE_Panic(TEE_ERROR_BAD_PARAMETERS);
  FreeState(op);
  EVP_PKEY_free(op->pkey);
  op->pkey = nullptr;
  WipeAttrs(&op->key);
  op->info.keySize = 0;
  op->info.handleState &= ~TEE_HANDLE_FLAG_KEY_SET;
  // A null key is the way to clear the operation, and succeeds.
  if (key == TEE_HANDLE_NULL) return TEE_SUCCESS;
  tee_object* o = CheckObject(key);
  if (!(o->info.handleFlags & TEE_HANDLE_FLAG_INITIALIZED)) TEE_Panic(TEE_ERROR_BAD_PARAMETERS);
  const uint32_t type = o->info.objectType;
  const uint32_t mode = op->info.mode;
  // In these two modes RSA needs no private part, so a public key object is enough. Derivation is
  // not among them and so always asks for a key pair.
  const bool public_mode = mode == TEE_MODE_ENCRYPT || mode == TEE_MODE_VERIFY;
  bool type_ok;
  if (IsRsa(op->alg_info.kind)) {
    type_ok = type == TEE_TYPE_RSA_KEYPAIR || (public_mode && type == TEE_TYPE_RSA_PUBLIC_KEY);
  } else if (op->alg_info.kind == Kind::kEcdsa) {
    type_ok = type == TEE_TYPE_ECDSA_KEYPAIR ||
              (mode == TEE_MODE_VERIFY && type == TEE_TYPE_ECDSA_PUBLIC_KEY);
  } else if (op->alg_info.kind == Kind::kHmac) {
    type_ok = type == op->alg_info.key_type || type == TEE_TYPE_GENERIC_SECRET;
  } else {
    type_ok = type == op->alg_info.key_type;
  }
  if (!type_ok) return TEE_ERROR_BAD_PARAMETERS;
  // Compares with the size given at allocation: a 256-bit AES key is refused by an operation
  // allocated for 128 bits.
  if (o->info.objectSize > op->info.maxKeySize) return TEE_ERROR_BAD_PARAMETERS;
  if (op->alg_info.kind == Kind::kEcdsa || op->alg_info.kind == Kind::kEcdh) {
    const Attr* c = FindAttr(o->attrs, TEE_ATTR_ECC_CURVE);
    // P-256 and brainpool keys can have the same size, so the size test above cannot tell curves
    // apart and the curve id is compared too.
    if (c == nullptr || c->a != op->alg_info.curve) return TEE_ERROR_BAD_PARAMETERS;
  }
  if (IsRsa(op->alg_info.kind) || op->alg_info.kind == Kind::kEcdsa || op->alg_info.kind == Kind::kEcdh) {
    // Signing, decrypting and deriving need the private half.
    bool want_private = !public_mode;
    op->pkey = IsRsa(op->alg_info.kind) ? BuildRsaKey(o->attrs, want_private)
                                    : BuildEcKey(o->attrs, want_private);
    ERR_clear_error();
    // The flags and key were cleared above and are set again below, so returning here leaves a
    // consistent operation without a key.
    if (op->pkey == nullptr) return TEE_ERROR_BAD_PARAMETERS;
  }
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

// Copies key and stream so that both operations can go on independently from the same point, for
// instance to finish a digest and still extend it. Algorithm and mode must match, and the source
// key must fit the destination's limit.
void TEE_CopyOperation(TEE_OperationHandle dstOperation, TEE_OperationHandle srcOperation) {
  tee_operation* dst = CheckOp(dstOperation);
  tee_operation* src = CheckOp(srcOperation);
  // Needed for correctness as well as speed: FreeState(dst) below would otherwise destroy the
  // state about to be copied.
  if (dst == src) return;
  if (dst->info.algorithm != src->info.algorithm || dst->info.mode != src->info.mode ||
      dst->info.maxKeySize < src->info.keySize) {
    TEE_Panic(TEE_ERROR_BAD_PARAMETERS);
  }
  FreeState(dst);
  EVP_PKEY_free(dst->pkey);
  WipeAttrs(&dst->key);
  // The limit belongs to the destination's allocation, so it is saved across the copy of info.
  uint32_t max = dst->info.maxKeySize;
  dst->info = src->info;
  dst->info.maxKeySize = max;
  dst->key = src->key;
  dst->key_type = src->key_type;
  dst->pkey = src->pkey;
  // The key itself is shared, not duplicated. The extra reference lets each operation free it on
  // its own.
  if (dst->pkey) EVP_PKEY_up_ref(dst->pkey);
  // The OpenSSL contexts change with each update, so these are duplicated rather than shared.
  if (src->md) {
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
  // Empty chunks skip OpenSSL, so a null chunk of length 0 is accepted.
  if (chunkSize != 0 && EVP_DigestUpdate(op->md, chunk, chunkSize) != 1)
    TEE_Panic(TEE_ERROR_GENERIC);
}

TEE_Result TEE_DigestDoFinal(TEE_OperationHandle operation, const void* chunk, uint32_t chunkLen,
                             void* hash, uint32_t* hashLen) {
  tee_operation* op = CheckActive(operation, TEE_OPERATION_DIGEST);
  CheckBuffer(chunk, chunkLen);
  if (hashLen == nullptr) TEE_Panic(TEE_ERROR_BAD_PARAMETERS);
  uint32_t need = op->info.digestLength;
  // Checked before the last chunk is hashed. After TEE_ERROR_SHORT_BUFFER the running hash is
  // unchanged, and the caller repeats the call with the same chunk. A null hash also counts as a
  // size query.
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
  // Starts the next message right away, which keeps the digest operation active without a separate
  // init.
  DigestInit(op);
  return TEE_SUCCESS;
}

// --- Symmetric ciphers -----------------------------------------------------

void TEE_CipherInit(TEE_OperationHandle operation, const void* IV, uint32_t IVLen) {
  tee_operation* op = CheckOp(operation);
  if (op->info.operationClass != TEE_OPERATION_CIPHER ||
      !(op->info.handleState & TEE_HANDLE_FLAG_KEY_SET)) {
    TEE_Panic(TEE_ERROR_BAD_STATE);
  }
  FreeState(op);
  const bool ecb = op->alg_info.kind == Kind::kBlockCipher && strcmp(op->alg_info.mode, "ECB") == 0;
  // The IV is one cipher block, 16 bytes for AES and 8 for DES and DES3. ECB has none, so its IV
  // arguments are ignored.
  const uint32_t iv_len = op->key_type == TEE_TYPE_AES ? 16 : 8;
  if (!ecb) {
    if (IVLen != iv_len || IV == nullptr) TEE_Panic(TEE_ERROR_BAD_PARAMETERS);
  }
  if (op->alg_info.kind == Kind::kCts) {
    op->iv.assign(static_cast<const uint8_t*>(IV), static_cast<const uint8_t*>(IV) + IVLen);
  } else {
    std::vector<uint8_t> key;
    EVP_CIPHER* c = FetchCipher(op, op->alg_info.mode, &key);
    op->cipher = EVP_CIPHER_CTX_new();
    bool ok = c != nullptr && op->cipher != nullptr &&
              EVP_CipherInit_ex2(op->cipher, c, key.data(),
                                 ecb ? nullptr : static_cast<const unsigned char*>(IV),
                                 op->info.mode == TEE_MODE_ENCRYPT ? 1 : 0, nullptr) == 1 &&
              EVP_CIPHER_CTX_set_padding(op->cipher, 0) == 1;
    EVP_CIPHER_free(c);
    OPENSSL_cleanse(key.data(), key.size());
    if (!ok) TEE_Panic(TEE_ERROR_GENERIC);
  }
  op->active = true;
  op->info.handleState |= TEE_HANDLE_FLAG_INITIALIZED;
}

// Encrypts or decrypts as many whole blocks as the input completes and leaves the rest inside the
// OpenSSL context. pending mirrors that remainder so the output size can be told in advance.
TEE_Result TEE_CipherUpdate(TEE_OperationHandle operation, const void* srcData, uint32_t srcLen,
                            void* destData, uint32_t* destLen) {
  tee_operation* op = CheckActive(operation, TEE_OPERATION_CIPHER);
  CheckBuffer(srcData, srcLen);
  if (destLen == nullptr) TEE_Panic(TEE_ERROR_BAD_PARAMETERS);
  const uint8_t* src = static_cast<const uint8_t*>(srcData);
  if (op->alg_info.kind == Kind::kCts) {
    op->buffered.insert(op->buffered.end(), src, src + srcLen);
    *destLen = 0;
    return TEE_SUCCESS;
  }
  uint64_t total = uint64_t{op->pending} + srcLen;
  // With 5 bytes pending, 30 new ones and a block of 16, total is 35, 32 bytes come out and 3 stay
  // pending. For CTR the block is 1, so all of the input comes out.
  uint32_t need = static_cast<uint32_t>(total - total % op->alg_info.block);
  // Nothing has been consumed yet, so the caller can pass the same input again with a larger
  // buffer.
  if (*destLen < need) {
    *destLen = need;
    return TEE_ERROR_SHORT_BUFFER;
  }
  if (need != 0 && destData == nullptr) TEE_Panic(TEE_ERROR_BAD_PARAMETERS);
  int outl = 0;
  std::vector<uint8_t> tmp;
  uint8_t* out = static_cast<uint8_t*>(destData);
  if (out == nullptr) {  // nothing comes out; OpenSSL still wants a buffer
    tmp.resize(srcLen + op->alg_info.block);
    out = tmp.data();
  }
  if (CipherRun(op->cipher, src, srcLen, out, &outl) != TEE_SUCCESS) TEE_Panic(TEE_ERROR_GENERIC);
  op->pending = static_cast<uint32_t>(total % op->alg_info.block);
  *destLen = static_cast<uint32_t>(outl);
  return TEE_SUCCESS;
}

// Ends the stream after an optional last piece of input. Wrong lengths and short buffers are
// reported before data is consumed and leave the stream usable; success clears it, and
// TEE_CipherInit is needed for the next message.
TEE_Result TEE_CipherDoFinal(TEE_OperationHandle operation, const void* srcData, uint32_t srcLen,
                             void* destData, uint32_t* destLen) {
  tee_operation* op = CheckActive(operation, TEE_OPERATION_CIPHER);
  CheckBuffer(srcData, srcLen);
  if (destLen == nullptr) TEE_Panic(TEE_ERROR_BAD_PARAMETERS);
  const uint8_t* src = static_cast<const uint8_t*>(srcData);
  if (op->alg_info.kind == Kind::kCts) {
    uint64_t total = op->buffered.size() + uint64_t{srcLen};
    // Ciphertext stealing needs at least one full block. From there on any length works, for
    // example 17 bytes in and 17 out.
    if (total < 16) return TEE_ERROR_BAD_PARAMETERS;
    if (*destLen < total) {
      *destLen = static_cast<uint32_t>(total);
      return TEE_ERROR_SHORT_BUFFER;
    }
    // Appended after the size checks, since a repeated call would otherwise add the same input
    // twice.
    op->buffered.insert(op->buffered.end(), src, src + srcLen);
    std::vector<uint8_t> key;
    EVP_CIPHER* c = FetchCipher(op, "CBC-CTS", &key);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    char cs3[] = "CS3";  // the last two blocks always swapped
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_CIPHER_PARAM_CTS_MODE, cs3, 0),
        OSSL_PARAM_construct_end()};
    int outl = 0, fin = 0;
    bool ok = c != nullptr && ctx != nullptr &&
              EVP_CipherInit_ex2(ctx, c, key.data(), op->iv.data(),
                                 op->info.mode == TEE_MODE_ENCRYPT ? 1 : 0, params) == 1 &&
              EVP_CipherUpdate(ctx, static_cast<unsigned char*>(destData), &outl,
                               op->buffered.data(), static_cast<int>(op->buffered.size())) == 1 &&
              EVP_CipherFinal_ex(ctx, static_cast<unsigned char*>(destData) + outl, &fin) == 1;
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(c);
    OPENSSL_cleanse(key.data(), key.size());
    if (!ok) TEE_Panic(TEE_ERROR_GENERIC);
    *destLen = static_cast<uint32_t>(outl + fin);
    FreeState(op);
    return TEE_SUCCESS;
  }
  uint64_t total = uint64_t{op->pending} + srcLen;
  // 5 pending bytes and 11 new ones complete a block of 16; with 10 the call is refused and the
  // stream stays as it was.
  if (total % op->alg_info.block != 0) return TEE_ERROR_BAD_PARAMETERS;
  if (*destLen < total) {
    *destLen = static_cast<uint32_t>(total);
    return TEE_ERROR_SHORT_BUFFER;
  }
  if (total != 0 && destData == nullptr) TEE_Panic(TEE_ERROR_BAD_PARAMETERS);
  int outl = 0, fin = 0;
  uint8_t* out = static_cast<uint8_t*>(destData);
  uint8_t scratch[16];
  if (CipherRun(op->cipher, src, srcLen, out, &outl) != TEE_SUCCESS ||
      EVP_CipherFinal_ex(op->cipher, out ? out + outl : scratch, &fin) != 1) {
    TEE_Panic(TEE_ERROR_GENERIC);
  }
  *destLen = static_cast<uint32_t>(outl + fin);
  FreeState(op);
  return TEE_SUCCESS;
}

// --- MACs ------------------------------------------------------------------

void TEE_MACInit(TEE_OperationHandle operation, const void* IV, uint32_t IVLen) {
  // Neither HMAC nor CMAC takes an IV; one given is ignored.
  (void)IV;
  (void)IVLen;
  tee_operation* op = CheckOp(operation);
  if (op->info.operationClass != TEE_OPERATION_MAC ||
      !(op->info.handleState & TEE_HANDLE_FLAG_KEY_SET)) {
    TEE_Panic(TEE_ERROR_BAD_STATE);
  }
  FreeState(op);
  const std::vector<uint8_t>& secret = SecretOf(op);
  const bool hmac = op->alg_info.kind == Kind::kHmac;
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, hmac ? "HMAC" : "CMAC", nullptr);
  op->mac = mac ? EVP_MAC_CTX_new(mac) : nullptr;
  // The new context holds its own reference to the algorithm, so this one can be released straight
  // away.
  EVP_MAC_free(mac);
  char name[32];
  if (hmac) {
    snprintf(name, sizeof(name), "%s", DigestName(op->alg_info.digest));
  } else {
    // CMAC is built on a block cipher chosen by key length: 16 secret bytes give "AES-128-CBC".
    snprintf(name, sizeof(name), "AES-%zu-CBC", secret.size() * 8);
  }
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(hmac ? OSSL_MAC_PARAM_DIGEST : OSSL_MAC_PARAM_CIPHER,
                                       name, 0),
      OSSL_PARAM_construct_end()};
  if (op->mac == nullptr || EVP_MAC_init(op->mac, secret.data(), secret.size(), params) != 1)
    TEE_Panic(TEE_ERROR_GENERIC);
  op->active = true;
  op->info.handleState |= TEE_HANDLE_FLAG_INITIALIZED;
}

void TEE_MACUpdate(TEE_OperationHandle operation, const void* chunk, uint32_t chunkSize) {
  tee_operation* op = CheckActive(operation, TEE_OPERATION_MAC);
  CheckBuffer(chunk, chunkSize);
  // An empty chunk leaves the MAC as it is and may come with a null pointer.
  if (chunkSize != 0 &&
      EVP_MAC_update(op->mac, static_cast<const unsigned char*>(chunk), chunkSize) != 1) {
    TEE_Panic(TEE_ERROR_GENERIC);
  }
}

namespace {
// Finishes a MAC into out (at least EVP_MAX_MD_SIZE bytes); returns its
// length. The operation must be initialised again afterwards.
size_t MacFinish(tee_operation* op, const void* message, uint32_t messageLen, uint8_t* out) {
  CheckBuffer(message, messageLen);
  size_t n = 0;
  if ((messageLen != 0 &&
       EVP_MAC_update(op->mac, static_cast<const unsigned char*>(message), messageLen) != 1) ||
      EVP_MAC_final(op->mac, out, &n, EVP_MAX_MD_SIZE) != 1) {
    TEE_Panic(TEE_ERROR_GENERIC);
  }
  FreeState(op);
  return n;
}
}  // namespace

TEE_Result TEE_MACComputeFinal(TEE_OperationHandle operation, const void* message,
                               uint32_t messageLen, void* mac, uint32_t* macLen) {
  tee_operation* op = CheckActive(operation, TEE_OPERATION_MAC);
  if (macLen == nullptr) TEE_Panic(TEE_ERROR_BAD_PARAMETERS);
  // Tested before MacFinish, which would end the stream. A caller can thus ask for the size first
  // and finish afterwards with the same message.
  if (*macLen < op->info.digestLength || mac == nullptr) {
    *macLen = op->info.digestLength;
    return TEE_ERROR_SHORT_BUFFER;
  }
  uint8_t out[EVP_MAX_MD_SIZE];
  size_t n = MacFinish(op, message, messageLen, out);
  memcpy(mac, out, n);
  *macLen = static_cast<uint32_t>(n);
  OPENSSL_cleanse(out, sizeof(out));
  return TEE_SUCCESS;
}

TEE_Result TEE_MACCompareFinal(TEE_OperationHandle operation, const void* message,
                               uint32_t messageLen, const void* mac, uint32_t macLen) {
  tee_operation* op = CheckActive(operation, TEE_OPERATION_MAC);
  CheckBuffer(mac, macLen);
  uint8_t out[EVP_MAX_MD_SIZE];
  size_t n = MacFinish(op, message, messageLen, out);
  // The lengths must be equal, so a truncated MAC does not match, and the length test also keeps
  // the comparison inside the caller's buffer. CRYPTO_memcmp takes the same time wherever the
  // first difference lies.
  bool same = n == macLen && CRYPTO_memcmp(out, mac, n) == 0;
  // The computed MAC is the correct value for this message, so it is wiped even when the
  // comparison fails.
  OPENSSL_cleanse(out, sizeof(out));
  return same ? TEE_SUCCESS : TEE_ERROR_MAC_INVALID;
}

// --- Authenticated encryption ----------------------------------------------

TEE_Result TEE_AEInit(TEE_OperationHandle operation, const void* nonce, uint32_t nonceLen,
                      uint32_t tagLen, uint32_t AADLen, uint32_t payloadLen) {
  tee_operation* op = CheckOp(operation);
  if (op->info.operationClass != TEE_OPERATION_AE ||
      !(op->info.handleState & TEE_HANDLE_FLAG_KEY_SET)) {
    TEE_Panic(TEE_ERROR_BAD_STATE);
  }
  CheckBuffer(nonce, nonceLen);
  FreeState(op);
  const bool gcm = op->alg_info.kind == Kind::kGcm;
  // GCM takes tags of 96 to 128 bits in steps of 8. CCM takes 32 to 128 in steps of 16, that is an
  // even number of bytes from 4 to 16.
  bool tag_ok = gcm ? (tagLen == 128 || tagLen == 120 || tagLen == 112 || tagLen == 104 ||
                       tagLen == 96)
                    : (tagLen >= 32 && tagLen <= 128 && tagLen % 16 == 0);
  if (!tag_ok) return TEE_ERROR_NOT_SUPPORTED;
  // GCM accepts any nonce but an empty one; CCM requires 7 to 13 bytes.
  if (gcm ? nonceLen == 0 : (nonceLen < 7 || nonceLen > 13)) return TEE_ERROR_NOT_SUPPORTED;
  op->tag_bytes = tagLen / 8;
  op->aad_len = AADLen;
  op->payload_len = payloadLen;
  op->iv.assign(static_cast<const uint8_t*>(nonce), static_cast<const uint8_t*>(nonce) + nonceLen);
  if (gcm) {
    std::vector<uint8_t> key;
    EVP_CIPHER* c = FetchCipher(op, "GCM", &key);
    op->cipher = EVP_CIPHER_CTX_new();
    bool ok = c != nullptr && op->cipher != nullptr &&
              EVP_CipherInit_ex2(op->cipher, c, nullptr, nullptr,
                                 op->info.mode == TEE_MODE_ENCRYPT ? 1 : 0, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(op->cipher, EVP_CTRL_AEAD_SET_IVLEN, static_cast<int>(nonceLen),
                                  nullptr) == 1 &&
              EVP_CipherInit_ex2(op->cipher, nullptr, key.data(), op->iv.data(), -1, nullptr) == 1;
    EVP_CIPHER_free(c);
    OPENSSL_cleanse(key.data(), key.size());
    if (!ok) TEE_Panic(TEE_ERROR_GENERIC);
  }
  op->active = true;
  op->info.handleState |= TEE_HANDLE_FLAG_INITIALIZED;
  return TEE_SUCCESS;
}

// Additional data is authenticated but produces no output. It can come in several pieces, all
// before the first payload byte; after that the call panics.
void TEE_AEUpdateAAD(TEE_OperationHandle operation, const void* AADdata, uint32_t AADdataLen) {
  tee_operation* op = CheckActive(operation, TEE_OPERATION_AE);
  CheckBuffer(AADdata, AADdataLen);
  if (op->payload_started) TEE_Panic(TEE_ERROR_BAD_STATE);
  const uint8_t* p = static_cast<const uint8_t*>(AADdata);
  if (AADdataLen == 0) return;
  if (op->alg_info.kind == Kind::kCcm) {
    op->aad.insert(op->aad.end(), p, p + AADdataLen);
    return;
  }
  int outl = 0;
  // A null output pointer is how OpenSSL tells additional data from payload.
  if (EVP_CipherUpdate(op->cipher, nullptr, &outl, p, static_cast<int>(AADdataLen)) != 1)
    TEE_Panic(TEE_ERROR_GENERIC);
}

// GCM returns as many bytes as it is given, so there is no pending count. When decrypting, these
// bytes are not authenticated until TEE_AEDecryptFinal succeeds, and the caller must not rely on
// them before that.
TEE_Result TEE_AEUpdate(TEE_OperationHandle operation, const void* srcData, uint32_t srcLen,
                        void* destData, uint32_t* destLen) {
  tee_operation* op = CheckActive(operation, TEE_OPERATION_AE);
  CheckBuffer(srcData, srcLen);
  if (destLen == nullptr) TEE_Panic(TEE_ERROR_BAD_PARAMETERS);
  const uint8_t* src = static_cast<const uint8_t*>(srcData);
  if (op->alg_info.kind == Kind::kCcm) {
    // Empty input does not count as payload, so more additional data may still follow it, here and
    // in the GCM path below.
    op->payload_started = srcLen != 0 || op->payload_started;
    op->buffered.insert(op->buffered.end(), src, src + srcLen);
    *destLen = 0;
    return TEE_SUCCESS;
  }
  if (*destLen < srcLen) {
    *destLen = srcLen;
    return TEE_ERROR_SHORT_BUFFER;
  }
  if (srcLen != 0 && destData == nullptr) TEE_Panic(TEE_ERROR_BAD_PARAMETERS);
  op->payload_started = op->payload_started || srcLen != 0;
  int outl = 0;
  if (CipherRun(op->cipher, src, srcLen, static_cast<uint8_t*>(destData), &outl) != TEE_SUCCESS)
    TEE_Panic(TEE_ERROR_GENERIC);
  *destLen = static_cast<uint32_t>(outl);
  return TEE_SUCCESS;
}

namespace {

// CCM in one pass over the buffered AAD and payload; for decryption `tag`
// is checked, for encryption it receives the tag.
TEE_Result CcmRun(tee_operation* op, uint8_t* out, uint8_t* tag, const void* tag_in) {
  const bool enc = op->info.mode == TEE_MODE_ENCRYPT;
  std::vector<uint8_t> key;
  EVP_CIPHER* c = FetchCipher(op, "CCM", &key);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int outl = 0;
  // Stands in for input and output when the payload is empty. OpenSSL reads a null pointer in
  // EVP_CipherUpdate as a length announcement or additional data, so real addresses are needed.
  std::vector<uint8_t> dummy(1);
  bool ok = c != nullptr && ctx != nullptr &&
            EVP_CipherInit_ex2(ctx, c, nullptr, nullptr, enc ? 1 : 0, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_IVLEN, static_cast<int>(op->iv.size()),
                                nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, static_cast<int>(op->tag_bytes),
                                enc ? nullptr : const_cast<void*>(tag_in)) == 1 &&
            EVP_CipherInit_ex2(ctx, nullptr, key.data(), op->iv.data(), -1, nullptr) == 1 &&
            EVP_CipherUpdate(ctx, nullptr, &outl, nullptr, static_cast<int>(op->buffered.size())) == 1 &&
            (op->aad.empty() || EVP_CipherUpdate(ctx, nullptr, &outl, op->aad.data(),
                                                 static_cast<int>(op->aad.size())) == 1);
  TEE_Result res = ok ? TEE_SUCCESS : TEE_ERROR_GENERIC;
  if (ok) {
    int r = EVP_CipherUpdate(ctx, out ? out : dummy.data(), &outl,
                             op->buffered.empty() ? dummy.data() : op->buffered.data(),
                             static_cast<int>(op->buffered.size()));
    // CCM checks the tag within this one update, so there is no final call, and a failure while
    // decrypting means the tag did not match.
    if (r != 1) {
      res = enc ? TEE_ERROR_GENERIC : TEE_ERROR_MAC_INVALID;
    } else if (enc && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG,
                                          static_cast<int>(op->tag_bytes), tag) != 1) {
      res = TEE_ERROR_GENERIC;
    }
  }
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(c);
  OPENSSL_cleanse(key.data(), key.size());
  ERR_clear_error();
  return res;
}

// Common end of both directions and both modes. Short buffers are reported first and keep the
// stream; from the tag-length test on, each return ends it, and a new TEE_AEInit is needed. When
// decrypting, tag_out and tag_cap are null and are not read.
TEE_Result AeFinal(TEE_OperationHandle operation, bool encrypt, const void* srcData,
                   uint32_t srcLen, void* destData, uint32_t* destLen, void* tag_out,
                   uint32_t* tag_cap, const void* tag_in, uint32_t tag_in_len) {
  tee_operation* op = CheckActive(operation, TEE_OPERATION_AE);
  if ((op->info.mode == TEE_MODE_ENCRYPT) != encrypt) TEE_Panic(TEE_ERROR_BAD_STATE);
  CheckBuffer(srcData, srcLen);
  if (destLen == nullptr) TEE_Panic(TEE_ERROR_BAD_PARAMETERS);
  const uint8_t* src = static_cast<const uint8_t*>(srcData);
  const bool ccm = op->alg_info.kind == Kind::kCcm;
  // CCM returns the whole message here, GCM just the last piece: after 32 bytes passed to
  // TEE_AEUpdate and 8 here, CCM needs room for 40 and GCM for 8.
  uint64_t out_need = ccm ? op->buffered.size() + uint64_t{srcLen} : srcLen;
  if (*destLen < out_need) {
    *destLen = static_cast<uint32_t>(out_need);
    return TEE_ERROR_SHORT_BUFFER;
  }
  if (encrypt && *tag_cap < op->tag_bytes) {
    *tag_cap = op->tag_bytes;
    return TEE_ERROR_SHORT_BUFFER;
  }
  if (out_need != 0 && destData == nullptr) TEE_Panic(TEE_ERROR_BAD_PARAMETERS);
  if (!encrypt) CheckBuffer(tag_in, tag_in_len);
  // A tag of another length than announced cannot match, so the stream ends without decrypting the
  // last piece.
  if (!encrypt && tag_in_len != op->tag_bytes) {
    FreeState(op);
    return TEE_ERROR_MAC_INVALID;
  }
  uint8_t* out = static_cast<uint8_t*>(destData);
  TEE_Result res;
  int outl = 0;
  if (ccm) {
    op->buffered.insert(op->buffered.end(), src, src + srcLen);
    // The lengths given to TEE_AEInit are binding for CCM: 48 bytes announced and 32 received is
    // an error.
    if (op->buffered.size() != op->payload_len || op->aad.size() != op->aad_len) {
      FreeState(op);
      return TEE_ERROR_BAD_PARAMETERS;
    }
    res = CcmRun(op, out, static_cast<uint8_t*>(tag_out), tag_in);
    outl = static_cast<int>(op->buffered.size());
  } else {
    int fin = 0;
    uint8_t scratch[16];
    if (CipherRun(op->cipher, src, srcLen, out, &outl) != TEE_SUCCESS)
      TEE_Panic(TEE_ERROR_GENERIC);
    if (!encrypt) {
      // The expected tag has to be in place before EVP_CipherFinal_ex, which does the comparison.
      EVP_CIPHER_CTX_ctrl(op->cipher, EVP_CTRL_AEAD_SET_TAG, static_cast<int>(tag_in_len),
                          const_cast<void*>(tag_in));
    }
    int r = EVP_CipherFinal_ex(op->cipher, out ? out + outl : scratch, &fin);
    outl += fin;
    // In GCM decryption a failing final call is the sign of a wrong tag; encryption has no tag to
    // check, so there it is a general error.
    res = r == 1 ? TEE_SUCCESS : (encrypt ? TEE_ERROR_GENERIC : TEE_ERROR_MAC_INVALID);
    if (res == TEE_SUCCESS && encrypt &&
        EVP_CIPHER_CTX_ctrl(op->cipher, EVP_CTRL_AEAD_GET_TAG, static_cast<int>(op->tag_bytes),
                            tag_out) != 1) {
      res = TEE_ERROR_GENERIC;
    }
    ERR_clear_error();
  }
  if (res == TEE_SUCCESS) {
    *destLen = static_cast<uint32_t>(outl);
    if (encrypt) *tag_cap = op->tag_bytes;
  } else if (out != nullptr && outl > 0) {
    // Covers what this call wrote. For CCM that is the whole message; GCM output from earlier
    // updates is already in the caller's hands.
    OPENSSL_cleanse(out, static_cast<size_t>(outl));  // unauthenticated plaintext
  }
  FreeState(op);
  return res;
}

}  // namespace

TEE_Result TEE_AEEncryptFinal(TEE_OperationHandle operation, const void* srcData, uint32_t srcLen,
                              void* destData, uint32_t* destLen, void* tag, uint32_t* tagLen) {
  // Checked here because AeFinal reads *tag_cap without a test of its own.
  if (tagLen == nullptr) TEE_Panic(TEE_ERROR_BAD_PARAMETERS);
  return AeFinal(operation, true, srcData, srcLen, destData, destLen, tag, tagLen, nullptr, 0);
}

TEE_Result TEE_AEDecryptFinal(TEE_OperationHandle operation, const void* srcData, uint32_t srcLen,
                              void* destData, uint32_t* destLen, const void* tag,
                              uint32_t tagLen) {
  return AeFinal(operation, false, srcData, srcLen, destData, destLen, nullptr, nullptr, tag,
                 tagLen);
}

// --- Asymmetric ------------------------------------------------------------

namespace {
// Common start of the RSA and ECDSA entry points. Requiring pkey keeps out operations without an
// asymmetric key, such as an active HKDF derivation. The mode is left to the callers.
tee_operation* CheckAsym(TEE_OperationHandle operation, const TEE_Attribute* params,
                         uint32_t count) {
  tee_operation* op = CheckOp(operation);
  if (!op->active || op->pkey == nullptr) TEE_Panic(TEE_ERROR_BAD_STATE);
  if (count != 0 && params == nullptr) TEE_Panic(TEE_ERROR_BAD_PARAMETERS);
  return op;
}
}  // namespace

namespace {
// The RSA entry points without digest: which modes each takes.
TEE_Result RsaEntry(TEE_OperationHandle operation, const TEE_Attribute* params, uint32_t count,
                    RsaOp what, const void* src, uint32_t srcLen, void* dest, uint32_t* destLen) {
  tee_operation* op = CheckAsym(operation, params, count);
  const uint32_t mode = op->info.mode;
  const bool cipher = op->info.operationClass == TEE_OPERATION_ASYMMETRIC_CIPHER;
  const bool raw = op->alg_info.kind == Kind::kRsaNopad || op->alg_info.kind == Kind::kRsaPkcs1;
  bool allowed = false;
  switch (what) {
    case RsaOp::kEncrypt: allowed = cipher && mode == TEE_MODE_ENCRYPT; break;
    case RsaOp::kDecrypt: allowed = cipher && mode == TEE_MODE_DECRYPT; break;
    // The private-key primitive is allowed in the modes for which TEE_SetOperationKey demands the
    // private half, and the public one in the two others. OAEP operations are excluded from both
    // by raw.
    case RsaOp::kPrivateEncrypt: allowed = raw && (mode == TEE_MODE_SIGN || mode == TEE_MODE_DECRYPT); break;
    case RsaOp::kPublicDecrypt: allowed = raw && (mode == TEE_MODE_VERIFY || mode == TEE_MODE_ENCRYPT); break;
  }
  if (!allowed) TEE_Panic(TEE_ERROR_BAD_STATE);
  return RsaRun(op, what, src, srcLen, dest, destLen);
}
}  // namespace

TEE_Result TEE_AsymmetricEncrypt(TEE_OperationHandle operation, const TEE_Attribute* params,
                                 uint32_t paramCount, const void* srcData, uint32_t srcLen,
                                 void* destData, uint32_t* destLen) {
  return RsaEntry(operation, params, paramCount, RsaOp::kEncrypt, srcData, srcLen, destData, destLen);
}

TEE_Result TEE_AsymmetricDecrypt(TEE_OperationHandle operation, const TEE_Attribute* params,
                                 uint32_t paramCount, const void* srcData, uint32_t srcLen,
                                 void* destData, uint32_t* destLen) {
  return RsaEntry(operation, params, paramCount, RsaOp::kDecrypt, srcData, srcLen, destData, destLen);
}

TEE_Result TEE_AsymmetricPrivateEncrypt(TEE_OperationHandle operation, const TEE_Attribute* params,
                                        uint32_t paramCount, const void* srcData, uint32_t srcLen,
                                        void* destData, uint32_t* destLen) {
  return RsaEntry(operation, params, paramCount, RsaOp::kPrivateEncrypt, srcData, srcLen, destData,
                  destLen);
}

TEE_Result TEE_AsymmetricPublicDecrypt(TEE_OperationHandle operation, const TEE_Attribute* params,
                                       uint32_t paramCount, const void* srcData, uint32_t srcLen,
                                       void* destData, uint32_t* destLen) {
  return RsaEntry(operation, params, paramCount, RsaOp::kPublicDecrypt, srcData, srcLen, destData,
                  destLen);
}

// Dispatches by kind: ECDSA has its own routine, raw and PKCS #1 cipher kinds go through RsaRun
// with the digest as plain input, and the rest is the PKCS #1 v1.5 or PSS signature made here.
TEE_Result TEE_AsymmetricSignDigest(TEE_OperationHandle operation, const TEE_Attribute* params,
                                    uint32_t paramCount, const void* digest, uint32_t digestLen,
                                    void* signature, uint32_t* signatureLen) {
  tee_operation* op = CheckAsym(operation, params, paramCount);
  if (op->info.mode != TEE_MODE_SIGN) TEE_Panic(TEE_ERROR_BAD_STATE);
  CheckBuffer(digest, digestLen);
  if (signatureLen == nullptr) TEE_Panic(TEE_ERROR_BAD_PARAMETERS);
  if (op->alg_info.kind == Kind::kEcdsa) return EcdsaSign(op, digest, digestLen, signature, signatureLen);
  if (op->alg_info.kind == Kind::kRsaNopad || op->alg_info.kind == Kind::kRsaPkcs1)
    return RsaRun(op, RsaOp::kPrivateEncrypt, digest, digestLen, signature, signatureLen);
  if (digestLen != DigestLength(op->alg_info.digest)) return TEE_ERROR_BAD_PARAMETERS;
  uint32_t k = RsaBytes(op);
  // An RSA signature is as long as the modulus, so the size is known and reported before signing.
  if (*signatureLen < k) {
    *signatureLen = k;
    return TEE_ERROR_SHORT_BUFFER;
  }
  EVP_PKEY_CTX* ctx = NewPkeyCtx(op);
  std::vector<uint8_t> sig(k);
  size_t n = sig.size();
  TEE_Result res = TEE_ERROR_GENERIC;
  if (ctx != nullptr && EVP_PKEY_sign_init(ctx) == 1 && SetRsaPadding(op, ctx, false) &&
      (op->alg_info.kind != Kind::kRsaPss ||
       EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx, static_cast<int>(PssSaltLength(op, params, paramCount))) == 1)) {
    if (EVP_PKEY_sign(ctx, sig.data(), &n, static_cast<const unsigned char*>(digest), digestLen) == 1) {
      res = PutOutput(sig.data(), n, signature, signatureLen);
    } else {
      res = TEE_ERROR_BAD_PARAMETERS;  // e.g. a salt too long for the modulus
    }
  }
  EVP_PKEY_CTX_free(ctx);
  ERR_clear_error();
  return res;
}

// Mirrors TEE_AsymmetricSignDigest, but the raw and PKCS #1 cipher kinds panic; their signatures
// are opened with TEE_AsymmetricPublicDecrypt instead.
TEE_Result TEE_AsymmetricVerifyDigest(TEE_OperationHandle operation, const TEE_Attribute* params,
                                      uint32_t paramCount, const void* digest, uint32_t digestLen,
                                      const void* signature, uint32_t signatureLen) {
  tee_operation* op = CheckAsym(operation, params, paramCount);
  if (op->info.mode != TEE_MODE_VERIFY) TEE_Panic(TEE_ERROR_BAD_STATE);
  CheckBuffer(digest, digestLen);
  CheckBuffer(signature, signatureLen);
  if (op->alg_info.kind == Kind::kEcdsa)
    return EcdsaVerify(op, digest, digestLen, signature, signatureLen);
  if (op->alg_info.kind != Kind::kRsaPkcs1Sig && op->alg_info.kind != Kind::kRsaPss)
    TEE_Panic(TEE_ERROR_BAD_STATE);
  if (digestLen != DigestLength(op->alg_info.digest)) return TEE_ERROR_BAD_PARAMETERS;
  EVP_PKEY_CTX* ctx = NewPkeyCtx(op);
  // Starts as invalid and becomes success after the whole chain below has passed, so a setup error
  // cannot be taken for a valid signature.
  TEE_Result res = TEE_ERROR_SIGNATURE_INVALID;
  if (ctx != nullptr && EVP_PKEY_verify_init(ctx) == 1 && SetRsaPadding(op, ctx, false) &&
      (op->alg_info.kind != Kind::kRsaPss ||
       EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx, static_cast<int>(PssSaltLength(op, params, paramCount))) == 1) &&
      EVP_PKEY_verify(ctx, static_cast<const unsigned char*>(signature), signatureLen,
                      static_cast<const unsigned char*>(digest), digestLen) == 1) {
    res = TEE_SUCCESS;
  }
  EVP_PKEY_CTX_free(ctx);
  ERR_clear_error();
  return res;
}

// Derives a secret into an existing object. There is no result code: misuse panics, and other
// failures leave derivedKey uninitialised, so callers should check its flags before use.
void TEE_DeriveKey(TEE_OperationHandle operation, const TEE_Attribute* params, uint32_t paramCount,
                   TEE_ObjectHandle derivedKey) {
  tee_operation* op = CheckOp(operation);
  if (op->info.operationClass != TEE_OPERATION_KEY_DERIVATION || !op->active)
    TEE_Panic(TEE_ERROR_BAD_STATE);
  if (paramCount != 0 && params == nullptr) TEE_Panic(TEE_ERROR_BAD_PARAMETERS);
  // Checks the handle before the derivation starts; SetDerived examines type and flags once there
  // is a secret to store.
  CheckObject(derivedKey);
  if (op->alg_info.kind == Kind::kEcdh) {
    DeriveEcdh(op, params, paramCount, derivedKey);
  } else {
    DeriveKdf(op, params, paramCount, derivedKey);
  }
}

}  // extern "C"
