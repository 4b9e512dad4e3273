// Helpers of the handler tests: a TA instance with its own secure-storage
// folder, command calls through the dispatcher, and OpenSSL as the
// independent party for signatures, ciphers and MACs.
#ifndef KEYMASTER_TA_TESTING_VX_KM_TEST_UTIL_H_
#define KEYMASTER_TA_TESTING_VX_KM_TEST_UTIL_H_

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rsa.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "keymaster_ta/testing/vx_test_util.h"
#include "tee_internal_api.h"
#include "testing/temp_dir.h"

namespace vx_test {

// One command: slots are filled with In, Raw, Out, InOut and Val, Run invokes
// the command through the dispatcher and trims output buffers to the size
// the TA reported (when it is within the capacity).
class Call {
 public:
  Call& In(int i, const Bytes& b) {
    types_[i] = TEE_PARAM_TYPE_MEMREF_INPUT;
    p_[i].memref.buffer = const_cast<uint8_t*>(b.data());
    p_[i].memref.size = static_cast<uint32_t>(b.size());
    return *this;
  }
  // A reference of `size` bytes at `buf` (may be null), as the client
  // passed it.
  Call& Raw(int i, void* buf, uint32_t size) {
    types_[i] = TEE_PARAM_TYPE_MEMREF_INOUT;
    p_[i].memref.buffer = buf;
    p_[i].memref.size = size;
    return *this;
  }
  Call& Out(int i, Bytes* b) {
    types_[i] = TEE_PARAM_TYPE_MEMREF_OUTPUT;
    out_[i] = b;
    p_[i].memref.buffer = b->data();
    p_[i].memref.size = static_cast<uint32_t>(b->size());
    return *this;
  }
  Call& InOut(int i, Bytes* b) {
    Out(i, b);
    types_[i] = TEE_PARAM_TYPE_MEMREF_INOUT;
    return *this;
  }
  Call& Val(int i, uint32_t a, uint32_t b = 0) {
    types_[i] = TEE_PARAM_TYPE_VALUE_INOUT;
    p_[i].value.a = a;
    p_[i].value.b = b;
    return *this;
  }
  TEE_Result Run(uint32_t cmd) {
    const uint32_t types =
        TEE_PARAM_TYPES(types_[0], types_[1], types_[2], types_[3]);
    TEE_Result res = TA_InvokeCommandEntryPoint(nullptr, cmd, types, p_);
    for (int i = 0; i < TEE_NUM_PARAMS; ++i) {
      if (out_[i] != nullptr && p_[i].memref.size <= out_[i]->size())
        out_[i]->resize(p_[i].memref.size);
    }
    return res;
  }
  uint32_t a(int i) const { return p_[i].value.a; }
  uint32_t b(int i) const { return p_[i].value.b; }
  uint32_t size(int i) const { return p_[i].memref.size; }

 private:
  uint32_t types_[TEE_NUM_PARAMS] = {};
  TEE_Param p_[TEE_NUM_PARAMS] = {};
  Bytes* out_[TEE_NUM_PARAMS] = {};
};

// A TA instance whose secure storage lives in a fresh temporary folder.
class TaTest : public testing::Test {
 protected:
  void SetUp() override {
    root_ = ondel_testing::MakeTempDir("vx_km_test");
    ASSERT_FALSE(root_.empty());
    setenv("TEE_HOST_STORAGE_DIR", root_.c_str(), 1);
    ASSERT_EQ(TEE_SUCCESS, TA_CreateEntryPoint());
    ASSERT_EQ(TEE_SUCCESS, Open(0));
  }
  void TearDown() override {
    TA_DestroyEntryPoint();
    unsetenv("TEE_HOST_STORAGE_DIR");
    ondel_testing::RemoveTree(root_);
  }
  TEE_Result Open(uint32_t rpmb) {
    TEE_Param p[TEE_NUM_PARAMS] = {};
    p[0].value.a = rpmb;
    void* sess = nullptr;
    return TA_OpenSessionEntryPoint(
        TEE_PARAM_TYPES(TEE_PARAM_TYPE_VALUE_INPUT, TEE_PARAM_TYPE_NONE,
                        TEE_PARAM_TYPE_NONE, TEE_PARAM_TYPE_NONE),
        p, &sess);
  }
  // A new instance, as after every session has closed.
  void Restart(uint32_t rpmb) {
    TA_DestroyEntryPoint();
    ASSERT_EQ(TEE_SUCCESS, TA_CreateEntryPoint());
    ASSERT_EQ(TEE_SUCCESS, Open(rpmb));
  }

  std::string root_;
  TraceCapture trace_;
};

inline Bytes Str(const std::string& s) { return Bytes(s.begin(), s.end()); }

inline Bytes Sha256(const Bytes& data) {
  Bytes out(32);
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), out.data(), &n, EVP_sha256(), nullptr);
  return out;
}

// RSA padding for OpenSSL: RSA_PKCS1_PADDING or RSA_PKCS1_PSS_PADDING (salt
// as long as the digest); EC keys ignore it.
inline bool OsslVerify(EVP_PKEY* key, int padding, const Bytes& data,
                       const Bytes& sig) {
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  EVP_PKEY_CTX* pctx = nullptr;
  bool ok = EVP_DigestVerifyInit(md, &pctx, EVP_sha256(), nullptr, key) == 1;
  if (ok && EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA) {
    ok = EVP_PKEY_CTX_set_rsa_padding(pctx, padding) == 1;
    if (ok && padding == RSA_PKCS1_PSS_PADDING)
      ok = EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, 32) == 1;
  }
  ok = ok && EVP_DigestVerify(md, sig.data(), sig.size(), data.data(),
                              data.size()) == 1;
  EVP_MD_CTX_free(md);
  return ok;
}

inline Bytes OsslSign(EVP_PKEY* key, int padding, const Bytes& data) {
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  EVP_PKEY_CTX* pctx = nullptr;
  Bytes sig(1024);
  size_t len = sig.size();
  bool ok = EVP_DigestSignInit(md, &pctx, EVP_sha256(), nullptr, key) == 1;
  if (ok && EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA) {
    ok = EVP_PKEY_CTX_set_rsa_padding(pctx, padding) == 1;
    if (ok && padding == RSA_PKCS1_PSS_PADDING)
      ok = EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, 32) == 1;
  }
  ok = ok && EVP_DigestSign(md, sig.data(), &len, data.data(), data.size()) == 1;
  EVP_MD_CTX_free(md);
  sig.resize(ok ? len : 0);
  return sig;
}

// AES with OpenSSL: "aes-128-gcm", "aes-256-cbc", ...; for GCM *tag is the
// tag (written when encrypting, checked when decrypting). Empty output with
// *ok false on failure.
inline Bytes OsslAes(const char* cipher, bool encrypt, const Bytes& key,
                     const Bytes& iv, const Bytes& in, const Bytes& aad,
                     Bytes* tag, bool* ok) {
  EVP_CIPHER* c = EVP_CIPHER_fetch(nullptr, cipher, nullptr);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  const bool gcm = std::string(cipher).find("gcm") != std::string::npos;
  Bytes out(in.size() + 32);
  int n = 0, m = 0;
  *ok = EVP_CipherInit_ex2(ctx, c, nullptr, nullptr, encrypt ? 1 : 0,
                           nullptr) == 1;
  if (*ok && gcm)
    *ok = EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN,
                              static_cast<int>(iv.size()), nullptr) == 1;
  *ok = *ok && EVP_CipherInit_ex2(ctx, nullptr, key.data(), iv.data(), -1,
                                  nullptr) == 1;
  if (*ok && !aad.empty())
    *ok = EVP_CipherUpdate(ctx, nullptr, &n, aad.data(),
                           static_cast<int>(aad.size())) == 1;
  *ok = *ok && EVP_CipherUpdate(ctx, out.data(), &n, in.data(),
                                static_cast<int>(in.size())) == 1;
  if (*ok && gcm && !encrypt)
    *ok = EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG,
                              static_cast<int>(tag->size()), tag->data()) == 1;
  *ok = *ok && EVP_CipherFinal_ex(ctx, out.data() + n, &m) == 1;
  if (*ok && gcm && encrypt) {
    tag->resize(16);
    *ok = EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag->data()) == 1;
  }
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(c);
  out.resize(*ok ? n + m : 0);
  return out;
}

inline Bytes OsslHmacSha256(const uint8_t* key, size_t key_len,
                            const Bytes& data) {
  Bytes out(32);
  unsigned int n = 0;
  HMAC(EVP_sha256(), key, static_cast<int>(key_len), data.data(), data.size(),
       out.data(), &n);
  return out;
}

inline Bytes RandomBytes(size_t n, uint32_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    b[i] = static_cast<uint8_t>(seed >> 16);
  }
  return b;
}

}  // namespace vx_test

#endif  // KEYMASTER_TA_TESTING_VX_KM_TEST_UTIL_H_
