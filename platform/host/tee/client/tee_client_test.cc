// The trusted OS service and client together, with the test TA and real
// processes: instance lifecycle across client processes, parameter passing
// and bounds, serialisation, panics, load checks, storage selection, clients
// and the service killed, and the tee_client command.
#include <signal.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "tee_client_api.h"
#include "tee_host_test_service.h"
#include "test_ta.h"

namespace {

// Drives the client library and the command-line client against a real service process, with test
// applications that count calls, fill buffers, store objects, wait or panic on request. Each test
// gets its own service directory and context from the fixture, opens sessions through the helpers,
// and reads the instance's call counter to tell a surviving instance from a new one: a count of 1
// means a fresh start. Settings travel by environment variable, so a test sets them first and then
// stops the service, and the next open starts one that has them.
const TEEC_UUID kTestTa = TEST_TA_UUID;

// The helpers that need just a session are static, so forked children and free functions can
// follow the same pattern with a context of their own. Those returning a value use EXPECT, because
// ASSERT needs a function returning void.
class TeeClient : public ::testing::Test {
 protected:
  // The trace level is set before the first open of the test, since a service takes its
  // environment when it is started.
  void SetUp() override {
    service_.reset(new tee_host_testing::TestService("tee_client_test"));
    root_ = service_->dir();
    setenv("TEE_HOST_TRACE_LEVEL", "1", 1);  // errors only
    ASSERT_EQ(TEEC_InitializeContext(nullptr, &ctx_), TEEC_SUCCESS);
  }
  // The context is finalised while the service object still exists; the reverse order would take
  // the service away from under a live context.
  void TearDown() override {
    TEEC_FinalizeContext(&ctx_);
    service_.reset();
  }

  // Sends the one open shape the test application accepts, a single value input whose a picks the
  // storage. Other shapes are refused, see OpenParamTypesReachTheTa. After a failed open the
  // session must not be used or closed.
  TEEC_Result Open(TEEC_Session* s, uint32_t rpmb = 0, uint32_t* origin = nullptr,
                   const TEEC_UUID* uuid = &kTestTa) {
    TEEC_Operation op;
    memset(&op, 0, sizeof(op));
    op.paramTypes = TEEC_PARAM_TYPES(TEEC_VALUE_INPUT, TEEC_NONE, TEEC_NONE, TEEC_NONE);
    op.params[0].value.a = rpmb;
    return TEEC_OpenSession(&ctx_, s, uuid, TEEC_LOGIN_PUBLIC, nullptr, &op, origin);
  }

  // Each call raises the instance's counter by one and returns the new value, so calling it
  // changes what the next call sees. The b output is the number of sessions open on the instance.
  // If the invoke fails, the zeroed operation makes the result 0, which no expected count equals.
  static uint32_t Count(TEEC_Session* s, uint32_t* sessions = nullptr) {
    TEEC_Operation op;
    memset(&op, 0, sizeof(op));
    op.paramTypes = TEEC_PARAM_TYPES(TEEC_VALUE_OUTPUT, TEEC_NONE, TEEC_NONE, TEEC_NONE);
    EXPECT_EQ(TEEC_InvokeCommand(s, TEST_CMD_COUNT, &op, nullptr), TEEC_SUCCESS);
    if (sessions) *sessions = op.params[0].value.b;
    return op.params[0].value.a;
  }

  // For commands that need at most one number; results other than the code and origin are dropped
  // with the local operation.
  static TEEC_Result Invoke(TEEC_Session* s, uint32_t cmd, uint32_t a = 0,
                            uint32_t* origin = nullptr) {
    TEEC_Operation op;
    memset(&op, 0, sizeof(op));
    op.paramTypes = TEEC_PARAM_TYPES(TEEC_VALUE_INPUT, TEEC_NONE, TEEC_NONE, TEEC_NONE);
    op.params[0].value.a = a;
    return TEEC_InvokeCommand(s, cmd, &op, origin);
  }

  // The const_cast is needed because a temporary reference holds a plain void pointer; both slots
  // are inputs, so the strings are not written to.
  static TEEC_Result Store(TEEC_Session* s, const std::string& id, const std::string& data) {
    TEEC_Operation op;
    memset(&op, 0, sizeof(op));
    op.paramTypes = TEEC_PARAM_TYPES(TEEC_MEMREF_TEMP_INPUT, TEEC_MEMREF_TEMP_INPUT, TEEC_NONE, TEEC_NONE);
    op.params[0].tmpref = {const_cast<char*>(id.data()), id.size()};
    op.params[1].tmpref = {const_cast<char*>(data.data()), data.size()};
    return TEEC_InvokeCommand(s, TEST_CMD_STORE, &op, nullptr);
  }

  // On success the returned size, not cap, gives the length of data, so cap must be at least the
  // object's size. On failure data keeps its old value.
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

  // The service's process group (the service and its instances), from the
  // line it logs when it starts.
  pid_t ServiceGroup() {
    // The loop does not stop at the first match, so after a restart logged in the same file the
    // latest pid wins. Without a match the result is -1, and callers must check for a value above
    // 1 before kill(-group): a group of 1 would turn into kill(-1), which signals all processes
    // the user may signal.
    std::ifstream log(service_->log_path());
    std::string line;
    pid_t pid = -1;
    while (std::getline(log, line)) {
      // The marker "(pid " is five characters long, hence the offset of 5 to the first digit.
      size_t at = line.rfind("(pid ");
      if (line.find("serving") != std::string::npos && at != std::string::npos)
        pid = static_cast<pid_t>(atoi(line.c_str() + at + 5));
    }
    return pid > 0 ? getpgid(pid) : -1;
  }

  // Owns the service and its directory; tests call Stop on it to force the next open to start a
  // new process.
  std::unique_ptr<tee_host_testing::TestService> service_;
  // Shared by the sessions of a test and still usable after the service was stopped or killed.
  // Forked children make their own instead.
  TEEC_Context ctx_;
  std::string root_;
};

// The counter runs 1, 2, 3 over both sessions and falls back to 1 only after the second close,
// which is how the test sees the instance end.
TEST_F(TeeClient, InstanceLivesFromFirstOpenToLastClose) {
  TEEC_Session a, b;
  ASSERT_EQ(Open(&a), TEEC_SUCCESS);
  ASSERT_EQ(Open(&b), TEEC_SUCCESS);
  uint32_t sessions = 0;
  EXPECT_EQ(Count(&a, &sessions), 1u);
  EXPECT_EQ(sessions, 2u);
  EXPECT_EQ(Count(&b), 2u) << "both sessions share one instance";
  TEEC_CloseSession(&a);
  EXPECT_EQ(Count(&b, &sessions), 3u) << "one session keeps the instance";
  EXPECT_EQ(sessions, 1u);
  TEEC_CloseSession(&b);
  ASSERT_EQ(Open(&a), TEEC_SUCCESS);
  EXPECT_EQ(Count(&a), 1u) << "a new instance starts afresh";
  TEEC_CloseSession(&a);
}

TEST_F(TeeClient, OpenParamTypesReachTheTa) {
  TEEC_Session s;
  TEEC_Operation op;
  memset(&op, 0, sizeof(op));
  uint32_t origin = 0;
  // One value input too many. The origin below shows that the refusal came from the application's
  // own check, not from the library or the service.
  op.paramTypes = TEEC_PARAM_TYPES(TEEC_VALUE_INPUT, TEEC_VALUE_INPUT, TEEC_NONE, TEEC_NONE);
  EXPECT_EQ(TEEC_OpenSession(&ctx_, &s, &kTestTa, TEEC_LOGIN_PUBLIC, nullptr, &op, &origin),
            TEEC_ERROR_BAD_PARAMETERS);
  EXPECT_EQ(origin, TEEC_ORIGIN_TRUSTED_APP);
  // A null operation stands for four empty slots, which the application refuses as well.
  EXPECT_EQ(TEEC_OpenSession(&ctx_, &s, &kTestTa, TEEC_LOGIN_PUBLIC, nullptr, nullptr, &origin),
            TEEC_ERROR_BAD_PARAMETERS);
  ASSERT_EQ(Open(&s), TEEC_SUCCESS);
  EXPECT_EQ(Count(&s), 1u) << "the failed opens left no instance behind";
  TEEC_CloseSession(&s);
}

TEST_F(TeeClient, MemrefsAreCopiedAndBoundedByTheCallersSize) {
  TEEC_Session s;
  ASSERT_EQ(Open(&s), TEEC_SUCCESS);
  // The TA fills its whole buffer and claims 10 more bytes: the size comes
  // back, the bytes past the caller's size stay untouched.
  std::vector<uint8_t> buf(32, 0x00);
  TEEC_Operation op;
  memset(&op, 0, sizeof(op));
  op.paramTypes = TEEC_PARAM_TYPES(TEEC_MEMREF_TEMP_OUTPUT, TEEC_VALUE_INPUT, TEEC_NONE, TEEC_NONE);
  op.params[0].tmpref.buffer = buf.data();
  // Only half of the 32-byte vector is offered, so the other 16 bytes act as a guard area that
  // must stay zero.
  op.params[0].tmpref.size = 16;
  op.params[1].value.a = 10;
  ASSERT_EQ(TEEC_InvokeCommand(&s, TEST_CMD_FILL, &op, nullptr), TEEC_SUCCESS);
  // 16 bytes offered plus the 10 claimed.
  EXPECT_EQ(op.params[0].tmpref.size, 26u);
  for (size_t i = 0; i < buf.size(); ++i) {
    ASSERT_EQ(buf[i], i < 16 ? 0xA5 : 0x00) << i;
  }
  // Types and sizes travel as given; an input is not copied back.
  std::vector<uint8_t> in = {1, 2, 3, 4, 5}, out(8, 0xEE);
  memset(&op, 0, sizeof(op));
  op.paramTypes = TEEC_PARAM_TYPES(TEEC_VALUE_OUTPUT, TEEC_MEMREF_TEMP_INPUT, TEEC_MEMREF_TEMP_OUTPUT,
                                   TEEC_NONE);
  op.params[1].tmpref = {in.data(), in.size()};
  op.params[2].tmpref = {out.data(), out.size()};
  ASSERT_EQ(TEEC_InvokeCommand(&s, TEST_CMD_ECHO, &op, nullptr), TEEC_SUCCESS);
  // The application returns the types it saw: value output 2, memref input 5, memref output 6 and
  // none 0, four bits each from the lowest slot up, make 0x652.
  EXPECT_EQ(op.params[0].value.a, op.paramTypes);
  EXPECT_EQ(op.params[0].value.b, 5u);
  EXPECT_EQ(op.params[2].tmpref.size, 5u);
  // Five bytes are copied back and the last three keep their 0xEE fill, so the copy follows the
  // returned size and not the capacity of 8.
  EXPECT_EQ(out, (std::vector<uint8_t>{1, 2, 3, 4, 5, 0xEE, 0xEE, 0xEE}));
  // Too small an output: the TA's short-buffer answer with the size needed.
  op.params[2].tmpref = {out.data(), 2};
  EXPECT_EQ(TEEC_InvokeCommand(&s, TEST_CMD_ECHO, &op, nullptr), TEEC_ERROR_SHORT_BUFFER);
  EXPECT_EQ(op.params[2].tmpref.size, 5u);
  // Registered memory, whole and partial.
  TEEC_SharedMemory shm;
  // Size and flags are the caller's to fill in before the allocation; the buffer pointer is set by
  // it.
  memset(&shm, 0, sizeof(shm));
  shm.size = 12;
  shm.flags = TEEC_MEM_INPUT | TEEC_MEM_OUTPUT;
  ASSERT_EQ(TEEC_AllocateSharedMemory(&ctx_, &shm), TEEC_SUCCESS);
  memset(&op, 0, sizeof(op));
  op.paramTypes = TEEC_PARAM_TYPES(TEEC_MEMREF_PARTIAL_OUTPUT, TEEC_VALUE_INPUT, TEEC_NONE, TEEC_NONE);
  // The fields are parent, size, offset: 4 bytes from offset 4, so bytes 4 to 7 of the 12 are
  // filled. The value input is still 0 from the memset, so no extra size is claimed.
  op.params[0].memref = {&shm, 4, 4};
  ASSERT_EQ(TEEC_InvokeCommand(&s, TEST_CMD_FILL, &op, nullptr), TEEC_SUCCESS);
  const uint8_t* m = static_cast<const uint8_t*>(shm.buffer);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(m[i], i >= 4 && i < 8 ? 0xA5 : 0) << i;
  // Offset 9 plus size 4 ends at 13, one past the 12 bytes of the block.
  op.params[0].memref = {&shm, 4, 9};
  EXPECT_EQ(TEEC_InvokeCommand(&s, TEST_CMD_FILL, &op, nullptr), TEEC_ERROR_BAD_PARAMETERS)
      << "a partial reference past the shared memory";
  TEEC_ReleaseSharedMemory(&shm);
  TEEC_CloseSession(&s);
}

TEST_F(TeeClient, TheCallsBuffersAreClientSharedMemoryToTheTa) {
  TEEC_Session s;
  ASSERT_EQ(Open(&s), TEEC_SUCCESS);
  char in[8] = "shared";
  TEEC_Operation op;
  memset(&op, 0, sizeof(op));
  op.paramTypes = TEEC_PARAM_TYPES(TEEC_MEMREF_TEMP_INPUT, TEEC_VALUE_OUTPUT, TEEC_NONE, TEEC_NONE);
  // The whole array goes over, 8 bytes: the six letters and two zero bytes.
  op.params[0].tmpref = {in, sizeof(in)};
  ASSERT_EQ(TEEC_InvokeCommand(&s, TEST_CMD_SHARED, &op, nullptr), TEEC_SUCCESS);
  EXPECT_EQ(op.params[1].value.a, 1u);
  EXPECT_EQ(op.params[1].value.b, 0u);
  TEEC_CloseSession(&s);
}

TEST_F(TeeClient, ConcurrentCallsAreSerialised) {
  TEEC_Session a, b;
  ASSERT_EQ(Open(&a), TEEC_SUCCESS);
  ASSERT_EQ(Open(&b), TEEC_SUCCESS);
  // Sized before the threads start, so each thread writes its own element without a lock or a
  // reallocation. The error preset makes a call that never stored its result count as failed.
  std::vector<TEEC_Result> results(8, TEEC_ERROR_GENERIC);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    // The index is captured by value because the loop goes on changing it; the sessions are
    // captured by reference and outlive the threads, which are joined below.
    threads.emplace_back([&, i] {
      TEEC_Operation op;
      memset(&op, 0, sizeof(op));
      // Odd threads use session a and even ones b, four each, so calls compete both within a
      // session and between the two.
      results[i] = TEEC_InvokeCommand(i % 2 ? &a : &b, TEST_CMD_SLOW, &op, nullptr);
    });
  }
  for (auto& t : threads) t.join();
  for (TEEC_Result r : results) EXPECT_EQ(r, TEEC_SUCCESS);
  // The slow command leaves the counter alone, so this is the first counted call.
  EXPECT_EQ(Count(&a), 1u);
  TEEC_CloseSession(&a);
  TEEC_CloseSession(&b);
}

TEST_F(TeeClient, PanicEndsTheInstanceOnly) {
  TEEC_Session s, u, t;
  ASSERT_EQ(Open(&s), TEEC_SUCCESS);
  ASSERT_EQ(Open(&u), TEEC_SUCCESS);
  EXPECT_EQ(Count(&s), 1u);
  uint32_t origin = 0;
  // The panic is reported with origin TEE, since the application is no longer there to give an
  // answer of its own.
  EXPECT_EQ(TEEC_InvokeCommand(&s, TEST_CMD_PANIC, nullptr, &origin), TEEC_ERROR_TARGET_DEAD);
  EXPECT_EQ(origin, TEEC_ORIGIN_TEE);
  EXPECT_EQ(TEEC_InvokeCommand(&s, TEST_CMD_COUNT, nullptr, &origin), TEEC_ERROR_TARGET_DEAD);
  // Every session of the instance; what no TA saw comes back as it was.
  uint8_t buf[16];
  TEEC_Operation op;
  memset(&op, 0, sizeof(op));
  op.paramTypes = TEEC_PARAM_TYPES(TEEC_MEMREF_TEMP_OUTPUT, TEEC_VALUE_INOUT, TEEC_NONE, TEEC_NONE);
  op.params[0].tmpref = {buf, sizeof(buf)};
  // Arbitrary values, distinct from each other, that must come back unchanged because no
  // application handled the call.
  op.params[1].value = {7, 8};
  EXPECT_EQ(TEEC_InvokeCommand(&u, TEST_CMD_FILL, &op, &origin), TEEC_ERROR_TARGET_DEAD);
  EXPECT_EQ(origin, TEEC_ORIGIN_TEE);
  EXPECT_EQ(op.params[0].tmpref.size, sizeof(buf));
  EXPECT_EQ(op.params[1].value.a, 7u);
  EXPECT_EQ(op.params[1].value.b, 8u);
  ASSERT_EQ(Open(&t), TEEC_SUCCESS) << "a new instance replaces the dead one";
  EXPECT_EQ(Count(&t), 1u);
  // Sessions of a dead instance are still closed by the client. The count of 2 afterwards shows
  // that closing them did not touch the new instance t uses.
  TEEC_CloseSession(&s);
  TEEC_CloseSession(&u);
  EXPECT_EQ(Count(&t), 2u);
  TEEC_CloseSession(&t);
}

TEST_F(TeeClient, ImagesThatFailTheirChecksAreNotRun) {
  TEEC_Session s;
  uint32_t origin = 0;
  const TEEC_UUID bad[] = {BAD_TA_UUID_OF(1), BAD_TA_UUID_OF(2), BAD_TA_UUID_OF(3),
                           BAD_TA_UUID_OF(4)};
  for (const TEEC_UUID& uuid : bad) {
    SCOPED_TRACE(uuid.clockSeqAndNode[7]);
    // The origin TEE says the image was turned down before any code of the application could
    // answer.
    EXPECT_EQ(Open(&s, 0, &origin, &uuid), TEEC_ERROR_BAD_FORMAT);
    EXPECT_EQ(origin, TEEC_ORIGIN_TEE);
  }
  // A UUID with no image at all must give a different error from an image that is present but bad.
  const TEEC_UUID missing = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  EXPECT_EQ(Open(&s, 0, &origin, &missing), TEEC_ERROR_ITEM_NOT_FOUND);
}

TEST_F(TeeClient, SessionStorageSelectorPicksTheStorage) {
  // Each call opens and closes its own session, because the storage is chosen by the open
  // parameter and stays fixed for the session.
  auto store = [&](uint32_t rpmb, const char* id, const std::string& data) {
    TEEC_Session s;
    EXPECT_EQ(Open(&s, rpmb), TEEC_SUCCESS);
    TEEC_Operation op;
    memset(&op, 0, sizeof(op));
    op.paramTypes = TEEC_PARAM_TYPES(TEEC_MEMREF_TEMP_INPUT, TEEC_MEMREF_TEMP_INPUT, TEEC_NONE, TEEC_NONE);
    op.params[0].tmpref = {const_cast<char*>(id), strlen(id)};
    op.params[1].tmpref = {const_cast<char*>(data.data()), data.size()};
    EXPECT_EQ(TEEC_InvokeCommand(&s, TEST_CMD_STORE, &op, nullptr), TEEC_SUCCESS);
    TEEC_CloseSession(&s);
  };
  auto load = [&](uint32_t rpmb, const char* id, std::string* data) {
    TEEC_Session s;
    EXPECT_EQ(Open(&s, rpmb), TEEC_SUCCESS);
    char buf[64];
    TEEC_Operation op;
    memset(&op, 0, sizeof(op));
    op.paramTypes = TEEC_PARAM_TYPES(TEEC_MEMREF_TEMP_INPUT, TEEC_MEMREF_TEMP_OUTPUT, TEEC_NONE, TEEC_NONE);
    op.params[0].tmpref = {const_cast<char*>(id), strlen(id)};
    op.params[1].tmpref = {buf, sizeof(buf)};
    TEEC_Result r = TEEC_InvokeCommand(&s, TEST_CMD_LOAD, &op, nullptr);
    // The buffer holds 64 bytes and the objects read here are far shorter, so the returned size
    // stays within it.
    if (r == TEEC_SUCCESS) data->assign(buf, op.params[1].tmpref.size);
    TEEC_CloseSession(&s);
    return r;
  };
  store(1, "obj", "in rpmb");
  // The platform dies in the middle of replacing the object: the client
  // sees a dead target, the old object survives. (A service started from
  // now on has the setting.)
  setenv("TEE_HOST_CRASH_WRITE_BYTES", "10", 1);
  // The variable has to be set before this stop: the running service would not see it, while the
  // one started by the next open does.
  service_->Stop();
  {
    TEEC_Session s;
    ASSERT_EQ(Open(&s, 1), TEEC_SUCCESS);
    const char id[] = "obj";
    // At 100 bytes the replacement is well over the limit of 10, so the write cannot complete
    // before the crash.
    std::string data(100, 'x');
    TEEC_Operation op;
    memset(&op, 0, sizeof(op));
    op.paramTypes = TEEC_PARAM_TYPES(TEEC_MEMREF_TEMP_INPUT, TEEC_MEMREF_TEMP_INPUT, TEEC_NONE, TEEC_NONE);
    op.params[0].tmpref = {const_cast<char*>(id), 3};
    op.params[1].tmpref = {&data[0], data.size()};
    EXPECT_EQ(TEEC_InvokeCommand(&s, TEST_CMD_STORE, &op, nullptr), TEEC_ERROR_TARGET_DEAD);
    TEEC_CloseSession(&s);
  }
  unsetenv("TEE_HOST_CRASH_WRITE_BYTES");
  // Again the order counts: the variable is removed first, so that the service started by the next
  // store writes normally.
  service_->Stop();
  store(0, "obj", "in ree");
  std::string got;
  // The same id now exists in both storages; reading "in rpmb" here shows that neither the broken
  // replacement nor the later store with selector 0 touched it.
  EXPECT_EQ(load(1, "obj", &got), TEEC_SUCCESS);
  EXPECT_EQ(got, "in rpmb");
  // Selector 2 reads back what selector 0 wrote, so both lead to the same storage.
  EXPECT_EQ(load(2, "obj", &got), TEEC_SUCCESS);
  EXPECT_EQ(got, "in ree");
  EXPECT_EQ(load(1, "other", &got), TEEC_ERROR_ITEM_NOT_FOUND);
  struct stat st;
  // The file name ends in the object id in hex: 6f 62 6a is "obj". This checks the place on disk,
  // not just the answers of the service.
  EXPECT_EQ(stat((root_ + "/rpmb/" TEST_TA_UUID_TEXT "/obj-6f626a").c_str(), &st), 0);
}

// The shell run by popen splits args, so a value with spaces or shell characters would need
// quoting by the caller. Error output is thrown away, which leaves usage failures visible through
// the status alone. The status is -1 when the client did not exit normally or could not be
// started.
std::string RunClient(const std::string& args, int* status) {
  std::string cmd = std::string(TEE_CLIENT_PATH) + " " + args + " 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  char buf[512];
  while (p != nullptr && fgets(buf, sizeof(buf), p) != nullptr) out += buf;
  // pclose waits for the client to end, so its session is finished with by the time the function
  // returns.
  int st = p ? pclose(p) : -1;
  *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return out;
}

TEST_F(TeeClient, CommandLineClient) {
  int status = 0;
  // Unlisted slots are none. The second "invoke 1" spells them out as dashes and must behave like
  // the first, the counter simply going on to 2.
  std::string out = RunClient(
      "--uuid " TEST_TA_UUID_TEXT " --rpmb 1 invoke 1 vo invoke 1 vo - - - "
      "invoke 3 vo mi:hex:0a0b0c mio:str:xyz,cap=4 invoke 2 mo:3 vi:1",
      &status);
  EXPECT_EQ(status, 0);
  // 0x752 reads from the lowest digit: 2 value output, 5 memref input, 7 memref inout. In the last
  // block the application claims 3 + 1 = 4 bytes, but just the 3 that fit are printed.
  EXPECT_EQ(out,
            "open: result 0x00000000 origin 4\n"
            "invoke 1: result 0x00000000 origin 4\n"
            "  p0: a 1 b 1\n"
            "invoke 1: result 0x00000000 origin 4\n"
            "  p0: a 2 b 1\n"
            "invoke 3: result 0x00000000 origin 4\n"
            "  p0: a 1874 b 3\n"  // 0x752: value out, memref in, memref inout
            "  p2: size 3 data 0a0b0c\n"
            "invoke 2: result 0x00000000 origin 4\n"
            "  p0: size 4 (capacity 3) data a5a5a5\n");
  std::string file = root_ + "/out.bin";
  out = RunClient("--uuid " TEST_TA_UUID_TEXT " invoke 3 vo mi:str:hello mo:16,out=" + file +
                      " invoke 99",
                  &status);
  // One failed call is enough for status 1, even though the open and the first invoke succeeded.
  EXPECT_EQ(status, 1) << "command 99 fails";
  EXPECT_NE(out.find("  p2: size 5 -> " + file + "\n"), std::string::npos) << out;
  EXPECT_NE(out.find("invoke 99: result 0xffff000a origin 4\n"), std::string::npos) << out;
  FILE* f = fopen(file.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  char buf[16] = {0};
  // Up to 16 bytes are asked for and 5 arrive, so the file holds the returned size and no padding.
  // The zeroed buffer also ends the string for the comparison below.
  EXPECT_EQ(fread(buf, 1, sizeof(buf), f), 5u);
  fclose(f);
  EXPECT_STREQ(buf, "hello");
  out = RunClient("--uuid " TEST_TA_UUID_TEXT " --open - - - -", &status);
  EXPECT_EQ(out, "open: result 0xffff0006 origin 4\n");
  EXPECT_EQ(status, 1);
  // The client parses all its arguments before it creates a context, so this run ends without
  // opening a session.
  RunClient("--uuid " TEST_TA_UUID_TEXT " invoke 1 mi:hex:0", &status);
  EXPECT_EQ(status, 2);
}

TEST_F(TeeClient, TwoClientProcessesShareOneInstance) {
  TEEC_Session a;
  ASSERT_EQ(Open(&a), TEEC_SUCCESS);
  EXPECT_EQ(Count(&a), 1u);
  // Another process, the command-line client, reaches the same instance:
  // the count goes on and it sees both sessions.
  int status = 0;
  // The client opens with its default value input, the same shape Open sends, and so joins the
  // instance that session a keeps alive.
  std::string out = RunClient("--uuid " TEST_TA_UUID_TEXT " invoke 1 vo invoke 1 vo", &status);
  EXPECT_EQ(status, 0);
  EXPECT_NE(out.find("  p0: a 2 b 2\n"), std::string::npos) << out;
  EXPECT_NE(out.find("  p0: a 3 b 2\n"), std::string::npos) << out;
  uint32_t sessions = 0;
  // 1 from here, 2 and 3 from the other process, now 4.
  EXPECT_EQ(Count(&a, &sessions), 4u);
  EXPECT_EQ(sessions, 1u) << "the other process's session closed with it";
  TEEC_CloseSession(&a);
  ASSERT_EQ(Open(&a), TEEC_SUCCESS);
  EXPECT_EQ(Count(&a), 1u) << "a new instance after the last session of both";
  TEEC_CloseSession(&a);
}

TEST_F(TeeClient, WithoutSingleInstanceEverySessionHasItsOwnInstance) {
  const TEEC_UUID multi = TEST_TA_MULTI_UUID;
  TEEC_Session a, b;
  ASSERT_EQ(Open(&a, 0, nullptr, &multi), TEEC_SUCCESS);
  ASSERT_EQ(Open(&b, 0, nullptr, &multi), TEEC_SUCCESS);
  uint32_t sessions = 0;
  EXPECT_EQ(Count(&a, &sessions), 1u);
  EXPECT_EQ(sessions, 1u);
  EXPECT_EQ(Count(&b, &sessions), 1u);
  EXPECT_EQ(sessions, 1u);
  // Session b's call in between did not raise this counter, so the two instances keep separate
  // state.
  EXPECT_EQ(Count(&a), 2u);
  // Both write one object at once; it ends up whole.
  std::string x(3000, 'x'), y(3000, 'y');
  // Each session is used by one thread, so the competition is between the two instances and their
  // common storage.
  std::thread writer([&] {
    for (int i = 0; i < 40; ++i) EXPECT_EQ(Store(&a, "both", x), TEEC_SUCCESS);
  });
  for (int i = 0; i < 40; ++i) EXPECT_EQ(Store(&b, "both", y), TEEC_SUCCESS);
  writer.join();
  std::string got;
  // The capacity is above 3000 so that an object grown too long by mixed writes would be read and
  // fail the comparison.
  ASSERT_EQ(Load(&b, "both", 4000, &got), TEEC_SUCCESS);
  EXPECT_TRUE(got == x || got == y);
  TEEC_CloseSession(&a);
  TEEC_CloseSession(&b);
}

TEST_F(TeeClient, WithoutMultiSessionASecondOpenIsBusy) {
  const TEEC_UUID single = TEST_TA_SINGLE_SESSION_UUID;
  TEEC_Session a, b;
  uint32_t origin = 0;
  ASSERT_EQ(Open(&a, 0, nullptr, &single), TEEC_SUCCESS);
  // Origin TEE: the service refuses the second session without asking the application. Session b
  // stays unopened, so it is not closed until the later open succeeds.
  EXPECT_EQ(Open(&b, 0, &origin, &single), TEEC_ERROR_BUSY);
  EXPECT_EQ(origin, TEEC_ORIGIN_TEE);
  EXPECT_EQ(Count(&a), 1u);
  TEEC_CloseSession(&a);
  ASSERT_EQ(Open(&b, 0, nullptr, &single), TEEC_SUCCESS);
  TEEC_CloseSession(&b);
}

TEST_F(TeeClient, AKeptAliveInstanceOutlivesItsLastSession) {
  const TEEC_UUID kept = TEST_TA_KEEP_ALIVE_UUID;
  TEEC_Session a;
  ASSERT_EQ(Open(&a, 0, nullptr, &kept), TEEC_SUCCESS);
  EXPECT_EQ(Count(&a), 1u);
  TEEC_CloseSession(&a);
  ASSERT_EQ(Open(&a, 0, nullptr, &kept), TEEC_SUCCESS);
  // 2 rather than 1: the counter survived a moment with no open session.
  EXPECT_EQ(Count(&a), 2u);
  TEEC_CloseSession(&a);
}

// A client process that opens a session (and marks the instance, when
// asked, so that its destroy entry point leaves a trace), is then killed in
// the middle of a 400 ms command.
void KillAClientInACommand(bool mark_destroy) {
  // The pipe tells the parent when the child is ready. ASSERT leaves just this function, so a
  // caller goes on after a failure here and relies on its own checks.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  fflush(nullptr);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child builds its own context and leaves through _exit, so the test framework's cleanup and
  // the parent's exit handlers do not run a second time in it.
  if (child == 0) {
    TEEC_Context ctx;
    TEEC_Session s;
    TEEC_Operation op;
    memset(&op, 0, sizeof(op));
    op.paramTypes = TEEC_PARAM_TYPES(TEEC_VALUE_INPUT, TEEC_NONE, TEEC_NONE, TEEC_NONE);
    if (TEEC_InitializeContext(nullptr, &ctx) != TEEC_SUCCESS ||
        TEEC_OpenSession(&ctx, &s, &kTestTa, TEEC_LOGIN_PUBLIC, nullptr, &op, nullptr) !=
            TEEC_SUCCESS) {
      _exit(1);
    }
    memset(&op, 0, sizeof(op));
    if (mark_destroy && TEEC_InvokeCommand(&s, TEST_CMD_MARK_DESTROY, &op, nullptr) != TEEC_SUCCESS)
      _exit(1);
    // Written after the session is open and the optional mark is set, so the parent cannot kill
    // the child before either has happened.
    if (write(ready[1], "x", 1) != 1) _exit(1);
    op.paramTypes = TEEC_PARAM_TYPES(TEEC_VALUE_INPUT, TEEC_NONE, TEEC_NONE, TEEC_NONE);
    op.params[0].value.a = 400;
    TEEC_InvokeCommand(&s, TEST_CMD_WAIT, &op, nullptr);
    _exit(0);
  }
  // With the parent's write end closed, a child that exits early makes the read below return 0
  // instead of blocking for ever.
  close(ready[1]);
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);
  // The byte is sent just before the 400 ms command, so 100 ms later about 300 ms of it remain.
  usleep(100000);  // well inside its command
  kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // Death by signal proves that the child had not run to its own exit.
  EXPECT_TRUE(WIFSIGNALED(status));
}

TEST_F(TeeClient, AClientKilledInACommandHasItsSessionClosed) {
  TEEC_Session a;
  ASSERT_EQ(Open(&a), TEEC_SUCCESS);
  ASSERT_EQ(Invoke(&a, TEST_CMD_MARK_DESTROY), TEEC_SUCCESS);
  KillAClientInACommand(false);
  // This session goes on; the dead client's session is closed once its
  // command has ended.
  uint32_t sessions = 0;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The count must be asked at least once, since sessions starts at 0. Each round also raises the
  // counter, which is why the final value is read afresh after the loop.
  do {
    Count(&a, &sessions);
  } while (sessions != 1 && std::chrono::steady_clock::now() < until);
  EXPECT_EQ(sessions, 1u);
  uint32_t count = Count(&a);
  // The last session closes: the instance is destroyed (its destroy entry
  // point leaves its count behind), and the next open gets a new one.
  TEEC_CloseSession(&a);
  ASSERT_EQ(Open(&a), TEEC_SUCCESS);
  std::string destroyed;
  // The object holds the old instance's counter as a 4-byte integer. It can be loaded right after
  // the open because the destroy entry point has already run by then.
  ASSERT_EQ(Load(&a, "destroyed", 16, &destroyed), TEEC_SUCCESS);
  ASSERT_EQ(destroyed.size(), 4u);
  uint32_t stored;
  // Copied rather than cast, as string data carries no alignment promise for a uint32_t.
  memcpy(&stored, destroyed.data(), 4);
  EXPECT_EQ(stored, count);
  EXPECT_EQ(Count(&a), 1u);
  TEEC_CloseSession(&a);
}

TEST_F(TeeClient, AKilledClientsLastSessionEndsTheInstance) {
  KillAClientInACommand(true);
  // Once its command has ended the session is closed for it, and it was the
  // instance's last: the destroy entry point runs and stores its trace.
  // (Watched in the storage: a session would keep the instance.)
  const std::string trace =
      root_ + "/ree/" TEST_TA_UUID_TEXT "/obj-" + "64657374726f796564";  // "destroyed"
  struct stat st;
  // A deadline keeps a missing destroy from hanging the test; the stat after the loop decides the
  // outcome.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (stat(trace.c_str(), &st) != 0 && std::chrono::steady_clock::now() < until) usleep(20000);
  ASSERT_EQ(stat(trace.c_str(), &st), 0) << "the instance was not destroyed";
  TEEC_Session a;
  ASSERT_EQ(Open(&a), TEEC_SUCCESS);
  std::string destroyed;
  ASSERT_EQ(Load(&a, "destroyed", 16, &destroyed), TEEC_SUCCESS);
  EXPECT_EQ(Count(&a), 1u) << "the next open gets a new instance";
  TEEC_CloseSession(&a);
  // Four zero bytes are a counter of 0.
  EXPECT_EQ(destroyed, std::string(4, '\0')) << "no count calls in the killed client's instance";
}

TEST_F(TeeClient, AKilledServiceIsACommunicationErrorAndTheNextOpenStartsAnother) {
  TEEC_Session a;
  ASSERT_EQ(Open(&a), TEEC_SUCCESS);
  EXPECT_EQ(Count(&a), 1u);
  pid_t group = ServiceGroup();
  ASSERT_GT(group, 1);
  // The negative pid signals the whole process group, so instances die together with the service
  // and none is left to answer.
  ASSERT_EQ(kill(-group, SIGKILL), 0);
  uint32_t origin = 0;
  // A lost service is a communication error, unlike a dead application, which gives TARGET_DEAD
  // with origin TEE from a service that still runs.
  EXPECT_EQ(Invoke(&a, TEST_CMD_COUNT, 0, &origin), TEEC_ERROR_COMMUNICATION);
  EXPECT_EQ(origin, TEEC_ORIGIN_COMMS);
  TEEC_CloseSession(&a);
  // The context made in SetUp is used again without being initialised anew; the open starts the
  // new service.
  ASSERT_EQ(Open(&a), TEEC_SUCCESS);
  EXPECT_EQ(Count(&a), 1u);
  TEEC_CloseSession(&a);
}

TEST_F(TeeClient, StorageIsTheOldOrTheNewObjectWhenTheServiceIsKilledInAWrite) {
  const std::string old_data(60000, 'o');
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    TEEC_Session s;
    ASSERT_EQ(Open(&s), TEEC_SUCCESS);
    ASSERT_EQ(Store(&s, "obj", old_data), TEEC_SUCCESS);
    // Shared between the writer and this thread, hence atomic; it counts stores that were
    // confirmed.
    std::atomic<int> stored{0};
    std::thread writer([&] {
      // The loop ends at the first failed store, which the kill below brings about.
      for (int i = 0;; ++i) {
        if (Store(&s, "obj", std::string(60000, static_cast<char>('a' + i % 26))) != TEEC_SUCCESS)
          break;
        ++stored;
      }
    });
    while (stored < 2 + round) usleep(1000);
    // Waits 0, 1 and 2 ms in the three rounds, so the kill falls at different points of a write.
    usleep(1000 * round);
    pid_t group = ServiceGroup();
    ASSERT_GT(group, 1);
    kill(-group, SIGKILL);  // the service and its instance, in the middle of writes
    // The writer uses session s, so it must have ended before s is closed and opened again.
    writer.join();
    TEEC_CloseSession(&s);
    ASSERT_EQ(Open(&s), TEEC_SUCCESS);
    std::string got;
    ASSERT_EQ(Load(&s, "obj", 70000, &got), TEEC_SUCCESS);
    // An ASSERT, because got[0] is read on the next line.
    ASSERT_EQ(got.size(), 60000u);
    // Each version is one letter repeated, so a mixture of two writes shows up as a differing byte
    // whichever version survived.
    EXPECT_EQ(got, std::string(60000, got[0])) << "one object whole";
    TEEC_CloseSession(&s);
  }
}

// A raw connection attempt, as any program could make one.
bool CanConnect(const std::string& path) {
  struct sockaddr_un addr;
  memset(&addr, 0, sizeof(addr));
  addr.sun_family = AF_UNIX;
  // The terminating zero comes from the memset, so the path must be shorter than sun_path.
  memcpy(addr.sun_path, path.c_str(), path.size());
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  bool ok = connect(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) == 0;
  close(fd);
  return ok;
}

// Runs `body` in a child process as user and group 65534 ("nobody",
// "nogroup"); its exit status.
template <typename F>
int AsAnotherUser(F body) {
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    // Groups go first and the user last: after setuid the process would no longer have the right
    // to change its groups. Status 99 marks a failed switch, so body must not return it.
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(99);
    _exit(body());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // The status carries just the low eight bits of what body returned; -1 means that the child was
  // ended by a signal.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(TeeClient, OnlyTheOwnerReachesTheSocket) {
  TEEC_Session s;
  ASSERT_EQ(Open(&s), TEEC_SUCCESS);
  struct stat st;
  ASSERT_EQ(stat(service_->socket_path().c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  // The mask takes in the set-id and sticky bits too, so none of them may be set.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_uid, geteuid());
  EXPECT_TRUE(CanConnect(service_->socket_path()));
  if (geteuid() != 0) {
    // GTEST_SKIP returns from the test, so the session is closed first.
    TEEC_CloseSession(&s);
    GTEST_SKIP() << "trying as another user needs root";
  }
  // Another user is refused even with a way into the directory.
  ASSERT_EQ(chmod(root_.c_str(), 0711), 0);
  const std::string path = service_->socket_path();
  // The child answers 1 when it gets through, so 0 means refused. A failed switch of user gives 99
  // and is not mistaken for a refusal.
  EXPECT_EQ(AsAnotherUser([&] { return CanConnect(path) ? 1 : 0; }), 0);
  EXPECT_EQ(Count(&s), 1u) << "the service goes on";
  TEEC_CloseSession(&s);
}

TEST_F(TeeClient, AConfiguredGroupReachesTheSocketToo) {
  if (geteuid() != 0) GTEST_SKIP() << "trying as another user needs root";
  setenv("TEE_HOST_SOCKET_GROUP", "nogroup", 1);
  service_->Stop();  // the next service starts with the group
  TEEC_Session s;
  ASSERT_EQ(Open(&s), TEEC_SUCCESS);
  // Safe to remove once the open has succeeded, as the running service already took the setting.
  // Later services then start without it.
  unsetenv("TEE_HOST_SOCKET_GROUP");
  struct stat st;
  ASSERT_EQ(stat(service_->socket_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0660u);
  EXPECT_EQ(st.st_gid, 65534u);
  // The other user needs search permission on the directory to get as far as the socket.
  ASSERT_EQ(chmod(root_.c_str(), 0711), 0);
  EXPECT_EQ(Count(&s), 1u);
  // A member of the group uses the same instance.
  EXPECT_EQ(AsAnotherUser([&] {
              // The child's expectations do not reach the parent's results, so it reports through
              // its exit status: 1 for the context, 2 for the open, 3 for a wrong count.
              TEEC_Context ctx;
              TEEC_Session t;
              if (TEEC_InitializeContext(nullptr, &ctx) != TEEC_SUCCESS) return 1;
              TEEC_Operation op;
              memset(&op, 0, sizeof(op));
              op.paramTypes = TEEC_PARAM_TYPES(TEEC_VALUE_INPUT, TEEC_NONE, TEEC_NONE, TEEC_NONE);
              if (TEEC_OpenSession(&ctx, &t, &kTestTa, TEEC_LOGIN_PUBLIC, nullptr, &op, nullptr) !=
                  TEEC_SUCCESS) {
                return 2;
              }
              // The parent counted once before, so sharing the instance gives 2, and the parent's
              // next count is 3.
              return Count(&t) == 2u ? 0 : 3;
            }),
            0);
  EXPECT_EQ(Count(&s), 3u);
  TEEC_CloseSession(&s);
}

TEST_F(TeeClient, AServiceWithAnIdleTimeEndsWhenUnused) {
  setenv("TEE_HOST_IDLE_EXIT", "1", 1);
  service_->Stop();
  TEEC_Session s;
  ASSERT_EQ(Open(&s), TEEC_SUCCESS);
  // Has no effect on the running service, which keeps its 1; it gives the service started at the
  // end of the test a longer time.
  setenv("TEE_HOST_IDLE_EXIT", "60", 1);
  // 1.5 seconds, longer than the idle time, with a session open but no calls made.
  usleep(1500000);
  EXPECT_EQ(Count(&s), 1u) << "an open session keeps it";
  TEEC_CloseSession(&s);
  // Watched through its log: a connection would be a use.
  auto stopped = [&] {
    // The log is opened anew on each check, so lines added since the last one are seen.
    std::ifstream log(service_->log_path());
    std::stringstream text;
    text << log.rdbuf();
    return text.str().find("tee_host_os: stopped") != std::string::npos;
  };
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!stopped() && std::chrono::steady_clock::now() < until) usleep(50000);
  EXPECT_TRUE(stopped());
  // Asked only after the log reported the end, so the question itself cannot keep the service in
  // use.
  EXPECT_FALSE(tee_host::ServiceRunning(service_->socket_path()));
  ASSERT_EQ(Open(&s), TEEC_SUCCESS) << "the next open starts another";
  EXPECT_EQ(Count(&s), 1u);
  TEEC_CloseSession(&s);
}

}  // namespace
