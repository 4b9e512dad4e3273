// Controls of the host trusted OS service, beside the client API: for the
// command-line client and tests. Never part of a device build.
#ifndef PLATFORM_HOST_TEE_INCLUDE_TEE_HOST_CLIENT_H_
#define PLATFORM_HOST_TEE_INCLUDE_TEE_HOST_CLIENT_H_

#include <string>

namespace tee_host {

// The service's socket that the client library uses: TEE_HOST_SOCKET, else
// "$XDG_RUNTIME_DIR/tee_host/socket", else "/tmp/tee_host-<uid>/socket".
std::string ServiceSocketPath();

// Starts the service on `path` unless one answers there (the client library
// does so at a session's open). False with the reason when none serves it.
bool StartService(const std::string& path, std::string* why);

// Stops the service on `path`: its instances are destroyed and it ends
// before this returns. False with the reason when no service answers there,
// or when it refuses (only its own user and root may stop it).
bool StopService(const std::string& path, std::string* why);

// Whether a service that this client trusts answers on `path` (the checks
// of tee_client.cc: its directory, socket and peer credentials).
bool ServiceRunning(const std::string& path);

}  // namespace tee_host

#endif  // PLATFORM_HOST_TEE_INCLUDE_TEE_HOST_CLIENT_H_
