// The TA in the host trusted OS service with client processes: one instance
// serves the sessions of every process (operation handles count on across
// them, the storage selection made by one process's open is the one the
// other's storage access uses), and many processes at once all get served,
// with nothing torn or lost.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "keymaster_ta/include/keymaster_ta.h"
#include "tee_client_api.h"
#include "tee_host_test_service.h"
#include "tools/ondel/spawn.h"

namespace {

using Bytes = std::vector<uint8_t>;

const TEEC_UUID kUuid = KEYMASTER_TA_UUID;

TEEC_Result Open(TEEC_Context* ctx, TEEC_Session* s, uint32_t rpmb) {
  TEEC_Operation op = {};
  op.paramTypes = TEEC_PARAM_TYPES(TEEC_VALUE_INPUT, TEEC_NONE, TEEC_NONE, TEEC_NONE);
  op.params[0].value.a = rpmb;
  return TEEC_OpenSession(ctx, s, &kUuid, TEEC_LOGIN_PUBLIC, nullptr, &op, nullptr);
}

TEEC_Result NewHandle(TEEC_Session* s, uint32_t* handle) {
  TEEC_Operation op = {};
  op.paramTypes = TEEC_PARAM_TYPES(TEEC_NONE, TEEC_NONE, TEEC_VALUE_OUTPUT, TEEC_NONE);
  TEEC_Result r = TEEC_InvokeCommand(s, KM_TA_CMD_NEW_HANDLE, &op, nullptr);
  *handle = op.params[2].value.a;
  return r;
}

// Command 141.
TEEC_Result Store(TEEC_Session* s, const std::string& id, const Bytes& data) {
  TEEC_Operation op = {};
  op.paramTypes =
      TEEC_PARAM_TYPES(TEEC_MEMREF_TEMP_INPUT, TEEC_MEMREF_TEMP_INPUT, TEEC_NONE, TEEC_NONE);
  op.params[0].tmpref.buffer = const_cast<char*>(id.data());
  op.params[0].tmpref.size = id.size();
  op.params[1].tmpref.buffer = const_cast<uint8_t*>(data.data());
  op.params[1].tmpref.size = data.size();
  return TEEC_InvokeCommand(s, KM_TA_CMD_STORE_OBJECT, &op, nullptr);
}

// Command 142 of out->size() bytes.
TEEC_Result Read(TEEC_Session* s, const std::string& id, Bytes* out) {
  TEEC_Operation op = {};
  op.paramTypes =
      TEEC_PARAM_TYPES(TEEC_MEMREF_TEMP_INPUT, TEEC_MEMREF_TEMP_OUTPUT, TEEC_NONE, TEEC_NONE);
  op.params[0].tmpref.buffer = const_cast<char*>(id.data());
  op.params[0].tmpref.size = id.size();
  op.params[1].tmpref.buffer = out->data();
  op.params[1].tmpref.size = out->size();
  return TEEC_InvokeCommand(s, KM_TA_CMD_READ_OBJECT, &op, nullptr);
}

// A P-256 key generated (101) and its public key exported (103).
TEEC_Result GenerateAndExport(TEEC_Session* s, size_t* public_size) {
  uint8_t blob[256], pub[256];
  TEEC_Operation op = {};
  op.paramTypes =
      TEEC_PARAM_TYPES(TEEC_MEMREF_TEMP_OUTPUT, TEEC_NONE, TEEC_VALUE_INPUT, TEEC_NONE);
  op.params[0].tmpref.buffer = blob;
  op.params[0].tmpref.size = sizeof(blob);
  op.params[2].value.a = 3;  // EC
  op.params[2].value.b = 1;  // P-256
  TEEC_Result r = TEEC_InvokeCommand(s, KM_TA_CMD_GENERATE_KEY, &op, nullptr);
  if (r != TEEC_SUCCESS) return r;
  const size_t blob_size = op.params[0].tmpref.size;
  op = {};
  op.paramTypes = TEEC_PARAM_TYPES(TEEC_VALUE_INPUT, TEEC_MEMREF_TEMP_INPUT,
                                   TEEC_MEMREF_TEMP_OUTPUT, TEEC_NONE);
  op.params[0].value.a = 3;
  op.params[1].tmpref.buffer = blob;
  op.params[1].tmpref.size = blob_size;
  op.params[2].tmpref.buffer = pub;
  op.params[2].tmpref.size = sizeof(pub);
  r = TEEC_InvokeCommand(s, KM_TA_CMD_EXPORT_KEY, &op, nullptr);
  *public_size = op.params[2].tmpref.size;
  return r;
}

Bytes Content(int client, int round) {
  Bytes b(700);
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(client * 31 + round * 7 + i);
  return b;
}

// The tee_client command's output and errors.
std::string RunClient(std::vector<std::string> args) {
  args.insert(args.begin(), TEE_CLIENT_PATH);
  const ondel::ProgramRun run = ondel::RunProgram(args);
  EXPECT_TRUE(run.started) << run.error;
  return run.output;
}

class KmService : public testing::Test {
 protected:
  void SetUp() override {
    service_.reset(new tee_host_testing::TestService("vx_km_service_test"));
    setenv("TEE_HOST_TRACE_LEVEL", "1", 1);
    ASSERT_EQ(TEEC_SUCCESS, TEEC_InitializeContext(nullptr, &ctx_));
  }
  void TearDown() override {
    TEEC_FinalizeContext(&ctx_);
    service_.reset();
  }

  std::unique_ptr<tee_host_testing::TestService> service_;
  TEEC_Context ctx_;
};

TEST_F(KmService, TwoClientProcessesShareOneInstance) {
  TEEC_Session a;
  ASSERT_EQ(TEEC_SUCCESS, Open(&ctx_, &a, 0));
  uint32_t h = 99;
  ASSERT_EQ(TEEC_SUCCESS, NewHandle(&a, &h));
  EXPECT_EQ(0u, h);
  // Another process, the command-line client, opens with RPMB selected:
  // its handles follow this process's, and the selection is the
  // instance's.
  std::string out = RunClient({"--uuid", KEYMASTER_TA_UUID_STRING, "--rpmb", "1", "invoke", "110",
                               "-", "-", "vo", "invoke", "110", "-", "-", "vo"});
  EXPECT_NE(out.find("  p2: a 1 b 0\n"), std::string::npos) << out;
  EXPECT_NE(out.find("  p2: a 2 b 0\n"), std::string::npos) << out;
  ASSERT_EQ(TEEC_SUCCESS, NewHandle(&a, &h));
  EXPECT_EQ(3u, h);
  // This session was opened with REE storage, but the instance now uses
  // RPMB, as the other process's open set it.
  ASSERT_EQ(TEEC_SUCCESS, Store(&a, "stored-by-a", Bytes{7, 7, 7}));
  TEEC_CloseSession(&a);
  // Both sessions closed: a new instance, whose handles start again.
  TEEC_Session b;
  ASSERT_EQ(TEEC_SUCCESS, Open(&ctx_, &b, 0));
  ASSERT_EQ(TEEC_SUCCESS, NewHandle(&b, &h));
  EXPECT_EQ(0u, h);
  Bytes got(3);
  EXPECT_EQ(TEEC_ERROR_ITEM_NOT_FOUND, Read(&b, "stored-by-a", &got));
  TEEC_CloseSession(&b);
  ASSERT_EQ(TEEC_SUCCESS, Open(&ctx_, &b, 1));
  ASSERT_EQ(TEEC_SUCCESS, Read(&b, "stored-by-a", &got));
  EXPECT_EQ((Bytes{7, 7, 7}), got);
  TEEC_CloseSession(&b);
}

// Each client process: its own context and session; per round its object
// stored and read back whole, a key generated and exported, and a handle
// taken (written to <dir>/handles-<client>). Exit status 0 when all
// succeeded.
int ClientProcess(const std::string& dir, int client, int rounds) {
  TEEC_Context ctx;
  TEEC_Session s;
  if (TEEC_InitializeContext(nullptr, &ctx) != TEEC_SUCCESS) return 10;
  if (Open(&ctx, &s, 1) != TEEC_SUCCESS) return 11;
  const std::string id = "client-" + std::to_string(client);
  FILE* handles = fopen((dir + "/handles-" + std::to_string(client)).c_str(), "w");
  if (handles == nullptr) return 12;
  for (int round = 0; round < rounds; ++round) {
    const Bytes data = Content(client, round);
    if (Store(&s, id, data) != TEEC_SUCCESS) return 13;
    Bytes back(data.size());
    if (Read(&s, id, &back) != TEEC_SUCCESS) return 14;
    if (back != data) return 15;
    size_t pub = 0;
    if (GenerateAndExport(&s, &pub) != TEEC_SUCCESS || pub < 64) return 16;
    uint32_t h = 0;
    if (NewHandle(&s, &h) != TEEC_SUCCESS) return 17;
    fprintf(handles, "%u\n", h);
  }
  fclose(handles);
  TEEC_CloseSession(&s);
  TEEC_FinalizeContext(&ctx);
  return 0;
}

TEST_F(KmService, ManyClientProcessesAtOnceAreAllServed) {
  const int kClients = 32, kRounds = 4;
  const auto start = std::chrono::steady_clock::now();
  fflush(nullptr);
  std::vector<pid_t> pids;
  for (int c = 0; c < kClients; ++c) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) _exit(ClientProcess(service_->dir(), c, kRounds));
    pids.push_back(pid);
  }
  // Bounded: a deadlock fails the test instead of hanging it.
  const auto deadline = start + std::chrono::seconds(120);
  std::vector<int> status(kClients, -1);
  int left = kClients;
  while (left > 0 && std::chrono::steady_clock::now() < deadline) {
    for (int c = 0; c < kClients; ++c) {
      int st = 0;
      if (status[c] == -1 && waitpid(pids[c], &st, WNOHANG) == pids[c]) {
        status[c] = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        --left;
      }
    }
    usleep(2000);
  }
  for (int c = 0; c < kClients; ++c) {
    if (status[c] == -1) {
      kill(pids[c], SIGKILL);
      waitpid(pids[c], nullptr, 0);
    }
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_EQ(0, left) << "clients still running after 120 s";
  for (int c = 0; c < kClients; ++c) EXPECT_EQ(0, status[c]) << "client " << c;
  // 141, 142, 101, 103 and 110 per round.
  printf("%d client processes, %d commands, %.2f s\n", kClients, kClients * kRounds * 5, seconds);
  // One instance served them all: every handle is distinct.
  std::set<uint32_t> handles;
  for (int c = 0; c < kClients; ++c) {
    std::ifstream f(service_->dir() + "/handles-" + std::to_string(c));
    uint32_t h;
    while (f >> h) EXPECT_TRUE(handles.insert(h).second) << "handle " << h << " twice";
  }
  EXPECT_EQ(static_cast<size_t>(kClients * kRounds), handles.size());
  // Each object is its client's last one.
  TEEC_Session s;
  ASSERT_EQ(TEEC_SUCCESS, Open(&ctx_, &s, 1));
  for (int c = 0; c < kClients; ++c) {
    Bytes got(700);
    ASSERT_EQ(TEEC_SUCCESS, Read(&s, "client-" + std::to_string(c), &got)) << c;
    EXPECT_EQ(Content(c, kRounds - 1), got) << c;
  }
  TEEC_CloseSession(&s);
}

}  // namespace
