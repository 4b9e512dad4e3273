// The TA's signatures against OpenSSL's in the same process: RSA-2048
// PKCS#1 v1.5 with SHA-256 (commands 128, 129, 129, 125, 127) and ECDSA
// P-256 with SHA-256 (135, 136, 132), each through the TA's dispatcher on
// the host TEE, interleaved with EVP_DigestSign on the same key and message.
// Prints the median time of each and their ratio.
//
//   keymaster_sign_bench [signatures a case, default 200]
//   keymaster_sign_bench --client [operations a case, default 10000]
//                        [RSA signatures, default the same]
//                        [one case only: cheap, ecdsa, aes or rsa]
//
// With --client the TA is called as a user meets it: through the client API
// (TEEC_*) and a host trusted OS service of the bench's own, one session to
// the keymaster TA, for a cheap command (110; OpenSSL: RAND_bytes of four
// bytes), ECDSA P-256 on a SHA-256 digest (132 alone, digest none),
// AES-128-GCM encryption of 1 KiB (112, 113, 114) and RSA-2048 PKCS#1 v1.5
// with SHA-256 (128, 129, 125, 127), each interleaved with OpenSSL doing the
// same in this process. The TA instance's instructions an operation:
// testing/sign_bench_callgrind.sh --client.
//
// Instruction counts: each signature runs inside one of the functions
// bench_ta_rsa_sign, bench_ossl_rsa_sign, bench_ta_ecdsa_sign and
// bench_ossl_ecdsa_sign, so callgrind collecting only inside one of them
// gives its cost (keymaster_ta/testing/sign_bench_callgrind.sh).
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <string>
#include <vector>

#include "keymaster_ta/include/keymaster_ta.h"
#include "keymaster_ta/testing/km_e2e_commands.h"
#include "keymaster_ta/testing/vx_km_ops_test_util.h"
#include "keymaster_ta/testing/vx_km_test_util.h"
#include "keymaster_ta/vx_key_records.h"
#include "tee_host_test_service.h"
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
  // --client only.
  km_e2e::Session* session = nullptr;
  Bytes digest;  // SHA-256 of msg
  Bytes aes_key, nonce, plain;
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

// Through the client API.
__attribute__((noinline)) bool client_cheap(const Keys* k, Bytes*) {
  return km_e2e::Call().Val(2, 0, 0).Run(*k->session, KM_TA_CMD_NEW_HANDLE) ==
         TEEC_SUCCESS;
}

__attribute__((noinline)) bool ossl_cheap(const Keys*, Bytes* out) {
  out->resize(4);
  return RAND_bytes(out->data(), 4) == 1;
}

__attribute__((noinline)) bool client_ecdsa_sign(const Keys* k, Bytes* sig) {
  sig->assign(80, 0);
  return km_e2e::Call().In(0, k->ec_sec1).Val(1, 0, kSign).In(2, k->digest)
                 .InOut(3, sig).Run(*k->session, KM_TA_CMD_ECDSA_COMPUTE) ==
         TEEC_SUCCESS;
}

__attribute__((noinline)) bool ossl_ecdsa_sign_digest(const Keys* k,
                                                      Bytes* sig) {
  EVP_PKEY_CTX* c = EVP_PKEY_CTX_new(k->ec, nullptr);
  size_t len = 80;
  sig->assign(len, 0);
  bool ok = c != nullptr && EVP_PKEY_sign_init(c) == 1 &&
            EVP_PKEY_sign(c, sig->data(), &len, k->digest.data(),
                          k->digest.size()) == 1;
  sig->resize(len);
  EVP_PKEY_CTX_free(c);
  return ok;
}

__attribute__((noinline)) bool client_aes_gcm(const Keys* k, Bytes* out) {
  Bytes tag;
  return km_e2e::Aes(*k->session, km_e2e::kEncrypt, km_e2e::kGcm,
                     km_e2e::kPadNone, k->aes_key, k->nonce, Bytes(), k->plain,
                     k->plain.size(), out, &tag) == TEEC_SUCCESS &&
         out->size() == k->plain.size();
}

__attribute__((noinline)) bool ossl_aes_gcm(const Keys* k, Bytes* out) {
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  out->assign(k->plain.size() + 16, 0);
  unsigned char tag[16];
  int n = 0, m = 0;
  bool ok = c != nullptr &&
            EVP_EncryptInit_ex(c, EVP_aes_128_gcm(), nullptr, k->aes_key.data(),
                               k->nonce.data()) == 1 &&
            EVP_EncryptUpdate(c, out->data(), &n, k->plain.data(),
                              static_cast<int>(k->plain.size())) == 1 &&
            EVP_EncryptFinal_ex(c, out->data() + n, &m) == 1 &&
            EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_GET_TAG, 16, tag) == 1;
  out->resize(static_cast<size_t>(n + m));
  EVP_CIPHER_CTX_free(c);
  return ok;
}

__attribute__((noinline)) bool client_rsa_sign(const Keys* k, Bytes* sig) {
  km_e2e::Session& s = *k->session;
  sig->assign(256, 0);
  return km_e2e::Call().Val(0, kSign, kPadPkcs1Sign).Val(1, kSha256)
                 .Run(s, KM_TA_CMD_HASH_BEGIN) == TEEC_SUCCESS &&
         km_e2e::Call().In(0, k->msg).Run(s, KM_TA_CMD_HASH_UPDATE) ==
             TEEC_SUCCESS &&
         km_e2e::Call().Val(0, kSign, kPadPkcs1Sign).Val(1, kSha256)
                 .In(2, k->rsa_record).Val(3, 7, 7)
                 .Run(s, KM_TA_CMD_RSA_BEGIN) == TEEC_SUCCESS &&
         km_e2e::Call().Val(0, kSign, kPadPkcs1Sign).Val(1, kSha256)
                 .InOut(3, sig).Run(s, KM_TA_CMD_RSA_FINISH) == TEEC_SUCCESS &&
         sig->size() == 256;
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
  // Kept key objects and caches warm first, as a service meets them.
  for (int i = 0; i < 10; ++i)
    if (!ta(&k, &sig) || !ossl(&k, &sig)) Die("a warm-up operation failed");
  for (int i = 0; i < n; ++i) {
    double t0 = Micros();
    if (!ta(&k, &sig)) Die("the TA's operation failed");
    double t1 = Micros();
    if (!ossl(&k, &sig)) Die("OpenSSL's operation failed");
    double t2 = Micros();
    t_ta.push_back(t1 - t0);
    t_ossl.push_back(t2 - t1);
  }
  const double a = Median(t_ta), b = Median(t_ossl);
  printf("%-34s TA %8.1f us  OpenSSL %8.1f us  ratio %.2f\n", name, a, b,
         a / b);
}

// The --client run: the four cases through a service of the bench's own.
int RunClient(int n, int n_rsa, const std::string& only) {
  tee_host_testing::TestService service("keymaster_sign_bench");
  TEEC_Context ctx;
  if (TEEC_InitializeContext(nullptr, &ctx) != TEEC_SUCCESS)
    Die("TEEC_InitializeContext failed");
  int status = 1;
  {
    class DieReporter : public km_e2e::Reporter {
      void Fail(const char*, int, const std::string& what) override {
        Die(what.c_str());
      }
      void Output(const std::string&, const Bytes&) override {}
    } rep;
    km_e2e::Env env(&ctx, &rep, "keymaster_sign_bench");
    km_e2e::Session session(env, 0);
    if (!session.open()) Die("the session did not open");
    printf("keymaster_sign_bench: through the client API and a host trusted OS "
           "service, %d operations a case (RSA %d), interleaved with OpenSSL "
           "in-process, medians\n", n, n_rsa);
    fflush(stdout);
    Keys k;
    vx_test::Pkey rsa = vx_test::GenRsa(2048);
    vx_test::Pkey ec = vx_test::GenEc("P-256");
    k.rsa = rsa.get();
    k.ec = ec.get();
    k.session = &session;
    k.msg = Bytes(100, 0x5A);
    k.digest.assign(32, 0);
    unsigned int dlen = 0;
    EVP_Digest(k.msg.data(), k.msg.size(), k.digest.data(), &dlen,
               EVP_sha256(), nullptr);
    k.ec_sec1 = vx_test::Encode(k.ec, "type-specific");
    k.rsa_record = km_e2e::Record(env, session, km_e2e::kRsa,
                                  vx_test::Encode(k.rsa, "PrivateKeyInfo"));
    k.aes_key = km_e2e::Pattern(16, 1);
    k.nonce = km_e2e::Pattern(12, 2);
    k.plain = km_e2e::Pattern(1024, 3);
    const struct {
      const char* key;
      const char* name;
      SignFn ta, ossl;
      int n;
    } cases[] = {
        {"cheap", "cheap command (110)", client_cheap, ossl_cheap, n},
        {"ecdsa", "ECDSA P-256 sign (132)", client_ecdsa_sign,
         ossl_ecdsa_sign_digest, n},
        {"aes", "AES-128-GCM 1 KiB (112,113,114)", client_aes_gcm,
         ossl_aes_gcm, n},
        {"rsa", "RSA-2048 SHA-256 (128,129,125,127)", client_rsa_sign,
         bench_ossl_rsa_sign, n_rsa},
    };
    for (const auto& c : cases) {
      if (only.empty() || only == c.key) {
        Compare(c.name, c.ta, c.ossl, k, c.n);
        status = 0;
      }
    }
    if (status != 0) Die("no such case (cheap, ecdsa, aes, rsa)");
  }
  TEEC_FinalizeContext(&ctx);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--client") {
    const int n = argc > 2 ? atoi(argv[2]) : 10000;
    const int n_rsa = argc > 3 ? atoi(argv[3]) : n;
    if (n < 1 || n_rsa < 1)
      Die("usage: keymaster_sign_bench --client [operations [RSA signatures "
          "[case]]]");
    return RunClient(n, n_rsa, argc > 4 ? argv[4] : "");
  }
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
