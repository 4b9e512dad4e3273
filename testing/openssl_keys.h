// OpenSSL public keys made from their raw parts, for tests that check a
// signature or a ciphertext with OpenSSL as the independent party. The
// caller frees the key (EVP_PKEY_free); null where OpenSSL refuses the parts.
#ifndef TESTING_OPENSSL_KEYS_H_
#define TESTING_OPENSSL_KEYS_H_

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <stdint.h>

#include <vector>

namespace ondel_testing {

// The public key of the given type ("RSA", "EC") that the built parameters
// describe; frees the builder.
inline EVP_PKEY* PublicKeyFromParams(const char* type, OSSL_PARAM_BLD* bld) {
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr);
  EVP_PKEY* pkey = nullptr;
  if (params == nullptr || ctx == nullptr || EVP_PKEY_fromdata_init(ctx) <= 0 ||
      EVP_PKEY_fromdata(ctx, &pkey, EVP_PKEY_PUBLIC_KEY, params) <= 0)
    pkey = nullptr;
  EVP_PKEY_CTX_free(ctx);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(bld);
  return pkey;
}

// RSA from the big-endian modulus and public exponent.
inline EVP_PKEY* OpensslRsaPublicKey(const uint8_t* n, size_t n_len,
                                     const uint8_t* e, size_t e_len) {
  BIGNUM* bn = BN_bin2bn(n, static_cast<int>(n_len), nullptr);
  BIGNUM* be = BN_bin2bn(e, static_cast<int>(e_len), nullptr);
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, bn);
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, be);
  EVP_PKEY* pkey = PublicKeyFromParams("RSA", bld);
  BN_free(bn);
  BN_free(be);
  return pkey;
}

// EC on the named group ("P-256", ...) from the big-endian coordinates of
// the public point.
inline EVP_PKEY* OpensslEcPublicKey(const char* group, const uint8_t* x,
                                    size_t x_len, const uint8_t* y,
                                    size_t y_len) {
  std::vector<uint8_t> point = {0x04};  // uncompressed
  point.insert(point.end(), x, x + x_len);
  point.insert(point.end(), y, y + y_len);
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, group, 0);
  OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, point.data(),
                                   point.size());
  return PublicKeyFromParams("EC", bld);
}

}  // namespace ondel_testing

#endif  // TESTING_OPENSSL_KEYS_H_
