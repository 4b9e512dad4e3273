// Attestation key, certificate chain and signatures over certificate
// contents (commands 138, 139, 140), with the instance caches and the
// build's fallback data (see vx_attestation.h).
//
// Command 139 hands the attestation private key to the normal world as
// plain DER, and the fallback key is compiled into the TA: the keymaster
// client protocol is built on both.

#include "keymaster_ta/vx_attestation.h"

#include "keymaster_ta/vx_crypto.h"
#include "keymaster_ta/vx_key_codec.h"
#include "keymaster_ta/vx_key_protect.h"
#include "keymaster_ta/vx_km_common.h"
#include "keymaster_ta/vx_km_handlers.h"
#include "keymaster_ta/vx_km_key_steps.h"
#include "keymaster_ta/vx_libc.h"
#include "keymaster_ta/vx_storage.h"
#include "keymaster_ta/vx_ta_state.h"
#include "keymaster_ta/vx_trace.h"
#include "vx_attestation_fallback.h"  // generated from the provisioning file

namespace {

// Certificate slots per algorithm, matching the three output references params[1] to params[3] of
// vx_tee_km_get_cert_chain.
constexpr uint32_t kCertCount = 3;
constexpr uint32_t kFallbackChainLen = 2;
// Values of params[0].value.b that choose where vx_tee_km_get_cert_chain takes the certificates
// from. Any other value succeeds and leaves the outputs alone.
constexpr uint32_t kSourceFallback = 2;
constexpr uint32_t kSourceProvisioned = 3;

const uint8_t kRsaKey[] = {VX_FALLBACK_RSA_KEY_BYTES};
const uint8_t kRsaC1[] = {VX_FALLBACK_RSA_C1_BYTES};
const uint8_t kRsaC2[] = {VX_FALLBACK_RSA_C2_BYTES};
const uint8_t kEcKey[] = {VX_FALLBACK_EC_KEY_BYTES};
const uint8_t kEcC1[] = {VX_FALLBACK_EC_C1_BYTES};
const uint8_t kEcC2[] = {VX_FALLBACK_EC_C2_BYTES};

// A view that does not own its bytes. It points at the constant arrays above or into a Cache, so
// it must not be freed and its contents change if the cache is reset.
struct Blob {
  const uint8_t* data;
  uint32_t len;
};

struct Fallback {
  Blob key;
  Blob c1;  // the attestation key's certificate
  Blob c2;  // its issuer
};

const Fallback kRsaFallback = {{kRsaKey, sizeof(kRsaKey)},
                               {kRsaC1, sizeof(kRsaC1)},
                               {kRsaC2, sizeof(kRsaC2)}};
const Fallback kEcFallback = {{kEcKey, sizeof(kEcKey)},
                              {kEcC1, sizeof(kEcC1)},
                              {kEcC2, sizeof(kEcC2)}};

// Key and certificates of one algorithm, kept until vx_attestation_cache_reset. There is no
// separate valid flag: the first octet of each buffer tells whether it is filled (see loaded).
// chain_len has meaning only once load_key has run.
struct Cache {
  uint8_t key[VX_ATTESTATION_CACHE_SIZE];
  uint32_t key_len;    // bytes
  uint32_t chain_len;  // number of certificates
  uint8_t cert[kCertCount][VX_ATTESTATION_CACHE_SIZE];
  uint32_t cert_len[kCertCount];  // bytes
};

Cache g_rsa;
Cache g_ec;

void reset(Cache* c) {
  vx_wipe(c, sizeof(*c));
  c->key_len = VX_ATTESTATION_CACHE_SIZE;
  for (uint32_t i = 0; i < kCertCount; ++i)
    c->cert_len[i] = VX_ATTESTATION_CACHE_SIZE;
}

// 0x30 is the DER SEQUENCE tag that keys and certificates start with, and a zeroed buffer cannot
// match it. An object starting with another octet is never taken as loaded, so it is fetched from
// storage again on the next call.
bool loaded(const uint8_t* buf) { return buf[0] == 0x30; }

const char* alg_name(uint32_t algorithm) {
  if (algorithm == KM_ALGORITHM_RSA) return "RSA";
  if (algorithm == KM_ALGORITHM_EC) return "EC";
  return "";
}

// Null for every other algorithm. load_key and load_cert use the result unchecked, so their
// callers have to rule those out first.
Cache* cache_of(uint32_t algorithm) {
  if (algorithm == KM_ALGORITHM_RSA) return &g_rsa;
  if (algorithm == KM_ALGORITHM_EC) return &g_ec;
  return nullptr;
}

// Anything that is not RSA gets the EC data, so callers must already know that the algorithm is
// one of the two.
const Fallback& fallback_of(uint32_t algorithm) {
  return algorithm == KM_ALGORITHM_RSA ? kRsaFallback : kEcFallback;
}

// Reads object `name` whole into buf (capacity VX_ATTESTATION_CACHE_SIZE);
// 0 bytes when it is missing, unreadable or too large.
uint32_t read_cached(const char* name, uint8_t* buf) {
  // Capacity going in, bytes read coming out.
  uint32_t len = VX_ATTESTATION_CACHE_SIZE;
  if (read_securedata_whole(vx_ta_rpmb(), name,
                            static_cast<uint32_t>(strlen(name)), buf,
                            &len) != TEE_SUCCESS)
    return 0;
  return len;
}

// The attestation key of RSA or EC, from the cache, storage or fallback.
Cache* load_key(uint32_t algorithm) {
  // Storage is consulted once per key; later calls return the cached copy together with the chain
  // length found then. The returned pointer refers to a global cache and must not be freed.
  Cache* c = cache_of(algorithm);
  if (loaded(c->key)) return c;
  char name[64];
  snprintf(name, sizeof(name), "%s.%s", "PrivateKey", alg_name(algorithm));
  c->key_len = read_cached(name, c->key);
  // No usable stored key, so key and chain length both switch to the built-in data. Taking them
  // together keeps the fallback key from being reported with the chain length of a provisioned
  // one.
  if (c->key_len == 0) {
    const Blob& key = fallback_of(algorithm).key;
    memcpy(c->key, key.data, key.len);
    c->key_len = key.len;
    c->chain_len = kFallbackChainLen;
    return c;
  }
  snprintf(name, sizeof(name), "%s.%s.length", "CertificateChain",
           alg_name(algorithm));
  uint8_t chain = 0;
  // One byte is enough because the count is the object's first byte. Storing {3} as
  // CertificateChain.EC.length can leave bytes of the identifier behind it, and these must not be
  // read as part of the count.
  uint32_t len = 1;
  if (read_securedata(vx_ta_rpmb(), name, static_cast<uint32_t>(strlen(name)),
                      &chain, &len) != TEE_SUCCESS ||
      len == 0)
    chain = 0;
  c->chain_len = chain;
  return c;
}

// Certificate i of a provisioned chain, read once into its cache.
void load_cert(uint32_t algorithm, uint32_t i) {
  // A missing or oversized certificate ends up with length 0, which vx_tee_km_get_cert_chain hands
  // out as an empty output instead of failing.
  Cache* c = cache_of(algorithm);
  if (loaded(c->cert[i])) return;
  char name[64];
  snprintf(name, sizeof(name), "%s.%s.%u", "CertificateChain",
           alg_name(algorithm), i);
  c->cert_len[i] = read_cached(name, c->cert[i]);
}

// Copies blobs into output references, all or nothing: when one does not
// fit, every size is set to the length needed and nothing is written.
TEE_Result copy_out(TEE_Param* const* slots, const Blob* blobs, uint32_t n) {
  // Two passes, because whether anything may be copied depends on all the blobs: if the first fits
  // and the second does not, the first must stay unwritten too.
  bool fit = true;
  for (uint32_t i = 0; i < n; ++i) {
    // A null buffer is acceptable for an empty blob, since nothing is copied into it.
    if (slots[i]->memref.size < blobs[i].len ||
        (slots[i]->memref.buffer == nullptr && blobs[i].len != 0))
      fit = false;
  }
  for (uint32_t i = 0; i < n; ++i) {
    if (fit && blobs[i].len != 0)
      memcpy(slots[i]->memref.buffer, blobs[i].data, blobs[i].len);
    // Set in both outcomes: the length written on success, the length to allocate for a retry on
    // failure.
    slots[i]->memref.size = blobs[i].len;
  }
  if (!fit) {
    VX_ERR_IN("vx_tee_km_get_cert_chain", "certificate buffers too small");
    return TEE_ERROR_SHORT_BUFFER;
  }
  return TEE_SUCCESS;
}

}  // namespace

// Makes the next request read storage again. Until then, objects stored after a key or certificate
// was loaded have no effect on what is served.
void vx_attestation_cache_reset(void) {
  reset(&g_rsa);
  reset(&g_ec);
}

TEE_Result vx_tee_km_attestationkey(uint32_t,
                                    TEE_Param params[TEE_NUM_PARAMS]) {
  static const char kFunc[] = "vx_tee_km_attestationkey";
  const uint32_t algorithm = params[0].value.a;
  uint8_t* out = static_cast<uint8_t*>(params[1].memref.buffer);
  uint32_t len = params[1].memref.size;
  uint32_t chain = params[0].value.b;
  const KeySteps* steps = vx_km_key_steps(algorithm);
  if (steps != nullptr) {
    void* key = TEE_Malloc(steps->record_size, TEE_MALLOC_FILL_ZERO);
    if (key == nullptr) {
      VX_ERR("%s: Malloc %s_key memory FAILED!", kFunc, steps->name);
      return TEE_ERROR_OUT_OF_MEMORY;
    }
    const Cache* c = load_key(algorithm);
    chain = c->chain_len;
    TEE_Result res = steps->prikey_decode(c->key, c->key_len, key);
    if (res != TEE_SUCCESS) {
      VX_ERR("%s: vx_%s_prikey_decode FAILED! return value: 0x%x", kFunc,
             steps->name, res);
    } else if ((res = steps->protect(key)) != TEE_SUCCESS) {
      VX_ERR("%s: encryption_%s_key FAILED! return value: 0x%x", kFunc,
             steps->name, res);
    } else if ((res = steps->prikey_encode(out, &len, key)) != TEE_SUCCESS) {
      VX_ERR("%s: %s_prikey_encode FAILED! return value: 0x%x", kFunc,
             steps->name, res);
    }
    vx_wipe(key, steps->record_size);
    TEE_Free(key);
    if (res != TEE_SUCCESS) return res;
  }
  VX_INFO("out_len:%d,chain_len:%d  ", len, chain);
  params[1].memref.size = len;
  params[0].value.b = chain;
  return TEE_SUCCESS;
}

TEE_Result vx_tee_km_get_cert_chain(uint32_t,
                                    TEE_Param params[TEE_NUM_PARAMS]) {
  const uint32_t algorithm = params[0].value.a;
  const uint32_t source = params[0].value.b;
  if (cache_of(algorithm) == nullptr) return TEE_SUCCESS;
  if (source == kSourceFallback) {
    const Fallback& f = fallback_of(algorithm);
    // The fallback order differs from the provisioned one: the key's own certificate goes to
    // params[3], its issuer to params[1], and params[2] is not touched.
    TEE_Param* slots[] = {&params[3], &params[1]};
    const Blob blobs[] = {f.c1, f.c2};
    return copy_out(slots, blobs, 2);
  }
  if (source == kSourceProvisioned) {
    Cache* c = cache_of(algorithm);
    TEE_Param* slots[kCertCount] = {&params[1], &params[2], &params[3]};
    Blob blobs[kCertCount];
    // All three slots are filled whatever chain_len says; with two certificates provisioned,
    // params[3] comes back with size 0.
    for (uint32_t i = 0; i < kCertCount; ++i) {
      load_cert(algorithm, i);
      blobs[i] = {c->cert[i], c->cert_len[i]};
    }
    return copy_out(slots, blobs, kCertCount);
  }
  return TEE_SUCCESS;
}

TEE_Result vx_tee_km_x509_sign(uint32_t, TEE_Param params[TEE_NUM_PARAMS]) {
  static const char kFunc[] = "vx_tee_km_x509_sign";
  vx_crypto_ctx_t* ctx = vx_ta_ctx();
  const uint32_t algorithm = params[2].value.a;
  uint8_t* sig = static_cast<uint8_t*>(params[1].memref.buffer);
  uint32_t len = params[1].memref.size;
  uint32_t digest_len = 32;
  vx_rsa_key_t* rsa = nullptr;
  vx_ec_key_t* ec = nullptr;
  Cache* c = nullptr;
  uint8_t* digest = static_cast<uint8_t*>(TEE_Malloc(32, 0));
  if (digest == nullptr) {
    VX_ERR("%s: Malloc memory FAILED!", kFunc);
    return TEE_ERROR_OUT_OF_MEMORY;
  }
  vx_crypto_ctx_release(ctx);
  TEE_Result res = vx_hash_begin(ctx, TEE_ALG_SHA256);
  if (res == TEE_SUCCESS)
    res = vx_hash_update(ctx, static_cast<const uint8_t*>(params[0].memref.buffer),
                         params[0].memref.size);
  if (res != TEE_SUCCESS) {
    VX_ERR("%s: FAILED! return value: 0x%x", kFunc, res);
    goto out;
  }
  res = vx_hash_finish(ctx, nullptr, digest, 0, &digest_len);
  if (res != TEE_SUCCESS) {
    VX_ERR("%s:vx_hash_finish FAILED! return value: 0x%x", kFunc, res);
    goto out;
  }
  vx_crypto_ctx_release(ctx);
  if (algorithm == KM_ALGORITHM_RSA) {
    rsa = static_cast<vx_rsa_key_t*>(
        TEE_Malloc(sizeof(vx_rsa_key_t), TEE_MALLOC_FILL_ZERO));
    if (rsa == nullptr) {
      VX_ERR("%s: Malloc memory FAILED!", kFunc);
      res = TEE_ERROR_OUT_OF_MEMORY;
      goto out;
    }
    c = load_key(algorithm);
    res = vx_rsa_pkcs8_decode(c->key, c->key_len, rsa);
    if (res == TEE_ERROR_BAD_FORMAT)
      res = vx_rsa_prikey_decode(c->key, c->key_len, rsa);
    if (res != TEE_SUCCESS) {
      VX_ERR("%s: vx_rsa_prikey_decode-FAILED! return value: 0x%x", kFunc, res);
      goto out;
    }
    res = vx_rsa_begin(ctx, rsa, TEE_ALG_RSASSA_PKCS1_V1_5_SHA256,
                       VX_MODE_SIGN);
    if (res != TEE_SUCCESS) {
      VX_ERR("%s: vx_rsa_begin-FAILED! return value: 0x%x", kFunc, res);
      goto out;
    }
    res = vx_rsa_finish(ctx, digest, sig, digest_len, &len, digest_len);
    if (res != TEE_SUCCESS) {
      VX_ERR("%s: vx_rsa_finish-FAILED! return value: 0x%x", kFunc, res);
      if (res == TEE_ERROR_SIGNATURE_INVALID) res = TEE_SUCCESS;
      goto out;
    }
    params[1].memref.size = len;
  } else if (algorithm == KM_ALGORITHM_EC) {
    ec = static_cast<vx_ec_key_t*>(
        TEE_Malloc(sizeof(vx_ec_key_t), TEE_MALLOC_FILL_ZERO));
    if (ec == nullptr) {
      VX_ERR("%s: Malloc memory FAILED!", kFunc);
      res = TEE_ERROR_OUT_OF_MEMORY;
      goto out;
    }
    c = load_key(algorithm);
    res = vx_ec_prikey_decode(c->key, c->key_len, ec);
    if (res != TEE_SUCCESS) {
      VX_ERR("%s: vx_ec_prikey_decode---FAILED! return value: 0x%x", kFunc,
             res);
      goto out;
    }
    res = vx_ecdsa_begin(ctx, ec, vx_tee_km_ecdsa_alg(KM_DIGEST_SHA256,
                                                      ec->key_size),
                         VX_MODE_SIGN);
    if (res != TEE_SUCCESS) {
      VX_ERR("%s: vx_ecdsa_begin--FAILED! result:(%X)", kFunc, res);
      goto out;
    }
    res = vx_ecdsa_finish(ctx, digest, sig, digest_len, &len);
    if (res != TEE_SUCCESS) {
      VX_ERR("%s: vx_ecdsa_finish---FAILED! return value: 0x%x", kFunc, res);
      goto out;
    }
    params[1].memref.size = len;
  } else {
    VX_ERR("%s: algorithm type error  ==:%d\n", kFunc, algorithm);
    res = TEE_ERROR_CORRUPT_OBJECT;
  }
out:
  TEE_Free(digest);
  vx_wipe(rsa, sizeof(*rsa));
  vx_wipe(ec, sizeof(*ec));
  if (rsa != nullptr) TEE_Free(rsa);
  if (ec != nullptr) TEE_Free(ec);
  vx_crypto_ctx_release(ctx);
  return res;
}
