// One-shot operations of the crypto layer against OpenSSL and published
// known answers.
#include "keymaster_ta/vx_crypto.h"

#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "keymaster_ta/vx_crypto_internal.h"
#include "keymaster_ta/testing/vx_crypto_test_util.h"
#include "keymaster_ta/testing/vx_test_util.h"

namespace {

using vx_test::Bytes;
using vx_test::Ctx;
using vx_test::Hex;
using vx_test::OpensslAes;
using vx_test::Random;
using vx_test::TraceCapture;

// Both one-shot ciphers run over the same 36 bytes, which are two AES blocks and 4 bytes.
// vx_cipher_crypto refuses a ragged length even for CTR. aes_crypto takes one for CTR and, for
// CTS, refuses 32 bytes because no partial block is left to steal for.
TEST(OneShot, CipherLengthRules) {
  const Bytes key = Random(16, 60), iv = Random(16, 61), in = Random(36, 62);
  Bytes out(36);
  struct Case {
    const char* name;
    bool aes_only;
    uint32_t algorithm;
    uint32_t len;
    TEE_Result want;
  };
  const Case cases[] = {
      {"CBC whole blocks", false, TEE_ALG_AES_CBC_NOPAD, 32, TEE_SUCCESS},
      {"CBC ragged", false, TEE_ALG_AES_CBC_NOPAD, 20,
       TEE_ERROR_BAD_PARAMETERS},
      {"CTR ragged, general", false, TEE_ALG_AES_CTR, 36,
       TEE_ERROR_BAD_PARAMETERS},
      {"CTR ragged, AES", true, TEE_ALG_AES_CTR, 36, TEE_SUCCESS},
      {"CTS ragged", true, TEE_ALG_AES_CTS, 36, TEE_SUCCESS},
      {"CTS whole blocks", true, TEE_ALG_AES_CTS, 32, TEE_ERROR_BAD_PARAMETERS},
      {"DES for AES", true, TEE_ALG_DES_CBC_NOPAD, 32,
       TEE_ERROR_BAD_PARAMETERS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TEE_Result res =
        c.aes_only
            ? aes_crypto(in.data(), out.data(), c.len, key.data(), 16,
                         iv.data(), c.algorithm, VX_MODE_ENCRYPT)
            : vx_cipher_crypto(in.data(), out.data(), c.len, key.data(), 16,
                               iv.data(), c.algorithm, VX_MODE_ENCRYPT);
    EXPECT_EQ(c.want, res);
  }
  // CTR runs once more because the loop shares one output buffer: the last case that succeeded was
  // CTS, so its bytes would be compared otherwise.
  ASSERT_EQ(TEE_SUCCESS,
            aes_crypto(in.data(), out.data(), 36, key.data(), 16, iv.data(),
                       TEE_ALG_AES_CTR, VX_MODE_ENCRYPT));
  EXPECT_EQ(OpensslAes("CTR", key, iv, in, true, false), out);
}

TEST(OneShot, DerivationsMatchPublishedVectors) {
  // RFC 6070 (PBKDF2-HMAC-SHA1), c = 2, and RFC 5869 test case 1 (HKDF-SHA256).
  const std::string password = "password", salt = "salt";
  // 20 bytes are exactly one SHA-1 output, so the derivation needs a single PBKDF2 block.
  Bytes dk(20);
  ASSERT_EQ(
      TEE_SUCCESS,
      vx_pkcs5_pbkdf2_hmac(reinterpret_cast<const uint8_t*>(password.data()), 8,
                           reinterpret_cast<const uint8_t*>(salt.data()), 4, 2,
                           TEE_ALG_PBKDF2_HMAC_SHA1_DERIVE_KEY, 20, dk.data()));
  EXPECT_EQ(Hex("ea6c014dc72d6f8ccd1ed92ace1d41f0d8de8957"), dk);
  // The salt is null with length 0 and the iteration count is 0 as well, so this shows that the
  // combination is refused, not which of the two is the reason.
  EXPECT_EQ(TEE_ERROR_BAD_PARAMETERS,
            vx_pkcs5_pbkdf2_hmac(
                reinterpret_cast<const uint8_t*>(password.data()), 8, nullptr,
                0, 0, TEE_ALG_PBKDF2_HMAC_SHA1_DERIVE_KEY, 20, dk.data()));
  const Bytes ikm(22, 0x0b), hsalt = Hex("000102030405060708090a0b0c");
  const Bytes info = Hex("f0f1f2f3f4f5f6f7f8f9");
  // 42 bytes take two rounds of HKDF expansion with SHA-256: 32 from the first and 10 from the
  // second.
  Bytes okm(42);
  ASSERT_EQ(TEE_SUCCESS,
            vx_hkdf_genkey(ikm.data(), 22, hsalt.data(), 13, info.data(), 10,
                           TEE_ALG_HKDF_SHA256_DERIVE_KEY, 42, okm.data()));
  EXPECT_EQ(
      Hex("3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf"
          "34007208d5b887185865"),
      okm);
  // HKDF can expand to at most 255 hash outputs, here 255 * 32 = 8160 bytes. The call asks for
  // 8161 while okm holds 42, so the refusal has to come before any output is written.
  EXPECT_EQ(
      TEE_ERROR_BAD_PARAMETERS,
      vx_hkdf_genkey(ikm.data(), 22, nullptr, 0, nullptr, 0,
                     TEE_ALG_HKDF_SHA256_DERIVE_KEY, 255 * 32 + 1, okm.data()));
}

// Each side combines its own private scalar with the other's public point. Both products are the
// same point, so the two 32-byte secrets must be equal.
TEST(OneShot, EcdhAgreesBothWaysAndRefusesAPointOffTheCurve) {
  vx_ec_key_t a, b;
  ASSERT_EQ(TEE_SUCCESS, vx_gen_ec_key(&a, 256, 3));
  ASSERT_EQ(TEE_SUCCESS, vx_gen_ec_key(&b, 256, 3));
  Bytes ab(32), ba(32);
  ASSERT_EQ(TEE_SUCCESS, vx_ecdh_genkey(a.d, b.x, b.y, TEE_ALG_ECDH_P256, 3,
                                        256, ab.data()));
  ASSERT_EQ(TEE_SUCCESS, vx_ecdh_genkey(b.d, a.x, a.y, TEE_ALG_ECDH_P256, 3,
                                        256, ba.data()));
  EXPECT_EQ(ab, ba);
  uint8_t off[32];
  memcpy(off, b.y, 32);
  // The coordinates are big-endian, so this changes y by one. For a given x the curve has just y
  // and p - y, and the altered value is neither, save by a negligible chance.
  off[31] ^= 1;
  TraceCapture trace;
  EXPECT_NE(TEE_SUCCESS, vx_ecdh_genkey(a.d, b.x, off, TEE_ALG_ECDH_P256, 3,
                                        256, ab.data()));
}

TEST(OneShot, AsymmetricOneShotsRoundTrip) {
  vx_rsa_key_t rsa;
  // The size argument is in bytes: 128 makes a 1024-bit key, which is why the buffers below hold
  // 128.
  ASSERT_EQ(TEE_SUCCESS, vx_gen_rsa_key(&rsa, 128, 65537));
  const Bytes msg = Random(20, 70);
  Bytes ct(128), pt(128);
  // The length is the capacity on entry and the size written on return, so it is set anew before
  // signing.
  uint32_t len = 128;
  // OAEP with SHA-1 takes 2 * 20 + 2 = 42 bytes of the block, leaving up to 86 for the message; 20
  // fit.
  ASSERT_EQ(TEE_SUCCESS,
            vx_rsa_crypto(msg.data(), ct.data(), 20, &len, &rsa,
                          TEE_ALG_RSAES_PKCS1_OAEP_MGF1_SHA1, VX_MODE_ENCRYPT));
  uint32_t pt_len = 128;
  ASSERT_EQ(TEE_SUCCESS,
            vx_rsa_crypto(ct.data(), pt.data(), len, &pt_len, &rsa,
                          TEE_ALG_RSAES_PKCS1_OAEP_MGF1_SHA1, VX_MODE_DECRYPT));
  EXPECT_EQ(msg, Bytes(pt.begin(), pt.begin() + pt_len));
  Bytes sig(128);
  len = 128;
  ASSERT_EQ(TEE_SUCCESS,
            vx_rsa_sign(msg.data(), sig.data(), 20, &len, &rsa, 20,
                        TEE_ALG_RSASSA_PKCS1_PSS_MGF1_SHA1, VX_MODE_SIGN));
  EXPECT_EQ(TEE_SUCCESS,
            vx_rsa_sign(msg.data(), sig.data(), 20, &len, &rsa, 20,
                        TEE_ALG_RSASSA_PKCS1_PSS_MGF1_SHA1, VX_MODE_VERIFY));
  // Encryption and decryption are what vx_rsa_crypto accepts; a signing mode is refused even with
  // an algorithm it knows.
  EXPECT_EQ(TEE_ERROR_BAD_PARAMETERS,
            vx_rsa_crypto(msg.data(), ct.data(), 20, &len, &rsa,
                          TEE_ALG_RSAES_PKCS1_V1_5, VX_MODE_SIGN));

  vx_ec_key_t ec;
  ASSERT_EQ(TEE_SUCCESS, vx_gen_ec_key(&ec, 384, 4));
  const Bytes digest = Random(48, 71);
  // Two 48-byte numbers for P-384. This one-shot writes them at fixed width, not in DER.
  Bytes raw(96);
  len = 96;
  ASSERT_EQ(TEE_SUCCESS,
            vx_ecdsa_sign(digest.data(), raw.data(), 48, &len, &ec,
                          TEE_ALG_ECDSA_P384_SHA384, VX_MODE_SIGN));
  EXPECT_EQ(96u, len);  // raw r||s
  EXPECT_EQ(TEE_SUCCESS,
            vx_ecdsa_sign(digest.data(), raw.data(), 48, &len, &ec,
                          TEE_ALG_ECDSA_P384_SHA384, VX_MODE_VERIFY));
  // Byte 10 lies in r, which fills bytes 0 to 47; the length stays right, so the refusal is about
  // the value.
  raw[10] ^= 1;
  EXPECT_EQ(TEE_ERROR_SIGNATURE_INVALID,
            vx_ecdsa_sign(digest.data(), raw.data(), 48, &len, &ec,
                          TEE_ALG_ECDSA_P384_SHA384, VX_MODE_VERIFY));
}

}  // namespace
