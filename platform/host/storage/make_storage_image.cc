// Writes storage images for the host storage layer (demo and manual runs).
//   make_storage_image sys <file> <n> <serial> <hid>
//   make_storage_image vendor <file> [<id>=<bytes>]...
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host_storage.h"

namespace {

// Builds a storage image in memory from the command line, using the host_storage builders, and
// then writes it to the named file in one go. Arguments are checked before the file is opened, so
// a usage error (exit status 2) leaves an existing file as it was, while a file error gives status
// 1.
bool ParseU16(const char* s, uint16_t* out) {
  char* end = nullptr;
  // Base 0 reads 16, 0x10 and 020 as the same number.
  const unsigned long v = std::strtoul(s, &end, 0);
  if (end == s || *end != '\0' || v > 0xffff) return false;
  *out = static_cast<uint16_t>(v);
  return true;
}

int Usage() {
  std::fprintf(stderr,
               "usage: make_storage_image sys <file> <n> <serial> <hid>\n"
               "       make_storage_image vendor <file> [<id>=<bytes>]...\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  const std::string kind = argv[1];
  std::string image;
  if (kind == "sys") {
    uint16_t n = 0;
    if (argc != 6 || !ParseU16(argv[3], &n)) return Usage();
    image = host_storage::SysStorageImage(n, argv[4], argv[5]);
  } else if (kind == "vendor") {
    for (int i = 3; i < argc; ++i) {
      // The first '=' splits the argument, so "1=a=b" gives item 1 the bytes "a=b".
      const char* eq = std::strchr(argv[i], '=');
      uint16_t id = 0;
      if (eq == nullptr ||
          !ParseU16(
              std::string(argv[i], static_cast<size_t>(eq - argv[i])).c_str(),
              &id)) {
        return Usage();
      }
      image += host_storage::VendorStorageItem(id, eq + 1);
    }
  } else {
    return Usage();
  }
  FILE* f = std::fopen(argv[2], "wb");
  if (f == nullptr) {
    std::perror(argv[2]);
    return 1;
  }
  const bool ok = std::fwrite(image.data(), 1, image.size(), f) == image.size();
  // fclose comes first so that the file is closed after a short write too; it also reports errors
  // from flushing buffered bytes.
  if (std::fclose(f) != 0 || !ok) {
    std::perror(argv[2]);
    return 1;
  }
  return 0;
}
