// The RSA commands through the dispatcher, with OpenSSL as the independent
// party: signatures and ciphertexts cross in both directions.
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/rsa.h>
#include <string.h>

#include "keymaster_ta/include/keymaster_ta.h"
#include "keymaster_ta/testing/vx_km_ops_test_util.h"
#include "keymaster_ta/testing/vx_km_test_util.h"
#include "keymaster_ta/vx_key_protect.h"
#include "keymaster_ta/vx_km_common.h"

namespace {

using vx_test::Bytes;
using vx_test::Call;
using vx_test::kSign;
using vx_test::kVerify;
using vx_test::kPadPss;
using vx_test::kPadPkcs1Sign;
using vx_test::kPadOaep;
using vx_test::kPadNone;
using vx_test::kSha256;
using vx_test::KmOps;

TEST_F(KmOps, RsaSignaturesVerifyInOpenSsl) {
  const Bytes rec = Record(rsa_, 1);
  const Bytes msg = vx_test::Str("certificate contents to be signed");
  for (uint32_t padding : {kPadPkcs1Sign, kPadPss}) {
    SCOPED_TRACE(padding);
    Bytes sig(256);
    ASSERT_EQ(TEE_SUCCESS, RsaWithDigest(kSign, padding, rec, msg, &sig));
    ASSERT_EQ(256u, sig.size());
    EXPECT_TRUE(vx_test::OsslVerify(
        rsa_, padding == kPadPss ? RSA_PKCS1_PSS_PADDING : RSA_PKCS1_PADDING,
        msg, sig));
  }
}

// PKCS#1 v1.5 signatures are deterministic: the TA's equal OpenSSL's byte
// for byte, whether the record carries the CRT values (the TEE then works
// on the primes) or not (the private exponent), and with two keys in turn
// each command signs with its own.
TEST_F(KmOps, RsaSignaturesEqualOpenSslsWithAndWithoutCrt) {
  vx_test::Pkey small = vx_test::GenRsa(1024);
  const Bytes rec = Record(rsa_, 1);
  Bytes plain = rec;
  for (size_t off = 6; off < 16; ++off) plain[off] = 0;  // p_len .. qinv_len
  const Bytes other = Record(small.get(), 1);
  const Bytes msg = vx_test::Str("certificate contents to be signed");
  const Bytes want = vx_test::OsslSign(rsa_, RSA_PKCS1_PADDING, msg);
  const Bytes want_other = vx_test::OsslSign(small.get(), RSA_PKCS1_PADDING, msg);
  const struct {
    const char* what;
    const Bytes* rec;
    const Bytes* want;
  } runs[] = {{"crt", &rec, &want},           {"other key", &other, &want_other},
              {"crt again", &rec, &want},     {"no crt", &plain, &want},
              {"other again", &other, &want_other}, {"crt last", &rec, &want}};
  for (const auto& r : runs) {
    SCOPED_TRACE(r.what);
    Bytes sig(256);
    ASSERT_EQ(TEE_SUCCESS, RsaWithDigest(kSign, kPadPkcs1Sign, *r.rec, msg, &sig));
    EXPECT_EQ(vx_test::ToHex(*r.want), vx_test::ToHex(sig));
  }
}

TEST_F(KmOps, AbandonedSignatureDoesNotSpoilTheNextOne) {
  const Bytes rec = Record(rsa_, 1);
  const Bytes msg = vx_test::Str("second attempt");
  // Begun (digest ended into the held buffer) and never finished.
  ASSERT_EQ(TEE_SUCCESS, Call().Val(0, kSign, kPadPss).Val(1, kSha256)
                             .Run(KM_TA_CMD_HASH_BEGIN));
  ASSERT_EQ(TEE_SUCCESS, Call().Val(0, kSign, kPadPss).Val(1, kSha256)
                             .In(2, rec).Val(3, 0).Run(KM_TA_CMD_RSA_BEGIN));
  Bytes sig(256);
  ASSERT_EQ(TEE_SUCCESS, RsaWithDigest(kSign, kPadPss, rec, msg, &sig));
  EXPECT_TRUE(vx_test::OsslVerify(rsa_, RSA_PKCS1_PSS_PADDING, msg, sig));
  // Without a digest begun, a finish that needs one is refused.
  Bytes out(256);
  EXPECT_EQ(TEE_ERROR_BAD_PARAMETERS, Call().Val(0, kSign, kPadPss)
                                          .Val(1, kSha256).Out(3, &out)
                                          .Run(KM_TA_CMD_RSA_FINISH));
}

TEST_F(KmOps, RsaVerifiesOpenSslSignaturesAndReportsMismatchBySize) {
  const Bytes rec = Record(rsa_, 1);
  const Bytes msg = vx_test::Str("signed by the other party");
  for (uint32_t padding : {kPadPkcs1Sign, kPadPss}) {
    SCOPED_TRACE(padding);
    const Bytes good = vx_test::OsslSign(
        rsa_, padding == kPadPss ? RSA_PKCS1_PSS_PADDING : RSA_PKCS1_PADDING,
        msg);
    Bytes sig = good;
    ASSERT_EQ(TEE_SUCCESS, RsaWithDigest(kVerify, padding, rec, msg, &sig));
    EXPECT_EQ(256u, sig.size());
    Bytes bad = good;
    bad[100] ^= 1;
    ASSERT_EQ(TEE_SUCCESS, RsaWithDigest(kVerify, padding, rec, msg, &bad));
    EXPECT_EQ(0u, bad.size());  // a failed verification is an empty output
  }
  Bytes empty;
  EXPECT_EQ(TEE_ERROR_BAD_PARAMETERS,
            RsaWithDigest(kVerify, kPadPss, rec, msg, &empty));
}

TEST_F(KmOps, RsaDecryptsOpenSslOaepAndRawBlocks) {
  const Bytes rec = Record(rsa_, 1);
  const Bytes secret = vx_test::Str("wrapped session key");
  EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new(rsa_, nullptr);
  Bytes ct(256);
  size_t ct_len = ct.size();
  ASSERT_EQ(1, EVP_PKEY_encrypt_init(pctx));
  ASSERT_EQ(1, EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_OAEP_PADDING));
  ASSERT_EQ(1, EVP_PKEY_CTX_set_rsa_oaep_md(pctx, EVP_sha256()));
  ASSERT_EQ(1, EVP_PKEY_CTX_set_rsa_mgf1_md(pctx, EVP_sha256()));
  ASSERT_EQ(1, EVP_PKEY_encrypt(pctx, ct.data(), &ct_len, secret.data(),
                                secret.size()));
  Bytes pt(256);
  ASSERT_EQ(TEE_SUCCESS, RsaDirect(1, kPadOaep, kSha256, rec, ct, &pt));
  EXPECT_EQ(secret, pt);

  // Without padding the result is as long as the modulus, zeros in front.
  Bytes block(256, 0);
  block[253] = 1, block[254] = 2, block[255] = 3;
  Bytes raw_ct(256);
  size_t raw_len = raw_ct.size();
  ASSERT_EQ(1, EVP_PKEY_encrypt_init(pctx));
  ASSERT_EQ(1, EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_NO_PADDING));
  ASSERT_EQ(1, EVP_PKEY_encrypt(pctx, raw_ct.data(), &raw_len, block.data(),
                                block.size()));
  EVP_PKEY_CTX_free(pctx);
  Bytes raw_pt(256, 0xEE);
  ASSERT_EQ(TEE_SUCCESS, RsaDirect(1, kPadNone, 0, rec, raw_ct, &raw_pt));
  EXPECT_EQ(block, raw_pt);

  // An unknown purpose at finish is reported by the empty output alone.
  Bytes out(256);
  Call finish;
  EXPECT_EQ(TEE_SUCCESS, finish.Val(0, 7, kPadNone).Val(1, 0).In(2, raw_ct)
                             .InOut(3, &out).Run(KM_TA_CMD_RSA_FINISH));
  EXPECT_EQ(0u, finish.size(3));
}

TEST_F(KmOps, RawRsaSignaturesCrossWithOpenSsl) {
  const Bytes rec = Record(rsa_, 1);
  // PKCS#1 v1.5 block type 1 over data the client has prepared (digest 0):
  // OpenSSL recovers the data with the public key.
  const Bytes prepared = vx_test::Sha256(vx_test::Str("prepared elsewhere"));
  Bytes sig(256);
  ASSERT_EQ(TEE_SUCCESS, RsaDirect(kSign, kPadPkcs1Sign, 0, rec, prepared, &sig));
  ASSERT_EQ(256u, sig.size());
  EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new(rsa_, nullptr);
  Bytes recovered(256);
  size_t n = recovered.size();
  ASSERT_EQ(1, EVP_PKEY_verify_recover_init(pctx));
  ASSERT_EQ(1, EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING));
  ASSERT_EQ(1, EVP_PKEY_verify_recover(pctx, recovered.data(), &n, sig.data(),
                                       sig.size()));
  recovered.resize(n);
  EXPECT_EQ(prepared, recovered);

  // No padding: OpenSSL's m^d of a block with leading zeros, opened in the
  // TA with the public key, comes back as long as the modulus.
  Bytes block(256, 0);
  block[200] = 0x5A;
  Bytes raw_sig(256);
  size_t raw_len = raw_sig.size();
  ASSERT_EQ(1, EVP_PKEY_sign_init(pctx));
  ASSERT_EQ(1, EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_NO_PADDING));
  ASSERT_EQ(1, EVP_PKEY_sign(pctx, raw_sig.data(), &raw_len, block.data(),
                             block.size()));
  EVP_PKEY_CTX_free(pctx);
  Bytes opened(256, 0xEE);
  ASSERT_EQ(TEE_SUCCESS, RsaDirect(kVerify, kPadNone, 0, rec, raw_sig, &opened));
  EXPECT_EQ(block, opened);
}

}  // namespace
