// The blob transform and the protection hooks.
#include "keymaster_ta/vx_key_protect.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <string.h>

#include <random>

#include "keymaster_ta/vx_km_handlers.h"
#include "keymaster_ta/testing/vx_test_util.h"

namespace {

using vx_test::Bytes;
using vx_test::TraceCapture;

// Command 104 through its handler; out receives the result.
TEE_Result ParseKeyBlob(const Bytes& in, Bytes* out) {
  TEE_Param p[TEE_NUM_PARAMS] = {};
  p[0].memref.buffer = const_cast<uint8_t*>(in.data());
  p[0].memref.size = static_cast<uint32_t>(in.size());
  p[1].memref.buffer = out->data();
  p[1].memref.size = static_cast<uint32_t>(out->size());
  return vx_tee_km_parseKeyBlob(0, p);
}

// AES-128-CTR from counter zero under the wrapping key, by OpenSSL.
Bytes ReferenceCtr(const Bytes& in) {
  const uint8_t iv[16] = {0};
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  // A stream mode emits as many bytes as it takes in, so the 16 spare bytes are only slack. The
  // final resize cuts the buffer to what was written: a 17-byte input gives n = 17 and m = 0,
  // hence 17 bytes.
  Bytes out(in.size() + 16);
  int n = 0, m = 0;
  EVP_EncryptInit_ex(c, EVP_aes_128_ctr(), nullptr, keyblob_wrapping_key, iv);
  EVP_EncryptUpdate(c, out.data(), &n, in.data(), static_cast<int>(in.size()));
  EVP_EncryptFinal_ex(c, out.data() + n, &m);
  EVP_CIPHER_CTX_free(c);
  out.resize(n + m);
  return out;
}

// The transform needs the crypto layer's cipher functions.
bool CipherAvailable() {
  // Probes the handler with a single byte. Only TEE_ERROR_NOT_IMPLEMENTED counts as unavailable;
  // on any other failure the tests still run and report it instead of being skipped.
  Bytes in(1, 0), out(1);
  TraceCapture quiet;
  return ParseKeyBlob(in, &out) != TEE_ERROR_NOT_IMPLEMENTED;
}

TEST(KeyBlobTransform, MatchesAes128CtrAndIsItsOwnInverse) {
  if (!CipherAvailable()) GTEST_SKIP() << "cipher layer not available yet";
  std::mt19937 rng(7);
  // Lengths on both sides of the 16-byte block edge, then longer ones: 609 is 38 blocks plus one
  // byte, 4096 is exactly 256 blocks. The generator has a fixed seed, so a failing length can be
  // reproduced.
  for (size_t len : {1u, 15u, 16u, 17u, 100u, 609u, 4096u}) {
    SCOPED_TRACE(len);
    Bytes blob(len);
    for (uint8_t& b : blob) b = static_cast<uint8_t>(rng());
    Bytes once(len), twice(len);
    ASSERT_EQ(TEE_SUCCESS, ParseKeyBlob(blob, &once));
    // The round trip below would also pass for a plain copy, so the output is first compared with
    // an independent implementation.
    EXPECT_EQ(ReferenceCtr(blob), once);
    ASSERT_EQ(TEE_SUCCESS, ParseKeyBlob(once, &twice));
    EXPECT_EQ(blob, twice);
    // The TA-internal encrypting direction produces the same bytes.
    Bytes enc(len);
    ASSERT_EQ(TEE_SUCCESS, VX_Encrypt_Keyblob(enc.data(), blob.data(), len));
    EXPECT_EQ(once, enc);
  }
}

TEST(KeyBlobTransform, FirstBlockIsTheEncryptedZeroCounter) {
  if (!CipherAvailable()) GTEST_SKIP() << "cipher layer not available yet";
  const Bytes zeros(16, 0);
  Bytes out(16);
  // CTR XORs the input with the keystream, so zero input returns the keystream itself: its first
  // 16 bytes are the encrypted counter block, which single-block ECB computes directly below.
  ASSERT_EQ(TEE_SUCCESS, ParseKeyBlob(zeros, &out));
  uint8_t block[32];
  int n = 0;
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(c, EVP_aes_128_ecb(), nullptr, keyblob_wrapping_key,
                     nullptr);
  EVP_CIPHER_CTX_set_padding(c, 0);
  EVP_EncryptUpdate(c, block, &n, zeros.data(), 16);
  EVP_CIPHER_CTX_free(c);
  EXPECT_EQ(Bytes(block, block + 16), out);
}

TEST(KeyBlobTransform, EmptyInputAndShortOutput) {
  Bytes empty, out(4, 0xEE);
  EXPECT_EQ(TEE_SUCCESS, ParseKeyBlob(empty, &out));
  EXPECT_EQ(Bytes(4, 0xEE), out);  // nothing written

  // An output smaller than the blob is refused before anything is written,
  // and told the size it needs.
  const Bytes blob(20, 0x42);
  // One byte less than the blob, the closest size that must fail. The 0xEE fill shows up any write
  // made before the refusal.
  Bytes small(19, 0xEE);
  TEE_Param p[TEE_NUM_PARAMS] = {};
  p[0].memref.buffer = const_cast<uint8_t*>(blob.data());
  p[0].memref.size = 20;
  p[1].memref.buffer = small.data();
  p[1].memref.size = 19;
  TraceCapture trace;
  EXPECT_EQ(TEE_ERROR_SHORT_BUFFER, vx_tee_km_parseKeyBlob(0, p));
  EXPECT_EQ(20u, p[1].memref.size);
  EXPECT_EQ(Bytes(19, 0xEE), small);
}

TEST(ProtectionHooks, LeaveRecordsAsTheyAre) {
  vx_rsa_key_t rsa;
  // The fill also sets each length to 0xA5A5 (42405), far beyond any field, so the hooks must
  // succeed without judging the lengths.
  memset(&rsa, 0xA5, sizeof(rsa));
  const vx_rsa_key_t rsa_before = rsa;
  // The list deduces one function pointer type, so the three hooks must keep identical signatures.
  for (auto hook : {encryption_rsa_key, decrypt_rsa_key, decrypt_rsa_pubkey}) {
    EXPECT_EQ(TEE_SUCCESS, hook(&rsa));
    EXPECT_EQ(0, memcmp(&rsa_before, &rsa, sizeof(rsa)));
    EXPECT_EQ(TEE_ERROR_BAD_PARAMETERS, hook(nullptr));
  }
  vx_ec_key_t ec;
  for (uint32_t d_len : {0u, 32u}) {
    SCOPED_TRACE(d_len);
    memset(&ec, 0x5A, sizeof(ec));
    // Set after the fill, which would leave 0x5A5A5A5A here, and before the snapshot. The values
    // cover a record without a private value and one holding 32 bytes.
    ec.d_len = d_len;
    const vx_ec_key_t ec_before = ec;
    for (auto hook : {encryption_ec_key, decrypt_ec_key, decrypt_ec_pubkey}) {
      EXPECT_EQ(TEE_SUCCESS, hook(&ec));
      EXPECT_EQ(0, memcmp(&ec_before, &ec, sizeof(ec)));
      EXPECT_EQ(TEE_ERROR_BAD_PARAMETERS, hook(nullptr));
    }
  }
}

}  // namespace
