// The host trusted OS's round trip: one cheap command (the test TA's count,
// one value output) through the client API and a service of its own, against
// a plain Unix-domain socket ping-pong between two processes in the same run
// (the floor of any call that crosses into another process). The two are
// timed in alternating blocks, each call on its own; the medians and their
// ratio are printed.
//
//   tee_host_round_trip_bench [calls]   (default 10000 of each)
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "tee_client_api.h"
#include "tee_host_client.h"
#include "test_ta.h"

namespace {

double NowUs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e6 + ts.tv_nsec / 1e3;
}

double Median(std::vector<double> v) {
  std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
  return v[v.size() / 2];
}

// The size of the cheap command's request on the wire (head, the four
// fields, one value): the ping-pong moves as many bytes each way.
constexpr size_t kPingBytes = 32;

bool PingPong(int fd) {
  char buf[kPingBytes] = {1};
  if (send(fd, buf, sizeof(buf), MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof(buf))) return false;
  size_t got = 0;
  while (got < sizeof(buf)) {
    ssize_t n = recv(fd, buf + got, sizeof(buf) - got, 0);
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

// An echo process on the other end of a socket pair; its end of the pair.
int StartEcho(pid_t* pid) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return -1;
  *pid = fork();
  if (*pid == 0) {
    close(sv[0]);
    char buf[kPingBytes];
    for (;;) {
      size_t got = 0;
      while (got < sizeof(buf)) {
        ssize_t n = recv(sv[1], buf + got, sizeof(buf) - got, 0);
        if (n <= 0) _exit(0);
        got += static_cast<size_t>(n);
      }
      if (send(sv[1], buf, sizeof(buf), MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof(buf)))
        _exit(0);
    }
  }
  close(sv[1]);
  return sv[0];
}

}  // namespace

int main(int argc, char** argv) {
  const int calls = argc > 1 ? atoi(argv[1]) : 10000;
  if (calls < 100) {
    fprintf(stderr, "usage: tee_host_round_trip_bench [calls >= 100]\n");
    return 2;
  }
  char dir[] = "/tmp/tee_host_round_trip.XXXXXX";
  if (mkdtemp(dir) == nullptr) {
    perror("mkdtemp");
    return 1;
  }
  const std::string socket_path = std::string(dir) + "/tee.sock";
  setenv("TEE_HOST_SOCKET", socket_path.c_str(), 1);
  setenv("TEE_HOST_STORAGE_DIR", dir, 1);
  setenv("TEE_HOST_IDLE_EXIT", "60", 1);
  printf("round trip of a cheap command on the host trusted OS vs a Unix-socket ping-pong, "
         "%d calls each\n", calls);
  fflush(stdout);

  TEEC_Context ctx;
  TEEC_Session session;
  TEEC_Operation op;
  const TEEC_UUID uuid = TEST_TA_UUID;
  memset(&op, 0, sizeof(op));
  op.paramTypes = TEEC_PARAM_TYPES(TEEC_VALUE_INPUT, TEEC_NONE, TEEC_NONE, TEEC_NONE);
  int status = 1;
  pid_t echo = -1;
  int ping = -1;
  if (TEEC_InitializeContext(nullptr, &ctx) != TEEC_SUCCESS ||
      TEEC_OpenSession(&ctx, &session, &uuid, TEEC_LOGIN_PUBLIC, nullptr, &op, nullptr) !=
          TEEC_SUCCESS) {
    fprintf(stderr, "cannot open a session to the test TA\n");
  } else if ((ping = StartEcho(&echo)) < 0) {
    perror("socketpair");
  } else {
    std::vector<double> tee, sock;
    tee.reserve(calls);
    sock.reserve(calls);
    bool ok = true;
    // Warm-up, then blocks of 100 of each in turn, so that a drift of the
    // machine's speed meets both alike.
    for (int i = 0; i < 200 && ok; ++i) {
      memset(&op, 0, sizeof(op));
      op.paramTypes = TEEC_PARAM_TYPES(TEEC_VALUE_OUTPUT, TEEC_NONE, TEEC_NONE, TEEC_NONE);
      ok = TEEC_InvokeCommand(&session, TEST_CMD_COUNT, &op, nullptr) == TEEC_SUCCESS &&
           PingPong(ping);
    }
    while (ok && static_cast<int>(tee.size()) < calls) {
      for (int i = 0; i < 100 && ok; ++i) {
        memset(&op, 0, sizeof(op));
        op.paramTypes = TEEC_PARAM_TYPES(TEEC_VALUE_OUTPUT, TEEC_NONE, TEEC_NONE, TEEC_NONE);
        double t0 = NowUs();
        ok = TEEC_InvokeCommand(&session, TEST_CMD_COUNT, &op, nullptr) == TEEC_SUCCESS;
        tee.push_back(NowUs() - t0);
      }
      for (int i = 0; i < 100 && ok; ++i) {
        double t0 = NowUs();
        ok = PingPong(ping);
        sock.push_back(NowUs() - t0);
      }
    }
    if (!ok) {
      fprintf(stderr, "a call failed\n");
    } else {
      const double t = Median(tee), s = Median(sock);
      printf("cheap command (test TA count): median %.1f us\n", t);
      printf("socket ping-pong (%zu bytes each way): median %.1f us\n", kPingBytes, s);
      printf("ratio: %.2fx\n", t / s);
      status = 0;
    }
    TEEC_CloseSession(&session);
  }
  TEEC_FinalizeContext(&ctx);
  if (ping >= 0) close(ping);
  if (echo > 0) waitpid(echo, nullptr, 0);
  std::string why;
  tee_host::StopService(socket_path, &why);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  if (ec) fprintf(stderr, "cannot remove %s: %s\n", dir, ec.message().c_str());
  return status;
}
