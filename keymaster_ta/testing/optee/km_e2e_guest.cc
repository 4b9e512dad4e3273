// The end-to-end cases in the OP-TEE guest: every case through libteec, a
// line per case and per failure on the console, the outputs for the host's
// openssl checks, and a closing "N passed, N failed" line. Exit status 0
// only when every case passed.
#include <stdio.h>

#include <string>

#include "keymaster_ta/testing/km_e2e_cases.h"
#include "testing/hex.h"

namespace {

class ConsoleReporter : public km_e2e::Reporter {
 public:
  void Fail(const char* file, int line, const std::string& what) override {
    const char* base = file;
    for (const char* p = file; *p != '\0'; ++p)
      if (*p == '/') base = p + 1;
    printf("KM-FAIL %s:%d: %s\n", base, line, what.c_str());
    fflush(stdout);
  }
  void Output(const std::string& name, const km_e2e::Bytes& data) override {
    printf("KMOUT %s %s\n", name.c_str(), ondel_testing::ToHex(data).c_str());
    fflush(stdout);
  }
  void Note(const std::string& line) override {
    printf("KM-TIME %s\n", line.c_str());
    fflush(stdout);
  }
};

}  // namespace

int main() {
  TEEC_Context ctx;
  const TEEC_Result res = TEEC_InitializeContext(nullptr, &ctx);
  if (res != TEEC_SUCCESS) {
    printf("KM-FAIL TEEC_InitializeContext: 0x%x\n", res);
    printf("0 passed, 1 failed\n");
    return 1;
  }
  ConsoleReporter reporter;
  int passed = 0, failed = 0;
  for (const km_e2e::Case& c : km_e2e::Cases()) {
    printf("KM-CASE %s: running\n", c.name);
    fflush(stdout);
    km_e2e::Env env(&ctx, &reporter, c.name);
    const double start = km_e2e::MonotonicSeconds();
    c.run(env);
    printf("KM-CASE %s: %s (%.2f s)\n", c.name, env.failed() ? "FAILED" : "ok",
           km_e2e::MonotonicSeconds() - start);
    (env.failed() ? failed : passed) += 1;
  }
  TEEC_FinalizeContext(&ctx);
  printf("%d passed, %d failed\n", passed, failed);
  fflush(stdout);
  return failed == 0 ? 0 : 1;
}
