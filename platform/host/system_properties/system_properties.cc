// Host stand-in for the Android system properties: one file per property.
#include <sys/system_properties.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "host_property_store.h"

namespace {

constexpr size_t kMaxValueLength = PROP_VALUE_MAX - 1;
constexpr size_t kMaxNameLength = 255;

std::string StoreDir() {
  const char* dir = std::getenv(HOST_PROPERTY_DIR_ENV);
  if (dir == nullptr || *dir == '\0') return HOST_PROPERTY_DEFAULT_DIR;
  return dir;
}

// A name must be usable as a single file name inside the store.
bool ValidName(const char* name) {
  if (name == nullptr || name[0] == '\0' || name[0] == '.') return false;
  size_t n = 0;
  for (const char* p = name; *p != '\0'; ++p, ++n) {
    const char c = *p;
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                    (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    if (!ok || n >= kMaxNameLength) return false;
  }
  return true;
}

// Reads at most kMaxValueLength bytes of the property file into |value|
// (terminated). Returns the length, or -1 when the file does not exist or
// cannot be read.
int ReadValue(const std::string& path, char* value) {
  value[0] = '\0';
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  size_t got = 0;
  while (got < kMaxValueLength) {
    const ssize_t n = read(fd, value + got, kMaxValueLength - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  value[got] = '\0';
  // A value ends at its first NUL, as a C string would.
  return static_cast<int>(std::strlen(value));
}

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

extern "C" int __system_property_get(const char* name, char* value) {
  if (value == nullptr) return 0;
  value[0] = '\0';
  if (!ValidName(name)) return 0;
  const int len = ReadValue(StoreDir() + "/" + name, value);
  return len < 0 ? 0 : len;
}

extern "C" int __system_property_set(const char* key, const char* value) {
  if (!ValidName(key)) return -1;
  if (value == nullptr) value = "";
  const size_t len = std::strlen(value);
  if (len > kMaxValueLength) return -1;
  const std::string path = StoreDir() + "/" + key;
  if (std::strncmp(key, "ro.", 3) == 0) {
    char existing[PROP_VALUE_MAX];
    if (ReadValue(path, existing) >= 0) return -1;
  }
  // Written beside the final file and renamed over it, so a reader never sees
  // half a value.
  // The leading dot keeps the temporary name out of the property namespace.
  const std::string tmp =
      StoreDir() + "/." + key + ".tmp" + std::to_string(getpid());
  const int fd =
      open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
  const bool written = WriteAll(fd, value, len);
  if (close(fd) != 0 || !written || rename(tmp.c_str(), path.c_str()) != 0) {
    unlink(tmp.c_str());
    return -1;
  }
  return 0;
}
