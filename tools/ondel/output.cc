#include "tools/ondel/output.h"

#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace ondel {

bool WriteOutput(const void* data, size_t size, std::string* error) {
  errno = 0;
  const bool ok = std::fwrite(data, 1, size, stdout) == size && std::fflush(stdout) == 0;
  if (ok) return true;
  if (errno == EPIPE) {
    // The reader is gone: end as the default SIGPIPE would have.
    ::signal(SIGPIPE, SIG_DFL);
    ::raise(SIGPIPE);
  }
  *error = std::string("cannot write standard output: ") +
           (errno != 0 ? std::strerror(errno) : "write error");
  return false;
}

}  // namespace ondel
