#include "keymaster_ta/testing/km_e2e_cases.h"

#include <string.h>
#include <time.h>

#include <algorithm>

#include "keymaster_ta/include/keymaster_ta.h"
#include "keymaster_ta/testing/km_e2e_commands.h"
#include "testing/hex.h"

namespace km_e2e {
namespace {

// Times n runs of a signing call (whole command sequences, as a client pays
// them) and notes the time per signature.
template <typename F>
void TimeSignatures(Env& env, const char* what, int n, F sign) {
  const double start = MonotonicSeconds();
  for (int i = 0; i < n; ++i) {
    if (!KM_CHECK_EQ(env, TEEC_SUCCESS, sign())) return;
  }
  char line[128];
  snprintf(line, sizeof(line), "%s: %.0f us per signature (%d signatures)",
           what, (MonotonicSeconds() - start) / n * 1e6, n);
  env.Note(line);
}

// One instance serves every session and ends with the last one.
void SessionsShareOneInstance(Env& env) {
  {
    // Both sessions stay open together and draw from one counter: 0 for a, 1 for b, then 2 for a
    // again. Two instances would each have started at 0.
    Session a(env, 0), b(env, 1);
    if (!a.open() || !b.open()) return;
    KM_CHECK_EQ(env, 0u, NewHandle(env, a));
    KM_CHECK_EQ(env, 1u, NewHandle(env, b));
    KM_CHECK_EQ(env, 2u, NewHandle(env, a));
  }
  // Leaving the block closed both sessions and ended the instance, as it is not kept alive, so
  // counting starts again at 0. A session still open elsewhere would break this.
  Session c(env, 0);
  if (!c.open()) return;
  KM_CHECK_EQ(env, 0u, NewHandle(env, c));
}

void SessionOpenAndUnknownCommands(Env& env) {
  const uint32_t bad[] = {
      TEEC_PARAM_TYPES(TEEC_NONE, TEEC_NONE, TEEC_NONE, TEEC_NONE),
      TEEC_PARAM_TYPES(TEEC_VALUE_INPUT, TEEC_VALUE_INPUT, TEEC_NONE, TEEC_NONE),
  };
  for (uint32_t types : bad) {
    TEEC_Operation op = {};
    op.paramTypes = types;
    TEEC_Session s;
    uint32_t origin = 0;
    KM_CHECK_EQ(env, TEEC_ERROR_BAD_PARAMETERS,
                TEEC_OpenSession(env.ctx(), &s, &kUuid, TEEC_LOGIN_PUBLIC,
                                 nullptr, &op, &origin));
    // The origin shows that the TA itself refused the call, and not the client library or the
    // trusted OS on the way.
    KM_CHECK_EQ(env, TEEC_ORIGIN_TRUSTED_APP, origin);
  }
  Session s(env, 0);
  if (!s.open()) return;
  // Ids just outside the range at both ends, 100 and 143, and two from gaps inside it.
  for (uint32_t id : {100u, 111u, 126u, 143u}) {
    Call c;
    KM_CHECK_EQ(env, TEEC_ERROR_BAD_PARAMETERS, c.Run(s, id));
    KM_CHECK_EQ(env, TEEC_ORIGIN_TRUSTED_APP, c.origin());
  }
  // A value where a reference belongs is refused before the handler runs.
  KM_CHECK_EQ(env, TEEC_ERROR_BAD_PARAMETERS,
              Call().Val(0, 1).Val(1, 2).Run(s, KM_TA_CMD_STORE_OBJECT));
  // Entropy is always taken.
  const Bytes entropy = Pattern(64, 1);
  KM_CHECK_EQ(env, TEEC_SUCCESS, Call().In(0, entropy).Run(s, KM_TA_CMD_ADD_ENTROPY));
  // The entropy slot is optional, so a call without parameters succeeds as well.
  KM_CHECK_EQ(env, TEEC_SUCCESS, Call().Run(s, KM_TA_CMD_ADD_ENTROPY));
  KM_CHECK_EQ(env, 0u, NewHandle(env, s));  // still serving
}

// Commands 141 and 142 on both backends; each sees only its own objects.
void StorageOnBothBackends(Env& env) {
  const Bytes id = Str("km-e2e.object");
  const Bytes rpmb_data = Str("kept in RPMB"), ree_data = Str("kept in REE fs");
  // Each pass closes its session before the next opens, so every pass gets a new instance with its
  // own storage choice. The payloads differ, which would expose one backend reading the other's
  // object.
  for (uint32_t rpmb : {1u, 0u}) {
    Session s(env, rpmb);
    if (!s.open()) return;
    const Bytes& data = rpmb == 1 ? rpmb_data : ree_data;
    KM_CHECK_EQ(env, TEEC_SUCCESS,
                Call().In(0, id).In(1, data).Run(s, KM_TA_CMD_STORE_OBJECT));
    // Storing again replaces the object.
    KM_CHECK_EQ(env, TEEC_SUCCESS,
                Call().In(0, id).In(1, data).Run(s, KM_TA_CMD_STORE_OBJECT));
  }
  // The value 2 stands for anything other than 1 and has to find the REE object.
  for (uint32_t rpmb : {1u, 0u, 2u}) {
    Session s(env, rpmb);
    if (!s.open()) return;
    const Bytes& data = rpmb == 1 ? rpmb_data : ree_data;
    // Sized to the stored payload in advance, because a read does not report the object's length
    // back.
    Bytes back(data.size());
    KM_CHECK_EQ(env, TEEC_SUCCESS,
                Call().In(0, id).Out(1, &back).Run(s, KM_TA_CMD_READ_OBJECT));
    KM_CHECK(env, back == data);
    Bytes none(4);
    KM_CHECK_EQ(env, TEEC_ERROR_ITEM_NOT_FOUND,
                Call().In(0, Str("km-e2e.missing")).Out(1, &none)
                    .Run(s, KM_TA_CMD_READ_OBJECT));
  }
  // A 1-byte payload under a 27-byte identifier keeps the identifier's
  // remaining 26 bytes after it.
  Session s(env, 1);
  if (!s.open()) return;
  const Bytes long_id = Str("km-e2e.twenty-seven-bytes!!");
  // Guards the literal, as the expected contents below depend on its exact length.
  KM_CHECK_EQ(env, 27u, long_id.size());
  KM_CHECK_EQ(env, TEEC_SUCCESS,
              Call().In(0, long_id).In(1, Bytes{'X'}).Run(s, KM_TA_CMD_STORE_OBJECT));
  Bytes back(27);
  KM_CHECK_EQ(env, TEEC_SUCCESS,
              Call().In(0, long_id).Out(1, &back).Run(s, KM_TA_CMD_READ_OBJECT));
  Bytes want = long_id;
  // The object is expected to be X followed by bytes 1 to 26 of its identifier.
  want[0] = 'X';
  KM_CHECK(env, back == want);
  // An identifier longer than the 64 bytes the GP API allows is refused,
  // and the instance goes on serving.
  const Bytes too_long(65, 'i');
  KM_CHECK_EQ(env, TEEC_ERROR_BAD_PARAMETERS,
              Call().In(0, too_long).In(1, Bytes{'X'}).Run(s, KM_TA_CMD_STORE_OBJECT));
  Bytes none(1);
  KM_CHECK_EQ(env, TEEC_ERROR_BAD_PARAMETERS,
              Call().In(0, too_long).Out(1, &none).Run(s, KM_TA_CMD_READ_OBJECT));
  KM_CHECK_EQ(env, TEEC_SUCCESS,
              Call().In(0, long_id).Out(1, &back).Run(s, KM_TA_CMD_READ_OBJECT));
}

void KeyGenerationImportExport(Env& env) {
  Session s(env, 0);
  if (!s.open()) return;
  const Bytes rsa = Generate(env, s, kRsa, 2048, 65537);
  // 0x30 opens a DER SEQUENCE. A 2048-bit private key takes nearly 1200 bytes, so a result below
  // 1100 would be missing parts.
  KM_CHECK(env, rsa.size() > 1100 && rsa[0] == 0x30);
  env.Output("rsa_pkcs1", rsa);
  env.Output("rsa_spki", Export(env, s, kRsa, rsa));
  // The last argument means the curve here, 1 for P-256, where for RSA it was the public exponent.
  const Bytes ec = Generate(env, s, kEc, 256, 1);
  KM_CHECK(env, ec.size() > 100 && ec[0] == 0x30);
  env.Output("ec_sec1", ec);
  env.Output("ec_spki", Export(env, s, kEc, ec));
  // An exponent other than 3 and 65537, an unknown algorithm.
  Bytes key(2048);
  KM_CHECK_EQ(env, TEEC_ERROR_BAD_PARAMETERS,
              Call().Out(0, &key).Val(2, kRsa, 5).Run(s, KM_TA_CMD_GENERATE_KEY));
  Bytes small(16);
  // The code is TEE_ERROR_CORRUPT_OBJECT, the answer to an algorithm number the TA does not know.
  KM_CHECK_EQ(env, 0xF0100001u,
              Call().Out(0, &small).Val(2, 2).Run(s, KM_TA_CMD_GENERATE_KEY));
  // Symmetric keys are random bytes of the length asked for.
  const Bytes aes1 = Generate(env, s, kAes, 16, 0);
  const Bytes aes2 = Generate(env, s, kAes, 16, 0);
  // Two random 16-byte keys agree with a chance of 1 in 2^128, so equality means the generator
  // repeats itself.
  KM_CHECK(env, aes1.size() == 16 && aes1 != aes2);
  KM_CHECK_EQ(env, 64u, Generate(env, s, kHmac, 64, 0).size());
  // Import re-encodes a PKCS#8 key into the key itself and fills the record.
  for (uint32_t alg : {kRsa, kEc}) {
    const Bytes& inner = alg == kRsa ? rsa : ec;
    Bytes rec(alg == kRsa ? 2328 : 220), back(2048);
    // The EC key goes in without its curve parameters, yet the comparison below is with the full
    // key. The TA therefore has to restore them from the AlgorithmIdentifier.
    const Bytes pkcs8 = Pkcs8(alg, alg == kRsa ? inner : WithoutCurveParameters(inner));
    KM_CHECK_EQ(env, TEEC_SUCCESS,
                Call().In(0, pkcs8).Val(1, 0, alg).InOut(2, &rec)
                    .Out(3, &back).Run(s, KM_TA_CMD_IMPORT_KEY));
    KM_CHECK(env, back == inner);
  }
  // Key blobs: the transform twice gives the input back.
  const Bytes blob = Pattern(100, 2);
  Bytes once(100), twice(100);
  KM_CHECK_EQ(env, TEEC_SUCCESS,
              Call().In(0, blob).Out(1, &once).Run(s, KM_TA_CMD_PARSE_KEY_BLOB));
  KM_CHECK_EQ(env, TEEC_SUCCESS,
              Call().In(0, once).Out(1, &twice).Run(s, KM_TA_CMD_PARSE_KEY_BLOB));
  // The first half rules out a plain copy, which would pass the second half as well.
  KM_CHECK(env, once != blob && twice == blob);
  env.Output("blob", blob);
  env.Output("blob_once", once);
}

void RsaOperations(Env& env) {
  Session s(env, 0);
  if (!s.open()) return;
  const Bytes key = Generate(env, s, kRsa, 2048, 65537);
  env.Output("pkcs1", key);
  const Bytes rec = Record(env, s, kRsa, Pkcs8(kRsa, key));
  const Bytes msg = Str("certificate contents to be signed");
  env.Output("msg", msg);
  // Signatures with a digest, checked by the TA and by openssl.
  for (uint32_t padding : {kPadPkcs1Sign, kPadPss}) {
    Bytes sig(256);
    KM_CHECK_EQ(env, TEEC_SUCCESS, RsaWithDigest(s, kSign, padding, rec, msg, &sig));
    if (!KM_CHECK_EQ(env, 256u, sig.size())) continue;
    env.Output(padding == kPadPss ? "sig_pss" : "sig_pkcs1", sig);
    Bytes check = sig;
    KM_CHECK_EQ(env, TEEC_SUCCESS, RsaWithDigest(s, kVerify, padding, rec, msg, &check));
    KM_CHECK_EQ(env, 256u, check.size());
    Bytes bad = sig;
    bad[100] ^= 1;
    KM_CHECK_EQ(env, TEEC_SUCCESS, RsaWithDigest(s, kVerify, padding, rec, msg, &bad));
    KM_CHECK_EQ(env, 0u, bad.size());  // a failed verification: empty output
  }
  // Time per signature, and the same key without its CRT values (their
  // lengths zero: the private exponent is used) for comparison in one run.
  Bytes plain = rec;
  for (size_t off = 6; off < 16 && off < plain.size(); ++off) plain[off] = 0;
  for (const Bytes* r : {&rec, static_cast<const Bytes*>(&plain)}) {
    TimeSignatures(env, r == &rec ? "RSA-2048 PKCS#1 v1.5 SHA-256 (128, 129, 129, 125, 127)"
                                  : "the same without the CRT values", 4, [&] {
      Bytes sig(256);
      return RsaWithDigest(s, kSign, kPadPkcs1Sign, *r, msg, &sig);
    });
  }
  // The MD5 variant of PSS (an extension on both trusted OSes).
  Bytes sig_md5(256);
  KM_CHECK_EQ(env, TEEC_SUCCESS, RsaWithDigest(s, kSign, kPadPss, rec, msg, &sig_md5, kMd5));
  env.Output("sig_pss_md5", sig_md5);
  Bytes check_md5 = sig_md5;
  KM_CHECK_EQ(env, TEEC_SUCCESS,
              RsaWithDigest(s, kVerify, kPadPss, rec, msg, &check_md5, kMd5));
  KM_CHECK_EQ(env, 256u, check_md5.size());
  // Encryption: OAEP (SHA-256, and MD5) and PKCS#1 v1.5, decrypted by the TA
  // and by openssl.
  const Bytes secret = Str("wrapped session key");
  env.Output("secret", secret);
  const struct {
    const char* name;
    uint32_t padding, digest;
  } ciphers[] = {{"ct_oaep", kPadOaep, kSha256},
                 {"ct_oaep_md5", kPadOaep, kMd5},
                 {"ct_pkcs1", kPadPkcs1Enc, 0}};
  for (const auto& c : ciphers) {
    Bytes ct(256), pt(256);
    KM_CHECK_EQ(env, TEEC_SUCCESS, RsaDirect(s, kEncrypt, c.padding, c.digest, rec, secret, &ct));
    KM_CHECK_EQ(env, 256u, ct.size());
    env.Output(c.name, ct);
    KM_CHECK_EQ(env, TEEC_SUCCESS, RsaDirect(s, kDecrypt, c.padding, c.digest, rec, ct, &pt));
    KM_CHECK(env, pt == secret);
  }
  // Raw signing: block type 1 over prepared data, and no padding; the
  // public-key direction opens them again.
  const Bytes prepared = Pattern(32, 3);
  env.Output("prepared", prepared);
  Bytes raw_sig(256);
  KM_CHECK_EQ(env, TEEC_SUCCESS,
              RsaDirect(s, kSign, kPadPkcs1Sign, 0, rec, prepared, &raw_sig));
  KM_CHECK_EQ(env, 256u, raw_sig.size());
  env.Output("sig_raw_pkcs1", raw_sig);
  Bytes block(256, 0);
  block[200] = 0x5A, block[255] = 0x01;
  Bytes nopad_sig(256);
  KM_CHECK_EQ(env, TEEC_SUCCESS, RsaDirect(s, kSign, kPadNone, 0, rec, block, &nopad_sig));
  KM_CHECK_EQ(env, 256u, nopad_sig.size());  // right-aligned in the capacity
  env.Output("block", block);
  env.Output("sig_raw_none", nopad_sig);
  Bytes opened(256, 0xEE);
  KM_CHECK_EQ(env, TEEC_SUCCESS, RsaDirect(s, kVerify, kPadNone, 0, rec, nopad_sig, &opened));
  KM_CHECK(env, opened == block);
  // Decryption without padding: the block comes back with its zeros.
  Bytes raw_ct(256), raw_pt(256, 0xEE);
  KM_CHECK_EQ(env, TEEC_SUCCESS, RsaDirect(s, kEncrypt, kPadNone, 0, rec, block, &raw_ct));
  KM_CHECK_EQ(env, TEEC_SUCCESS, RsaDirect(s, kDecrypt, kPadNone, 0, rec, raw_ct, &raw_pt));
  KM_CHECK(env, raw_pt == block);
  // An unknown purpose at finish: success with an empty output.
  Bytes out(256);
  Call finish;
  KM_CHECK_EQ(env, TEEC_SUCCESS, finish.Val(0, 7, kPadNone).Val(1, 0).In(2, raw_ct)
                                     .InOut(3, &out).Run(s, KM_TA_CMD_RSA_FINISH));
  KM_CHECK_EQ(env, 0u, finish.size(3));
}

void AesModes(Env& env) {
  Session s(env, 0);
  if (!s.open()) return;
  const Bytes key = Pattern(32, 4), iv = Pattern(16, 5), pt = Pattern(45, 6);
  env.Output("key", key);
  env.Output("iv", iv);
  env.Output("pt", pt);
  // ECB runs without padding and so needs whole blocks: 32 bytes are two. The full 45 bytes are no
  // multiple of 16 and exercise CBC's padding, up to 48, and CTR's partial last block.
  const Bytes aligned(pt.begin(), pt.begin() + 32);
  env.Output("pt32", aligned);
  const struct {
    const char* name;
    uint32_t mode, padding;
    const Bytes& in;
  } modes[] = {{"ecb", kEcb, kPadNone, aligned},
               {"cbc", kCbc, kPadPkcs7, pt},
               {"ctr", kCtr, kPadNone, pt}};
  for (const auto& m : modes) {
    Bytes ct, back, tag;
    // Pieces of 10 and then 7 bytes never line up with the 16-byte block, so the TA has to hold
    // back partial blocks between updates. The vector is passed to ECB too, where it is ignored.
    KM_CHECK_EQ(env, 0u, Aes(s, kEncrypt, m.mode, m.padding, key, iv, {}, m.in, 10, &ct, &tag));
    env.Output(std::string("ct_") + m.name, ct);
    KM_CHECK_EQ(env, 0u, Aes(s, kDecrypt, m.mode, m.padding, key, iv, {}, ct, 7, &back, &tag));
    KM_CHECK(env, back == m.in);
  }
  // GCM: round trip with additional data; a wrong tag is -30.
  const Bytes nonce = Pattern(12, 7), aad = Str("header");
  Bytes ct, tag, back;
  KM_CHECK_EQ(env, 0u, Aes(s, kEncrypt, kGcm, kPadNone, key, nonce, aad, pt, 16, &ct, &tag));
  KM_CHECK_EQ(env, pt.size(), ct.size());
  KM_CHECK_EQ(env, 16u, tag.size());
  KM_CHECK_EQ(env, 0u, Aes(s, kDecrypt, kGcm, kPadNone, key, nonce, aad, ct, 16, &back, &tag));
  KM_CHECK(env, back == pt);
  tag[0] ^= 1;
  // One flipped tag bit must fail the finish. The cast turns -30 into 0xFFFFFFE2, the form in
  // which the client API returns it.
  KM_CHECK_EQ(env, static_cast<uint32_t>(-30),
              Aes(s, kDecrypt, kGcm, kPadNone, key, nonce, aad, ct, 16, &back, &tag));
}

void HmacOperations(Env& env) {
  Session s(env, 0);
  if (!s.open()) return;
  // The key is longer than SHA-256's 64-byte block, so HMAC must hash it before use. The message
  // is fed as 100 and 200 bytes, which splits it inside a block.
  const Bytes key = Pattern(100, 8), msg = Pattern(300, 9);
  env.Output("key", key);
  env.Output("msg", msg);
  KM_CHECK_EQ(env, TEEC_SUCCESS,
              Call().In(0, key).Val(1, kSha256).Run(s, KM_TA_CMD_HMAC_BEGIN));
  KM_CHECK_EQ(env, TEEC_SUCCESS,
              Call().In(0, Bytes(msg.begin(), msg.begin() + 100)).Run(s, KM_TA_CMD_HMAC_UPDATE));
  KM_CHECK_EQ(env, TEEC_SUCCESS,
              Call().In(0, Bytes(msg.begin() + 100, msg.end())).Run(s, KM_TA_CMD_HMAC_UPDATE));
  Bytes mac(64);
  Call fin;
  KM_CHECK_EQ(env, TEEC_SUCCESS, fin.Out(2, &mac).Val(3, 64).Run(s, KM_TA_CMD_HMAC_FINISH));
  KM_CHECK_EQ(env, 32u, fin.a(3));
  // The length comes back in slot 3, so the buffer is cut here and does not depend on slot 2's
  // size being updated.
  mac.resize(32);
  env.Output("mac", mac);
  // Digest 1 is MD5, which this command does not take; it accepts 2 to 6.
  KM_CHECK_EQ(env, TEEC_ERROR_BAD_PARAMETERS,
              Call().In(0, key).Val(1, 1).Run(s, KM_TA_CMD_HMAC_BEGIN));
  // Command 137: HMAC-SHA-256 of both parts under the wrapping key.
  const Bytes p0 = Str("first part "), p1 = Str("second part");
  // The TA gets the parts in separate slots, and the MAC has to equal that of their concatenation.
  env.Output("wrapped_msg", Cat({p0, p1}));
  Bytes m(32);
  Call c;
  KM_CHECK_EQ(env, TEEC_SUCCESS,
              c.In(0, p0).In(1, p1).Out(2, &m).Val(3, 0).Run(s, KM_TA_CMD_COMPUTE_HMAC));
  KM_CHECK_EQ(env, 32u, c.a(3));
  env.Output("wrapped_mac", m);
}

void EcdsaSignatures(Env& env) {
  Session s(env, 0);
  if (!s.open()) return;
  const Bytes sec1 = Generate(env, s, kEc, 256, 1);
  const Bytes spki = Export(env, s, kEc, sec1);
  env.Output("spki", spki);
  const Bytes msg = Str("message signed with P-256");
  env.Output("msg", msg);
  // Digest in the TA: 135, 136 (two parts), 132.
  KM_CHECK_EQ(env, TEEC_SUCCESS, Call().Val(1, kSha256).Run(s, KM_TA_CMD_ECHASH_BEGIN));
  KM_CHECK_EQ(env, TEEC_SUCCESS, Call().In(0, Bytes(msg.begin(), msg.begin() + 7))
                                     .Run(s, KM_TA_CMD_ECHASH_UPDATE));
  KM_CHECK_EQ(env, TEEC_SUCCESS, Call().In(0, Bytes(msg.begin() + 7, msg.end()))
                                     .Run(s, KM_TA_CMD_ECHASH_UPDATE));
  Bytes sig(80);
  Call sign;
  KM_CHECK_EQ(env, TEEC_SUCCESS, sign.In(0, sec1).Val(1, kSha256, kSign).Out(3, &sig)
                                     .Run(s, KM_TA_CMD_ECDSA_COMPUTE));
  KM_CHECK_EQ(env, sig.size(), sign.a(1));
  env.Output("sig_sha256", sig);
  TimeSignatures(env, "ECDSA P-256 SHA-256 (135, 136, 132)", 4, [&] {
    TEEC_Result r = Call().Val(1, kSha256).Run(s, KM_TA_CMD_ECHASH_BEGIN);
    if (r == TEEC_SUCCESS) r = Call().In(0, msg).Run(s, KM_TA_CMD_ECHASH_UPDATE);
    Bytes again(80);
    return r != TEEC_SUCCESS ? r
                             : Call().In(0, sec1).Val(1, kSha256, kSign).Out(3, &again)
                                   .Run(s, KM_TA_CMD_ECDSA_COMPUTE);
  });
  // Verified by the TA with the public key.
  KM_CHECK_EQ(env, TEEC_SUCCESS, Call().Val(1, kSha256).Run(s, KM_TA_CMD_ECHASH_BEGIN));
  KM_CHECK_EQ(env, TEEC_SUCCESS, Call().In(0, msg).Run(s, KM_TA_CMD_ECHASH_UPDATE));
  KM_CHECK_EQ(env, TEEC_SUCCESS, Call().In(0, spki).Val(1, kSha256, kVerify).In(3, sig)
                                     .Run(s, KM_TA_CMD_ECDSA_COMPUTE));
  // Digest 0: the input is signed as given, whatever its length (shorter or
  // longer than the curve's 32 bytes); openssl checks each.
  for (size_t len : {20u, 32u, 48u, 64u, 100u}) {
    const Bytes in = Pattern(len, static_cast<uint8_t>(len));
    Bytes sig0(80);
    Call c;
    KM_CHECK_EQ(env, TEEC_SUCCESS, c.In(0, sec1).Val(1, 0, kSign).In(2, in).Out(3, &sig0)
                                       .Run(s, KM_TA_CMD_ECDSA_COMPUTE));
    env.Output("raw_in_" + std::to_string(len), in);
    env.Output("raw_sig_" + std::to_string(len), sig0);
    KM_CHECK_EQ(env, TEEC_SUCCESS, Call().In(0, spki).Val(1, 0, kVerify).In(2, in)
                                       .In(3, sig0).Run(s, KM_TA_CMD_ECDSA_COMPUTE));
    if (!KM_CHECK(env, !sig0.empty())) continue;
    sig0[sig0.size() - 1] ^= 1;
    KM_CHECK_EQ(env, 0xFFFF3072u, Call().In(0, spki).Val(1, 0, kVerify).In(2, in)
                                      .In(3, sig0).Run(s, KM_TA_CMD_ECDSA_COMPUTE));
  }
  Bytes empty;
  KM_CHECK_EQ(env, TEEC_ERROR_BAD_PARAMETERS,
              Call().In(0, spki).Val(1, 0, kVerify).Out(3, &empty).Run(s, KM_TA_CMD_ECDSA_COMPUTE));
  // The other curves, with SHA-256 in the TA and with input signed as
  // given (a SHA-512 digest's length).
  const struct {
    const char* name;
    uint32_t curve, bits;
  } curves[] = {{"p224", 0, 224}, {"p384", 2, 384}, {"p521", 3, 521}};
  for (const auto& c : curves) {
    const Bytes key = Generate(env, s, kEc, c.bits, c.curve);
    const Bytes pub = Export(env, s, kEc, key);
    env.Output(std::string(c.name) + "_spki", pub);
    KM_CHECK_EQ(env, TEEC_SUCCESS, Call().Val(1, kSha256).Run(s, KM_TA_CMD_ECHASH_BEGIN));
    KM_CHECK_EQ(env, TEEC_SUCCESS, Call().In(0, msg).Run(s, KM_TA_CMD_ECHASH_UPDATE));
    Bytes csig(160);
    KM_CHECK_EQ(env, TEEC_SUCCESS, Call().In(0, key).Val(1, kSha256, kSign).Out(3, &csig)
                                       .Run(s, KM_TA_CMD_ECDSA_COMPUTE));
    env.Output(std::string(c.name) + "_sig_sha256", csig);
    const Bytes in = Pattern(64, 40);
    env.Output(std::string(c.name) + "_raw_in", in);
    Bytes rsig(160);
    KM_CHECK_EQ(env, TEEC_SUCCESS, Call().In(0, key).Val(1, 0, kSign).In(2, in).Out(3, &rsig)
                                       .Run(s, KM_TA_CMD_ECDSA_COMPUTE));
    env.Output(std::string(c.name) + "_raw_sig", rsig);
    KM_CHECK_EQ(env, TEEC_SUCCESS, Call().In(0, pub).Val(1, 0, kVerify).In(2, in).In(3, rsig)
                                       .Run(s, KM_TA_CMD_ECDSA_COMPUTE));
  }
}

// With nothing provisioned: the fallback keys and chains, and signatures
// with the attestation keys. Then a provisioned EC set, served by the next
// instance.
void Attestation(Env& env) {
  {
    // This half uses the REE-backed storage and the provisioning below uses RPMB, so a repeated
    // run still finds nothing provisioned here.
    Session s(env, 0);
    if (!s.open()) return;
    for (uint32_t alg : {kRsa, kEc}) {
      const std::string tag = alg == kRsa ? "rsa" : "ec";
      Bytes key(2048);
      Call c;
      KM_CHECK_EQ(env, TEEC_SUCCESS, c.Val(0, alg).Out(1, &key).Run(s, KM_TA_CMD_ATTESTATION_KEY));
      // The built-in chain has two certificates.
      KM_CHECK_EQ(env, 2u, c.b(0));
      env.Output(tag + "_key", key);
      Bytes p1(2048), p2(2048, 0xEE), p3(2048);
      KM_CHECK_EQ(env, TEEC_SUCCESS, Call().Val(0, alg, 2).Out(1, &p1).Out(2, &p2).Out(3, &p3)
                                         .Run(s, KM_TA_CMD_GET_CERT_CHAIN));
      // For the built-in source, slot 3 returns C1 and slot 1 returns C2, hence the crossed names.
      env.Output(tag + "_c1", p3);
      env.Output(tag + "_c2", p1);
      // Slot 2 has no part in this source. The vector comparison includes the length, so neither
      // its bytes nor its reported size may have changed.
      KM_CHECK(env, p2 == Bytes(2048, 0xEE));
      const Bytes tbs = Pattern(700, 11);
      env.Output(tag + "_tbs", tbs);
      Bytes sig(512);
      KM_CHECK_EQ(env, TEEC_SUCCESS, Call().In(0, tbs).Out(1, &sig).Val(2, alg)
                                         .Run(s, KM_TA_CMD_X509_SIGN));
      env.Output(tag + "_sig", sig);
    }
    Bytes sig(512);
    // Algorithm 2 is unknown, which gives TEE_ERROR_CORRUPT_OBJECT as in key generation.
    KM_CHECK_EQ(env, 0xF0100001u, Call().In(0, Bytes(10)).Out(1, &sig).Val(2, 2)
                                      .Run(s, KM_TA_CMD_X509_SIGN));
  }
  // Provisioning in RPMB storage, read by a new instance.
  Bytes certs[3] = {Pattern(300, 20), Pattern(200, 21), Pattern(100, 22)};
  for (Bytes& c : certs) c[0] = 0x30;  // a DER SEQUENCE, as a loaded cache needs
  Bytes ec_key;
  {
    Session s(env, 1);
    if (!s.open()) return;
    ec_key = Generate(env, s, kEc, 256, 1);
    auto store = [&](const char* id, const Bytes& data) {
      KM_CHECK_EQ(env, TEEC_SUCCESS, Call().In(0, Str(id)).In(1, data).Run(s, KM_TA_CMD_STORE_OBJECT));
    };
    store("PrivateKey.EC", ec_key);
    // The chain length is stored as a single byte.
    store("CertificateChain.EC.length", Bytes{3});
    store("CertificateChain.EC.0", certs[0]);
    store("CertificateChain.EC.1", certs[1]);
    store("CertificateChain.EC.2", certs[2]);
  }
  // The provisioning session is closed by now, so this one starts a new instance, on the same
  // storage.
  Session s(env, 1);
  if (!s.open()) return;
  Bytes key(2048);
  Call c;
  KM_CHECK_EQ(env, TEEC_SUCCESS, c.Val(0, kEc).Out(1, &key).Run(s, KM_TA_CMD_ATTESTATION_KEY));
  KM_CHECK_EQ(env, 3u, c.b(0));
  // Equal to the stored key, so the TA returned the provisioned one and not its fallback.
  KM_CHECK(env, key == ec_key);
  Bytes p1(2048), p2(2048), p3(2048);
  KM_CHECK_EQ(env, TEEC_SUCCESS, Call().Val(0, kEc, 3).Out(1, &p1).Out(2, &p2).Out(3, &p3)
                                     .Run(s, KM_TA_CMD_GET_CERT_CHAIN));
  // Source 3 fills the slots in chain order, certificate 0 in slot 1. The command reports success
  // in every case, so only sizes and contents show that the chain was served.
  KM_CHECK_EQ(env, 300u, p1.size());
  KM_CHECK_EQ(env, 200u, p2.size());
  KM_CHECK_EQ(env, 100u, p3.size());
  KM_CHECK(env, p1 == certs[0] && p2 == certs[1] && p3 == certs[2]);
}

}  // namespace

double MonotonicSeconds() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9;
}

const std::vector<Case>& Cases() {
  // Built on the first call and kept for the life of the program, so references to it stay valid.
  static const std::vector<Case> kCases = {
      {"sessions", SessionsShareOneInstance},
      {"dispatch", SessionOpenAndUnknownCommands},
      {"storage", StorageOnBothBackends},
      {"keys", KeyGenerationImportExport},
      {"rsa", RsaOperations},
      {"aes", AesModes},
      {"hmac", HmacOperations},
      {"ecdsa", EcdsaSignatures},
      {"attestation", Attestation},
  };
  return kCases;
}

}  // namespace km_e2e
