// Symmetric ciphers and authenticated encryption of the crypto layer against
// OpenSSL and published known answers.
#include "keymaster_ta/vx_crypto.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "keymaster_ta/vx_crypto_internal.h"
#include "keymaster_ta/testing/vx_crypto_test_util.h"
#include "keymaster_ta/testing/vx_test_util.h"

namespace {

using vx_test::Bytes;
using vx_test::Ctx;
using vx_test::Hex;
using vx_test::OpensslAes;
using vx_test::Random;
using vx_test::TraceCapture;

// Runs a begun cipher context over `in`, cut into pieces of the given sizes
// (the rest in one piece), then finishes. Each update gets room for its
// piece and a block more; the outputs are concatenated.
TEE_Result FeedCipher(vx_crypto_ctx_t* ctx, const Bytes& in,
                      const std::vector<size_t>& pieces, Bytes* out,
                      std::vector<uint32_t>* produced = nullptr) {
  out->clear();
  size_t pos = 0;
  std::vector<size_t> cuts = pieces;
  // in.size() is never less than what is left, so the clamp below turns this last cut into the
  // rest. If the pieces already cover the input, it becomes an empty update.
  cuts.push_back(in.size());
  for (size_t piece : cuts) {
    const size_t n = std::min(piece, in.size() - pos);
    // The 32 spare bytes are enough for any update, which can put out at most the 16 pending bytes
    // on top of its own piece.
    Bytes buf(n + 32);
    uint32_t len = static_cast<uint32_t>(buf.size());
    TEE_Result res =
        vx_cipher_update(ctx, n ? in.data() + pos : nullptr, buf.data(),
                         static_cast<uint32_t>(n), &len);
    if (res != TEE_SUCCESS) return res;
    // There is one entry for each update, the empty ones and the rest included; the output of the
    // finish is not listed.
    if (produced != nullptr) produced->push_back(len);
    out->insert(out->end(), buf.begin(), buf.begin() + len);
    pos += n;
  }
  // A finish puts out at most one block for the ciphers used here, so 32 bytes never run short.
  Bytes tail(32);
  uint32_t len = static_cast<uint32_t>(tail.size());
  TEE_Result res = vx_cipher_finish(ctx, tail.data(), &len);
  if (res != TEE_SUCCESS) return res;
  out->insert(out->end(), tail.begin(), tail.begin() + len);
  return TEE_SUCCESS;
}

TEE_Result BeginAes(vx_crypto_ctx_t* ctx, uint32_t algorithm, const Bytes& key,
                    const Bytes& iv, uint32_t mode, bool no_padding) {
  // The tests call this repeatedly on one context, so the former operation is released first. The
  // padding flag is set before the begin and has to survive it, since the updates and the finish
  // read it.
  vx_crypto_ctx_release(ctx);
  ctx->no_padding = no_padding ? 1 : 0;
  // An empty iv becomes a null pointer, which vx_cipher_begin accepts for ECB only.
  return vx_cipher_begin(ctx, key.data(), static_cast<uint32_t>(key.size()),
                         iv.empty() ? nullptr : iv.data(), algorithm, mode);
}

// --- Symmetric ciphers -----------------------------------------------------

TEST(CipherPkcs7, CbcMatchesOpensslForEveryLengthClassAndSplit) {
  const Bytes key = Random(16, 1), iv = Random(16, 2);
  // cipher_len is the padded size, len / 16 * 16 + 16: 15 bytes give 16, but 16 bytes give 32
  // because a full last block gains a block of padding.
  struct Case {
    size_t len;
    std::vector<size_t> pieces;
    size_t cipher_len;
  };
  // The splits reach different paths of the buffering: {5, 11} fills the pending block exactly,
  // {1, 31} completes it from a longer piece, and {32, 0, 16} has an empty update in the middle.
  const Case cases[] = {
      {0, {}, 16},           {16, {}, 32},      {1, {}, 16},
      {15, {}, 16},          {17, {16}, 32},    {31, {5, 11}, 32},
      {32, {16, 16}, 48},    {33, {1, 31}, 48}, {100, {3, 40, 20}, 112},
      {48, {32, 0, 16}, 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("len " + std::to_string(c.len));
    const Bytes plain = Random(c.len, 3 + static_cast<uint32_t>(c.len));
    Ctx ctx;
    ASSERT_EQ(TEE_SUCCESS, BeginAes(&ctx, TEE_ALG_AES_CBC_NOPAD, key, iv,
                                    VX_MODE_ENCRYPT, false));
    Bytes cipher;
    ASSERT_EQ(TEE_SUCCESS, FeedCipher(&ctx, plain, c.pieces, &cipher));
    EXPECT_EQ(c.cipher_len, cipher.size());
    EXPECT_EQ(OpensslAes("CBC", key, iv, plain, true, true), cipher);

    // The same pieces now cut the ciphertext, which is longer than the plaintext. FeedCipher sends
    // what they leave over as one last piece: for 48 bytes, the pieces cover 48 of 64 and the last
    // 16 follow.
    ASSERT_EQ(TEE_SUCCESS, BeginAes(&ctx, TEE_ALG_AES_CBC_NOPAD, key, iv,
                                    VX_MODE_DECRYPT, false));
    Bytes back;
    ASSERT_EQ(TEE_SUCCESS, FeedCipher(&ctx, cipher, c.pieces, &back));
    EXPECT_EQ(plain, back);
  }
}

TEST(CipherBuffering, RandomSplitsMatchOneShotOpenssl) {
  // ECB and CBC, with and without padding, fed in random pieces (empty ones
  // included), against OpenSSL over the whole message.
  std::mt19937 rng(99);
  // The generator starts from a fixed seed, so a round that fails comes back under the same number
  // when the test is run again.
  for (int round = 0; round < 300; ++round) {
    const bool cbc = rng() % 2 == 0, pad = rng() % 2 == 0;
    size_t len = rng() % 100;
    // Without padding the finish refuses a partial block, so the length is rounded down, for
    // example from 77 to 64.
    if (!pad) len -= len % 16;
    // This picks among the three AES key sizes: 16, 24 or 32 bytes.
    const Bytes key = Random(16 + 8 * (rng() % 3), rng());
    const Bytes iv = cbc ? Random(16, rng()) : Bytes();
    const Bytes plain = Random(len, rng());
    SCOPED_TRACE(std::string(cbc ? "CBC" : "ECB") +
                 (pad ? " PKCS#7 " : " none ") + std::to_string(len) +
                 " bytes, round " + std::to_string(round));
    // Draws sizes from 0 to 39 until they reach the total. The last may go beyond it, which
    // FeedCipher clamps, and a total of 0 gives no cuts, leaving only its closing empty update.
    auto pieces = [&](size_t total) {
      std::vector<size_t> cuts;
      for (size_t done = 0; done < total;) {
        const size_t n = rng() % 40;
        cuts.push_back(n);
        done += n;
      }
      return cuts;
    };
    const uint32_t alg = cbc ? TEE_ALG_AES_CBC_NOPAD : TEE_ALG_AES_ECB_NOPAD;
    Ctx ctx;
    Bytes cipher, back;
    // no_padding is the opposite of pad, hence the negation here and in the decryption below.
    ASSERT_EQ(TEE_SUCCESS, BeginAes(&ctx, alg, key, iv, VX_MODE_ENCRYPT, !pad));
    ASSERT_EQ(TEE_SUCCESS, FeedCipher(&ctx, plain, pieces(len), &cipher));
    ASSERT_EQ(OpensslAes(cbc ? "CBC" : "ECB", key, iv, plain, true, pad),
              cipher);
    ASSERT_EQ(TEE_SUCCESS, BeginAes(&ctx, alg, key, iv, VX_MODE_DECRYPT, !pad));
    ASSERT_EQ(TEE_SUCCESS,
              FeedCipher(&ctx, cipher, pieces(cipher.size()), &back));
    // ASSERT rather than EXPECT ends the test at the first bad round, whose settings the trace
    // above prints.
    ASSERT_EQ(plain, back);
  }
}

TEST(CipherPkcs7, DecryptionHoldsBackTheLastFullBlock) {
  const Bytes key = Random(32, 4), iv = Random(16, 5);
  const Bytes plain = Random(40, 6);
  const Bytes cipher = OpensslAes("CBC", key, iv, plain, true, true);  // 48
  Ctx ctx;
  ASSERT_EQ(TEE_SUCCESS, BeginAes(&ctx, TEE_ALG_AES_CBC_NOPAD, key, iv,
                                  VX_MODE_DECRYPT, false));
  // 16, then 32 in total: each time one block stays back; 48: two of three
  // come out.
  std::vector<uint32_t> produced;
  Bytes back;
  ASSERT_EQ(TEE_SUCCESS, FeedCipher(&ctx, cipher, {16, 16}, &back, &produced));
  // The first 16 bytes only fill the pending block. Each later update brings 16 more and releases
  // the block held before. The finish decrypts the third block and cuts 8 bytes of padding, so 16
  // + 16 + 8 gives the 40 bytes of plain.
  EXPECT_EQ((std::vector<uint32_t>{0, 16, 16}), produced);
  EXPECT_EQ(plain, back);
}

TEST(CipherPkcs7, ShortOutputBufferLosesNoInput) {
  const Bytes key = Random(16, 7), iv = Random(16, 8);
  const Bytes plain = Random(37, 9);
  Ctx ctx;
  ASSERT_EQ(TEE_SUCCESS, BeginAes(&ctx, TEE_ALG_AES_CBC_NOPAD, key, iv,
                                  VX_MODE_ENCRYPT, false));
  // An encryption passes a full block on at once, so this update has nothing pending afterwards
  // and 16 bytes of room are just enough.
  uint8_t first[16];
  uint32_t len = 16;
  ASSERT_EQ(TEE_SUCCESS, vx_cipher_update(&ctx, plain.data(), first, 16, &len));
  ASSERT_EQ(16u, len);
  Bytes out(64);
  // The call below has 21 bytes in hand and would put out one block, so 15 bytes of room are one
  // too few.
  len = 15;  // 16 + 21 bytes give 32 out
  EXPECT_EQ(TEE_ERROR_SHORT_BUFFER,
            vx_cipher_update(&ctx, plain.data() + 16, out.data(), 21, &len));
  // The same 21 bytes are given again. Had the refused call taken any of them, the comparison with
  // OpenSSL at the end would fail.
  len = static_cast<uint32_t>(out.size());
  ASSERT_EQ(TEE_SUCCESS,
            vx_cipher_update(&ctx, plain.data() + 16, out.data(), 21, &len));
  // One block came out, and the other 5 bytes wait for the finish.
  ASSERT_EQ(16u, len);
  // The finish needs 16 bytes of room for the 5 pending bytes and their 11 bytes of padding. The
  // refusal at 10 must leave the operation open, since the second call finishes it.
  uint32_t tail_len = 10;
  uint8_t tail[16];
  EXPECT_EQ(TEE_ERROR_SHORT_BUFFER, vx_cipher_finish(&ctx, tail, &tail_len));
  tail_len = 16;
  ASSERT_EQ(TEE_SUCCESS, vx_cipher_finish(&ctx, tail, &tail_len));
  // The three parts of 16 bytes make up the 48 bytes that 37 bytes of plaintext encrypt to.
  Bytes all(first, first + 16);
  all.insert(all.end(), out.begin(), out.begin() + 16);
  all.insert(all.end(), tail, tail + tail_len);
  EXPECT_EQ(OpensslAes("CBC", key, iv, plain, true, true), all);
}

TEST(CipherPkcs7, BadPaddingAndLengthsAreRefused) {
  const Bytes key = Random(16, 10), iv = Random(16, 11);
  // Ciphertexts made from chosen last blocks: encrypt without padding.
  auto with_tail = [&](const Bytes& last) {
    // A random block goes first, so the chosen one is the block held back; the finish decrypts it
    // to exactly these bytes and checks them as padding.
    Bytes plain = Random(16, 12);
    plain.insert(plain.end(), last.begin(), last.end());
    return OpensslAes("CBC", key, iv, plain, true, false);
  };
  Bytes zero_pad(16, 0x41);
  // A padding length of 0 falls below the smallest allowed value, 1.
  zero_pad[15] = 0;
  // Every byte agrees with the last one, so only the upper limit of 16 can refuse this block.
  Bytes pad17(16, 17);
  Bytes mixed(16, 4);
  mixed[13] = 5;  // claims 4 bytes of 4, one of them is 5
  // 20 bytes are padded to 32, of which the 15-byte case below uses the start.
  const Bytes good = OpensslAes("CBC", key, iv, Random(20, 13), true, true);
  struct Case {
    const char* name;
    Bytes cipher;
    TEE_Result want;
    const char* message;
  };
  // BAD_FORMAT stands for padding that was read and found wrong, BAD_PARAMETERS for a length that
  // cannot be right. Of the 33 bytes, the update decrypts 32 and keeps one, which the finish then
  // refuses.
  const Case cases[] = {
      {"last byte 0", with_tail(zero_pad), TEE_ERROR_BAD_FORMAT,
       "vx_cut_pkcs7_padding failed with code 0xffff0005"},
      {"last byte 17", with_tail(pad17), TEE_ERROR_BAD_FORMAT,
       "vx_cut_pkcs7_padding failed with code 0xffff0005"},
      {"inconsistent padding", with_tail(mixed), TEE_ERROR_BAD_FORMAT,
       "vx_cut_pkcs7_padding failed"},
      {"empty ciphertext", Bytes(), TEE_ERROR_BAD_PARAMETERS,
       "vx_cut_pkcs7_padding failed with code 0xffff0006"},
      {"15 bytes", Bytes(good.begin(), good.begin() + 15),
       TEE_ERROR_BAD_PARAMETERS,
       "The length of all data is NOT multiple of block size"},
      {"33 bytes", Bytes(33, 1), TEE_ERROR_BAD_PARAMETERS,
       "The length of all data is NOT multiple of block size"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The capture starts before the calls so that it sees their messages.
    TraceCapture trace;
    Ctx ctx;
    ASSERT_EQ(TEE_SUCCESS, BeginAes(&ctx, TEE_ALG_AES_CBC_NOPAD, key, iv,
                                    VX_MODE_DECRYPT, false));
    Bytes out;
    // With no pieces given, the whole ciphertext goes in as one update. That update succeeds in
    // each case, and the error comes from the finish.
    EXPECT_EQ(c.want, FeedCipher(&ctx, c.cipher, {}, &out));
    EXPECT_TRUE(trace.Contains(c.message)) << trace.All();
  }
}

TEST(CipherNoPadding, EcbBuffersPartialBlocksAndRefusesARaggedEnd) {
  // NIST SP 800-38A F.1.1, first block.
  const Bytes key = Hex("2b7e151628aed2a6abf7158809cf4f3c");
  const Bytes plain = Hex("6bc1bee22e409f96e93d7e117393172a");
  Ctx ctx;
  ASSERT_EQ(TEE_SUCCESS, BeginAes(&ctx, TEE_ALG_AES_ECB_NOPAD, key, {},
                                  VX_MODE_ENCRYPT, true));
  uint8_t out[32];
  uint32_t len = sizeof(out);
  // Five bytes do not make a block, so they wait in the context and the update reports 0 bytes.
  ASSERT_EQ(TEE_SUCCESS, vx_cipher_update(&ctx, plain.data(), out, 5, &len));
  EXPECT_EQ(0u, len);
  len = sizeof(out);
  // The other 11 bytes complete the block, which comes out in the same call because no padding has
  // to be held back.
  ASSERT_EQ(TEE_SUCCESS,
            vx_cipher_update(&ctx, plain.data() + 5, out, 11, &len));
  ASSERT_EQ(16u, len);
  EXPECT_EQ(Hex("3ad77bb40d7a3660a89ecaf32466ef97"), Bytes(out, out + 16));

  len = sizeof(out);
  // The emptied pending block can be used again: these 4 bytes start a new block that is never
  // completed.
  ASSERT_EQ(TEE_SUCCESS, vx_cipher_update(&ctx, plain.data(), out, 4, &len));
  EXPECT_EQ(0u, len);
  TraceCapture trace;
  len = sizeof(out);
  // Without padding nothing can fill up the 4 bytes, so the finish refuses them before it calls
  // the TEE.
  EXPECT_EQ(TEE_ERROR_BAD_PARAMETERS, vx_cipher_finish(&ctx, out, &len));
  EXPECT_TRUE(
      trace.Contains("The length of all data is NOT multiple of block size"));
}

TEST(CipherNoPadding, CbcAndCtrMatchPublishedVectorsAcrossSplits) {
  // NIST SP 800-38A F.2.1 (CBC) and RFC 3686 vector 3 (CTR, 36 bytes).
  const Bytes k128 = Hex("2b7e151628aed2a6abf7158809cf4f3c");
  const Bytes np =
      Hex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
          "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
  const Bytes cbc =
      Hex("7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
          "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7");
  const Bytes ctr_key = Hex("7691be035e5020a8ac6e618529f9a0dc");
  const Bytes ctr_iv = Hex("00e0017b27777f3f4a1786f000000001");
  const Bytes p36 =
      Hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f2021"
          "2223");
  const Bytes c36 =
      Hex("c1cf48a89f2ffdd9cf4652e9efdb72d74540a42bde6d7836d59a5ceaaef3105325b2"
          "072f");
  // Both messages use the same cuts. {16, 20} and {1, 35} add up to the 36 bytes of the CTR
  // message, which then ends with an empty update, while the CBC message still has 28 bytes to go.
  for (const std::vector<size_t>& pieces :
       std::vector<std::vector<size_t>>{{}, {16, 20}, {1, 35}, {7, 9, 3}}) {
    SCOPED_TRACE(testing::PrintToString(pieces));
    Ctx ctx;
    Bytes out;
    ASSERT_EQ(TEE_SUCCESS, BeginAes(&ctx, TEE_ALG_AES_CBC_NOPAD, k128,
                                    Hex("000102030405060708090a0b0c0d0e0f"),
                                    VX_MODE_ENCRYPT, true));
    ASSERT_EQ(TEE_SUCCESS, FeedCipher(&ctx, np, pieces, &out));
    EXPECT_EQ(cbc, out);
    // no_padding is off here, yet the 36 bytes stay 36: CTR bypasses the pending block, so neither
    // update nor finish adds padding. The TEE itself has to carry the key stream across the uneven
    // pieces.
    ASSERT_EQ(TEE_SUCCESS, BeginAes(&ctx, TEE_ALG_AES_CTR, ctr_key, ctr_iv,
                                    VX_MODE_ENCRYPT, false));
    ASSERT_EQ(TEE_SUCCESS, FeedCipher(&ctx, p36, pieces, &out));
    EXPECT_EQ(c36, out);
  }
}

TEST(CipherBegin, RefusesWhatItCannotRun) {
  // The key buffer is as long as the longest AES key, so every key_len in the table stays inside
  // it.
  const Bytes key(32, 1), iv(16, 2);
  struct Case {
    const char* name;
    uint32_t algorithm;
    uint32_t key_len;
    bool with_iv;
    uint32_t mode;
  };
  // Each case spoils one argument of an otherwise valid call, so a refusal can be traced to the
  // check for that argument.
  const Case cases[] = {
      {"AES key of 15", TEE_ALG_AES_CBC_NOPAD, 15, true, VX_MODE_ENCRYPT},
      {"AES key of 20", TEE_ALG_AES_ECB_NOPAD, 20, true, VX_MODE_ENCRYPT},
      {"DES key of 16", TEE_ALG_DES_CBC_NOPAD, 16, true, VX_MODE_ENCRYPT},
      {"DES3 key of 8", TEE_ALG_DES3_ECB_NOPAD, 8, true, VX_MODE_ENCRYPT},
      {"GCM is not a plain cipher", TEE_ALG_AES_GCM, 16, true, VX_MODE_ENCRYPT},
      {"sign mode", TEE_ALG_AES_CBC_NOPAD, 16, true, VX_MODE_SIGN},
      {"CBC without IV", TEE_ALG_AES_CBC_NOPAD, 16, false, VX_MODE_DECRYPT},
      {"CTR without IV", TEE_ALG_AES_CTR, 16, false, VX_MODE_ENCRYPT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ctx ctx;
    // The call is made directly because BeginAes takes the length from the key itself, while here
    // the two have to differ.
    EXPECT_EQ(
        TEE_ERROR_BAD_PARAMETERS,
        vx_cipher_begin(&ctx, key.data(), c.key_len,
                        c.with_iv ? iv.data() : nullptr, c.algorithm, c.mode));
    // A refused begin must not leave an operation handle in the context.
    EXPECT_EQ(TEE_HANDLE_NULL, ctx.c.op);
  }
}

TEST(CipherBegin, DesAndDes3MatchOpenssl) {
  // 24 bytes are three whole 8-byte blocks, so neither side needs padding.
  const Bytes iv = Random(8, 14), plain = Random(24, 15);
  struct Case {
    uint32_t algorithm;
    size_t key_len;
    const char* openssl;
  };
  // A 24-byte key is compared with three-key DES-EDE3 and a 16-byte key with two-key DES-EDE. The
  // ECB case passes an IV too, which OpenSSL does not use in that mode.
  const Case cases[] = {
      {TEE_ALG_DES3_CBC_NOPAD, 24, "DES-EDE3-CBC"},
      {TEE_ALG_DES3_ECB_NOPAD, 24, "DES-EDE3-ECB"},
      {TEE_ALG_DES3_CBC_NOPAD, 16, "DES-EDE-CBC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.openssl);
    const Bytes key = Random(c.key_len, 16);
    Bytes out(plain.size());
    ASSERT_EQ(TEE_SUCCESS,
              vx_cipher_crypto(plain.data(), out.data(),
                               static_cast<uint32_t>(plain.size()), key.data(),
                               static_cast<uint32_t>(key.size()), iv.data(),
                               c.algorithm, VX_MODE_ENCRYPT));
    // The fetch returns a reference that has to be freed below, or null if no loaded provider
    // offers the cipher.
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, c.openssl, nullptr);
    ASSERT_NE(nullptr, cipher);
    EVP_CIPHER_CTX* e = EVP_CIPHER_CTX_new();
    Bytes want(plain.size());
    int n = 0;
    EVP_CipherInit_ex2(e, cipher, key.data(), iv.data(), 1, nullptr);
    // OpenSSL pads by default. With padding off and whole blocks as input, the update writes all
    // 24 bytes and no final call is needed.
    EVP_CIPHER_CTX_set_padding(e, 0);
    EVP_CipherUpdate(e, want.data(), &n, plain.data(),
                     static_cast<int>(plain.size()));
    EVP_CIPHER_CTX_free(e);
    EVP_CIPHER_free(cipher);
    EXPECT_EQ(want, out);
  }
}

TEST(CipherState, OutOfOrderCallsAreRefusedNotFatal) {
  const Bytes key(16, 3), iv(16, 4);
  uint8_t buf[32];
  uint32_t len = sizeof(buf);
  Ctx ctx;
  // Nothing begun.
  EXPECT_EQ(TEE_ERROR_BAD_PARAMETERS,
            vx_cipher_update(&ctx, buf, buf, 16, &len));
  EXPECT_EQ(TEE_ERROR_BAD_PARAMETERS, vx_mac_update(&ctx, buf, 4));
  EXPECT_EQ(TEE_ERROR_BAD_PARAMETERS, vx_hash_update(&ctx, buf, 4));
  // A cipher context fed to the MAC, digest and AE calls.
  ASSERT_EQ(TEE_SUCCESS, BeginAes(&ctx, TEE_ALG_AES_CBC_NOPAD, key, iv,
                                  VX_MODE_ENCRYPT, false));
  // The context is ready for a cipher, but the other calls ask for their own class of operation
  // and must refuse it.
  EXPECT_EQ(TEE_ERROR_BAD_PARAMETERS, vx_mac_update(&ctx, buf, 4));
  EXPECT_EQ(TEE_ERROR_BAD_PARAMETERS, vx_hash_update(&ctx, buf, 4));
  len = sizeof(buf);
  EXPECT_EQ(TEE_ERROR_BAD_PARAMETERS, vx_ae_update(&ctx, buf, buf, 4, &len, 0));
  // A null input with a length.
  len = sizeof(buf);
  EXPECT_EQ(TEE_ERROR_BAD_PARAMETERS,
            vx_cipher_update(&ctx, nullptr, buf, 5, &len));
  // After a finish the operation is spent.
  len = sizeof(buf);
  // This succeeds only if the refused calls above left the operation intact. Nothing is pending,
  // so it puts out one block made of padding alone.
  ASSERT_EQ(TEE_SUCCESS, vx_cipher_finish(&ctx, buf, &len));
  len = sizeof(buf);
  EXPECT_EQ(TEE_ERROR_BAD_PARAMETERS,
            vx_cipher_update(&ctx, buf, buf, 16, &len));
}

// --- Authenticated encryption -----------------------------------------------

TEST(AeGcm, RoundTripMatchesOpensslAndChecksTheTag) {
  const Bytes key = Random(16, 20), nonce = Random(12, 21);
  const Bytes aad = Random(20, 22), plain = Random(45, 23);
  // OpenSSL reference.
  EVP_CIPHER_CTX* e = EVP_CIPHER_CTX_new();
  Bytes want(plain.size());
  uint8_t want_tag[16];
  int n = 0;
  EVP_EncryptInit_ex(e, EVP_aes_128_gcm(), nullptr, key.data(), nonce.data());
  // A null output buffer tells OpenSSL that the input is additional data.
  EVP_EncryptUpdate(e, nullptr, &n, aad.data(), static_cast<int>(aad.size()));
  EVP_EncryptUpdate(e, want.data(), &n, plain.data(),
                    static_cast<int>(plain.size()));
  // The final call adds no bytes in GCM, but the tag can be read only after it.
  EVP_EncryptFinal_ex(e, want.data() + n, &n);
  EVP_CIPHER_CTX_ctrl(e, EVP_CTRL_GCM_GET_TAG, 16, want_tag);
  EVP_CIPHER_CTX_free(e);

  Ctx ctx;
  // The AAD and payload lengths are given as 0 although data follows, since GCM does not need them
  // in advance.
  ASSERT_EQ(TEE_SUCCESS, vx_ae_begin(&ctx, key.data(), 16, nonce.data(), 12, 0,
                                     16, 0, TEE_ALG_AES_GCM, VX_MODE_ENCRYPT));
  uint32_t len = 0;
  // The last argument marks the 20 bytes as additional data, for which a null output is accepted.
  ASSERT_EQ(TEE_SUCCESS, vx_ae_update(&ctx, aad.data(), nullptr, 20, &len, 1));
  Bytes out(64);
  len = static_cast<uint32_t>(out.size());
  ASSERT_EQ(TEE_SUCCESS,
            vx_ae_update(&ctx, plain.data(), out.data(), 30, &len, 0));
  // 30 bytes are not a whole number of blocks, yet all of them must come out now, because the
  // finish below writes at offset 30.
  ASSERT_EQ(30u, len);
  // Additional data after payload is refused without ending the instance.
  uint32_t ignored = 0;
  // The 30 bytes of payload set ae_data_started, which makes this call return before it reaches
  // the TEE. The finish below shows that the operation still works.
  EXPECT_EQ(TEE_ERROR_BAD_PARAMETERS,
            vx_ae_update(&ctx, aad.data(), nullptr, 4, &ignored, 1));
  uint32_t rest = static_cast<uint32_t>(out.size()) - 30;
  uint8_t tag[16];
  uint32_t tag_len = sizeof(tag);
  // The last 15 of the 45 bytes go in with the finish itself, which also writes the tag.
  ASSERT_EQ(TEE_SUCCESS, vx_ae_finish(&ctx, plain.data() + 30, out.data() + 30,
                                      tag, 15, &rest, &tag_len));
  out.resize(30 + rest);
  EXPECT_EQ(want, out);
  EXPECT_EQ(Bytes(want_tag, want_tag + 16), Bytes(tag, tag + tag_len));

  for (bool corrupt : {false, true}) {
    SCOPED_TRACE(corrupt ? "corrupt tag" : "right tag");
    Bytes t(tag, tag + 16);
    // A single flipped bit is enough to make the tag wrong.
    if (corrupt) t[5] ^= 1;
    vx_crypto_ctx_release(&ctx);
    ASSERT_EQ(TEE_SUCCESS,
              vx_ae_begin(&ctx, key.data(), 16, nonce.data(), 12, 0, 16, 0,
                          TEE_ALG_AES_GCM, VX_MODE_DECRYPT));
    len = 0;
    ASSERT_EQ(TEE_SUCCESS,
              vx_ae_update(&ctx, aad.data(), nullptr, 20, &len, 1));
    Bytes back(plain.size());
    len = static_cast<uint32_t>(back.size());
    // In a decryption tag_len is an input, the length of the tag to compare.
    tag_len = 16;
    TraceCapture trace;
    // The whole ciphertext goes in with the finish, so no plaintext comes out of an earlier
    // update, before the tag is checked.
    TEE_Result res =
        vx_ae_finish(&ctx, want.data(), back.data(), t.data(),
                     static_cast<uint32_t>(want.size()), &len, &tag_len);
    if (corrupt) {
      EXPECT_EQ(TEE_ERROR_MAC_INVALID, res);
      EXPECT_TRUE(trace.Contains("TEE_AEFinal failed with code 0xffff3071"));
    } else {
      ASSERT_EQ(TEE_SUCCESS, res);
      EXPECT_EQ(plain, back);
    }
  }
}

// The nonce buffer has 17 bytes, the longest length in the table, so every case reads inside it.
TEST(AeBegin, NonceAndKeyLimits) {
  const Bytes key(32, 1), nonce(17, 2);
  struct Case {
    const char* name;
    uint32_t algorithm;
    uint32_t key_len;
    uint32_t nonce_len;
    TEE_Result want;
  };
  // The nonce lengths sit on both sides of a limit: 16 and 17 for GCM, 6 and 7 for CCM, whose case
  // of 16 lies just above its upper limit of 15.
  const Case cases[] = {
      {"GCM nonce 16", TEE_ALG_AES_GCM, 16, 16, TEE_SUCCESS},
      {"GCM nonce 17", TEE_ALG_AES_GCM, 16, 17, TEE_ERROR_BAD_PARAMETERS},
      {"GCM key 20", TEE_ALG_AES_GCM, 20, 12, TEE_ERROR_BAD_PARAMETERS},
      {"CCM nonce 7", TEE_ALG_AES_CCM, 24, 7, TEE_SUCCESS},
      {"CCM nonce 6", TEE_ALG_AES_CCM, 24, 6, TEE_ERROR_BAD_PARAMETERS},
      {"CCM nonce 16", TEE_ALG_AES_CCM, 24, 16, TEE_ERROR_BAD_PARAMETERS},
      {"CBC is no AE", TEE_ALG_AES_CBC_NOPAD, 16, 12, TEE_ERROR_BAD_PARAMETERS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a context of its own, so an operation begun by one case cannot affect the
    // next.
    Ctx ctx;
    EXPECT_EQ(c.want,
              vx_ae_begin(&ctx, key.data(), c.key_len, nonce.data(),
                          c.nonce_len, 0, 16, 0, c.algorithm, VX_MODE_ENCRYPT));
  }
}

}  // namespace
