// The trusted OS service seen from its clients, with the test TA and real
// processes: clients and the service killed, who reaches its socket, and its
// idle end.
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

class TeeHostService : public tee_host_testing::ClientFixture {};

// A client process that opens a session (and marks the instance, when
// asked, so that its destroy entry point leaves a trace), is then killed in
// the middle of a 400 ms command.
void KillAClientInACommand(bool mark_destroy) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  fflush(nullptr);
  pid_t child = fork();
  ASSERT_GE(child, 0);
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
    if (write(ready[1], "x", 1) != 1) _exit(1);
    op.paramTypes = TEEC_PARAM_TYPES(TEEC_VALUE_INPUT, TEEC_NONE, TEEC_NONE, TEEC_NONE);
    op.params[0].value.a = 400;
    TEEC_InvokeCommand(&s, TEST_CMD_WAIT, &op, nullptr);
    _exit(0);
  }
  close(ready[1]);
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);
  usleep(100000);  // well inside its command
  kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status));
}

TEST_F(TeeHostService, AClientKilledInACommandHasItsSessionClosed) {
  TEEC_Session a;
  ASSERT_EQ(Open(&a), TEEC_SUCCESS);
  ASSERT_EQ(Invoke(&a, TEST_CMD_MARK_DESTROY), TEEC_SUCCESS);
  KillAClientInACommand(false);
  // This session goes on; the dead client's session is closed once its
  // command has ended.
  uint32_t sessions = 0;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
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
  ASSERT_EQ(Load(&a, "destroyed", 16, &destroyed), TEEC_SUCCESS);
  ASSERT_EQ(destroyed.size(), 4u);
  uint32_t stored;
  memcpy(&stored, destroyed.data(), 4);
  EXPECT_EQ(stored, count);
  EXPECT_EQ(Count(&a), 1u);
  TEEC_CloseSession(&a);
}

TEST_F(TeeHostService, AKilledClientsLastSessionEndsTheInstance) {
  KillAClientInACommand(true);
  // Once its command has ended the session is closed for it, and it was the
  // instance's last: the destroy entry point runs and stores its trace.
  // (Watched in the storage: a session would keep the instance.)
  const std::string trace =
      root_ + "/ree/" TEST_TA_UUID_TEXT "/obj-" + "64657374726f796564";  // "destroyed"
  struct stat st;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (stat(trace.c_str(), &st) != 0 && std::chrono::steady_clock::now() < until) usleep(20000);
  ASSERT_EQ(stat(trace.c_str(), &st), 0) << "the instance was not destroyed";
  TEEC_Session a;
  ASSERT_EQ(Open(&a), TEEC_SUCCESS);
  std::string destroyed;
  ASSERT_EQ(Load(&a, "destroyed", 16, &destroyed), TEEC_SUCCESS);
  EXPECT_EQ(Count(&a), 1u) << "the next open gets a new instance";
  TEEC_CloseSession(&a);
  EXPECT_EQ(destroyed, std::string(4, '\0')) << "no count calls in the killed client's instance";
}

TEST_F(TeeHostService, AKilledServiceIsACommunicationErrorAndTheNextOpenStartsAnother) {
  TEEC_Session a;
  ASSERT_EQ(Open(&a), TEEC_SUCCESS);
  EXPECT_EQ(Count(&a), 1u);
  pid_t group = ServiceGroup();
  ASSERT_GT(group, 1);
  ASSERT_EQ(kill(-group, SIGKILL), 0);
  uint32_t origin = 0;
  EXPECT_EQ(Invoke(&a, TEST_CMD_COUNT, 0, &origin), TEEC_ERROR_COMMUNICATION);
  EXPECT_EQ(origin, TEEC_ORIGIN_COMMS);
  TEEC_CloseSession(&a);
  ASSERT_EQ(Open(&a), TEEC_SUCCESS);
  EXPECT_EQ(Count(&a), 1u);
  TEEC_CloseSession(&a);
}

TEST_F(TeeHostService, StorageIsTheOldOrTheNewObjectWhenTheServiceIsKilledInAWrite) {
  const std::string old_data(60000, 'o');
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    TEEC_Session s;
    ASSERT_EQ(Open(&s), TEEC_SUCCESS);
    ASSERT_EQ(Store(&s, "obj", old_data), TEEC_SUCCESS);
    std::atomic<int> stored{0};
    std::thread writer([&] {
      for (int i = 0;; ++i) {
        if (Store(&s, "obj", std::string(60000, static_cast<char>('a' + i % 26))) != TEEC_SUCCESS)
          break;
        ++stored;
      }
    });
    while (stored < 2 + round) usleep(1000);
    usleep(1000 * round);
    pid_t group = ServiceGroup();
    ASSERT_GT(group, 1);
    kill(-group, SIGKILL);  // the service and its instance, in the middle of writes
    writer.join();
    TEEC_CloseSession(&s);
    ASSERT_EQ(Open(&s), TEEC_SUCCESS);
    std::string got;
    ASSERT_EQ(Load(&s, "obj", 70000, &got), TEEC_SUCCESS);
    ASSERT_EQ(got.size(), 60000u);
    EXPECT_EQ(got, std::string(60000, got[0])) << "one object whole";
    TEEC_CloseSession(&s);
  }
}

// A raw connection attempt, as any program could make one.
bool CanConnect(const std::string& path) {
  struct sockaddr_un addr;
  memset(&addr, 0, sizeof(addr));
  addr.sun_family = AF_UNIX;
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
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(99);
    _exit(body());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(TeeHostService, OnlyTheOwnerReachesTheSocket) {
  TEEC_Session s;
  ASSERT_EQ(Open(&s), TEEC_SUCCESS);
  struct stat st;
  ASSERT_EQ(stat(service_->socket_path().c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_uid, geteuid());
  EXPECT_TRUE(CanConnect(service_->socket_path()));
  if (geteuid() != 0) {
    TEEC_CloseSession(&s);
    GTEST_SKIP() << "trying as another user needs root";
  }
  // Another user is refused even with a way into the directory.
  ASSERT_EQ(chmod(root_.c_str(), 0711), 0);
  const std::string path = service_->socket_path();
  EXPECT_EQ(AsAnotherUser([&] { return CanConnect(path) ? 1 : 0; }), 0);
  EXPECT_EQ(Count(&s), 1u) << "the service goes on";
  TEEC_CloseSession(&s);
}

TEST_F(TeeHostService, AConfiguredGroupReachesTheSocketToo) {
  if (geteuid() != 0) GTEST_SKIP() << "trying as another user needs root";
  setenv("TEE_HOST_SOCKET_GROUP", "nogroup", 1);
  service_->Stop();  // the next service starts with the group
  TEEC_Session s;
  ASSERT_EQ(Open(&s), TEEC_SUCCESS);
  unsetenv("TEE_HOST_SOCKET_GROUP");
  struct stat st;
  ASSERT_EQ(stat(service_->socket_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0660u);
  EXPECT_EQ(st.st_gid, 65534u);
  ASSERT_EQ(chmod(root_.c_str(), 0711), 0);
  EXPECT_EQ(Count(&s), 1u);
  // A member of the group uses the same instance.
  EXPECT_EQ(AsAnotherUser([&] {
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
              return Count(&t) == 2u ? 0 : 3;
            }),
            0);
  EXPECT_EQ(Count(&s), 3u);
  TEEC_CloseSession(&s);
}

TEST_F(TeeHostService, AServiceWithAnIdleTimeEndsWhenUnused) {
  setenv("TEE_HOST_IDLE_EXIT", "1", 1);
  service_->Stop();
  TEEC_Session s;
  ASSERT_EQ(Open(&s), TEEC_SUCCESS);
  setenv("TEE_HOST_IDLE_EXIT", "60", 1);
  usleep(1500000);
  EXPECT_EQ(Count(&s), 1u) << "an open session keeps it";
  TEEC_CloseSession(&s);
  // Watched through its log: a connection would be a use.
  auto stopped = [&] {
    std::ifstream log(service_->log_path());
    std::stringstream text;
    text << log.rdbuf();
    return text.str().find("tee_host_os: stopped") != std::string::npos;
  };
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!stopped() && std::chrono::steady_clock::now() < until) usleep(50000);
  EXPECT_TRUE(stopped());
  EXPECT_FALSE(tee_host::ServiceRunning(service_->socket_path()));
  ASSERT_EQ(Open(&s), TEEC_SUCCESS) << "the next open starts another";
  EXPECT_EQ(Count(&s), 1u);
  TEEC_CloseSession(&s);
}

}  // namespace
