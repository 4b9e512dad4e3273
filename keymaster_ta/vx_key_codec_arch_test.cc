// The wire formats across instruction sets (x86_64, aarch64, armv7): key
// records, key blobs and DER outputs are byte-identical everywhere. Fixed
// keys from the DER seed corpus go through decode, the record, the blob
// transform and every encoder; the SHA-256 of each output is the one made on
// x86_64. ONDEL_WRITE_REFERENCE=1 prints the digests, after a deliberate
// change of a format.
#include <openssl/sha.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "keymaster_ta/vx_key_codec.h"
#include "keymaster_ta/vx_key_protect.h"
#include "keymaster_ta/vx_key_records.h"
#include "testing/hex.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A file that cannot be opened is recorded as a failure, yet an empty vector still comes back; the
// caller's ASSERT on the decode is what ends the test. Without ONDEL_SOURCE_DIR the path is
// relative to the working directory.
Bytes Corpus(const std::string& name) {
  const char* src = std::getenv("ONDEL_SOURCE_DIR");
  const std::string path = std::string(src != nullptr ? src : ".") +
                           "/keymaster_ta/testdata/der_corpus/" + name;
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << path;
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The reference strings are lower-case hex and compared as text, so the 32 digest bytes must come
// out as 64 lower-case digits.
std::string Sha256(const uint8_t* data, size_t len) {
  uint8_t md[SHA256_DIGEST_LENGTH];
  SHA256(data, len, md);
  return ondel_testing::ToHex(md, sizeof(md));
}

// Hashes the object as it lies in memory, so field order, padding, byte order and the unused tails
// of arrays all count, not just the key's values.
template <typename Record>
std::string Sha256(const Record& record) {
  return Sha256(reinterpret_cast<const uint8_t*>(&record), sizeof(record));
}

// The blob has the record's size, and a fixed digest can only hold while the transform gives the
// same bytes for the same record on every run.
template <typename Record>
std::string BlobSha256(const Record& record) {
  Bytes blob(sizeof(record));
  EXPECT_EQ(VX_Encrypt_Keyblob(blob.data(),
                               reinterpret_cast<const uint8_t*>(&record),
                               static_cast<uint32_t>(sizeof(record))),
            TEE_SUCCESS);
  return Sha256(blob.data(), blob.size());
}

// len goes in as the capacity, 4096, and comes back as the encoded length; only that many bytes
// are hashed, so the buffer's unused rest has no influence. EXPECT is used because ASSERT cannot
// return from a function with a result.
template <typename Record>
std::string EncodedSha256(TEE_Result (*encode)(uint8_t*, uint32_t*,
                                               const Record*),
                          const Record& record) {
  Bytes out(4096);
  uint32_t len = static_cast<uint32_t>(out.size());
  EXPECT_EQ(encode(out.data(), &len, &record), TEE_SUCCESS);
  return Sha256(out.data(), len);
}

struct Output {
  const char* what;
  std::string digest;
  const char* expected;
};

// Printing does not replace the comparison: a run with ONDEL_WRITE_REFERENCE=1 still fails on
// changed digests until the new ones are copied into the tables by hand. EXPECT lets one run
// report every output that differs.
void Check(const std::vector<Output>& outputs) {
  const char* regen = std::getenv("ONDEL_WRITE_REFERENCE");
  for (const Output& o : outputs) {
    if (regen != nullptr && std::strcmp(regen, "1") == 0) {
      std::printf("{\"%s\", ..., \"%s\"},\n", o.what, o.digest.c_str());
    }
    EXPECT_EQ(o.digest, o.expected) << o.what;
  }
}

TEST(KeyCodecArchTest, RsaRecordBlobAndDerAreTheReferenceBytes) {
  const Bytes pkcs8 = Corpus("rsa1024_pkcs8.der");
  vx_rsa_key_t rsa;
  // The record digest covers bytes that belong to no key value, so they need a fixed content
  // before the decode.
  std::memset(&rsa, 0, sizeof(rsa));
  ASSERT_EQ(vx_rsa_pkcs8_decode(pkcs8.data(),
                                static_cast<uint32_t>(pkcs8.size()), &rsa),
            TEE_SUCCESS);
  static_assert(sizeof(rsa) == 2328, "record size");
  // The later outputs are all made from the record. If its digest is wrong too, look at the
  // decoder or the layout first; if a single later one fails, look at that encoder or the
  // transform.
  Check({
      {"record", Sha256(rsa),
       "066ea5286330dcd4f0a2ab9d9da231e7ebd84b4e0e15e3fec7d50512e4b88e4b"},
      {"blob", BlobSha256(rsa),
       "5b9a57f2473ab7711f720757fbfdff152fb907fdff8c0f6c35d4944faaaf8141"},
      {"RSAPrivateKey", EncodedSha256(vx_rsa_prikey_encode, rsa),
       "ce5832674e04deee73a476122509e75e6260f4230ce37ad9db39f98a4d814539"},
      {"RSAPublicKey", EncodedSha256(vx_rsa_pubkey_encode, rsa),
       "2d208b72e635388b87424d95ae3e4388eb4a545e1effb82c91cc2caf8d409533"},
      {"SubjectPublicKeyInfo", EncodedSha256(vx_rsa_x509_encode, rsa),
       "f16f1cbf373764efd82f20cd68e9d3fe7647a3ec2ad03eb77a3e215f80349eb9"},
  });
}

TEST(KeyCodecArchTest, EcRecordBlobAndDerAreTheReferenceBytes) {
  // The two sizes take different DER length forms: a P-256 SubjectPublicKeyInfo has 89 content
  // bytes and a one-octet length, a P-521 one has 155 and needs 81 9B.
  struct Case {
    const char* file;
    const char* record;
    const char* blob;
    const char* private_key;
    const char* public_key;
  } cases[] = {
      {"ec_p256_pkcs8.der",
       "640d9bcd168d74ed7e8f7eb14a7698330c8e3c208b36d40218c77f753f4202d4",
       "c907364d7d9a9f54dc46ea1f560ffd487a79de1fbd48b94e541271cff2d7576b",
       "4228b753424f6d6d2f7bc209fd8373cd6bba834ecc9a35df4c39ccaac8affd3e",
       "022724cd77d6332a9b51ef3c1188549cd03ebae86941caabe559d8db475563d7"},
      {"ec_p521_pkcs8.der",
       "c8ed3014905de14a42718bc268e57348558030328a7b06d42347210459b5b9e6",
       "ddad60e7b000452b02d7609e1caf0e7c7908be98c2a244f4bd5c789cec64bd7c",
       "78a95e3769d8a978d0ac7997da7e5bfa482a67d067acd812a5d4a2ccf78ef775",
       "eaf5c51a7f8e2f4c592dfc2f6896506977380d73feb775d42408e2ffc857a4a3"},
  };
  for (const Case& c : cases) {
    // Both curves use the same output labels, so the file name tells their failures apart.
    SCOPED_TRACE(c.file);
    const Bytes pkcs8 = Corpus(c.file);
    vx_ec_key_t ec;
    std::memset(&ec, 0, sizeof(ec));
    // A failed decode leaves the whole test, so the curves after it are not checked.
    ASSERT_EQ(vx_ec_pkcs8_decode(pkcs8.data(),
                                 static_cast<uint32_t>(pkcs8.size()), &ec),
              TEE_SUCCESS);
    static_assert(sizeof(ec) == 220, "record size");
    Check({
        {"record", Sha256(ec), c.record},
        {"blob", BlobSha256(ec), c.blob},
        {"ECPrivateKey", EncodedSha256(vx_ec_prikey_encode, ec), c.private_key},
        {"SubjectPublicKeyInfo", EncodedSha256(vx_ec_pubkey_encode, ec),
         c.public_key},
    });
  }
}

}  // namespace
