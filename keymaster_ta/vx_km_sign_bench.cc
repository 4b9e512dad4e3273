// The TA's signatures against OpenSSL's in the same process: RSA-2048
// PKCS#1 v1.5 with SHA-256 (commands 128, 129, 129, 125, 127) and ECDSA
// P-256 with SHA-256 (135, 136, 132), each through the TA's dispatcher on
// the host TEE, interleaved with EVP_DigestSign on the same key and message.
// Prints the median time of each and their ratio.
//
//   keymaster_sign_bench [signatures a case, default 200]
//
// Instruction counts: each signature runs inside one of the functions
// bench_ta_rsa_sign, bench_ossl_rsa_sign, bench_ta_ecdsa_sign and
// bench_ossl_ecdsa_sign, so callgrind collecting only inside one of them
// gives its cost (keymaster_ta/testing/sign_bench_callgrind.sh).
#include <openssl/evp.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <string>
#include <vector>

#include "keymaster_ta/include/keymaster_ta.h"
#include "keymaster_ta/testing/vx_km_ops_test_util.h"
#include "keymaster_ta/testing/vx_km_test_util.h"
#include "keymaster_ta/vx_key_records.h"
#include "tee_internal_api.h"

namespace {

using vx_test::Bytes;
using vx_test::Call;
using vx_test::kPadPkcs1Sign;
using vx_test::kSha256;
using vx_test::kSign;

[[noreturn]] void Die(const char* what) {
  fprintf(stderr, "keymaster_sign_bench: %s\n", what);
  exit(1);
}

struct Keys {
  EVP_PKEY* rsa;
  EVP_PKEY* ec;
  Bytes rsa_record;
  Bytes ec_sec1;
  Bytes msg;
};

}  // namespace

// The measured functions: not inlined, C names for callgrind's
// --toggle-collect.
extern "C" {

__attribute__((noinline)) bool bench_ta_rsa_sign(const Keys* k, Bytes* sig) {
  const Bytes a(k->msg.begin(), k->msg.begin() + k->msg.size() / 2);
  const Bytes b(k->msg.begin() + k->msg.size() / 2, k->msg.end());
  sig->assign(256, 0);
  return Call().Val(0, kSign, kPadPkcs1Sign).Val(1, kSha256)
                 .Run(KM_TA_CMD_HASH_BEGIN) == TEE_SUCCESS &&
         Call().In(0, a).Run(KM_TA_CMD_HASH_UPDATE) == TEE_SUCCESS &&
         Call().In(0, b).Run(KM_TA_CMD_HASH_UPDATE) == TEE_SUCCESS &&
         Call().Val(0, kSign, kPadPkcs1Sign).Val(1, kSha256).In(2, k->rsa_record)
                 .Val(3, 7, 7).Run(KM_TA_CMD_RSA_BEGIN) == TEE_SUCCESS &&
         Call().Val(0, kSign, kPadPkcs1Sign).Val(1, kSha256).InOut(3, sig)
                 .Run(KM_TA_CMD_RSA_FINISH) == TEE_SUCCESS &&
         sig->size() == 256;
}

__attribute__((noinline)) bool bench_ta_ecdsa_sign(const Keys* k, Bytes* sig) {
  sig->assign(80, 0);
  return Call().Val(1, kSha256).Run(KM_TA_CMD_ECHASH_BEGIN) == TEE_SUCCESS &&
         Call().In(0, k->msg).Run(KM_TA_CMD_ECHASH_UPDATE) == TEE_SUCCESS &&
         Call().In(0, k->ec_sec1).Val(1, kSha256, kSign).Out(3, sig)
                 .Run(KM_TA_CMD_ECDSA_COMPUTE) == TEE_SUCCESS;
}

__attribute__((noinline)) bool bench_ossl_sign(EVP_PKEY* key, const Bytes* msg,
                                               Bytes* sig) {
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  size_t len = 0;
  bool ok = md != nullptr &&
            EVP_DigestSignInit(md, nullptr, EVP_sha256(), nullptr, key) == 1 &&
            EVP_DigestSign(md, nullptr, &len, msg->data(), msg->size()) == 1;
  if (ok) {
    sig->assign(len, 0);
    ok = EVP_DigestSign(md, sig->data(), &len, msg->data(), msg->size()) == 1;
    sig->resize(len);
  }
  EVP_MD_CTX_free(md);
  return ok;
}

__attribute__((noinline)) bool bench_ossl_rsa_sign(const Keys* k, Bytes* sig) {
  return bench_ossl_sign(k->rsa, &k->msg, sig);
}

__attribute__((noinline)) bool bench_ossl_ecdsa_sign(const Keys* k,
                                                     Bytes* sig) {
  return bench_ossl_sign(k->ec, &k->msg, sig);
}

}  // extern "C"

namespace {

double Micros() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e6 + t.tv_nsec * 1e-3;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

typedef bool (*SignFn)(const Keys*, Bytes*);

// Interleaves the TA's signature with OpenSSL's, one each a round.
void Compare(const char* name, SignFn ta, SignFn ossl, const Keys& k, int n) {
  std::vector<double> t_ta, t_ossl;
  Bytes sig;
  for (int i = 0; i < n; ++i) {
    double t0 = Micros();
    if (!ta(&k, &sig)) Die("the TA's signature failed");
    double t1 = Micros();
    if (!ossl(&k, &sig)) Die("OpenSSL's signature failed");
    double t2 = Micros();
    t_ta.push_back(t1 - t0);
    t_ossl.push_back(t2 - t1);
  }
  const double a = Median(t_ta), b = Median(t_ossl);
  printf("%-34s TA %8.1f us  OpenSSL %8.1f us  ratio %.2f\n", name, a, b,
         a / b);
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? atoi(argv[1]) : 200;
  if (n < 1) Die("usage: keymaster_sign_bench [signatures a case]");
  const std::string dir = ondel_testing::MakeTempDir("keymaster_sign_bench");
  if (dir.empty()) Die("no temporary folder");
  setenv("TEE_HOST_STORAGE_DIR", dir.c_str(), 1);
  if (TA_CreateEntryPoint() != TEE_SUCCESS) Die("TA_CreateEntryPoint failed");
  TEE_Param open[4] = {};
  void* sess = nullptr;
  if (TA_OpenSessionEntryPoint(
          TEE_PARAM_TYPES(TEE_PARAM_TYPE_VALUE_INPUT, TEE_PARAM_TYPE_NONE,
                          TEE_PARAM_TYPE_NONE, TEE_PARAM_TYPE_NONE),
          open, &sess) != TEE_SUCCESS)
    Die("the session did not open");

  printf("keymaster_sign_bench: %d signatures a case, the TA in-process on "
         "the host TEE, medians\n", n);
  Keys k;
  vx_test::Pkey rsa = vx_test::GenRsa(2048);
  vx_test::Pkey ec = vx_test::GenEc("P-256");
  k.rsa = rsa.get();
  k.ec = ec.get();
  k.msg = vx_test::Bytes(100, 0x5A);
  k.ec_sec1 = vx_test::Encode(k.ec, "type-specific");
  // The RSA key record of command 130.
  k.rsa_record.assign(sizeof(vx_rsa_key_t), 0);
  const Bytes pkcs8 = vx_test::Encode(k.rsa, "PrivateKeyInfo");
  if (Call().In(0, pkcs8).Val(1, 0, 1).Out(2, &k.rsa_record)
          .Run(KM_TA_CMD_KEYMATERIAL_TO_RECORD) != TEE_SUCCESS)
    Die("command 130 failed");

  Compare("RSA-2048 PKCS#1 v1.5 SHA-256", bench_ta_rsa_sign,
          bench_ossl_rsa_sign, k, n);
  Compare("ECDSA P-256 SHA-256", bench_ta_ecdsa_sign, bench_ossl_ecdsa_sign,
          k, n);

  TA_CloseSessionEntryPoint(sess);
  TA_DestroyEntryPoint();
  ondel_testing::RemoveTree(dir);
  return 0;
}
