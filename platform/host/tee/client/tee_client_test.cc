// The client library against the trusted OS service, with the test TA and
// real processes: instance lifecycle across sessions and client processes,
// parameter passing and bounds, serialisation, panics, load checks and
// storage selection.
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
#include "tee_client_fixture.h"
#include "tee_host_test_service.h"
#include "test_ta.h"

namespace {

using tee_host_testing::kTestTa;

class TeeClient : public tee_host_testing::ClientFixture {};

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

TEST_F(TeeClient, TwoClientProcessesShareOneInstance) {
  TEEC_Session a;
  ASSERT_EQ(Open(&a), TEEC_SUCCESS);
  EXPECT_EQ(Count(&a), 1u);
  // Another process, the command-line client, reaches the same instance:
  // the count goes on and it sees both sessions.
  int status = 0;
  std::string out = RunClient({"--uuid", TEST_TA_UUID_TEXT, "invoke", "1", "vo", "invoke", "1", "vo"}, &status);
  EXPECT_EQ(status, 0);
  EXPECT_NE(out.find("  p0: a 2 b 2\n"), std::string::npos) << out;
  EXPECT_NE(out.find("  p0: a 3 b 2\n"), std::string::npos) << out;
  uint32_t sessions = 0;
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

}  // namespace
