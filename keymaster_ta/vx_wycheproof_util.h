// Shared pieces of the Wycheproof runs: where the vectors are, hex, digest
// names, and the per-file tally that checks each test against its verdict
// and prints the file's counts as a line starting with "[wycheproof]".
//
// The vectors are the copies in keymaster_ta/testdata/wycheproof (see the
// README there), found through $ONDEL_SOURCE_DIR, which CTest sets, or else
// next to this source file.
#ifndef KEYMASTER_TA_VX_WYCHEPROOF_UTIL_H_
#define KEYMASTER_TA_VX_WYCHEPROOF_UTIL_H_

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "keymaster_ta/vx_crypto.h"
#include "keymaster_ta/vx_test_util.h"

namespace vx_test {

using Json = nlohmann::json;

inline std::string VectorDir() {
  if (const char* src = getenv("ONDEL_SOURCE_DIR"))
    return std::string(src) + "/keymaster_ta/testdata/wycheproof";
  std::string here = __FILE__;  // <repo>/keymaster_ta/<this file>
  return here.substr(0, here.rfind('/')) + "/testdata/wycheproof";
}

inline Bytes Hex(const std::string& hex) {
  Bytes out;
  out.reserve(hex.size() / 2);
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(
        static_cast<uint8_t>(strtoul(hex.substr(i, 2).c_str(), nullptr, 16)));
  return out;
}

// A pointer that is never null, for calls that want a buffer even when the
// data is empty.
inline const uint8_t* Ptr(const Bytes& b) {
  static const uint8_t kNone[1] = {0};
  return b.empty() ? kNone : b.data();
}

// Digest number (2 SHA-1 .. 6 SHA-512) of a Wycheproof hash name; 0 when the
// TA has none.
inline uint32_t DigestNumber(const std::string& sha) {
  static const std::map<std::string, uint32_t> kDigests = {{"SHA-1", 2},
                                                           {"SHA-224", 3},
                                                           {"SHA-256", 4},
                                                           {"SHA-384", 5},
                                                           {"SHA-512", 6}};
  auto it = kDigests.find(sha);
  return it == kDigests.end() ? 0 : it->second;
}

inline uint32_t DigestLength(uint32_t d) {
  static const uint32_t kLen[] = {0, 16, 20, 28, 32, 48, 64};
  return d <= 6 ? kLen[d] : 0;
}

inline Bytes TaDigest(uint32_t d, const Bytes& msg) {
  Bytes out(DigestLength(d));
  EXPECT_EQ(
      TEE_SUCCESS,
      vx_hash_crypto(Ptr(msg), out.data(), static_cast<uint32_t>(msg.size()),
                     static_cast<uint32_t>(out.size()), TEE_ALG_MD5 + d - 1));
  return out;
}

// Counts of one file and the check of each test against its verdict.
class Tally {
 public:
  explicit Tally(std::string file) : file_(std::move(file)) {}
  ~Tally() { Print(); }

  // Skips the tests of a group the TA cannot express.
  void Skip(const std::string& reason, const Json& group) {
    for (const Json& t : group.at("tests")) {
      Count(t.value("result", ""), &file_counts_);
      ++skipped_[reason];
    }
  }

  // accepted: the layer took the input; output_ok: what it produced is the
  // stated output (true where nothing is produced).
  void Check(const Json& test, bool accepted, bool output_ok) {
    const std::string result = test.value("result", "");
    Checked(result, accepted);
    bool pass;
    if (result == "valid") {
      pass = accepted && output_ok;
    } else if (result == "invalid") {
      pass = !accepted;
    } else {
      pass = !accepted || output_ok;
    }
    if (pass) {
      ++passed_;
    } else if (++reported_ <= 20) {
      ADD_FAILURE() << file_ << " tcId " << test.value("tcId", 0.0) << " (" << result
                    << ", " << test.value("comment", "") << "): "
                    << (accepted ? (output_ok ? "accepted" : "wrong output")
                                 : "refused");
    }
  }
  // A decryption test. The TA decrypts OAEP with the empty label, so a
  // ciphertext made with another label must be refused whatever its verdict.
  void CheckDecryption(const Json& test, bool oaep, bool accepted,
                       bool output_ok) {
    if (oaep && !test.value("label", "").empty()) {
      CheckRefused(test, accepted, "label, which the TA does not take");
    } else {
      Check(test, accepted, output_ok);
    }
  }

  // A test whose expected outcome is a refusal whatever its verdict.
  void CheckRefused(const Json& test, bool accepted, const std::string& why) {
    Checked(test.value("result", ""), accepted);
    ++refused_[why];
    if (!accepted) {
      ++passed_;
    } else if (++reported_ <= 20) {
      ADD_FAILURE() << file_ << " tcId " << test.value("tcId", 0.0) << " accepted ("
                    << why << ")";
    }
  }

 private:
  struct Counts {
    int valid = 0, invalid = 0, acceptable = 0;
  };
  static void Count(const std::string& result, Counts* c) {
    if (result == "valid")
      ++c->valid;
    else if (result == "invalid")
      ++c->invalid;
    else
      ++c->acceptable;
  }
  void Checked(const std::string& result, bool accepted) {
    Count(result, &file_counts_);
    Count(result, &checked_counts_);
    ++checked_;
    if (result == "acceptable")
      (accepted ? acceptable_accepted_ : acceptable_rejected_)++;
  }
  static std::string Describe(const Counts& c) {
    return std::to_string(c.valid) + " valid, " + std::to_string(c.invalid) +
           " invalid, " + std::to_string(c.acceptable) + " acceptable";
  }
  void Print() const {
    std::string extra;
    if (checked_counts_.acceptable != 0)
      extra += "; acceptable: " + std::to_string(acceptable_accepted_) +
               " accepted, " + std::to_string(acceptable_rejected_) +
               " refused";
    for (const auto& r : refused_)
      extra += "; " + std::to_string(r.second) + " refused as expected (" +
               r.first + ")";
    for (const auto& s : skipped_)
      extra += "; " + std::to_string(s.second) + " skipped (" + s.first + ")";
    printf("[wycheproof] %s: file %s; checked %s; %d/%d passed%s\n",
           file_.c_str(), Describe(file_counts_).c_str(),
           Describe(checked_counts_).c_str(), passed_, checked_, extra.c_str());
  }

  std::string file_;
  Counts file_counts_, checked_counts_;
  int checked_ = 0, passed_ = 0, reported_ = 0;
  int acceptable_accepted_ = 0, acceptable_rejected_ = 0;
  std::map<std::string, int> skipped_;
  std::map<std::string, int> refused_;
};

// Loads one vector file and hands each test group with the file's tally to
// per_group; a missing or malformed file fails the test.
template <class PerGroup>
inline void ForEachGroup(const std::string& file, PerGroup per_group) {
  SCOPED_TRACE(file);
  const std::string path = VectorDir() + "/" + file;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "cannot open " << path;
    return;
  }
  Json root;
  try {
    root = Json::parse(in);
  } catch (const Json::exception& e) {
    ADD_FAILURE() << path << ": " << e.what();
    return;
  }
  Tally tally(file);
  for (const Json& g : root.at("testGroups")) per_group(g, tally);
}

// Skips and counts an RSA group the TA cannot express: with has_mgf (OAEP,
// PSS) an MGF1 digest other than the message digest, which the TA's
// algorithm identifiers tie together; a key above the record's 4096 bits.
inline bool SkipRsaGroup(const Json& g, bool has_mgf, Tally& tally) {
  if (has_mgf &&
      DigestNumber(g.value("mgfSha", "")) != DigestNumber(g.value("sha", ""))) {
    tally.Skip("MGF1 digest differs from the message digest", g);
    return true;
  }
  if (g.value("keySize", 0.0) > 4096) {
    tally.Skip("key above 4096 bits", g);
    return true;
  }
  return false;
}

// The files of each family.
inline const std::vector<const char*>& HmacFiles() {
  static const std::vector<const char*> kFiles = {
      "hmac_sha1_test.json", "hmac_sha224_test.json", "hmac_sha256_test.json",
      "hmac_sha384_test.json", "hmac_sha512_test.json"};
  return kFiles;
}
inline const std::vector<const char*>& EcdsaFiles() {
  static const std::vector<const char*> kFiles = {
      "ecdsa_secp224r1_sha224_test.json", "ecdsa_secp224r1_sha256_test.json",
      "ecdsa_secp256r1_sha256_test.json", "ecdsa_secp256r1_sha512_test.json",
      "ecdsa_secp384r1_sha256_test.json", "ecdsa_secp384r1_sha384_test.json",
      "ecdsa_secp384r1_sha512_test.json", "ecdsa_secp521r1_sha512_test.json"};
  return kFiles;
}
inline const std::vector<const char*>& RsaPkcs1VerifyFiles() {
  static const std::vector<const char*> kFiles = {
      "rsa_signature_2048_sha224_test.json",
      "rsa_signature_2048_sha256_test.json",
      "rsa_signature_2048_sha384_test.json",
      "rsa_signature_2048_sha512_test.json",
      "rsa_signature_3072_sha256_test.json",
      "rsa_signature_3072_sha384_test.json",
      "rsa_signature_3072_sha512_test.json"};
  return kFiles;
}
inline const std::vector<const char*>& RsaPssFiles() {
  static const std::vector<const char*> kFiles = {
      "rsa_pss_2048_sha1_mgf1_20_test.json",
      "rsa_pss_2048_sha256_mgf1_0_test.json",
      "rsa_pss_2048_sha256_mgf1_32_test.json",
      "rsa_pss_2048_sha384_mgf1_48_test.json",
      "rsa_pss_3072_sha256_mgf1_32_test.json",
      "rsa_pss_4096_sha512_mgf1_64_test.json",
      "rsa_pss_misc_test.json"};
  return kFiles;
}
inline const std::vector<const char*>& RsaSignFiles() {
  static const std::vector<const char*> kFiles = {
      "rsa_pkcs1_2048_sig_gen_test.json", "rsa_pkcs1_3072_sig_gen_test.json"};
  return kFiles;
}
inline const std::vector<const char*>& RsaOaepFiles() {
  static const std::vector<const char*> kFiles = {
      "rsa_oaep_2048_sha1_mgf1sha1_test.json",
      "rsa_oaep_2048_sha224_mgf1sha224_test.json",
      "rsa_oaep_2048_sha256_mgf1sha1_test.json",
      "rsa_oaep_2048_sha256_mgf1sha256_test.json",
      "rsa_oaep_2048_sha384_mgf1sha384_test.json",
      "rsa_oaep_2048_sha512_mgf1sha512_test.json",
      "rsa_oaep_3072_sha256_mgf1sha256_test.json",
      "rsa_oaep_3072_sha512_mgf1sha512_test.json",
      "rsa_oaep_misc_test.json"};
  return kFiles;
}
inline const std::vector<const char*>& RsaPkcs1DecryptFiles() {
  static const std::vector<const char*> kFiles = {"rsa_pkcs1_2048_test.json",
                                                  "rsa_pkcs1_3072_test.json"};
  return kFiles;
}

}  // namespace vx_test

#endif  // KEYMASTER_TA_VX_WYCHEPROOF_UTIL_H_
