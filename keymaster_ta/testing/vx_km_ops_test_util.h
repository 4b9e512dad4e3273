// The fixture of the key-operation handlers' tests: the TA entered
// directly, with an OpenSSL RSA and EC key per test program, and the command
// sequences the RSA tests share.
#ifndef KEYMASTER_TA_TESTING_VX_KM_OPS_TEST_UTIL_H_
#define KEYMASTER_TA_TESTING_VX_KM_OPS_TEST_UTIL_H_

#include <openssl/evp.h>

#include "keymaster_ta/include/keymaster_ta.h"
#include "keymaster_ta/testing/vx_km_test_util.h"
#include "keymaster_ta/vx_key_protect.h"

namespace vx_test {

inline constexpr uint32_t kSign = 2, kVerify = 3;
inline constexpr uint32_t kPadPss = 3, kPadPkcs1Sign = 5, kPadOaep = 2, kPadNone = 1;
inline constexpr uint32_t kSha256 = 4;

class KmOps : public vx_test::TaTest {
 protected:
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
    Bytes rec(algorithm == 1 ? sizeof(vx_rsa_key_t) : sizeof(vx_ec_key_t));
    Call c;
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
    TEE_Result r = Call().Val(0, purpose, padding).Val(1, kSha256)
                       .Run(KM_TA_CMD_HASH_BEGIN);
    if (r != TEE_SUCCESS) return r;
    const Bytes a(msg.begin(), msg.begin() + msg.size() / 2);
    const Bytes b(msg.begin() + msg.size() / 2, msg.end());
    for (const Bytes* part : {&a, &b}) {
      r = Call().In(0, *part).Run(KM_TA_CMD_HASH_UPDATE);
      if (r != TEE_SUCCESS) return r;
    }
    Call begin;
    r = begin.Val(0, purpose, padding).Val(1, kSha256).In(2, rec).Val(3, 7, 7)
            .Run(KM_TA_CMD_RSA_BEGIN);
    if (r != TEE_SUCCESS) return r;
    EXPECT_EQ(0u, begin.a(3));
    EXPECT_EQ(0u, begin.b(3));
    return Call().Val(0, purpose, padding).Val(1, kSha256).InOut(3, sig)
        .Run(KM_TA_CMD_RSA_FINISH);
  }

  // 125 and 127 without digest: input in p2, output in p3.
  TEE_Result RsaDirect(uint32_t purpose, uint32_t padding, uint32_t digest,
                       const Bytes& rec, const Bytes& in, Bytes* out) {
    TEE_Result r = Call().Val(0, purpose, padding).Val(1, digest).In(2, rec)
                       .Val(3, 0).Run(KM_TA_CMD_RSA_BEGIN);
    if (r != TEE_SUCCESS) return r;
    return Call().Val(0, purpose, padding).Val(1, digest).In(2, in)
        .InOut(3, out).Run(KM_TA_CMD_RSA_FINISH);
  }

  static inline EVP_PKEY* rsa_ = nullptr;
  static inline EVP_PKEY* ec_ = nullptr;
};

}  // namespace vx_test

#endif  // KEYMASTER_TA_TESTING_VX_KM_OPS_TEST_UTIL_H_
