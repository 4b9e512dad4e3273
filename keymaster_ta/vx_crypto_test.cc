// The crypto layer against OpenSSL and published known answers.
#include "keymaster_ta/vx_crypto.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "keymaster_ta/vx_crypto_internal.h"
#include "keymaster_ta/vx_key_codec.h"
#include "keymaster_ta/vx_test_util.h"

namespace {

using vx_test::Bytes;
using vx_test::TraceCapture;

// Reads two digits at a time. A last unpaired digit is dropped, so "abc" gives the single byte
// 0xab, and an empty string gives no bytes. Writing the bound as i + 1 < size avoids an unsigned
// underflow for the empty string.
Bytes Hex(const std::string& hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(
        static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// Not random between runs: the seed fixes the bytes, so a failing case can be repeated. A shorter
// request with the same seed is a prefix of a longer one, which is why the tests use different
// seeds for keys, IVs and messages.
Bytes Random(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out(n);
  for (uint8_t& b : out) b = static_cast<uint8_t>(rng());
  return out;
}

// A context that is released however the test ends.
struct Ctx {
  // Zeroed at the start, so the destructor has a defined context to release even when the test
  // never begins an operation.
  vx_crypto_ctx_t c = {};
  // An ASSERT leaves the test by returning, so cleanup written at the end of the body would be
  // skipped; the destructor still runs.
  ~Ctx() { vx_crypto_ctx_release(&c); }
  // Lets a test write &ctx where the layer wants a vx_crypto_ctx_t pointer. The address of the
  // wrapper itself is no longer reachable through the plain operator.
  vx_crypto_ctx_t* operator&() { return &c; }
};

// OpenSSL AES in the given mode ("ECB", "CBC", "CTR") with or without
// PKCS#7 padding.
Bytes OpensslAes(const char* mode, const Bytes& key, const Bytes& iv,
                 const Bytes& in, bool encrypt, bool pad) {
  // The key length chooses the variant: 16 bytes in CBC mode give "AES-128-CBC", 32 bytes give
  // "AES-256-CBC".
  const std::string name = "AES-" + std::to_string(key.size() * 8) + "-" + mode;
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, name.c_str(), nullptr);
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  // Padding adds at most one 16-byte block, so 32 spare bytes are enough for the update and the
  // final call together.
  Bytes out(in.size() + 32);
  int n = 0, m = 0;
  EVP_CipherInit_ex2(c, cipher, key.data(), iv.empty() ? nullptr : iv.data(),
                     encrypt ? 1 : 0, nullptr);
  // OpenSSL pads by default, so padding has to be switched off explicitly for the comparisons with
  // unpadded output.
  EVP_CIPHER_CTX_set_padding(c, pad ? 1 : 0);
  EVP_CipherUpdate(c, out.data(), &n, in.data(), static_cast<int>(in.size()));
  // The final call continues where the update stopped. For 20 padded bytes the update gives 16 and
  // this gives 16 more, hence n + m below.
  EVP_CipherFinal_ex(c, out.data() + n, &m);
  EVP_CIPHER_CTX_free(c);
  EVP_CIPHER_free(cipher);
  out.resize(n + m);
  return out;
}

// Runs a begun cipher context over `in`, cut into pieces of the given sizes
// (the rest in one piece), then finishes. Each update gets room for its
// piece and a block more; the outputs are concatenated.
TEE_Result FeedCipher(vx_crypto_ctx_t* ctx, const Bytes& in,
                      const std::vector<size_t>& pieces, Bytes* out,
                      std::vector<uint32_t>* produced = nullptr) {
  // Cleared first, so a test can pass the same vector to several runs without old output staying
  // in front.
  out->clear();
  size_t pos = 0;
  std::vector<size_t> cuts = pieces;
  // The whole length is added as a last piece and clipped to what is left. With 17 bytes and
  // pieces {16} the updates are 16 and 1. When the pieces already cover the input, the last update
  // is an empty one.
  cuts.push_back(in.size());
  for (size_t piece : cuts) {
    // Clipping keeps the reads inside the input, so callers may give pieces that add up to more
    // than the message.
    const size_t n = std::min(piece, in.size() - pos);
    Bytes buf(n + 32);
    uint32_t len = static_cast<uint32_t>(buf.size());
    // An empty piece goes in as a null pointer with length 0, so the layer must accept that pair
    // as a valid update that does nothing.
    TEE_Result res =
        vx_cipher_update(ctx, n ? in.data() + pos : nullptr, buf.data(),
                         static_cast<uint32_t>(n), &len);
    if (res != TEE_SUCCESS) return res;
    // Records the output of the updates alone; what the finish adds shows up in out but not here.
    if (produced != nullptr) produced->push_back(len);
    out->insert(out->end(), buf.begin(), buf.begin() + len);
    pos += n;
  }
  // The finish gives whatever was held back: the padded last block when encrypting, or the last
  // block without its padding when decrypting.
  Bytes tail(32);
  uint32_t len = static_cast<uint32_t>(tail.size());
  TEE_Result res = vx_cipher_finish(ctx, tail.data(), &len);
  if (res != TEE_SUCCESS) return res;
  out->insert(out->end(), tail.begin(), tail.begin() + len);
  return TEE_SUCCESS;
}

// Releases the context before beginning, so one Ctx can serve an encryption and then a decryption.
// The padding flag is set after the release, where a reset of the context can't undo it, and
// before the begin. An empty IV becomes null, which is how the ECB tests call it.
TEE_Result BeginAes(vx_crypto_ctx_t* ctx, uint32_t algorithm, const Bytes& key,
                    const Bytes& iv, uint32_t mode, bool no_padding) {
  vx_crypto_ctx_release(ctx);
  ctx->no_padding = no_padding ? 1 : 0;
  return vx_cipher_begin(ctx, key.data(), static_cast<uint32_t>(key.size()),
                         iv.empty() ? nullptr : iv.data(), algorithm, mode);
}

// --- Symmetric ciphers -----------------------------------------------------

TEST(CipherPkcs7, CbcMatchesOpensslForEveryLengthClassAndSplit) {
  // The algorithm identifiers say NOPAD because the TEE operation itself works on whole blocks;
  // the PKCS#7 padding seen in these results is added and removed by the layer when no_padding is
  // 0.
  const Bytes key = Random(16, 1), iv = Random(16, 2);
  struct Case {
    size_t len;
    std::vector<size_t> pieces;
    size_t cipher_len;
  };
  // The expected size is (len / 16 + 1) * 16, so a whole number of blocks still gains one: 16
  // gives 32, 33 gives 48 and 100 gives 112. The pieces cut on block edges and inside blocks, and
  // the last row has an empty piece between two full ones.
  const Case cases[] = {
      {0, {}, 16},           {16, {}, 32},      {1, {}, 16},
      {15, {}, 16},          {17, {16}, 32},    {31, {5, 11}, 32},
      {32, {16, 16}, 48},    {33, {1, 31}, 48}, {100, {3, 40, 20}, 112},
      {48, {32, 0, 16}, 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("len " + std::to_string(c.len));
    // The length is part of the seed, so the messages of two rows aren't prefixes of one another.
    const Bytes plain = Random(c.len, 3 + static_cast<uint32_t>(c.len));
    Ctx ctx;
    ASSERT_EQ(TEE_SUCCESS, BeginAes(&ctx, TEE_ALG_AES_CBC_NOPAD, key, iv,
                                    VX_MODE_ENCRYPT, false));
    Bytes cipher;
    ASSERT_EQ(TEE_SUCCESS, FeedCipher(&ctx, plain, c.pieces, &cipher));
    EXPECT_EQ(c.cipher_len, cipher.size());
    EXPECT_EQ(OpensslAes("CBC", key, iv, plain, true, true), cipher);

    // The ciphertext is longer than the plaintext, so the same cuts leave a longer last piece. In
    // the 17-byte row it is 16 and 1 when encrypting, but 16 and 16 when decrypting.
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
  // The generator starts from a fixed seed, so the same build meets the same 300 combinations each
  // time and the round number in the trace is enough to find a failure again.
  for (int round = 0; round < 300; ++round) {
    const bool cbc = rng() % 2 == 0, pad = rng() % 2 == 0;
    size_t len = rng() % 100;
    // Without padding the finish refuses a partial block, so the length is rounded down: 37
    // becomes 32, and anything below 16 becomes an empty message.
    if (!pad) len -= len % 16;
    // The factor is 0, 1 or 2, which gives AES keys of 16, 24 or 32 bytes.
    const Bytes key = Random(16 + 8 * (rng() % 3), rng());
    const Bytes iv = cbc ? Random(16, rng()) : Bytes();
    const Bytes plain = Random(len, rng());
    SCOPED_TRACE(std::string(cbc ? "CBC" : "ECB") +
                 (pad ? " PKCS#7 " : " none ") + std::to_string(len) +
                 " bytes, round " + std::to_string(round));
    // Draws pieces of 0 to 39 bytes until they reach the total. The last one may overshoot, which
    // FeedCipher clips, and a total of 0 gives no cuts at all.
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
    // The helper takes the opposite sense of pad: its last argument means no padding.
    ASSERT_EQ(TEE_SUCCESS, BeginAes(&ctx, alg, key, iv, VX_MODE_ENCRYPT, !pad));
    ASSERT_EQ(TEE_SUCCESS, FeedCipher(&ctx, plain, pieces(len), &cipher));
    ASSERT_EQ(OpensslAes(cbc ? "CBC" : "ECB", key, iv, plain, true, pad),
              cipher);
    // New cuts are drawn for the way back, so decryption meets block edges in other places than
    // encryption did.
    ASSERT_EQ(TEE_SUCCESS, BeginAes(&ctx, alg, key, iv, VX_MODE_DECRYPT, !pad));
    ASSERT_EQ(TEE_SUCCESS,
              FeedCipher(&ctx, cipher, pieces(cipher.size()), &back));
    ASSERT_EQ(plain, back);
  }
}

// While decrypting, the layer can't tell whether a full block is the last one, and the last one
// carries the padding. It therefore keeps the newest full block until more input or the finish
// arrives. Giving it out early would hand padding bytes to the client as data.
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
  // Cuts of 16 and 16 leave a third piece of 16. The updates give 0, 16 and 16 bytes, and the
  // finish gives the held block less 8 bytes of padding: 32 + 8 = 40.
  ASSERT_EQ(TEE_SUCCESS, FeedCipher(&ctx, cipher, {16, 16}, &back, &produced));
  EXPECT_EQ((std::vector<uint32_t>{0, 16, 16}), produced);
  EXPECT_EQ(plain, back);
}

// A refused call must leave the buffered bytes and the chaining state as they were, so that a
// client can repeat it with a larger buffer. The final comparison would differ if the input of the
// refused update had been taken twice or lost.
TEST(CipherPkcs7, ShortOutputBufferLosesNoInput) {
  const Bytes key = Random(16, 7), iv = Random(16, 8);
  const Bytes plain = Random(37, 9);
  Ctx ctx;
  ASSERT_EQ(TEE_SUCCESS, BeginAes(&ctx, TEE_ALG_AES_CBC_NOPAD, key, iv,
                                  VX_MODE_ENCRYPT, false));
  uint8_t first[16];
  uint32_t len = 16;
  // Encryption has no reason to hold a full block back, so 16 bytes in give 16 out at once, unlike
  // padded decryption.
  ASSERT_EQ(TEE_SUCCESS, vx_cipher_update(&ctx, plain.data(), first, 16, &len));
  ASSERT_EQ(16u, len);
  Bytes out(64);
  len = 15;  // 16 + 21 bytes give 32 out
  // The 21 bytes hold one full block and 5 bytes over. The update would write 16, one more than
  // the capacity of 15.
  EXPECT_EQ(TEE_ERROR_SHORT_BUFFER,
            vx_cipher_update(&ctx, plain.data() + 16, out.data(), 21, &len));
  len = static_cast<uint32_t>(out.size());
  // The very same input again, now with room: 16 bytes come out and 5 stay buffered.
  ASSERT_EQ(TEE_SUCCESS,
            vx_cipher_update(&ctx, plain.data() + 16, out.data(), 21, &len));
  ASSERT_EQ(16u, len);
  uint32_t tail_len = 10;
  uint8_t tail[16];
  // The 5 buffered bytes and 11 of padding make one block, which doesn't fit in 10. The finish too
  // can be repeated after this refusal.
  EXPECT_EQ(TEE_ERROR_SHORT_BUFFER, vx_cipher_finish(&ctx, tail, &tail_len));
  tail_len = 16;
  ASSERT_EQ(TEE_SUCCESS, vx_cipher_finish(&ctx, tail, &tail_len));
  // The three parts are 16 bytes each: the first update, the repeated update and the repeated
  // finish, 48 in total for a 37-byte message.
  Bytes all(first, first + 16);
  all.insert(all.end(), out.begin(), out.begin() + 16);
  all.insert(all.end(), tail, tail + tail_len);
  EXPECT_EQ(OpensslAes("CBC", key, iv, plain, true, true), all);
}

TEST(CipherPkcs7, BadPaddingAndLengthsAreRefused) {
  const Bytes key = Random(16, 10), iv = Random(16, 11);
  // Ciphertexts made from chosen last blocks: encrypt without padding.
  auto with_tail = [&](const Bytes& last) {
    // One ordinary block goes in front of the chosen one. Encrypting without padding makes the
    // chosen bytes exactly what the layer finds at the end after decryption.
    Bytes plain = Random(16, 12);
    plain.insert(plain.end(), last.begin(), last.end());
    return OpensslAes("CBC", key, iv, plain, true, false);
  };
  // A padding count of 0 can't occur in PKCS#7, where even a full message gains a block.
  Bytes zero_pad(16, 0x41);
  zero_pad[15] = 0;
  // The bytes agree with each other, but 17 is more than a block holds. Cutting by that count
  // would reach into the block before.
  Bytes pad17(16, 17);
  // The count of 4 makes bytes 12 to 15 the padding. Looking at the last byte alone would accept
  // this block.
  Bytes mixed(16, 4);
  mixed[13] = 5;  // claims 4 bytes of 4, one of them is 5
  const Bytes good = OpensslAes("CBC", key, iv, Random(20, 13), true, true);
  struct Case {
    const char* name;
    Bytes cipher;
    TEE_Result want;
    const char* message;
  };
  // Padding that decrypts to something wrong gives BAD_FORMAT, while a wrong total length gives
  // BAD_PARAMETERS. Empty input passes the multiple-of-16 test but has no block to cut padding
  // from, so it is refused with the second code and a message of its own.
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
    // A new capture for each case, so a message from an earlier case can't satisfy the check.
    TraceCapture trace;
    Ctx ctx;
    ASSERT_EQ(TEE_SUCCESS, BeginAes(&ctx, TEE_ALG_AES_CBC_NOPAD, key, iv,
                                    VX_MODE_DECRYPT, false));
    Bytes out;
    // The data goes in as one piece. FeedCipher returns the first failure, so the code may come
    // from the update or from the finish.
    EXPECT_EQ(c.want, FeedCipher(&ctx, c.cipher, {}, &out));
    EXPECT_TRUE(trace.Contains(c.message)) << trace.All();
  }
}

// With no_padding set, the layer still collects partial blocks across updates, but it has nothing
// to fill up a block that is incomplete at the end.
TEST(CipherNoPadding, EcbBuffersPartialBlocksAndRefusesARaggedEnd) {
  // NIST SP 800-38A F.1.1, first block.
  const Bytes key = Hex("2b7e151628aed2a6abf7158809cf4f3c");
  const Bytes plain = Hex("6bc1bee22e409f96e93d7e117393172a");
  Ctx ctx;
  ASSERT_EQ(TEE_SUCCESS, BeginAes(&ctx, TEE_ALG_AES_ECB_NOPAD, key, {},
                                  VX_MODE_ENCRYPT, true));
  uint8_t out[32];
  uint32_t len = sizeof(out);
  // Success with no output: 5 bytes are kept until a block is full.
  ASSERT_EQ(TEE_SUCCESS, vx_cipher_update(&ctx, plain.data(), out, 5, &len));
  EXPECT_EQ(0u, len);
  len = sizeof(out);
  // 5 + 11 = 16 completes the block. The result matches the published value only if the buffered
  // bytes come before the new ones.
  ASSERT_EQ(TEE_SUCCESS,
            vx_cipher_update(&ctx, plain.data() + 5, out, 11, &len));
  ASSERT_EQ(16u, len);
  EXPECT_EQ(Hex("3ad77bb40d7a3660a89ecaf32466ef97"), Bytes(out, out + 16));

  len = sizeof(out);
  // Starts another partial block after a completed one, so the finish has 4 bytes left over.
  ASSERT_EQ(TEE_SUCCESS, vx_cipher_update(&ctx, plain.data(), out, 4, &len));
  EXPECT_EQ(0u, len);
  TraceCapture trace;
  len = sizeof(out);
  // Refused rather than dropped or padded, so that a client doesn't lose the last 4 bytes
  // unnoticed.
  EXPECT_EQ(TEE_ERROR_BAD_PARAMETERS, vx_cipher_finish(&ctx, out, &len));
  EXPECT_TRUE(
      trace.Contains("The length of all data is NOT multiple of block size"));
}

TEST(CipherNoPadding, CbcAndCtrMatchPublishedVectorsAcrossSplits) {
  // NIST SP 800-38A F.2.1 (CBC) and RFC 3686 vector 3 (CTR, 36 bytes).
  const Bytes k128 = Hex("2b7e151628aed2a6abf7158809cf4f3c");
  // Four blocks, so a fault in the chaining between blocks would show and not just one in the
  // first.
  const Bytes np =
      Hex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
          "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
  const Bytes cbc =
      Hex("7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
          "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7");
  const Bytes ctr_key = Hex("7691be035e5020a8ac6e618529f9a0dc");
  // In RFC 3686 the counter block is a 4-byte nonce, an 8-byte IV and a 4-byte counter that starts
  // at 1, hence the ending 00000001.
  const Bytes ctr_iv = Hex("00e0017b27777f3f4a1786f000000001");
  const Bytes p36 =
      Hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f2021"
          "2223");
  const Bytes c36 =
      Hex("c1cf48a89f2ffdd9cf4652e9efdb72d74540a42bde6d7836d59a5ceaaef3105325b2"
          "072f");
  // The cuts are shared by a 64-byte and a 36-byte message. {16, 20} covers the shorter one, so
  // its last update is empty, while the longer one has 28 bytes to go. {7, 9, 3} fills a block
  // with two pieces and then leaves part of one.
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
    // The padding flag is left at 0 here, yet the result has to be 36 bytes: CTR is a stream mode
    // and gets no padding from the layer.
    ASSERT_EQ(TEE_SUCCESS, BeginAes(&ctx, TEE_ALG_AES_CTR, ctr_key, ctr_iv,
                                    VX_MODE_ENCRYPT, false));
    ASSERT_EQ(TEE_SUCCESS, FeedCipher(&ctx, p36, pieces, &out));
    EXPECT_EQ(c36, out);
  }
}

// Each row breaks one condition on the key length, the algorithm, the mode or the IV. Apart from
// the IV, the pointers are valid, so the refusal comes from that one condition.
TEST(CipherBegin, RefusesWhatItCannotRun) {
  // The key buffer has 32 bytes and each row names how many of them count, so the odd lengths
  // never read past its end.
  const Bytes key(32, 1), iv(16, 2);
  struct Case {
    const char* name;
    uint32_t algorithm;
    uint32_t key_len;
    bool with_iv;
    uint32_t mode;
  };
  // The ECB row is given an IV and fails for its 20-byte key. An IV on ECB is no error in itself,
  // as the DES3 ECB case of the next test shows.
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
    EXPECT_EQ(
        TEE_ERROR_BAD_PARAMETERS,
        vx_cipher_begin(&ctx, key.data(), c.key_len,
                        c.with_iv ? iv.data() : nullptr, c.algorithm, c.mode));
    // A refused begin must leave no operation handle in the context, or a later call could take it
    // for one that was begun.
    EXPECT_EQ(TEE_HANDLE_NULL, ctx.c.op);
  }
}

TEST(CipherBegin, DesAndDes3MatchOpenssl) {
  // DES has 8-byte blocks: the IV is 8 bytes and the 24 bytes of plaintext are three whole blocks.
  const Bytes iv = Random(8, 14), plain = Random(24, 15);
  struct Case {
    uint32_t algorithm;
    size_t key_len;
    const char* openssl;
  };
  // A 16-byte key is two-key triple DES, in which the first 8 bytes serve again as the third key.
  // OpenSSL calls that EDE, and EDE3 with three separate keys.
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
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, c.openssl, nullptr);
    ASSERT_NE(nullptr, cipher);
    EVP_CIPHER_CTX* e = EVP_CIPHER_CTX_new();
    Bytes want(plain.size());
    int n = 0;
    EVP_CipherInit_ex2(e, cipher, key.data(), iv.data(), 1, nullptr);
    // The one-shot adds no padding. With OpenSSL's default, its output would be prepared for a
    // further block. Since the input is whole blocks, the update gives all 24 bytes and no final
    // call is needed.
    EVP_CIPHER_CTX_set_padding(e, 0);
    EVP_CipherUpdate(e, want.data(), &n, plain.data(),
                     static_cast<int>(plain.size()));
    EVP_CIPHER_CTX_free(e);
    EVP_CIPHER_free(cipher);
    EXPECT_EQ(want, out);
  }
}

// The calls must check the context's state themselves and return a code. The TEE's own functions
// may panic the TA when an operation is used in the wrong state, which would end it for its
// clients.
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
  // The context now has a live operation, so testing for a handle isn't enough: each family has to
  // check that the operation is of its own kind.
  EXPECT_EQ(TEE_ERROR_BAD_PARAMETERS, vx_mac_update(&ctx, buf, 4));
  EXPECT_EQ(TEE_ERROR_BAD_PARAMETERS, vx_hash_update(&ctx, buf, 4));
  len = sizeof(buf);
  EXPECT_EQ(TEE_ERROR_BAD_PARAMETERS, vx_ae_update(&ctx, buf, buf, 4, &len, 0));
  // A null input with a length.
  len = sizeof(buf);
  // Null is fine with length 0, as the empty pieces of FeedCipher show, but not with 5 bytes
  // announced.
  EXPECT_EQ(TEE_ERROR_BAD_PARAMETERS,
            vx_cipher_update(&ctx, nullptr, buf, 5, &len));
  // After a finish the operation is spent.
  len = sizeof(buf);
  // Nothing was fed in, so the finish writes one block of pure padding. The refused calls before
  // it haven't harmed the cipher operation.
  ASSERT_EQ(TEE_SUCCESS, vx_cipher_finish(&ctx, buf, &len));
  len = sizeof(buf);
  // A new begin is needed after a finish; going on would chain onto a message that is already
  // complete.
  EXPECT_EQ(TEE_ERROR_BAD_PARAMETERS,
            vx_cipher_update(&ctx, buf, buf, 16, &len));
}

// --- Authenticated encryption -----------------------------------------------

TEST(AeGcm, RoundTripMatchesOpensslAndChecksTheTag) {
  // The lengths are no multiples of 16 (20 bytes of additional data, 45 of payload), so both parts
  // end in a partial block, which GCM has to pad internally for the tag.
  const Bytes key = Random(16, 20), nonce = Random(12, 21);
  const Bytes aad = Random(20, 22), plain = Random(45, 23);
  // OpenSSL reference.
  EVP_CIPHER_CTX* e = EVP_CIPHER_CTX_new();
  Bytes want(plain.size());
  uint8_t want_tag[16];
  int n = 0;
  EVP_EncryptInit_ex(e, EVP_aes_128_gcm(), nullptr, key.data(), nonce.data());
  // A null output marks the bytes as additional data for OpenSSL: they enter the tag and give no
  // ciphertext.
  EVP_EncryptUpdate(e, nullptr, &n, aad.data(), static_cast<int>(aad.size()));
  EVP_EncryptUpdate(e, want.data(), &n, plain.data(),
                    static_cast<int>(plain.size()));
  EVP_EncryptFinal_ex(e, want.data() + n, &n);
  // The tag exists only after the final call, so this order can't be changed.
  EVP_CIPHER_CTX_ctrl(e, EVP_CTRL_GCM_GET_TAG, 16, want_tag);
  EVP_CIPHER_CTX_free(e);

  Ctx ctx;
  ASSERT_EQ(TEE_SUCCESS, vx_ae_begin(&ctx, key.data(), 16, nonce.data(), 12, 0,
                                     16, 0, TEE_ALG_AES_GCM, VX_MODE_ENCRYPT));
  uint32_t len = 0;
  // The last argument 1 marks additional data, which gives no output; that is why a null buffer
  // and a length of 0 are enough.
  ASSERT_EQ(TEE_SUCCESS, vx_ae_update(&ctx, aad.data(), nullptr, 20, &len, 1));
  Bytes out(64);
  len = static_cast<uint32_t>(out.size());
  ASSERT_EQ(TEE_SUCCESS,
            vx_ae_update(&ctx, plain.data(), out.data(), 30, &len, 0));
  // 30 bytes in and 30 out: unlike the padded block modes, this operation holds no partial block
  // back.
  ASSERT_EQ(30u, len);
  // Additional data after payload is refused without ending the instance.
  uint32_t ignored = 0;
  EXPECT_EQ(TEE_ERROR_BAD_PARAMETERS,
            vx_ae_update(&ctx, aad.data(), nullptr, 4, &ignored, 1));
  // What remains of the 64-byte buffer after the first 30 bytes, 34 in all, is the capacity; on
  // return it is the 15 bytes written.
  uint32_t rest = static_cast<uint32_t>(out.size()) - 30;
  uint8_t tag[16];
  uint32_t tag_len = sizeof(tag);
  // The finish takes the last 15 bytes of payload and gives the tag in the same call. It succeeds
  // although an update was refused just before.
  ASSERT_EQ(TEE_SUCCESS, vx_ae_finish(&ctx, plain.data() + 30, out.data() + 30,
                                      tag, 15, &rest, &tag_len));
  out.resize(30 + rest);
  EXPECT_EQ(want, out);
  EXPECT_EQ(Bytes(want_tag, want_tag + 16), Bytes(tag, tag + tag_len));

  // The same ciphertext is decrypted twice, with the right tag and then with one bit of it
  // changed, so the tag alone decides the result.
  for (bool corrupt : {false, true}) {
    SCOPED_TRACE(corrupt ? "corrupt tag" : "right tag");
    Bytes t(tag, tag + 16);
    if (corrupt) t[5] ^= 1;
    // The context still belongs to the operation before, so it is released ahead of the next
    // begin; the loop does this in both rounds.
    vx_crypto_ctx_release(&ctx);
    ASSERT_EQ(TEE_SUCCESS,
              vx_ae_begin(&ctx, key.data(), 16, nonce.data(), 12, 0, 16, 0,
                          TEE_ALG_AES_GCM, VX_MODE_DECRYPT));
    len = 0;
    ASSERT_EQ(TEE_SUCCESS,
              vx_ae_update(&ctx, aad.data(), nullptr, 20, &len, 1));
    Bytes back(plain.size());
    len = static_cast<uint32_t>(back.size());
    tag_len = 16;
    TraceCapture trace;
    // The whole ciphertext is given to the finish, with no payload update before it, and the tag
    // is an input here rather than an output.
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

// The limits are pinned from both sides. GCM takes a 16-byte nonce and refuses 17. CCM takes 7 and
// refuses 6 and 16.
TEST(AeBegin, NonceAndKeyLimits) {
  // The nonce buffer is as long as the longest row, 17 bytes, so a case meant to be refused
  // doesn't read beyond it.
  const Bytes key(32, 1), nonce(17, 2);
  struct Case {
    const char* name;
    uint32_t algorithm;
    uint32_t key_len;
    uint32_t nonce_len;
    TEE_Result want;
  };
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
    Ctx ctx;
    EXPECT_EQ(c.want,
              vx_ae_begin(&ctx, key.data(), c.key_len, nonce.data(),
                          c.nonce_len, 0, 16, 0, c.algorithm, VX_MODE_ENCRYPT));
  }
}

// --- RSA
// ----------------------------------------------------------------------

// One generated 2048-bit key for the RSA tests (generation is slow).
class RsaTest : public testing::Test {
 protected:
  // Runs once before the first test of the suite. The result is kept instead of being checked
  // here, so that SetUp can fail each test with it. The tests share this key and must leave it as
  // it is; those that need another record work on a copy.
  static void SetUpTestSuite() {
    key_ = new vx_rsa_key_t;
    gen_result_ = vx_gen_rsa_key(key_, 256, 65537);
  }
  static void TearDownTestSuite() {
    delete key_;
    key_ = nullptr;
  }
  // A fatal failure in SetUp keeps the test body from running, so no test works with a key that
  // wasn't generated.
  void SetUp() override { ASSERT_EQ(TEE_SUCCESS, gen_result_); }

  // OpenSSL public key from the record's n and e.
  static vx_test::Pkey PublicKey(const vx_rsa_key_t& k) {
    // BN_bin2bn reads big-endian bytes, which is the order the record keeps its numbers in. The
    // lengths come from the record too, since the fields can be larger than the number.
    BIGNUM* n = BN_bin2bn(k.n, k.n_len, nullptr);
    BIGNUM* e = BN_bin2bn(k.e, k.e_len, nullptr);
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_BN(bld, "n", n);
    OSSL_PARAM_BLD_push_BN(bld, "e", e);
    // The builder refers to the two numbers until this call, which makes the parameter array.
    // Freeing n or e earlier would leave it reading released memory.
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    EVP_PKEY* pkey = nullptr;
    EVP_PKEY_fromdata_init(ctx);
    EVP_PKEY_fromdata(ctx, &pkey, EVP_PKEY_PUBLIC_KEY, params);
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(bld);
    BN_free(n);
    BN_free(e);
    return vx_test::Pkey(pkey);
  }

  // Begin (with sign mode) and finish in one go.
  static TEE_Result Run(const vx_rsa_key_t& k, uint32_t algorithm,
                        uint32_t mode, uint32_t sign_mode, const Bytes& in,
                        Bytes* out, uint32_t salt_len = 0) {
    Ctx ctx;
    // Set on the fresh context ahead of the begin, because it decides whether the operation works
    // on a digest or on a raw number.
    vx_set_sign_mode(&ctx, sign_mode);
    TEE_Result res = vx_rsa_begin(&ctx, &k, algorithm, mode);
    if (res != TEE_SUCCESS) return res;
    // The size of out is the capacity when something is written to it. When a digest signature is
    // verified, out is the signature itself and this is its length.
    uint32_t len = static_cast<uint32_t>(out->size());
    res = vx_rsa_finish(&ctx, in.empty() ? nullptr : in.data(), out->data(),
                        static_cast<uint32_t>(in.size()), &len, salt_len);
    // out shrinks to the length written, except after a digest verification, where it was an input
    // and the caller may use the signature again. A raw verification does write, since it gives
    // back the recovered number, so it is treated like an output below.
    if (res == TEE_SUCCESS && mode != VX_MODE_VERIFY) out->resize(len);
    if (res == TEE_SUCCESS && mode == VX_MODE_VERIFY &&
        sign_mode == VX_SIGN_RAW)
      out->resize(len);
    return res;
  }

  static vx_rsa_key_t* key_;
  static TEE_Result gen_result_;
};

vx_rsa_key_t* RsaTest::key_ = nullptr;
// Starts as a failure, so success can come only from a generation that really ran.
TEE_Result RsaTest::gen_result_ = TEE_ERROR_GENERIC;

TEST_F(RsaTest, GeneratedRecordIsAConsistentKey) {
  const vx_rsa_key_t& k = *key_;
  EXPECT_EQ(256, k.n_len);
  EXPECT_EQ(3, k.e_len);
  // 65537 is 0x010001, three octets without leading zeros, so e_len is 3.
  EXPECT_EQ(Bytes({1, 0, 1}), Bytes(k.e, k.e + 3));
  // Two primes of 128 bytes each for a 256-byte modulus.
  EXPECT_EQ(128, k.p_len);
  EXPECT_EQ(128, k.q_len);
  // n = p q, checked by OpenSSL's big numbers.
  BN_CTX* bn = BN_CTX_new();
  BIGNUM* n = BN_bin2bn(k.n, k.n_len, nullptr);
  BIGNUM* p = BN_bin2bn(k.p, k.p_len, nullptr);
  BIGNUM* q = BN_bin2bn(k.q, k.q_len, nullptr);
  BIGNUM* pq = BN_new();
  BN_mul(pq, p, q, bn);
  // The product ties the record's parts together: primes of the right length that belong to
  // another modulus would pass the length checks above.
  EXPECT_EQ(0, BN_cmp(n, pq));
  for (BIGNUM* b : {n, p, q, pq}) BN_free(b);
  BN_CTX_free(bn);
}

TEST(RsaKeyGeneration, RefusesSizesAndExponentsOutsideTheSet) {
  vx_rsa_key_t k;
  struct Case {
    uint32_t bytes;
    uint32_t e;
  };
  // With 256 bytes the exponents 17 and 5 are refused, though both are common choices elsewhere.
  // With 65537 the sizes 100 and 1024 are refused. The last pair has an exponent that is accepted
  // below, so its size of 0 is the reason.
  for (const Case& c : {Case{256, 17}, Case{256, 5}, Case{100, 65537},
                        Case{1024, 65537}, Case{0, 3}}) {
    SCOPED_TRACE(std::to_string(c.bytes) + " bytes, e " + std::to_string(c.e));
    EXPECT_EQ(TEE_ERROR_BAD_PARAMETERS, vx_gen_rsa_key(&k, c.bytes, c.e));
  }
  // 64 bytes, a 512-bit key, with exponent 3 is accepted, so the refusals above aren't explained
  // by a size or exponent limit that is simply too narrow.
  ASSERT_EQ(TEE_SUCCESS, vx_gen_rsa_key(&k, 64, 3));
  EXPECT_EQ(64, k.n_len);
  EXPECT_EQ(Bytes({3}), Bytes(k.e, k.e + k.e_len));
}

// Signatures made by the layer are checked by OpenSSL first and then by the layer. The layer alone
// could agree with itself on a wrong encoding.
TEST_F(RsaTest, SignaturesVerifyWithOpensslAndTheLayer) {
  // Any 32 bytes can stand for a SHA-256 digest, because signing and verifying take the digest as
  // it is and don't hash it again.
  const Bytes digest = Random(32, 30);
  struct Case {
    const char* name;
    uint32_t algorithm;
    int padding;
    uint32_t salt;
  };
  // The salt length isn't stored in a PSS signature in the clear, so signer and verifier have to
  // be given the same one. The rows take the digest length, 32, and no salt at all.
  const Case cases[] = {
      {"PKCS#1 v1.5 SHA-256", TEE_ALG_RSASSA_PKCS1_V1_5_SHA256,
       RSA_PKCS1_PADDING, 0},
      {"PSS SHA-256 salt 32", TEE_ALG_RSASSA_PKCS1_PSS_MGF1_SHA256,
       RSA_PKCS1_PSS_PADDING, 32},
      {"PSS SHA-256 salt 0", TEE_ALG_RSASSA_PKCS1_PSS_MGF1_SHA256,
       RSA_PKCS1_PSS_PADDING, 0},
  };
  vx_test::Pkey pub = PublicKey(*key_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes sig(256);
    ASSERT_EQ(TEE_SUCCESS, Run(*key_, c.algorithm, VX_MODE_SIGN, VX_SIGN_DIGEST,
                               digest, &sig, c.salt));
    ASSERT_EQ(256u, sig.size());
    EVP_PKEY_CTX* v = EVP_PKEY_CTX_new(pub.get(), nullptr);
    EVP_PKEY_verify_init(v);
    EVP_PKEY_CTX_set_rsa_padding(v, c.padding);
    // OpenSSL needs the digest's name for the identifier inside a v1.5 signature and for the hash
    // in PSS, even though it gets a finished digest.
    EVP_PKEY_CTX_set_signature_md(v, EVP_sha256());
    // Set for PSS alone, since the option doesn't apply to v1.5 padding and OpenSSL refuses it
    // there.
    if (c.padding == RSA_PKCS1_PSS_PADDING)
      EVP_PKEY_CTX_set_rsa_pss_saltlen(v, static_cast<int>(c.salt));
    EXPECT_EQ(1, EVP_PKEY_verify(v, sig.data(), sig.size(), digest.data(),
                                 digest.size()));
    EVP_PKEY_CTX_free(v);

    EXPECT_EQ(TEE_SUCCESS, Run(*key_, c.algorithm, VX_MODE_VERIFY,
                               VX_SIGN_DIGEST, digest, &sig, c.salt));
    // One bit in the middle; the length stays 256, so the refusal comes from the check of the
    // value.
    sig[100] ^= 0x40;
    TraceCapture trace;
    EXPECT_EQ(TEE_ERROR_SIGNATURE_INVALID,
              Run(*key_, c.algorithm, VX_MODE_VERIFY, VX_SIGN_DIGEST, digest,
                  &sig, c.salt));
    EXPECT_TRUE(trace.Contains("Verify failed!!!The signature is invalid!!!"));
  }
}

TEST_F(RsaTest, RawPrivateEncryptionGivesTheMinimalNumberBack) {
  // A small number: m^d then ^e gives m in its minimal octets, which the
  // command handler right-aligns for the client.
  const Bytes m = {0x00, 0x00, 0x12, 0x34};
  // The buffer is a full modulus long, because a raw result can be any number below n.
  Bytes sig(256);
  ASSERT_EQ(TEE_SUCCESS,
            Run(*key_, TEE_ALG_RSA_NOPAD, VX_MODE_SIGN, VX_SIGN_RAW, m, &sig));
  // At most 256, not exactly: the raw form drops leading zero octets, so about one result in 256
  // is shorter.
  ASSERT_LE(sig.size(), 256u);
  Bytes back(256);
  ASSERT_EQ(TEE_SUCCESS, Run(*key_, TEE_ALG_RSA_NOPAD, VX_MODE_VERIFY,
                             VX_SIGN_RAW, sig, &back));
  // The two leading zeros of m are gone. They don't change the number, so the result can't say how
  // many there were.
  EXPECT_EQ(Bytes({0x12, 0x34}), back);
}

// The raw RSA that the TA does itself on a TEE without the raw calls
// (OP-TEE) gives the same bytes and result codes as the host TEE's
// TEE_AsymmetricPrivateEncrypt and TEE_AsymmetricPublicDecrypt.
TEST_F(RsaTest, OwnRawRsaMatchesTheTeeExtension) {
  const vx_rsa_key_t& k = *key_;
  // The attributes refer to the bytes of the key instead of holding them, so the key must outlive
  // the operation set-ups that read this array.
  TEE_Attribute attrs[3];
  TEE_InitRefAttribute(&attrs[0], TEE_ATTR_RSA_MODULUS, k.n, k.n_len);
  TEE_InitRefAttribute(&attrs[1], TEE_ATTR_RSA_PUBLIC_EXPONENT, k.e, k.e_len);
  TEE_InitRefAttribute(&attrs[2], TEE_ATTR_RSA_PRIVATE_EXPONENT, k.d, k.d_len);
  // The TEE counts key sizes in bits: 256 bytes are 2048.
  const uint32_t bits = k.n_len * 8u;
  // The results go out through pointers because ASSERT works only in a function that returns
  // nothing. A failure ends this lambda and is recorded, but doesn't by itself leave the test.
  auto op_for = [&](uint32_t algorithm, uint32_t mode, TEE_OperationHandle* op,
                    TEE_ObjectHandle* obj) {
    ASSERT_EQ(TEE_SUCCESS,
              vx_setup_key_op("test", TEE_TYPE_RSA_KEYPAIR, bits, attrs, 3,
                              algorithm, mode, bits, op, obj));
  };
  TEE_OperationHandle nopad_priv, nopad_pub, ext_op;
  TEE_ObjectHandle priv_key, pub_key, ext_key;
  // The modes look reversed for signing. The TA's own code does the private exponentiation with
  // the TEE's unpadded decryption and the public one with its encryption, and it refuses an
  // operation of the other mode.
  op_for(TEE_ALG_RSA_NOPAD, TEE_MODE_DECRYPT, &nopad_priv, &priv_key);
  op_for(TEE_ALG_RSA_NOPAD, TEE_MODE_ENCRYPT, &nopad_pub, &pub_key);
  // All FF is the largest number of this length, so it can't be below any modulus of 256 bytes.
  const Bytes above_n(k.n_len, 0xFF);
  // The leading zero octet puts the number below n, whose top octet isn't zero. It also makes the
  // recovered number one octet shorter than the input, 255 instead of 256.
  Bytes below_n(k.n_len, 0x00);
  below_n[1] = 0x5A, below_n[k.n_len - 1] = 1;
  // Block type 1 padding needs 11 octets: 00 01, eight FF and 00. With k = 256 that leaves 245 for
  // data, so k - 11 is the longest input accepted and k - 10 the first refused. The raw rows go by
  // value as well as length: one number above n, and one that is an octet too long.
  const struct {
    bool pkcs1;
    Bytes in;
  } cases[] = {{true, {}},
               {true, Bytes(32, 0x33)},
               {true, Bytes(k.n_len - 11, 0x44)},
               {true, Bytes(k.n_len - 10, 0x44)},  // too long for the padding
               {false, {0x00, 0x12, 0x34}},
               {false, below_n},
               {false, above_n},                  // not below the modulus
               {false, Bytes(k.n_len + 1, 0x01)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.pkcs1) + "/" + std::to_string(c.in.size()));
    const uint32_t alg = c.pkcs1 ? TEE_ALG_RSAES_PKCS1_V1_5 : TEE_ALG_RSA_NOPAD;
    // An empty vector may or may not have a data pointer, so the empty row passes null explicitly
    // to both implementations.
    const uint8_t* in = c.in.empty() ? nullptr : c.in.data();
    const uint32_t in_len = static_cast<uint32_t>(c.in.size());
    Bytes want(512), got(512);
    uint32_t want_len = 512, got_len = 512;
    // The extension wants signing mode and the algorithm of the row, so it gets a new operation
    // each time, while the TA's two unpadded operations serve all rows.
    op_for(alg, TEE_MODE_SIGN, &ext_op, &ext_key);
    const TEE_Result want_res = TEE_AsymmetricPrivateEncrypt(
        ext_op, nullptr, 0, in, in_len, want.data(), &want_len);
    TEE_FreeOperation(ext_op);
    TEE_FreeTransientObject(ext_key);
    // The result codes are compared before anything else, since refusing the same inputs in the
    // same way is part of the agreement.
    EXPECT_EQ(want_res, vx_rsa_raw_private_encrypt(nopad_priv, priv_key, c.pkcs1, in,
                                                   in_len, got.data(), &got_len));
    // A refused input gives no signature, so there is nothing to compare or to take back.
    if (want_res != TEE_SUCCESS) continue;
    want.resize(want_len);
    got.resize(got_len);
    EXPECT_EQ(want, got);
    // Back with the public key: the extension and the TA agree again, on
    // the signature and on a corrupted one.
    for (int corrupt = 0; corrupt < 2; ++corrupt) {
      Bytes sig = got;
      // For padded data the change breaks the block, and both sides have to refuse it. For raw
      // data there is no structure to check: the changed signature usually gives just another
      // number, and then both have to give the same one.
      if (corrupt) sig[sig.size() / 2] ^= 0x40;
      Bytes w(512), g(512);
      uint32_t wl = 512, gl = 512;
      // Recovery through the extension needs verification mode, so this is another operation than
      // the one that made the signature.
      op_for(alg, TEE_MODE_VERIFY, &ext_op, &ext_key);
      const TEE_Result wr = TEE_AsymmetricPublicDecrypt(
          ext_op, nullptr, 0, sig.data(), static_cast<uint32_t>(sig.size()), w.data(), &wl);
      TEE_FreeOperation(ext_op);
      TEE_FreeTransientObject(ext_key);
      EXPECT_EQ(wr, vx_rsa_raw_public_decrypt(nopad_pub, pub_key, c.pkcs1, sig.data(),
                                              static_cast<uint32_t>(sig.size()), g.data(),
                                              &gl));
      if (wr != TEE_SUCCESS) continue;
      w.resize(wl);
      g.resize(gl);
      EXPECT_EQ(w, g);
      if (!corrupt) {
        // Padding keeps the data's exact length, so the input itself must come back. Raw recovery
        // drops leading zeros: 00 12 34 comes back as 12 34. That row can't be compared with its
        // input and is held to the extension's result.
        EXPECT_EQ(c.pkcs1 ? c.in : w, g);
      }
    }
  }
  // A capacity below the result: TEE_ERROR_SHORT_BUFFER and the size needed.
  Bytes small(10);
  uint32_t small_len = 10;
  // Input and output are the same buffer here. The TA writes nothing to it when the capacity is
  // too small, but does set the length to what a padded result needs, 256.
  EXPECT_EQ(TEE_ERROR_SHORT_BUFFER,
            vx_rsa_raw_private_encrypt(nopad_priv, priv_key, true, small.data(), 10,
                                       small.data(), &small_len));
  EXPECT_EQ(k.n_len, small_len);
  // The operations and the key objects were created in pairs and have to be released separately.
  TEE_FreeOperation(nopad_priv);
  TEE_FreeOperation(nopad_pub);
  TEE_FreeTransientObject(priv_key);
  TEE_FreeTransientObject(pub_key);
}

// 50 bytes fit each scheme with a 256-byte key. The tightest is OAEP with SHA-256, which leaves
// 256 - 2 * 32 - 2 = 190.
TEST_F(RsaTest, OaepAndPkcs1EncryptionRoundTrip) {
  const Bytes msg = Random(50, 31);
  for (uint32_t alg :
       {TEE_ALG_RSAES_PKCS1_OAEP_MGF1_SHA256,
        TEE_ALG_RSAES_PKCS1_OAEP_MGF1_SHA1, TEE_ALG_RSAES_PKCS1_V1_5}) {
    SCOPED_TRACE(alg);
    Bytes ct(256), pt(256);
    ASSERT_EQ(TEE_SUCCESS,
              Run(*key_, alg, VX_MODE_ENCRYPT, VX_SIGN_DIGEST, msg, &ct));
    // A ciphertext has the full modulus length whatever the message length; Run has cut ct to the
    // length reported.
    ASSERT_EQ(256u, ct.size());
    ASSERT_EQ(TEE_SUCCESS,
              Run(*key_, alg, VX_MODE_DECRYPT, VX_SIGN_DIGEST, ct, &pt));
    // Run also cut pt to the decrypted length, so this compares the 50 bytes and their count.
    EXPECT_EQ(msg, pt);
  }
}

TEST_F(RsaTest, PublicOnlyRecordVerifiesButCannotSign) {
  // Zeroed first, so the private exponent and the primes have length 0. That is how a record says
  // it has no private part.
  vx_rsa_key_t pub = {};
  pub.n_len = key_->n_len;
  pub.e_len = key_->e_len;
  memcpy(pub.n, key_->n, key_->n_len);
  memcpy(pub.e, key_->e, key_->e_len);
  const Bytes digest = Random(32, 32);
  Bytes sig(256);
  ASSERT_EQ(TEE_SUCCESS, Run(*key_, TEE_ALG_RSASSA_PKCS1_V1_5_SHA256,
                             VX_MODE_SIGN, VX_SIGN_DIGEST, digest, &sig));
  // Verification needs n and e alone, so the record without the private part must do for a
  // signature made by the full key.
  EXPECT_EQ(TEE_SUCCESS, Run(pub, TEE_ALG_RSASSA_PKCS1_V1_5_SHA256,
                             VX_MODE_VERIFY, VX_SIGN_DIGEST, digest, &sig));
  TraceCapture trace;
  Bytes out(256);
  // The failure comes when the key is set on the operation, as the message shows. The test asks
  // for some failure and not for one code.
  EXPECT_NE(TEE_SUCCESS, Run(pub, TEE_ALG_RSASSA_PKCS1_V1_5_SHA256,
                             VX_MODE_SIGN, VX_SIGN_DIGEST, digest, &out));
  EXPECT_TRUE(trace.Contains("TEE_SetOperationKey failed with code"));
}

TEST_F(RsaTest, RefusesBadRecordsAndMismatchedModes) {
  const Bytes digest = Random(32, 33);
  Bytes out(256);
  vx_rsa_key_t bad = *key_;
  // The record carries its own lengths, which later decide how much is read from its fields, so
  // they have to be checked before use. Lambdas without captures turn into plain function
  // pointers, which lets one vector hold them.
  for (auto mutate : std::vector<void (*)(vx_rsa_key_t*)>{
           [](vx_rsa_key_t* k) { k->n_len = 513; },
           [](vx_rsa_key_t* k) { k->e_len = 9; },
           [](vx_rsa_key_t* k) { k->d_len = 600; },
           [](vx_rsa_key_t* k) { k->n_len = 0; }}) {
    // A fresh copy in each round leaves one wrong length at a time; without it a later case could
    // be refused for an earlier change.
    bad = *key_;
    mutate(&bad);
    EXPECT_EQ(TEE_ERROR_BAD_PARAMETERS,
              Run(bad, TEE_ALG_RSASSA_PKCS1_V1_5_SHA256, VX_MODE_SIGN,
                  VX_SIGN_DIGEST, digest, &out));
  }
  // Not an RSA algorithm, a digest verification over a raw algorithm, raw
  // signing over a digest algorithm: refused, the instance lives on.
  EXPECT_EQ(TEE_ERROR_BAD_PARAMETERS,
            Run(*key_, TEE_ALG_ECDSA_P256, VX_MODE_SIGN, VX_SIGN_DIGEST, digest,
                &out));
  // A digest signature needs padding to check against, and the unpadded algorithm has none.
  EXPECT_EQ(TEE_ERROR_BAD_PARAMETERS,
            Run(*key_, TEE_ALG_RSA_NOPAD, VX_MODE_VERIFY, VX_SIGN_DIGEST,
                digest, &out));
  // The other way round: raw signing takes the number as given, which contradicts an algorithm
  // that names a digest and a padding.
  EXPECT_EQ(TEE_ERROR_BAD_PARAMETERS,
            Run(*key_, TEE_ALG_RSASSA_PKCS1_V1_5_SHA256, VX_MODE_SIGN,
                VX_SIGN_RAW, digest, &out));
  Ctx ctx;
  // The two sign modes used in these tests are VX_SIGN_DIGEST and VX_SIGN_RAW; another value is
  // refused instead of being taken for one of them.
  EXPECT_EQ(TEE_ERROR_BAD_PARAMETERS, vx_set_sign_mode(&ctx, 2));
  EXPECT_EQ(TEE_ERROR_BAD_PARAMETERS,
            vx_rsa_begin(&ctx, key_, TEE_ALG_RSA_NOPAD, 4));
}

// --- ECDSA ------------------------------------------------------------------

vx_test::Pkey EcPublicKey(const vx_ec_key_t& k) {
  // The record's curve number is the index. Numbers start at 1, so the first entry is a
  // placeholder.
  static const char* kGroups[] = {"",      "P-192", "P-224",
                                  "P-256", "P-384", "P-521"};
  // 0x04 marks an uncompressed point: x and then y follow at full width. For P-256 that is 1 + 32
  // + 32 = 65 bytes.
  Bytes point = {0x04};
  point.insert(point.end(), k.x, k.x + k.x_len);
  point.insert(point.end(), k.y, k.y + k.y_len);
  // The parameters point into the vector above and copy nothing, so it must stay unchanged until
  // the key has been made.
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string("group",
                                       const_cast<char*>(kGroups[k.curve]), 0),
      OSSL_PARAM_construct_octet_string("pub", point.data(), point.size()),
      OSSL_PARAM_construct_end()};
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
  EVP_PKEY* pkey = nullptr;
  EVP_PKEY_fromdata_init(ctx);
  EVP_PKEY_fromdata(ctx, &pkey, EVP_PKEY_PUBLIC_KEY, params);
  EVP_PKEY_CTX_free(ctx);
  return vx_test::Pkey(pkey);
}

TEE_Result EcdsaRun(const vx_ec_key_t& k, uint32_t algorithm, uint32_t mode,
                    const Bytes& digest, Bytes* sig) {
  Ctx ctx;
  TEE_Result res = vx_ecdsa_begin(&ctx, &k, algorithm, mode);
  if (res != TEE_SUCCESS) return res;
  // The capacity when signing and the length of the signature when verifying.
  uint32_t len = static_cast<uint32_t>(sig->size());
  res = vx_ecdsa_finish(&ctx, digest.data(), sig->data(),
                        static_cast<uint32_t>(digest.size()), &len);
  // DER signatures vary in length, so the buffer is cut to what was written before anyone compares
  // or parses it.
  if (res == TEE_SUCCESS) sig->resize(len);
  return res;
}

TEST(Ecdsa, GeneratedKeysSignAndVerifyOnEveryCurve) {
  struct Case {
    uint32_t bits;
    uint32_t curve;
    uint32_t digest;  // digest number of the algorithm identifier
    size_t digest_len;
  };
  // Each row pairs a curve with a digest of its own. The digest numbers count from SHA-1 as 2 to
  // SHA-512 as 6, the same order as in OpensslHmac. P-521 has 66-byte coordinates but a 64-byte
  // digest, so the two lengths needn't match.
  const Case cases[] = {{192, 1, 2, 20},
                        {224, 2, 3, 28},
                        {256, 3, 4, 32},
                        {384, 4, 5, 48},
                        {521, 5, 6, 64}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits);
    vx_ec_key_t key;
    ASSERT_EQ(TEE_SUCCESS, vx_gen_ec_key(&key, c.bits, c.curve));
    // Rounded up to whole bytes: 521 bits give (521 + 7) / 8 = 66. Dividing without the 7 would
    // give 65 and lose the top bit.
    const uint32_t coord = (c.bits + 7) / 8;
    EXPECT_EQ(coord, key.d_len);
    EXPECT_EQ(coord, key.x_len);
    EXPECT_EQ(coord, key.y_len);
    EXPECT_EQ(c.curve, key.curve);
    EXPECT_EQ(c.bits, key.key_size);
    const uint32_t alg = TEE_ALG_ECDSA_CURVE_DIGEST(c.curve, c.digest);
    const Bytes digest = Random(c.digest_len, c.bits);
    // Room for the largest case: two 66-byte numbers with their DER headers stay below 160.
    Bytes sig(160);
    ASSERT_EQ(TEE_SUCCESS, EcdsaRun(key, alg, VX_MODE_SIGN, digest, &sig));
    // OpenSSL takes the DER signature as it is.
    vx_test::Pkey pub = EcPublicKey(key);
    ASSERT_NE(nullptr, pub);
    EVP_PKEY_CTX* v = EVP_PKEY_CTX_new(pub.get(), nullptr);
    EVP_PKEY_verify_init(v);
    EXPECT_EQ(1, EVP_PKEY_verify(v, sig.data(), sig.size(), digest.data(),
                                 digest.size()));
    EVP_PKEY_CTX_free(v);
    EXPECT_EQ(TEE_SUCCESS, EcdsaRun(key, alg, VX_MODE_VERIFY, digest, &sig));
    // The same check with a public-only record.
    vx_ec_key_t pub_only = key;
    // The length of 0 marks the missing private part; the bytes are wiped too, so the check can't
    // succeed by reading them.
    pub_only.d_len = 0;
    memset(pub_only.d, 0, sizeof(pub_only.d));
    EXPECT_EQ(TEE_SUCCESS,
              EcdsaRun(pub_only, alg, VX_MODE_VERIFY, digest, &sig));
    Bytes other = digest;
    // The digest is changed this time and not the signature, so the DER still parses and the
    // refusal comes from the arithmetic.
    other[0] ^= 1;
    TraceCapture trace;
    EXPECT_EQ(TEE_ERROR_SIGNATURE_INVALID,
              EcdsaRun(key, alg, VX_MODE_VERIFY, other, &sig));
    EXPECT_TRUE(trace.Contains("Verify failed!!!The asn1_sign is invalid!!!"));
  }
}

// One signature must have one accepted form. If looser encodings passed, the same r and s could be
// written as several different byte strings that all verify.
TEST(Ecdsa, OnlyTheDerEncodingOfASignatureVerifies) {
  vx_ec_key_t key;
  ASSERT_EQ(TEE_SUCCESS, vx_gen_ec_key(&key, 256, 3));
  const uint32_t alg = TEE_ALG_ECDSA_P256_SHA256;
  const Bytes digest = Random(32, 40);
  Bytes sig(80);
  ASSERT_EQ(TEE_SUCCESS, EcdsaRun(key, alg, VX_MODE_SIGN, digest, &sig));
  ASSERT_EQ(0x30, sig[0]);
  // A length below 0x80 is in the short form, one octet. P-256 signatures have at most 72 bytes,
  // so this holds and the long form below is a needless one.
  ASSERT_LT(sig[1], 0x80);
  // The same numbers in a long-form outer length, and with a byte after s.
  Bytes long_form = {0x30, 0x81, sig[1]};
  // Tag and length are replaced and the rest is kept: 30 46 ... becomes 30 81 46 ..., which a
  // lenient parser reads as the same content.
  long_form.insert(long_form.end(), sig.begin() + 2, sig.end());
  Bytes trailing = sig;
  trailing.push_back(0);
  // The outer length grows with the extra byte. Otherwise the byte would lie outside the sequence,
  // and a different rule would refuse it.
  trailing[1] = static_cast<uint8_t>(trailing[1] + 1);
  for (const Bytes& s : {long_form, trailing}) {
    // EcdsaRun takes a signature it may resize, and the loop variable is const.
    Bytes copy = s;
    EXPECT_EQ(TEE_ERROR_SIGNATURE_INVALID,
              EcdsaRun(key, alg, VX_MODE_VERIFY, digest, &copy));
  }
  Bytes wrong_mode = sig;
  // Encryption isn't an ECDSA mode, so this is refused as a bad call and not as a bad signature.
  EXPECT_EQ(TEE_ERROR_BAD_PARAMETERS,
            EcdsaRun(key, alg, VX_MODE_ENCRYPT, digest, &wrong_mode));
}

// An unknown size, the curve numbers just outside 1 to 5 and a size that belongs to another curve.
// A number outside the range must be caught before it is used to pick a curve.
TEST(Ecdsa, KeyGenerationRefusesUnknownSizesAndCurves) {
  vx_ec_key_t key;
  EXPECT_EQ(TEE_ERROR_BAD_PARAMETERS, vx_gen_ec_key(&key, 200, 3));
  EXPECT_EQ(TEE_ERROR_BAD_PARAMETERS, vx_gen_ec_key(&key, 256, 0));
  EXPECT_EQ(TEE_ERROR_BAD_PARAMETERS, vx_gen_ec_key(&key, 256, 6));
  EXPECT_NE(TEE_SUCCESS, vx_gen_ec_key(&key, 256, 4));  // size of another curve
}

// --- Digests and MACs -------------------------------------------------------

Bytes OpensslHmac(uint32_t d, const Bytes& key, const Bytes& msg) {
  // Indexed by digest number, where 1 is MD5 and 6 is SHA-512; index 0 isn't a digest.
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
  TEE_Result res =
      vx_mac_begin(&ctx, key.empty() ? nullptr : key.data(),
                   static_cast<uint32_t>(key.size()), nullptr, algorithm);
  if (res != TEE_SUCCESS) return res;
  // For 77 bytes the updates are 38 and 39, so neither ends on a hash block and the state has to
  // carry over.
  const uint32_t half = static_cast<uint32_t>(msg.size() / 2);
  vx_mac_update(&ctx, msg.data(), half);
  vx_mac_update(&ctx, msg.data() + half,
                static_cast<uint32_t>(msg.size()) - half);
  // 64 bytes hold the longest of these MACs, HMAC-SHA512, whatever capacity the caller asks to
  // report.
  mac->assign(64, 0);
  uint32_t len = capacity;
  res = vx_mac_finish(&ctx, nullptr, mac->data(), 0, &len, VX_MAC_COMPUTE);
  // Emptied on failure, so a test that overlooks the code still can't match an expected MAC.
  mac->resize(res == TEE_SUCCESS ? len : 0);
  return res;
}

TEST(Hmac, EveryDigestAndKeyLengthMatchesOpenssl) {
  const Bytes msg = Random(77, 50);
  for (uint32_t d = 1; d <= 6; ++d) {
    // HMAC treats a key according to the hash block: 64 bytes up to SHA-256 and 128 for SHA-384
    // and SHA-512. The lengths lie just below, on and above 64, and on and above 128, where the
    // handling changes.
    for (size_t key_len :
         {1u, 4u, 8u, 20u, 63u, 64u, 65u, 100u, 128u, 129u, 300u}) {
      SCOPED_TRACE("digest " + std::to_string(d) + ", key " +
                   std::to_string(key_len));
      const Bytes key = Random(key_len, 51 + static_cast<uint32_t>(key_len));
      Bytes mac;
      // The HMAC identifiers are consecutive in digest order, so digest 4 is TEE_ALG_HMAC_MD5 + 3,
      // which is HMAC-SHA256.
      ASSERT_EQ(TEE_SUCCESS, TaMac(TEE_ALG_HMAC_MD5 + d - 1, key, msg, &mac));
      EXPECT_EQ(OpensslHmac(d, key, msg), mac);
    }
  }
}

TEST(Hmac, LongKeysAreHashedAndShortKeysZeroExtended) {
  const Bytes msg = Random(30, 52);
  const Bytes long_key = Random(100, 53);
  Bytes digest(32);
  // 100 bytes are more than the 64-byte block of SHA-256, so HMAC puts the key's 32-byte digest in
  // its place. Both keys must then give the same MAC.
  ASSERT_EQ(TEE_SUCCESS, vx_hash_crypto(long_key.data(), digest.data(), 100, 32,
                                        TEE_ALG_SHA256));
  Bytes a, b;
  ASSERT_EQ(TEE_SUCCESS, TaMac(TEE_ALG_HMAC_SHA256, long_key, msg, &a));
  ASSERT_EQ(TEE_SUCCESS, TaMac(TEE_ALG_HMAC_SHA256, digest, msg, &b));
  EXPECT_EQ(a, b);
  // A short key is filled with zeros up to the block, so zeros added by hand change nothing. Two
  // keys that differ only in zeros at the end are therefore the same HMAC key.
  const Bytes short_key = {1, 2, 3, 4};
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
  // Filled with a value that would show a write, which the check after the refusal relies on.
  Bytes mac(64, 0xAA);
  // One byte less than the MAC. The call gives back the needed 32 in the same variable.
  uint32_t len = 31;
  EXPECT_EQ(TEE_ERROR_SHORT_BUFFER,
            vx_mac_finish(&ctx, nullptr, mac.data(), 0, &len, VX_MAC_COMPUTE));
  EXPECT_EQ(32u, len);
  EXPECT_EQ(0xAA, mac[0]);  // nothing written
  len = 32;
  // Succeeds on the same context without a new begin or update, so the refusal didn't use up the
  // MAC operation.
  ASSERT_EQ(TEE_SUCCESS,
            vx_mac_finish(&ctx, nullptr, mac.data(), 0, &len, VX_MAC_COMPUTE));
  EXPECT_EQ(want, Bytes(mac.begin(), mac.begin() + len));

  struct Case {
    const char* name;
    Bytes mac;
    TEE_Result result;
  };
  // The difference is in the last byte, which a comparison that stopped early would miss.
  Bytes flipped = want;
  flipped[31] ^= 1;
  // The truncated MAC consists of 16 right bytes. It is refused as well: comparing over the given
  // length alone would let a caller choose how much is checked.
  const Case cases[] = {
      {"right", want, TEE_SUCCESS},
      {"flipped", flipped, TEE_ERROR_MAC_INVALID},
      {"truncated", Bytes(want.begin(), want.begin() + 16),
       TEE_ERROR_MAC_INVALID},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ctx cmp;
    ASSERT_EQ(TEE_SUCCESS,
              vx_mac_begin(&cmp, key.data(), 32, nullptr, TEE_ALG_HMAC_SHA256));
    Bytes given = c.mac;
    uint32_t n = static_cast<uint32_t>(given.size());
    // The message goes in with the finish here, with no update before it, and has to count just as
    // if it had been fed earlier.
    EXPECT_EQ(c.result, vx_mac_finish(&cmp, msg.data(), given.data(), 40, &n,
                                      VX_MAC_COMPARE));
  }
  Ctx other;
  ASSERT_EQ(TEE_SUCCESS,
            vx_mac_begin(&other, key.data(), 32, nullptr, TEE_ALG_HMAC_SHA256));
  TraceCapture trace;
  len = 32;
  // An unknown mode is neither computing nor comparing, and is reported with its number.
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
    Ctx ctx;
    ASSERT_EQ(TEE_SUCCESS,
              vx_mac_begin(&ctx, key.data(), 16, nullptr, TEE_ALG_AES_CMAC));
    mac.assign(16, 0);
    uint32_t len = 16;
    // No update came before, so this is the MAC of the empty message. CMAC pads an empty block for
    // it, the special case of the algorithm.
    ASSERT_EQ(TEE_SUCCESS, vx_mac_finish(&ctx, nullptr, mac.data(), 0, &len,
                                         VX_MAC_COMPUTE));
    EXPECT_EQ(Hex("bb1d6929e95937287fa37d129b756746"), mac);
  }
  uint32_t len = 16;
  mac.assign(16, 0);
  // One complete block, for which CMAC uses its other subkey, so the two examples cover both ways
  // of ending a message.
  ASSERT_EQ(TEE_SUCCESS,
            vx_mac_crypto(m16.data(), mac.data(), 16, &len, key.data(), 16,
                          nullptr, TEE_ALG_AES_CMAC));
  EXPECT_EQ(Hex("070a16b46b4d4144f79bdd9dd04a287c"), mac);
  len = 16;
  // The one-shot CMAC refuses 15 bytes, although the algorithm itself is defined for any length.
  EXPECT_EQ(TEE_ERROR_BAD_PARAMETERS,
            vx_mac_crypto(m16.data(), mac.data(), 15, &len, key.data(), 16,
                          nullptr, TEE_ALG_AES_CMAC));
  // Begin refusals.
  Ctx ctx;
  // An empty key and a missing one are both refused, each with the other argument valid.
  EXPECT_EQ(TEE_ERROR_BAD_PARAMETERS,
            vx_mac_begin(&ctx, key.data(), 0, nullptr, TEE_ALG_HMAC_SHA1));
  EXPECT_EQ(TEE_ERROR_BAD_PARAMETERS,
            vx_mac_begin(&ctx, nullptr, 16, nullptr, TEE_ALG_HMAC_SHA1));
  // A plain digest takes no key, so it isn't accepted as a MAC algorithm even though its
  // identifier is a valid one.
  EXPECT_EQ(TEE_ERROR_BAD_PARAMETERS,
            vx_mac_begin(&ctx, key.data(), 16, nullptr, TEE_ALG_SHA256));
  EXPECT_EQ(TEE_ERROR_BAD_PARAMETERS,
            vx_mac_begin(&ctx, key.data(), 12, nullptr, TEE_ALG_AES_CMAC));
  // The one-shot offers only its three HMACs.
  len = 64;
  mac.assign(64, 0);
  // HMAC-SHA512 works through the begin, update and finish calls, so this refusal belongs to the
  // one-shot and not to the layer as a whole.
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
  ASSERT_EQ(TEE_SUCCESS, vx_hash_update(&ctx, abc.data(), 1));
  uint32_t len = 20;
  // The finish hashes its own two bytes after the one fed earlier, so "a" and "bc" must give the
  // digest of "abc".
  ASSERT_EQ(TEE_SUCCESS,
            vx_hash_finish(&ctx, abc.data() + 1, out.data(), 2, &len));
  EXPECT_EQ(Hex("a9993e364706816aba3e25717850c26c9cd0d89d"),
            Bytes(out.begin(), out.begin() + len));
  TraceCapture trace;
  // A buffer larger than the digest is refused too. The one-shot wants the exact size, here 32 and
  // not 40, and says so after the hash is done, since its message has the real size.
  EXPECT_EQ(TEE_ERROR_GENERIC,
            vx_hash_crypto(abc.data(), out.data(), 3, 40, TEE_ALG_SHA256));
  EXPECT_TRUE(trace.Contains("out_size:32 != out_len:40"));
  // With 20 bytes the digest doesn't fit, so the inner finish fails first and the code is a
  // different one from the case above.
  EXPECT_EQ(TEE_ERROR_SHORT_BUFFER,
            vx_hash_crypto(abc.data(), out.data(), 3, 20, TEE_ALG_SHA256));
  EXPECT_TRUE(
      trace.Contains("---vx_hash_finish---FAILED! return value: 0xffff0010"));
}

// --- One-shot operations -----------------------------------------------------

TEST(OneShot, CipherLengthRules) {
  // 36 bytes serve as the ragged input; the rows that need whole blocks use the first 32 of them.
  const Bytes key = Random(16, 60), iv = Random(16, 61), in = Random(36, 62);
  Bytes out(36);
  struct Case {
    const char* name;
    bool aes_only;
    uint32_t algorithm;
    uint32_t len;
    TEE_Result want;
  };
  // The second column picks the function. The two CTR rows have the same input and length and
  // differ in that column alone, so they show that the rule belongs to the function and not to the
  // mode.
  const Case cases[] = {
      {"CBC whole blocks", false, TEE_ALG_AES_CBC_NOPAD, 32, TEE_SUCCESS},
      {"CBC ragged", false, TEE_ALG_AES_CBC_NOPAD, 20,
       TEE_ERROR_BAD_PARAMETERS},
      {"CTR ragged, general", false, TEE_ALG_AES_CTR, 36,
       TEE_ERROR_BAD_PARAMETERS},
      {"CTR ragged, AES", true, TEE_ALG_AES_CTR, 36, TEE_SUCCESS},
      {"CTS ragged", true, TEE_ALG_AES_CTS, 36, TEE_SUCCESS},
      {"CTS whole blocks", true, TEE_ALG_AES_CTS, 32, TEE_ERROR_BAD_PARAMETERS},
      {"DES for AES", true, TEE_ALG_DES_CBC_NOPAD, 32,
       TEE_ERROR_BAD_PARAMETERS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TEE_Result res =
        c.aes_only
            ? aes_crypto(in.data(), out.data(), c.len, key.data(), 16,
                         iv.data(), c.algorithm, VX_MODE_ENCRYPT)
            : vx_cipher_crypto(in.data(), out.data(), c.len, key.data(), 16,
                               iv.data(), c.algorithm, VX_MODE_ENCRYPT);
    EXPECT_EQ(c.want, res);
  }
  // Run again for its output: the CTS case wrote to the same buffer after the CTR case in the
  // loop.
  ASSERT_EQ(TEE_SUCCESS,
            aes_crypto(in.data(), out.data(), 36, key.data(), 16, iv.data(),
                       TEE_ALG_AES_CTR, VX_MODE_ENCRYPT));
  EXPECT_EQ(OpensslAes("CTR", key, iv, in, true, false), out);
}

TEST(OneShot, DerivationsMatchPublishedVectors) {
  // RFC 6070 (PBKDF2-HMAC-SHA1), c = 2, and RFC 5869 test case 1 (HKDF-SHA256).
  const std::string password = "password", salt = "salt";
  Bytes dk(20);
  ASSERT_EQ(
      TEE_SUCCESS,
      vx_pkcs5_pbkdf2_hmac(reinterpret_cast<const uint8_t*>(password.data()), 8,
                           reinterpret_cast<const uint8_t*>(salt.data()), 4, 2,
                           TEE_ALG_PBKDF2_HMAC_SHA1_DERIVE_KEY, 20, dk.data()));
  EXPECT_EQ(Hex("ea6c014dc72d6f8ccd1ed92ace1d41f0d8de8957"), dk);
  // The same password that worked above, now with no salt and no iterations. The refusal must not
  // depend on reading the null salt.
  EXPECT_EQ(TEE_ERROR_BAD_PARAMETERS,
            vx_pkcs5_pbkdf2_hmac(
                reinterpret_cast<const uint8_t*>(password.data()), 8, nullptr,
                0, 0, TEE_ALG_PBKDF2_HMAC_SHA1_DERIVE_KEY, 20, dk.data()));
  // The four lengths 22, 13, 10 and 42 differ, so mixing up two of the length arguments would
  // change the result.
  const Bytes ikm(22, 0x0b), hsalt = Hex("000102030405060708090a0b0c");
  const Bytes info = Hex("f0f1f2f3f4f5f6f7f8f9");
  Bytes okm(42);
  ASSERT_EQ(TEE_SUCCESS,
            vx_hkdf_genkey(ikm.data(), 22, hsalt.data(), 13, info.data(), 10,
                           TEE_ALG_HKDF_SHA256_DERIVE_KEY, 42, okm.data()));
  EXPECT_EQ(
      Hex("3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf"
          "34007208d5b887185865"),
      okm);
  // One byte more than 255 SHA-256 outputs, the most that HKDF's one-byte block counter allows.
  // Salt and info are optional in HKDF and are absent here.
  EXPECT_EQ(
      TEE_ERROR_BAD_PARAMETERS,
      vx_hkdf_genkey(ikm.data(), 22, nullptr, 0, nullptr, 0,
                     TEE_ALG_HKDF_SHA256_DERIVE_KEY, 255 * 32 + 1, okm.data()));
}

TEST(OneShot, EcdhAgreesBothWaysAndRefusesAPointOffTheCurve) {
  vx_ec_key_t a, b;
  ASSERT_EQ(TEE_SUCCESS, vx_gen_ec_key(&a, 256, 3));
  ASSERT_EQ(TEE_SUCCESS, vx_gen_ec_key(&b, 256, 3));
  Bytes ab(32), ba(32);
  ASSERT_EQ(TEE_SUCCESS, vx_ecdh_genkey(a.d, b.x, b.y, TEE_ALG_ECDH_P256, 3,
                                        256, ab.data()));
  ASSERT_EQ(TEE_SUCCESS, vx_ecdh_genkey(b.d, a.x, a.y, TEE_ALG_ECDH_P256, 3,
                                        256, ba.data()));
  // Equality is the whole check: the keys are new in each run, so there is no fixed value to
  // compare with.
  EXPECT_EQ(ab, ba);
  uint8_t off[32];
  memcpy(off, b.y, 32);
  // A point off the curve can lie in a small group where the result gives away parts of the
  // private scalar, so the call has to refuse it instead of computing with it.
  off[31] ^= 1;
  TraceCapture trace;
  EXPECT_NE(TEE_SUCCESS, vx_ecdh_genkey(a.d, b.x, off, TEE_ALG_ECDH_P256, 3,
                                        256, ab.data()));
}

TEST(OneShot, AsymmetricOneShotsRoundTrip) {
  vx_rsa_key_t rsa;
  ASSERT_EQ(TEE_SUCCESS, vx_gen_rsa_key(&rsa, 128, 65537));
  const Bytes msg = Random(20, 70);
  Bytes ct(128), pt(128);
  uint32_t len = 128;
  ASSERT_EQ(TEE_SUCCESS,
            vx_rsa_crypto(msg.data(), ct.data(), 20, &len, &rsa,
                          TEE_ALG_RSAES_PKCS1_OAEP_MGF1_SHA1, VX_MODE_ENCRYPT));
  // A separate length for the plaintext, because len still holds the ciphertext's length and is
  // the input length of the decryption.
  uint32_t pt_len = 128;
  ASSERT_EQ(TEE_SUCCESS,
            vx_rsa_crypto(ct.data(), pt.data(), len, &pt_len, &rsa,
                          TEE_ALG_RSAES_PKCS1_OAEP_MGF1_SHA1, VX_MODE_DECRYPT));
  EXPECT_EQ(msg, Bytes(pt.begin(), pt.begin() + pt_len));
  Bytes sig(128);
  // Set back to the full capacity before the length is reused for the signature.
  len = 128;
  ASSERT_EQ(TEE_SUCCESS,
            vx_rsa_sign(msg.data(), sig.data(), 20, &len, &rsa, 20,
                        TEE_ALG_RSASSA_PKCS1_PSS_MGF1_SHA1, VX_MODE_SIGN));
  // The same function verifies: the signature buffer and len, filled by the signing call, are now
  // inputs. The salt length of 20 has to be the same in both calls.
  EXPECT_EQ(TEE_SUCCESS,
            vx_rsa_sign(msg.data(), sig.data(), 20, &len, &rsa, 20,
                        TEE_ALG_RSASSA_PKCS1_PSS_MGF1_SHA1, VX_MODE_VERIFY));
  EXPECT_EQ(TEE_ERROR_BAD_PARAMETERS,
            vx_rsa_crypto(msg.data(), ct.data(), 20, &len, &rsa,
                          TEE_ALG_RSAES_PKCS1_V1_5, VX_MODE_SIGN));

  vx_ec_key_t ec;
  ASSERT_EQ(TEE_SUCCESS, vx_gen_ec_key(&ec, 384, 4));
  const Bytes digest = Random(48, 71);
  // r and s at 48 bytes each. The begin and finish pair gives DER instead, so a signature of one
  // form can't be handed to the other.
  Bytes raw(96);
  len = 96;
  ASSERT_EQ(TEE_SUCCESS,
            vx_ecdsa_sign(digest.data(), raw.data(), 48, &len, &ec,
                          TEE_ALG_ECDSA_P384_SHA384, VX_MODE_SIGN));
  EXPECT_EQ(96u, len);  // raw r||s
  EXPECT_EQ(TEE_SUCCESS,
            vx_ecdsa_sign(digest.data(), raw.data(), 48, &len, &ec,
                          TEE_ALG_ECDSA_P384_SHA384, VX_MODE_VERIFY));
  // Changes r alone; s and the length stay as they were, so the code must be the one for an
  // invalid signature and not for bad parameters.
  raw[10] ^= 1;
  EXPECT_EQ(TEE_ERROR_SIGNATURE_INVALID,
            vx_ecdsa_sign(digest.data(), raw.data(), 48, &len, &ec,
                          TEE_ALG_ECDSA_P384_SHA384, VX_MODE_VERIFY));
}

}  // namespace
