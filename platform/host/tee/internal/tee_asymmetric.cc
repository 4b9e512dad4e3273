// Asymmetric operations of the host TEE internal API over OpenSSL 3: RSA
// (raw, PKCS#1 v1.5, OAEP, PSS) and ECDSA, and the ECDH, HKDF and PBKDF2
// derivations.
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
#include <string>
#include <vector>

#include "tee_keys.h"
#include "tee_objects.h"
#include "tee_operation.h"

namespace tee_host {
namespace {

// The C entry points at the end check handle, state, mode and arguments, panicking on misuse, and
// then pick a path from alg_info.kind. RSA and ECDSA calls build a fresh OpenSSL context around
// the operation's key for a single use and report bad data through result codes. Key derivation
// has no result code: success shows only in the target object, which SetDerived fills and marks
// initialised. Within a context the order is fixed: init first, then padding, then digest and salt
// settings, then the data call.
EVP_PKEY_CTX* NewPkeyCtx(tee_operation* op) {
  return EVP_PKEY_CTX_new_from_pkey(nullptr, op->pkey, nullptr);
}

// Modulus length in bytes, rounded up, so a 2048-bit key gives 256. It is the size of a raw input
// block and of an RSA signature, and the upper bound for any RSA result.
uint32_t RsaBytes(const tee_operation* op) {
  return static_cast<uint32_t>(EVP_PKEY_get_size(op->pkey));
}

// Must run after the init call, because OpenSSL accepts these settings only once the context has
// an operation. Within each case the padding mode goes first, since the later settings depend on
// it. A kind not listed yields false, which callers treat as a failed setup.
bool SetRsaPadding(tee_operation* op, EVP_PKEY_CTX* ctx, bool nopad_raw) {
  switch (op->alg_info.kind) {
    case Kind::kRsaNopad:
      return EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING) == 1;
    case Kind::kRsaPkcs1:
      return EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1;
    case Kind::kRsaOaep:
      // The label hash and the MGF1 hash are both set to the algorithm's digest, so the two cannot
      // differ within one operation.
      return EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING) == 1 &&
             EVP_PKEY_CTX_set_rsa_oaep_md_name(ctx, DigestName(op->alg_info.digest), nullptr) == 1 &&
             EVP_PKEY_CTX_set_rsa_mgf1_md_name(ctx, DigestName(op->alg_info.digest), nullptr) == 1;
    case Kind::kRsaPkcs1Sig:
      // Setting a signature digest makes OpenSSL wrap the input in a DigestInfo and insist on that
      // digest's length. The kRsaPkcs1 case above sets none, so there the input is padded exactly
      // as given.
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
  // Zeros in front keep the big-endian value unchanged: with a 256-byte modulus, a 3-byte input
  // becomes 253 zero bytes followed by the 3 bytes. An empty input becomes the number 0. Only the
  // length is compared here; a full-length input whose value is not below the modulus is refused
  // later by OpenSSL.
  uint32_t k = RsaBytes(op);
  if (len > k) return false;
  out->assign(k, 0);
  if (len != 0) memcpy(out->data() + (k - len), src, len);
  return true;
}

// Direction of a raw RSA call. It selects the matching pair of init and data functions in RsaRun,
// and the modes that RsaEntry permits.
enum class RsaOp { kEncrypt, kDecrypt, kPrivateEncrypt, kPublicDecrypt };

// Shared worker for the four RSA directions, also used by TEE_AsymmetricSignDigest for the
// algorithms without a digest. The result is computed into a local buffer of modulus size and
// reaches dest only through PutOutput, whose return value becomes the result of the call.
TEE_Result RsaRun(tee_operation* op, RsaOp what, const void* src, uint32_t srcLen, void* dest,
                  uint32_t* destLen) {
  CheckBuffer(src, srcLen);
  if (destLen == nullptr) TEE_Panic(TEE_ERROR_BAD_PARAMETERS);
  const bool nopad = op->alg_info.kind == Kind::kRsaNopad;
  std::vector<uint8_t> in;
  // OpenSSL applies no padding of its own in this mode and expects a whole block when encrypting
  // or signing, so short input is widened first. The padded kinds pass their input through at its
  // own length.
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
    // EVP has no call named private encrypt. Signing with no signature digest set does the same
    // work: pad if the mode asks for it, then raise to the private exponent. Verify-recover is its
    // public-key inverse and returns the recovered bytes instead of a yes or no.
    case RsaOp::kPrivateEncrypt: init = EVP_PKEY_sign_init(ctx); break;
    case RsaOp::kPublicDecrypt: init = EVP_PKEY_verify_recover_init(ctx); break;
  }
  std::vector<uint8_t> out(RsaBytes(op));
  // Goes in as the capacity of out and comes back as the number of bytes written, which is smaller
  // than the modulus when padding was removed.
  size_t outl = out.size();
  TEE_Result res = TEE_SUCCESS;
  // A failed init or padding setup is reported as a generic error, apart from the data errors
  // below, because it does not depend on the caller's input.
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
      // A block that cannot be recovered with the public key counts as a bad signature. In the
      // other three directions a failure is put down to the input, for example a message too long
      // for the padding.
      res = what == RsaOp::kPublicDecrypt ? TEE_ERROR_SIGNATURE_INVALID : TEE_ERROR_BAD_PARAMETERS;
    }
  }
  EVP_PKEY_CTX_free(ctx);
  // OpenSSL keeps errors in a per-thread queue. Emptying it here keeps a failure of this call from
  // being read as the cause of a later one.
  ERR_clear_error();
  if (res == TEE_SUCCESS) {
    out.resize(outl);
    // Raw RSA gives the number, without the leading zero octets.
    if (nopad) out = StripLeadingZeros(out.data(), out.size());
    res = PutOutput(out.data(), out.size(), dest, destLen);
  }
  // Either buffer may hold plaintext, depending on the direction, so both are wiped before their
  // memory is released.
  OPENSSL_cleanse(out.data(), out.size());
  OPENSSL_cleanse(in.data(), in.size());
  return res;
}

// The first matching attribute wins. Without one the salt is as long as the digest, for example 32
// bytes for SHA-256. Signer and verifier must arrive at the same number, so both entry points call
// this.
uint32_t PssSaltLength(const tee_operation* op, const TEE_Attribute* params, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    if (params[i].attributeID == TEE_ATTR_RSA_PSS_SALT_LENGTH) return params[i].content.value.a;
  }
  return DigestLength(op->alg_info.digest);
}

// Bytes in one field element of the operation's curve, for example 32 for P-256 and 66 for P-521.
// ECDSA signatures here are two such numbers, and an ECDH secret is one.
uint32_t CoordBytes(const tee_operation* op) {
  uint32_t coord = 0;
  CurveInfo(op->alg_info.curve, nullptr, nullptr, &coord);
  return coord;
}

// Digest 0 means the algorithm names none, and any length passes. Otherwise the length must match
// exactly, so a SHA-256 algorithm takes 32 bytes only. ECDSA contexts get no signature digest, so
// OpenSSL does not make this check itself.
TEE_Result EcdsaCheckDigest(const tee_operation* op, uint32_t digestLen) {
  if (op->alg_info.digest != 0 && digestLen != DigestLength(op->alg_info.digest))
    return TEE_ERROR_BAD_PARAMETERS;
  return TEE_SUCCESS;
}

// Produces r followed by s, each at fixed coordinate width, while OpenSSL produces a DER sequence;
// the second half of the method converts. sigLen must not be null, which the entry point has
// already checked.
TEE_Result EcdsaSign(tee_operation* op, const void* digest, uint32_t digestLen, void* sig,
                     uint32_t* sigLen) {
  TEE_Result res = EcdsaCheckDigest(op, digestLen);
  if (res != TEE_SUCCESS) return res;
  uint32_t coord = CoordBytes(op);
  // The size test comes before the null test, so a caller can pass a null buffer with length 0 to
  // learn the size: 64 bytes for P-256. Null with a sufficient length is misuse and panics.
  if (*sigLen < 2 * coord) {
    *sigLen = 2 * coord;
    return TEE_ERROR_SHORT_BUFFER;
  }
  if (sig == nullptr) TEE_Panic(TEE_ERROR_BAD_PARAMETERS);
  EVP_PKEY_CTX* ctx = NewPkeyCtx(op);
  // For an EC key this size is the maximum length of a DER signature; der_len is then lowered to
  // the length really produced.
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
      // DER integers drop leading zero bytes, so r or s can be shorter than a coordinate. The
      // padded conversion restores the zeros, keeping s at offset coord, and returns -1 if a
      // number does not fit.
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

// Reverse of EcdsaSign: splits the fixed-width pair, rebuilds the DER form and lets OpenSSL verify
// it. From the length test on, every failure gives TEE_ERROR_SIGNATURE_INVALID, whether the
// numbers are wrong or a step before the verification failed.
TEE_Result EcdsaVerify(tee_operation* op, const void* digest, uint32_t digestLen, const void* sig,
                       uint32_t sigLen) {
  TEE_Result res = EcdsaCheckDigest(op, digestLen);
  if (res != TEE_SUCCESS) return res;
  uint32_t coord = CoordBytes(op);
  if (sigLen != 2 * coord) return TEE_ERROR_SIGNATURE_INVALID;
  const uint8_t* raw = static_cast<const uint8_t*>(sig);
  ECDSA_SIG* s = ECDSA_SIG_new();
  BIGNUM* r = BN_bin2bn(raw, static_cast<int>(coord), nullptr);
  BIGNUM* sv = BN_bin2bn(raw + coord, static_cast<int>(coord), nullptr);
  res = TEE_ERROR_SIGNATURE_INVALID;
  if (s != nullptr && r != nullptr && sv != nullptr && ECDSA_SIG_set0(s, r, sv) == 1) {
    // Clearing the pointers makes the BN_free calls at the end harmless after a successful
    // hand-over. If ECDSA_SIG_set0 was not reached or failed, those calls still release the two
    // numbers.
    r = sv = nullptr;  // owned by s now
    unsigned char* der = nullptr;
    // With a null output pointer OpenSSL allocates the encoding itself, hence the OPENSSL_free
    // below.
    int der_len = i2d_ECDSA_SIG(s, &der);
    EVP_PKEY_CTX* ctx = NewPkeyCtx(op);
    // EVP_PKEY_verify returns 0 for a mismatch and may return a negative value for other errors,
    // so only an exact 1 may count as success.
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
  // The target must be a transient generic-secret object that has not been filled yet; anything
  // else panics. This also rules out deriving twice into the same object without clearing it in
  // between.
  tee_object* o = CheckObject(derived);
  if (o->info.objectType != TEE_TYPE_GENERIC_SECRET ||
      (o->info.handleFlags & (TEE_HANDLE_FLAG_INITIALIZED | TEE_HANDLE_FLAG_PERSISTENT))) {
    TEE_Panic(TEE_ERROR_BAD_PARAMETERS);
  }
  Attr a;
  a.id = TEE_ATTR_SECRET_VALUE;
  a.ref = std::move(secret);
  // Object sizes are in bits, so a 32-byte secret is recorded as 256. The size is read before the
  // attribute is moved away in the next statement.
  o->info.objectSize = static_cast<uint32_t>(a.ref.size() * 8);
  o->attrs.push_back(std::move(a));
  o->info.handleFlags |= TEE_HANDLE_FLAG_INITIALIZED;
}

// Returns the first attribute with this id, or null. The pointer refers into the caller's array
// and is valid only as long as that array.
const TEE_Attribute* FindParam(const TEE_Attribute* params, uint32_t count, uint32_t id) {
  for (uint32_t i = 0; i < count; ++i) {
    if (params[i].attributeID == id) return &params[i];
  }
  return nullptr;
}

// Runs an OpenSSL KDF with the given parameters into `out`.
bool RunKdf(const char* name, OSSL_PARAM* params, std::vector<uint8_t>* out) {
  // The size of out is the requested output length, so the caller must size it beforehand. A null
  // from the fetch or the context creation ends in false, and the free calls accept null.
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, name, nullptr);
  EVP_KDF_CTX* ctx = kdf ? EVP_KDF_CTX_new(kdf) : nullptr;
  bool ok = ctx != nullptr && EVP_KDF_derive(ctx, out->data(), out->size(), params) == 1;
  EVP_KDF_CTX_free(ctx);
  EVP_KDF_free(kdf);
  ERR_clear_error();
  return ok;
}

// Computes the shared secret from the operation's private key and the peer point in params. A
// missing coordinate is misuse and panics, whereas an unusable value returns quietly with the
// derived object untouched.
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
    // Shorter coordinates are allowed, but one longer than the field cannot belong to the curve.
    // Nothing needs freeing at this point, since only vectors have been built.
    if (a.ref.size() > CoordBytes(op)) return;
    peer.push_back(std::move(a));
  }
  Attr c;
  c.id = TEE_ATTR_ECC_CURVE;
  // The curve comes from the operation, not from the caller, so the peer point is always
  // interpreted on the curve of the algorithm.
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
    secret.resize(len);
    SetDerived(derived, std::move(secret));
  }
  OPENSSL_cleanse(secret.data(), secret.size());  // what a failed derivation left
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(peer_key);
  ERR_clear_error();
}

// Handles HKDF and treats every other kind as PBKDF2, so a new derivation kind needs its own
// branch here or in TEE_DeriveKey. Optional inputs are looked up first, then checked, then handed
// to OpenSSL as a parameter list.
void DeriveKdf(tee_operation* op, const TEE_Attribute* params, uint32_t count,
               TEE_ObjectHandle derived) {
  const bool hkdf = op->alg_info.kind == Kind::kHkdf;
  const std::vector<uint8_t>& secret = SecretOf(op);
  const TEE_Attribute* salt = FindParam(params, count, hkdf ? TEE_ATTR_HKDF_SALT : TEE_ATTR_PBKDF2_SALT);
  const TEE_Attribute* info = hkdf ? FindParam(params, count, TEE_ATTR_HKDF_INFO) : nullptr;
  const TEE_Attribute* len_attr =
      FindParam(params, count, hkdf ? TEE_ATTR_HKDF_OKM_LENGTH : TEE_ATTR_PBKDF2_DK_LENGTH);
  const TEE_Attribute* iter = hkdf ? nullptr : FindParam(params, count, TEE_ATTR_PBKDF2_ITERATION_COUNT);
  // Without a length attribute the output is one digest long, for example 32 bytes for SHA-256.
  uint32_t out_len = len_attr ? len_attr->content.value.a : DigestLength(op->alg_info.digest);
  // Bounded: HKDF yields at most 255 digests; PBKDF2 output is kept to the
  // largest object size.
  uint32_t max_len = hkdf ? 255 * DigestLength(op->alg_info.digest) : 1024;
  // With SHA-256 the HKDF limit is 255 * 32 = 8160 bytes. The check must precede the allocation of
  // out, which would otherwise take its size straight from the caller.
  if (out_len == 0 || out_len > max_len) TEE_Panic(TEE_ERROR_BAD_PARAMETERS);
  for (const TEE_Attribute* p : {salt, info}) {
    if (p != nullptr) CheckBuffer(p->content.ref.buffer, p->content.ref.length);
  }
  // The parameter constructor wants a writable char pointer, so the name is copied to a local
  // array. Length 0 in the constructor call below means the string's own length.
  char digest[16];
  snprintf(digest, sizeof(digest), "%s", DigestName(op->alg_info.digest));
  static unsigned char kEmpty[1] = {0};
  auto buf = [](const TEE_Attribute* p) {
    return p && p->content.ref.length ? p->content.ref.buffer : static_cast<void*>(kEmpty);
  };
  auto len = [](const TEE_Attribute* p) { return p ? static_cast<size_t>(p->content.ref.length) : 0; };
  void* key = secret.empty() ? static_cast<void*>(kEmpty) : const_cast<uint8_t*>(secret.data());
  std::vector<uint8_t> out(out_len);
  // Entries store pointers, not copies, so everything they refer to must stay alive until RunKdf
  // returns. PBKDF2 fills the most slots: five parameters and the end marker.
  OSSL_PARAM p[7];
  int n = 0;
  p[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
  bool ok;
  if (hkdf) {
    p[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, key, secret.size());
    // For HKDF an absent salt or info is simply left out. No mode is passed either, so OpenSSL
    // runs its default of extract followed by expand.
    if (salt) p[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, buf(salt), len(salt));
    if (info) p[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, buf(info), len(info));
    p[n] = OSSL_PARAM_construct_end();
    ok = RunKdf("HKDF", p, &out);
  } else {
    // Kept as a 64-bit variable because the parameter is declared as uint64 and points straight at
    // it; a narrower type would make OpenSSL read past it.
    uint64_t iterations = iter ? iter->content.value.a : 1;
    int pkcs5 = 1;  // no SP 800-132 lower bounds: callers choose salt and count
    if (iterations == 0) TEE_Panic(TEE_ERROR_BAD_PARAMETERS);
    p[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_PASSWORD, key, secret.size());
    // Unlike in HKDF, the salt entry is added even when the caller gave none, as an empty string,
    // because OpenSSL's PBKDF2 refuses to run without a salt parameter.
    p[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, buf(salt), len(salt));
    p[n++] = OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_ITER, &iterations);
    p[n++] = OSSL_PARAM_construct_int(OSSL_KDF_PARAM_PKCS5, &pkcs5);
    p[n] = OSSL_PARAM_construct_end();
    ok = RunKdf("PBKDF2", p, &out);
  }
  // On success the bytes move into the object. On failure the object stays uninitialised, which is
  // the caller's only sign of it, and any partial output is wiped.
  if (ok)
    SetDerived(derived, std::move(out));
  else
    OPENSSL_cleanse(out.data(), out.size());
}

}  // namespace
}  // namespace tee_host

using namespace tee_host;  // NOLINT: the C entry points below use it throughout

extern "C" {

// --- Asymmetric ------------------------------------------------------------

namespace {
// Common gate for the asymmetric entry points: the operation must be active and have a key loaded.
// A null params is accepted only with a count of 0, so later loops over params need no check of
// their own.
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
  // Plain encryption and decryption depend on the operation class, so OAEP is included. The
  // private-encrypt and public-decrypt directions depend on the kind instead: an OAEP operation
  // panics there even in a matching mode.
  switch (what) {
    case RsaOp::kEncrypt: allowed = cipher && mode == TEE_MODE_ENCRYPT; break;
    case RsaOp::kDecrypt: allowed = cipher && mode == TEE_MODE_DECRYPT; break;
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

// Takes three routes: ECDSA, then RSA without a digest, where the input is any message the padding
// can hold, and last RSA with a digest. Only the last one reaches the length check and the OpenSSL
// calls below.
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
  // An RSA signature is always as long as the modulus, so the needed size, 256 bytes for a
  // 2048-bit key, is known and reported before any signing.
  if (*signatureLen < k) {
    *signatureLen = k;
    return TEE_ERROR_SHORT_BUFFER;
  }
  EVP_PKEY_CTX* ctx = NewPkeyCtx(op);
  std::vector<uint8_t> sig(k);
  size_t n = sig.size();
  TEE_Result res = TEE_ERROR_GENERIC;
  // The salt length is set after SetRsaPadding because OpenSSL accepts it only once PSS padding is
  // selected; for other kinds the condition skips it. A setup failure leaves the generic error in
  // place.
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

TEE_Result TEE_AsymmetricVerifyDigest(TEE_OperationHandle operation, const TEE_Attribute* params,
                                      uint32_t paramCount, const void* digest, uint32_t digestLen,
                                      const void* signature, uint32_t signatureLen) {
  tee_operation* op = CheckAsym(operation, params, paramCount);
  if (op->info.mode != TEE_MODE_VERIFY) TEE_Panic(TEE_ERROR_BAD_STATE);
  CheckBuffer(digest, digestLen);
  CheckBuffer(signature, signatureLen);
  if (op->alg_info.kind == Kind::kEcdsa)
    return EcdsaVerify(op, digest, digestLen, signature, signatureLen);
  // Signing accepts the RSA kinds without a digest, but verification does not: their counterpart
  // is TEE_AsymmetricPublicDecrypt, which returns the recovered bytes for the caller to compare.
  if (op->alg_info.kind != Kind::kRsaPkcs1Sig && op->alg_info.kind != Kind::kRsaPss)
    TEE_Panic(TEE_ERROR_BAD_STATE);
  if (digestLen != DigestLength(op->alg_info.digest)) return TEE_ERROR_BAD_PARAMETERS;
  EVP_PKEY_CTX* ctx = NewPkeyCtx(op);
  // Starts from the failure value, so success needs the whole chain below to hold. For PSS, a
  // signature made with a different salt length also ends up here as invalid.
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

// Returns nothing: misuse panics, while a derivation that fails leaves derivedKey uninitialised.
// Callers notice the latter only when they try to use the object.
void TEE_DeriveKey(TEE_OperationHandle operation, const TEE_Attribute* params, uint32_t paramCount,
                   TEE_ObjectHandle derivedKey) {
  tee_operation* op = CheckOp(operation);
  if (op->info.operationClass != TEE_OPERATION_KEY_DERIVATION || !op->active)
    TEE_Panic(TEE_ERROR_BAD_STATE);
  if (paramCount != 0 && params == nullptr) TEE_Panic(TEE_ERROR_BAD_PARAMETERS);
  CheckObject(derivedKey);
  if (op->alg_info.kind == Kind::kEcdh) {
    DeriveEcdh(op, params, paramCount, derivedKey);
  } else {
    DeriveKdf(op, params, paramCount, derivedKey);
  }
}

}  // extern "C"
