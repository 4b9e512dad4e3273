/*
 * Builds the test inputs (byte patterns, DER wrappings) and drives the TA through them, one Call
 * per command. Key helpers record a failed command on the Env and still return their buffer, while
 * the RSA and AES sequences stop at the first error and return its TEEC_Result for the case to
 * judge. The commands of one sequence are linked only by the Session they run on, so they must go
 * out in order. Output buffers are sized up front as capacities, and Call::Run trims them to the
 * size the TA reports.
 */
#include "keymaster_ta/testing/km_e2e_commands.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>

namespace km_e2e {

std::string HexU64(uint64_t v) {
  char buf[24];
  snprintf(buf, sizeof(buf), "%llx", static_cast<unsigned long long>(v));
  return buf;
}

Bytes Str(const char* s) { return Bytes(s, s + strlen(s)); }

// A xorshift32 generator, one low byte per step. Its state must not be zero, or every byte would
// be zero; seed + 1u, multiplied by an odd constant, prevents that even for seed 0.
Bytes Pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  uint32_t x = 0x9E3779B9u * (seed + 1u);
  for (auto& v : b) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    v = static_cast<uint8_t>(x);
  }
  return b;
}

// Uses the shortest DER length form: 100 bytes give 64, 200 give 81 C8, 300 give 82 01 2C. The
// body must stay below 65536 bytes, since two length octets are the most written here.
Bytes Tlv(uint8_t tag, const Bytes& body) {
  Bytes out{tag};
  const size_t n = body.size();
  if (n < 0x80) {
    out.push_back(static_cast<uint8_t>(n));
  } else if (n < 0x100) {
    out.insert(out.end(), {0x81, static_cast<uint8_t>(n)});
  } else {
    out.insert(out.end(), {0x82, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
  }
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// PrivateKeyInfo around a PKCS#1 RSAPrivateKey or a SEC1 ECPrivateKey (P-256).
Bytes Pkcs8(uint32_t algorithm, const Bytes& inner) {
  const Bytes version = {0x02, 0x01, 0x00};
  const Bytes rsa_alg = {0x30, 0x0d, 0x06, 0x09, 0x2a, 0x86, 0x48, 0x86, 0xf7,
                         0x0d, 0x01, 0x01, 0x01, 0x05, 0x00};
  const Bytes ec_alg = {0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48, 0xce, 0x3d,
                        0x02, 0x01, 0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d,
                        0x03, 0x01, 0x07};
  // Built from the inside out, so each Tlv computes its length from finished content. Any
  // algorithm other than kRsa gets the EC identifier.
  return Tlv(0x30, Cat({version, algorithm == kRsa ? rsa_alg : ec_alg,
                        Tlv(0x04, inner)}));
}

// The ECPrivateKey of a PrivateKeyInfo: as SEC1 without its [0] curve
// parameters, which the AlgorithmIdentifier holds instead.
Bytes WithoutCurveParameters(const Bytes& sec1) {
  // SEQUENCE { INTEGER 1, OCTET STRING d, [0] params, [1] public key }, all
  // with short lengths except possibly the outer one.
  size_t at = sec1[1] & 0x80 ? 2 + (sec1[1] & 0x7f) : 2;
  Bytes body;
  // Starts at the first inner element: offset 2 after a header 30 77, offset 3 after 30 81 xx.
  while (at + 2 <= sec1.size()) {
    const size_t len = sec1[at + 1];
    // Elements are copied with their two header bytes. Dropping a 12-byte [0] from a 119-byte body
    // leaves 107, so the outer length has to be rebuilt below.
    if (sec1[at] != 0xa0) body.insert(body.end(), sec1.begin() + at, sec1.begin() + at + 2 + len);
    at += 2 + len;
  }
  return Tlv(0x30, body);
}

Bytes Generate(Env& env, Session& s, uint32_t algorithm, uint32_t size,
               uint32_t extra) {
  Bytes key(size);
  KM_CHECK_EQ(env, TEEC_SUCCESS,
              Call().Out(0, &key).Val(2, algorithm, extra)
                  .Run(s, KM_TA_CMD_GENERATE_KEY));
  return key;
}

Bytes Record(Env& env, Session& s, uint32_t algorithm, const Bytes& pkcs8) {
  // Capacities, not exact sizes; the record comes back trimmed.
  Bytes rec(algorithm == kRsa ? 2328 : 220);
  KM_CHECK_EQ(env, TEEC_SUCCESS,
              Call().In(0, pkcs8).Val(1, 0, algorithm).Out(2, &rec)
                  .Run(s, KM_TA_CMD_KEYMATERIAL_TO_RECORD));
  return rec;
}

Bytes Export(Env& env, Session& s, uint32_t algorithm, const Bytes& key) {
  Bytes spki(1024);
  KM_CHECK_EQ(env, TEEC_SUCCESS, Call().Val(0, algorithm).In(1, key)
                                     .Out(2, &spki).Run(s, KM_TA_CMD_EXPORT_KEY));
  return spki;
}

// 125 and 127 without digest: input in p2, output in p3.
TEEC_Result RsaDirect(Session& s, uint32_t purpose, uint32_t padding,
                      uint32_t digest, const Bytes& rec, const Bytes& in,
                      Bytes* out) {
  TEEC_Result r = Call().Val(0, purpose, padding).Val(1, digest).In(2, rec)
                      .Val(3, 0).Run(s, KM_TA_CMD_RSA_BEGIN);
  if (r != TEEC_SUCCESS) return r;
  // The key record went in with begin and is not sent again. The caller must size *out beforehand,
  // because its size is the capacity and its content also travels to the TA.
  return Call().Val(0, purpose, padding).Val(1, digest).In(2, in).InOut(3, out)
      .Run(s, KM_TA_CMD_RSA_FINISH);
}

// 128, 129 (two parts), 125, 127 with SHA-256 or another digest.
TEEC_Result RsaWithDigest(Session& s, uint32_t purpose, uint32_t padding,
                          const Bytes& rec, const Bytes& msg, Bytes* sig,
                          uint32_t digest) {
  TEEC_Result r = Call().Val(0, purpose, padding).Val(1, digest)
                      .Run(s, KM_TA_CMD_HASH_BEGIN);
  if (r != TEEC_SUCCESS) return r;
  // An odd length puts the extra byte in the second part: 5 bytes split into 2 and 3. A one-byte
  // message sends an empty first update.
  const Bytes a(msg.begin(), msg.begin() + msg.size() / 2);
  const Bytes b(msg.begin() + msg.size() / 2, msg.end());
  for (const Bytes* part : {&a, &b}) {
    r = Call().In(0, *part).Run(s, KM_TA_CMD_HASH_UPDATE);
    if (r != TEEC_SUCCESS) return r;
  }
  r = Call().Val(0, purpose, padding).Val(1, digest).In(2, rec).Val(3, 7, 7)
          .Run(s, KM_TA_CMD_RSA_BEGIN);
  if (r != TEEC_SUCCESS) return r;
  // Slot 2 stays unused, since the message has already gone through the hash commands.
  return Call().Val(0, purpose, padding).Val(1, digest).InOut(3, sig)
      .Run(s, KM_TA_CMD_RSA_FINISH);
}

// AES begin, update in pieces of `piece` bytes, finish; GCM tag in/out.
TEEC_Result Aes(Session& s, uint32_t purpose, uint32_t mode, uint32_t padding,
                const Bytes& key, const Bytes& iv, const Bytes& aad,
                const Bytes& in, size_t piece, Bytes* out, Bytes* tag) {
  TEEC_Result r = Call().Val(0, purpose, mode).In(1, key).In(2, iv)
                      .Val(3, mode == kGcm ? 16 : 0, padding)
                      .Run(s, KM_TA_CMD_AES_BEGIN);
  if (r != TEEC_SUCCESS) return r;
  if (!aad.empty()) {
    // The 1 in b marks additional data, where the data updates below pass 0. It goes in one piece,
    // ahead of all data.
    r = Call().Val(0, mode, 1).In(1, aad).Run(s, KM_TA_CMD_AES_UPDATE);
    if (r != TEEC_SUCCESS) return r;
  }
  out->clear();
  // With 40 bytes and a piece of 16, the updates carry 16, 16 and 8. A piece of 0 would never
  // advance; empty input sends no update.
  for (size_t at = 0; at < in.size(); at += piece) {
    const Bytes part(in.begin() + at, in.begin() + std::min(in.size(), at + piece));
    // Leaves room for an update to return more than it was given; only the bytes reported are
    // appended.
    Bytes o(part.size() + 32);
    r = Call().Val(0, mode, 0).In(1, part).Out(2, &o).Run(s, KM_TA_CMD_AES_UPDATE);
    if (r != TEEC_SUCCESS) return r;
    out->insert(out->end(), o.begin(), o.end());
  }
  Bytes o(64);
  Call fin;
  fin.Val(0, mode).Out(2, &o);
  // The tag is touched only for GCM, so other modes may pass null. Decryption needs the caller's
  // tag filled in.
  if (mode == kGcm) {
    if (purpose == kEncrypt) {
      tag->assign(16, 0);
      fin.Out(3, tag);
    } else {
      fin.In(3, *tag);
    }
  }
  r = fin.Run(s, KM_TA_CMD_AES_FINISH);
  // After a failed finish, *out still holds what the updates returned, so the result must be
  // checked before using it.
  if (r == TEEC_SUCCESS) out->insert(out->end(), o.begin(), o.end());
  return r;
}

uint32_t NewHandle(Env& env, Session& s) {
  Call c;
  // Slot 2 starts with nonzero values, so the zero expected in b below can only come from the TA.
  KM_CHECK_EQ(env, TEEC_SUCCESS, c.Val(2, 0xDEAD, 7).Run(s, KM_TA_CMD_NEW_HANDLE));
  KM_CHECK_EQ(env, 0u, c.b(2));
  return c.a(2);
}

}  // namespace km_e2e
