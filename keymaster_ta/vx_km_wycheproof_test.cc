// The Wycheproof vectors through the TA's commands, as the keymaster client
// sends them: AES (112-114), HMAC (122-124), ECDSA (135, 136, 132), RSA
// signatures (128, 129, 125, 127), RSA decryption (130, 125, 127). A test is
// accepted when the commands succeed; a failed verification is the success
// code with an empty signature (RSA) or a failure code (ECDSA), and the AES
// commands answer in keymaster codes. Policies and skips are those of the
// crypto-layer run, plus one the commands add: PSS through command 127 uses
// the digest length as salt length, so other salt lengths are skipped.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "keymaster_ta/include/keymaster_ta.h"
#include "keymaster_ta/vx_key_codec.h"
#include "keymaster_ta/vx_km_common.h"
#include "keymaster_ta/vx_km_test_util.h"
#include "keymaster_ta/vx_wycheproof_util.h"

namespace {

using vx_test::Bytes;
using vx_test::Call;
using vx_test::DigestNumber;
using vx_test::ForEachGroup;
using vx_test::Hex;
using vx_test::Json;
using vx_test::Tally;

// Goes out as the second value of parameter 1 when PrivateRecord asks for a key record.
constexpr uint32_t kAlgRsa = 1;

// Adds nothing to TaTest; it only gives the tests below a suite name of their own.
class WycheproofCommands : public vx_test::TaTest {};

// AES through begin, update (additional data first for GCM) and finish; the
// output of update and finish is concatenated. 0 or a keymaster code.
TEE_Result AesCommands(uint32_t purpose, uint32_t block_mode, const Bytes& key,
                       const Bytes& iv, const Bytes& aad, const Bytes& in,
                       Bytes* tag, Bytes* out) {
  // GCM differs from CBC here in three places: the tag length given at begin, the additional data
  // pass, and the tag parameter at finish.
  const bool gcm = block_mode == KM_MODE_GCM;
  // The tag length is taken from tag->size(), in bytes, so the caller must size the vector
  // beforehand even when encrypting, where its contents are only output. A 16-byte vector asks for
  // a 16-byte tag; CBC sends 0.
  TEE_Result r =
      Call()
          .Val(0, purpose, block_mode)
          .In(1, key)
          .In(2, iv)
          .Val(3, gcm ? static_cast<uint32_t>(tag->size()) : 0, KM_PAD_PKCS7)
          .Run(KM_TA_CMD_AES_BEGIN);
  if (r != TEE_SUCCESS) return r;
  // The second value of parameter 0 tells the two kinds of update apart: 1 for additional data, 0
  // for the message. Additional data must go in before the message, and an empty one is not sent
  // at all.
  if (gcm && !aad.empty()) {
    Bytes none;
    r = Call()
            .Val(0, block_mode, 1)
            .In(1, aad)
            .Out(2, &none)
            .Run(KM_TA_CMD_AES_UPDATE);
    if (r != TEE_SUCCESS) return r;
  }
  // One AES block more than the input, so 20 bytes in gives room for 36. The vector comes back cut
  // to the size the command reports; otherwise the concatenation below would carry the spare
  // bytes.
  Bytes part(in.size() + 16);
  r = Call()
          .Val(0, block_mode, 0)
          .In(1, in)
          .Out(2, &part)
          .Run(KM_TA_CMD_AES_UPDATE);
  if (r != TEE_SUCCESS) return r;
  Bytes last(32);
  Call finish;
  finish.Val(0, block_mode).Out(2, &last);
  // The tag travels both ways: decryption hands in the expected tag, encryption gets the computed
  // one back in the same vector.
  if (gcm) finish.InOut(3, tag);
  r = finish.Run(KM_TA_CMD_AES_FINISH);
  if (r != TEE_SUCCESS) return r;
  *out = part;
  // The caller's output is written only once every command has succeeded, so after a failure it
  // still holds what it held before.
  out->insert(out->end(), last.begin(), last.end());
  return TEE_SUCCESS;
}

TEST_F(WycheproofCommands, AesGcm) {
  ForEachGroup("aes_gcm_test.json", [](const Json& g, Tally& tally) {
    // ivSize is in bits, so 128 is the 16 bytes named in the skip message.
    if (g.value("ivSize", 0.0) > 128) {
      tally.Skip("nonce longer than 16 bytes", g);
      return;
    }
    for (const Json& t : g.at("tests")) {
      const Bytes key = Hex(t.value("key", "")), iv = Hex(t.value("iv", ""));
      const Bytes aad = Hex(t.value("aad", "")), msg = Hex(t.value("msg", ""));
      const Bytes ct = Hex(t.value("ct", ""));
      Bytes tag = Hex(t.value("tag", "")), plain;
      // The vector's own tag goes in, so a wrong tag has to show up as a nonzero code from one of
      // the commands.
      const bool accepted = AesCommands(KM_PURPOSE_DECRYPT, KM_MODE_GCM, key,
                                        iv, aad, ct, &tag, &plain) == 0;
      bool output_ok = accepted && plain == msg;
      // GCM gives one result for a given key, nonce, additional data and message, so an accepted
      // vector is also encrypted again and must reproduce both ciphertext and tag exactly.
      if (output_ok) {
        // made_tag is sized like the vector's tag because AesCommands derives the requested tag
        // length from it; its zero contents are overwritten.
        Bytes made_tag(tag.size()), made;
        output_ok = AesCommands(KM_PURPOSE_ENCRYPT, KM_MODE_GCM, key, iv, aad,
                                msg, &made_tag, &made) == 0 &&
                    made == ct && made_tag == tag;
      }
      tally.Check(t, accepted, output_ok);
    }
  });
}

TEST_F(WycheproofCommands, AesCbcPkcs7) {
  ForEachGroup("aes_cbc_pkcs5_test.json", [](const Json& g, Tally& tally) {
    for (const Json& t : g.at("tests")) {
      const Bytes key = Hex(t.value("key", "")), iv = Hex(t.value("iv", ""));
      const Bytes msg = Hex(t.value("msg", "")), ct = Hex(t.value("ct", ""));
      // AesCommands does not use the tag vector in CBC mode, so one empty vector serves both
      // directions.
      Bytes no_tag, plain;
      const TEE_Result r = AesCommands(KM_PURPOSE_DECRYPT, KM_MODE_CBC, key, iv,
                                       {}, ct, &no_tag, &plain);
      // Bad padding is the keymaster code for invalid input length or
      // argument, never a success.
      const bool accepted = r == 0;
      bool output_ok = accepted && plain == msg;
      // With the IV fixed, CBC with PKCS#7 padding has exactly one ciphertext per message, so
      // encrypting the message again must give ct byte for byte.
      if (output_ok) {
        Bytes made;
        output_ok = AesCommands(KM_PURPOSE_ENCRYPT, KM_MODE_CBC, key, iv, {},
                                msg, &no_tag, &made) == 0 &&
                    made == ct;
      }
      tally.Check(t, accepted, output_ok);
    }
  });
}

TEST_F(WycheproofCommands, Hmac) {
  // The digest number comes from the position in the list, so the order of HmacFiles() matters:
  // index 0 becomes 2, index 1 becomes 3.
  for (size_t i = 0; i < vx_test::HmacFiles().size(); ++i) {
    const uint32_t d = static_cast<uint32_t>(i) + 2;  // SHA-1 .. SHA-512
    ForEachGroup(vx_test::HmacFiles()[i], [&](const Json& g, Tally& tally) {
      for (const Json& t : g.at("tests")) {
        const Bytes key = Hex(t.value("key", "")), msg = Hex(t.value("msg", ""));
        const Bytes tag = Hex(t.value("tag", ""));
        // 64 bytes hold the longest MAC used here, that of SHA-512.
        Bytes mac(64);
        Call finish;
        // The && chain keeps the commands in order and stops at the first failure. Parameter 3
        // goes in as 64 and is read back only after finish has run; it must then hold the full
        // digest length, 32 for SHA-256.
        const bool ok =
            Call().In(0, key).Val(1, d).Run(KM_TA_CMD_HMAC_BEGIN) ==
                TEE_SUCCESS &&
            Call().In(0, msg).Run(KM_TA_CMD_HMAC_UPDATE) == TEE_SUCCESS &&
            finish.Out(2, &mac).Val(3, 64).Run(KM_TA_CMD_HMAC_FINISH) ==
                TEE_SUCCESS &&
            finish.a(3) == vx_test::DigestLength(d);
        // The client compares its (possibly truncated) tag with the MAC.
        const bool accepted = ok && tag.size() * 8 == g.value("tagSize", 0.0) &&
                              memcmp(mac.data(), tag.data(), tag.size()) == 0;
        // Output counts as correct throughout, because the comparison with the tag has already
        // decided acceptance.
        tally.Check(t, accepted, true);
      }
    });
  }
}

TEST_F(WycheproofCommands, EcdsaVerify) {
  for (const char* file : vx_test::EcdsaFiles()) {
    ForEachGroup(file, [&](const Json& g, Tally& tally) {
      const Bytes spki = Hex(g.value("publicKeyDer", ""));
      const uint32_t d = DigestNumber(g.value("sha", ""));
      for (const Json& t : g.at("tests")) {
        const Bytes msg = Hex(t.value("msg", "")), sig = Hex(t.value("sig", ""));
        // Hash begin, hash update and compute must follow each other, as the message reaches the
        // signature check only through the hash commands; parameter 2 of compute therefore stays
        // empty. Each vector begins a new hash, so a failed one leaves nothing for the next.
        const bool accepted =
            Call().Val(1, d).Run(KM_TA_CMD_ECHASH_BEGIN) == TEE_SUCCESS &&
            Call().In(0, msg).Run(KM_TA_CMD_ECHASH_UPDATE) == TEE_SUCCESS &&
            Call().In(0, spki)
                    .Val(1, d, KM_PURPOSE_VERIFY)
                    .In(2, {})
                    .In(3, sig)
                    .Run(KM_TA_CMD_ECDSA_COMPUTE) == TEE_SUCCESS;
        tally.Check(t, accepted, true);
      }
    });
  }
}

// The RSA commands take a key as the raw memory of vx_rsa_key_t, so this copies the whole struct,
// including the unused part of each field. The caller should pass a fully initialised key.
Bytes RecordBytes(const vx_rsa_key_t& key) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(&key);
  return Bytes(p, p + sizeof(key));
}

// The record command 130 makes of a PKCS#8 key; empty when it refuses it.
Bytes PrivateRecord(const Json& g) {
  // The output buffer is exactly one record long.
  Bytes rec(sizeof(vx_rsa_key_t));
  const TEE_Result r = Call()
                           .In(0, Hex(g.value("privateKeyPkcs8", "")))
                           .Val(1, 0, kAlgRsa)
                           .Out(2, &rec)
                           .Run(KM_TA_CMD_KEYMATERIAL_TO_RECORD);
  // An empty vector can stand for refusal because a record is never empty; callers assert on it
  // before use.
  return r == TEE_SUCCESS ? rec : Bytes();
}

// Digest commands, then begin and finish; sig is the signature to check
// (verify) or the output (sign), resized to what command 127 reports.
TEE_Result RsaWithDigest(uint32_t purpose, uint32_t padding, uint32_t d,
                         const Bytes& record, const Bytes& msg, Bytes* sig) {
  // The hash is begun with the same purpose, padding and digest as the RSA commands that later use
  // it.
  TEE_Result r =
      Call().Val(0, purpose, padding).Val(1, d).Run(KM_TA_CMD_HASH_BEGIN);
  if (r != TEE_SUCCESS) return r;
  r = Call().In(0, msg).Run(KM_TA_CMD_HASH_UPDATE);
  if (r != TEE_SUCCESS) return r;
  r = Call()
          .Val(0, purpose, padding)
          .Val(1, d)
          .In(2, record)
          .Val(3, 0)
          .Run(KM_TA_CMD_RSA_BEGIN);
  if (r != TEE_SUCCESS) return r;
  // Parameter 2, where decryption passes its ciphertext, is empty because the message has already
  // been hashed. The size of sig matters on entry: it is the signature's length when verifying and
  // the room for output when signing.
  return Call()
      .Val(0, purpose, padding)
      .Val(1, d)
      .In(2, {})
      .InOut(3, sig)
      .Run(KM_TA_CMD_RSA_FINISH);
}

void RunRsaVerify(const std::vector<const char*>& files, bool pss) {
  for (const char* file : files) {
    ForEachGroup(file, [&](const Json& g, Tally& tally) {
      const uint32_t d = DigestNumber(g.value("sha", ""));
      if (vx_test::SkipRsaGroup(g, pss, tally)) return;
      // For SHA-256 a group with sLen 32 is run, while one with sLen 20 is skipped.
      if (pss && g.value("sLen", 0.0) != vx_test::DigestLength(d)) {
        tally.Skip("salt length other than the digest length", g);
        return;
      }
      const Bytes der = Hex(g.value("publicKeyAsn", ""));
      vx_rsa_key_t key;
      // The public key goes through the codec directly instead of through a command. The decoder
      // zeroes the record first, so the private fields are empty. A failed ASSERT returns from the
      // lambda only, which ends this group and not the whole test.
      ASSERT_EQ(TEE_SUCCESS,
                vx_rsa_pubkey_decode(der.data(),
                                     static_cast<uint32_t>(der.size()), &key));
      const Bytes record = RecordBytes(key);
      for (const Json& t : g.at("tests")) {
        const Bytes want = Hex(t.value("sig", ""));
        // A copy is needed because the command resizes its argument, while the original is still
        // compared afterwards.
        Bytes sig = want;
        const TEE_Result r = RsaWithDigest(
            KM_PURPOSE_VERIFY, pss ? KM_PAD_RSA_PSS : KM_PAD_RSA_PKCS1_1_5_SIGN,
            d, record, Hex(t.value("msg", "")), &sig);
        // A failed verification is reported as success with size 0; only an
        // empty signature is refused outright.
        if (!want.empty()) {
          EXPECT_EQ(TEE_SUCCESS, r) << file << " tcId " << t.value("tcId", 0.0);
        }
        // Accepted means a success code and a signature handed back unchanged. The check for
        // emptiness is needed for vectors whose signature is empty, since there sig == want would
        // hold without anything having been verified.
        tally.Check(t, r == TEE_SUCCESS && !sig.empty() && sig == want, true);
      }
    });
  }
}

TEST_F(WycheproofCommands, RsaPkcs1Verify) {
  RunRsaVerify(vx_test::RsaPkcs1VerifyFiles(), false);
}

TEST_F(WycheproofCommands, RsaPssVerify) {
  RunRsaVerify(vx_test::RsaPssFiles(), true);
}

TEST_F(WycheproofCommands, RsaPkcs1Sign) {
  for (const char* file : vx_test::RsaSignFiles()) {
    ForEachGroup(file, [&](const Json& g, Tally& tally) {
      const Bytes record = PrivateRecord(g);
      ASSERT_FALSE(record.empty());
      const uint32_t d = DigestNumber(g.value("sha", ""));
      for (const Json& t : g.at("tests")) {
        const Bytes want = Hex(t.value("sig", ""));
        // Room for exactly the expected signature, 256 bytes for a 2048-bit key.
        Bytes sig(want.size());
        const bool accepted =
            RsaWithDigest(KM_PURPOSE_SIGN, KM_PAD_RSA_PKCS1_1_5_SIGN, d, record,
                          Hex(t.value("msg", "")), &sig) == TEE_SUCCESS;
        // PKCS#1 v1.5 signing uses no randomness, so the result can be compared byte for byte; PSS
        // with its random salt would not allow this.
        tally.Check(t, accepted, sig == want);
      }
    });
  }
}

void RunRsaDecrypt(const std::vector<const char*>& files, bool oaep) {
  for (const char* file : files) {
    ForEachGroup(file, [&](const Json& g, Tally& tally) {
      // Digest 0 stands for none, as PKCS#1 v1.5 encryption padding involves no hash.
      const uint32_t d = oaep ? DigestNumber(g.value("sha", "")) : 0;
      if (vx_test::SkipRsaGroup(g, oaep, tally)) return;
      const Bytes record = PrivateRecord(g);
      ASSERT_FALSE(record.empty());
      const uint32_t padding =
          oaep ? KM_PAD_RSA_OAEP : KM_PAD_RSA_PKCS1_1_5_ENCRYPT;
      for (const Json& t : g.at("tests")) {
        const Bytes ct = Hex(t.value("ct", "")), msg = Hex(t.value("msg", ""));
        // keySize is in bits; the buffer gets the modulus length, so 2048 gives 256 bytes, which
        // no plaintext can exceed.
        Bytes plain(static_cast<size_t>(g.value("keySize", 0.0)) / 8);
        // No hash commands come first, unlike in RsaWithDigest: begin takes the key record and the
        // ciphertext follows directly at finish.
        bool accepted = Call()
                            .Val(0, KM_PURPOSE_DECRYPT, padding)
                            .Val(1, d)
                            .In(2, record)
                            .Val(3, 0)
                            .Run(KM_TA_CMD_RSA_BEGIN) == TEE_SUCCESS;
        // Finish is sent only when begin succeeded; otherwise accepted stays false and plain keeps
        // its zeros.
        accepted =
            accepted && Call().Val(0, KM_PURPOSE_DECRYPT, padding)
                                .Val(1, d)
                                .In(2, ct)
                                .InOut(3, &plain)
                                .Run(KM_TA_CMD_RSA_FINISH) == TEE_SUCCESS;
        tally.CheckDecryption(t, oaep, accepted, plain == msg);
      }
    });
  }
}

TEST_F(WycheproofCommands, RsaOaepDecrypt) {
  RunRsaDecrypt(vx_test::RsaOaepFiles(), true);
}

TEST_F(WycheproofCommands, RsaPkcs1Decrypt) {
  RunRsaDecrypt(vx_test::RsaPkcs1DecryptFiles(), false);
}

}  // namespace
