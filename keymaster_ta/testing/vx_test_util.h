// Helpers shared by the TA's host tests: trace capture, a tiny DER builder
// that is independent of the codecs under test, and OpenSSL keys.
#ifndef KEYMASTER_TA_TESTING_VX_TEST_UTIL_H_
#define KEYMASTER_TA_TESTING_VX_TEST_UTIL_H_

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/encoder.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

#include "tee_host_trace.h"
#include "tee_internal_api.h"
#include "testing/hex.h"

namespace vx_test {

using Bytes = std::vector<uint8_t>;
using ondel_testing::Hex;
using ondel_testing::ToHex;

// Collects the trace lines written while it lives, as "func: message".
class TraceCapture {
 public:
  TraceCapture() { tee_host_set_trace_sink(&TraceCapture::Sink, this); }
  ~TraceCapture() { tee_host_set_trace_sink(nullptr, nullptr); }
  TraceCapture(const TraceCapture&) = delete;
  TraceCapture& operator=(const TraceCapture&) = delete;

  bool Contains(const std::string& text) const {
    for (const std::string& l : lines_)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
  std::string All() const {
    std::string all;
    for (const std::string& l : lines_) all += l + "\n";
    return all;
  }
  void Clear() { lines_.clear(); }

 private:
  static void Sink(int, const char* func, const char* message, void* user) {
    static_cast<TraceCapture*>(user)->lines_.push_back(std::string(func) +
                                                       ": " + message);
  }
  std::vector<std::string> lines_;
};

// DER TLV with a minimal length, built without the code under test.
inline Bytes Tlv(uint8_t tag, const Bytes& content) {
  Bytes out{tag};
  const size_t n = content.size();
  if (n < 0x80) {
    out.push_back(static_cast<uint8_t>(n));
  } else {
    Bytes len;
    for (size_t v = n; v != 0; v >>= 8) len.insert(len.begin(), v & 0xFF);
    out.push_back(static_cast<uint8_t>(0x80 + len.size()));
    out.insert(out.end(), len.begin(), len.end());
  }
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

inline Pkey GenRsa(int bits, unsigned long exponent = 65537) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  BIGNUM* e = BN_new();
  BN_set_word(e, exponent);
  EVP_PKEY* key = nullptr;
  if (EVP_PKEY_keygen_init(ctx) <= 0 ||
      EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, bits) <= 0 ||
      EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx, e) <= 0 ||
      EVP_PKEY_keygen(ctx, &key) <= 0)
    key = nullptr;
  BN_free(e);
  EVP_PKEY_CTX_free(ctx);
  return Pkey(key);
}

// group: "P-224", "P-256", "P-384", "P-521", "P-192".
inline Pkey GenEc(const char* group) { return Pkey(EVP_EC_gen(group)); }

// DER of a key: structure "PrivateKeyInfo" (PKCS#8), "type-specific"
// (PKCS#1 or SEC1) or "SubjectPublicKeyInfo".
inline Bytes Encode(const EVP_PKEY* key, const char* structure) {
  const bool pub = std::string(structure) == "SubjectPublicKeyInfo";
  OSSL_ENCODER_CTX* ctx = OSSL_ENCODER_CTX_new_for_pkey(
      key, pub ? EVP_PKEY_PUBLIC_KEY : EVP_PKEY_KEYPAIR, "DER", structure,
      nullptr);
  unsigned char* data = nullptr;
  size_t len = 0;
  Bytes out;
  if (ctx != nullptr && OSSL_ENCODER_to_data(ctx, &data, &len) == 1)
    out.assign(data, data + len);
  OPENSSL_free(data);
  OSSL_ENCODER_CTX_free(ctx);
  return out;
}

// Parses DER of the given key type ("RSA", "EC") and structure; null when
// OpenSSL refuses it.
inline Pkey Decode(const Bytes& der, const char* type, const char* structure,
                   bool pub) {
  const unsigned char* p = der.data();
  EVP_PKEY* key = nullptr;
  const std::string s(structure);
  if (s == "SubjectPublicKeyInfo") {
    key = d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size()));
  } else {
    const int id = std::string(type) == "RSA" ? EVP_PKEY_RSA : EVP_PKEY_EC;
    key = pub ? d2i_PublicKey(id, nullptr, &p, static_cast<long>(der.size()))
              : d2i_PrivateKey(id, nullptr, &p, static_cast<long>(der.size()));
  }
  if (key != nullptr && p != der.data() + der.size()) {  // trailing bytes
    EVP_PKEY_free(key);
    key = nullptr;
  }
  return Pkey(key);
}

// Big-endian magnitude of a big-number parameter ("n", "e", "d",
// "rsa-factor1", ..., "priv", "qx", "qy").
inline Bytes BnParam(const EVP_PKEY* key, const char* name) {
  BIGNUM* bn = nullptr;
  Bytes out;
  if (EVP_PKEY_get_bn_param(key, name, &bn) == 1) {
    out.resize(BN_num_bytes(bn));
    BN_bn2bin(bn, out.data());
  }
  BN_free(bn);
  return out;
}

inline Bytes LeftPad(const Bytes& v, size_t size) {
  Bytes out(size > v.size() ? size - v.size() : 0, 0);
  out.insert(out.end(), v.begin(), v.end());
  return out;
}

}  // namespace vx_test

#endif  // KEYMASTER_TA_TESTING_VX_TEST_UTIL_H_
