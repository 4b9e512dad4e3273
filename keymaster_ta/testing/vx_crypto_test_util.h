// Helpers of the crypto layer's tests: seeded random bytes, a context
// released however a test ends, OpenSSL AES as the independent party and one
// generated RSA key per test program.
#ifndef KEYMASTER_TA_TESTING_VX_CRYPTO_TEST_UTIL_H_
#define KEYMASTER_TA_TESTING_VX_CRYPTO_TEST_UTIL_H_

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>
#include <string>

#include "keymaster_ta/testing/vx_test_util.h"
#include "keymaster_ta/vx_crypto.h"
#include "testing/openssl_keys.h"

namespace vx_test {

inline Bytes Random(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out(n);
  for (uint8_t& b : out) b = static_cast<uint8_t>(rng());
  return out;
}

// A context that is released however the test ends.
struct Ctx {
  vx_crypto_ctx_t c = {};
  ~Ctx() { vx_crypto_ctx_release(&c); }
  vx_crypto_ctx_t* operator&() { return &c; }
};

// OpenSSL AES in the given mode ("ECB", "CBC", "CTR") with or without
// PKCS#7 padding.
inline Bytes OpensslAes(const char* mode, const Bytes& key, const Bytes& iv,
                 const Bytes& in, bool encrypt, bool pad) {
  const std::string name = "AES-" + std::to_string(key.size() * 8) + "-" + mode;
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, name.c_str(), nullptr);
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  Bytes out(in.size() + 32);
  int n = 0, m = 0;
  EVP_CipherInit_ex2(c, cipher, key.data(), iv.empty() ? nullptr : iv.data(),
                     encrypt ? 1 : 0, nullptr);
  EVP_CIPHER_CTX_set_padding(c, pad ? 1 : 0);
  EVP_CipherUpdate(c, out.data(), &n, in.data(), static_cast<int>(in.size()));
  EVP_CipherFinal_ex(c, out.data() + n, &m);
  EVP_CIPHER_CTX_free(c);
  EVP_CIPHER_free(cipher);
  out.resize(n + m);
  return out;
}

// One generated 2048-bit key for the RSA tests (generation is slow).
class RsaTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    key_ = new vx_rsa_key_t;
    gen_result_ = vx_gen_rsa_key(key_, 256, 65537);
  }
  static void TearDownTestSuite() {
    delete key_;
    key_ = nullptr;
  }
  void SetUp() override { ASSERT_EQ(TEE_SUCCESS, gen_result_); }

  // OpenSSL public key from the record's n and e.
  static vx_test::Pkey PublicKey(const vx_rsa_key_t& k) {
    return vx_test::Pkey(
        ondel_testing::OpensslRsaPublicKey(k.n, k.n_len, k.e, k.e_len));
  }

  // Begin (with sign mode) and finish in one go.
  static TEE_Result Run(const vx_rsa_key_t& k, uint32_t algorithm,
                        uint32_t mode, uint32_t sign_mode, const Bytes& in,
                        Bytes* out, uint32_t salt_len = 0) {
    Ctx ctx;
    vx_set_sign_mode(&ctx, sign_mode);
    TEE_Result res = vx_rsa_begin(&ctx, &k, algorithm, mode);
    if (res != TEE_SUCCESS) return res;
    uint32_t len = static_cast<uint32_t>(out->size());
    res = vx_rsa_finish(&ctx, in.empty() ? nullptr : in.data(), out->data(),
                        static_cast<uint32_t>(in.size()), &len, salt_len);
    if (res == TEE_SUCCESS && mode != VX_MODE_VERIFY) out->resize(len);
    if (res == TEE_SUCCESS && mode == VX_MODE_VERIFY &&
        sign_mode == VX_SIGN_RAW)
      out->resize(len);
    return res;
  }

  static inline vx_rsa_key_t* key_ = nullptr;
  static inline TEE_Result gen_result_ = TEE_ERROR_GENERIC;
};

}  // namespace vx_test

#endif  // KEYMASTER_TA_TESTING_VX_CRYPTO_TEST_UTIL_H_
