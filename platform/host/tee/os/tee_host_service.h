// The host trusted OS as one service for every client (see
// tee_host_service.cc).
#ifndef PLATFORM_HOST_TEE_OS_TEE_HOST_SERVICE_H_
#define PLATFORM_HOST_TEE_OS_TEE_HOST_SERVICE_H_

#include <cstddef>
#include <string>

namespace tee_host {

// Bounds of one service. Connections beyond kMaxConnecting that have not
// yet opened their session, and opens beyond kMaxSessions open sessions,
// are answered TEEC_ERROR_BUSY (origin TEEC_ORIGIN_COMMS) and closed.
constexpr int kMaxConnecting = 32;
constexpr int kMaxSessions = 256;
// Seconds a new connection has to send its open, and a client to take an
// answer, before it is dropped.
constexpr int kConnectionTimeout = 10;
// The log is moved to "<log>.1" (replacing the one before) when a write
// would take it past this size: at most twice this on disk.
constexpr size_t kLogLimit = 4u << 20;

struct ServiceOptions {
  std::string socket_path;
  // Group whose members may connect besides the owner ("" for none).
  std::string group;
  // Where the service reports that it listens ("ready") or why it cannot,
  // one line; -1 for none.
  int ready_fd = -1;
  // Seconds without any client or instance after which the service ends;
  // 0 for never.
  unsigned idle_exit = 0;
  // The size at which the log is moved aside (kLogLimit unless a test
  // sets less).
  size_t log_limit = kLogLimit;
  // This program, started again as "--uuid <uuid> --fd <n>" for each
  // instance.
  std::string self;
};

// Runs the service until it is stopped; the process's exit status.
int RunService(const ServiceOptions& options);

}  // namespace tee_host

#endif  // PLATFORM_HOST_TEE_OS_TEE_HOST_SERVICE_H_
