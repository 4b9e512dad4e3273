// The keymaster TA's commands as the end-to-end cases (km_e2e_cases.cc)
// call them: one session, one command with its four slots, the keymaster
// vocabularies, PKCS#8 wrapping and the multi-command operations.
#ifndef KEYMASTER_TA_TESTING_KM_E2E_COMMANDS_H_
#define KEYMASTER_TA_TESTING_KM_E2E_COMMANDS_H_

#include <stddef.h>
#include <stdint.h>

#include <initializer_list>
#include <string>

#include "keymaster_ta/include/keymaster_ta.h"
#include "keymaster_ta/testing/km_e2e_cases.h"
#include "tee_client_api.h"

namespace km_e2e {

std::string HexU64(uint64_t v);

// Each operand is evaluated once.
template <typename W, typename G>
inline bool CheckEq(Env& env, W want, G got, const char* file, int line,
             const char* want_text, const char* got_text) {
  const bool ok = static_cast<uint64_t>(want) == static_cast<uint64_t>(got);
  if (!ok)
    env.Check(false, file, line,
              std::string(got_text) + " is 0x" +
                  HexU64(static_cast<uint64_t>(got)) + ", want " + want_text);
  return ok;
}

#define KM_CHECK(env, cond) (env).Check((cond), __FILE__, __LINE__, #cond)
#define KM_CHECK_EQ(env, want, got) \
  CheckEq((env), (want), (got), __FILE__, __LINE__, #want, #got)

constexpr TEEC_UUID kUuid = KEYMASTER_TA_UUID;

// Keymaster vocabularies.
constexpr uint32_t kRsa = 1, kEc = 3, kAes = 32, kHmac = 128;
constexpr uint32_t kEncrypt = 0, kDecrypt = 1, kSign = 2, kVerify = 3;
constexpr uint32_t kPadNone = 1, kPadOaep = 2, kPadPss = 3, kPadPkcs1Enc = 4,
                   kPadPkcs1Sign = 5, kPadPkcs7 = 64;
constexpr uint32_t kMd5 = 1, kSha256 = 4;
constexpr uint32_t kEcb = 1, kCbc = 2, kCtr = 3, kGcm = 32;

Bytes Str(const char* s);

// Deterministic test bytes.
Bytes Pattern(size_t n, uint8_t seed);

// One session; closed with the object.
class Session {
 public:
  Session(Env& env, uint32_t rpmb) {
    TEEC_Operation op = {};
    op.paramTypes =
        TEEC_PARAM_TYPES(TEEC_VALUE_INPUT, TEEC_NONE, TEEC_NONE, TEEC_NONE);
    op.params[0].value.a = rpmb;
    open_ = KM_CHECK_EQ(env, TEEC_SUCCESS,
                        TEEC_OpenSession(env.ctx(), &s_, &kUuid,
                                         TEEC_LOGIN_PUBLIC, nullptr, &op,
                                         nullptr));
  }
  ~Session() {
    if (open_) TEEC_CloseSession(&s_);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  bool open() const { return open_; }
  TEEC_Session* get() { return &s_; }

 private:
  TEEC_Session s_;
  bool open_ = false;
};

// One command, slots filled as in the handler tests: In, Out (trimmed to the
// size the TA reports when within the capacity), InOut, Val.
class Call {
 public:
  Call& In(int i, const Bytes& b) {
    types_[i] = TEEC_MEMREF_TEMP_INPUT;
    op_.params[i].tmpref.buffer = const_cast<uint8_t*>(b.data());
    op_.params[i].tmpref.size = b.size();
    return *this;
  }
  Call& Out(int i, Bytes* b) {
    types_[i] = TEEC_MEMREF_TEMP_OUTPUT;
    out_[i] = b;
    op_.params[i].tmpref.buffer = b->data();
    op_.params[i].tmpref.size = b->size();
    return *this;
  }
  Call& InOut(int i, Bytes* b) {
    Out(i, b);
    types_[i] = TEEC_MEMREF_TEMP_INOUT;
    return *this;
  }
  Call& Val(int i, uint32_t a, uint32_t b = 0) {
    types_[i] = TEEC_VALUE_INOUT;
    op_.params[i].value.a = a;
    op_.params[i].value.b = b;
    return *this;
  }
  TEEC_Result Run(Session& s, uint32_t cmd) {
    op_.paramTypes = TEEC_PARAM_TYPES(types_[0], types_[1], types_[2], types_[3]);
    const TEEC_Result res = TEEC_InvokeCommand(s.get(), cmd, &op_, &origin_);
    for (int i = 0; i < 4; ++i) {
      if (out_[i] != nullptr && op_.params[i].tmpref.size <= out_[i]->size())
        out_[i]->resize(op_.params[i].tmpref.size);
    }
    return res;
  }
  uint32_t a(int i) const { return op_.params[i].value.a; }
  uint32_t b(int i) const { return op_.params[i].value.b; }
  size_t size(int i) const { return op_.params[i].tmpref.size; }
  uint32_t origin() const { return origin_; }

 private:
  uint32_t types_[4] = {};
  TEEC_Operation op_ = {};
  Bytes* out_[4] = {};
  uint32_t origin_ = 0;
};

// DER for wrapping keys into PKCS#8.
Bytes Tlv(uint8_t tag, const Bytes& body);
Bytes Cat(std::initializer_list<Bytes> parts);
// PrivateKeyInfo around a PKCS#1 RSAPrivateKey or a SEC1 ECPrivateKey (P-256).
Bytes Pkcs8(uint32_t algorithm, const Bytes& inner);
// The ECPrivateKey of a PrivateKeyInfo: as SEC1 without its [0] curve
// parameters, which the AlgorithmIdentifier holds instead.
Bytes WithoutCurveParameters(const Bytes& sec1);

// p0.size in is the capacity: the key size in bits for RSA and EC (always
// more than the key's DER needs), the key length for AES and HMAC.
Bytes Generate(Env& env, Session& s, uint32_t algorithm, uint32_t size,
               uint32_t extra);
// The key record of a PKCS#8 key.
Bytes Record(Env& env, Session& s, uint32_t algorithm, const Bytes& pkcs8);
// The SubjectPublicKeyInfo of a key record.
Bytes Export(Env& env, Session& s, uint32_t algorithm, const Bytes& key);

// 125 and 127 without digest: input in p2, output in p3.
TEEC_Result RsaDirect(Session& s, uint32_t purpose, uint32_t padding,
                      uint32_t digest, const Bytes& rec, const Bytes& in,
                      Bytes* out);
// 128, 129 (two parts), 125, 127 with SHA-256 or another digest.
TEEC_Result RsaWithDigest(Session& s, uint32_t purpose, uint32_t padding,
                          const Bytes& rec, const Bytes& msg, Bytes* sig,
                          uint32_t digest = kSha256);
// AES begin, update in pieces of `piece` bytes, finish; GCM tag in/out.
TEEC_Result Aes(Session& s, uint32_t purpose, uint32_t mode, uint32_t padding,
                const Bytes& key, const Bytes& iv, const Bytes& aad,
                const Bytes& in, size_t piece, Bytes* out, Bytes* tag);

// A new operation handle (KM_TA_CMD_NEW_HANDLE).
uint32_t NewHandle(Env& env, Session& s);

}  // namespace km_e2e

#endif  // KEYMASTER_TA_TESTING_KM_E2E_COMMANDS_H_
