// The fixture of the tests that run the trusted OS service and the client
// library together with the test TA: a service of the test's own, a context
// on it, and the calls the test TA answers.
#ifndef PLATFORM_HOST_TEE_TESTING_TEE_CLIENT_FIXTURE_H_
#define PLATFORM_HOST_TEE_TESTING_TEE_CLIENT_FIXTURE_H_

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tee_client_api.h"
#include "tee_host_test_service.h"
#include "test_ta.h"
#include "tools/ondel/spawn.h"

namespace tee_host_testing {

// Runs client API calls against a service that belongs to one test. SetUp creates the service's
// directory and environment first and the context second; Open then yields a session, which Count,
// Invoke, Store and Load use to send one command each in a freshly zeroed operation. All but Count
// hand the result code back unchecked, so a test can expect a failure. RunClient and ServiceGroup
// see the same service from outside, through a child process and the log file.
const TEEC_UUID kTestTa = TEST_TA_UUID;

class ClientFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    service_.reset(new TestService("tee_client_test"));
    root_ = service_->dir();
    // Must be set before the first open, since the service inherits this process's environment
    // when it starts.
    setenv("TEE_HOST_TRACE_LEVEL", "1", 1);  // errors only
    ASSERT_EQ(TEEC_InitializeContext(nullptr, &ctx_), TEEC_SUCCESS);
  }
  void TearDown() override {
    // The context goes first, while its service still exists; the reset then stops the service and
    // removes its directory.
    TEEC_FinalizeContext(&ctx_);
    service_.reset();
  }

  TEEC_Result Open(TEEC_Session* s, uint32_t rpmb = 0, uint32_t* origin = nullptr,
                   const TEEC_UUID* uuid = &kTestTa) {
    TEEC_Operation op;
    memset(&op, 0, sizeof(op));
    op.paramTypes = TEEC_PARAM_TYPES(TEEC_VALUE_INPUT, TEEC_NONE, TEEC_NONE, TEEC_NONE);
    op.params[0].value.a = rpmb;
    return TEEC_OpenSession(&ctx_, s, uuid, TEEC_LOGIN_PUBLIC, nullptr, &op, origin);
  }

  // The call counts itself, so the first one in a new instance returns 1.
  static uint32_t Count(TEEC_Session* s, uint32_t* sessions = nullptr) {
    TEEC_Operation op;
    memset(&op, 0, sizeof(op));
    op.paramTypes = TEEC_PARAM_TYPES(TEEC_VALUE_OUTPUT, TEEC_NONE, TEEC_NONE, TEEC_NONE);
    EXPECT_EQ(TEEC_InvokeCommand(s, TEST_CMD_COUNT, &op, nullptr), TEEC_SUCCESS);
    if (sessions) *sessions = op.params[0].value.b;
    return op.params[0].value.a;
  }

  static TEEC_Result Invoke(TEEC_Session* s, uint32_t cmd, uint32_t a = 0,
                            uint32_t* origin = nullptr) {
    TEEC_Operation op;
    memset(&op, 0, sizeof(op));
    op.paramTypes = TEEC_PARAM_TYPES(TEEC_VALUE_INPUT, TEEC_NONE, TEEC_NONE, TEEC_NONE);
    op.params[0].value.a = a;
    return TEEC_InvokeCommand(s, cmd, &op, origin);
  }

  static TEEC_Result Store(TEEC_Session* s, const std::string& id, const std::string& data) {
    TEEC_Operation op;
    memset(&op, 0, sizeof(op));
    op.paramTypes = TEEC_PARAM_TYPES(TEEC_MEMREF_TEMP_INPUT, TEEC_MEMREF_TEMP_INPUT, TEEC_NONE, TEEC_NONE);
    op.params[0].tmpref = {const_cast<char*>(id.data()), id.size()};
    op.params[1].tmpref = {const_cast<char*>(data.data()), data.size()};
    return TEEC_InvokeCommand(s, TEST_CMD_STORE, &op, nullptr);
  }

  // On success data is cut to the size the TA reports: 3 bytes read with a cap of 100 give a
  // string of length 3. On failure data is left untouched.
  static TEEC_Result Load(TEEC_Session* s, const std::string& id, size_t cap, std::string* data) {
    std::string buf(cap, '\0');
    TEEC_Operation op;
    memset(&op, 0, sizeof(op));
    op.paramTypes = TEEC_PARAM_TYPES(TEEC_MEMREF_TEMP_INPUT, TEEC_MEMREF_TEMP_OUTPUT, TEEC_NONE, TEEC_NONE);
    op.params[0].tmpref = {const_cast<char*>(id.data()), id.size()};
    op.params[1].tmpref = {&buf[0], buf.size()};
    TEEC_Result r = TEEC_InvokeCommand(s, TEST_CMD_LOAD, &op, nullptr);
    if (r == TEEC_SUCCESS) data->assign(buf.data(), op.params[1].tmpref.size);
    return r;
  }

  // Runs the tee_client command with `args`, through env(1) with `env`
  // (assignments, "-u NAME") when given; its output (with its errors when
  // asked) and exit status.
  static std::string RunClient(const std::vector<std::string>& args, int* status,
                               const std::vector<std::string>& env = {}, bool errors = false) {
    std::vector<std::string> argv;
    if (!env.empty()) {
      argv.push_back("env");
      argv.insert(argv.end(), env.begin(), env.end());
    }
    argv.push_back(TEE_CLIENT_PATH);
    argv.insert(argv.end(), args.begin(), args.end());
    const ondel::ProgramRun run = ondel::RunProgram(
        argv, "", errors ? ondel::ErrorOutput::kWithOutput : ondel::ErrorOutput::kDiscarded);
    EXPECT_TRUE(run.started) << run.error;
    *status = run.status;
    return run.output;
  }

  // The service's process, from the line it logs when it starts.
  pid_t ServicePid() {
    std::ifstream log(service_->log_path());
    std::string line;
    pid_t pid = -1;
    while (std::getline(log, line)) {
      size_t at = line.rfind("(pid ");
      if (line.find("serving") != std::string::npos && at != std::string::npos)
        pid = static_cast<pid_t>(atoi(line.c_str() + at + 5));
    }
    return pid;
  }

  // The service's process group (the service and its instances).
  pid_t ServiceGroup() {
    pid_t pid = ServicePid();
    return pid > 0 ? getpgid(pid) : -1;
  }

  std::unique_ptr<TestService> service_;
  TEEC_Context ctx_;
  std::string root_;
};

}  // namespace tee_host_testing

#endif  // PLATFORM_HOST_TEE_TESTING_TEE_CLIENT_FIXTURE_H_
