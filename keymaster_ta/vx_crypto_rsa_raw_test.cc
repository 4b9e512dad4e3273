// The raw RSA that the TA does itself against the host TEE's raw calls.
#include "keymaster_ta/vx_crypto.h"

#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "keymaster_ta/vx_crypto_internal.h"
#include "keymaster_ta/testing/vx_crypto_test_util.h"
#include "keymaster_ta/testing/vx_test_util.h"

namespace {

using vx_test::Bytes;
using vx_test::RsaTest;

// The raw RSA that the TA does itself on a TEE without the raw calls
// (OP-TEE) gives the same bytes and result codes as the host TEE's
// TEE_AsymmetricPrivateEncrypt and TEE_AsymmetricPublicDecrypt.
TEST_F(RsaTest, OwnRawRsaMatchesTheTeeExtension) {
  const vx_rsa_key_t& k = *key_;
  TEE_Attribute attrs[3];
  TEE_InitRefAttribute(&attrs[0], TEE_ATTR_RSA_MODULUS, k.n, k.n_len);
  TEE_InitRefAttribute(&attrs[1], TEE_ATTR_RSA_PUBLIC_EXPONENT, k.e, k.e_len);
  TEE_InitRefAttribute(&attrs[2], TEE_ATTR_RSA_PRIVATE_EXPONENT, k.d, k.d_len);
  const uint32_t bits = k.n_len * 8u;
  auto op_for = [&](uint32_t algorithm, uint32_t mode, TEE_OperationHandle* op,
                    TEE_ObjectHandle* obj) {
    ASSERT_EQ(TEE_SUCCESS,
              vx_setup_key_op("test", TEE_TYPE_RSA_KEYPAIR, bits, attrs, 3,
                              algorithm, mode, bits, op, obj));
  };
  TEE_OperationHandle nopad_priv, nopad_pub, ext_op;
  TEE_ObjectHandle priv_key, pub_key, ext_key;
  op_for(TEE_ALG_RSA_NOPAD, TEE_MODE_DECRYPT, &nopad_priv, &priv_key);
  op_for(TEE_ALG_RSA_NOPAD, TEE_MODE_ENCRYPT, &nopad_pub, &pub_key);
  const Bytes above_n(k.n_len, 0xFF);
  Bytes below_n(k.n_len, 0x00);
  below_n[1] = 0x5A, below_n[k.n_len - 1] = 1;
  const struct {
    bool pkcs1;
    Bytes in;
  } cases[] = {{true, {}},
               {true, Bytes(32, 0x33)},
               {true, Bytes(k.n_len - 11, 0x44)},
               {true, Bytes(k.n_len - 10, 0x44)},  // too long for the padding
               {false, {0x00, 0x12, 0x34}},
               {false, below_n},
               {false, above_n},                  // not below the modulus
               {false, Bytes(k.n_len + 1, 0x01)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.pkcs1) + "/" + std::to_string(c.in.size()));
    const uint32_t alg = c.pkcs1 ? TEE_ALG_RSAES_PKCS1_V1_5 : TEE_ALG_RSA_NOPAD;
    const uint8_t* in = c.in.empty() ? nullptr : c.in.data();
    const uint32_t in_len = static_cast<uint32_t>(c.in.size());
    Bytes want(512), got(512);
    uint32_t want_len = 512, got_len = 512;
    op_for(alg, TEE_MODE_SIGN, &ext_op, &ext_key);
    const TEE_Result want_res = TEE_AsymmetricPrivateEncrypt(
        ext_op, nullptr, 0, in, in_len, want.data(), &want_len);
    TEE_FreeOperation(ext_op);
    TEE_FreeTransientObject(ext_key);
    EXPECT_EQ(want_res, vx_rsa_raw_private_encrypt(nopad_priv, priv_key, c.pkcs1, in,
                                                   in_len, got.data(), &got_len));
    if (want_res != TEE_SUCCESS) continue;
    want.resize(want_len);
    got.resize(got_len);
    EXPECT_EQ(want, got);
    // Back with the public key: the extension and the TA agree again, on
    // the signature and on a corrupted one.
    for (int corrupt = 0; corrupt < 2; ++corrupt) {
      Bytes sig = got;
      if (corrupt) sig[sig.size() / 2] ^= 0x40;
      Bytes w(512), g(512);
      uint32_t wl = 512, gl = 512;
      op_for(alg, TEE_MODE_VERIFY, &ext_op, &ext_key);
      const TEE_Result wr = TEE_AsymmetricPublicDecrypt(
          ext_op, nullptr, 0, sig.data(), static_cast<uint32_t>(sig.size()), w.data(), &wl);
      TEE_FreeOperation(ext_op);
      TEE_FreeTransientObject(ext_key);
      EXPECT_EQ(wr, vx_rsa_raw_public_decrypt(nopad_pub, pub_key, c.pkcs1, sig.data(),
                                              static_cast<uint32_t>(sig.size()), g.data(),
                                              &gl));
      if (wr != TEE_SUCCESS) continue;
      w.resize(wl);
      g.resize(gl);
      EXPECT_EQ(w, g);
      if (!corrupt) {
        EXPECT_EQ(c.pkcs1 ? c.in : w, g);
      }
    }
  }
  // A capacity below the result: TEE_ERROR_SHORT_BUFFER and the size needed.
  Bytes small(10);
  uint32_t small_len = 10;
  EXPECT_EQ(TEE_ERROR_SHORT_BUFFER,
            vx_rsa_raw_private_encrypt(nopad_priv, priv_key, true, small.data(), 10,
                                       small.data(), &small_len));
  EXPECT_EQ(k.n_len, small_len);
  TEE_FreeOperation(nopad_priv);
  TEE_FreeOperation(nopad_pub);
  TEE_FreeTransientObject(priv_key);
  TEE_FreeTransientObject(pub_key);
}

}  // namespace
