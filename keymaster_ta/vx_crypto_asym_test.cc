// RSA and ECDSA of the crypto layer against OpenSSL.
#include "keymaster_ta/vx_crypto.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>
#include <string.h>

#include <string>
#include <vector>

#include "keymaster_ta/vx_crypto_internal.h"
#include "keymaster_ta/vx_key_codec.h"
#include "keymaster_ta/testing/vx_crypto_test_util.h"
#include "keymaster_ta/testing/vx_test_util.h"
#include "testing/openssl_keys.h"

namespace {

using vx_test::Bytes;
using vx_test::Ctx;
using vx_test::Random;
using vx_test::RsaTest;
using vx_test::TraceCapture;

// --- RSA
// ----------------------------------------------------------------------

TEST_F(RsaTest, GeneratedRecordIsAConsistentKey) {
  const vx_rsa_key_t& k = *key_;
  // 256 bytes give a 2048-bit modulus (256 * 8). The exponent 65537 is 01 00 01 in big-endian,
  // hence the three bytes, and each prime takes half the modulus length.
  EXPECT_EQ(256, k.n_len);
  EXPECT_EQ(3, k.e_len);
  EXPECT_EQ(Bytes({1, 0, 1}), Bytes(k.e, k.e + 3));
  EXPECT_EQ(128, k.p_len);
  EXPECT_EQ(128, k.q_len);
  // n = p q, checked by OpenSSL's big numbers.
  BN_CTX* bn = BN_CTX_new();
  // With a null third argument BN_bin2bn allocates a new number, so each one has to be freed at
  // the end.
  BIGNUM* n = BN_bin2bn(k.n, k.n_len, nullptr);
  BIGNUM* p = BN_bin2bn(k.p, k.p_len, nullptr);
  BIGNUM* q = BN_bin2bn(k.q, k.q_len, nullptr);
  BIGNUM* pq = BN_new();
  BN_mul(pq, p, q, bn);
  EXPECT_EQ(0, BN_cmp(n, pq));
  for (BIGNUM* b : {n, p, q, pq}) BN_free(b);
  BN_CTX_free(bn);
}

TEST(RsaKeyGeneration, RefusesSizesAndExponentsOutsideTheSet) {
  vx_rsa_key_t k;
  struct Case {
    uint32_t bytes;
    uint32_t e;
  };
  // Each row has one value outside the set. Sizes are in bytes, so 1024 would be an 8192-bit key,
  // while the largest accepted size is 512 bytes.
  for (const Case& c : {Case{256, 17}, Case{256, 5}, Case{100, 65537},
                        Case{1024, 65537}, Case{0, 3}}) {
    SCOPED_TRACE(std::to_string(c.bytes) + " bytes, e " + std::to_string(c.e));
    EXPECT_EQ(TEE_ERROR_BAD_PARAMETERS, vx_gen_rsa_key(&k, c.bytes, c.e));
  }
  // The exponent 3 is stored as a single byte, so e_len is 1 here and not 3 as for 65537.
  ASSERT_EQ(TEE_SUCCESS, vx_gen_rsa_key(&k, 64, 3));
  EXPECT_EQ(64, k.n_len);
  EXPECT_EQ(Bytes({3}), Bytes(k.e, k.e + k.e_len));
}

TEST_F(RsaTest, SignaturesVerifyWithOpensslAndTheLayer) {
  const Bytes digest = Random(32, 30);
  struct Case {
    const char* name;
    uint32_t algorithm;
    int padding;
    uint32_t salt;
  };
  // PSS appears with two salt lengths because neither the key record nor the algorithm identifier
  // carries one: it goes to vx_rsa_finish with each call.
  const Case cases[] = {
      {"PKCS#1 v1.5 SHA-256", TEE_ALG_RSASSA_PKCS1_V1_5_SHA256,
       RSA_PKCS1_PADDING, 0},
      {"PSS SHA-256 salt 32", TEE_ALG_RSASSA_PKCS1_PSS_MGF1_SHA256,
       RSA_PKCS1_PSS_PADDING, 32},
      {"PSS SHA-256 salt 0", TEE_ALG_RSASSA_PKCS1_PSS_MGF1_SHA256,
       RSA_PKCS1_PSS_PADDING, 0},
  };
  vx_test::Pkey pub = PublicKey(*key_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes sig(256);
    ASSERT_EQ(TEE_SUCCESS, Run(*key_, c.algorithm, VX_MODE_SIGN, VX_SIGN_DIGEST,
                               digest, &sig, c.salt));
    ASSERT_EQ(256u, sig.size());
    EVP_PKEY_CTX* v = EVP_PKEY_CTX_new(pub.get(), nullptr);
    EVP_PKEY_verify_init(v);
    EVP_PKEY_CTX_set_rsa_padding(v, c.padding);
    // EVP_PKEY_verify receives only the digest bytes, so OpenSSL has to be told which hash made
    // them.
    EVP_PKEY_CTX_set_signature_md(v, EVP_sha256());
    // OpenSSL takes a salt length only after PSS padding is selected, so the padding is set first
    // and PKCS#1 v1.5 skips this call.
    if (c.padding == RSA_PKCS1_PSS_PADDING)
      EVP_PKEY_CTX_set_rsa_pss_saltlen(v, static_cast<int>(c.salt));
    EXPECT_EQ(1, EVP_PKEY_verify(v, sig.data(), sig.size(), digest.data(),
                                 digest.size()));
    EVP_PKEY_CTX_free(v);

    // In digest verification the signature is an input although it travels in the output
    // parameter: vx_rsa_finish reads it from out, with *out_len as its length.
    EXPECT_EQ(TEE_SUCCESS, Run(*key_, c.algorithm, VX_MODE_VERIFY,
                               VX_SIGN_DIGEST, digest, &sig, c.salt));
    sig[100] ^= 0x40;
    TraceCapture trace;
    EXPECT_EQ(TEE_ERROR_SIGNATURE_INVALID,
              Run(*key_, c.algorithm, VX_MODE_VERIFY, VX_SIGN_DIGEST, digest,
                  &sig, c.salt));
    EXPECT_TRUE(trace.Contains("Verify failed!!!The signature is invalid!!!"));
  }
}

TEST_F(RsaTest, RawPrivateEncryptionGivesTheMinimalNumberBack) {
  // A small number: m^d then ^e gives m in its minimal octets, which the
  // command handler right-aligns for the client.
  const Bytes m = {0x00, 0x00, 0x12, 0x34};
  Bytes sig(256);
  ASSERT_EQ(TEE_SUCCESS,
            Run(*key_, TEE_ALG_RSA_NOPAD, VX_MODE_SIGN, VX_SIGN_RAW, m, &sig));
  // The result is a number below the modulus in minimal form, so it is shorter than 256 bytes
  // whenever its top byte is zero.
  ASSERT_LE(sig.size(), 256u);
  Bytes back(256);
  // Raw verification recovers data instead of comparing it, so here the signature is the input and
  // the output buffer receives the number.
  ASSERT_EQ(TEE_SUCCESS, Run(*key_, TEE_ALG_RSA_NOPAD, VX_MODE_VERIFY,
                             VX_SIGN_RAW, sig, &back));
  EXPECT_EQ(Bytes({0x12, 0x34}), back);
}

TEST_F(RsaTest, OaepAndPkcs1EncryptionRoundTrip) {
  // 50 bytes fit every padding below. With a 256-byte modulus the tightest limit is OAEP with
  // SHA-256: 256 - 2 * 32 - 2 = 190 bytes.
  const Bytes msg = Random(50, 31);
  for (uint32_t alg :
       {TEE_ALG_RSAES_PKCS1_OAEP_MGF1_SHA256,
        TEE_ALG_RSAES_PKCS1_OAEP_MGF1_SHA1, TEE_ALG_RSAES_PKCS1_V1_5}) {
    SCOPED_TRACE(alg);
    Bytes ct(256), pt(256);
    ASSERT_EQ(TEE_SUCCESS,
              Run(*key_, alg, VX_MODE_ENCRYPT, VX_SIGN_DIGEST, msg, &ct));
    ASSERT_EQ(256u, ct.size());
    ASSERT_EQ(TEE_SUCCESS,
              Run(*key_, alg, VX_MODE_DECRYPT, VX_SIGN_DIGEST, ct, &pt));
    EXPECT_EQ(msg, pt);
  }
}

TEST_F(RsaTest, PublicOnlyRecordVerifiesButCannotSign) {
  // Zero-initialising leaves d_len at 0, which makes vx_rsa_begin leave out the private exponent
  // and build a public-key object.
  vx_rsa_key_t pub = {};
  pub.n_len = key_->n_len;
  pub.e_len = key_->e_len;
  memcpy(pub.n, key_->n, key_->n_len);
  memcpy(pub.e, key_->e, key_->e_len);
  const Bytes digest = Random(32, 32);
  Bytes sig(256);
  ASSERT_EQ(TEE_SUCCESS, Run(*key_, TEE_ALG_RSASSA_PKCS1_V1_5_SHA256,
                             VX_MODE_SIGN, VX_SIGN_DIGEST, digest, &sig));
  EXPECT_EQ(TEE_SUCCESS, Run(pub, TEE_ALG_RSASSA_PKCS1_V1_5_SHA256,
                             VX_MODE_VERIFY, VX_SIGN_DIGEST, digest, &sig));
  TraceCapture trace;
  Bytes out(256);
  // The failure comes from binding a public key to a signing operation inside vx_rsa_begin. The
  // TEE picks the code, so the test fixes only the failing step, through the trace.
  EXPECT_NE(TEE_SUCCESS, Run(pub, TEE_ALG_RSASSA_PKCS1_V1_5_SHA256,
                             VX_MODE_SIGN, VX_SIGN_DIGEST, digest, &out));
  EXPECT_TRUE(trace.Contains("TEE_SetOperationKey failed with code"));
}

TEST_F(RsaTest, RefusesBadRecordsAndMismatchedModes) {
  const Bytes digest = Random(32, 33);
  Bytes out(256);
  vx_rsa_key_t bad = *key_;
  for (auto mutate : std::vector<void (*)(vx_rsa_key_t*)>{
           [](vx_rsa_key_t* k) { k->n_len = 513; },
           [](vx_rsa_key_t* k) { k->e_len = 9; },
           [](vx_rsa_key_t* k) { k->d_len = 600; },
           [](vx_rsa_key_t* k) { k->n_len = 0; }}) {
    // Starting again from the good record keeps one wrong length per round, so each bound in
    // rsa_record_ok is tested alone.
    bad = *key_;
    mutate(&bad);
    EXPECT_EQ(TEE_ERROR_BAD_PARAMETERS,
              Run(bad, TEE_ALG_RSASSA_PKCS1_V1_5_SHA256, VX_MODE_SIGN,
                  VX_SIGN_DIGEST, digest, &out));
  }
  // Not an RSA algorithm, a digest verification over a raw algorithm, raw
  // signing over a digest algorithm: refused, the instance lives on.
  EXPECT_EQ(TEE_ERROR_BAD_PARAMETERS,
            Run(*key_, TEE_ALG_ECDSA_P256, VX_MODE_SIGN, VX_SIGN_DIGEST, digest,
                &out));
  // vx_rsa_finish passes a digest to the TEE only when the identifier's top nibble is 7, and the
  // unpadded algorithm has 6.
  EXPECT_EQ(TEE_ERROR_BAD_PARAMETERS,
            Run(*key_, TEE_ALG_RSA_NOPAD, VX_MODE_VERIFY, VX_SIGN_DIGEST,
                digest, &out));
  EXPECT_EQ(TEE_ERROR_BAD_PARAMETERS,
            Run(*key_, TEE_ALG_RSASSA_PKCS1_V1_5_SHA256, VX_MODE_SIGN,
                VX_SIGN_RAW, digest, &out));
  Ctx ctx;
  EXPECT_EQ(TEE_ERROR_BAD_PARAMETERS, vx_set_sign_mode(&ctx, 2));
  // 4 is the first value past VX_MODE_VERIFY.
  EXPECT_EQ(TEE_ERROR_BAD_PARAMETERS,
            vx_rsa_begin(&ctx, key_, TEE_ALG_RSA_NOPAD, 4));
}

// --- ECDSA ------------------------------------------------------------------

vx_test::Pkey EcPublicKey(const vx_ec_key_t& k) {
  // Indexed by the record's curve number, so k.curve must be 1 to 5; slot 0 stands for no curve.
  static const char* kGroups[] = {"",      "P-192", "P-224",
                                  "P-256", "P-384", "P-521"};
  return vx_test::Pkey(ondel_testing::OpensslEcPublicKey(
      kGroups[k.curve], k.x, k.x_len, k.y, k.y_len));
}

// sig is the output when signing, its size being the capacity, and the input when verifying, its
// size being the exact signature length. A verification leaves len unchanged, so the resize then
// has no effect.
TEE_Result EcdsaRun(const vx_ec_key_t& k, uint32_t algorithm, uint32_t mode,
                    const Bytes& digest, Bytes* sig) {
  Ctx ctx;
  TEE_Result res = vx_ecdsa_begin(&ctx, &k, algorithm, mode);
  if (res != TEE_SUCCESS) return res;
  uint32_t len = static_cast<uint32_t>(sig->size());
  res = vx_ecdsa_finish(&ctx, digest.data(), sig->data(),
                        static_cast<uint32_t>(digest.size()), &len);
  if (res == TEE_SUCCESS) sig->resize(len);
  return res;
}

TEST(Ecdsa, GeneratedKeysSignAndVerifyOnEveryCurve) {
  struct Case {
    uint32_t bits;
    uint32_t curve;
    uint32_t digest;  // digest number of the algorithm identifier
    size_t digest_len;
  };
  // Each curve is paired with the digest that tee_ecdsa_algorithm's table names for it, so the
  // cases suit both ways a TEE may identify ECDSA.
  const Case cases[] = {{192, 1, 2, 20},
                        {224, 2, 3, 28},
                        {256, 3, 4, 32},
                        {384, 4, 5, 48},
                        {521, 5, 6, 64}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits);
    vx_ec_key_t key;
    ASSERT_EQ(TEE_SUCCESS, vx_gen_ec_key(&key, c.bits, c.curve));
    // Rounded up to whole bytes: 521 bits give (521 + 7) / 8 = 66. Exact equality holds for every
    // key because vx_gen_ec_key left-pads shorter values.
    const uint32_t coord = (c.bits + 7) / 8;
    EXPECT_EQ(coord, key.d_len);
    EXPECT_EQ(coord, key.x_len);
    EXPECT_EQ(coord, key.y_len);
    EXPECT_EQ(c.curve, key.curve);
    EXPECT_EQ(c.bits, key.key_size);
    const uint32_t alg = TEE_ALG_ECDSA_CURVE_DIGEST(c.curve, c.digest);
    const Bytes digest = Random(c.digest_len, c.bits);
    // Large enough for P-521: two integers of at most 2 + 66 bytes and a 3-byte header make 139.
    Bytes sig(160);
    ASSERT_EQ(TEE_SUCCESS, EcdsaRun(key, alg, VX_MODE_SIGN, digest, &sig));
    // OpenSSL takes the DER signature as it is.
    vx_test::Pkey pub = EcPublicKey(key);
    ASSERT_NE(nullptr, pub);
    EVP_PKEY_CTX* v = EVP_PKEY_CTX_new(pub.get(), nullptr);
    EVP_PKEY_verify_init(v);
    EXPECT_EQ(1, EVP_PKEY_verify(v, sig.data(), sig.size(), digest.data(),
                                 digest.size()));
    EVP_PKEY_CTX_free(v);
    EXPECT_EQ(TEE_SUCCESS, EcdsaRun(key, alg, VX_MODE_VERIFY, digest, &sig));
    // The same check with a public-only record.
    vx_ec_key_t pub_only = key;
    // d_len alone decides the object type in vx_ecdsa_begin.
    pub_only.d_len = 0;
    memset(pub_only.d, 0, sizeof(pub_only.d));
    EXPECT_EQ(TEE_SUCCESS,
              EcdsaRun(pub_only, alg, VX_MODE_VERIFY, digest, &sig));
    // Changing the digest leaves the signature valid DER, so the rejection comes from the TEE's
    // verification and not from the encoding check.
    Bytes other = digest;
    other[0] ^= 1;
    TraceCapture trace;
    EXPECT_EQ(TEE_ERROR_SIGNATURE_INVALID,
              EcdsaRun(key, alg, VX_MODE_VERIFY, other, &sig));
    EXPECT_TRUE(trace.Contains("Verify failed!!!The asn1_sign is invalid!!!"));
  }
}

TEST(Ecdsa, OnlyTheDerEncodingOfASignatureVerifies) {
  vx_ec_key_t key;
  ASSERT_EQ(TEE_SUCCESS, vx_gen_ec_key(&key, 256, 3));
  const uint32_t alg = TEE_ALG_ECDSA_P256_SHA256;
  const Bytes digest = Random(32, 40);
  Bytes sig(80);
  ASSERT_EQ(TEE_SUCCESS, EcdsaRun(key, alg, VX_MODE_SIGN, digest, &sig));
  ASSERT_EQ(0x30, sig[0]);
  // A P-256 signature has at most 70 content bytes, so its length fits one byte, and the variants
  // below can reuse sig[1] as that length.
  ASSERT_LT(sig[1], 0x80);
  // The same numbers in a long-form outer length, and with a byte after s.
  Bytes long_form = {0x30, 0x81, sig[1]};
  long_form.insert(long_form.end(), sig.begin() + 2, sig.end());
  Bytes trailing = sig;
  trailing.push_back(0);
  // The outer length grows with the added byte, which puts the byte inside the sequence after s.
  trailing[1] = static_cast<uint8_t>(trailing[1] + 1);
  // Both variants are one byte longer than what re-encoding the decoded pair gives, so
  // vx_ecdsa_finish rejects them before the TEE sees the numbers.
  for (const Bytes& s : {long_form, trailing}) {
    Bytes copy = s;
    EXPECT_EQ(TEE_ERROR_SIGNATURE_INVALID,
              EcdsaRun(key, alg, VX_MODE_VERIFY, digest, &copy));
  }
  Bytes wrong_mode = sig;
  EXPECT_EQ(TEE_ERROR_BAD_PARAMETERS,
            EcdsaRun(key, alg, VX_MODE_ENCRYPT, digest, &wrong_mode));
}

TEST(Ecdsa, KeyGenerationRefusesUnknownSizesAndCurves) {
  vx_ec_key_t key;
  EXPECT_EQ(TEE_ERROR_BAD_PARAMETERS, vx_gen_ec_key(&key, 200, 3));
  // 0 and 6 are the values just outside the curve range 1 to 5.
  EXPECT_EQ(TEE_ERROR_BAD_PARAMETERS, vx_gen_ec_key(&key, 256, 0));
  EXPECT_EQ(TEE_ERROR_BAD_PARAMETERS, vx_gen_ec_key(&key, 256, 6));
  // Size and curve are each valid alone and pass the layer's own checks; the TEE refuses the pair,
  // so no particular code is expected.
  EXPECT_NE(TEE_SUCCESS, vx_gen_ec_key(&key, 256, 4));  // size of another curve
}

}  // namespace
