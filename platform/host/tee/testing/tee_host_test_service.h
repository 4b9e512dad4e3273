// A trusted OS service of a test's own: a fresh temporary directory holds
// its socket ("<dir>/tee.sock", with its lock and log beside it) and the
// secure storages (the directory is the storage root). The settings are
// made in this process's environment, so the service that the first open
// starts inherits them, and so do child processes acting as other clients.
// Stop() ends the service (the next open starts one with the environment
// of then, e.g. with a fault-injection setting); the destructor stops it
// and removes the directory.
#ifndef PLATFORM_HOST_TEE_TESTING_TEE_HOST_TEST_SERVICE_H_
#define PLATFORM_HOST_TEE_TESTING_TEE_HOST_TEST_SERVICE_H_

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "tee_host_client.h"
#include "testing/temp_dir.h"

namespace tee_host_testing {

class TestService {
 public:
  explicit TestService(const char* name) {
    dir_ = ondel_testing::MakeTempDir(name);
    if (dir_.empty()) {
      perror("mkdtemp");
      abort();
    }
    setenv("TEE_HOST_SOCKET", socket_path().c_str(), 1);
    setenv("TEE_HOST_STORAGE_DIR", dir_.c_str(), 1);
    // A test that dies before its end leaves no service behind for long.
    setenv("TEE_HOST_IDLE_EXIT", "60", 1);
  }
  ~TestService() {
    Stop();
    ondel_testing::RemoveTree(dir_);
  }
  TestService(const TestService&) = delete;
  TestService& operator=(const TestService&) = delete;

  const std::string& dir() const { return dir_; }
  std::string socket_path() const { return dir_ + "/tee.sock"; }
  std::string log_path() const { return socket_path() + ".log"; }

  void Stop() {
    std::string why;
    tee_host::StopService(socket_path(), &why);
  }

 private:
  std::string dir_;
};

}  // namespace tee_host_testing

#endif  // PLATFORM_HOST_TEE_TESTING_TEE_HOST_TEST_SERVICE_H_
