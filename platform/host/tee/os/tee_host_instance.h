// One trusted application instance served over a socket (see
// tee_host_instance.cc).
#ifndef PLATFORM_HOST_TEE_OS_TEE_HOST_INSTANCE_H_
#define PLATFORM_HOST_TEE_OS_TEE_HOST_INSTANCE_H_

#include <string>

namespace tee_host {

// Loads the TA `uuid_text`, reports on `fd` and serves it until the peer
// closes; the process's exit status.
int RunInstance(const std::string& uuid_text, int fd);

}  // namespace tee_host

#endif  // PLATFORM_HOST_TEE_OS_TEE_HOST_INSTANCE_H_
