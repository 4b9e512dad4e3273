// The host TEE's RSA, ECDSA and derivations, cross-checked with OpenSSL.
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <cstring>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tee_host_runtime.h"
#include "tee_host_test_ops.h"
#include "tee_internal_api.h"
#include "testing/hex.h"
#include "testing/openssl_keys.h"

namespace {

using ondel_testing::Hex;
using ondel_testing::ToHex;
using tee_host_testing::Bytes;
using tee_host_testing::Str;
using tee_host_testing::SecretKey;
using tee_host_testing::KeyedOp;
using tee_host_testing::Digest;
using tee_host_testing::Attr;

// --- RSA --------------------------------------------------------------------

EVP_PKEY* OpensslRsaPublic(TEE_ObjectHandle key) {
  // Takes just the two public numbers out of the TEE object, so OpenSSL checks signatures without
  // seeing the private part. The caller owns the returned key and frees it.
  Bytes n = Attr(key, TEE_ATTR_RSA_MODULUS), e = Attr(key, TEE_ATTR_RSA_PUBLIC_EXPONENT);
  return ondel_testing::OpensslRsaPublicKey(n.data(), n.size(), e.data(), e.size());
}

// One 1024-bit key pair serves the whole suite: it is generated before the first test and freed
// after the last. The tests share it through key_, so a test must not reset or free it.
class TeeRsa : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(TEE_AllocateTransientObject(TEE_TYPE_RSA_KEYPAIR, 1024, &key_), TEE_SUCCESS);
    // 65537 as three big-endian bytes. The attribute refers to this array and does not hold the
    // bytes, so the array has to live until TEE_GenerateKey returns.
    uint8_t e[] = {0x01, 0x00, 0x01};
    TEE_Attribute a;
    TEE_InitRefAttribute(&a, TEE_ATTR_RSA_PUBLIC_EXPONENT, e, 3);
    ASSERT_EQ(TEE_GenerateKey(key_, 1024, &a, 1), TEE_SUCCESS);
  }
  static void TearDownTestSuite() { TEE_FreeTransientObject(key_); }

  // Signs or encrypts with the TEE; the caller checks with OpenSSL.
  static Bytes Run(uint32_t alg, uint32_t mode, const Bytes& in, const TEE_Attribute* params = nullptr,
                   uint32_t count = 0) {
    // The operation lives for this one call and is freed below, while the shared key stays with
    // the fixture.
    TEE_OperationHandle op = KeyedOp(alg, mode, key_);
    // 1024 bits are 128 bytes, the size of the modulus. A signature or ciphertext fills the
    // buffer, and a decrypted message is no longer than that.
    Bytes out(128);
    uint32_t len = static_cast<uint32_t>(out.size());
    // Starts as an error, so a mode without a case in the switch fails the check below instead of
    // passing with an untouched buffer.
    TEE_Result r = TEE_ERROR_GENERIC;
    const uint32_t n = static_cast<uint32_t>(in.size());
    switch (mode) {
      case TEE_MODE_ENCRYPT: r = TEE_AsymmetricEncrypt(op, params, count, in.data(), n, out.data(), &len); break;
      case TEE_MODE_DECRYPT: r = TEE_AsymmetricDecrypt(op, params, count, in.data(), n, out.data(), &len); break;
      case TEE_MODE_SIGN: r = TEE_AsymmetricSignDigest(op, params, count, in.data(), n, out.data(), &len); break;
    }
    EXPECT_EQ(r, TEE_SUCCESS);
    // After a failure the result is empty, because EXPECT_EQ does not stop the helper. The
    // caller's comparison then fails too, rather than matching against 128 zero bytes.
    out.resize(r == TEE_SUCCESS ? len : 0);
    TEE_FreeOperation(op);
    return out;
  }

  static TEE_ObjectHandle key_;
};
TEE_ObjectHandle TeeRsa::key_ = TEE_HANDLE_NULL;

TEST_F(TeeRsa, SignaturesVerifyWithOpenssl) {
  Bytes digest = Digest(TEE_ALG_SHA256, Str("message"));
  EVP_PKEY* pub = OpensslRsaPublic(key_);
  for (bool pss : {false, true}) {
    SCOPED_TRACE(pss ? "pss" : "pkcs1");
    Bytes sig = Run(pss ? TEE_ALG_RSASSA_PKCS1_PSS_MGF1_SHA256 : TEE_ALG_RSASSA_PKCS1_V1_5_SHA256,
                    TEE_MODE_SIGN, digest);
    // Fatal, since the code below changes byte 50 and passes a fixed length of 128.
    ASSERT_EQ(sig.size(), 128u);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(pub, nullptr);
    EVP_PKEY_verify_init(ctx);
    // The padding is chosen before the salt length, which OpenSSL accepts just for PSS. Setting
    // SHA-256 as the signature digest makes OpenSSL expect a 32-byte input and, for PKCS#1 v1.5,
    // the matching digest prefix.
    EVP_PKEY_CTX_set_rsa_padding(ctx, pss ? RSA_PKCS1_PSS_PADDING : RSA_PKCS1_PADDING);
    EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha256());
    // Run passed no salt length to the TEE, so this also pins its default: 32 bytes, the size of a
    // SHA-256 digest. A TEE signature with another salt length would fail here.
    if (pss) EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx, 32);
    EXPECT_EQ(EVP_PKEY_verify(ctx, sig.data(), sig.size(), digest.data(), digest.size()), 1);
    EVP_PKEY_CTX_free(ctx);
    // The TEE agrees, and refuses a changed signature.
    TEE_OperationHandle op = KeyedOp(pss ? TEE_ALG_RSASSA_PKCS1_PSS_MGF1_SHA256 : TEE_ALG_RSASSA_PKCS1_V1_5_SHA256,
                                     TEE_MODE_VERIFY, key_);
    EXPECT_EQ(TEE_AsymmetricVerifyDigest(op, nullptr, 0, digest.data(), 32, sig.data(), 128), TEE_SUCCESS);
    // One flipped bit is enough. The same operation handle is used again, which shows that a
    // verify needs no reset before the next one.
    sig[50] ^= 1;
    EXPECT_EQ(TEE_AsymmetricVerifyDigest(op, nullptr, 0, digest.data(), 32, sig.data(), 128),
              TEE_ERROR_SIGNATURE_INVALID);
    TEE_FreeOperation(op);
  }
  EVP_PKEY_free(pub);
}

TEST_F(TeeRsa, RawPrivateEncryptIsTheSignatureOfTheDigestInfo) {
  Bytes digest = Digest(TEE_ALG_SHA256, Str("message"));
  // These 19 bytes go in front of the 32-byte digest, giving 51 bytes to be padded up to 128.
  // Signing with the SHA-256 identifier adds the same prefix itself, and PKCS#1 v1.5 signatures
  // have no random part, so both ways must give identical bytes.
  Bytes info = Hex("3031300d060960864801650304020105000420");
  info.insert(info.end(), digest.begin(), digest.end());
  // The encryption identifier is paired with the sign mode here, as the raw private-key operation
  // is wanted. Its counterpart further down uses the verify mode for the public key.
  TEE_OperationHandle op = KeyedOp(TEE_ALG_RSAES_PKCS1_V1_5, TEE_MODE_SIGN, key_);
  Bytes raw(128);
  uint32_t len = 128;
  ASSERT_EQ(TEE_AsymmetricPrivateEncrypt(op, nullptr, 0, info.data(), static_cast<uint32_t>(info.size()), raw.data(), &len), TEE_SUCCESS);
  EXPECT_EQ(raw, Run(TEE_ALG_RSASSA_PKCS1_V1_5_SHA256, TEE_MODE_SIGN, digest));
  // A reset keeps the key: the operation stays usable.
  TEE_ResetOperation(op);
  Bytes again(128);
  // The length goes in as the buffer's capacity and comes out as the bytes written, so it is set
  // again before the next call.
  len = 128;
  ASSERT_EQ(TEE_AsymmetricPrivateEncrypt(op, nullptr, 0, info.data(), static_cast<uint32_t>(info.size()), again.data(), &len), TEE_SUCCESS);
  EXPECT_EQ(again, raw);
  TEE_FreeOperation(op);
  op = KeyedOp(TEE_ALG_RSAES_PKCS1_V1_5, TEE_MODE_VERIFY, key_);
  Bytes back(128);
  len = 128;
  ASSERT_EQ(TEE_AsymmetricPublicDecrypt(op, nullptr, 0, raw.data(), 128, back.data(), &len), TEE_SUCCESS);
  // Public decryption removes the padding, so the length drops from 128 to the 51 bytes that went
  // in. Without the resize the comparison would include the unused tail of the buffer.
  back.resize(len);
  EXPECT_EQ(back, info);
  TEE_FreeOperation(op);
}

// As on a GP TEE, a single-stage operation is ready once its key is set and
// is never marked initialized.
TEST_F(TeeRsa, AsymmetricOperationsAreReadyWithTheirKeyOnly) {
  TEE_OperationHandle op = KeyedOp(TEE_ALG_RSASSA_PKCS1_V1_5_SHA256, TEE_MODE_SIGN, key_);
  TEE_OperationInfo info;
  TEE_GetOperationInfo(op, &info);
  EXPECT_TRUE(info.handleState & TEE_HANDLE_FLAG_KEY_SET);
  EXPECT_FALSE(info.handleState & TEE_HANDLE_FLAG_INITIALIZED);
  // The reset must neither set the initialized flag nor drop the key. The signature at the end of
  // the test proves the second point, since no key is set again in between.
  TEE_ResetOperation(op);
  TEE_GetOperationInfo(op, &info);
  EXPECT_FALSE(info.handleState & TEE_HANDLE_FLAG_INITIALIZED);
  // The content is arbitrary, as nothing hashes it here. What counts is the length, 32 bytes,
  // which fits the SHA-256 identifier.
  Bytes digest(32, 7), sig(128);
  uint32_t len = static_cast<uint32_t>(sig.size());
  EXPECT_EQ(TEE_AsymmetricSignDigest(op, nullptr, 0, digest.data(), 32, sig.data(), &len), TEE_SUCCESS);
  TEE_FreeOperation(op);
}

TEST_F(TeeRsa, EncryptionRoundTrips) {
  // Twelve bytes fit under each padding used here. OAEP with SHA-256 leaves the least room: 128 -
  // 2 * 32 - 2 = 62 bytes. The first byte is not zero, so the case without padding gives back the
  // same length as well.
  Bytes msg = Str("secret bytes");
  for (uint32_t alg : {TEE_ALG_RSAES_PKCS1_V1_5, TEE_ALG_RSAES_PKCS1_OAEP_MGF1_SHA256,
                       TEE_ALG_RSAES_PKCS1_OAEP_MGF1_SHA1, TEE_ALG_RSA_NOPAD}) {
    SCOPED_TRACE(alg);
    Bytes ct = Run(alg, TEE_MODE_ENCRYPT, msg);
    EXPECT_EQ(Run(alg, TEE_MODE_DECRYPT, ct), msg);
  }
  // Without padding the result is the number itself: short inputs come back
  // without leading zeros, and m^e then m^d is the identity.
  Bytes small = {0x00, 0x00, 0x02};
  // The input is the number 2 written in three bytes. Encryption gives 2^65537 mod n, decryption
  // gives 2 again, and that comes back as the single byte 02.
  EXPECT_EQ(Run(TEE_ALG_RSA_NOPAD, TEE_MODE_DECRYPT, Run(TEE_ALG_RSA_NOPAD, TEE_MODE_ENCRYPT, small)), Bytes{0x02});
}

TEST(TeeRsaKeys, SmallAndRejectedSizes) {
  TEE_ObjectHandle key = TEE_HANDLE_NULL;
  ASSERT_EQ(TEE_AllocateTransientObject(TEE_TYPE_RSA_KEYPAIR, 256, &key), TEE_SUCCESS);
  // No exponent is passed, so the default 65537 applies, seen below as 010001. At 256 bits this
  // goes below the 512-bit limit under which GenerateRsa uses its own prime search.
  ASSERT_EQ(TEE_GenerateKey(key, 256, nullptr, 0), TEE_SUCCESS);
  EXPECT_EQ(Attr(key, TEE_ATTR_RSA_MODULUS).size(), 32u);
  EXPECT_EQ(ToHex(Attr(key, TEE_ATTR_RSA_PUBLIC_EXPONENT)), "010001");
  // The coefficient is smaller than the 128-bit first prime, so 16 bytes is its upper limit. It is
  // stored without leading zeros and can be shorter, hence no exact size.
  EXPECT_EQ(Attr(key, TEE_ATTR_RSA_COEFFICIENT).size() <= 16u, true);
  TEE_FreeTransientObject(key);
  EXPECT_EQ(TEE_AllocateTransientObject(TEE_TYPE_RSA_KEYPAIR, 8192, &key), TEE_ERROR_NOT_SUPPORTED);
  // The handle still held the value of the freed object, so this checks that a refused allocation
  // overwrites it with null.
  EXPECT_EQ(key, nullptr);
}

// --- ECDSA and ECDH ---------------------------------------------------------

TEE_ObjectHandle NewEcKey(uint32_t type, uint32_t curve, uint32_t bits) {
  TEE_ObjectHandle key = TEE_HANDLE_NULL;
  // The size must be the curve's own, such as 256 for curve 3, because GenerateEc refuses a
  // mismatch. The checks are not fatal in this helper: after a failure it still returns the
  // handle, and the caller has to free what it gets.
  EXPECT_EQ(TEE_AllocateTransientObject(type, bits, &key), TEE_SUCCESS);
  TEE_Attribute a;
  TEE_InitValueAttribute(&a, TEE_ATTR_ECC_CURVE, curve, 0);
  EXPECT_EQ(TEE_GenerateKey(key, bits, &a, 1), TEE_SUCCESS);
  return key;
}

TEST(TeeEcdsa, RawSignaturesAgreeWithOpensslOnEveryCurve) {
  struct Case {
    // The curve and digest numbers are the ones TEE_ALG_ECDSA_CURVE_DIGEST takes. Digests count
    // from MD5 as 1, so the digest identifier is TEE_ALG_MD5 + digest - 1: for 4 that is MD5 + 3,
    // SHA-256. The group is OpenSSL's name for the same curve.
    uint32_t curve, bits, digest;
    const char* group;
  } cases[] = {{1, 192, 2, "prime192v1"}, {2, 224, 3, "secp224r1"}, {3, 256, 4, "prime256v1"},
               {4, 384, 5, "secp384r1"}, {5, 521, 6, "secp521r1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.group);
    // Bytes of one coordinate, rounded up: 256 bits give 32, and 521 bits give (521 + 7) / 8 = 66.
    // The signature halves r and s have this width too.
    const uint32_t coord = (c.bits + 7) / 8;
    TEE_ObjectHandle key = NewEcKey(TEE_TYPE_ECDSA_KEYPAIR, c.curve, c.bits);
    Bytes x = Attr(key, TEE_ATTR_ECC_PUBLIC_VALUE_X), y = Attr(key, TEE_ATTR_ECC_PUBLIC_VALUE_Y);
    // The coordinate has to come back at full width, with its leading zeros.
    ASSERT_EQ(x.size(), coord);
    Bytes digest = Digest(TEE_ALG_MD5 + c.digest - 1, Str("to be signed"));
    const uint32_t alg = TEE_ALG_ECDSA_CURVE_DIGEST(c.curve, c.digest);
    TEE_OperationHandle op = KeyedOp(alg, TEE_MODE_SIGN, key);
    Bytes sig(132);
    // One byte too few, for example 63 on P-256. The call must refuse and write the needed size,
    // 64, into len, and the second call then uses that value as its capacity.
    uint32_t len = 2 * coord - 1;
    EXPECT_EQ(TEE_AsymmetricSignDigest(op, nullptr, 0, digest.data(), static_cast<uint32_t>(digest.size()), sig.data(), &len), TEE_ERROR_SHORT_BUFFER);
    EXPECT_EQ(len, 2 * coord);
    ASSERT_EQ(TEE_AsymmetricSignDigest(op, nullptr, 0, digest.data(), static_cast<uint32_t>(digest.size()), sig.data(), &len), TEE_SUCCESS);
    sig.resize(len);
    // A digest of the wrong length for the identifier's digest is refused.
    uint32_t len2 = 132;
    Bytes other(132);
    // The output buffer has room for the largest curve, so the refusal can come from the shortened
    // digest and not from a lack of space.
    EXPECT_EQ(TEE_AsymmetricSignDigest(op, nullptr, 0, digest.data(), static_cast<uint32_t>(digest.size() - 1), other.data(), &len2), TEE_ERROR_BAD_PARAMETERS);
    TEE_FreeOperation(op);

    // OpenSSL checks r || s with the public point.
    EVP_PKEY* pub = ondel_testing::OpensslEcPublicKey(c.group, x.data(), x.size(), y.data(), y.size());
    ASSERT_NE(pub, nullptr);
    ECDSA_SIG* s = ECDSA_SIG_new();
    // ECDSA_SIG_set0 takes over both numbers, so they are released with s and must not be freed
    // separately.
    ECDSA_SIG_set0(s, BN_bin2bn(sig.data(), static_cast<int>(coord), nullptr),
                   BN_bin2bn(sig.data() + coord, static_cast<int>(coord), nullptr));
    unsigned char* der = nullptr;
    // OpenSSL verifies the DER form, not r || s. As der is null, i2d_ECDSA_SIG allocates the
    // output, which is why it is released with OPENSSL_free below.
    int der_len = i2d_ECDSA_SIG(s, &der);
    EVP_PKEY_CTX* vctx = EVP_PKEY_CTX_new(pub, nullptr);
    EVP_PKEY_verify_init(vctx);
    EXPECT_EQ(EVP_PKEY_verify(vctx, der, static_cast<size_t>(der_len), digest.data(), digest.size()), 1);

    // And an OpenSSL signature, turned into r || s, verifies in the TEE
    // with a public-key object.
    EVP_PKEY_CTX* sctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
    EVP_PKEY* theirs = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", c.group);
    EVP_PKEY_CTX_free(sctx);
    EVP_PKEY_CTX* tctx = EVP_PKEY_CTX_new(theirs, nullptr);
    EVP_PKEY_sign_init(tctx);
    // Room for the longest DER signature of these curves: on P-521 two integers of up to 68 bytes
    // with their headers, plus 3 bytes around them, make 139.
    Bytes their_der(200);
    size_t their_len = their_der.size();
    ASSERT_EQ(EVP_PKEY_sign(tctx, their_der.data(), &their_len, digest.data(), digest.size()), 1);
    // d2i_ECDSA_SIG moves the pointer it is given past what it parsed, so it gets a separate one.
    const unsigned char* p = their_der.data();
    ECDSA_SIG* ts = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(their_len));
    Bytes raw(2 * coord);
    // Both halves are padded on the left to the coordinate width. If r had 31 significant bytes on
    // P-256 and were written unpadded, s would still start at byte 32 and the halves would not
    // line up.
    BN_bn2binpad(ECDSA_SIG_get0_r(ts), raw.data(), static_cast<int>(coord));
    BN_bn2binpad(ECDSA_SIG_get0_s(ts), raw.data() + coord, static_cast<int>(coord));
    // An uncompressed point: one format byte, then X and Y, at most 1 + 2 * 66 = 133 bytes. X
    // therefore starts at offset 1 and Y at 1 + coord.
    uint8_t tpoint[133];
    size_t tpoint_len = 0;
    EVP_PKEY_get_octet_string_param(theirs, OSSL_PKEY_PARAM_PUB_KEY, tpoint, sizeof(tpoint), &tpoint_len);
    TEE_ObjectHandle tkey = TEE_HANDLE_NULL;
    ASSERT_EQ(TEE_AllocateTransientObject(TEE_TYPE_ECDSA_PUBLIC_KEY, c.bits, &tkey), TEE_SUCCESS);
    TEE_Attribute ta[3];
    TEE_InitRefAttribute(&ta[0], TEE_ATTR_ECC_PUBLIC_VALUE_X, tpoint + 1, coord);
    TEE_InitRefAttribute(&ta[1], TEE_ATTR_ECC_PUBLIC_VALUE_Y, tpoint + 1 + coord, coord);
    TEE_InitValueAttribute(&ta[2], TEE_ATTR_ECC_CURVE, c.curve, 0);
    ASSERT_EQ(TEE_PopulateTransientObject(tkey, ta, 3), TEE_SUCCESS);
    TEE_OperationHandle vop = KeyedOp(alg, TEE_MODE_VERIFY, tkey);
    EXPECT_EQ(TEE_AsymmetricVerifyDigest(vop, nullptr, 0, digest.data(), static_cast<uint32_t>(digest.size()), raw.data(), 2 * coord), TEE_SUCCESS);
    // Byte 3 lies in r on all five curves, since the shortest coordinate has 24 bytes.
    raw[3] ^= 0x40;
    EXPECT_EQ(TEE_AsymmetricVerifyDigest(vop, nullptr, 0, digest.data(), static_cast<uint32_t>(digest.size()), raw.data(), 2 * coord), TEE_ERROR_SIGNATURE_INVALID);
    TEE_FreeOperation(vop);
    TEE_FreeTransientObject(tkey);
    ECDSA_SIG_free(ts);
    EVP_PKEY_CTX_free(tctx);
    EVP_PKEY_free(theirs);
    EVP_PKEY_CTX_free(vctx);
    OPENSSL_free(der);
    ECDSA_SIG_free(s);
    EVP_PKEY_free(pub);
    TEE_FreeTransientObject(key);
  }
}

TEST(TeeEcdsa, KeyPairWithoutPointStillSignsAndPlainIdsTakeAnyLength) {
  // A private value alone (the point is derived), with the plain P-256 id.
  TEE_ObjectHandle full = NewEcKey(TEE_TYPE_ECDSA_KEYPAIR, 3, 256);
  // The attributes below point into d, so it has to stay alive until the object is populated.
  Bytes d = Attr(full, TEE_ATTR_ECC_PRIVATE_VALUE);
  TEE_ObjectHandle priv = TEE_HANDLE_NULL;
  ASSERT_EQ(TEE_AllocateTransientObject(TEE_TYPE_ECDSA_KEYPAIR, 256, &priv), TEE_SUCCESS);
  TEE_Attribute a[4];
  TEE_InitRefAttribute(&a[0], TEE_ATTR_ECC_PRIVATE_VALUE, d.data(), static_cast<uint32_t>(d.size()));
  // X and Y are present but empty. The key can still be built, because BuildEcKey computes the
  // point from the private value whenever a private key is wanted.
  TEE_InitRefAttribute(&a[1], TEE_ATTR_ECC_PUBLIC_VALUE_X, nullptr, 0);
  TEE_InitRefAttribute(&a[2], TEE_ATTR_ECC_PUBLIC_VALUE_Y, nullptr, 0);
  TEE_InitValueAttribute(&a[3], TEE_ATTR_ECC_CURVE, 3, 0);
  ASSERT_EQ(TEE_PopulateTransientObject(priv, a, 4), TEE_SUCCESS);
  // Thirty-three bytes, one more than a SHA-256 digest. The plain identifier names a curve but no
  // digest, so it sets no length to check against.
  Bytes msg = Str("a message used directly, 33 bytes");
  TEE_OperationHandle op = KeyedOp(TEE_ALG_ECDSA_P256, TEE_MODE_SIGN, priv);
  Bytes sig(64);
  uint32_t len = 64;
  ASSERT_EQ(TEE_AsymmetricSignDigest(op, nullptr, 0, msg.data(), static_cast<uint32_t>(msg.size()), sig.data(), &len), TEE_SUCCESS);
  TEE_FreeOperation(op);
  // Verified with the original key pair, whose point was made at generation. This shows that the
  // rebuilt object signs with the same private value.
  op = KeyedOp(TEE_ALG_ECDSA_P256, TEE_MODE_VERIFY, full);
  EXPECT_EQ(TEE_AsymmetricVerifyDigest(op, nullptr, 0, msg.data(), static_cast<uint32_t>(msg.size()), sig.data(), 64), TEE_SUCCESS);
  TEE_FreeOperation(op);
  // A key on another curve than the identifier's is refused.
  TEE_OperationHandle wrong = TEE_HANDLE_NULL;
  // Allocated by hand, so that the result of TEE_SetOperationKey itself can be checked.
  ASSERT_EQ(TEE_AllocateOperation(&wrong, TEE_ALG_ECDSA_P256_SHA256, TEE_MODE_SIGN, 256), TEE_SUCCESS);
  TEE_ObjectHandle p384 = NewEcKey(TEE_TYPE_ECDSA_KEYPAIR, 4, 384);
  EXPECT_EQ(TEE_SetOperationKey(wrong, p384), TEE_ERROR_BAD_PARAMETERS);
  TEE_FreeOperation(wrong);
  TEE_FreeTransientObject(p384);
  TEE_FreeTransientObject(priv);
  TEE_FreeTransientObject(full);
}

// An object keeps the OpenSSL key its first operation built; the key goes
// with the attributes, so an object reset and filled with another key signs
// with the new one, and every operation on an unchanged object uses the same.
TEST(TeeEcdsa, ObjectKeyServesItsOperationsAndGoesWithAReset) {
  TEE_ObjectHandle a = NewEcKey(TEE_TYPE_ECDSA_KEYPAIR, 3, 256);
  TEE_ObjectHandle b = NewEcKey(TEE_TYPE_ECDSA_KEYPAIR, 3, 256);
  const Bytes msg = Digest(TEE_ALG_SHA256, Str("message"));
  // Makes and frees a fresh operation on every call, so whatever lasts from one signature to the
  // next belongs to the key object.
  auto sign = [&msg](TEE_ObjectHandle key) {
    TEE_OperationHandle op = KeyedOp(TEE_ALG_ECDSA_P256, TEE_MODE_SIGN, key);
    Bytes sig(64);
    uint32_t len = 64;
    EXPECT_EQ(TEE_AsymmetricSignDigest(op, nullptr, 0, msg.data(), 32, sig.data(), &len),
              TEE_SUCCESS);
    TEE_FreeOperation(op);
    return sig;
  };
  // Returns the outcome instead of expecting success, as one of the checks below needs a signature
  // to be refused.
  auto verifies = [&msg](TEE_ObjectHandle key, const Bytes& sig) {
    TEE_OperationHandle op = KeyedOp(TEE_ALG_ECDSA_P256, TEE_MODE_VERIFY, key);
    const TEE_Result r = TEE_AsymmetricVerifyDigest(op, nullptr, 0, msg.data(), 32, sig.data(), 64);
    TEE_FreeOperation(op);
    return r == TEE_SUCCESS;
  };
  TEE_ObjectHandle obj = TEE_HANDLE_NULL;
  ASSERT_EQ(TEE_AllocateTransientObject(TEE_TYPE_ECDSA_KEYPAIR, 256, &obj), TEE_SUCCESS);
  ASSERT_EQ(TEE_CopyObjectAttributes1(obj, a), TEE_SUCCESS);
  // The second round runs after the operations of the first are freed, so the object's key must
  // outlive them. Signatures are verified rather than compared, as ECDSA uses a fresh random
  // number for each one.
  for (int i = 0; i < 2; ++i) {
    const Bytes sig = sign(obj);
    EXPECT_TRUE(verifies(a, sig));
    EXPECT_TRUE(verifies(obj, sig));
  }
  // An object that already has attributes cannot be filled again, so the reset has to come before
  // the second copy.
  TEE_ResetTransientObject(obj);
  ASSERT_EQ(TEE_CopyObjectAttributes1(obj, b), TEE_SUCCESS);
  const Bytes sig = sign(obj);
  EXPECT_TRUE(verifies(b, sig));
  // This would pass for a if the object still signed with the key built before the reset.
  EXPECT_FALSE(verifies(a, sig));
  EXPECT_TRUE(verifies(obj, sig));
  for (TEE_ObjectHandle h : {obj, a, b}) TEE_FreeTransientObject(h);
}

Bytes DeriveSecret(TEE_OperationHandle op, const TEE_Attribute* params, uint32_t count) {
  TEE_ObjectHandle out = TEE_HANDLE_NULL;
  // The maximum of 8192 bits matches the 1024-byte read buffer below.
  EXPECT_EQ(TEE_AllocateTransientObject(TEE_TYPE_GENERIC_SECRET, 8192, &out), TEE_SUCCESS);
  TEE_DeriveKey(op, params, count, out);
  Bytes s(1024);
  uint32_t len = static_cast<uint32_t>(s.size());
  TEE_Result r = TEE_GetObjectBufferAttribute(out, TEE_ATTR_SECRET_VALUE, s.data(), &len);
  // TEE_DeriveKey returns no result, so the outcome is read from the object. A secret that cannot
  // be read becomes an empty value, which then fails the callers' comparisons with known sizes or
  // bytes.
  s.resize(r == TEE_SUCCESS ? len : 0);
  TEE_FreeTransientObject(out);
  return s;
}

TEST(TeeDerive, EcdhAgreesBothWays) {
  TEE_ObjectHandle a = NewEcKey(TEE_TYPE_ECDH_KEYPAIR, 3, 256), b = NewEcKey(TEE_TYPE_ECDH_KEYPAIR, 3, 256);
  auto derive = [](TEE_ObjectHandle own, TEE_ObjectHandle peer) {
    // The attributes refer to x and y without copying, so both are kept in locals until the secret
    // is derived. Just the peer's public values go in; the private value comes from the
    // operation's key.
    Bytes x = Attr(peer, TEE_ATTR_ECC_PUBLIC_VALUE_X), y = Attr(peer, TEE_ATTR_ECC_PUBLIC_VALUE_Y);
    TEE_Attribute p[2];
    TEE_InitRefAttribute(&p[0], TEE_ATTR_ECC_PUBLIC_VALUE_X, x.data(), static_cast<uint32_t>(x.size()));
    TEE_InitRefAttribute(&p[1], TEE_ATTR_ECC_PUBLIC_VALUE_Y, y.data(), static_cast<uint32_t>(y.size()));
    TEE_OperationHandle op = KeyedOp(TEE_ALG_ECDH_P256, TEE_MODE_DERIVE, own);
    Bytes s = DeriveSecret(op, p, 2);
    TEE_FreeOperation(op);
    return s;
  };
  Bytes ab = derive(a, b);
  // The secret is the X coordinate of the shared point, 32 bytes on P-256. The size check also
  // keeps two empty results from passing as agreement.
  EXPECT_EQ(ab.size(), 32u);
  EXPECT_EQ(ab, derive(b, a));
  // A key pair rebuilt from its private value, with placeholder X and Y
  // (the private bytes again), derives the same secret.
  Bytes d = Attr(a, TEE_ATTR_ECC_PRIVATE_VALUE);
  TEE_ObjectHandle rebuilt = TEE_HANDLE_NULL;
  ASSERT_EQ(TEE_AllocateTransientObject(TEE_TYPE_ECDH_KEYPAIR, 256, &rebuilt), TEE_SUCCESS);
  TEE_Attribute attrs[4];
  // A fixed 32 is right even if the private value starts with zero bytes, because GenerateEc pads
  // it to the coordinate width.
  TEE_InitRefAttribute(&attrs[0], TEE_ATTR_ECC_PRIVATE_VALUE, d.data(), 32);
  TEE_InitRefAttribute(&attrs[1], TEE_ATTR_ECC_PUBLIC_VALUE_X, d.data(), 32);
  TEE_InitRefAttribute(&attrs[2], TEE_ATTR_ECC_PUBLIC_VALUE_Y, d.data(), 32);
  TEE_InitValueAttribute(&attrs[3], TEE_ATTR_ECC_CURVE, 3, 0);
  ASSERT_EQ(TEE_PopulateTransientObject(rebuilt, attrs, 4), TEE_SUCCESS);
  EXPECT_EQ(derive(rebuilt, b), ab);
  TEE_FreeTransientObject(rebuilt);
  TEE_FreeTransientObject(a);
  TEE_FreeTransientObject(b);
}

TEST(TeeDerive, HkdfAndPbkdf2KnownAnswers) {
  // RFC 5869 test case 1.
  TEE_ObjectHandle ikm = SecretKey(TEE_TYPE_HKDF_IKM, Bytes(22, 0x0b), TEE_ATTR_HKDF_IKM);
  Bytes salt = Hex("000102030405060708090a0b0c"), info = Hex("f0f1f2f3f4f5f6f7f8f9");
  TEE_Attribute p[3];
  TEE_InitRefAttribute(&p[0], TEE_ATTR_HKDF_SALT, salt.data(), static_cast<uint32_t>(salt.size()));
  TEE_InitRefAttribute(&p[1], TEE_ATTR_HKDF_INFO, info.data(), static_cast<uint32_t>(info.size()));
  // HMAC-SHA256 yields 32 bytes a block, so 42 bytes take two blocks, with 10 bytes used from the
  // second. The case thus covers both chaining and cutting off.
  TEE_InitValueAttribute(&p[2], TEE_ATTR_HKDF_OKM_LENGTH, 42, 0);
  TEE_OperationHandle op = KeyedOp(TEE_ALG_HKDF_SHA256_DERIVE_KEY, TEE_MODE_DERIVE, ikm);
  EXPECT_EQ(ToHex(DeriveSecret(op, p, 3)),
            "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
  TEE_FreeOperation(op);
  TEE_FreeTransientObject(ikm);

  // RFC 6070: "password", "salt", 1 and 4096 iterations.
  TEE_ObjectHandle pw = SecretKey(TEE_TYPE_PBKDF2_PASSWORD, Str("password"), TEE_ATTR_PBKDF2_PASSWORD);
  Bytes s = Str("salt");
  for (auto c : {std::make_pair(1u, "0c60c80f961f0e71f3a9b524af6012062fe037a6"),
                 std::make_pair(4096u, "4b007901b765489abead49d926f721d065a429c1")}) {
    SCOPED_TRACE(c.first);
    TEE_Attribute q[3];
    TEE_InitRefAttribute(&q[0], TEE_ATTR_PBKDF2_SALT, s.data(), 4);
    TEE_InitValueAttribute(&q[1], TEE_ATTR_PBKDF2_ITERATION_COUNT, c.first, 0);
    // Twenty bytes are exactly one HMAC-SHA1 block, so the two cases differ in the iteration count
    // alone.
    TEE_InitValueAttribute(&q[2], TEE_ATTR_PBKDF2_DK_LENGTH, 20, 0);
    // A new operation for each count, on the same password object, which is freed after the loop.
    op = KeyedOp(TEE_ALG_PBKDF2_HMAC_SHA1_DERIVE_KEY, TEE_MODE_DERIVE, pw);
    EXPECT_EQ(ToHex(DeriveSecret(op, q, 3)), c.second);
    TEE_FreeOperation(op);
  }
  TEE_FreeTransientObject(pw);
}

}  // namespace
