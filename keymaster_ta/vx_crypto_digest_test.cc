// Digests and MACs of the crypto layer against OpenSSL and published known
// answers.
#include "keymaster_ta/vx_crypto.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <string.h>

#include <string>
#include <vector>

#include "keymaster_ta/vx_crypto_internal.h"
#include "keymaster_ta/testing/vx_crypto_test_util.h"
#include "keymaster_ta/testing/vx_test_util.h"

namespace {

using vx_test::Bytes;
using vx_test::Ctx;
using vx_test::Hex;
using vx_test::Random;
using vx_test::TraceCapture;

// Reference value for the tests. d is the digest digit the crypto layer uses, 1 for MD5 to 6 for
// SHA-512, and must stay in that range.
Bytes OpensslHmac(uint32_t d, const Bytes& key, const Bytes& msg) {
  static const char* kNames[] = {"",       "MD5",    "SHA1",  "SHA224",
                                 "SHA256", "SHA384", "SHA512"};
  uint8_t out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  HMAC(EVP_get_digestbyname(kNames[d]), key.data(),
       static_cast<int>(key.size()), msg.data(), msg.size(), out, &n);
  return Bytes(out, out + n);
}

// HMAC through begin, two updates and a compute finish.
TEE_Result TaMac(uint32_t algorithm, const Bytes& key, const Bytes& msg,
                 Bytes* mac, uint32_t capacity = 64) {
  Ctx ctx;
  // An empty key is passed as null, which vx_mac_begin refuses.
  TEE_Result res =
      vx_mac_begin(&ctx, key.empty() ? nullptr : key.data(),
                   static_cast<uint32_t>(key.size()), nullptr, algorithm);
  if (res != TEE_SUCCESS) return res;
  // A 77-byte message is split into 38 and 39 bytes, so neither part ends on a hash block
  // boundary.
  const uint32_t half = static_cast<uint32_t>(msg.size() / 2);
  vx_mac_update(&ctx, msg.data(), half);
  vx_mac_update(&ctx, msg.data() + half,
                static_cast<uint32_t>(msg.size()) - half);
  // 64 bytes hold the longest MAC, that of SHA-512, so capacity must not be above 64.
  mac->assign(64, 0);
  uint32_t len = capacity;
  res = vx_mac_finish(&ctx, nullptr, mac->data(), 0, &len, VX_MAC_COMPUTE);
  // On failure the result is left empty, so it cannot equal an expected MAC.
  mac->resize(res == TEE_SUCCESS ? len : 0);
  return res;
}

TEST(Hmac, EveryDigestAndKeyLengthMatchesOpenssl) {
  const Bytes msg = Random(77, 50);
  for (uint32_t d = 1; d <= 6; ++d) {
    // The lengths straddle the limits in vx_mac_begin: 1 and 4 lie below every minimum, 63 to 65
    // surround the 64-byte block, and 128 and 129 the larger one. A key of 100 bytes is hashed for
    // digits 1 to 4 but used directly for 5 and 6.
    for (size_t key_len :
         {1u, 4u, 8u, 20u, 63u, 64u, 65u, 100u, 128u, 129u, 300u}) {
      SCOPED_TRACE("digest " + std::to_string(d) + ", key " +
                   std::to_string(key_len));
      const Bytes key = Random(key_len, 51 + static_cast<uint32_t>(key_len));
      Bytes mac;
      ASSERT_EQ(TEE_SUCCESS, TaMac(TEE_ALG_HMAC_MD5 + d - 1, key, msg, &mac));
      EXPECT_EQ(OpensslHmac(d, key, msg), mac);
    }
  }
}

TEST(Hmac, LongKeysAreHashedAndShortKeysZeroExtended) {
  const Bytes msg = Random(30, 52);
  // 100 bytes exceed the 64-byte block of SHA-256, so vx_mac_begin replaces this key by its
  // digest.
  const Bytes long_key = Random(100, 53);
  Bytes digest(32);
  ASSERT_EQ(TEE_SUCCESS, vx_hash_crypto(long_key.data(), digest.data(), 100, 32,
                                        TEE_ALG_SHA256));
  Bytes a, b;
  ASSERT_EQ(TEE_SUCCESS, TaMac(TEE_ALG_HMAC_SHA256, long_key, msg, &a));
  // The 32-byte digest fits the block and is above the 24-byte minimum, so it is used unchanged
  // and both runs reach the TEE with the same key.
  ASSERT_EQ(TEE_SUCCESS, TaMac(TEE_ALG_HMAC_SHA256, digest, msg, &b));
  EXPECT_EQ(a, b);
  const Bytes short_key = {1, 2, 3, 4};
  // Both keys are below the 24-byte minimum and end up as the same 24 bytes.
  const Bytes extended = {1, 2, 3, 4, 0, 0, 0, 0};
  ASSERT_EQ(TEE_SUCCESS, TaMac(TEE_ALG_HMAC_SHA256, short_key, msg, &a));
  ASSERT_EQ(TEE_SUCCESS, TaMac(TEE_ALG_HMAC_SHA256, extended, msg, &b));
  EXPECT_EQ(a, b);
}

TEST(Hmac, ComputeHonoursTheCapacityAndCompareChecksTheFullMac) {
  const Bytes key = Random(32, 54), msg = Random(40, 55);
  const Bytes want = OpensslHmac(4, key, msg);
  Ctx ctx;
  ASSERT_EQ(TEE_SUCCESS,
            vx_mac_begin(&ctx, key.data(), 32, nullptr, TEE_ALG_HMAC_SHA256));
  vx_mac_update(&ctx, msg.data(), 40);
  Bytes mac(64, 0xAA);
  // One byte less than a SHA-256 MAC.
  uint32_t len = 31;
  EXPECT_EQ(TEE_ERROR_SHORT_BUFFER,
            vx_mac_finish(&ctx, nullptr, mac.data(), 0, &len, VX_MAC_COMPUTE));
  EXPECT_EQ(32u, len);
  EXPECT_EQ(0xAA, mac[0]);  // nothing written
  // The same context is used again without feeding the message a second time: a refused capacity
  // must not consume the operation.
  len = 32;
  ASSERT_EQ(TEE_SUCCESS,
            vx_mac_finish(&ctx, nullptr, mac.data(), 0, &len, VX_MAC_COMPUTE));
  EXPECT_EQ(want, Bytes(mac.begin(), mac.begin() + len));

  struct Case {
    const char* name;
    Bytes mac;
    TEE_Result result;
  };
  Bytes flipped = want;
  // The change is in the last byte, so a comparison that stops early would miss it.
  flipped[31] ^= 1;
  const Case cases[] = {
      {"right", want, TEE_SUCCESS},
      {"flipped", flipped, TEE_ERROR_MAC_INVALID},
      {"truncated", Bytes(want.begin(), want.begin() + 16),
       TEE_ERROR_MAC_INVALID},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a context of its own because the comparison ends the operation. The whole
    // message goes in as the last chunk, without an update.
    Ctx cmp;
    ASSERT_EQ(TEE_SUCCESS,
              vx_mac_begin(&cmp, key.data(), 32, nullptr, TEE_ALG_HMAC_SHA256));
    // A copy, because vx_mac_finish takes a non-const MAC pointer in both modes.
    Bytes given = c.mac;
    uint32_t n = static_cast<uint32_t>(given.size());
    EXPECT_EQ(c.result, vx_mac_finish(&cmp, msg.data(), given.data(), 40, &n,
                                      VX_MAC_COMPARE));
  }
  Ctx other;
  ASSERT_EQ(TEE_SUCCESS,
            vx_mac_begin(&other, key.data(), 32, nullptr, TEE_ALG_HMAC_SHA256));
  TraceCapture trace;
  len = 32;
  // The context is ready and the buffer large enough, so the refusal can come only from the
  // unknown mode.
  EXPECT_EQ(TEE_ERROR_BAD_PARAMETERS,
            vx_mac_finish(&other, nullptr, mac.data(), 0, &len, 7));
  EXPECT_TRUE(trace.Contains("Unsupport mode: 0x7"));
}

TEST(Mac, CmacKnownAnswersAndBeginRefusals) {
  // RFC 4493, examples 1 and 2.
  const Bytes key = Hex("2b7e151628aed2a6abf7158809cf4f3c");
  const Bytes m16 = Hex("6bc1bee22e409f96e93d7e117393172a");
  Bytes mac;
  {
    // Example 1 is the empty message: no update, and a null last chunk of length 0.
    Ctx ctx;
    ASSERT_EQ(TEE_SUCCESS,
              vx_mac_begin(&ctx, key.data(), 16, nullptr, TEE_ALG_AES_CMAC));
    mac.assign(16, 0);
    uint32_t len = 16;
    ASSERT_EQ(TEE_SUCCESS, vx_mac_finish(&ctx, nullptr, mac.data(), 0, &len,
                                         VX_MAC_COMPUTE));
    EXPECT_EQ(Hex("bb1d6929e95937287fa37d129b756746"), mac);
  }
  uint32_t len = 16;
  mac.assign(16, 0);
  // Example 2 is a single full block, the shortest CMAC input the one-shot accepts.
  ASSERT_EQ(TEE_SUCCESS,
            vx_mac_crypto(m16.data(), mac.data(), 16, &len, key.data(), 16,
                          nullptr, TEE_ALG_AES_CMAC));
  EXPECT_EQ(Hex("070a16b46b4d4144f79bdd9dd04a287c"), mac);
  len = 16;
  // One byte short of a block is refused by the one-shot, although the streaming calls above took
  // an empty message.
  EXPECT_EQ(TEE_ERROR_BAD_PARAMETERS,
            vx_mac_crypto(m16.data(), mac.data(), 15, &len, key.data(), 16,
                          nullptr, TEE_ALG_AES_CMAC));
  // Begin refusals.
  Ctx ctx;
  // The four refusals are a zero key length, a null key, a digest given as a MAC algorithm, and a
  // key length that AES does not have.
  EXPECT_EQ(TEE_ERROR_BAD_PARAMETERS,
            vx_mac_begin(&ctx, key.data(), 0, nullptr, TEE_ALG_HMAC_SHA1));
  EXPECT_EQ(TEE_ERROR_BAD_PARAMETERS,
            vx_mac_begin(&ctx, nullptr, 16, nullptr, TEE_ALG_HMAC_SHA1));
  EXPECT_EQ(TEE_ERROR_BAD_PARAMETERS,
            vx_mac_begin(&ctx, key.data(), 16, nullptr, TEE_ALG_SHA256));
  EXPECT_EQ(TEE_ERROR_BAD_PARAMETERS,
            vx_mac_begin(&ctx, key.data(), 12, nullptr, TEE_ALG_AES_CMAC));
  // The one-shot offers only its three HMACs.
  len = 64;
  // There is room for the full 64-byte MAC, so capacity cannot be the cause of the refusal.
  mac.assign(64, 0);
  EXPECT_EQ(TEE_ERROR_BAD_PARAMETERS,
            vx_mac_crypto(m16.data(), mac.data(), 16, &len, key.data(), 16,
                          nullptr, TEE_ALG_HMAC_SHA512));
}

TEST(Digest, KnownAnswersAndLengthMismatch) {
  const Bytes abc = {'a', 'b', 'c'};
  Bytes out(64);
  ASSERT_EQ(TEE_SUCCESS,
            vx_hash_crypto(abc.data(), out.data(), 3, 32, TEE_ALG_SHA256));
  EXPECT_EQ(
      Hex("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"),
      Bytes(out.begin(), out.begin() + 32));
  // Streaming with a last chunk gives the same.
  Ctx ctx;
  ASSERT_EQ(TEE_SUCCESS, vx_hash_begin(&ctx, TEE_ALG_SHA1));
  // The first byte goes through update and the other two through finish, which must hash them
  // after it.
  ASSERT_EQ(TEE_SUCCESS, vx_hash_update(&ctx, abc.data(), 1));
  uint32_t len = 20;
  ASSERT_EQ(TEE_SUCCESS,
            vx_hash_finish(&ctx, abc.data() + 1, out.data(), 2, &len));
  EXPECT_EQ(Hex("a9993e364706816aba3e25717850c26c9cd0d89d"),
            Bytes(out.begin(), out.begin() + len));
  TraceCapture trace;
  // The capacity of 40 is enough, so the hash itself succeeds with 32 bytes. The error comes from
  // the exact-length check after it.
  EXPECT_EQ(TEE_ERROR_GENERIC,
            vx_hash_crypto(abc.data(), out.data(), 3, 40, TEE_ALG_SHA256));
  EXPECT_TRUE(trace.Contains("out_size:32 != out_len:40"));
  // Here 20 bytes are too few for the digest, so vx_hash_finish fails before the length check is
  // reached.
  EXPECT_EQ(TEE_ERROR_SHORT_BUFFER,
            vx_hash_crypto(abc.data(), out.data(), 3, 20, TEE_ALG_SHA256));
  EXPECT_TRUE(
      trace.Contains("---vx_hash_finish---FAILED! return value: 0xffff0010"));
}

}  // namespace
