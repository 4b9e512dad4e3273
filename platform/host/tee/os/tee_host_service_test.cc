// The trusted OS service seen from its clients, with the test TA and real
// processes: clients and the service killed, who reaches its socket, its
// idle end, and what another local user or a greedy client can do to it.
#include <fcntl.h>
#include <signal.h>
#include <grp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "tee_client_api.h"
#include "tee_client_fixture.h"
#include "tee_host_protocol.h"
#include "tee_host_service.h"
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

// A raw connection, as any program could make one; -1 when refused.
int RawConnect(const std::string& path) {
  struct sockaddr_un addr;
  memset(&addr, 0, sizeof(addr));
  addr.sun_family = AF_UNIX;
  memcpy(addr.sun_path, path.c_str(), path.size());
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (connect(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// The result code of the answer that arrives on `fd` within `ms`, or -1.
long long AnswerWithin(int fd, int ms) {
  struct pollfd p = {fd, POLLIN, 0};
  uint8_t frame[64];
  if (poll(&p, 1, ms) != 1) return -1;
  ssize_t n = recv(fd, frame, sizeof(frame), 0);
  if (n < 12) return -1;
  return static_cast<long long>(frame[8] | frame[9] << 8 | frame[10] << 16 |
                                static_cast<uint32_t>(frame[11]) << 24);
}

// A field of /proc/<pid>/status in kB (VmRSS), or of /proc/<pid>/stat.
long ProcStatusKb(pid_t pid, const char* field) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line)) {
    if (line.rfind(field, 0) == 0) return atol(line.c_str() + strlen(field) + 1);
  }
  return -1;
}

double CpuSeconds(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::istringstream rest(text.substr(text.rfind(')') + 2));
  std::string field;
  long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = atoll(field.c_str());
    if (i == 15) stime = atoll(field.c_str());
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// A server on `path` that is not the service: it counts the bytes that
// clients send it. It runs as `uid` (65534, or this user), binding the
// socket either as that user or, with `bind_first`, as this one before it
// changes user and listens (the socket file is then this user's, the peer
// credentials the other's).
class Impostor {
 public:
  Impostor(const std::string& path, uid_t uid, bool bind_first) {
    int ready[2];
    EXPECT_EQ(pipe(ready), 0);
    EXPECT_EQ(pipe(done_), 0);
    EXPECT_EQ(pipe(result_), 0);
    fflush(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      struct sockaddr_un addr;
      memset(&addr, 0, sizeof(addr));
      addr.sun_family = AF_UNIX;
      memcpy(addr.sun_path, path.c_str(), path.size());
      int s = socket(AF_UNIX, SOCK_STREAM, 0);
      auto do_bind = [&] {
        if (bind(s, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) != 0) _exit(98);
      };
      if (bind_first) do_bind();
      if (uid != geteuid() &&
          (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(uid) != 0)) {
        _exit(99);
      }
      if (!bind_first) do_bind();
      if (listen(s, 8) != 0 || write(ready[1], "r", 1) != 1) _exit(97);
      long total = 0;
      std::vector<struct pollfd> fds = {{done_[0], POLLIN, 0}, {s, POLLIN, 0}};
      while (poll(fds.data(), fds.size(), 5000) > 0 && fds[0].revents == 0) {
        if (fds[1].revents != 0) fds.push_back({accept(s, nullptr, nullptr), POLLIN, 0});
        for (size_t i = 2; i < fds.size(); ++i) {
          char buf[4096];
          if (fds[i].fd < 0 || fds[i].revents == 0) continue;
          ssize_t n = read(fds[i].fd, buf, sizeof(buf));
          if (n > 0) total += n;
          if (n <= 0) fds[i].fd = -1;
        }
      }
      if (write(result_[1], &total, sizeof(total)) != sizeof(total)) _exit(96);
      _exit(0);
    }
    close(ready[1]);
    char c = 0;
    EXPECT_EQ(read(ready[0], &c, 1), 1) << "the impostor did not start";
    close(ready[0]);
  }
  ~Impostor() {
    if (pid_ > 0) Received();
  }
  // What clients sent it; it ends.
  long Received() {
    long total = -1;
    if (pid_ <= 0) return total;
    EXPECT_EQ(write(done_[1], "d", 1), 1);
    EXPECT_EQ(read(result_[0], &total, sizeof(total)), static_cast<ssize_t>(sizeof(total)));
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    for (int fd : {done_[0], done_[1], result_[0], result_[1]}) close(fd);
    return total;
  }

 private:
  pid_t pid_ = -1;
  int done_[2];
  int result_[2];
};

TEST_F(TeeHostService, TheClientSendsNothingToAServerItCannotTrust) {
  const bool root = geteuid() == 0;
  const uid_t other = root ? 65534 : geteuid();
  ASSERT_EQ(chmod(root_.c_str(), 0711), 0);  // others may reach their folders in it
  // Another user's folder where the service's would be, with a server in it.
  const std::string theirs = root_ + "/theirs";
  ASSERT_EQ(mkdir(theirs.c_str(), 0700), 0);
  if (root) {
    ASSERT_EQ(chown(theirs.c_str(), other, 65534), 0);
  }
  // A link (another user's, who may re-point it) to a sticky folder, and a
  // server of theirs behind it.
  const std::string sticky = root_ + "/sticky", link = root_ + "/link";
  ASSERT_EQ(mkdir(sticky.c_str(), 0700), 0);
  ASSERT_EQ(chmod(sticky.c_str(), 01777), 0);
  ASSERT_EQ(symlink(sticky.c_str(), link.c_str()), 0);
  if (root) {
    ASSERT_EQ(lchown(link.c_str(), other, 65534), 0);
  }
  // This user's folder and socket, but another user answers on it.
  const std::string ours = root_ + "/ours";
  ASSERT_EQ(mkdir(ours.c_str(), 0700), 0);
  struct Case {
    const char* name;
    std::string serve, reach;  // where the impostor binds, the path the client takes
    bool bind_first, needs_root;
  } cases[] = {
      {"a folder of another user", theirs + "/tee.sock", theirs + "/tee.sock", false, true},
      {"a linked folder", sticky + "/tee.sock", link + "/tee.sock", false, false},
      {"a server of another user", ours + "/tee.sock", ours + "/tee.sock", true, true},
  };
  for (const Case& c : cases) {
    if (c.needs_root && !root) continue;
    SCOPED_TRACE(c.name);
    Impostor impostor(c.serve, other, c.bind_first);
    setenv("TEE_HOST_SOCKET", c.reach.c_str(), 1);
    TEEC_Context ctx;
    ASSERT_EQ(TEEC_InitializeContext(nullptr, &ctx), TEEC_SUCCESS);
    TEEC_Session s;
    TEEC_Operation op;
    memset(&op, 0, sizeof(op));
    op.paramTypes = TEEC_PARAM_TYPES(TEEC_VALUE_INPUT, TEEC_NONE, TEEC_NONE, TEEC_NONE);
    uint32_t origin = 0;
    EXPECT_EQ(TEEC_OpenSession(&ctx, &s, &kTestTa, TEEC_LOGIN_PUBLIC, nullptr, &op, &origin),
              TEEC_ERROR_COMMUNICATION);
    EXPECT_EQ(origin, TEEC_ORIGIN_COMMS);
    TEEC_FinalizeContext(&ctx);
    EXPECT_EQ(impostor.Received(), 0) << "the client spoke to it";
  }
  setenv("TEE_HOST_SOCKET", service_->socket_path().c_str(), 1);
  if (!root) GTEST_SKIP() << "the cases of another user need root";
}

TEST_F(TeeHostService, TheServiceRefusesALinkedFolder) {
  const std::string real = root_ + "/real", link = root_ + "/link";
  ASSERT_EQ(mkdir(real.c_str(), 0700), 0);
  ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
  std::string why;
  EXPECT_FALSE(tee_host::StartService(link + "/tee.sock", &why));
  EXPECT_NE(why.find(link + " is a symbolic link"), std::string::npos) << why;
}

TEST_F(TeeHostService, ALockOrSocketOfAnotherUserIsRefusedByName) {
  if (geteuid() != 0) GTEST_SKIP() << "files of another user need root";
  ASSERT_EQ(chmod(root_.c_str(), 0711), 0);
  const std::string shared = root_ + "/shared";  // sticky, as /tmp is
  ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  // Another user takes the lock first and holds it.
  const std::string locked = shared + "/a.sock";
  int ready[2], done[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  fflush(nullptr);
  pid_t holder = fork();
  if (holder == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(99);
    int fd = open((locked + ".lock").c_str(), O_RDWR | O_CREAT, 0644);
    char c;
    if (fd < 0 || flock(fd, LOCK_EX) != 0 || write(ready[1], "r", 1) != 1 ||
        read(done[0], &c, 1) < 0) {
      _exit(1);
    }
    _exit(0);
  }
  close(ready[1]);
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  std::string why;
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(tee_host::StartService(locked, &why));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_NE(why.find(locked + ".lock belongs to user 65534"), std::string::npos) << why;
  ASSERT_EQ(write(done[1], "d", 1), 1);
  waitpid(holder, nullptr, 0);
  // Another user's socket where the service's would be.
  const std::string planted = shared + "/b.sock";
  EXPECT_EQ(AsAnotherUser([&] {
              Impostor impostor(planted, geteuid(), false);
              return impostor.Received() == 0 ? 0 : 1;
            }),
            0);
  EXPECT_FALSE(tee_host::StartService(planted, &why));
  EXPECT_NE(why.find(planted + " belongs to user 65534"), std::string::npos) << why;
  for (int fd : {ready[0], done[0], done[1]}) close(fd);
}

TEST_F(TeeHostService, OnlyItsOwnUserAndRootMayStopTheService) {
  if (geteuid() != 0) GTEST_SKIP() << "trying as another user needs root";
  setenv("TEE_HOST_SOCKET_GROUP", "nogroup", 1);
  service_->Stop();
  TEEC_Session s;
  ASSERT_EQ(Open(&s), TEEC_SUCCESS);
  unsetenv("TEE_HOST_SOCKET_GROUP");
  ASSERT_EQ(chmod(root_.c_str(), 0711), 0);
  const std::string path = service_->socket_path();
  // A member of the group is admitted, but may not stop it.
  EXPECT_EQ(AsAnotherUser([&] {
              std::string why;
              if (tee_host::StopService(path, &why)) return 1;
              return why.find("refused to stop") != std::string::npos ? 0 : 2;
            }),
            0);
  EXPECT_EQ(Count(&s), 1u) << "the service goes on";
  TEEC_CloseSession(&s);
  std::string why;
  EXPECT_TRUE(tee_host::StopService(path, &why)) << why;
  EXPECT_FALSE(tee_host::ServiceRunning(path));
}

TEST_F(TeeHostService, AnnouncedBodiesTakeNoMemoryUntilTheyArrive) {
  TEEC_Session s;
  ASSERT_EQ(Open(&s), TEEC_SUCCESS);
  const pid_t pid = ServicePid();
  ASSERT_GT(pid, 0);
  const long before = ProcStatusKb(pid, "VmRSS:");
  // Each announces the largest body and sends none of it.
  const uint8_t head[8] = {'T', 'E', 'E', 'Q', 0, 0, 0, 0};
  std::vector<int> conns;
  for (int i = 0; i < 8; ++i) {
    int fd = RawConnect(service_->socket_path());
    ASSERT_GE(fd, 0);
    uint8_t h[8];
    memcpy(h, head, 8);
    for (int k = 0; k < 4; ++k) h[4 + k] = static_cast<uint8_t>(tee_host::kMaxBody >> (8 * k));
    ASSERT_EQ(send(fd, h, sizeof(h), 0), 8);
    conns.push_back(fd);
  }
  usleep(300000);
  const long after = ProcStatusKb(pid, "VmRSS:");
  EXPECT_LT(after - before, 32 * 1024) << before << " kB before, " << after << " kB after";
  for (int fd : conns) close(fd);
  EXPECT_EQ(Count(&s), 1u);
  TEEC_CloseSession(&s);
}

TEST_F(TeeHostService, ConnectionsAndSessionsAreBounded) {
  TEEC_Session s;
  ASSERT_EQ(Open(&s), TEEC_SUCCESS);
  // Connections that never open take every waiting place; the next one
  // hears at once that the service is busy, and so does an open.
  std::vector<int> silent;
  for (int i = 0; i < tee_host::kMaxConnecting; ++i) silent.push_back(RawConnect(service_->socket_path()));
  usleep(200000);
  int extra = RawConnect(service_->socket_path());
  ASSERT_GE(extra, 0);
  EXPECT_EQ(AnswerWithin(extra, 3000), TEEC_ERROR_BUSY);
  close(extra);
  TEEC_Session t;
  uint32_t origin = 0;
  EXPECT_EQ(Open(&t, 0, &origin), TEEC_ERROR_BUSY);
  EXPECT_EQ(origin, TEEC_ORIGIN_COMMS);
  for (int fd : silent) close(fd);
  // Their places free as they go.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  TEEC_Result r;
  while ((r = Open(&t)) == TEEC_ERROR_BUSY && std::chrono::steady_clock::now() < until)
    usleep(20000);
  ASSERT_EQ(r, TEEC_SUCCESS);
  TEEC_CloseSession(&t);
  // Sessions: the fixture's and as many more as the bound allows.
  std::vector<TEEC_Session> more(tee_host::kMaxSessions - 1);
  for (TEEC_Session& m : more) ASSERT_EQ(Open(&m), TEEC_SUCCESS);
  EXPECT_EQ(Open(&t, 0, &origin), TEEC_ERROR_BUSY);
  EXPECT_EQ(origin, TEEC_ORIGIN_COMMS);
  TEEC_CloseSession(&more.back());
  more.pop_back();
  ASSERT_EQ(Open(&t), TEEC_SUCCESS);
  TEEC_CloseSession(&t);
  for (TEEC_Session& m : more) TEEC_CloseSession(&m);
  uint32_t sessions = 0;
  Count(&s, &sessions);
  EXPECT_EQ(sessions, 1u);
  TEEC_CloseSession(&s);
}

TEST_F(TeeHostService, AtItsDescriptorLimitTheServiceAnswersBusyAndDoesNotSpin) {
  service_->Stop();
  // The service that this open starts inherits the low limit.
  struct rlimit old, low;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
  low = old;
  low.rlim_cur = 32;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  TEEC_Session s;
  TEEC_Result opened = Open(&s);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &old), 0);
  ASSERT_EQ(opened, TEEC_SUCCESS);
  const pid_t pid = ServicePid();
  ASSERT_GT(pid, 0);
  std::vector<int> conns;
  for (int i = 0; i < 50; ++i) conns.push_back(RawConnect(service_->socket_path()));
  usleep(300000);
  const double cpu = CpuSeconds(pid);
  usleep(1000000);
  EXPECT_LT(CpuSeconds(pid) - cpu, 0.3) << "the accept loop spins";
  int extra = RawConnect(service_->socket_path());
  ASSERT_GE(extra, 0);
  EXPECT_EQ(AnswerWithin(extra, 3000), TEEC_ERROR_BUSY) << "a new client is left waiting";
  close(extra);
  for (int fd : conns) close(fd);
  EXPECT_EQ(Count(&s), 1u) << "the service goes on";
  TEEC_CloseSession(&s);
}

TEST_F(TeeHostService, TemporaryFilesOfInterruptedWritesGoAtTheNextStart) {
  const std::string dir = root_ + "/ree/" TEST_TA_UUID_TEXT;
  auto temporaries = [&] {
    int n = 0;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec))
      n += e.path().filename().string().rfind(".tmp-", 0) == 0;
    return n;
  };
  TEEC_Session s;
  ASSERT_EQ(Open(&s), TEEC_SUCCESS);
  ASSERT_EQ(Store(&s, "obj", "whole"), TEEC_SUCCESS);
  TEEC_CloseSession(&s);
  // The platform dies in the middle of a write.
  setenv("TEE_HOST_CRASH_WRITE_BYTES", "10", 1);
  service_->Stop();
  ASSERT_EQ(Open(&s), TEEC_SUCCESS);
  EXPECT_EQ(Store(&s, "obj", "cut short"), TEEC_ERROR_TARGET_DEAD);
  TEEC_CloseSession(&s);
  unsetenv("TEE_HOST_CRASH_WRITE_BYTES");
  EXPECT_EQ(temporaries(), 1);
  service_->Stop();
  ASSERT_EQ(Open(&s), TEEC_SUCCESS);
  EXPECT_EQ(temporaries(), 0);
  std::string got;
  ASSERT_EQ(Load(&s, "obj", 64, &got), TEEC_SUCCESS);
  EXPECT_EQ(got, "whole");
  TEEC_CloseSession(&s);
}

TEST_F(TeeHostService, TheLogIsMovedAsideWhileTheServiceRuns) {
  setenv("TEE_HOST_LOG_LIMIT", "65536", 1);
  service_->Stop();
  TEEC_Session s;
  ASSERT_EQ(Open(&s), TEEC_SUCCESS);
  unsetenv("TEE_HOST_LOG_LIMIT");
  // A client looping on a command the TA does not know: a line each.
  for (int i = 0; i < 3000; ++i) ASSERT_EQ(Invoke(&s, 1000), TEEC_ERROR_NOT_SUPPORTED);
  ASSERT_EQ(Invoke(&s, 1001), TEEC_ERROR_NOT_SUPPORTED);
  auto text = [](const std::string& path) {
    std::ifstream f(path);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  };
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (text(service_->log_path()).find("unknown command 1001") == std::string::npos &&
         std::chrono::steady_clock::now() < until) {
    usleep(20000);
  }
  const std::string log = text(service_->log_path()), old = text(service_->log_path() + ".1");
  EXPECT_NE(log.find("unknown command 1001\n"), std::string::npos) << "the latest line is kept";
  EXPECT_LE(log.size(), 65536u);
  EXPECT_LE(old.size(), 65536u);
  EXPECT_NE(old.find("unknown command 1000\n"), std::string::npos);
  EXPECT_EQ(old.back(), '\n') << "lines stay whole";
  TEEC_CloseSession(&s);
}

}  // namespace
