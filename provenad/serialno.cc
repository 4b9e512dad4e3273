#include "provenad/serialno.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/system_properties.h>
#include <unistd.h>

#include "provenad/provenad_log.h"

char sn_buf_idb[kIdBufSize];
char hid_buf[kIdBufSize];
char generated_sn_buf[kIdBufSize];
const char* serial_cache_path = kSerialCachePath;

namespace {

constexpr unsigned long kSysStorageRequest = 0x40046403;
constexpr unsigned long kVendorStorageRequest = 0x40047601;
constexpr uint32_t kSysStorageTag = 0x41444E53;  // "SNDA"
constexpr uint32_t kVendorStorageTag = 0x56524551;
constexpr uint16_t kVendorSnItem = 1;
constexpr int kDataWords = 128;  // the 512-byte data field
constexpr size_t kSectorSnOffset = 2;
constexpr size_t kSectorHidOffset = 192;
constexpr size_t kMaxSnLen = 30;
constexpr size_t kMaxHidLen = 32;
constexpr int kCacheReadMax = 31;
constexpr mode_t kCacheCreateMode = 0666;  // fopen's, less the umask

// Result of OpenSerialCache.
enum class CacheOpen { kOpened, kMissing, kRefused };

// Opens the serial cache with |flags| (O_RDONLY, or O_WRONLY | O_CREAT)
// without following a symbolic link anywhere on its path, and only when it
// is a regular file: root writes it in a directory that others may write,
// where a planted link would send the serial over any file. Directories are
// walked one component at a time from "/" (or the working directory for a
// relative path). |*fd| is set when kOpened.
CacheOpen OpenSerialCache(const char* path, int flags, int* fd) {
  *fd = -1;
  const char* p = path;
  int dir = open(*p == '/' ? "/" : ".",
                 O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return CacheOpen::kMissing;
  while (*p == '/') ++p;
  char component[NAME_MAX + 1];
  for (;;) {
    const char* end = std::strchr(p, '/');
    if (end == nullptr) break;
    const size_t n = static_cast<size_t>(end - p);
    if (n > NAME_MAX) {
      close(dir);
      errno = ENAMETOOLONG;
      return CacheOpen::kMissing;
    }
    std::memcpy(component, p, n);
    component[n] = '\0';
    const int next = openat(dir, component,
                            O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int error = errno;
    close(dir);
    if (next < 0) {
      errno = error;
      return error == ELOOP || error == ENOTDIR ? CacheOpen::kRefused
                                                : CacheOpen::kMissing;
    }
    dir = next;
    p = end;
    while (*p == '/') ++p;
  }
  // Not truncated on open: a device or FIFO planted here must not be touched
  // (O_NONBLOCK keeps a FIFO from stalling the boot), so the type is checked
  // first.
  const int file = openat(dir, p, flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                          kCacheCreateMode);
  const int error = errno;
  close(dir);
  if (file < 0) {
    errno = error;
    return error == ELOOP || error == ENXIO || error == EISDIR
               ? CacheOpen::kRefused
               : CacheOpen::kMissing;
  }
  struct stat st;
  if (fstat(file, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(file);
    errno = EINVAL;
    return CacheOpen::kRefused;
  }
  // Back to blocking reads and writes on the regular file.
  const int status_flags = fcntl(file, F_GETFL);
  if (status_flags >= 0) fcntl(file, F_SETFL, status_flags & ~O_NONBLOCK);
  *fd = file;
  return CacheOpen::kOpened;
}

void LogCacheRefused(const char* path) {
  PLOGE("----------------------refuse %s, a link or not a regular file.", path);
}

// The records are exchanged in the device's native (little-endian) order.
struct SysStorageRequest {
  uint32_t tag;
  uint32_t length;
  uint32_t data[kDataWords];
};
static_assert(sizeof(SysStorageRequest) == 520, "record layout");

struct VendorStorageRequest {
  uint32_t tag;
  uint16_t id;
  uint16_t length;
  uint32_t data[kDataWords];
};
static_assert(sizeof(VendorStorageRequest) == 520, "record layout");

// One system storage request; copies min(n, max_len) bytes from |offset| of
// the sector into |out| (cleared first).
int ReadSysSector(char* out, size_t offset, size_t max_len,
                  const char* dump_tag, const char* fail_text) {
  std::memset(out, 0, kIdBufSize);
  const int fd = open(kSysStorageDev, O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    PLOGE("vxnand_sys_storage open fail\n");
    return -1;
  }
  SysStorageRequest req;
  std::memset(&req, 0, sizeof(req));
  req.tag = kSysStorageTag;
  req.length = sizeof(req.data);
  const int ret = ioctl(fd, kSysStorageRequest, &req);
  close(fd);
  vxnand_print_hex_data(dump_tag, req.data, 8);
  if (ret != 0) {
    PLOGE("%s", fail_text);
    return -1;
  }
  const auto* sector = reinterpret_cast<const unsigned char*>(req.data);
  const size_t n = static_cast<size_t>(sector[0] | (sector[1] << 8));
  std::memcpy(out, sector + offset, std::min(n, max_len));
  return 0;
}

}  // namespace

void vxnand_print_hex_data(const char* tag, const uint32_t* words, int count) {
  PLOGE("%s", tag);
  for (int i = 0; i < count; i += 4) {
    PLOGE("%x %x %x %x", words[i], words[i + 1], words[i + 2], words[i + 3]);
  }
}

int vxnand_sys_storage_test_sn() {
  return ReadSysSector(sn_buf_idb, kSectorSnOffset, kMaxSnLen,
                       "sndata:", "get sn SLOGE\n");
}

int vxnand_sys_storage_test_hid() {
  return ReadSysSector(hid_buf, kSectorHidOffset, kMaxHidLen,
                       "hiddata:", "get hid SLOGE\n");
}

int vendor_storage_read_sn() {
  std::memset(sn_buf_idb, 0, sizeof(sn_buf_idb));
  const int fd = open(kVendorStorageDev, O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    PLOGE("vendor_storage open fail\n");
  } else {
    VendorStorageRequest req;
    std::memset(&req, 0, sizeof(req));
    req.tag = kVendorStorageTag;
    req.id = kVendorSnItem;
    req.length = sizeof(req.data);
    const int ret = ioctl(fd, kVendorStorageRequest, &req);
    close(fd);
    // The dump shows length/4 + 3 words, but never more than the data field
    // holds, whatever length the driver reports.
    const int words = std::min(req.length / 4 + 3, kDataWords);
    vxnand_print_hex_data("vendor read:", req.data, words);
    if (ret != 0) {
      PLOGE("vendor read error\n");
    } else {
      const size_t m = std::min<size_t>(req.length, kMaxSnLen);
      if (m != 0) {
        std::memcpy(sn_buf_idb, req.data, m);
        PLOGE("vendor read sn_buf_idb:%s\n", sn_buf_idb);
        return 0;
      }
    }
  }
  PLOGE("----vendor read sn error,try tarnwick----");
  vxnand_sys_storage_test_sn();
  return 0;
}

int get_serialno_cached(char* out, int wanted_len) {
  int fd = -1;
  const CacheOpen opened = OpenSerialCache(serial_cache_path, O_RDONLY, &fd);
  if (opened == CacheOpen::kRefused) LogCacheRefused(serial_cache_path);
  if (opened != CacheOpen::kOpened) {
    PLOGE("--------------------------[%s] has not been created",
          serial_cache_path);
    return -1;
  }
  char buf[kCacheReadMax + 1] = {};
  int count = 0;
  while (count < kCacheReadMax) {
    const ssize_t n = read(fd, buf + count, kCacheReadMax - count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    count += static_cast<int>(n);
  }
  if (count != wanted_len) {
    PLOGE("---get_serialno_cached,wanted len =%d,but cached len =%d",
          wanted_len, count);
    close(fd);
    return -1;
  }
  std::memcpy(out, buf, static_cast<size_t>(count));
  out[count] = '\0';
  close(fd);
  return 0;
}

int store_serialno(const char* sn) {
  const int len = static_cast<int>(std::strlen(sn));
  char cached[kCacheReadMax + 1] = {};
  if (get_serialno_cached(cached, len) == 0) {
    PLOGE("-----store_serialno =%s,len = %d,cached =%s", sn, len, cached);
    if (std::strncmp(cached, sn, static_cast<size_t>(len)) == 0) {
      PLOGE("----------store_serialno,skip write same serialno =%s", sn);
      return 0;
    }
  }
  // As fopen(path, "w"), but never through a link and only into a regular
  // file.
  int fd = -1;
  const CacheOpen opened =
      OpenSerialCache(serial_cache_path, O_WRONLY | O_CREAT, &fd);
  if (opened == CacheOpen::kRefused) LogCacheRefused(serial_cache_path);
  FILE* f = nullptr;
  if (opened == CacheOpen::kOpened) {
    if (ftruncate(fd, 0) == 0) f = fdopen(fd, "w");
    if (f == nullptr) close(fd);
  }
  if (f == nullptr) {
    PLOGE("----------------------open %s failed.", serial_cache_path);
    return -1;
  }
  const bool written = std::fputs(sn, f) >= 0;
  // A serial that did not reach the disk is reported, not claimed as cached.
  if (std::fclose(f) != 0 || !written) {
    PLOGE("----------------------write %s failed.", serial_cache_path);
    return -1;
  }
  PLOGE("---------------------------------buffer serialno =%s in %s done", sn,
        serial_cache_path);
  return 0;
}

void generate_device_serialno(int len, char* out) {
  // |out| is one of the identity buffers; a length it cannot hold gives no
  // serial rather than an overrun.
  if (len < 0 || len >= kIdBufSize) {
    out[0] = '\0';
    return;
  }
  if (get_serialno_cached(out, len) == 0) {
    PLOGE("----------serianno =%s", out);
    return;
  }
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  PLOGE("-----using time as seed----");
  // Two halves from one pseudo-random sequence; an odd length gives the
  // second half the extra character, so exactly |len| characters result.
  const int halves[2] = {len / 2, len - len / 2};
  int pos = 0;
  for (int half : halves) {
    for (int i = 0; i < half; ++i) {
      const int v = std::rand() % 36;
      const char c = static_cast<char>(v < 26 ? 'A' + v : '0' + (v - 26));
      PLOGE(
          "-------------generate_device_serialno, temp =%d,rand_bit=%d,"
          "char=%c",
          i, v, c);
      out[pos++] = c;
    }
  }
  out[len] = '\0';
  store_serialno(out);
  PLOGE("-------------generate_device_serialno,len =%d,result=%s", len, out);
}

int write_serialno2kernel(const char* sn) {
  const char* path = kUsbSysfsSerial;
  int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    PLOGE("Unable to open path (%s),error is(%s)", path, std::strerror(errno));
    path = kUsbConfigfsSerial;
    PLOGE("try %s", path);
    fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
      PLOGE("Unable to open path (%s),error is(%s)", path,
            std::strerror(errno));
      return -1;
    }
  }
  const size_t len = std::strlen(sn);
  const ssize_t n = write(fd, sn, len);
  // The attribute takes the serial in one write; a short write is a failure.
  const int error = n < 0 ? errno : EIO;
  close(fd);
  if (n != static_cast<ssize_t>(len)) {
    PLOGE("Unable to write path (%s),error is(%s)", path, std::strerror(error));
    return -1;
  }
  return 0;
}

int property_get(const char* key, char* value, const char* default_value) {
  int len = __system_property_get(key, value);
  if (len > 0) return len;
  if (default_value != nullptr) {
    len = static_cast<int>(strnlen(default_value, kPropValueSize - 1));
    std::memcpy(value, default_value, static_cast<size_t>(len));
    value[len] = '\0';
  }
  return len;
}

int property_set(const char* key, const char* value) {
  return __system_property_set(key, value);
}
