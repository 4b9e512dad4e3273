// Answers the two storage-driver requests from image files; see
// host_storage.h for the formats.
#include "host_storage.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Intercepts ioctl calls at link time and answers two storage requests from regular files. The
// linker's --wrap=ioctl option sends the program's calls to __wrap_ioctl and binds this name to
// the system's function. The wrapper checks the request number and the file behind the descriptor,
// then lets one of the Answer functions fill the caller's record, or forwards the call. The image
// builders write the same layouts that the Answer functions read.
extern "C" int __real_ioctl(int fd, unsigned long request, ...);

namespace host_storage {
namespace {

uint16_t Le16(const unsigned char* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t Le32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
void PutLe16(uint16_t v, unsigned char* p) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}

// True when |fd| is the file at |path| (same device and inode).
bool IsFile(int fd, const char* path) {
  struct stat a, b;
  if (fstat(fd, &a) != 0 || stat(path, &b) != 0) return false;
  // A descriptor carries no path, so identity is compared instead; this also holds when the file
  // was opened through a link.
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Reads up to |size| bytes at |offset|; returns the count or -1.
ssize_t ReadAt(int fd, off_t offset, unsigned char* out, size_t size) {
  size_t got = 0;
  while (got < size) {
    // pread leaves the descriptor's own file position alone, so repeated requests on one
    // descriptor start from the same place.
    const ssize_t n = pread(fd, out + got, size - got, offset + got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    // End of file gives a short count, not an error; the callers compare it with the size they
    // need.
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

int Fail(int error) {
  errno = error;
  return -1;
}

// Record: u32 tag, u32 length, 512 data bytes.
}  // namespace

int AnswerSysStorageRequest(int fd, void* record) {
  auto* req = static_cast<unsigned char*>(record);
  if (Le32(req) != kSysStorageTag || Le32(req + 4) != kDataSize) {
    return Fail(EINVAL);
  }
  // The sector is read into a local buffer first, so a failed or short read leaves the caller's
  // record unchanged.
  unsigned char sector[kDataSize];
  const ssize_t n = ReadAt(fd, 0, sector, sizeof(sector));
  if (n < 0) return -1;
  if (static_cast<size_t>(n) != kDataSize) return Fail(EIO);
  std::memcpy(req + 8, sector, kDataSize);
  return 0;
}

// Record: u32 tag, u16 id, u16 length (capacity in, size out), 512 data
// bytes.
int AnswerVendorStorageRequest(int fd, void* record) {
  auto* req = static_cast<unsigned char*>(record);
  const uint16_t id = Le16(req + 4);
  const uint16_t capacity = Le16(req + 6);
  if (Le32(req) != kVendorStorageTag || capacity > kDataSize) {
    return Fail(EINVAL);
  }
  off_t pos = 0;
  for (;;) {
    unsigned char header[4];
    const ssize_t h = ReadAt(fd, pos, header, sizeof(header));
    if (h < 0) return -1;
    // Ending exactly between items means the id was not found; one to three header bytes mean a
    // cut image.
    if (h == 0) return Fail(ENOENT);
    if (h != static_cast<ssize_t>(sizeof(header))) return Fail(EIO);
    const uint16_t item_id = Le16(header);
    const uint16_t size = Le16(header + 2);
    pos += static_cast<off_t>(sizeof(header));
    if (item_id != id) {
      // Steps over the other item's bytes: an item at 0 with size 10 puts the next header at 4 +
      // 10 = 14.
      pos += size;
      continue;
    }
    // The capacity is at most 512 here, so this check also keeps the read inside the data field.
    if (size > capacity) return Fail(ENOSPC);
    const ssize_t n = ReadAt(fd, pos, req + 8, size);
    if (n < 0) return -1;
    if (n != size) return Fail(EIO);
    // Written last, so on failure the length field still holds the caller's capacity.
    PutLe16(size, req + 6);
    return 0;
  }
}

std::string SysStorageImage(uint16_t n, const std::string& serial,
                            const std::string& hid) {
  std::string sector(kDataSize, '\0');
  sector[0] = static_cast<char>(n & 0xff);
  sector[1] = static_cast<char>(n >> 8);
  // Replaces as many bytes as it inserts, which keeps the sector at 512 bytes: a serial of 300
  // bytes replaces 190 bytes with its first 190.
  sector.replace(kSnOffset, std::min(serial.size(), kHidOffset - kSnOffset),
                 serial, 0, kHidOffset - kSnOffset);
  sector.replace(kHidOffset, std::min(hid.size(), kDataSize - kHidOffset), hid,
                 0, kDataSize - kHidOffset);
  return sector;
}

std::string VendorStorageItem(uint16_t id, const std::string& bytes) {
  const size_t size = std::min<size_t>(bytes.size(), 0xffff);
  std::string item(4, '\0');
  item[0] = static_cast<char>(id & 0xff);
  item[1] = static_cast<char>(id >> 8);
  item[2] = static_cast<char>(size & 0xff);
  item[3] = static_cast<char>(size >> 8);
  item.append(bytes, 0, size);
  return item;
}

}  // namespace host_storage

extern "C" int __wrap_ioctl(int fd, unsigned long request, ...) {
  va_list ap;
  va_start(ap, request);
  void* arg = va_arg(ap, void*);
  va_end(ap);
  using namespace host_storage;
  if (arg != nullptr) {
    // The number is compared first, so other requests cost no stat calls.
    if (request == kSysStorageRequest && IsFile(fd, kSysStoragePath)) {
      return AnswerSysStorageRequest(fd, arg);
    }
    if (request == kVendorStorageRequest && IsFile(fd, kVendorStoragePath)) {
      return AnswerVendorStorageRequest(fd, arg);
    }
  }
  return __real_ioctl(fd, request, arg);
}
