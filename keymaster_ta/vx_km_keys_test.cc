// Key generation, import and records through the dispatcher, with OpenSSL
// as the independent party: keys the TA makes parse in OpenSSL.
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
using vx_test::Pkey;
using vx_test::kSign;
using vx_test::kPadPkcs1Sign;
using vx_test::KmOps;

// For RSA the size of p0 is both the wanted key length in bits and the room for the DER. The
// PKCS#1 blob of a 2048-bit key takes about 1200 bytes, so it fits, and the handler shrinks p0 to
// the real length.
TEST_F(KmOps, GeneratedRsaKeyParsesAndExportsForOpenSsl) {
  Bytes key(2048);  // capacity = key size in bits
  ASSERT_EQ(TEE_SUCCESS,
            Call().Out(0, &key).Val(2, 1, 65537).Run(KM_TA_CMD_GENERATE_KEY));
  Pkey parsed = vx_test::Decode(key, "RSA", "type-specific", false);
  ASSERT_NE(nullptr, parsed);
  EXPECT_EQ(2048, EVP_PKEY_get_bits(parsed.get()));
  // 65537 is 0x010001, three bytes.
  EXPECT_EQ(Bytes({0x01, 0x00, 0x01}), vx_test::BnParam(parsed.get(), "e"));
  // OpenSSL's own encoding is the same bytes: the blob is plain DER.
  EXPECT_EQ(vx_test::Encode(parsed.get(), "type-specific"), key);

  Bytes spki(512);
  // The key goes in as PKCS#1, so this also covers the second attempt of the export handler, which
  // turns to the RSA private-key decoder once the PKCS#8 decoder reports TEE_ERROR_BAD_FORMAT.
  ASSERT_EQ(TEE_SUCCESS, Call().Val(0, 1).In(1, key).Out(2, &spki)
                             .Run(KM_TA_CMD_EXPORT_KEY));
  EXPECT_EQ(vx_test::Encode(parsed.get(), "SubjectPublicKeyInfo"), spki);
  EXPECT_NE(nullptr, vx_test::Decode(spki, "RSA", "SubjectPublicKeyInfo", true));

  Bytes bad(2048);
  // Exponent 5 is refused, and generate_rsa hands the error code back unchanged.
  EXPECT_EQ(TEE_ERROR_BAD_PARAMETERS,
            Call().Out(0, &bad).Val(2, 1, 5).Run(KM_TA_CMD_GENERATE_KEY));
}

// The EC counterpart: p0 again gives the bits, p2.a is 3 for EC and p2.b is the curve number.
// Curve 1 becomes 3 in get_ecdsa_curve, which must come out as P-256.
TEST_F(KmOps, GeneratedEcKeyParsesAndExportsForOpenSsl) {
  Bytes key(256);
  ASSERT_EQ(TEE_SUCCESS,
            Call().Out(0, &key).Val(2, 3, 1).Run(KM_TA_CMD_GENERATE_KEY));
  Pkey parsed = vx_test::Decode(key, "EC", "type-specific", false);
  ASSERT_NE(nullptr, parsed);
  char group[32] = {};
  EVP_PKEY_get_utf8_string_param(parsed.get(), OSSL_PKEY_PARAM_GROUP_NAME,
                                 group, sizeof(group), nullptr);
  // OpenSSL's name for P-256.
  EXPECT_STREQ("prime256v1", group);
  EXPECT_EQ(vx_test::Encode(parsed.get(), "type-specific"), key);

  Bytes spki(256);
  ASSERT_EQ(TEE_SUCCESS, Call().Val(0, 3).In(1, key).Out(2, &spki)
                             .Run(KM_TA_CMD_EXPORT_KEY));
  EXPECT_EQ(vx_test::Encode(parsed.get(), "SubjectPublicKeyInfo"), spki);

  Bytes bad(256);
  // The curve numbers end at 3, so get_ecdsa_curve returns -1 and generate_ec stops before it
  // allocates a record.
  EXPECT_EQ(TEE_ERROR_BAD_PARAMETERS,
            Call().Out(0, &bad).Val(2, 3, 4).Run(KM_TA_CMD_GENERATE_KEY));
  // Algorithm 32 has no KeySteps entry; export refuses it before looking at the key.
  EXPECT_EQ(TEE_ERROR_CORRUPT_OBJECT,
            Call().Val(0, 32).In(1, key).Out(2, &spki).Run(KM_TA_CMD_EXPORT_KEY));
}

// For AES and HMAC the size of p0 counts bytes, not bits, and is filled completely with random
// data. A non-empty p1 overrides generation for any algorithm.
TEST_F(KmOps, SymmetricAndGivenKeys) {
  Bytes a(16), b(16), hmac(64);
  ASSERT_EQ(TEE_SUCCESS, Call().Out(0, &a).Val(2, 32).Run(KM_TA_CMD_GENERATE_KEY));
  ASSERT_EQ(TEE_SUCCESS, Call().Out(0, &b).Val(2, 0x120).Run(KM_TA_CMD_GENERATE_KEY));
  ASSERT_EQ(TEE_SUCCESS, Call().Out(0, &hmac).Val(2, 128).Run(KM_TA_CMD_GENERATE_KEY));
  EXPECT_EQ(16u, a.size());
  EXPECT_EQ(64u, hmac.size());
  EXPECT_NE(a, b);  // low byte 32 of 0x120: AES, fresh random bytes
  Bytes none(16);
  // Algorithm 2 matches no case of the switch in the handler.
  EXPECT_EQ(TEE_ERROR_CORRUPT_OBJECT,
            Call().Out(0, &none).Val(2, 2).Run(KM_TA_CMD_GENERATE_KEY));

  // A given key comes back unchanged, never read beyond its own size.
  const struct {
    // want is the smaller of given and cap: 20 bytes into 16 give the first 16, while 10 into 16
    // give 10 and a shrunken p0.
    size_t given, cap, want;
  } cases[] = {{10, 16, 10}, {20, 16, 16}, {16, 16, 16}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.given << " into " << c.cap);
    const Bytes given = vx_test::RandomBytes(c.given, 3);
    Bytes out(c.cap, 0xEE);
    // The RSA values in p2 play no part here, because the handler looks at p1 before it looks at
    // the algorithm.
    ASSERT_EQ(TEE_SUCCESS, Call().Out(0, &out).In(1, given).Val(2, 1, 65537)
                               .Run(KM_TA_CMD_GENERATE_KEY));
    EXPECT_EQ(Bytes(given.begin(), given.begin() + c.want), out);
  }
}

// Import takes PKCS#8 and has two outputs: the decoded record in p2 and the algorithm's own DER
// form in p3. Both are filled only when decoding, protection and encoding have all succeeded.
TEST_F(KmOps, ImportReencodesAndFillsTheRecord) {
  Bytes rec(sizeof(vx_rsa_key_t)), out(2048);
  ASSERT_EQ(TEE_SUCCESS,
            Call().In(0, vx_test::Encode(rsa_, "PrivateKeyInfo")).Val(1, 0, 1)
                .Out(2, &rec).Out(3, &out).Run(KM_TA_CMD_IMPORT_KEY));
  EXPECT_EQ(vx_test::Encode(rsa_, "type-specific"), out);
  vx_rsa_key_t r;
  // Copied into a real struct because the byte vector promises no alignment for vx_rsa_key_t.
  memcpy(&r, rec.data(), sizeof(r));
  // 2048 bits are 256 bytes; the modulus starts at n[0] without a sign byte in front.
  EXPECT_EQ(256, r.n_len);
  EXPECT_EQ(3, r.e_len);
  EXPECT_EQ(vx_test::BnParam(rsa_, "n"), Bytes(r.n, r.n + 256));

  Bytes ec_rec(sizeof(vx_ec_key_t)), ec_out(256);
  ASSERT_EQ(TEE_SUCCESS,
            Call().In(0, vx_test::Encode(ec_, "PrivateKeyInfo")).Val(1, 0, 3)
                .Out(2, &ec_rec).Out(3, &ec_out).Run(KM_TA_CMD_IMPORT_KEY));
  EXPECT_EQ(vx_test::Encode(ec_, "type-specific"), ec_out);

  // A raw key is copied as far as both references reach.
  const Bytes raw = vx_test::RandomBytes(32, 9);
  Bytes raw_out(16);
  // Algorithm 32 has no KeySteps, so p2 is not needed and min(16, 32) = 16 bytes are copied.
  ASSERT_EQ(TEE_SUCCESS, Call().In(0, raw).Val(1, 0, 32).Out(3, &raw_out)
                             .Run(KM_TA_CMD_IMPORT_KEY));
  EXPECT_EQ(Bytes(raw.begin(), raw.begin() + 16), raw_out);
  const Bytes short_raw(8, 0x42);
  Bytes wide(16, 0);
  // The other way round: 8 bytes arrive in 16, and p3 shrinks to 8, so the zeros behind them are
  // not part of the result.
  ASSERT_EQ(TEE_SUCCESS, Call().In(0, short_raw).Val(1, 0, 32).Out(3, &wide)
                             .Run(KM_TA_CMD_IMPORT_KEY));
  EXPECT_EQ(short_raw, wide);
}

// One byte too few is enough for a refusal, both where a record is written (commands 102 and 130)
// and where it is read (RSA begin).
TEST_F(KmOps, RecordReferencesSmallerThanARecordAreRefused) {
  const Bytes pkcs8 = vx_test::Encode(rsa_, "PrivateKeyInfo");
  Bytes small(sizeof(vx_rsa_key_t) - 1, 0xEE), out(2048);
  EXPECT_EQ(TEE_ERROR_SHORT_BUFFER, Call().In(0, pkcs8).Val(1, 0, 1)
                                        .Out(2, &small).Out(3, &out)
                                        .Run(KM_TA_CMD_IMPORT_KEY));
  EXPECT_EQ(TEE_ERROR_SHORT_BUFFER, Call().In(0, pkcs8).Val(1, 0, 1)
                                        .Out(2, &small)
                                        .Run(KM_TA_CMD_KEYMATERIAL_TO_RECORD));
  // The fill pattern is intact: the size is checked before anything is decoded or copied.
  EXPECT_EQ(Bytes(sizeof(vx_rsa_key_t) - 1, 0xEE), small);
  Bytes ec_small(sizeof(vx_ec_key_t) - 1);
  EXPECT_EQ(TEE_ERROR_SHORT_BUFFER,
            Call().In(0, vx_test::Encode(ec_, "PrivateKeyInfo")).Val(1, 0, 3)
                .Out(2, &ec_small).Run(KM_TA_CMD_KEYMATERIAL_TO_RECORD));
  // A valid record without its last byte, so that only its length can be the reason for the
  // refusal.
  Bytes rec_part = Record(rsa_, 1);
  rec_part.pop_back();
  EXPECT_EQ(TEE_ERROR_SHORT_BUFFER, Call().Val(0, kSign, kPadPkcs1Sign).Val(1, 0)
                                        .In(2, rec_part).Val(3, 0)
                                        .Run(KM_TA_CMD_RSA_BEGIN));
}

}  // namespace
