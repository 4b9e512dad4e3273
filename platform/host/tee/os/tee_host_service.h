// The host trusted OS as one service for every client (see
// tee_host_service.cc).
#ifndef PLATFORM_HOST_TEE_OS_TEE_HOST_SERVICE_H_
#define PLATFORM_HOST_TEE_OS_TEE_HOST_SERVICE_H_

#include <string>

namespace tee_host {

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
  // This program, started again as "--uuid <uuid> --fd <n>" for each
  // instance.
  std::string self;
};

// Runs the service until it is stopped; the process's exit status.
int RunService(const ServiceOptions& options);

}  // namespace tee_host

#endif  // PLATFORM_HOST_TEE_OS_TEE_HOST_SERVICE_H_
