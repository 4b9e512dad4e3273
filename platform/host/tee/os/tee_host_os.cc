// tee_host_os: the host trusted OS.
//
//   tee_host_os --socket <path> [--group <name>] [--idle-exit <seconds>]
//               [--ready-fd <n>]
// serves every client on the Unix-domain socket <path>
// (tee_host_service.cc); the client library starts it so when no service
// answers there. The group and the idle time default to the settings
// TEE_HOST_SOCKET_GROUP and TEE_HOST_IDLE_EXIT; TEE_HOST_LOG_LIMIT (bytes,
// at least 4096) sets the size at which the log is moved aside, 4 MiB by
// default.
//
//   tee_host_os --uuid <uuid> --fd <n>
// runs one trusted application instance on socket <n>
// (tee_host_instance.cc); the service starts it so for each instance.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tee_host_instance.h"
#include "tee_host_service.h"

namespace {

const char* Setting(const char* name) {
  const char* v = getenv(name);
  return v != nullptr && *v != '\0' ? v : nullptr;
}

int Usage() {
  fprintf(stderr,
          "usage: tee_host_os --socket <path> [--group <name>] [--idle-exit <seconds>] "
          "[--ready-fd <n>]\n"
          "       tee_host_os --uuid <uuid> --fd <n>\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string uuid;
  int fd = -1;
  tee_host::ServiceOptions service;
  if (const char* g = Setting("TEE_HOST_SOCKET_GROUP")) service.group = g;
  if (const char* i = Setting("TEE_HOST_IDLE_EXIT")) service.idle_exit = static_cast<unsigned>(atoi(i));
  if (const char* l = Setting("TEE_HOST_LOG_LIMIT")) {
    unsigned long long limit = strtoull(l, nullptr, 10);
    if (limit >= 4096 && limit <= tee_host::kLogLimit) service.log_limit = static_cast<size_t>(limit);
  }
  if ((argc - 1) % 2 != 0) return Usage();
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string opt = argv[i];
    const char* v = argv[i + 1];
    if (opt == "--uuid") {
      uuid = v;
    } else if (opt == "--fd") {
      fd = atoi(v);
    } else if (opt == "--socket") {
      service.socket_path = v;
    } else if (opt == "--group") {
      service.group = v;
    } else if (opt == "--idle-exit") {
      service.idle_exit = static_cast<unsigned>(atoi(v));
    } else if (opt == "--ready-fd") {
      service.ready_fd = atoi(v);
    } else {
      return Usage();
    }
  }
  if (!uuid.empty()) return tee_host::RunInstance(uuid, fd);
  if (service.socket_path.empty()) return Usage();
#if defined(TEE_HOST_OS_LAUNCHER)
  // A cross build under emulation: /proc/self/exe names the target's
  // program, which exec cannot start; instances go through the launcher
  // that started this service.
  service.self = TEE_HOST_OS_LAUNCHER;
#else
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (n <= 0) {
    fprintf(stderr, "tee_host_os: cannot find its own program\n");
    return 1;
  }
  self[n] = '\0';
  service.self = self;
#endif
  return tee_host::RunService(service);
}
