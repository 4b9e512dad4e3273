// The Wycheproof vectors run through the crypto layer, with keys decoded by
// the TA's own codecs: every "valid" test must be accepted with exactly the
// stated output and every "invalid" one refused. "acceptable" tests are
// counted by what the layer did; where it accepted one, its output must
// still be the stated one. Each file's counts are printed as a line starting
// with "[wycheproof]".
//
// What the TA cannot express is skipped and counted by reason: GCM nonces
// longer than 16 bytes, OAEP and PSS with an MGF1 digest other than the
// message digest (the TA's algorithm identifiers tie the two), and RSA keys
// above 4096 bits (the key record's limit). OAEP ciphertexts made with a
// label must be refused: the TA decrypts with the empty label.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "keymaster_ta/vx_crypto.h"
#include "keymaster_ta/vx_key_codec.h"
#include "keymaster_ta/vx_wycheproof_util.h"

namespace {

using vx_test::Bytes;
using vx_test::DigestNumber;
using vx_test::ForEachGroup;
using vx_test::Hex;
using vx_test::Json;
using vx_test::Ptr;
using vx_test::TaDigest;
using vx_test::Tally;

// Holds a context for the length of a scope and releases it on each return path, including after a
// failed begin. It starts zeroed, so the release that follows a refused begin still sees
// initialised fields.
struct Ctx {
  vx_crypto_ctx_t c = {};
  ~Ctx() { vx_crypto_ctx_release(&c); }
  // Overloaded so that &ctx gives the layer's own context pointer. A plain &ctx would be a Ctx*,
  // which the vx_ calls do not take; the wrapper's own address is thus not available through &.
  vx_crypto_ctx_t* operator&() { return &c; }
};

// --- AES ---------------------------------------------------------------

TEE_Result GcmRun(uint32_t mode, const Bytes& key, const Bytes& iv,
                  const Bytes& aad, const Bytes& in, Bytes* tag, Bytes* out) {
  Ctx ctx;
  // GCM gets the AAD, tag and payload lengths up front. The tag length comes from the size of the
  // caller's buffer, so an encrypting caller must size the tag before the call.
  TEE_Result res = vx_ae_begin(
      &ctx, key.data(), static_cast<uint32_t>(key.size()), Ptr(iv),
      static_cast<uint32_t>(iv.size()), static_cast<uint32_t>(aad.size()),
      static_cast<uint32_t>(tag->size()), static_cast<uint32_t>(in.size()),
      TEE_ALG_AES_GCM, mode);
  if (res != TEE_SUCCESS) return res;
  uint32_t n = 0;
  // The last argument of 1 marks the bytes as AAD, which yields no output, hence the null pointer.
  // All AAD has to go in before the first payload byte, and an empty AAD makes no call.
  if (!aad.empty()) {
    res = vx_ae_update(&ctx, aad.data(), nullptr,
                       static_cast<uint32_t>(aad.size()), &n, 1);
    if (res != TEE_SUCCESS) return res;
  }
  // Half the data through an update, the rest through the finish.
  out->assign(in.size() + 16, 0);
  // Rounds down: 15 bytes are split into 7 and 8, a single byte into 0 and 1. Odd splits leave a
  // partial block between the two calls.
  const uint32_t half = static_cast<uint32_t>(in.size() / 2);
  // On entry n is the room in out, on return the number of bytes written. It is reset here because
  // the AAD call also used it.
  n = static_cast<uint32_t>(out->size());
  res = vx_ae_update(&ctx, Ptr(in), out->data(), half, &n, 0);
  if (res != TEE_SUCCESS) return res;
  // Taken after the update, since n now says how much of out is used. With 20 input bytes out has
  // 36, and if the update wrote 10 the finish may write up to 26.
  uint32_t rest = static_cast<uint32_t>(out->size()) - n;
  uint32_t tag_len = static_cast<uint32_t>(tag->size());
  // The tag is the expected value when decrypting and the destination when encrypting, which is
  // why one pointer serves both modes.
  res = vx_ae_finish(&ctx, Ptr(in) + half, out->data() + n, tag->data(),
                     static_cast<uint32_t>(in.size()) - half, &rest, &tag_len);
  // Trimmed to the real length on success only. After a failure out may still have its padded
  // size, so callers look at the result before they compare it.
  if (res == TEE_SUCCESS) out->resize(n + rest);
  return res;
}

TEST(Wycheproof, AesGcm) {
  ForEachGroup("aes_gcm_test.json", [](const Json& g, Tally& tally) {
    // ivSize is in bits and belongs to the group, so 128 means 16 bytes and one test here skips
    // all the group's vectors.
    if (g.value("ivSize", 0.0) > 128) {
      tally.Skip("nonce longer than 16 bytes", g);
      return;
    }
    for (const Json& t : g.at("tests")) {
      const Bytes key = Hex(t.value("key", "")), iv = Hex(t.value("iv", ""));
      const Bytes aad = Hex(t.value("aad", "")), msg = Hex(t.value("msg", ""));
      const Bytes ct = Hex(t.value("ct", ""));
      Bytes tag = Hex(t.value("tag", ""));
      Bytes plain;
      // Only decryption decides acceptance. The encryption below is a second check on the output,
      // so a failure there shows up as wrong output and not as a refusal.
      const bool accepted = GcmRun(VX_MODE_DECRYPT, key, iv, aad, ct, &tag,
                                   &plain) == TEE_SUCCESS;
      bool output_ok = accepted && plain == msg;
      if (output_ok) {
        // made_tag takes the vector's tag length, which makes GcmRun ask for a tag of the same
        // size and lets the two be compared whole.
        Bytes made_tag(tag.size()), made;
        output_ok = GcmRun(VX_MODE_ENCRYPT, key, iv, aad, msg, &made_tag,
                           &made) == TEE_SUCCESS &&
                    made == ct && made_tag == tag;
      }
      tally.Check(t, accepted, output_ok);
    }
  });
}

// AES-CBC with PKCS#7 through begin/update/finish, the input cut at the
// given points.
TEE_Result CbcRun(uint32_t mode, const Bytes& key, const Bytes& iv,
                  const Bytes& in, size_t cut, Bytes* out) {
  Ctx ctx;
  // The algorithm identifier passed to begin says NOPAD, so this field is what selects PKCS#7
  // handling. It is set before begin, ahead of any data.
  ctx.c.no_padding = 0;
  TEE_Result res =
      vx_cipher_begin(&ctx, key.data(), static_cast<uint32_t>(key.size()),
                      iv.data(), TEE_ALG_AES_CBC_NOPAD, mode);
  if (res != TEE_SUCCESS) return res;
  // Encryption adds 1 to 16 padding bytes, so the output can be longer than the input. The 32
  // spare bytes cover that with a block left over.
  out->assign(in.size() + 32, 0);
  size_t done = 0, pos = 0;
  // The cut is clamped to the input, so the pieces always add up to its size. A cut of 20 on 16
  // bytes gives 16 and 0, and a cut of 0 gives 0 and 16; zero-length updates are thus exercised
  // too.
  for (size_t piece :
       {std::min(cut, in.size()), in.size() - std::min(cut, in.size())}) {
    // The update may write fewer bytes than it was given, because a block can be held back. Input
    // and output positions therefore advance separately, by piece and by n.
    uint32_t n = static_cast<uint32_t>(out->size() - done);
    res = vx_cipher_update(&ctx, Ptr(in) + pos, out->data() + done,
                           static_cast<uint32_t>(piece), &n);
    if (res != TEE_SUCCESS) return res;
    done += n;
    pos += piece;
  }
  uint32_t n = static_cast<uint32_t>(out->size() - done);
  // The last block is settled here: padding is added when encrypting and checked and removed when
  // decrypting. The length of out is known only after this call.
  res = vx_cipher_finish(&ctx, out->data() + done, &n);
  if (res == TEE_SUCCESS) out->resize(done + n);
  return res;
}

TEST(Wycheproof, AesCbcPkcs7) {
  ForEachGroup("aes_cbc_pkcs5_test.json", [](const Json& g, Tally& tally) {
    for (const Json& t : g.at("tests")) {
      const Bytes key = Hex(t.value("key", "")), iv = Hex(t.value("iv", ""));
      const Bytes msg = Hex(t.value("msg", "")), ct = Hex(t.value("ct", ""));
      // Cuts that land before, on and after block edges.
      const size_t cut = static_cast<size_t>(t.value("tcId", 0.0)) % 37;
      Bytes plain;
      const bool accepted =
          CbcRun(VX_MODE_DECRYPT, key, iv, ct, cut, &plain) == TEE_SUCCESS;
      bool output_ok = accepted && plain == msg;
      if (output_ok) {
        Bytes made;
        output_ok =
            CbcRun(VX_MODE_ENCRYPT, key, iv, msg, cut, &made) == TEE_SUCCESS &&
            made == ct;
      }
      tally.Check(t, accepted, output_ok);
    }
  });
}

// --- HMAC --------------------------------------------------------------

TEST(Wycheproof, Hmac) {
  // The files run SHA-1 .. SHA-512: digest numbers 2 .. 6.
  for (size_t i = 0; i < vx_test::HmacFiles().size(); ++i) {
    // The position in HmacFiles selects the digest, so the order of that list matters. Index 2
    // gives digest number 4, SHA-256, with the algorithm TEE_ALG_HMAC_MD5 + 3 and a full length of
    // 32 bytes.
    const uint32_t d = static_cast<uint32_t>(i) + 2;
    const struct {
      const char* file;
      uint32_t algorithm;
      uint32_t full;
    } f = {vx_test::HmacFiles()[i], TEE_ALG_HMAC_MD5 + d - 1,
           vx_test::DigestLength(d)};
    ForEachGroup(f.file, [&](const Json& g, Tally& tally) {
      // tagSize is in bits: 128 becomes 16 bytes, which is a truncated tag for SHA-256.
      const uint32_t tag_bytes = static_cast<uint32_t>(g.value("tagSize", 0.0)) / 8;
      for (const Json& t : g.at("tests")) {
        const Bytes key = Hex(t.value("key", "")), msg = Hex(t.value("msg", ""));
        const Bytes tag = Hex(t.value("tag", ""));
        // The layer computes the full MAC; a shorter tag is its prefix, as
        // the client compares it.
        Ctx ctx;
        // 64 bytes is the longest MAC here, that of SHA-512. len goes in as this room and must
        // come back as the digest's full length, or the test counts as not computed.
        Bytes mac(64);
        uint32_t len = static_cast<uint32_t>(mac.size());
        bool ok =
            vx_mac_begin(&ctx, key.data(), static_cast<uint32_t>(key.size()),
                         nullptr, f.algorithm) == TEE_SUCCESS &&
            vx_mac_update(&ctx, Ptr(msg), static_cast<uint32_t>(msg.size())) ==
                TEE_SUCCESS &&
            vx_mac_finish(&ctx, nullptr, mac.data(), 0, &len, VX_MAC_COMPUTE) ==
                TEE_SUCCESS &&
            len == f.full;
        // The size test comes first, so a tag of the wrong length is refused and memcmp compares
        // exactly tag_bytes bytes.
        const bool computed = ok && tag.size() == tag_bytes &&
                              memcmp(mac.data(), tag.data(), tag.size()) == 0;
        bool accepted = computed, output_ok = true;
        // Truncated tags are checked by the prefix comparison alone. For full tags a second
        // context runs the whole message through finish with no update, so the one-call path is
        // covered as well.
        if (tag_bytes == f.full) {
          // The compare mode must give the same verdict: either mode
          // accepting counts as accepted, and they must agree.
          Ctx cmp;
          Bytes given = tag;
          given.push_back(0);  // never empty
          // The length is taken from tag and not from given, so the extra byte is never counted as
          // part of the MAC.
          uint32_t n = static_cast<uint32_t>(tag.size());
          const bool compared =
              vx_mac_begin(&cmp, key.data(), static_cast<uint32_t>(key.size()),
                           nullptr, f.algorithm) == TEE_SUCCESS &&
              vx_mac_finish(&cmp, Ptr(msg), given.data(),
                            static_cast<uint32_t>(msg.size()), &n,
                            VX_MAC_COMPARE) == TEE_SUCCESS;
          accepted = computed || compared;
          // If only one mode accepts, accepted is true and output_ok false, so the disagreement is
          // reported even though one of the verdicts was right.
          output_ok = computed == compared;
        }
        tally.Check(t, accepted, output_ok);
      }
    });
  }
}

// --- ECDSA -------------------------------------------------------------

TEST(Wycheproof, EcdsaVerify) {
  for (const char* file : vx_test::EcdsaFiles()) {
    ForEachGroup(file, [&](const Json& g, Tally& tally) {
      const Bytes spki = Hex(g.value("publicKeyDer", ""));
      vx_ec_key_t key;
      // A fatal assertion returns from the lambda only: this group's tests are dropped, the
      // failure is recorded, and the loop over files is not ended by it.
      ASSERT_EQ(TEE_SUCCESS,
                vx_ec_pubkey_decode(spki.data(),
                                    static_cast<uint32_t>(spki.size()), &key));
      const uint32_t d = DigestNumber(g.value("sha", ""));
      ASSERT_NE(0u, d);
      // The curve comes from the decoded key and not from the JSON, so a decoder that set the
      // wrong curve would make valid signatures fail here.
      const uint32_t alg = TEE_ALG_ECDSA_CURVE_DIGEST(key.curve, d);
      for (const Json& t : g.at("tests")) {
        // The layer verifies a digest, so the message is hashed first. The digest number is the
        // one that went into alg, and the two must match.
        const Bytes digest = TaDigest(d, Hex(t.value("msg", "")));
        Bytes sig = Hex(t.value("sig", ""));
        uint32_t sig_len = static_cast<uint32_t>(sig.size());
        sig.push_back(0);  // never empty
        Ctx ctx;
        const bool accepted =
            vx_ecdsa_begin(&ctx, &key, alg, VX_MODE_VERIFY) == TEE_SUCCESS &&
            vx_ecdsa_finish(&ctx, digest.data(), sig.data(),
                            static_cast<uint32_t>(digest.size()),
                            &sig_len) == TEE_SUCCESS;
        // Verification produces no output, so there is nothing further to compare.
        tally.Check(t, accepted, true);
      }
    });
  }
}

// --- RSA ---------------------------------------------------------------

uint32_t Pkcs1SigAlg(uint32_t d) { return 0x70000830u + (d << 12); }
// The PSS identifier carries the digest number twice, at bits 12 and 20, for the message digest
// and for MGF1. For SHA-256, number 4, that gives 0x70414930; one d for both is why mixed digests
// cannot be expressed.
uint32_t PssAlg(uint32_t d) { return 0x70010930u + (d << 20) + (d << 12); }
// OAEP has the digest number at bit 20 only: SHA-256 gives 0x60410230.
uint32_t OaepAlg(uint32_t d) { return 0x60010230u + (d << 20); }

// One begin/finish of the layer with a key record.
TEE_Result RsaRun(const vx_rsa_key_t& key, uint32_t alg, uint32_t mode,
                  const Bytes& in, Bytes* out, uint32_t salt_len) {
  Ctx ctx;
  // Tells the layer that the input is already hashed. It is set before begin for every mode,
  // decryption included.
  vx_set_sign_mode(&ctx, VX_SIGN_DIGEST);
  TEE_Result res = vx_rsa_begin(&ctx, &key, alg, mode);
  if (res != TEE_SUCCESS) return res;
  // out has two roles. It is the signature to check in verify mode and the result buffer
  // otherwise, so its size is either the signature length or the room available.
  uint32_t len = static_cast<uint32_t>(out->size());
  res = vx_rsa_finish(&ctx, Ptr(in), out->empty() ? nullptr : out->data(),
                      static_cast<uint32_t>(in.size()), &len, salt_len);
  // The signature passed in for verification keeps its size; only a produced result is cut to the
  // length written.
  if (res == TEE_SUCCESS && mode != VX_MODE_VERIFY) out->resize(len);
  return res;
}

bool DecodePublic(const Json& g, vx_rsa_key_t* key) {
  const Bytes der = Hex(g.value("publicKeyAsn", ""));
  return vx_rsa_pubkey_decode(der.data(), static_cast<uint32_t>(der.size()),
                              key) == TEE_SUCCESS;
}

bool DecodePrivate(const Json& g, vx_rsa_key_t* key) {
  const Bytes der = Hex(g.value("privateKeyPkcs8", ""));
  return vx_rsa_pkcs8_decode(der.data(), static_cast<uint32_t>(der.size()),
                             key) == TEE_SUCCESS;
}

// Verification files of PKCS#1 v1.5 (pss false) or PSS signatures.
void RunRsaVerify(const std::vector<const char*>& files, bool pss) {
  for (const char* file : files) {
    ForEachGroup(file, [&](const Json& g, Tally& tally) {
      const uint32_t d = DigestNumber(g.value("sha", ""));
      // This has to come before the key is decoded: a key too large for the record would otherwise
      // fail the assertion below instead of being counted as skipped.
      if (vx_test::SkipRsaGroup(g, pss, tally)) return;
      vx_rsa_key_t key;
      ASSERT_TRUE(DecodePublic(g, &key));
      const uint32_t alg = pss ? PssAlg(d) : Pkcs1SigAlg(d);
      // The salt length is fixed per group and handed to the layer as the expected one. PKCS#1
      // v1.5 has no salt and passes 0.
      const uint32_t salt = pss ? static_cast<uint32_t>(g.value("sLen", 0.0)) : 0;
      for (const Json& t : g.at("tests")) {
        const Bytes digest = TaDigest(d, Hex(t.value("msg", "")));
        Bytes sig = Hex(t.value("sig", ""));
        const bool accepted =
            RsaRun(key, alg, VX_MODE_VERIFY, digest, &sig, salt) == TEE_SUCCESS;
        tally.Check(t, accepted, true);
      }
    });
  }
}

TEST(Wycheproof, RsaPkcs1Verify) {
  RunRsaVerify(vx_test::RsaPkcs1VerifyFiles(), false);
}

TEST(Wycheproof, RsaPssVerify) { RunRsaVerify(vx_test::RsaPssFiles(), true); }

TEST(Wycheproof, RsaPkcs1Sign) {
  for (const char* file : vx_test::RsaSignFiles()) {
    ForEachGroup(file, [&](const Json& g, Tally& tally) {
      vx_rsa_key_t key;
      // Nothing is skipped in the signing files, so a group whose private key does not decode
      // fails the test.
      ASSERT_TRUE(DecodePrivate(g, &key));
      const uint32_t d = DigestNumber(g.value("sha", ""));
      for (const Json& t : g.at("tests")) {
        const Bytes digest = TaDigest(d, Hex(t.value("msg", "")));
        const Bytes want = Hex(t.value("sig", ""));
        // A signature is as long as the modulus. PKCS#1 v1.5 signing is deterministic, so the
        // result can be compared byte for byte with the stated one, length included.
        Bytes sig(key.n_len);
        const bool accepted = RsaRun(key, Pkcs1SigAlg(d), VX_MODE_SIGN, digest,
                                     &sig, 0) == TEE_SUCCESS;
        tally.Check(t, accepted, sig == want);
      }
    });
  }
}

// Decryption files of OAEP (oaep true) or PKCS#1 v1.5 encryption.
void RunRsaDecrypt(const std::vector<const char*>& files, bool oaep) {
  for (const char* file : files) {
    ForEachGroup(file, [&](const Json& g, Tally& tally) {
      // PKCS#1 v1.5 encryption has no digest; the 0 is never turned into an algorithm identifier,
      // since OaepAlg is called for OAEP only.
      const uint32_t d = oaep ? DigestNumber(g.value("sha", "")) : 0;
      if (vx_test::SkipRsaGroup(g, oaep, tally)) return;
      vx_rsa_key_t key;
      ASSERT_TRUE(DecodePrivate(g, &key));
      const uint32_t alg = oaep ? OaepAlg(d) : TEE_ALG_RSAES_PKCS1_V1_5;
      for (const Json& t : g.at("tests")) {
        const Bytes ct = Hex(t.value("ct", "")), msg = Hex(t.value("msg", ""));
        // A plaintext is always shorter than the modulus, so n_len bytes are enough. On success
        // RsaRun cuts the buffer to the real length, without which the comparison with msg would
        // fail.
        Bytes plain(key.n_len);
        const bool accepted =
            RsaRun(key, alg, VX_MODE_DECRYPT, ct, &plain, 0) == TEE_SUCCESS;
        tally.CheckDecryption(t, oaep, accepted, plain == msg);
      }
    });
  }
}

TEST(Wycheproof, RsaOaepDecrypt) {
  RunRsaDecrypt(vx_test::RsaOaepFiles(), true);
}

TEST(Wycheproof, RsaPkcs1Decrypt) {
  RunRsaDecrypt(vx_test::RsaPkcs1DecryptFiles(), false);
}

}  // namespace
