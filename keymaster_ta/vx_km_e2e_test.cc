// The end-to-end cases (testing/km_e2e_cases.cc) through the host trusted
// OS and client library: the same cases the OP-TEE guest runs, one test
// each. With KM_E2E_OUTPUTS set, the lines for the openssl checks go to that
// file (the keymaster_e2e_openssl test checks them).
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "keymaster_ta/testing/km_e2e_cases.h"
#include "testing/hex.h"
#include "testing/temp_dir.h"
// With the trusted OS as a service, each test process gets a service of its
// own; the settings below are the same either way.
#if __has_include("tee_host_test_service.h")
#include "tee_host_test_service.h"
#define KM_E2E_TEST_SERVICE 1
#endif

namespace {

class GtestReporter : public km_e2e::Reporter {
 public:
  explicit GtestReporter(FILE* outputs) : outputs_(outputs) {}
  void Fail(const char* file, int line, const std::string& what) override {
    ADD_FAILURE_AT(file, line) << what;
  }
  void Output(const std::string& name, const km_e2e::Bytes& data) override {
    if (outputs_ != nullptr)
      fprintf(outputs_, "KMOUT %s %s\n", name.c_str(), ondel_testing::ToHex(data).c_str());
  }
  void Note(const std::string& line) override { printf("%s\n", line.c_str()); }

 private:
  FILE* outputs_;
};

// The cases of one process share one fresh secure storage, as the guest's
// cases do.
class KmE2e : public testing::TestWithParam<km_e2e::Case> {
 protected:
  static void SetUpTestSuite() {
    setenv("TEE_HOST_TRACE_LEVEL", "1", 1);
#if KM_E2E_TEST_SERVICE
    service_ = new tee_host_testing::TestService("km-e2e-test");
#else
    dir_ = new std::string(ondel_testing::MakeTempDir("km-e2e-test"));
    ASSERT_FALSE(dir_->empty());
    setenv("TEE_HOST_STORAGE_DIR", dir_->c_str(), 1);
#endif
    const char* out = getenv("KM_E2E_OUTPUTS");
    if (out != nullptr) outputs_ = fopen(out, "a");
  }
  static void TearDownTestSuite() {
    if (outputs_ != nullptr) fclose(outputs_);
    outputs_ = nullptr;
#if KM_E2E_TEST_SERVICE
    delete service_;
    service_ = nullptr;
#else
    ondel_testing::RemoveTree(*dir_);
    delete dir_;
    dir_ = nullptr;
#endif
  }
#if KM_E2E_TEST_SERVICE
  static tee_host_testing::TestService* service_;
#else
  static std::string* dir_;
#endif
  static FILE* outputs_;
};

#if KM_E2E_TEST_SERVICE
tee_host_testing::TestService* KmE2e::service_ = nullptr;
#else
std::string* KmE2e::dir_ = nullptr;
#endif
FILE* KmE2e::outputs_ = nullptr;

TEST_P(KmE2e, Case) {
  TEEC_Context ctx;
  ASSERT_EQ(TEEC_SUCCESS, TEEC_InitializeContext(nullptr, &ctx));
  GtestReporter reporter(outputs_);
  km_e2e::Env env(&ctx, &reporter, GetParam().name);
  GetParam().run(env);
  TEEC_FinalizeContext(&ctx);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KmE2e, testing::ValuesIn(km_e2e::Cases()),
    [](const testing::TestParamInfo<km_e2e::Case>& info) {
      return std::string(info.param.name);
    });

}  // namespace
