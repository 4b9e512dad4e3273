// The mapping of the commands' algorithm, padding and curve ids, and of
// the result codes of the AES commands.
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/rsa.h>
#include <string.h>

#include "keymaster_ta/include/keymaster_ta.h"
#include "keymaster_ta/testing/vx_km_test_util.h"
#include "keymaster_ta/vx_key_protect.h"
#include "keymaster_ta/vx_km_common.h"

namespace {


// The expected codes are written as numbers, not as the KM_ERROR names, so a changed constant
// shows up here.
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

// Each row is digest, padding, purpose and the expected id. Rows that differ in one column show
// which inputs matter: digest 6 does not disturb PKCS#1 encryption, but digest 4 without padding
// cannot sign.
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
    // Id 0 is used only in this table; the function itself reports such a row through its result.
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
  // OAEP carries a digest too, but it is no signature, so there is none to report.
  EXPECT_EQ(0u, vx_tee_km_rsa_digest_alg(TEE_ALG_RSAES_PKCS1_OAEP_MGF1_SHA256));
}

// Checks the composed ids digit by digit and the ends of the curve range.
TEST(KmMapping, EcdsaAlgorithmsAndCurves) {
  // The last call below writes an error trace, so the capture has to live to the end of the test.
  vx_test::TraceCapture quiet;
  EXPECT_EQ(0x70034041u, vx_tee_km_ecdsa_alg(4, 256));
  // 521 bits is curve 5: 0x70000041 + 0x50000 + 0x6000.
  EXPECT_EQ(0x70056041u, vx_tee_km_ecdsa_alg(6, 521));
  EXPECT_EQ(0x70030041u, vx_tee_km_ecdsa_alg(0, 256));
  EXPECT_EQ(0x70003041u, vx_tee_km_ecdsa_alg(1, 256));  // MD5: fallback id
  // 255 is no supported key size, so even a valid digest ends at the fallback id.
  EXPECT_EQ(0x70003041u, vx_tee_km_ecdsa_alg(4, 255));
  EXPECT_EQ(2, get_ecdsa_curve(0));
  EXPECT_EQ(5, get_ecdsa_curve(3));
  EXPECT_EQ(-1, get_ecdsa_curve(4));
}

}  // namespace
