// Known answers for the host TEE's symmetric operations: MACs, block
// ciphers and authenticated encryption.
#include <cstring>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tee_host_runtime.h"
#include "tee_host_test_ops.h"
#include "tee_internal_api.h"
#include "testing/hex.h"

namespace {

using ondel_testing::Hex;
using ondel_testing::ToHex;
using tee_host_testing::Bytes;
using tee_host_testing::Str;
using tee_host_testing::SecretKey;
using tee_host_testing::KeyedOp;

// Runs each MAC against a published answer, then reuses the HMAC operation to compare a right and
// a wrong MAC. Every final call ends the run, which is why TEE_MACInit comes again before each new
// one.
TEST(TeeMac, HmacAndCmacKnownAnswers) {
  // RFC 4231 test case 2 and RFC 4493 example 2.
  TEE_ObjectHandle hkey = TEE_HANDLE_NULL;
  EXPECT_EQ(TEE_AllocateTransientObject(TEE_TYPE_HMAC_SHA256, 32, &hkey), TEE_ERROR_NOT_SUPPORTED)
      << "a 32-bit HMAC key is below every size";
  EXPECT_EQ(TEE_AllocateTransientObject(TEE_TYPE_HMAC_SHA256, 128, &hkey), TEE_ERROR_NOT_SUPPORTED)
      << "HMAC-SHA-256 keys start at 192 bits";
  EXPECT_EQ(TEE_AllocateTransientObject(TEE_TYPE_HMAC_SHA1, 1024, &hkey), TEE_ERROR_NOT_SUPPORTED)
      << "HMAC-SHA-1 keys end at 512 bits";
  Bytes jefe = Str("Jefe");
  jefe.resize(24, 0);  // callers zero-extend to the shortest key; HMAC pads with zeros anyway
  hkey = SecretKey(TEE_TYPE_HMAC_SHA256, jefe);
  TEE_OperationHandle op = KeyedOp(TEE_ALG_HMAC_SHA256, TEE_MODE_MAC, hkey);
  TEE_MACInit(op, nullptr, 0);
  Bytes msg = Str("what do ya want for nothing?");
  // The 28-byte message is split into 10 and 18 bytes, so the result also shows that update and
  // final input are joined in order.
  TEE_MACUpdate(op, msg.data(), 10);
  uint8_t mac[32];
  uint32_t len = sizeof(mac);
  ASSERT_EQ(TEE_MACComputeFinal(op, msg.data() + 10, static_cast<uint32_t>(msg.size() - 10), mac, &len), TEE_SUCCESS);
  EXPECT_EQ(ToHex(mac, len), "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  TEE_MACInit(op, nullptr, 0);
  // The same message now goes entirely into the final call, and must match the MAC computed from
  // two parts.
  EXPECT_EQ(TEE_MACCompareFinal(op, msg.data(), static_cast<uint32_t>(msg.size()), mac, len), TEE_SUCCESS);
  // One flipped bit keeps the length right, so the refusal comes from the byte comparison and not
  // from the length check.
  mac[5] ^= 1;
  TEE_MACInit(op, nullptr, 0);
  EXPECT_EQ(TEE_MACCompareFinal(op, msg.data(), static_cast<uint32_t>(msg.size()), mac, len), TEE_ERROR_MAC_INVALID);
  TEE_FreeOperation(op);
  TEE_FreeTransientObject(hkey);

  TEE_ObjectHandle ckey = SecretKey(TEE_TYPE_AES, Hex("2b3f4c92420bce57e3989dce43c2c7c5"));
  op = KeyedOp(TEE_ALG_AES_CMAC, TEE_MODE_MAC, ckey);
  TEE_MACInit(op, nullptr, 0);
  Bytes m = Hex("6bc1bee22e409f96e93d7e117393172a");
  // The length is the buffer's capacity on the way in and the MAC's size on the way out; here 32
  // goes in and 16 comes back.
  len = sizeof(mac);
  ASSERT_EQ(TEE_MACComputeFinal(op, m.data(), 16, mac, &len), TEE_SUCCESS);
  EXPECT_EQ(ToHex(mac, len), "070a16b46b4d4144f79bdd9dd04a287c");
  TEE_FreeOperation(op);
  TEE_FreeTransientObject(ckey);
}

// Feeds the listed chunks through TEE_CipherUpdate and whatever is left through TEE_CipherDoFinal,
// and returns the joined output. The chunks may not add up to more than the input. It uses EXPECT
// and not ASSERT, because ASSERT works only in functions that return void.
Bytes CipherAll(uint32_t alg, uint32_t mode, TEE_ObjectHandle key, const Bytes& iv, const Bytes& in,
                const std::vector<size_t>& chunks) {
  TEE_OperationHandle op = KeyedOp(alg, mode, key);
  TEE_CipherInit(op, iv.empty() ? nullptr : iv.data(), static_cast<uint32_t>(iv.size()));
  // The extra 32 bytes leave room to spare on every call; the real size is set from the lengths
  // the calls report.
  Bytes out(in.size() + 32);
  size_t pos = 0, produced = 0;
  for (size_t c : chunks) {
    uint32_t len = static_cast<uint32_t>(out.size() - produced);
    EXPECT_EQ(TEE_CipherUpdate(op, in.data() + pos, static_cast<uint32_t>(c), out.data() + produced, &len), TEE_SUCCESS);
    pos += c;
    // Advances by what came out, not by what went in. For AES-CTS each update reports 0 and the
    // final call delivers everything at the start of the buffer.
    produced += len;
  }
  uint32_t len = static_cast<uint32_t>(out.size() - produced);
  EXPECT_EQ(TEE_CipherDoFinal(op, in.data() + pos, static_cast<uint32_t>(in.size() - pos), out.data() + produced, &len), TEE_SUCCESS);
  out.resize(produced + len);
  TEE_FreeOperation(op);
  return out;
}

// Each case is encrypted in one call, encrypted in chunks and decrypted in chunks. The chunked
// runs must give the same bytes, which exercises both the held-back partial blocks and the
// buffering of AES-CTS.
TEST(TeeCipher, KnownAnswersInChunks) {
  // All values are hex strings. An empty iv marks ECB, for which CipherAll passes a null IV.
  struct Case {
    const char* name;
    uint32_t type, alg;
    const char *key, *iv, *pt, *ct;
  } cases[] = {
      // FIPS-197 C.1, SP 800-38A F.2.1 and F.5.1.
      {"aes-ecb", TEE_TYPE_AES, TEE_ALG_AES_ECB_NOPAD, "000102030405060708090a0b0c0d0e0f", "",
       "00112233445566778899aabbccddeeff", "69c4e0d86a7b0430d8cdb78070b4c55a"},
      {"aes-cbc", TEE_TYPE_AES, TEE_ALG_AES_CBC_NOPAD, "2b3f4c92420bce57e3989dce43c2c7c5",
       "000102030405060708090a0b0c0d0e0f",
       "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51",
       "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"},
      {"aes-ctr", TEE_TYPE_AES, TEE_ALG_AES_CTR, "2b3f4c92420bce57e3989dce43c2c7c5",
       "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff", "6bc1bee22e409f96e93d7e117393172aae2d8a",
       "874d6191b620e3261bef6864990db6ce9806f6"},
      // RFC 3962 B (AES-128 CTS, IV 0): 17 and 31 bytes.
      {"aes-cts-17", TEE_TYPE_AES, TEE_ALG_AES_CTS, "636869636b656e207465726979616b69",
       "00000000000000000000000000000000", "4920776f756c64206c696b652074686520",
       "c6353568f2bf8cb4d8a580362da7ff7f97"},
      {"aes-cts-31", TEE_TYPE_AES, TEE_ALG_AES_CTS, "636869636b656e207465726979616b69",
       "00000000000000000000000000000000",
       "4920776f756c64206c696b65207468652047656e6572616c20476175277320",
       "fc00783e0efdb2c1d445d4c8eff7ed2297687268d6ecccc0c07b25e25ecfe5"},
      // The classic DES vector, and the same key three times as DES3.
      {"des-ecb", TEE_TYPE_DES, TEE_ALG_DES_ECB_NOPAD, "0123456789abcdef", "", "4e6f772069732074",
       "3fa40e8a984d4815"},
      // FIPS 81 CBC example, and as two-key DES3 with K1 = K2.
      {"des-cbc", TEE_TYPE_DES, TEE_ALG_DES_CBC_NOPAD, "0123456789abcdef", "1234567890abcdef",
       "4e6f77206973207468652074696d6520666f7220616c6c20",
       "e5c7cdde872bf27c43e934008c389c0f683788499a7c05f6"},
      {"des3-cbc", TEE_TYPE_DES3, TEE_ALG_DES3_CBC_NOPAD, "0123456789abcdef0123456789abcdef",
       "1234567890abcdef", "4e6f77206973207468652074696d6520666f7220616c6c20",
       "e5c7cdde872bf27c43e934008c389c0f683788499a7c05f6"},
      {"des3-ecb", TEE_TYPE_DES3, TEE_ALG_DES3_ECB_NOPAD,
       "0123456789abcdef0123456789abcdef0123456789abcdef", "", "4e6f772069732074", "3fa40e8a984d4815"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TEE_ObjectHandle key = SecretKey(c.type, Hex(c.key));
    Bytes pt = Hex(c.pt), ct = Hex(c.ct), iv = Hex(c.iv);
    EXPECT_EQ(ToHex(CipherAll(c.alg, TEE_MODE_ENCRYPT, key, iv, pt, {})), c.ct);
    // Sizes 1 and 7 stop short of an AES block, so in AES block modes the final call completes it.
    // For 24 bytes of DES they add up to 8, and the second update releases a block. An input of 8
    // bytes or less gets 1 and 0, which tries an empty update.
    std::vector<size_t> chunks = {1, pt.size() > 8 ? 7u : 0u};
    EXPECT_EQ(ToHex(CipherAll(c.alg, TEE_MODE_ENCRYPT, key, iv, pt, chunks)), c.ct);
    // Chunk sizes chosen from the plaintext also suit the ciphertext, since no mode here changes
    // the length.
    EXPECT_EQ(ToHex(CipherAll(c.alg, TEE_MODE_DECRYPT, key, iv, ct, chunks)), c.pt);
    TEE_FreeTransientObject(key);
  }
}

// Follows one AES-ECB operation through its pending count: 5 bytes are held, 11 more complete a
// block, and 4 further bytes leave a partial block that the final call must refuse.
TEST(TeeCipher, BlockModesHandOutWholeBlocksAndRefusePartialFinal) {
  TEE_ObjectHandle key = SecretKey(TEE_TYPE_AES, Bytes(16, 7));
  TEE_OperationHandle op = KeyedOp(TEE_ALG_AES_ECB_NOPAD, TEE_MODE_ENCRYPT, key);
  TEE_CipherInit(op, nullptr, 0);
  uint8_t in[32] = {0}, out[32];
  uint32_t len = sizeof(out);
  // Less than one block is accepted but produces nothing.
  EXPECT_EQ(TEE_CipherUpdate(op, in, 5, out, &len), TEE_SUCCESS);
  EXPECT_EQ(len, 0u);
  // The 5 held bytes and 11 new ones make a 16-byte block, so 15 bytes of room is one too few and
  // the call must report 16.
  len = 15;
  EXPECT_EQ(TEE_CipherUpdate(op, in, 11, out, &len), TEE_ERROR_SHORT_BUFFER);
  EXPECT_EQ(len, 16u);
  // Passes the same 11 bytes again with len as the refusal left it, 16. Getting exactly one block
  // shows that the refused call consumed nothing.
  EXPECT_EQ(TEE_CipherUpdate(op, in, 11, out, &len), TEE_SUCCESS);
  EXPECT_EQ(len, 16u);
  EXPECT_EQ(TEE_CipherUpdate(op, in, 4, out, &len), TEE_SUCCESS);
  len = sizeof(out);
  // With 4 bytes pending and no new input the total is not a multiple of 16. The buffer is large
  // enough, so the partial block alone causes the error.
  EXPECT_EQ(TEE_CipherDoFinal(op, nullptr, 0, out, &len), TEE_ERROR_BAD_PARAMETERS);
  TEE_FreeOperation(op);
  TEE_FreeTransientObject(key);
}

// Encrypts one block in a single final call, then decrypts it twice in two parts, first with the
// right tag and then with a changed one.
TEST(TeeAe, GcmKnownAnswerAndTamperedTag) {
  // GCM test case 2 of McGrew and Viega: zero key, nonce and block.
  TEE_ObjectHandle key = SecretKey(TEE_TYPE_AES, Bytes(16, 0));
  TEE_OperationHandle op = KeyedOp(TEE_ALG_AES_GCM, TEE_MODE_ENCRYPT, key);
  Bytes nonce(12, 0), pt(16, 0), ct(16);
  // The tag length is in bits, 128 for 16 bytes. The announced AAD and payload lengths are 0
  // although 16 bytes follow, which works because GCM does not compare them.
  ASSERT_EQ(TEE_AEInit(op, nonce.data(), 12, 128, 0, 0), TEE_SUCCESS);
  uint8_t tag[16];
  uint32_t len = 16, tag_len = 16;
  ASSERT_EQ(TEE_AEEncryptFinal(op, pt.data(), 16, ct.data(), &len, tag, &tag_len), TEE_SUCCESS);
  EXPECT_EQ(ToHex(ct), "0388dace60b6a392f328c2b971b2fe78");
  EXPECT_EQ(ToHex(tag, tag_len), "ab6e47d42cec13bdf53a67b21257bddf");
  TEE_FreeOperation(op);

  // The direction belongs to the operation, so decryption needs one of its own.
  op = KeyedOp(TEE_ALG_AES_GCM, TEE_MODE_DECRYPT, key);
  Bytes back(16);
  // A single operation serves both passes, which also checks that TEE_AEInit can start over after
  // a final call.
  for (int tamper = 0; tamper < 2; ++tamper) {
    SCOPED_TRACE(tamper);
    ASSERT_EQ(TEE_AEInit(op, nonce.data(), 12, 128, 0, 0), TEE_SUCCESS);
    // The first pass XORs with 0 and leaves the tag intact, the second XORs with 1 and flips its
    // lowest bit.
    tag[0] ^= static_cast<uint8_t>(tamper);
    len = 16;
    uint32_t first = 16;
    ASSERT_EQ(TEE_AEUpdate(op, ct.data(), 5, back.data(), &first), TEE_SUCCESS);
    // GCM returned 5 bytes for the first 5, so exactly 11 bytes of room remain for the final 11.
    len = 16 - first;
    TEE_Result r = TEE_AEDecryptFinal(op, ct.data() + 5, 11, back.data() + first, &len, tag, 16);
    EXPECT_EQ(r, tamper ? TEE_ERROR_MAC_INVALID : TEE_SUCCESS);
    // Plaintext is compared on success only, as a failed final call wipes its own output.
    if (!tamper) {
      EXPECT_EQ(back, pt);
    }
  }
  TEE_FreeOperation(op);
  TEE_FreeTransientObject(key);
}

// Encrypts the vector and checks ciphertext and tag together, then decrypts with a changed tag.
// Everything is delivered by the final call, since CCM buffers until then.
TEST(TeeAe, CcmKnownAnswer) {
  // RFC 3610 packet vector 1 (8-byte tag, 13-byte nonce, 8 bytes of AAD).
  TEE_ObjectHandle key = SecretKey(TEE_TYPE_AES, Hex("c0965aa5e23cb74395fa1141a5a22e99"));
  Bytes nonce = Hex("00000003020100a0a1a2a3a4a5"), aad = Hex("0001020304050607");
  Bytes pt = Hex("08090a0b0c0d0e0f101112131415161718191a1b1c1d1e");
  TEE_OperationHandle op = KeyedOp(TEE_ALG_AES_CCM, TEE_MODE_ENCRYPT, key);
  // 64 bits make the 8-byte tag. The announced 8 bytes of AAD and 23 bytes of payload must match
  // what follows, or the final call returns TEE_ERROR_BAD_PARAMETERS.
  ASSERT_EQ(TEE_AEInit(op, nonce.data(), 13, 64, 8, static_cast<uint32_t>(pt.size())), TEE_SUCCESS);
  TEE_AEUpdateAAD(op, aad.data(), 8);
  Bytes ct(pt.size());
  uint32_t len = static_cast<uint32_t>(ct.size()), tag_len = 8;
  uint8_t tag[8];
  ASSERT_EQ(TEE_AEEncryptFinal(op, pt.data(), static_cast<uint32_t>(pt.size()), ct.data(), &len, tag, &tag_len), TEE_SUCCESS);
  // The published packet has the tag right behind the ciphertext, so the two are joined: 23 + 8 =
  // 31 bytes.
  EXPECT_EQ(ToHex(ct) + ToHex(tag, tag_len), "588c979a61c663d2f066d0c2c0f989806d5f6b61dac38417e8d12cfdf926e0");
  TEE_FreeOperation(op);
  op = KeyedOp(TEE_ALG_AES_CCM, TEE_MODE_DECRYPT, key);
  // Nonce, lengths and AAD repeat those used for encryption, so the tag changed below is the sole
  // reason for the refusal.
  ASSERT_EQ(TEE_AEInit(op, nonce.data(), 13, 64, 8, static_cast<uint32_t>(pt.size())), TEE_SUCCESS);
  TEE_AEUpdateAAD(op, aad.data(), 8);
  Bytes back(pt.size());
  len = static_cast<uint32_t>(back.size());
  // Flips the top bit of the last tag byte, which shows that the comparison reaches the end of the
  // shortened tag.
  tag[7] ^= 0x80;
  EXPECT_EQ(TEE_AEDecryptFinal(op, ct.data(), static_cast<uint32_t>(ct.size()), back.data(), &len, tag, 8), TEE_ERROR_MAC_INVALID);
  TEE_FreeOperation(op);
  TEE_FreeTransientObject(key);
}

}  // namespace
