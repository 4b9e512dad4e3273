// The ECDSA commands through the dispatcher, with OpenSSL as the
// independent party: signatures cross in both directions.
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
using vx_test::kSha256;
using vx_test::KmOps;

// Signs in the TA and verifies with OpenSSL, then the other way round, so an error shared by the
// TA's own signing and verifying would still show. The first test covers both the hashed path and
// digest 0, then the refusals; the second alternates two keys. Private keys travel as
// "type-specific" DER and public ones as SubjectPublicKeyInfo. Hash commands must run in order
// before the compute that consumes them.
TEST_F(KmOps, EcdsaCrossesWithOpenSsl) {
  const Bytes sec1 = vx_test::Encode(ec_, "type-specific");
  const Bytes spki = vx_test::Encode(ec_, "SubjectPublicKeyInfo");
  const Bytes msg = vx_test::Str("message signed with P-256");
  // Digest in the TA: 135, 136 (two parts), 132.
  ASSERT_EQ(TEE_SUCCESS, Call().Val(1, kSha256).Run(KM_TA_CMD_ECHASH_BEGIN));
  // Splits the message after "message", so the digest is right only if the hash state survives
  // between commands.
  ASSERT_EQ(TEE_SUCCESS, Call().In(0, Bytes(msg.begin(), msg.begin() + 7))
                             .Run(KM_TA_CMD_ECHASH_UPDATE));
  ASSERT_EQ(TEE_SUCCESS, Call().In(0, Bytes(msg.begin() + 7, msg.end()))
                             .Run(KM_TA_CMD_ECHASH_UPDATE));
  // A DER signature for P-256 takes at most 72 bytes, so 80 leaves room.
  Bytes sig(80);
  Call sign;
  ASSERT_EQ(TEE_SUCCESS, sign.In(0, sec1).Val(1, kSha256, kSign).Out(3, &sig)
                             .Run(KM_TA_CMD_ECDSA_COMPUTE));
  // The handler reports the length twice, in value slot 1 and in the size of slot 3; both must
  // agree.
  EXPECT_EQ(sig.size(), sign.a(1));
  EXPECT_TRUE(vx_test::OsslVerify(ec_, 0, msg, sig));

  // Digest 0: the message is signed as given (here a SHA-256 digest).
  Bytes sig0(80);
  // OpenSSL hashes msg itself when verifying, so passing the SHA-256 digest in slot 2 must give an
  // equally valid signature.
  ASSERT_EQ(TEE_SUCCESS, Call().In(0, sec1).Val(1, 0, kSign)
                             .In(2, vx_test::Sha256(msg)).Out(3, &sig0)
                             .Run(KM_TA_CMD_ECDSA_COMPUTE));
  EXPECT_TRUE(vx_test::OsslVerify(ec_, 0, msg, sig0));

  // OpenSSL signs, the TA verifies with the public key.
  Bytes theirs = vx_test::OsslSign(ec_, 0, msg);
  ASSERT_EQ(TEE_SUCCESS, Call().Val(1, kSha256).Run(KM_TA_CMD_ECHASH_BEGIN));
  ASSERT_EQ(TEE_SUCCESS, Call().In(0, msg).Run(KM_TA_CMD_ECHASH_UPDATE));
  EXPECT_EQ(TEE_SUCCESS, Call().In(0, spki).Val(1, kSha256, kVerify)
                             .In(3, theirs).Run(KM_TA_CMD_ECDSA_COMPUTE));
  // The last byte belongs to the s value, so the DER structure stays intact and only the signature
  // check can fail.
  theirs[theirs.size() - 1] ^= 1;
  // Uses digest 0 because the previous compute consumed the hash; slot 2 carries the digest
  // instead.
  EXPECT_EQ(TEE_ERROR_SIGNATURE_INVALID,
            Call().In(0, spki).Val(1, 0, kVerify).In(2, vx_test::Sha256(msg))
                .In(3, theirs).Run(KM_TA_CMD_ECDSA_COMPUTE));

  Bytes empty;
  EXPECT_EQ(TEE_ERROR_BAD_PARAMETERS, Call().In(0, spki).Val(1, 0, kVerify)
                                          .Out(3, &empty)
                                          .Run(KM_TA_CMD_ECDSA_COMPUTE));
  // Purpose 4 is the first value above KM_PURPOSE_VERIFY (3).
  EXPECT_EQ(TEE_ERROR_BAD_PARAMETERS, Call().In(0, sec1).Val(1, 0, 4)
                                          .Out(3, &sig)
                                          .Run(KM_TA_CMD_ECDSA_COMPUTE));
  EXPECT_EQ(TEE_ERROR_BAD_PARAMETERS, Call().Val(1, 1).Run(KM_TA_CMD_ECHASH_BEGIN));
}

// Two keys in turn: each signature is made with the key its command
// carried (the instance keeps the objects of the last keys).
TEST_F(KmOps, EcdsaKeysInTurnSignWithTheirOwnKey) {
  vx_test::Pkey other = vx_test::GenEc("P-256");
  EVP_PKEY* keys[] = {ec_, other.get()};
  const Bytes msg = vx_test::Str("message signed with P-256");
  for (int round = 0; round < 5; ++round) {
    // Rounds 0 to 4 pick keys 0, 1, 0, 0, 1, which covers a switch in each direction and a repeat.
    EVP_PKEY* key = keys[round % 3 == 1];
    Bytes sig(80);
    ASSERT_EQ(TEE_SUCCESS, Call().In(0, vx_test::Encode(key, "type-specific"))
                               .Val(1, 0, kSign).In(2, vx_test::Sha256(msg))
                               .Out(3, &sig).Run(KM_TA_CMD_ECDSA_COMPUTE));
    EXPECT_TRUE(vx_test::OsslVerify(key, 0, msg, sig)) << "round " << round;
    // The index picks the key not used: 1 when key is ec_, otherwise 0. A stale key object would
    // make this check or the one before it fail.
    EXPECT_FALSE(vx_test::OsslVerify(keys[key == ec_], 0, msg, sig))
        << "round " << round;
  }
}

}  // namespace
