// Known answers and cross-checks against OpenSSL for the host TEE's
// cryptographic operations.
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <cstring>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tee_host_runtime.h"
#include "tee_internal_api.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Two digits make one byte, so "0100" gives {1, 0}. The bound i + 1 < size drops an odd last digit
// instead of reading past the end, and an empty string gives an empty vector, which is how the
// table rows without an IV are expressed. A pair that does not start with a hex digit makes
// std::stoul throw.
Bytes Hex(const std::string& s) {
  Bytes out;
  for (size_t i = 0; i + 1 < s.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoul(s.substr(i, 2), nullptr, 16)));
  return out;
}

Bytes Str(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The high nibble comes first and the digits are lower case, so the result compares directly with
// the lower-case literals in the tables below; 0x3f becomes "3f".
std::string ToHex(const uint8_t* p, size_t n) {
  static const char kHex[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += kHex[p[i] >> 4];
    s += kHex[p[i] & 15];
  }
  return s;
}
std::string ToHex(const Bytes& b) { return ToHex(b.data(), b.size()); }

// The object is sized from the key bytes and filled through a single reference attribute, whose
// identifier the HKDF and PBKDF2 tests replace with their own. The checks are EXPECT rather than
// ASSERT because a fatal gtest assertion can stand only in a function returning void. The caller
// frees the returned object.
TEE_ObjectHandle SecretKey(uint32_t type, const Bytes& key, uint32_t attr = TEE_ATTR_SECRET_VALUE) {
  uint32_t bits = static_cast<uint32_t>(key.size() * 8);
  // DES sizes leave out the parity bit of each byte, so 8 key bytes count as 56 bits, and for DES3
  // 16 bytes count as 112 and 24 bytes as 168. The attribute below still carries the full bytes,
  // parity included.
  if (type == TEE_TYPE_DES) bits = 56;
  if (type == TEE_TYPE_DES3) bits = static_cast<uint32_t>(key.size() * 7);
  TEE_ObjectHandle obj = TEE_HANDLE_NULL;
  EXPECT_EQ(TEE_AllocateTransientObject(type, bits, &obj), TEE_SUCCESS);
  TEE_Attribute a;
  // The attribute refers to the caller's buffer, so key has to stay alive until the populate call
  // has run.
  TEE_InitRefAttribute(&a, attr, key.data(), static_cast<uint32_t>(key.size()));
  EXPECT_EQ(TEE_PopulateTransientObject(obj, &a, 1), TEE_SUCCESS);
  return obj;
}

// The operation takes its size from the key's maximum, so callers need not repeat it. The result
// has a key but no init call behind it: MAC, cipher and AE users must still call their own init
// function, while the asymmetric and derive users can go straight on. The caller owns the
// operation and still owns the key.
TEE_OperationHandle KeyedOp(uint32_t alg, uint32_t mode, TEE_ObjectHandle key) {
  TEE_ObjectInfo info;
  TEE_GetObjectInfo1(key, &info);
  TEE_OperationHandle op = TEE_HANDLE_NULL;
  EXPECT_EQ(TEE_AllocateOperation(&op, alg, mode, info.maxObjectSize), TEE_SUCCESS);
  EXPECT_EQ(TEE_SetOperationKey(op, key), TEE_SUCCESS);
  return op;
}

Bytes Digest(uint32_t alg, const Bytes& msg) {
  TEE_OperationHandle op = TEE_HANDLE_NULL;
  EXPECT_EQ(TEE_AllocateOperation(&op, alg, TEE_MODE_DIGEST, 0), TEE_SUCCESS);
  // 64 bytes hold the longest digest used here, SHA-512. The length goes in as the capacity and
  // comes back as the digest size, which the resize then applies, so MD5 leaves 16 bytes.
  Bytes out(64);
  uint32_t len = static_cast<uint32_t>(out.size());
  EXPECT_EQ(TEE_DigestDoFinal(op, msg.data(), static_cast<uint32_t>(msg.size()), out.data(), &len), TEE_SUCCESS);
  out.resize(len);
  TEE_FreeOperation(op);
  return out;
}

TEST(TeeDigest, KnownAnswersAndStreaming) {
  struct Case {
    uint32_t alg;
    const char* want;
  } cases[] = {
      {TEE_ALG_MD5, "900150983cd24fb0d6963f7d28e17f72"},
      {TEE_ALG_SHA1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {TEE_ALG_SHA224, "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"},
      {TEE_ALG_SHA256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {TEE_ALG_SHA384, "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
      {TEE_ALG_SHA512, "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.alg);
    EXPECT_EQ(ToHex(Digest(c.alg, Str("abc"))), c.want);
  }
  // Chunks give the one-shot digest, and a final call restarts the digest.
  TEE_OperationHandle op = TEE_HANDLE_NULL;
  ASSERT_EQ(TEE_AllocateOperation(&op, TEE_ALG_SHA256, TEE_MODE_DIGEST, 0), TEE_SUCCESS);
  // The second round runs on the same operation without a reset; it can match only if the
  // successful final call of the first round put the digest back to its start.
  for (int round = 0; round < 2; ++round) {
    TEE_DigestUpdate(op, "a", 1);
    TEE_DigestUpdate(op, "b", 1);
    uint8_t out[32];
    // One byte less than SHA-256 needs. The refused call must report 32 and must not take in its
    // "c": the next call passes "c" again, and a consumed byte would give the digest of "abcc".
    uint32_t len = 31;
    EXPECT_EQ(TEE_DigestDoFinal(op, "c", 1, out, &len), TEE_ERROR_SHORT_BUFFER);
    EXPECT_EQ(len, 32u);
    // The length is not set again here, because the refused call has just left the needed 32 in
    // it.
    EXPECT_EQ(TEE_DigestDoFinal(op, "c", 1, out, &len), TEE_SUCCESS);
    // Index 3 is the SHA-256 row of the table, so a row inserted before it would break this check.
    EXPECT_EQ(ToHex(out, len), cases[3].want);
  }
  TEE_FreeOperation(op);
}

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
  // The 4 key bytes have become 24, which is 192 bits, the shortest size accepted. The known
  // answer still holds because HMAC itself fills a short key with zeros up to its 64-byte block.
  hkey = SecretKey(TEE_TYPE_HMAC_SHA256, jefe);
  TEE_OperationHandle op = KeyedOp(TEE_ALG_HMAC_SHA256, TEE_MODE_MAC, hkey);
  TEE_MACInit(op, nullptr, 0);
  Bytes msg = Str("what do ya want for nothing?");
  // The 28-byte message is split into 10 bytes here and 18 in the final call, so the expected
  // value also covers data carried from an update into the final step.
  TEE_MACUpdate(op, msg.data(), 10);
  uint8_t mac[32];
  uint32_t len = sizeof(mac);
  ASSERT_EQ(TEE_MACComputeFinal(op, msg.data() + 10, static_cast<uint32_t>(msg.size() - 10), mac, &len), TEE_SUCCESS);
  EXPECT_EQ(ToHex(mac, len), "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  // A new init starts another computation with the key already set. The whole message then goes
  // through the compare call at once, which also checks that splitting made no difference.
  TEE_MACInit(op, nullptr, 0);
  EXPECT_EQ(TEE_MACCompareFinal(op, msg.data(), static_cast<uint32_t>(msg.size()), mac, len), TEE_SUCCESS);
  // A single flipped bit is enough to be refused. The init after it is needed because the previous
  // compare ended its computation.
  mac[5] ^= 1;
  TEE_MACInit(op, nullptr, 0);
  EXPECT_EQ(TEE_MACCompareFinal(op, msg.data(), static_cast<uint32_t>(msg.size()), mac, len), TEE_ERROR_MAC_INVALID);
  TEE_FreeOperation(op);
  TEE_FreeTransientObject(hkey);

  TEE_ObjectHandle ckey = SecretKey(TEE_TYPE_AES, Hex("2b3f4c92420bce57e3989dce43c2c7c5"));
  op = KeyedOp(TEE_ALG_AES_CMAC, TEE_MODE_MAC, ckey);
  TEE_MACInit(op, nullptr, 0);
  Bytes m = Hex("6bc1bee22e409f96e93d7e117393172a");
  // The length is both input and output, so it is set back to the full buffer; the CMAC then
  // brings it down to 16, the AES block size.
  len = sizeof(mac);
  ASSERT_EQ(TEE_MACComputeFinal(op, m.data(), 16, mac, &len), TEE_SUCCESS);
  EXPECT_EQ(ToHex(mac, len), "070a16b46b4d4144f79bdd9dd04a287c");
  TEE_FreeOperation(op);
  TEE_FreeTransientObject(ckey);
}

// Feeds the listed chunks through updates and whatever is left through the final call, so an empty
// list makes it a one-shot run. The chunks must not add up to more than the input, otherwise the
// unsigned subtraction for the final length wraps around. It makes and frees its own operation,
// while the key stays with the caller.
Bytes CipherAll(uint32_t alg, uint32_t mode, TEE_ObjectHandle key, const Bytes& iv, const Bytes& in,
                const std::vector<size_t>& chunks) {
  TEE_OperationHandle op = KeyedOp(alg, mode, key);
  // A row without an IV arrives here as an empty vector and is passed as null with length zero.
  TEE_CipherInit(op, iv.empty() ? nullptr : iv.data(), static_cast<uint32_t>(iv.size()));
  // The 32 spare bytes leave room beyond the input length; the final resize cuts the buffer to
  // what was really written.
  Bytes out(in.size() + 32);
  size_t pos = 0, produced = 0;
  for (size_t c : chunks) {
    // The length passed in is the space still free, and on return it is the number of bytes
    // written by this one call.
    uint32_t len = static_cast<uint32_t>(out.size() - produced);
    EXPECT_EQ(TEE_CipherUpdate(op, in.data() + pos, static_cast<uint32_t>(c), out.data() + produced, &len), TEE_SUCCESS);
    pos += c;
    // Input and output positions move separately, since a block mode may hold bytes back. With
    // AES-ECB and chunks of 1 and 7, both updates write nothing and the final call, given the
    // other 8 bytes, writes the whole 16-byte block.
    produced += len;
  }
  uint32_t len = static_cast<uint32_t>(out.size() - produced);
  EXPECT_EQ(TEE_CipherDoFinal(op, in.data() + pos, static_cast<uint32_t>(in.size() - pos), out.data() + produced, &len), TEE_SUCCESS);
  out.resize(produced + len);
  TEE_FreeOperation(op);
  return out;
}

TEST(TeeCipher, KnownAnswersInChunks) {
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
    // With no chunks the whole text goes through the final call, which gives the one-shot result
    // that the chunked run below has to equal.
    EXPECT_EQ(ToHex(CipherAll(c.alg, TEE_MODE_ENCRYPT, key, iv, pt, {})), c.ct);
    // The pieces are 1 and 7 bytes, together one DES block but half an AES block, so both a
    // completed and a partial block are met. For the 8-byte inputs the second piece is 0: that
    // sends an empty update and leaves 7 bytes for the final call.
    std::vector<size_t> chunks = {1, pt.size() > 8 ? 7u : 0u};
    EXPECT_EQ(ToHex(CipherAll(c.alg, TEE_MODE_ENCRYPT, key, iv, pt, chunks)), c.ct);
    // The same chunks fit the ciphertext because in these modes it is as long as the plaintext,
    // even for the 17-byte and 31-byte CTS rows.
    EXPECT_EQ(ToHex(CipherAll(c.alg, TEE_MODE_DECRYPT, key, iv, ct, chunks)), c.pt);
    TEE_FreeTransientObject(key);
  }
}

TEST(TeeCipher, BlockModesHandOutWholeBlocksAndRefusePartialFinal) {
  // Sixteen bytes of value 7; the key content is irrelevant because the checks look at lengths and
  // result codes, not at ciphertext.
  TEE_ObjectHandle key = SecretKey(TEE_TYPE_AES, Bytes(16, 7));
  TEE_OperationHandle op = KeyedOp(TEE_ALG_AES_ECB_NOPAD, TEE_MODE_ENCRYPT, key);
  TEE_CipherInit(op, nullptr, 0);
  uint8_t in[32] = {0}, out[32];
  uint32_t len = sizeof(out);
  // Five bytes do not fill a block, so they are kept in the operation and the call succeeds with
  // no output.
  EXPECT_EQ(TEE_CipherUpdate(op, in, 5, out, &len), TEE_SUCCESS);
  EXPECT_EQ(len, 0u);
  // 5 kept bytes plus 11 new ones complete a block, but the buffer is offered as 15. The call must
  // report 16 and leave the kept bytes alone, because the same 11 bytes are sent again next. Had
  // they been consumed, the retry would start from a different position.
  len = 15;
  EXPECT_EQ(TEE_CipherUpdate(op, in, 11, out, &len), TEE_ERROR_SHORT_BUFFER);
  EXPECT_EQ(len, 16u);
  EXPECT_EQ(TEE_CipherUpdate(op, in, 11, out, &len), TEE_SUCCESS);
  EXPECT_EQ(len, 16u);
  // These 4 bytes begin a second block and stay pending, which sets up the failing final call.
  EXPECT_EQ(TEE_CipherUpdate(op, in, 4, out, &len), TEE_SUCCESS);
  len = sizeof(out);
  // With no padding mode to complete the 4 pending bytes, the final call has no whole block to
  // write and must return an error instead of dropping them silently.
  EXPECT_EQ(TEE_CipherDoFinal(op, nullptr, 0, out, &len), TEE_ERROR_BAD_PARAMETERS);
  TEE_FreeOperation(op);
  TEE_FreeTransientObject(key);
}

TEST(TeeAe, GcmKnownAnswerAndTamperedTag) {
  // GCM test case 2 of McGrew and Viega: zero key, nonce and block.
  TEE_ObjectHandle key = SecretKey(TEE_TYPE_AES, Bytes(16, 0));
  TEE_OperationHandle op = KeyedOp(TEE_ALG_AES_GCM, TEE_MODE_ENCRYPT, key);
  Bytes nonce(12, 0), pt(16, 0), ct(16);
  // The nonce length is in bytes but the tag length is in bits, so 12 and 128 mean a 12-byte nonce
  // and a 16-byte tag. The two zeros are the AAD and payload lengths; GCM does not need them in
  // advance, and 16 payload bytes follow regardless.
  ASSERT_EQ(TEE_AEInit(op, nonce.data(), 12, 128, 0, 0), TEE_SUCCESS);
  uint8_t tag[16];
  uint32_t len = 16, tag_len = 16;
  ASSERT_EQ(TEE_AEEncryptFinal(op, pt.data(), 16, ct.data(), &len, tag, &tag_len), TEE_SUCCESS);
  EXPECT_EQ(ToHex(ct), "0388dace60b6a392f328c2b971b2fe78");
  EXPECT_EQ(ToHex(tag, tag_len), "ab6e47d42cec13bdf53a67b21257bddf");
  TEE_FreeOperation(op);

  op = KeyedOp(TEE_ALG_AES_GCM, TEE_MODE_DECRYPT, key);
  Bytes back(16);
  // Round 0 must come first: the tag is altered in place, and round 1 then works with the spoiled
  // one. Both rounds share one operation, started afresh by the init call.
  for (int tamper = 0; tamper < 2; ++tamper) {
    SCOPED_TRACE(tamper);
    ASSERT_EQ(TEE_AEInit(op, nonce.data(), 12, 128, 0, 0), TEE_SUCCESS);
    // XOR with 0 leaves the tag as it was in round 0, and XOR with 1 flips its lowest bit in round
    // 1.
    tag[0] ^= static_cast<uint8_t>(tamper);
    len = 16;
    uint32_t first = 16;
    // The length returned here may be 0 or 5, depending on whether the implementation holds back a
    // partial block. The following lines use the returned value for the offset and remaining
    // space, so the test accepts both.
    ASSERT_EQ(TEE_AEUpdate(op, ct.data(), 5, back.data(), &first), TEE_SUCCESS);
    len = 16 - first;
    TEE_Result r = TEE_AEDecryptFinal(op, ct.data() + 5, 11, back.data() + first, &len, tag, 16);
    EXPECT_EQ(r, tamper ? TEE_ERROR_MAC_INVALID : TEE_SUCCESS);
    // The plaintext is compared only when the tag was accepted. After a failed tag check the
    // content of the buffer is not something to rely on, and it could still hold the bytes of
    // round 0.
    if (!tamper) {
      EXPECT_EQ(back, pt);
    }
  }
  TEE_FreeOperation(op);
  TEE_FreeTransientObject(key);
}

TEST(TeeAe, CcmKnownAnswer) {
  // RFC 3610 packet vector 1 (8-byte tag, 13-byte nonce, 8 bytes of AAD).
  TEE_ObjectHandle key = SecretKey(TEE_TYPE_AES, Hex("c0965aa5e23cb74395fa1141a5a22e99"));
  Bytes nonce = Hex("00000003020100a0a1a2a3a4a5"), aad = Hex("0001020304050607");
  Bytes pt = Hex("08090a0b0c0d0e0f101112131415161718191a1b1c1d1e");
  TEE_OperationHandle op = KeyedOp(TEE_ALG_AES_CCM, TEE_MODE_ENCRYPT, key);
  // CCM mixes the AAD and payload lengths into its first block, so both must be declared before
  // any data: 8 and 23 here. The tag length is again in bits, 64 for 8 bytes.
  ASSERT_EQ(TEE_AEInit(op, nonce.data(), 13, 64, 8, static_cast<uint32_t>(pt.size())), TEE_SUCCESS);
  TEE_AEUpdateAAD(op, aad.data(), 8);
  Bytes ct(pt.size());
  uint32_t len = static_cast<uint32_t>(ct.size()), tag_len = 8;
  uint8_t tag[8];
  ASSERT_EQ(TEE_AEEncryptFinal(op, pt.data(), static_cast<uint32_t>(pt.size()), ct.data(), &len, tag, &tag_len), TEE_SUCCESS);
  // The published packet shows the ciphertext followed by the tag, so the two are joined before
  // comparing: 23 + 8 = 31 bytes.
  EXPECT_EQ(ToHex(ct) + ToHex(tag, tag_len), "588c979a61c663d2f066d0c2c0f989806d5f6b61dac38417e8d12cfdf926e0");
  TEE_FreeOperation(op);
  op = KeyedOp(TEE_ALG_AES_CCM, TEE_MODE_DECRYPT, key);
  ASSERT_EQ(TEE_AEInit(op, nonce.data(), 13, 64, 8, static_cast<uint32_t>(pt.size())), TEE_SUCCESS);
  // The nonce, lengths and AAD repeat those of the encryption, which leaves the altered tag as the
  // one possible reason for the refusal.
  TEE_AEUpdateAAD(op, aad.data(), 8);
  Bytes back(pt.size());
  len = static_cast<uint32_t>(back.size());
  // Flips the top bit of the last tag byte, so a comparison that stopped before the end of the tag
  // would be noticed.
  tag[7] ^= 0x80;
  EXPECT_EQ(TEE_AEDecryptFinal(op, ct.data(), static_cast<uint32_t>(ct.size()), back.data(), &len, tag, 8), TEE_ERROR_MAC_INVALID);
  TEE_FreeOperation(op);
  TEE_FreeTransientObject(key);
}

// --- RSA --------------------------------------------------------------------

Bytes Attr(TEE_ObjectHandle obj, uint32_t id) {
  Bytes b(1024);
  uint32_t len = static_cast<uint32_t>(b.size());
  EXPECT_EQ(TEE_GetObjectBufferAttribute(obj, id, b.data(), &len), TEE_SUCCESS);
  b.resize(len);
  return b;
}

// Carries just the modulus and exponent over to OpenSSL, so a check with the result shows that the
// TEE's private operation matches its exported public key. Both attributes are big-endian, the
// order BN_bin2bn expects. The caller frees the returned key.
EVP_PKEY* OpensslRsaPublic(TEE_ObjectHandle key) {
  Bytes n = Attr(key, TEE_ATTR_RSA_MODULUS), e = Attr(key, TEE_ATTR_RSA_PUBLIC_EXPONENT);
  BIGNUM* bn = BN_bin2bn(n.data(), static_cast<int>(n.size()), nullptr);
  BIGNUM* be = BN_bin2bn(e.data(), static_cast<int>(e.size()), nullptr);
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, bn);
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, be);
  // The builder refers to the two numbers until this call copies them into the parameter array, so
  // neither may be freed earlier. Everything temporary is released after the key has been built
  // from the array.
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  EVP_PKEY* pkey = nullptr;
  EVP_PKEY_fromdata_init(ctx);
  EVP_PKEY_fromdata(ctx, &pkey, EVP_PKEY_PUBLIC_KEY, params);
  EVP_PKEY_CTX_free(ctx);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(bld);
  BN_free(bn);
  BN_free(be);
  return pkey;
}

// The tests share one key pair, made once before the first of them and freed after the last. They
// only use it and do not change it, so their order does not matter.
class TeeRsa : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(TEE_AllocateTransientObject(TEE_TYPE_RSA_KEYPAIR, 1024, &key_), TEE_SUCCESS);
    // The public exponent 65537 as big-endian bytes: 01 00 01.
    uint8_t e[] = {0x01, 0x00, 0x01};
    TEE_Attribute a;
    TEE_InitRefAttribute(&a, TEE_ATTR_RSA_PUBLIC_EXPONENT, e, 3);
    ASSERT_EQ(TEE_GenerateKey(key_, 1024, &a, 1), TEE_SUCCESS);
  }
  static void TearDownTestSuite() { TEE_FreeTransientObject(key_); }

  // Signs or encrypts with the TEE; the caller checks with OpenSSL.
  static Bytes Run(uint32_t alg, uint32_t mode, const Bytes& in, const TEE_Attribute* params = nullptr,
                   uint32_t count = 0) {
    TEE_OperationHandle op = KeyedOp(alg, mode, key_);
    // A 1024-bit modulus is 128 bytes, which bounds the output of each of the three operations.
    Bytes out(128);
    uint32_t len = static_cast<uint32_t>(out.size());
    // A mode that the switch does not handle keeps this error and so fails the check below,
    // instead of passing with an untouched buffer.
    TEE_Result r = TEE_ERROR_GENERIC;
    const uint32_t n = static_cast<uint32_t>(in.size());
    switch (mode) {
      case TEE_MODE_ENCRYPT: r = TEE_AsymmetricEncrypt(op, params, count, in.data(), n, out.data(), &len); break;
      case TEE_MODE_DECRYPT: r = TEE_AsymmetricDecrypt(op, params, count, in.data(), n, out.data(), &len); break;
      case TEE_MODE_SIGN: r = TEE_AsymmetricSignDigest(op, params, count, in.data(), n, out.data(), &len); break;
    }
    EXPECT_EQ(r, TEE_SUCCESS);
    // A failed run returns an empty vector, so callers do not go on to compare 128 zero bytes as
    // if they were a result.
    out.resize(r == TEE_SUCCESS ? len : 0);
    TEE_FreeOperation(op);
    return out;
  }

  static TEE_ObjectHandle key_;
};
TEE_ObjectHandle TeeRsa::key_ = TEE_HANDLE_NULL;

TEST_F(TeeRsa, SignaturesVerifyWithOpenssl) {
  Bytes digest = Digest(TEE_ALG_SHA256, Str("message"));
  EVP_PKEY* pub = OpensslRsaPublic(key_);
  for (bool pss : {false, true}) {
    SCOPED_TRACE(pss ? "pss" : "pkcs1");
    Bytes sig = Run(pss ? TEE_ALG_RSASSA_PKCS1_PSS_MGF1_SHA256 : TEE_ALG_RSASSA_PKCS1_V1_5_SHA256,
                    TEE_MODE_SIGN, digest);
    // An RSA signature has the full length of the modulus, leading zeros included. The verify
    // calls below rely on it by passing 128 directly.
    ASSERT_EQ(sig.size(), 128u);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(pub, nullptr);
    EVP_PKEY_verify_init(ctx);
    EVP_PKEY_CTX_set_rsa_padding(ctx, pss ? RSA_PKCS1_PSS_PADDING : RSA_PKCS1_PADDING);
    // The input is a finished digest, not the message. Naming SHA-256 lets OpenSSL put the
    // matching digest identifier into the PKCS#1 comparison and use the right hash for PSS.
    EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha256());
    // The signature was made without parameters, so this fixes the TEE's default salt at 32 bytes,
    // the length of a SHA-256 digest.
    if (pss) EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx, 32);
    // OpenSSL returns 1 for a good signature and 0 or a negative number otherwise, hence the
    // comparison with exactly 1.
    EXPECT_EQ(EVP_PKEY_verify(ctx, sig.data(), sig.size(), digest.data(), digest.size()), 1);
    EVP_PKEY_CTX_free(ctx);
    // The TEE agrees, and refuses a changed signature.
    TEE_OperationHandle op = KeyedOp(pss ? TEE_ALG_RSASSA_PKCS1_PSS_MGF1_SHA256 : TEE_ALG_RSASSA_PKCS1_V1_5_SHA256,
                                     TEE_MODE_VERIFY, key_);
    EXPECT_EQ(TEE_AsymmetricVerifyDigest(op, nullptr, 0, digest.data(), 32, sig.data(), 128), TEE_SUCCESS);
    // The change comes after both successful checks since it spoils the signature in place; the
    // next loop round makes a fresh one.
    sig[50] ^= 1;
    EXPECT_EQ(TEE_AsymmetricVerifyDigest(op, nullptr, 0, digest.data(), 32, sig.data(), 128),
              TEE_ERROR_SIGNATURE_INVALID);
    TEE_FreeOperation(op);
  }
  EVP_PKEY_free(pub);
}

TEST_F(TeeRsa, RawPrivateEncryptIsTheSignatureOfTheDigestInfo) {
  Bytes digest = Digest(TEE_ALG_SHA256, Str("message"));
  Bytes info = Hex("3031300d060960864801650304020105000420");
  // 19 prefix bytes and the 32-byte digest make the 51-byte block that a PKCS#1 v1.5 signature
  // pads and raises to the private exponent.
  info.insert(info.end(), digest.begin(), digest.end());
  TEE_OperationHandle op = KeyedOp(TEE_ALG_RSAES_PKCS1_V1_5, TEE_MODE_SIGN, key_);
  Bytes raw(128);
  uint32_t len = 128;
  ASSERT_EQ(TEE_AsymmetricPrivateEncrypt(op, nullptr, 0, info.data(), static_cast<uint32_t>(info.size()), raw.data(), &len), TEE_SUCCESS);
  // Byte equality can be expected because PKCS#1 v1.5 signing has no random part. With PSS two
  // signatures of the same digest would differ.
  EXPECT_EQ(raw, Run(TEE_ALG_RSASSA_PKCS1_V1_5_SHA256, TEE_MODE_SIGN, digest));
  // A reset keeps the key: the operation stays usable.
  TEE_ResetOperation(op);
  Bytes again(128);
  len = 128;
  ASSERT_EQ(TEE_AsymmetricPrivateEncrypt(op, nullptr, 0, info.data(), static_cast<uint32_t>(info.size()), again.data(), &len), TEE_SUCCESS);
  EXPECT_EQ(again, raw);
  TEE_FreeOperation(op);
  // The way back uses the public key, which the operation takes in verify mode. It removes the
  // padding, so the length falls from 128 to 51 and the block equals the input again.
  op = KeyedOp(TEE_ALG_RSAES_PKCS1_V1_5, TEE_MODE_VERIFY, key_);
  Bytes back(128);
  len = 128;
  ASSERT_EQ(TEE_AsymmetricPublicDecrypt(op, nullptr, 0, raw.data(), 128, back.data(), &len), TEE_SUCCESS);
  back.resize(len);
  EXPECT_EQ(back, info);
  TEE_FreeOperation(op);
}

// As on a GP TEE, a single-stage operation is ready once its key is set and
// is never marked initialized.
TEST_F(TeeRsa, AsymmetricOperationsAreReadyWithTheirKeyOnly) {
  TEE_OperationHandle op = KeyedOp(TEE_ALG_RSASSA_PKCS1_V1_5_SHA256, TEE_MODE_SIGN, key_);
  TEE_OperationInfo info;
  TEE_GetOperationInfo(op, &info);
  EXPECT_TRUE(info.handleState & TEE_HANDLE_FLAG_KEY_SET);
  EXPECT_FALSE(info.handleState & TEE_HANDLE_FLAG_INITIALIZED);
  TEE_ResetOperation(op);
  TEE_GetOperationInfo(op, &info);
  EXPECT_FALSE(info.handleState & TEE_HANDLE_FLAG_INITIALIZED);
  // Signing needs 32 bytes for SHA-256, not a real digest, so a fixed pattern serves. That the
  // call succeeds without an init, and after a reset, shows that the key alone makes the operation
  // ready.
  Bytes digest(32, 7), sig(128);
  uint32_t len = static_cast<uint32_t>(sig.size());
  EXPECT_EQ(TEE_AsymmetricSignDigest(op, nullptr, 0, digest.data(), 32, sig.data(), &len), TEE_SUCCESS);
  TEE_FreeOperation(op);
}

TEST_F(TeeRsa, EncryptionRoundTrips) {
  Bytes msg = Str("secret bytes");
  for (uint32_t alg : {TEE_ALG_RSAES_PKCS1_V1_5, TEE_ALG_RSAES_PKCS1_OAEP_MGF1_SHA256,
                       TEE_ALG_RSAES_PKCS1_OAEP_MGF1_SHA1, TEE_ALG_RSA_NOPAD}) {
    SCOPED_TRACE(alg);
    // The 12-byte message fits each padding: OAEP with SHA-256 is the tightest and allows 128 - 2
    // * 32 - 2 = 62 bytes. The ciphertext itself is not compared, because the padded encryptions
    // are random.
    Bytes ct = Run(alg, TEE_MODE_ENCRYPT, msg);
    EXPECT_EQ(Run(alg, TEE_MODE_DECRYPT, ct), msg);
  }
  // Without padding the result is the number itself: short inputs come back
  // without leading zeros, and m^e then m^d is the identity.
  Bytes small = {0x00, 0x00, 0x02};
  // {00, 00, 02} is the number 2, and decryption returns that number in its shortest form, one
  // byte. The message above survives unpadded because its first byte is not zero.
  EXPECT_EQ(Run(TEE_ALG_RSA_NOPAD, TEE_MODE_DECRYPT, Run(TEE_ALG_RSA_NOPAD, TEE_MODE_ENCRYPT, small)), Bytes{0x02});
}

TEST(TeeRsaKeys, SmallAndRejectedSizes) {
  TEE_ObjectHandle key = TEE_HANDLE_NULL;
  ASSERT_EQ(TEE_AllocateTransientObject(TEE_TYPE_RSA_KEYPAIR, 256, &key), TEE_SUCCESS);
  // No attributes are given, so the generator must choose the exponent itself; the check below
  // expects 65537.
  ASSERT_EQ(TEE_GenerateKey(key, 256, nullptr, 0), TEE_SUCCESS);
  EXPECT_EQ(Attr(key, TEE_ATTR_RSA_MODULUS).size(), 32u);
  EXPECT_EQ(ToHex(Attr(key, TEE_ATTR_RSA_PUBLIC_EXPONENT)), "010001");
  // The coefficient is smaller than a prime of half the modulus size, so it needs at most 16
  // bytes. It may have fewer when its leading bytes are zero, hence no exact length.
  EXPECT_EQ(Attr(key, TEE_ATTR_RSA_COEFFICIENT).size() <= 16u, true);
  TEE_FreeTransientObject(key);
  EXPECT_EQ(TEE_AllocateTransientObject(TEE_TYPE_RSA_KEYPAIR, 8192, &key), TEE_ERROR_NOT_SUPPORTED);
  // The variable still held the freed handle before the call, so null here shows that a refused
  // allocation clears its output.
  EXPECT_EQ(key, nullptr);
}

// --- ECDSA and ECDH ---------------------------------------------------------

TEE_ObjectHandle NewEcKey(uint32_t type, uint32_t curve, uint32_t bits) {
  TEE_ObjectHandle key = TEE_HANDLE_NULL;
  EXPECT_EQ(TEE_AllocateTransientObject(type, bits, &key), TEE_SUCCESS);
  TEE_Attribute a;
  TEE_InitValueAttribute(&a, TEE_ATTR_ECC_CURVE, curve, 0);
  EXPECT_EQ(TEE_GenerateKey(key, bits, &a, 1), TEE_SUCCESS);
  return key;
}

TEST(TeeEcdsa, RawSignaturesAgreeWithOpensslOnEveryCurve) {
  struct Case {
    // The curve and digest numbers go into the algorithm identifier, and the digest number also
    // selects the hash to run.
    uint32_t curve, bits, digest;
    const char* group;
  } cases[] = {{1, 192, 2, "prime192v1"}, {2, 224, 3, "secp224r1"}, {3, 256, 4, "prime256v1"},
               {4, 384, 5, "secp384r1"}, {5, 521, 6, "secp521r1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.group);
    // Rounds up to whole bytes, which matters for P-521: (521 + 7) / 8 = 66, so its signature
    // takes 132 bytes, the size of the buffers below.
    const uint32_t coord = (c.bits + 7) / 8;
    TEE_ObjectHandle key = NewEcKey(TEE_TYPE_ECDSA_KEYPAIR, c.curve, c.bits);
    Bytes x = Attr(key, TEE_ATTR_ECC_PUBLIC_VALUE_X), y = Attr(key, TEE_ATTR_ECC_PUBLIC_VALUE_Y);
    // Coordinates must come back padded to full length, since the encoded point built below has no
    // length fields and a missing leading zero would shift Y.
    ASSERT_EQ(x.size(), coord);
    // The digest identifiers are consecutive starting with MD5 as number 1, so 4 becomes MD5 + 3,
    // which is SHA-256.
    Bytes digest = Digest(TEE_ALG_MD5 + c.digest - 1, Str("to be signed"));
    const uint32_t alg = TEE_ALG_ECDSA_CURVE_DIGEST(c.curve, c.digest);
    TEE_OperationHandle op = KeyedOp(alg, TEE_MODE_SIGN, key);
    Bytes sig(132);
    // One byte less than r and s need together. The refusal reports the full size, and the next
    // call signs with that same variable.
    uint32_t len = 2 * coord - 1;
    EXPECT_EQ(TEE_AsymmetricSignDigest(op, nullptr, 0, digest.data(), static_cast<uint32_t>(digest.size()), sig.data(), &len), TEE_ERROR_SHORT_BUFFER);
    EXPECT_EQ(len, 2 * coord);
    ASSERT_EQ(TEE_AsymmetricSignDigest(op, nullptr, 0, digest.data(), static_cast<uint32_t>(digest.size()), sig.data(), &len), TEE_SUCCESS);
    sig.resize(len);
    // A digest of the wrong length for the identifier's digest is refused.
    uint32_t len2 = 132;
    Bytes other(132);
    EXPECT_EQ(TEE_AsymmetricSignDigest(op, nullptr, 0, digest.data(), static_cast<uint32_t>(digest.size() - 1), other.data(), &len2), TEE_ERROR_BAD_PARAMETERS);
    TEE_FreeOperation(op);

    // OpenSSL checks r || s with the public point.
    Bytes point = {0x04};
    point.insert(point.end(), x.begin(), x.end());
    point.insert(point.end(), y.begin(), y.end());
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, c.group, 0);
    OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size());
    // The point and group name are referred to until this call copies them, so both must still
    // exist here.
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
    EVP_PKEY_CTX* fctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
    EVP_PKEY* pub = nullptr;
    EVP_PKEY_fromdata_init(fctx);
    ASSERT_EQ(EVP_PKEY_fromdata(fctx, &pub, EVP_PKEY_PUBLIC_KEY, params), 1);
    ECDSA_SIG* s = ECDSA_SIG_new();
    // The signature object takes over both numbers, and ECDSA_SIG_free releases them later;
    // freeing them separately would be a double free.
    ECDSA_SIG_set0(s, BN_bin2bn(sig.data(), static_cast<int>(coord), nullptr),
                   BN_bin2bn(sig.data() + coord, static_cast<int>(coord), nullptr));
    unsigned char* der = nullptr;
    // With a null pointer passed in, the encoder allocates the DER buffer itself, which is why it
    // is released with OPENSSL_free. The conversion is needed because OpenSSL verifies DER while
    // the TEE produces plain r || s.
    int der_len = i2d_ECDSA_SIG(s, &der);
    EVP_PKEY_CTX* vctx = EVP_PKEY_CTX_new(pub, nullptr);
    EVP_PKEY_verify_init(vctx);
    EXPECT_EQ(EVP_PKEY_verify(vctx, der, static_cast<size_t>(der_len), digest.data(), digest.size()), 1);

    // And an OpenSSL signature, turned into r || s, verifies in the TEE
    // with a public-key object.
    EVP_PKEY_CTX* sctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
    EVP_PKEY* theirs = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", c.group);
    EVP_PKEY_CTX_free(sctx);
    EVP_PKEY_CTX* tctx = EVP_PKEY_CTX_new(theirs, nullptr);
    EVP_PKEY_sign_init(tctx);
    Bytes their_der(200);
    // Goes in as the capacity and comes back as the real DER length, which varies from one
    // signature to the next.
    size_t their_len = their_der.size();
    ASSERT_EQ(EVP_PKEY_sign(tctx, their_der.data(), &their_len, digest.data(), digest.size()), 1);
    // The decoder moves this pointer past what it has read, so it gets a copy and not the vector's
    // own address.
    const unsigned char* p = their_der.data();
    ECDSA_SIG* ts = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(their_len));
    Bytes raw(2 * coord);
    // Padding to the full width is essential: if r had a leading zero byte and were written
    // without it, s would no longer start at offset coord.
    BN_bn2binpad(ECDSA_SIG_get0_r(ts), raw.data(), static_cast<int>(coord));
    BN_bn2binpad(ECDSA_SIG_get0_s(ts), raw.data() + coord, static_cast<int>(coord));
    // The largest point is that of P-521: one marker byte and two coordinates of 66 bytes.
    uint8_t tpoint[133];
    size_t tpoint_len = 0;
    EVP_PKEY_get_octet_string_param(theirs, OSSL_PKEY_PARAM_PUB_KEY, tpoint, sizeof(tpoint), &tpoint_len);
    TEE_ObjectHandle tkey = TEE_HANDLE_NULL;
    ASSERT_EQ(TEE_AllocateTransientObject(TEE_TYPE_ECDSA_PUBLIC_KEY, c.bits, &tkey), TEE_SUCCESS);
    TEE_Attribute ta[3];
    // Offset 1 skips the marker byte; Y then begins at 1 + coord.
    TEE_InitRefAttribute(&ta[0], TEE_ATTR_ECC_PUBLIC_VALUE_X, tpoint + 1, coord);
    TEE_InitRefAttribute(&ta[1], TEE_ATTR_ECC_PUBLIC_VALUE_Y, tpoint + 1 + coord, coord);
    TEE_InitValueAttribute(&ta[2], TEE_ATTR_ECC_CURVE, c.curve, 0);
    ASSERT_EQ(TEE_PopulateTransientObject(tkey, ta, 3), TEE_SUCCESS);
    TEE_OperationHandle vop = KeyedOp(alg, TEE_MODE_VERIFY, tkey);
    EXPECT_EQ(TEE_AsymmetricVerifyDigest(vop, nullptr, 0, digest.data(), static_cast<uint32_t>(digest.size()), raw.data(), 2 * coord), TEE_SUCCESS);
    // Byte 3 lies within r on every curve of the table, so the altered signature keeps its valid
    // length and must fail in the mathematics, not in a size check.
    raw[3] ^= 0x40;
    EXPECT_EQ(TEE_AsymmetricVerifyDigest(vop, nullptr, 0, digest.data(), static_cast<uint32_t>(digest.size()), raw.data(), 2 * coord), TEE_ERROR_SIGNATURE_INVALID);
    TEE_FreeOperation(vop);
    TEE_FreeTransientObject(tkey);
    ECDSA_SIG_free(ts);
    EVP_PKEY_CTX_free(tctx);
    EVP_PKEY_free(theirs);
    EVP_PKEY_CTX_free(vctx);
    OPENSSL_free(der);
    ECDSA_SIG_free(s);
    EVP_PKEY_free(pub);
    EVP_PKEY_CTX_free(fctx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(bld);
    TEE_FreeTransientObject(key);
  }
}

TEST(TeeEcdsa, KeyPairWithoutPointStillSignsAndPlainIdsTakeAnyLength) {
  // A private value alone (the point is derived), with the plain P-256 id.
  TEE_ObjectHandle full = NewEcKey(TEE_TYPE_ECDSA_KEYPAIR, 3, 256);
  Bytes d = Attr(full, TEE_ATTR_ECC_PRIVATE_VALUE);
  TEE_ObjectHandle priv = TEE_HANDLE_NULL;
  ASSERT_EQ(TEE_AllocateTransientObject(TEE_TYPE_ECDSA_KEYPAIR, 256, &priv), TEE_SUCCESS);
  TEE_Attribute a[4];
  TEE_InitRefAttribute(&a[0], TEE_ATTR_ECC_PRIVATE_VALUE, d.data(), static_cast<uint32_t>(d.size()));
  // X and Y are present but empty, so the object has nothing but the private value and the curve
  // to work from.
  TEE_InitRefAttribute(&a[1], TEE_ATTR_ECC_PUBLIC_VALUE_X, nullptr, 0);
  TEE_InitRefAttribute(&a[2], TEE_ATTR_ECC_PUBLIC_VALUE_Y, nullptr, 0);
  TEE_InitValueAttribute(&a[3], TEE_ATTR_ECC_CURVE, 3, 0);
  ASSERT_EQ(TEE_PopulateTransientObject(priv, a, 4), TEE_SUCCESS);
  // 33 bytes is one more than a SHA-256 digest, a length that an identifier bound to SHA-256 would
  // refuse. ECDSA itself uses the leftmost 256 bits of a longer input on this curve.
  Bytes msg = Str("a message used directly, 33 bytes");
  TEE_OperationHandle op = KeyedOp(TEE_ALG_ECDSA_P256, TEE_MODE_SIGN, priv);
  Bytes sig(64);
  uint32_t len = 64;
  ASSERT_EQ(TEE_AsymmetricSignDigest(op, nullptr, 0, msg.data(), static_cast<uint32_t>(msg.size()), sig.data(), &len), TEE_SUCCESS);
  TEE_FreeOperation(op);
  // Verifying with the generated pair, which has its own public point, shows that the rebuilt
  // private key is really the same key.
  op = KeyedOp(TEE_ALG_ECDSA_P256, TEE_MODE_VERIFY, full);
  EXPECT_EQ(TEE_AsymmetricVerifyDigest(op, nullptr, 0, msg.data(), static_cast<uint32_t>(msg.size()), sig.data(), 64), TEE_SUCCESS);
  TEE_FreeOperation(op);
  // A key on another curve than the identifier's is refused.
  TEE_OperationHandle wrong = TEE_HANDLE_NULL;
  ASSERT_EQ(TEE_AllocateOperation(&wrong, TEE_ALG_ECDSA_P256_SHA256, TEE_MODE_SIGN, 256), TEE_SUCCESS);
  TEE_ObjectHandle p384 = NewEcKey(TEE_TYPE_ECDSA_KEYPAIR, 4, 384);
  EXPECT_EQ(TEE_SetOperationKey(wrong, p384), TEE_ERROR_BAD_PARAMETERS);
  TEE_FreeOperation(wrong);
  TEE_FreeTransientObject(p384);
  TEE_FreeTransientObject(priv);
  TEE_FreeTransientObject(full);
}

// TEE_DeriveKey returns no result code, so success is judged by reading the secret from the output
// object; a failed read gives an empty vector. The object allows 8192 bits, matching the 1024-byte
// buffer. The operation stays with the caller.
Bytes DeriveSecret(TEE_OperationHandle op, const TEE_Attribute* params, uint32_t count) {
  TEE_ObjectHandle out = TEE_HANDLE_NULL;
  EXPECT_EQ(TEE_AllocateTransientObject(TEE_TYPE_GENERIC_SECRET, 8192, &out), TEE_SUCCESS);
  TEE_DeriveKey(op, params, count, out);
  Bytes s(1024);
  uint32_t len = static_cast<uint32_t>(s.size());
  TEE_Result r = TEE_GetObjectBufferAttribute(out, TEE_ATTR_SECRET_VALUE, s.data(), &len);
  s.resize(r == TEE_SUCCESS ? len : 0);
  TEE_FreeTransientObject(out);
  return s;
}

TEST(TeeDerive, EcdhAgreesBothWays) {
  TEE_ObjectHandle a = NewEcKey(TEE_TYPE_ECDH_KEYPAIR, 3, 256), b = NewEcKey(TEE_TYPE_ECDH_KEYPAIR, 3, 256);
  // The private side comes from the key set in the operation and the peer's point from the two
  // parameters. Those refer to x and y, which therefore have to live until the derivation is done.
  auto derive = [](TEE_ObjectHandle own, TEE_ObjectHandle peer) {
    Bytes x = Attr(peer, TEE_ATTR_ECC_PUBLIC_VALUE_X), y = Attr(peer, TEE_ATTR_ECC_PUBLIC_VALUE_Y);
    TEE_Attribute p[2];
    TEE_InitRefAttribute(&p[0], TEE_ATTR_ECC_PUBLIC_VALUE_X, x.data(), static_cast<uint32_t>(x.size()));
    TEE_InitRefAttribute(&p[1], TEE_ATTR_ECC_PUBLIC_VALUE_Y, y.data(), static_cast<uint32_t>(y.size()));
    TEE_OperationHandle op = KeyedOp(TEE_ALG_ECDH_P256, TEE_MODE_DERIVE, own);
    Bytes s = DeriveSecret(op, p, 2);
    TEE_FreeOperation(op);
    return s;
  };
  Bytes ab = derive(a, b);
  // The shared secret is one P-256 coordinate, 32 bytes. Checking the size also matters for the
  // next line, where two failed derivations would otherwise count as equal.
  EXPECT_EQ(ab.size(), 32u);
  EXPECT_EQ(ab, derive(b, a));
  // A key pair rebuilt from its private value, with placeholder X and Y
  // (the private bytes again), derives the same secret.
  Bytes d = Attr(a, TEE_ATTR_ECC_PRIVATE_VALUE);
  TEE_ObjectHandle rebuilt = TEE_HANDLE_NULL;
  ASSERT_EQ(TEE_AllocateTransientObject(TEE_TYPE_ECDH_KEYPAIR, 256, &rebuilt), TEE_SUCCESS);
  TEE_Attribute attrs[4];
  TEE_InitRefAttribute(&attrs[0], TEE_ATTR_ECC_PRIVATE_VALUE, d.data(), 32);
  TEE_InitRefAttribute(&attrs[1], TEE_ATTR_ECC_PUBLIC_VALUE_X, d.data(), 32);
  TEE_InitRefAttribute(&attrs[2], TEE_ATTR_ECC_PUBLIC_VALUE_Y, d.data(), 32);
  TEE_InitValueAttribute(&attrs[3], TEE_ATTR_ECC_CURVE, 3, 0);
  ASSERT_EQ(TEE_PopulateTransientObject(rebuilt, attrs, 4), TEE_SUCCESS);
  // Equality with the earlier secret shows that the false X and Y had no influence on the
  // derivation, since they do not belong to this private value.
  EXPECT_EQ(derive(rebuilt, b), ab);
  TEE_FreeTransientObject(rebuilt);
  TEE_FreeTransientObject(a);
  TEE_FreeTransientObject(b);
}

TEST(TeeDerive, HkdfAndPbkdf2KnownAnswers) {
  // RFC 5869 test case 1.
  TEE_ObjectHandle ikm = SecretKey(TEE_TYPE_HKDF_IKM, Bytes(22, 0x0b), TEE_ATTR_HKDF_IKM);
  Bytes salt = Hex("000102030405060708090a0b0c"), info = Hex("f0f1f2f3f4f5f6f7f8f9");
  TEE_Attribute p[3];
  TEE_InitRefAttribute(&p[0], TEE_ATTR_HKDF_SALT, salt.data(), static_cast<uint32_t>(salt.size()));
  TEE_InitRefAttribute(&p[1], TEE_ATTR_HKDF_INFO, info.data(), static_cast<uint32_t>(info.size()));
  // The output length is a number in bytes, not a buffer. 42 is more than one SHA-256 block, so
  // the expansion runs twice, giving 32 bytes and then the first 10 of the next block.
  TEE_InitValueAttribute(&p[2], TEE_ATTR_HKDF_OKM_LENGTH, 42, 0);
  TEE_OperationHandle op = KeyedOp(TEE_ALG_HKDF_SHA256_DERIVE_KEY, TEE_MODE_DERIVE, ikm);
  EXPECT_EQ(ToHex(DeriveSecret(op, p, 3)),
            "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
  TEE_FreeOperation(op);
  TEE_FreeTransientObject(ikm);

  // RFC 6070: "password", "salt", 1 and 4096 iterations.
  TEE_ObjectHandle pw = SecretKey(TEE_TYPE_PBKDF2_PASSWORD, Str("password"), TEE_ATTR_PBKDF2_PASSWORD);
  Bytes s = Str("salt");
  // Each pair holds an iteration count and the expected key. One iteration checks the basic
  // construction, and 4096 the repeated XOR of the chained HMAC values.
  for (auto c : {std::make_pair(1u, "0c60c80f961f0e71f3a9b524af6012062fe037a6"),
                 std::make_pair(4096u, "4b007901b765489abead49d926f721d065a429c1")}) {
    SCOPED_TRACE(c.first);
    TEE_Attribute q[3];
    TEE_InitRefAttribute(&q[0], TEE_ATTR_PBKDF2_SALT, s.data(), 4);
    TEE_InitValueAttribute(&q[1], TEE_ATTR_PBKDF2_ITERATION_COUNT, c.first, 0);
    // 20 bytes is exactly one SHA-1 block, so a single block of the derivation is computed.
    TEE_InitValueAttribute(&q[2], TEE_ATTR_PBKDF2_DK_LENGTH, 20, 0);
    op = KeyedOp(TEE_ALG_PBKDF2_HMAC_SHA1_DERIVE_KEY, TEE_MODE_DERIVE, pw);
    EXPECT_EQ(ToHex(DeriveSecret(op, q, 3)), c.second);
    TEE_FreeOperation(op);
  }
  TEE_FreeTransientObject(pw);
}

// --- Objects, memory, misuse ------------------------------------------------

TEST(TeeObjects, PopulateChecksAttributesAndKeySizes) {
  TEE_ObjectHandle obj = TEE_HANDLE_NULL;
  ASSERT_EQ(TEE_AllocateTransientObject(TEE_TYPE_AES, 128, &obj), TEE_SUCCESS);
  uint8_t key[32] = {0};
  TEE_Attribute a;
  // 32 bytes are 256 bits, above the 128 the object was allocated for. The refusals here and for
  // the foreign attribute must leave the object empty, because the third attempt fills the same
  // one.
  TEE_InitRefAttribute(&a, TEE_ATTR_SECRET_VALUE, key, 32);
  EXPECT_EQ(TEE_PopulateTransientObject(obj, &a, 1), TEE_ERROR_BAD_PARAMETERS) << "too large";
  TEE_InitRefAttribute(&a, TEE_ATTR_RSA_MODULUS, key, 16);
  EXPECT_EQ(TEE_PopulateTransientObject(obj, &a, 1), TEE_ERROR_BAD_PARAMETERS) << "foreign attribute";
  TEE_InitRefAttribute(&a, TEE_ATTR_SECRET_VALUE, key, 16);
  EXPECT_EQ(TEE_PopulateTransientObject(obj, &a, 1), TEE_SUCCESS);
  TEE_ObjectInfo info;
  TEE_GetObjectInfo1(obj, &info);
  EXPECT_EQ(info.objectSize, 128u);
  EXPECT_TRUE(info.handleFlags & TEE_HANDLE_FLAG_INITIALIZED);
  // Secret parts can be read only while the object is extractable.
  uint8_t back[16];
  // Half the key length, to see the needed 16 reported. It also shows that the value is readable
  // before the restriction below, so the later panic comes from the usage change.
  uint32_t len = 8;
  EXPECT_EQ(TEE_GetObjectBufferAttribute(obj, TEE_ATTR_SECRET_VALUE, back, &len), TEE_ERROR_SHORT_BUFFER);
  EXPECT_EQ(len, 16u);
  // The complement keeps the other usage bits and clears just the extractable one.
  TEE_RestrictObjectUsage1(obj, ~TEE_USAGE_EXTRACTABLE);
  // The death check runs the call in a child process, so the panic ends that child and the object
  // here is still valid to free.
  EXPECT_DEATH(TEE_GetObjectBufferAttribute(obj, TEE_ATTR_SECRET_VALUE, back, &len), "panicked");
  TEE_FreeTransientObject(obj);
  EXPECT_EQ(TEE_AllocateTransientObject(TEE_TYPE_AES, 100, &obj), TEE_ERROR_NOT_SUPPORTED);
}

TEST(TeeObjects, StaleHandlesPanic) {
  TEE_ObjectHandle obj = TEE_HANDLE_NULL;
  ASSERT_EQ(TEE_AllocateTransientObject(TEE_TYPE_AES, 128, &obj), TEE_SUCCESS);
  TEE_FreeTransientObject(obj);
  TEE_ObjectInfo info;
  // Freeing works on a copy of the handle, so obj still holds the old value. Using it must end in
  // a panic, not in a read of released memory.
  EXPECT_DEATH(TEE_GetObjectInfo1(obj, &info), "panicked");
  TEE_OperationHandle op = TEE_HANDLE_NULL;
  ASSERT_EQ(TEE_AllocateOperation(&op, TEE_ALG_AES_CBC_NOPAD, TEE_MODE_ENCRYPT, 128), TEE_SUCCESS);
  uint8_t buf[16];
  uint32_t len = 16;
  // Allocation alone gives an operation with neither key nor IV, and an update in that state is a
  // programming error that panics instead of returning a code. The panic stays in the child
  // process, so the operation is freed normally afterwards.
  EXPECT_DEATH(TEE_CipherUpdate(op, buf, 16, buf, &len), "panicked") << "no key, no init";
  TEE_FreeOperation(op);
}

TEST(TeeMemory, HeapLimitAndZeroFill) {
  // The limit is shared by the whole process, so the last line of the test raises it again for
  // whatever runs next.
  tee_host::SetHeapLimit(1000);
  void* a = TEE_Malloc(600, TEE_MALLOC_FILL_ZERO);
  ASSERT_NE(a, nullptr);
  // 600 bytes are in use and 600 more would make 1200, above the limit of 1000, so the request
  // returns null.
  EXPECT_EQ(TEE_Malloc(600, 0), nullptr);
  for (int i = 0; i < 600; ++i) ASSERT_EQ(static_cast<uint8_t*>(a)[i], 0);
  // Old and new block count together during a resize, 1500 bytes against 1000. A failed resize
  // leaves the old block in place, which is why a is still freed below.
  void* b = TEE_Realloc(a, 900);
  EXPECT_EQ(b, nullptr) << "600 + 900 do not fit together";
  TEE_Free(a);
  EXPECT_EQ(tee_host::HeapInUse(), 0u);
  // A request equal to the limit must succeed, which also shows that the failed attempts and the
  // freed block left nothing counted.
  void* c = TEE_Malloc(1000, 0);
  EXPECT_NE(c, nullptr);
  TEE_Free(c);
  tee_host::SetHeapLimit(0xFFFFFFFFu);
}

TEST(TeeRandom, FillsAndAcceptsEntropy) {
  uint8_t a[32] = {0}, b[32] = {0};
  TEE_GenerateRandom(a, sizeof(a));
  TEE_GenerateRandom(b, sizeof(b));
  // Two independent 32-byte values match with a chance of 1 in 2^256, so equality would mean that
  // the generator repeats itself or leaves the zeroed buffers unfilled.
  EXPECT_NE(memcmp(a, b, sizeof(a)), 0);
  EXPECT_EQ(TEE_RandomAddEntropy(a, sizeof(a)), TEE_SUCCESS);
  // Null is accepted together with a length of zero, as there is nothing to read.
  EXPECT_EQ(TEE_RandomAddEntropy(nullptr, 0), TEE_SUCCESS);
}

}  // namespace
