// The AES commands through the dispatcher, with OpenSSL as the independent
// party: ciphertexts cross in both directions, and the mapped error codes.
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
using vx_test::KmOps;

// Checks the TA's AES begin, update and finish commands against OpenSSL. Each Call is one command
// through the dispatcher, so the operation opened by begin has to live on in the TA until finish,
// and the order begin, update, finish matters. The first test runs GCM, where the header goes in
// before the text; the second runs CBC with padding and then the error returns. Begin reports TEE
// results, whereas update and finish report keymaster codes, which is why the expected values
// differ in kind.
TEST_F(KmOps, AesGcmCrossesWithOpenSsl) {
  // 45 bytes are two whole AES blocks and 13 more, so the message ends in a partial block.
  const Bytes key = vx_test::RandomBytes(16, 1), nonce = vx_test::RandomBytes(12, 2);
  const Bytes aad = vx_test::Str("header"), pt = vx_test::RandomBytes(45, 3);
  // TA encrypts, OpenSSL decrypts.
  ASSERT_EQ(TEE_SUCCESS, Call().Val(0, 0, 32).In(1, key).In(2, nonce)
                             .Val(3, 16, 0).Run(KM_TA_CMD_AES_BEGIN));
  // The third value tells the TA what the input is: 1 for additional authenticated data, 0 for
  // text. The header has to precede the text in GCM.
  EXPECT_EQ(0u, Call().Val(0, 32, 1).In(1, aad).Run(KM_TA_CMD_AES_UPDATE));
  Bytes ct(64);
  ASSERT_EQ(0u, Call().Val(0, 32, 0).In(1, pt).Out(2, &ct)
                    .Run(KM_TA_CMD_AES_UPDATE));
  Bytes rest(64), tag(16);
  ASSERT_EQ(0u, Call().Val(0, 32).Out(2, &rest).Out(3, &tag)
                    .Run(KM_TA_CMD_AES_FINISH));
  // The TA may hold bytes back until finish, so the ciphertext is the update output followed by
  // the finish output. This relies on Out trimming each 64-byte buffer to the length reported.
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
  for (bool corrupt : {false, true}) {
    SCOPED_TRACE(corrupt);
    Bytes t = otag;
    // One flipped bit in the tag is enough; key, nonce, header and ciphertext stay right, so the
    // tag alone can cause the failure.
    if (corrupt) t[0] ^= 0x80;
    ASSERT_EQ(TEE_SUCCESS, Call().Val(0, 1, 32).In(1, key).In(2, nonce)
                               .Val(3, 16, 0).Run(KM_TA_CMD_AES_BEGIN));
    EXPECT_EQ(0u, Call().Val(0, 32, 1).In(1, aad).Run(KM_TA_CMD_AES_UPDATE));
    Bytes out(64), tail(64);
    // Update succeeds in the corrupt pass too, since the tag is handed over only at finish.
    ASSERT_EQ(0u, Call().Val(0, 32, 0).In(1, oct).Out(2, &out)
                      .Run(KM_TA_CMD_AES_UPDATE));
    // Slot 3 carries the tag in this direction, where encryption received it there.
    const TEE_Result r = Call().Val(0, 32).Out(2, &tail).InOut(3, &t)
                             .Run(KM_TA_CMD_AES_FINISH);
    if (corrupt) {
      // -30 is KM_ERROR_VERIFICATION_FAILED; the cast is needed because TEE_Result is unsigned.
      EXPECT_EQ(static_cast<TEE_Result>(-30), r);
    } else {
      EXPECT_EQ(0u, r);
      out.insert(out.end(), tail.begin(), tail.end());
      EXPECT_EQ(pt, out);
    }
  }
}

TEST_F(KmOps, AesCbcCrossesWithOpenSslAndMapsErrors) {
  const Bytes key = vx_test::RandomBytes(32, 4), iv = vx_test::RandomBytes(16, 5);
  // 37 bytes are not a multiple of 16, so PKCS#7 adds 11 bytes and the ciphertext is 48 long.
  const Bytes pt = vx_test::RandomBytes(37, 6);
  // Runs a whole CBC operation with PKCS#7 padding (64) and gathers its output. A failed ASSERT
  // leaves only this lambda, not the test, so the comparisons after it still run.
  auto run = [&](uint32_t purpose, const Bytes& in, Bytes* out) {
    ASSERT_EQ(TEE_SUCCESS, Call().Val(0, purpose, 2).In(1, key).In(2, iv)
                               .Val(3, 0, 64).Run(KM_TA_CMD_AES_BEGIN));
    out->clear();
    // 37 bytes go in as 10, 10, 10 and 7, and 48 as four tens and 8. No piece fills a block, so
    // the TA must carry bytes from one update to the next.
    for (size_t at = 0; at < in.size(); at += 10) {  // uneven pieces
      const Bytes part(in.begin() + at,
                       in.begin() + std::min(in.size(), at + 10));
      Bytes o(64);
      ASSERT_EQ(0u, Call().Val(0, 2).In(1, part).Out(2, &o)
                        .Run(KM_TA_CMD_AES_UPDATE));
      out->insert(out->end(), o.begin(), o.end());
    }
    Bytes o(64);
    ASSERT_EQ(0u, Call().Val(0, 2).Out(2, &o).Run(KM_TA_CMD_AES_FINISH));
    out->insert(out->end(), o.begin(), o.end());
  };
  Bytes ct, back;
  run(0, pt, &ct);
  bool ok = false;
  EXPECT_EQ(pt, vx_test::OsslAes("aes-256-cbc", false, key, iv, ct, {}, nullptr, &ok));
  EXPECT_TRUE(ok);
  const Bytes oct = vx_test::OsslAes("aes-256-cbc", true, key, iv, pt, {}, nullptr, &ok);
  run(1, oct, &back);
  EXPECT_EQ(pt, back);

  // Input errors come back as keymaster codes.
  ASSERT_EQ(TEE_SUCCESS, Call().Val(0, 0, 2).In(1, key).In(2, iv).Val(3, 0, 64)
                             .Run(KM_TA_CMD_AES_BEGIN));
  Bytes o(64);
  // A null buffer that claims 5 bytes gives KM_ERROR_INVALID_INPUT_LENGTH.
  EXPECT_EQ(static_cast<TEE_Result>(-21), Call().Val(0, 2).Raw(1, nullptr, 5)
                                              .Out(2, &o)
                                              .Run(KM_TA_CMD_AES_UPDATE));
  // A PKCS#7 decryption whose padding is wrong: INVALID_ARGUMENT.
  ASSERT_EQ(TEE_SUCCESS, Call().Val(0, 1, 2).In(1, key).In(2, iv).Val(3, 0, 64)
                             .Run(KM_TA_CMD_AES_BEGIN));
  const Bytes noise = vx_test::RandomBytes(16, 77);
  Bytes d(64), f(64);
  // Update must not complain yet, as the padding can be judged only once finish marks the last
  // block.
  ASSERT_EQ(0u, Call().Val(0, 2).In(1, noise).Out(2, &d).Run(KM_TA_CMD_AES_UPDATE));
  const TEE_Result r = Call().Val(0, 2).Out(2, &f).Run(KM_TA_CMD_AES_FINISH);
  EXPECT_TRUE(r == static_cast<TEE_Result>(-38) || r == 0u) << r;  // 1/256 valid
  // Begin refuses an IV shorter than a block and an unknown mode.
  const Bytes short_iv(8, 0);
  EXPECT_EQ(TEE_ERROR_BAD_PARAMETERS, Call().Val(0, 0, 2).In(1, key)
                                          .In(2, short_iv).Val(3, 0, 64)
                                          .Run(KM_TA_CMD_AES_BEGIN));
  // Mode 4 lies in the gap between KM_MODE_CTR (3) and KM_MODE_GCM (32).
  EXPECT_EQ(TEE_ERROR_BAD_PARAMETERS, Call().Val(0, 0, 4).In(1, key).In(2, iv)
                                          .Val(3, 0, 64)
                                          .Run(KM_TA_CMD_AES_BEGIN));
}

}  // namespace
