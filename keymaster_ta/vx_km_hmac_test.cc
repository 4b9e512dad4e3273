// The HMAC commands through the dispatcher against OpenSSL.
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
using vx_test::kSha256;
using vx_test::KmOps;

// Runs both ways to an HMAC: begin, update and finish as separate calls, so the TA must hold key
// and state between them, and the single command 137, which needs no begin.
TEST_F(KmOps, HmacMatchesOpenSsl) {
  const Bytes key = vx_test::RandomBytes(100, 8);  // longer than a block
  const Bytes msg = vx_test::RandomBytes(300, 9);
  ASSERT_EQ(TEE_SUCCESS, Call().In(0, key).Val(1, kSha256)
                             .Run(KM_TA_CMD_HMAC_BEGIN));
  ASSERT_EQ(TEE_SUCCESS, Call().In(0, msg).Run(KM_TA_CMD_HMAC_UPDATE));
  // Twice the tag size, so the true length has to come back in p3.a; mac is cut to those 32 bytes
  // before the comparison.
  Bytes mac(64);
  Call fin;
  ASSERT_EQ(TEE_SUCCESS, fin.Out(2, &mac).Val(3, 64).Run(KM_TA_CMD_HMAC_FINISH));
  EXPECT_EQ(32u, fin.a(3));
  mac.resize(fin.a(3));
  EXPECT_EQ(vx_test::OsslHmacSha256(key.data(), key.size(), msg), mac);
  // Digest 1 is MD5 in the numbering of the mapping code, and begin refuses it.
  EXPECT_EQ(TEE_ERROR_BAD_PARAMETERS, Call().In(0, key).Val(1, 1)
                                          .Run(KM_TA_CMD_HMAC_BEGIN));

  // Command 137: HMAC-SHA-256 of both parts under the wrapping key.
  const Bytes p0 = vx_test::Str("first part "), p1 = vx_test::Str("second part");
  Bytes m(32);
  Call c;
  ASSERT_EQ(TEE_SUCCESS, c.In(0, p0).In(1, p1).Out(2, &m).Val(3, 0)
                             .Run(KM_TA_CMD_COMPUTE_HMAC));
  EXPECT_EQ(32u, c.a(3));
  // Only the first 16 bytes of the wrapping key enter the HMAC, and the border between p0 and p1
  // leaves no mark in the result.
  EXPECT_EQ(vx_test::OsslHmacSha256(keyblob_wrapping_key, 16,
                                    vx_test::Cat({p0, p1})),
            m);
  // One byte less than a SHA-256 tag.
  Bytes small(31);
  EXPECT_EQ(TEE_ERROR_SHORT_BUFFER, Call().In(0, p0).In(1, p1).Out(2, &small)
                                        .Val(3, 0).Run(KM_TA_CMD_COMPUTE_HMAC));
}

}  // namespace
