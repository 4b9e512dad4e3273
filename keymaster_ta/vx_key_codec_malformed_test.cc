// Truncated and corrupted DER of every kind the decoders take. Inputs sit in
// exact-size heap buffers, so under AddressSanitizer any read past the end
// fails the test; the workload also re-encodes whatever decodes.
#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <random>

#include "keymaster_ta/vx_key_codec.h"
#include "keymaster_ta/testing/vx_key_codec_fuzz.h"
#include "keymaster_ta/testing/vx_test_util.h"

namespace {

using vx_test::Bytes;
using vx_test::Encode;
using vx_test::TraceCapture;

using RsaDecoder = TEE_Result (*)(const uint8_t*, uint32_t, vx_rsa_key_t*);
using EcDecoder = TEE_Result (*)(const uint8_t*, uint32_t, vx_ec_key_t*);

// A valid encoding together with the way to decode it. One of rsa, ec and sig_alg is set for each
// input; DecodeWith tests the pointers first and takes the input for a signature when both are
// null.
struct Input {
  std::string name;
  Bytes der;
  RsaDecoder rsa = nullptr;  // the decoder that accepts der, or
  EcDecoder ec = nullptr;
  uint32_t sig_alg = 0;  // an ECDSA signature of that algorithm
};

// Runs the one decoder that belongs to the input on data, which may be a damaged copy of in.der.
// The decoded record is dropped; callers look at the result code at most.
TEE_Result DecodeWith(const Input& in, const uint8_t* data, uint32_t len) {
  if (in.rsa != nullptr) {
    vx_rsa_key_t k;
    return in.rsa(data, len, &k);
  }
  if (in.ec != nullptr) {
    vx_ec_key_t k;
    return in.ec(data, len, &k);
  }
  // Two P-521 halves of 66 octets, the largest raw signature of the four curves.
  uint8_t raw[132];
  uint32_t raw_len = sizeof(raw);
  return vx_ec_sign_decode(in.sig_alg, data, len, raw, &raw_len);
}

// Signs a fixed message. The call with a null buffer gives an upper bound for the length and the
// second call the real one, which varies with the leading octets of r and s; hence the second
// resize. If setup fails the result is empty, which EveryPrefixIsRefused reports.
Bytes EcdsaSign(EVP_PKEY* key) {
  const uint8_t msg[3] = {'a', 'b', 'c'};
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  size_t len = 0;
  Bytes sig;
  if (EVP_DigestSignInit(md, nullptr, EVP_sha256(), nullptr, key) == 1 &&
      EVP_DigestSign(md, nullptr, &len, msg, sizeof(msg)) == 1) {
    sig.resize(len);
    EVP_DigestSign(md, sig.data(), &len, msg, sizeof(msg));
    sig.resize(len);
  }
  EVP_MD_CTX_free(md);
  return sig;
}

class MalformedDer : public testing::Test {
 protected:
  // Builds the inputs once for the whole suite, because generating RSA keys is slow. The tests
  // share them and must change only copies of der.
  static void SetUpTestSuite() {
    inputs_ = new std::vector<Input>;
    for (int bits : {1024, 2048}) {
      vx_test::Pkey k = vx_test::GenRsa(bits);
      const std::string b = std::to_string(bits);
      Input pkcs8{"rsa" + b + " pkcs8", Encode(k.get(), "PrivateKeyInfo")};
      pkcs8.rsa = vx_rsa_pkcs8_decode;
      Input pkcs1{"rsa" + b + " pkcs1", Encode(k.get(), "type-specific")};
      pkcs1.rsa = vx_rsa_prikey_decode;
      unsigned char* der = nullptr;
      // With der null, OpenSSL allocates the output itself, so it has to be released with
      // OPENSSL_free once copied. A negative length, meaning failure, becomes an empty input.
      const int der_len = i2d_PublicKey(k.get(), &der);  // RSAPublicKey
      Input pub{"rsa" + b + " public",
                Bytes(der, der + (der_len > 0 ? der_len : 0))};
      OPENSSL_free(der);
      pub.rsa = vx_rsa_pubkey_decode;
      // insert copies the inputs, so their decoder pointers must be set before this point.
      inputs_->insert(inputs_->end(), {pkcs8, pkcs1, pub});
    }
    const char* groups[] = {"P-224", "P-256", "P-384", "P-521"};
    for (uint32_t i = 0; i < 4; ++i) {
      vx_test::Pkey k = vx_test::GenEc(groups[i]);
      const std::string g = groups[i];
      Input pkcs8{g + " pkcs8", Encode(k.get(), "PrivateKeyInfo")};
      pkcs8.ec = vx_ec_pkcs8_decode;
      Input sec1{g + " sec1", Encode(k.get(), "type-specific")};
      sec1.ec = vx_ec_prikey_decode;
      Input spki{g + " spki", Encode(k.get(), "SubjectPublicKeyInfo")};
      spki.ec = vx_ec_pubkey_decode;
      Input sig{g + " signature", EcdsaSign(k.get())};
      // The curve number goes into bits 16..19 and starts at 2 for P-224. For P-256, i is 1, the
      // number 3 and the identifier 0x70034041.
      sig.sig_alg = 0x70000041u + 0x10000u * (i + 2) + 0x4000u;
      inputs_->insert(inputs_->end(), {pkcs8, sec1, spki, sig});
    }
  }
  static void TearDownTestSuite() {
    delete inputs_;
    inputs_ = nullptr;
  }
  static std::vector<Input>* inputs_;
};

std::vector<Input>* MalformedDer::inputs_ = nullptr;

// Copies n octets into a heap block of that size. For n 0 it allocates one octet, and skips memcpy
// because the source pointer of an empty vector may be null.
std::unique_ptr<uint8_t[]> ExactCopy(const uint8_t* data, size_t n) {
  std::unique_ptr<uint8_t[]> p(new uint8_t[n == 0 ? 1 : n]);
  if (n != 0) memcpy(p.get(), data, n);
  return p;
}

TEST_F(MalformedDer, EveryPrefixIsRefused) {
  TraceCapture quiet;
  for (const Input& in : *inputs_) {
    SCOPED_TRACE(in.name);
    ASSERT_FALSE(in.der.empty());
    // The whole input must decode first; otherwise a refused prefix would prove nothing about the
    // truncation.
    ASSERT_EQ(TEE_SUCCESS, DecodeWith(in, in.der.data(), in.der.size()));
    for (size_t n = 0; n < in.der.size(); ++n) {
      auto prefix = ExactCopy(in.der.data(), n);
      ASSERT_NE(TEE_SUCCESS, DecodeWith(in, prefix.get(), n)) << "prefix " << n;
      vx_fuzz_decode_all(prefix.get(), n);
    }
  }
}

TEST_F(MalformedDer, RandomCorruptionStaysInBounds) {
  TraceCapture quiet;
  // The fixed seed makes the generator yield the same sequence of numbers in every run.
  std::mt19937 rng(20261220);
  for (const Input& in : *inputs_) {
    SCOPED_TRACE(in.name);
    for (int round = 0; round < 300; ++round) {
      Bytes b = in.der;
      // Between one and four octets are damaged in each round, and two of the changes may hit the
      // same place.
      const int flips = 1 + static_cast<int>(rng() % 4);
      for (int f = 0; f < flips; ++f) {
        const size_t at = rng() % b.size();
        switch (rng() % 3) {
          case 0:
            b[at] ^= static_cast<uint8_t>(1u << (rng() % 8));
            break;
          case 1:
            b[at] = static_cast<uint8_t>(rng());
            break;
          default:
            // As a DER length octet, 0x84 announces four more length octets, so key data behind it
            // is read as a huge length; 0xFF is a reserved value.
            b[at] = (rng() % 2) ? 0x84 : 0xFF;
            break;  // long lengths
        }
      }
      // Also cut the corrupted input at a random point now and then.
      const size_t n = (round % 4 == 0) ? rng() % (b.size() + 1) : b.size();
      // In every fourth round n lies anywhere from 0 to the full size, both included; in the
      // others the input keeps its length.
      auto copy = ExactCopy(b.data(), n);
      // The result is ignored on purpose: a flipped bit inside a modulus or coordinate still
      // leaves well-formed DER, so success is a valid outcome.
      DecodeWith(in, copy.get(), n);
      vx_fuzz_decode_all(copy.get(), n);
    }
  }
}

// Lengths that would make a header sum wrap in 32 bits, planted all over a
// key: whatever they hit, nothing is read out of bounds.
TEST_F(MalformedDer, HugeInnerLengths) {
  TraceCapture quiet;
  for (const Input& in : *inputs_) {
    SCOPED_TRACE(in.name);
    // Starts at the length octet of the outer SEQUENCE. The step of 7 spreads the positions over
    // tags, lengths and values, and the bound keeps all five planted octets inside the input.
    for (size_t at = 1; at + 5 <= in.der.size(); at += 7) {
      Bytes b = in.der;
      // A four-octet length of 0xFFFFFFF0. Adding a position or header of 16 octets gives 0 in 32
      // bits, which a plain comparison of sums would accept.
      const uint8_t huge[5] = {0x84, 0xFF, 0xFF, 0xFF, 0xF0};
      memcpy(b.data() + at, huge, sizeof(huge));
      auto copy = ExactCopy(b.data(), b.size());
      DecodeWith(in, copy.get(), b.size());
      vx_fuzz_decode_all(copy.get(), b.size());
    }
  }
}

}  // namespace
