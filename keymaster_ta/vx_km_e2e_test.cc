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

namespace {

class GtestReporter : public km_e2e::Reporter {
 public:
  explicit GtestReporter(FILE* outputs) : outputs_(outputs) {}
  void Fail(const char* file, int line, const std::string& what) override {
    ADD_FAILURE_AT(file, line) << what;
  }
  void Output(const std::string& name, const km_e2e::Bytes& data) override {
    if (outputs_ != nullptr)
      fprintf(outputs_, "KMOUT %s %s\n", name.c_str(), km_e2e::Hex(data).c_str());
  }

 private:
  FILE* outputs_;
};

// Every case shares one fresh secure storage, as the guest's cases do.
class KmE2e : public testing::TestWithParam<km_e2e::Case> {
 protected:
  static void SetUpTestSuite() {
    char dir[] = "/tmp/km-e2e-test-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    dir_ = new std::string(dir);
    setenv("TEE_HOST_STORAGE_DIR", dir, 1);
    setenv("TEE_HOST_TRACE_LEVEL", "1", 1);
    const char* out = getenv("KM_E2E_OUTPUTS");
    if (out != nullptr) outputs_ = fopen(out, "a");
  }
  static void TearDownTestSuite() {
    if (outputs_ != nullptr) fclose(outputs_);
    outputs_ = nullptr;
    const std::string cmd = "rm -rf '" + *dir_ + "'";
    EXPECT_EQ(0, system(cmd.c_str()));
    delete dir_;
  }
  static std::string* dir_;
  static FILE* outputs_;
};

std::string* KmE2e::dir_ = nullptr;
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
