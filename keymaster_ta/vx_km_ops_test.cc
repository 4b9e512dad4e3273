// Key-operation handlers through the dispatcher, with OpenSSL as the
// independent party: keys the TA makes parse in OpenSSL, signatures and
// ciphertexts cross in both directions, and the mapped error codes.
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/rsa.h>
#include <string.h>

#include "keymaster_ta/include/keymaster_ta.h"
#include "keymaster_ta/vx_key_protect.h"
#include "keymaster_ta/vx_km_common.h"
#include "keymaster_ta/testing/vx_km_test_util.h"

namespace {

using vx_test::Bytes;
using vx_test::Call;
using vx_test::Pkey;

// Purpose numbers as the commands take them; encryption (0) and decryption (1) appear as plain
// numbers in the tests.
constexpr uint32_t kSign = 2, kVerify = 3;
// Padding numbers of the RSA commands; 4, PKCS#1 encryption, occurs only in the mapping table.
constexpr uint32_t kPadPss = 3, kPadPkcs1Sign = 5, kPadOaep = 2, kPadNone = 1;
// Digest number, counted from 1 for MD5 to 6 for SHA-512; 0 stands for no digest.
constexpr uint32_t kSha256 = 4;

// Update and finish of AES answer with these codes instead of TEE results, so the numbers are
// spelled out. The last two rows show that unlisted results share -1000.
TEST(KmMapping, ErrorCodesOfAesCommands) {
  const struct {
    TEE_Result in;
    int32_t out;
  } cases[] = {
      {TEE_SUCCESS, 0},
      {TEE_ERROR_BAD_FORMAT, -38},
      {TEE_ERROR_BAD_PARAMETERS, -21},
      {TEE_ERROR_MAC_INVALID, -30},
      {TEE_ERROR_SHORT_BUFFER, -1000},
      {TEE_ERROR_GENERIC, -1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(c.out, vx_tee_km_error_to_km(c.in));
  }
}

// Rows are digest, padding and purpose with the expected id. The signing rows need the digest to
// fit the padding: PSS refuses digest 0, no padding refuses digest 4, and PKCS#1 takes 0 to 6 but
// not 7.
TEST(KmMapping, RsaAlgorithms) {
  const struct {
    uint32_t digest, padding, purpose;
    uint32_t alg;  // 0: unsupported
  } cases[] = {
      {0, 1, 0, TEE_ALG_RSA_NOPAD},
      {6, 4, 1, TEE_ALG_RSAES_PKCS1_V1_5},
      {4, 2, 1, TEE_ALG_RSAES_PKCS1_OAEP_MGF1_SHA256},
      {1, 2, 0, TEE_ALG_RSAES_PKCS1_OAEP_MGF1_MD5},
      {0, 2, 0, 0},  // OAEP needs a digest
      {4, 3, 2, TEE_ALG_RSASSA_PKCS1_PSS_MGF1_SHA256},
      {1, 3, 3, TEE_ALG_RSASSA_PKCS1_PSS_MGF1_MD5},
      {6, 3, 2, TEE_ALG_RSASSA_PKCS1_PSS_MGF1_SHA512},
      {0, 3, 2, 0},
      {0, 1, 3, TEE_ALG_RSA_NOPAD},
      {4, 1, 2, 0},
      {0, 5, 2, TEE_ALG_RSAES_PKCS1_V1_5},  // raw PKCS#1 signing
      {2, 5, 3, TEE_ALG_RSASSA_PKCS1_V1_5_SHA1},
      {4, 5, 2, TEE_ALG_RSASSA_PKCS1_V1_5_SHA256},
      {7, 5, 2, 0},
      {4, 5, 4, 0},  // no such purpose
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.digest << "/" << c.padding << "/"
                                    << c.purpose);
    uint32_t alg = 0;
    const TEE_Result res = vx_tee_km_rsa_alg(c.digest, c.padding, c.purpose, &alg);
    if (c.alg == 0) {
      EXPECT_EQ(TEE_ERROR_BAD_PARAMETERS, res);
    } else {
      ASSERT_EQ(TEE_SUCCESS, res);
      EXPECT_EQ(c.alg, alg);
    }
  }
  EXPECT_EQ(TEE_ALG_SHA256,
            vx_tee_km_rsa_digest_alg(TEE_ALG_RSASSA_PKCS1_PSS_MGF1_SHA256));
  EXPECT_EQ(TEE_ALG_MD5, vx_tee_km_rsa_digest_alg(TEE_ALG_RSASSA_PKCS1_V1_5_MD5));
  // The digest inside an OAEP id is not a signature digest, so the answer is 0.
  EXPECT_EQ(0u, vx_tee_km_rsa_digest_alg(TEE_ALG_RSAES_PKCS1_OAEP_MGF1_SHA256));
}

// The ids are 0x70000041 plus 0x10000 per curve and 0x1000 per digest, so digest 4 on P-256 (curve
// 3) ends in 34041. Unusable input gives the fixed fallback id, not an error.
TEST(KmMapping, EcdsaAlgorithmsAndCurves) {
  vx_test::TraceCapture quiet;
  EXPECT_EQ(0x70034041u, vx_tee_km_ecdsa_alg(4, 256));
  EXPECT_EQ(0x70056041u, vx_tee_km_ecdsa_alg(6, 521));
  EXPECT_EQ(0x70030041u, vx_tee_km_ecdsa_alg(0, 256));
  EXPECT_EQ(0x70003041u, vx_tee_km_ecdsa_alg(1, 256));  // MD5: fallback id
  EXPECT_EQ(0x70003041u, vx_tee_km_ecdsa_alg(4, 255));
  EXPECT_EQ(2, get_ecdsa_curve(0));
  EXPECT_EQ(5, get_ecdsa_curve(3));
  EXPECT_EQ(-1, get_ecdsa_curve(4));
}

// Holds one RSA and one P-256 key made by OpenSSL, shared by the tests that use this fixture, and
// the command sequences that several of them repeat. The tests only read the keys, so their order
// does not matter.
class KmOps : public vx_test::TaTest {
 protected:
  // Runs once for the suite, since making an RSA key is slow. release() gives up the smart
  // pointers' ownership; TearDownTestSuite frees the keys.
  static void SetUpTestSuite() {
    rsa_ = vx_test::GenRsa(2048).release();
    ec_ = vx_test::GenEc("P-256").release();
  }
  static void TearDownTestSuite() {
    EVP_PKEY_free(rsa_);
    EVP_PKEY_free(ec_);
  }

  // The record of command 130 for an OpenSSL key.
  Bytes Record(EVP_PKEY* key, uint32_t algorithm) {
    // Exactly the record size, the smallest reference command 130 accepts.
    Bytes rec(algorithm == 1 ? sizeof(vx_rsa_key_t) : sizeof(vx_ec_key_t));
    Call c;
    // EXPECT rather than ASSERT, because ASSERT needs a function that returns void.
    EXPECT_EQ(TEE_SUCCESS, c.In(0, vx_test::Encode(key, "PrivateKeyInfo"))
                               .Val(1, 0, algorithm)
                               .Out(2, &rec)
                               .Run(KM_TA_CMD_KEYMATERIAL_TO_RECORD));
    return rec;
  }

  // Runs 128, 129 (two parts), 125 and 127; sig is the output (sign) or
  // the signature to check (verify), resized to the reported p3.size.
  TEE_Result RsaWithDigest(uint32_t purpose, uint32_t padding,
                           const Bytes& rec, const Bytes& msg, Bytes* sig) {
    // The digest runs inside the TA between calls, so this must come before the updates, and the
    // RSA begin after them.
    TEE_Result r = Call().Val(0, purpose, padding).Val(1, kSha256)
                       .Run(KM_TA_CMD_HASH_BEGIN);
    if (r != TEE_SUCCESS) return r;
    // Halves rounded down, so a message of odd length gets the longer second part; the digest must
    // not depend on the split.
    const Bytes a(msg.begin(), msg.begin() + msg.size() / 2);
    const Bytes b(msg.begin() + msg.size() / 2, msg.end());
    for (const Bytes* part : {&a, &b}) {
      r = Call().In(0, *part).Run(KM_TA_CMD_HASH_UPDATE);
      if (r != TEE_SUCCESS) return r;
    }
    Call begin;
    // p3 starts as 7, 7 so that the zeros checked below can only come from the handler.
    r = begin.Val(0, purpose, padding).Val(1, kSha256).In(2, rec).Val(3, 7, 7)
            .Run(KM_TA_CMD_RSA_BEGIN);
    if (r != TEE_SUCCESS) return r;
    EXPECT_EQ(0u, begin.a(3));
    EXPECT_EQ(0u, begin.b(3));
    // No input goes into p2 here: what is signed or verified is the digest the TA has held since
    // begin.
    return Call().Val(0, purpose, padding).Val(1, kSha256).InOut(3, sig)
        .Run(KM_TA_CMD_RSA_FINISH);
  }

  // 125 and 127 without digest: input in p2, output in p3.
  TEE_Result RsaDirect(uint32_t purpose, uint32_t padding, uint32_t digest,
                       const Bytes& rec, const Bytes& in, Bytes* out) {
    // No hash command comes first; the data itself is handed over at finish.
    TEE_Result r = Call().Val(0, purpose, padding).Val(1, digest).In(2, rec)
                       .Val(3, 0).Run(KM_TA_CMD_RSA_BEGIN);
    if (r != TEE_SUCCESS) return r;
    return Call().Val(0, purpose, padding).Val(1, digest).In(2, in)
        .InOut(3, out).Run(KM_TA_CMD_RSA_FINISH);
  }

  static EVP_PKEY* rsa_;
  static EVP_PKEY* ec_;
};

// Null until SetUpTestSuite runs; EVP_PKEY_free accepts null, so teardown also works after a
// failed setup.
EVP_PKEY* KmOps::rsa_ = nullptr;
EVP_PKEY* KmOps::ec_ = nullptr;

// Takes a generated key through OpenSSL and back through export, so an error shared by the TA's
// own encoder and decoder would still be noticed.
TEST_F(KmOps, GeneratedRsaKeyParsesAndExportsForOpenSsl) {
  Bytes key(2048);  // capacity = key size in bits
  ASSERT_EQ(TEE_SUCCESS,
            Call().Out(0, &key).Val(2, 1, 65537).Run(KM_TA_CMD_GENERATE_KEY));
  // For RSA the type-specific form is the PKCS#1 RSAPrivateKey. The handler has already cut key to
  // the DER length.
  Pkey parsed = vx_test::Decode(key, "RSA", "type-specific", false);
  ASSERT_NE(nullptr, parsed);
  EXPECT_EQ(2048, EVP_PKEY_get_bits(parsed.get()));
  EXPECT_EQ(Bytes({0x01, 0x00, 0x01}), vx_test::BnParam(parsed.get(), "e"));
  // OpenSSL's own encoding is the same bytes: the blob is plain DER.
  EXPECT_EQ(vx_test::Encode(parsed.get(), "type-specific"), key);

  Bytes spki(512);
  // Export first tries PKCS#8 and, on TEE_ERROR_BAD_FORMAT, the PKCS#1 form that is given here;
  // the output is the public half alone.
  ASSERT_EQ(TEE_SUCCESS, Call().Val(0, 1).In(1, key).Out(2, &spki)
                             .Run(KM_TA_CMD_EXPORT_KEY));
  EXPECT_EQ(vx_test::Encode(parsed.get(), "SubjectPublicKeyInfo"), spki);
  EXPECT_NE(nullptr, vx_test::Decode(spki, "RSA", "SubjectPublicKeyInfo", true));

  Bytes bad(2048);
  // The exponent is p2.b; 5 is refused where 65537 was accepted.
  EXPECT_EQ(TEE_ERROR_BAD_PARAMETERS,
            Call().Out(0, &bad).Val(2, 1, 5).Run(KM_TA_CMD_GENERATE_KEY));
}

// p2.a = 3 selects EC and p2.b = 1 the curve, which the TA turns into its own number 3; the 256
// bytes of room double as the key size in bits.
TEST_F(KmOps, GeneratedEcKeyParsesAndExportsForOpenSsl) {
  Bytes key(256);
  ASSERT_EQ(TEE_SUCCESS,
            Call().Out(0, &key).Val(2, 3, 1).Run(KM_TA_CMD_GENERATE_KEY));
  Pkey parsed = vx_test::Decode(key, "EC", "type-specific", false);
  ASSERT_NE(nullptr, parsed);
  char group[32] = {};
  EVP_PKEY_get_utf8_string_param(parsed.get(), OSSL_PKEY_PARAM_GROUP_NAME,
                                 group, sizeof(group), nullptr);
  EXPECT_STREQ("prime256v1", group);
  // Equal bytes mean that the TA writes the same optional SEC1 fields as OpenSSL, not just the
  // same private number.
  EXPECT_EQ(vx_test::Encode(parsed.get(), "type-specific"), key);

  Bytes spki(256);
  ASSERT_EQ(TEE_SUCCESS, Call().Val(0, 3).In(1, key).Out(2, &spki)
                             .Run(KM_TA_CMD_EXPORT_KEY));
  EXPECT_EQ(vx_test::Encode(parsed.get(), "SubjectPublicKeyInfo"), spki);

  Bytes bad(256);
  // Curve 4 is the first number past the end of the range.
  EXPECT_EQ(TEE_ERROR_BAD_PARAMETERS,
            Call().Out(0, &bad).Val(2, 3, 4).Run(KM_TA_CMD_GENERATE_KEY));
  // Export knows only RSA and EC; the key passed along is valid, so the algorithm number alone
  // causes the error.
  EXPECT_EQ(TEE_ERROR_CORRUPT_OBJECT,
            Call().Val(0, 32).In(1, key).Out(2, &spki).Run(KM_TA_CMD_EXPORT_KEY));
}

// Random keys fill p0 to its last byte, with the size in bytes. The algorithm is the low byte of
// p2.a: 0x120 & 0xFF = 32.
TEST_F(KmOps, SymmetricAndGivenKeys) {
  Bytes a(16), b(16), hmac(64);
  ASSERT_EQ(TEE_SUCCESS, Call().Out(0, &a).Val(2, 32).Run(KM_TA_CMD_GENERATE_KEY));
  ASSERT_EQ(TEE_SUCCESS, Call().Out(0, &b).Val(2, 0x120).Run(KM_TA_CMD_GENERATE_KEY));
  ASSERT_EQ(TEE_SUCCESS, Call().Out(0, &hmac).Val(2, 128).Run(KM_TA_CMD_GENERATE_KEY));
  EXPECT_EQ(16u, a.size());
  EXPECT_EQ(64u, hmac.size());
  EXPECT_NE(a, b);  // low byte 32 of 0x120: AES, fresh random bytes
  Bytes none(16);
  // The handler reaches the default case and copies nothing out.
  EXPECT_EQ(TEE_ERROR_CORRUPT_OBJECT,
            Call().Out(0, &none).Val(2, 2).Run(KM_TA_CMD_GENERATE_KEY));

  // A given key comes back unchanged, never read beyond its own size.
  const struct {
    // The smaller of given and cap wins, and p0 comes back with that size.
    size_t given, cap, want;
  } cases[] = {{10, 16, 10}, {20, 16, 16}, {16, 16, 16}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.given << " into " << c.cap);
    const Bytes given = vx_test::RandomBytes(c.given, 3);
    Bytes out(c.cap, 0xEE);
    // No RSA key is made although p2 asks for one: a p1 that is not empty is handed back first.
    ASSERT_EQ(TEE_SUCCESS, Call().Out(0, &out).In(1, given).Val(2, 1, 65537)
                               .Run(KM_TA_CMD_GENERATE_KEY));
    EXPECT_EQ(Bytes(given.begin(), given.begin() + c.want), out);
  }
}

// Both outputs of import are checked: the record field by field, the re-encoded key against
// OpenSSL's own bytes.
TEST_F(KmOps, ImportReencodesAndFillsTheRecord) {
  // The record reference has exactly the size the handler demands; the other only needs room for
  // the DER.
  Bytes rec(sizeof(vx_rsa_key_t)), out(2048);
  ASSERT_EQ(TEE_SUCCESS,
            Call().In(0, vx_test::Encode(rsa_, "PrivateKeyInfo")).Val(1, 0, 1)
                .Out(2, &rec).Out(3, &out).Run(KM_TA_CMD_IMPORT_KEY));
  EXPECT_EQ(vx_test::Encode(rsa_, "type-specific"), out);
  vx_rsa_key_t r;
  // vector<uint8_t> data need not be aligned for the struct, hence the copy.
  memcpy(&r, rec.data(), sizeof(r));
  EXPECT_EQ(256, r.n_len);
  EXPECT_EQ(3, r.e_len);
  // The modulus is stored from n[0] on without a leading zero byte.
  EXPECT_EQ(vx_test::BnParam(rsa_, "n"), Bytes(r.n, r.n + 256));

  Bytes ec_rec(sizeof(vx_ec_key_t)), ec_out(256);
  ASSERT_EQ(TEE_SUCCESS,
            Call().In(0, vx_test::Encode(ec_, "PrivateKeyInfo")).Val(1, 0, 3)
                .Out(2, &ec_rec).Out(3, &ec_out).Run(KM_TA_CMD_IMPORT_KEY));
  EXPECT_EQ(vx_test::Encode(ec_, "type-specific"), ec_out);

  // A raw key is copied as far as both references reach.
  const Bytes raw = vx_test::RandomBytes(32, 9);
  Bytes raw_out(16);
  // p2 stays unset: raw keys have no record, and the handler returns before it checks that
  // reference.
  ASSERT_EQ(TEE_SUCCESS, Call().In(0, raw).Val(1, 0, 32).Out(3, &raw_out)
                             .Run(KM_TA_CMD_IMPORT_KEY));
  EXPECT_EQ(Bytes(raw.begin(), raw.begin() + 16), raw_out);
  const Bytes short_raw(8, 0x42);
  Bytes wide(16, 0);
  ASSERT_EQ(TEE_SUCCESS, Call().In(0, short_raw).Val(1, 0, 32).Out(3, &wide)
                             .Run(KM_TA_CMD_IMPORT_KEY));
  // Equality also covers the length: wide has shrunk from 16 to 8 bytes.
  EXPECT_EQ(short_raw, wide);
}

// Covers both directions of the size rule: a record that would be written past the end of its
// buffer and one that would be read past it.
TEST_F(KmOps, RecordReferencesSmallerThanARecordAreRefused) {
  const Bytes pkcs8 = vx_test::Encode(rsa_, "PrivateKeyInfo");
  Bytes small(sizeof(vx_rsa_key_t) - 1, 0xEE), out(2048);
  EXPECT_EQ(TEE_ERROR_SHORT_BUFFER, Call().In(0, pkcs8).Val(1, 0, 1)
                                        .Out(2, &small).Out(3, &out)
                                        .Run(KM_TA_CMD_IMPORT_KEY));
  EXPECT_EQ(TEE_ERROR_SHORT_BUFFER, Call().In(0, pkcs8).Val(1, 0, 1)
                                        .Out(2, &small)
                                        .Run(KM_TA_CMD_KEYMATERIAL_TO_RECORD));
  // Not one byte was written before the refusal.
  EXPECT_EQ(Bytes(sizeof(vx_rsa_key_t) - 1, 0xEE), small);
  Bytes ec_small(sizeof(vx_ec_key_t) - 1);
  EXPECT_EQ(TEE_ERROR_SHORT_BUFFER,
            Call().In(0, vx_test::Encode(ec_, "PrivateKeyInfo")).Val(1, 0, 3)
                .Out(2, &ec_small).Run(KM_TA_CMD_KEYMATERIAL_TO_RECORD));
  // Starts from a good record, so nothing but the missing byte can make RSA begin fail.
  Bytes rec_part = Record(rsa_, 1);
  rec_part.pop_back();
  EXPECT_EQ(TEE_ERROR_SHORT_BUFFER, Call().Val(0, kSign, kPadPkcs1Sign).Val(1, 0)
                                        .In(2, rec_part).Val(3, 0)
                                        .Run(KM_TA_CMD_RSA_BEGIN));
}

// PSS signatures contain a random salt, so they cannot be compared byte by byte; OpenSSL verifies
// them over the whole message instead, which also proves the digest the TA computed in two parts.
TEST_F(KmOps, RsaSignaturesVerifyInOpenSsl) {
  const Bytes rec = Record(rsa_, 1);
  const Bytes msg = vx_test::Str("certificate contents to be signed");
  for (uint32_t padding : {kPadPkcs1Sign, kPadPss}) {
    SCOPED_TRACE(padding);
    Bytes sig(256);
    ASSERT_EQ(TEE_SUCCESS, RsaWithDigest(kSign, padding, rec, msg, &sig));
    // An RSA signature is as long as the modulus: 2048 / 8 = 256.
    ASSERT_EQ(256u, sig.size());
    EXPECT_TRUE(vx_test::OsslVerify(
        rsa_, padding == kPadPss ? RSA_PKCS1_PSS_PADDING : RSA_PKCS1_PADDING,
        msg, sig));
  }
}

// The digest state outlives a single command, so a client that stops halfway leaves it behind. The
// next hash begin has to start afresh, or the signature would cover the wrong data.
TEST_F(KmOps, AbandonedSignatureDoesNotSpoilTheNextOne) {
  const Bytes rec = Record(rsa_, 1);
  const Bytes msg = vx_test::Str("second attempt");
  // Begun (digest ended into the held buffer) and never finished.
  ASSERT_EQ(TEE_SUCCESS, Call().Val(0, kSign, kPadPss).Val(1, kSha256)
                             .Run(KM_TA_CMD_HASH_BEGIN));
  // This ends a digest of no data at all, which must not leak into the signature made next.
  ASSERT_EQ(TEE_SUCCESS, Call().Val(0, kSign, kPadPss).Val(1, kSha256)
                             .In(2, rec).Val(3, 0).Run(KM_TA_CMD_RSA_BEGIN));
  Bytes sig(256);
  ASSERT_EQ(TEE_SUCCESS, RsaWithDigest(kSign, kPadPss, rec, msg, &sig));
  EXPECT_TRUE(vx_test::OsslVerify(rsa_, RSA_PKCS1_PSS_PADDING, msg, sig));
  // Without a digest begun, a finish that needs one is refused.
  Bytes out(256);
  // The signature above has used up the held digest, so a second finish finds nothing to sign.
  EXPECT_EQ(TEE_ERROR_BAD_PARAMETERS, Call().Val(0, kSign, kPadPss)
                                          .Val(1, kSha256).Out(3, &out)
                                          .Run(KM_TA_CMD_RSA_FINISH));
}

// A mismatch is not an error code here: finish returns TEE_SUCCESS both times, and the size of p3
// tells the outcome, 256 for a match and 0 for a mismatch. Callers that look only at the result
// would accept a bad signature.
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
    // One changed bit in the middle; the length stays right, so the check fails on the value.
    bad[100] ^= 1;
    ASSERT_EQ(TEE_SUCCESS, RsaWithDigest(kVerify, padding, rec, msg, &bad));
    EXPECT_EQ(0u, bad.size());  // a failed verification is an empty output
  }
  // An empty signature is an error of the call, unlike a wrong one, so the caller can tell the two
  // apart.
  Bytes empty;
  EXPECT_EQ(TEE_ERROR_BAD_PARAMETERS,
            RsaWithDigest(kVerify, kPadPss, rec, msg, &empty));
}

// OpenSSL encrypts with the public key and the TA decrypts with the record, once with OAEP and
// once with bare blocks.
TEST_F(KmOps, RsaDecryptsOpenSslOaepAndRawBlocks) {
  const Bytes rec = Record(rsa_, 1);
  const Bytes secret = vx_test::Str("wrapped session key");
  EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new(rsa_, nullptr);
  Bytes ct(256);
  size_t ct_len = ct.size();
  ASSERT_EQ(1, EVP_PKEY_encrypt_init(pctx));
  // The padding must be set before the two digests, which OpenSSL accepts only for an OAEP
  // context.
  ASSERT_EQ(1, EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_OAEP_PADDING));
  // OpenSSL takes SHA-1 unless told otherwise, while the TA's id for digest 4 means SHA-256 for
  // both the label hash and MGF1.
  ASSERT_EQ(1, EVP_PKEY_CTX_set_rsa_oaep_md(pctx, EVP_sha256()));
  ASSERT_EQ(1, EVP_PKEY_CTX_set_rsa_mgf1_md(pctx, EVP_sha256()));
  ASSERT_EQ(1, EVP_PKEY_encrypt(pctx, ct.data(), &ct_len, secret.data(),
                                secret.size()));
  Bytes pt(256);
  ASSERT_EQ(TEE_SUCCESS, RsaDirect(1, kPadOaep, kSha256, rec, ct, &pt));
  // pt has shrunk from 256 bytes to the 19 of the secret.
  EXPECT_EQ(secret, pt);

  // Without padding the result is as long as the modulus, zeros in front.
  Bytes block(256, 0);
  // The zeros in front keep the number below the modulus, which bare RSA requires.
  block[253] = 1, block[254] = 2, block[255] = 3;
  Bytes raw_ct(256);
  size_t raw_len = raw_ct.size();
  // Starts a new operation on the same context, so the padding has to be set again.
  ASSERT_EQ(1, EVP_PKEY_encrypt_init(pctx));
  ASSERT_EQ(1, EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_NO_PADDING));
  ASSERT_EQ(1, EVP_PKEY_encrypt(pctx, raw_ct.data(), &raw_len, block.data(),
                                block.size()));
  EVP_PKEY_CTX_free(pctx);
  // Filled with 0xEE so that the 253 leading zeros must really have been written.
  Bytes raw_pt(256, 0xEE);
  ASSERT_EQ(TEE_SUCCESS, RsaDirect(1, kPadNone, 0, rec, raw_ct, &raw_pt));
  EXPECT_EQ(block, raw_pt);

  // An unknown purpose at finish is reported by the empty output alone.
  Bytes out(256);
  Call finish;
  // Finish reports success even for purpose 7, so only the size of 0 shows that nothing was done.
  EXPECT_EQ(TEE_SUCCESS, finish.Val(0, 7, kPadNone).Val(1, 0).In(2, raw_ct)
                             .InOut(3, &out).Run(KM_TA_CMD_RSA_FINISH));
  EXPECT_EQ(0u, finish.size(3));
}

// Digest 0 means that the client brings the data ready to sign, and no hash command is involved.
TEST_F(KmOps, RawRsaSignaturesCrossWithOpenSsl) {
  const Bytes rec = Record(rsa_, 1);
  // PKCS#1 v1.5 block type 1 over data the client has prepared (digest 0):
  // OpenSSL recovers the data with the public key.
  const Bytes prepared = vx_test::Sha256(vx_test::Str("prepared elsewhere"));
  Bytes sig(256);
  // The input is 32 bytes, well below the 245 that PKCS#1 padding leaves in a 256-byte modulus.
  ASSERT_EQ(TEE_SUCCESS, RsaDirect(kSign, kPadPkcs1Sign, 0, rec, prepared, &sig));
  ASSERT_EQ(256u, sig.size());
  EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new(rsa_, nullptr);
  Bytes recovered(256);
  size_t n = recovered.size();
  // Recovery hands back the data inside the padding instead of a yes or no. With no digest set on
  // the context, OpenSSL returns it as it is, without looking for a digest prefix.
  ASSERT_EQ(1, EVP_PKEY_verify_recover_init(pctx));
  ASSERT_EQ(1, EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING));
  ASSERT_EQ(1, EVP_PKEY_verify_recover(pctx, recovered.data(), &n, sig.data(),
                                       sig.size()));
  recovered.resize(n);
  EXPECT_EQ(prepared, recovered);

  // No padding: OpenSSL's m^d of a block with leading zeros, opened in the
  // TA with the public key, comes back as long as the modulus.
  Bytes block(256, 0);
  // 200 zero bytes come first; a result written as a bare number would lose them.
  block[200] = 0x5A;
  Bytes raw_sig(256);
  size_t raw_len = raw_sig.size();
  ASSERT_EQ(1, EVP_PKEY_sign_init(pctx));
  ASSERT_EQ(1, EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_NO_PADDING));
  // Without padding OpenSSL needs input of exactly the modulus length, hence the full block.
  ASSERT_EQ(1, EVP_PKEY_sign(pctx, raw_sig.data(), &raw_len, block.data(),
                             block.size()));
  EVP_PKEY_CTX_free(pctx);
  Bytes opened(256, 0xEE);
  // With no padding, verification does not compare anything: it returns the opened block in p3,
  // and the comparison is left to the caller.
  ASSERT_EQ(TEE_SUCCESS, RsaDirect(kVerify, kPadNone, 0, rec, raw_sig, &opened));
  EXPECT_EQ(block, opened);
}

// Each side decrypts what the other encrypted, so a mistake the TA makes the same way in both
// directions cannot hide.
TEST_F(KmOps, AesGcmCrossesWithOpenSsl) {
  // 45 bytes are two blocks and 13 bytes, so the end of the data falls inside a block.
  const Bytes key = vx_test::RandomBytes(16, 1), nonce = vx_test::RandomBytes(12, 2);
  const Bytes aad = vx_test::Str("header"), pt = vx_test::RandomBytes(45, 3);
  // TA encrypts, OpenSSL decrypts.
  ASSERT_EQ(TEE_SUCCESS, Call().Val(0, 0, 32).In(1, key).In(2, nonce)
                             .Val(3, 16, 0).Run(KM_TA_CMD_AES_BEGIN));
  // In an update p0.a is the mode (32, GCM) and p0.b tells associated data (1) from text (0);
  // begin has the purpose in p0.a and the mode in p0.b. GCM needs the associated data before any
  // text.
  EXPECT_EQ(0u, Call().Val(0, 32, 1).In(1, aad).Run(KM_TA_CMD_AES_UPDATE));
  Bytes ct(64);
  ASSERT_EQ(0u, Call().Val(0, 32, 0).In(1, pt).Out(2, &ct)
                    .Run(KM_TA_CMD_AES_UPDATE));
  Bytes rest(64), tag(16);
  ASSERT_EQ(0u, Call().Val(0, 32).Out(2, &rest).Out(3, &tag)
                    .Run(KM_TA_CMD_AES_FINISH));
  // Finish may still deliver text that the updates held back, so the ciphertext is the sum of both
  // outputs.
  ct.insert(ct.end(), rest.begin(), rest.end());
  ASSERT_EQ(16u, tag.size());
  bool ok = false;
  EXPECT_EQ(pt, vx_test::OsslAes("aes-128-gcm", false, key, nonce, ct, aad,
                                 &tag, &ok));
  EXPECT_TRUE(ok);

  // OpenSSL encrypts, the TA decrypts; a wrong tag is VERIFICATION_FAILED.
  Bytes otag;
  const Bytes oct = vx_test::OsslAes("aes-128-gcm", true, key, nonce, pt, aad,
                                     &otag, &ok);
  ASSERT_TRUE(ok);
  // The same decryption twice, the second time with one bit of the tag flipped.
  for (bool corrupt : {false, true}) {
    SCOPED_TRACE(corrupt);
    // A copy, since p3 goes both ways and otag is needed again.
    Bytes t = otag;
    if (corrupt) t[0] ^= 0x80;
    ASSERT_EQ(TEE_SUCCESS, Call().Val(0, 1, 32).In(1, key).In(2, nonce)
                               .Val(3, 16, 0).Run(KM_TA_CMD_AES_BEGIN));
    EXPECT_EQ(0u, Call().Val(0, 32, 1).In(1, aad).Run(KM_TA_CMD_AES_UPDATE));
    Bytes out(64), tail(64);
    // Text is released before the tag has been checked, so the client may rely on it only after
    // finish returns 0.
    ASSERT_EQ(0u, Call().Val(0, 32, 0).In(1, oct).Out(2, &out)
                      .Run(KM_TA_CMD_AES_UPDATE));
    const TEE_Result r = Call().Val(0, 32).Out(2, &tail).InOut(3, &t)
                             .Run(KM_TA_CMD_AES_FINISH);
    if (corrupt) {
      // The negative keymaster code travels in the unsigned result, hence the cast.
      EXPECT_EQ(static_cast<TEE_Result>(-30), r);
    } else {
      EXPECT_EQ(0u, r);
      out.insert(out.end(), tail.begin(), tail.end());
      EXPECT_EQ(pt, out);
    }
  }
}

// Checks CBC with PKCS#7 padding in both directions, then which errors arrive as keymaster codes
// and which as TEE results.
TEST_F(KmOps, AesCbcCrossesWithOpenSslAndMapsErrors) {
  const Bytes key = vx_test::RandomBytes(32, 4), iv = vx_test::RandomBytes(16, 5);
  // Two blocks and 5 bytes: PKCS#7 adds 11 bytes, which makes 48 bytes of ciphertext.
  const Bytes pt = vx_test::RandomBytes(37, 6);
  // Runs one whole operation and collects its output. An ASSERT in here leaves only the lambda,
  // and the test goes on with what out holds by then.
  auto run = [&](uint32_t purpose, const Bytes& in, Bytes* out) {
    ASSERT_EQ(TEE_SUCCESS, Call().Val(0, purpose, 2).In(1, key).In(2, iv)
                               .Val(3, 0, 64).Run(KM_TA_CMD_AES_BEGIN));
    out->clear();
    // 37 bytes go in as 10, 10, 10 and 7, so block borders fall inside the pieces and the TA has
    // to carry the remainder from call to call.
    for (size_t at = 0; at < in.size(); at += 10) {  // uneven pieces
      const Bytes part(in.begin() + at,
                       in.begin() + std::min(in.size(), at + 10));
      // A fresh buffer for each call, because the handler shrinks it to what that call delivered,
      // which may be nothing.
      Bytes o(64);
      ASSERT_EQ(0u, Call().Val(0, 2).In(1, part).Out(2, &o)
                        .Run(KM_TA_CMD_AES_UPDATE));
      out->insert(out->end(), o.begin(), o.end());
    }
    Bytes o(64);
    // Encryption delivers the padded last block here; decryption delivers the last text with its
    // padding removed.
    ASSERT_EQ(0u, Call().Val(0, 2).Out(2, &o).Run(KM_TA_CMD_AES_FINISH));
    out->insert(out->end(), o.begin(), o.end());
  };
  Bytes ct, back;
  run(0, pt, &ct);
  bool ok = false;
  // OpenSSL uses PKCS#7 padding for CBC by default, so it removes the same 11 bytes.
  EXPECT_EQ(pt, vx_test::OsslAes("aes-256-cbc", false, key, iv, ct, {}, nullptr, &ok));
  EXPECT_TRUE(ok);
  const Bytes oct = vx_test::OsslAes("aes-256-cbc", true, key, iv, pt, {}, nullptr, &ok);
  run(1, oct, &back);
  EXPECT_EQ(pt, back);

  // Input errors come back as keymaster codes.
  ASSERT_EQ(TEE_SUCCESS, Call().Val(0, 0, 2).In(1, key).In(2, iv).Val(3, 0, 64)
                             .Run(KM_TA_CMD_AES_BEGIN));
  Bytes o(64);
  // A null buffer with size 5: the TA's TEE_ERROR_BAD_PARAMETERS reaches the client as -21.
  EXPECT_EQ(static_cast<TEE_Result>(-21), Call().Val(0, 2).Raw(1, nullptr, 5)
                                              .Out(2, &o)
                                              .Run(KM_TA_CMD_AES_UPDATE));
  // A PKCS#7 decryption whose padding is wrong: INVALID_ARGUMENT.
  ASSERT_EQ(TEE_SUCCESS, Call().Val(0, 1, 2).In(1, key).In(2, iv).Val(3, 0, 64)
                             .Run(KM_TA_CMD_AES_BEGIN));
  const Bytes noise = vx_test::RandomBytes(16, 77);
  Bytes d(64), f(64);
  // Wrong padding cannot be noticed yet, as an update does not know which block is the last.
  ASSERT_EQ(0u, Call().Val(0, 2).In(1, noise).Out(2, &d).Run(KM_TA_CMD_AES_UPDATE));
  const TEE_Result r = Call().Val(0, 2).Out(2, &f).Run(KM_TA_CMD_AES_FINISH);
  EXPECT_TRUE(r == static_cast<TEE_Result>(-38) || r == 0u) << r;  // 1/256 valid
  // Begin refuses an IV shorter than a block and an unknown mode.
  const Bytes short_iv(8, 0);
  // Begin answers with plain TEE results, not the keymaster codes of update and finish.
  EXPECT_EQ(TEE_ERROR_BAD_PARAMETERS, Call().Val(0, 0, 2).In(1, key)
                                          .In(2, short_iv).Val(3, 0, 64)
                                          .Run(KM_TA_CMD_AES_BEGIN));
  // The IV and key are good here; mode 4 alone is the reason.
  EXPECT_EQ(TEE_ERROR_BAD_PARAMETERS, Call().Val(0, 0, 4).In(1, key).In(2, iv)
                                          .Val(3, 0, 64)
                                          .Run(KM_TA_CMD_AES_BEGIN));
}

// The stepwise commands and the single command 137 are each compared with OpenSSL. The three steps
// share state inside the TA, so their order is fixed.
TEST_F(KmOps, HmacMatchesOpenSsl) {
  // HMAC replaces a key above the 64-byte block of SHA-256 with its hash, a path that short keys
  // do not reach.
  const Bytes key = vx_test::RandomBytes(100, 8);  // longer than a block
  const Bytes msg = vx_test::RandomBytes(300, 9);
  ASSERT_EQ(TEE_SUCCESS, Call().In(0, key).Val(1, kSha256)
                             .Run(KM_TA_CMD_HMAC_BEGIN));
  ASSERT_EQ(TEE_SUCCESS, Call().In(0, msg).Run(KM_TA_CMD_HMAC_UPDATE));
  Bytes mac(64);
  Call fin;
  ASSERT_EQ(TEE_SUCCESS, fin.Out(2, &mac).Val(3, 64).Run(KM_TA_CMD_HMAC_FINISH));
  EXPECT_EQ(32u, fin.a(3));
  // p3.a gives the tag length, 32; what lies behind it in the larger buffer does not count.
  mac.resize(fin.a(3));
  EXPECT_EQ(vx_test::OsslHmacSha256(key.data(), key.size(), msg), mac);
  // The valid key stays the same, so it is digest 1, MD5, that begin refuses.
  EXPECT_EQ(TEE_ERROR_BAD_PARAMETERS, Call().In(0, key).Val(1, 1)
                                          .Run(KM_TA_CMD_HMAC_BEGIN));

  // Command 137: HMAC-SHA-256 of both parts under the wrapping key.
  const Bytes p0 = vx_test::Str("first part "), p1 = vx_test::Str("second part");
  Bytes m(32);
  Call c;
  ASSERT_EQ(TEE_SUCCESS, c.In(0, p0).In(1, p1).Out(2, &m).Val(3, 0)
                             .Run(KM_TA_CMD_COMPUTE_HMAC));
  EXPECT_EQ(32u, c.a(3));
  // The key is the first 16 bytes of keyblob_wrapping_key, and the two parts count as one joined
  // message.
  EXPECT_EQ(vx_test::OsslHmacSha256(keyblob_wrapping_key, 16,
                                    vx_test::Cat({p0, p1})),
            m);
  // 31 bytes cannot hold the tag; the command refuses instead of cutting it short.
  Bytes small(31);
  EXPECT_EQ(TEE_ERROR_SHORT_BUFFER, Call().In(0, p0).In(1, p1).Out(2, &small)
                                        .Val(3, 0).Run(KM_TA_CMD_COMPUTE_HMAC));
}

// Signing takes the SEC1 private key, verifying the public SubjectPublicKeyInfo. The message is
// either hashed in the TA beforehand or, with digest 0, passed ready in p2.
TEST_F(KmOps, EcdsaCrossesWithOpenSsl) {
  const Bytes sec1 = vx_test::Encode(ec_, "type-specific");
  const Bytes spki = vx_test::Encode(ec_, "SubjectPublicKeyInfo");
  const Bytes msg = vx_test::Str("message signed with P-256");
  // Digest in the TA: 135, 136 (two parts), 132.
  ASSERT_EQ(TEE_SUCCESS, Call().Val(1, kSha256).Run(KM_TA_CMD_ECHASH_BEGIN));
  ASSERT_EQ(TEE_SUCCESS, Call().In(0, Bytes(msg.begin(), msg.begin() + 7))
                             .Run(KM_TA_CMD_ECHASH_UPDATE));
  ASSERT_EQ(TEE_SUCCESS, Call().In(0, Bytes(msg.begin() + 7, msg.end()))
                             .Run(KM_TA_CMD_ECHASH_UPDATE));
  // A DER signature on P-256 takes at most 72 bytes and varies with its numbers, so the real
  // length comes back both as the size of p3 and in p1.a.
  Bytes sig(80);
  Call sign;
  ASSERT_EQ(TEE_SUCCESS, sign.In(0, sec1).Val(1, kSha256, kSign).Out(3, &sig)
                             .Run(KM_TA_CMD_ECDSA_COMPUTE));
  EXPECT_EQ(sig.size(), sign.a(1));
  // ECDSA signatures usually differ from run to run, so OpenSSL verifies this one rather than
  // comparing bytes.
  EXPECT_TRUE(vx_test::OsslVerify(ec_, 0, msg, sig));

  // Digest 0: the message is signed as given (here a SHA-256 digest).
  Bytes sig0(80);
  ASSERT_EQ(TEE_SUCCESS, Call().In(0, sec1).Val(1, 0, kSign)
                             .In(2, vx_test::Sha256(msg)).Out(3, &sig0)
                             .Run(KM_TA_CMD_ECDSA_COMPUTE));
  // OpenSSL hashes msg itself; agreement shows that the TA did not hash the given digest a second
  // time.
  EXPECT_TRUE(vx_test::OsslVerify(ec_, 0, msg, sig0));

  // OpenSSL signs, the TA verifies with the public key.
  Bytes theirs = vx_test::OsslSign(ec_, 0, msg);
  ASSERT_EQ(TEE_SUCCESS, Call().Val(1, kSha256).Run(KM_TA_CMD_ECHASH_BEGIN));
  ASSERT_EQ(TEE_SUCCESS, Call().In(0, msg).Run(KM_TA_CMD_ECHASH_UPDATE));
  EXPECT_EQ(TEE_SUCCESS, Call().In(0, spki).Val(1, kSha256, kVerify)
                             .In(3, theirs).Run(KM_TA_CMD_ECDSA_COMPUTE));
  // The last byte is the low end of s, so the DER still parses and only the mathematics fails.
  theirs[theirs.size() - 1] ^= 1;
  // Unlike RSA finish, a mismatch here is an error code of its own.
  EXPECT_EQ(TEE_ERROR_SIGNATURE_INVALID,
            Call().In(0, spki).Val(1, 0, kVerify).In(2, vx_test::Sha256(msg))
                .In(3, theirs).Run(KM_TA_CMD_ECDSA_COMPUTE));

  Bytes empty;
  // An empty signature counts as a bad call, not as a failed verification.
  EXPECT_EQ(TEE_ERROR_BAD_PARAMETERS, Call().In(0, spki).Val(1, 0, kVerify)
                                          .Out(3, &empty)
                                          .Run(KM_TA_CMD_ECDSA_COMPUTE));
  // The purpose is p1.b; 4 is neither signing nor verifying.
  EXPECT_EQ(TEE_ERROR_BAD_PARAMETERS, Call().In(0, sec1).Val(1, 0, 4)
                                          .Out(3, &sig)
                                          .Run(KM_TA_CMD_ECDSA_COMPUTE));
  EXPECT_EQ(TEE_ERROR_BAD_PARAMETERS, Call().Val(1, 1).Run(KM_TA_CMD_ECHASH_BEGIN));
}

// Every handler of this file's commands with random references and values,
// including valid keys in random places: whatever the result, nothing may be
// read or written out of bounds (the sanitizer build checks) and the
// instance keeps serving.
TEST_F(KmOps, HandlersSurviveRandomInput) {
  // Each command with the slot kinds it takes (M reference, V value).
  const struct {
    uint32_t cmd;
    // One letter for each of the four parameters; a dash leaves that one unset.
    const char* kinds;
  } cmds[] = {{101, "MMV-"}, {102, "MVMM"}, {103, "VMM-"}, {112, "VMMV"},
              {113, "VMM-"}, {114, "V-MM"}, {122, "MV--"}, {123, "M---"},
              {124, "--MV"}, {125, "VVMV"}, {127, "VVMM"}, {128, "VV--"},
              {129, "M---"}, {130, "MVM-"}, {132, "MVMM"}, {135, "-V--"},
              {136, "M---"}, {137, "MMMV"}, {138, "MMV-"}, {139, "VM--"},
              {140, "VMMM"}, {141, "MM--"}, {142, "MM--"}};
  // Well-formed keys, so that some rounds get past the decoders and into the code behind them.
  const Bytes keys[] = {vx_test::Encode(rsa_, "PrivateKeyInfo"),
                        vx_test::Encode(ec_, "type-specific"),
                        vx_test::Encode(ec_, "SubjectPublicKeyInfo"),
                        Record(rsa_, 1)};
  // A fixed start value keeps the generator's sequence the same from run to run.
  uint32_t seed = 12345;
  auto next = [&seed]() {
    seed = seed * 1664525u + 1013904223u;
    // The low bits of such a generator repeat after a few steps (the lowest just alternates), and
    // the remainders taken below depend on them, so they are dropped.
    return seed >> 8;
  };
  for (int round = 0; round < 3000; ++round) {
    const auto& pick = cmds[next() % (sizeof(cmds) / sizeof(cmds[0]))];
    const uint32_t cmd = pick.cmd;
    // Declared before c, which is given pointers to these buffers, so that they outlive it.
    Bytes bufs[4];
    Call c;
    for (int i = 0; i < 4; ++i) {
      if (pick.kinds[i] == 'V') {
        // Small values hit the algorithms, modes and paddings in use.
        const uint32_t a = next() % 2 ? next() % 8 : 32 * (next() % 5);
        // Two thirds of the second values are below 8; the others reach up to 69 and so can hit 32
        // and 64 as well.
        c.Val(i, a, next() % 3 ? next() % 8 : next() % 70);
      } else if (pick.kinds[i] == 'M') {
        // About a third of the references hold one of the keys; the rest are 0 to 299 random
        // bytes, so empty ones occur too.
        bufs[i] = next() % 3 == 0 ? keys[next() % 4]
                                  : vx_test::RandomBytes(next() % 300, next());
        c.InOut(i, &bufs[i]);
      }
    }
    SCOPED_TRACE(testing::Message() << "round " << round << " cmd " << cmd);
    // The result is ignored on purpose, since random input may fail or succeed.
    c.Run(cmd);
  }
  Bytes key(16);
  // An ordinary request still has to work after whatever state the random commands left behind.
  EXPECT_EQ(TEE_SUCCESS, Call().Out(0, &key).Val(2, 32).Run(KM_TA_CMD_GENERATE_KEY));
}

}  // namespace
