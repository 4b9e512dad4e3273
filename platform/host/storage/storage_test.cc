/*
 * Checks the storage answers on two levels. Most tests build an image with the library's own
 * builders, put it in a temporary file and call an Answer function directly on its descriptor, so
 * no device nodes are needed. The last test calls ioctl itself and so needs the program to be
 * linked with the wrapper; it checks that calls not meant for the storage files pass through to
 * the system.
 */
#include "host_storage.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "testing/temp_dir.h"

namespace host_storage {
namespace {

// The records as the driver's callers lay them out.
struct SysRecord {
  // The fields fall at offsets 0, 4 and 8 without padding, which is where AnswerSysStorageRequest
  // reads and writes them. Reordering or widening one would break the match.
  uint32_t tag;
  uint32_t length;
  unsigned char data[512];
};
// Here id is at offset 4, length at 6 and data at 8. The length field works in both directions:
// the capacity going in, the item's size coming out.
struct VendorRecord {
  uint32_t tag;
  uint16_t id;
  uint16_t length;
  unsigned char data[512];
};

// An image in an unlinked temporary file.
class Image {
 public:
  explicit Image(const std::string& bytes) {
    std::string path = ondel_testing::TempTemplate("storage_image");
    fd_ = mkstemp(&path[0]);
    EXPECT_GE(fd_, 0);
    // The name goes at once, but the file lives until the descriptor is closed, so nothing is left
    // behind even if a test aborts.
    unlink(path.c_str());
    EXPECT_EQ(write(fd_, bytes.data(), bytes.size()),
              static_cast<ssize_t>(bytes.size()));
  }
  // Closing the last descriptor frees the unlinked file. The descriptor from fd() is valid only
  // while the Image lives.
  ~Image() { close(fd_); }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

std::string Str(const unsigned char* p, size_t n) {
  return std::string(reinterpret_cast<const char*>(p), n);
}

TEST(SysStorageTest, ReturnsTheWholeSector) {
  const std::string serial(40, 'S');
  const std::string hid = "0123456789abcdef0123456789abcdefXXXXXXXX";
  Image image(SysStorageImage(40, serial, hid));
  SysRecord rec;
  rec.tag = kSysStorageTag;
  rec.length = 512;
  // Filling with a value other than zero makes sure that the zeros checked below were copied from
  // the sector.
  std::memset(rec.data, 0xee, sizeof(rec.data));
  ASSERT_EQ(AnswerSysStorageRequest(image.fd(), &rec), 0);
  EXPECT_EQ(rec.tag, kSysStorageTag);
  EXPECT_EQ(rec.length, 512u);
  EXPECT_EQ(rec.data[0], 40);
  EXPECT_EQ(rec.data[1], 0);
  EXPECT_EQ(Str(rec.data + 2, 40), serial);
  // The serial takes bytes 2 to 41, so 42 is the first padding byte after it; 511 is the last byte
  // of the sector.
  EXPECT_EQ(rec.data[42], 0);
  EXPECT_EQ(Str(rec.data + 192, hid.size()), hid);
  EXPECT_EQ(rec.data[511], 0);
}

TEST(SysStorageTest, Refusals) {
  struct Case {
    const char* name;
    std::string image;
    uint32_t tag;
    uint32_t length;
    int error;
  } cases[] = {
      {"short image", std::string(100, 'x'), kSysStorageTag, 512, EIO},
      {"empty image", "", kSysStorageTag, 512, EIO},
      {"wrong tag", SysStorageImage(4, "ab", "cd"), 0x12345678, 512, EINVAL},
      {"wrong length", SysStorageImage(4, "ab", "cd"), kSysStorageTag, 256,
       EINVAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Image image(c.image);
    SysRecord rec;
    rec.tag = c.tag;
    rec.length = c.length;
    // Cleared so that an errno left by an earlier case cannot satisfy the check.
    errno = 0;
    EXPECT_EQ(AnswerSysStorageRequest(image.fd(), &rec), -1);
    EXPECT_EQ(errno, c.error);
  }
}

TEST(VendorStorageTest, FindsTheItemAndReportsItsSize) {
  // The first item makes the search step over a foreign id, and the repeated id shows that the
  // first match wins.
  const std::string image =
      VendorStorageItem(7, "other item") +
      VendorStorageItem(kVendorSnItem, "SERIAL0123456789") +
      VendorStorageItem(kVendorSnItem, "later copy");
  Image img(image);
  VendorRecord rec;
  rec.tag = kVendorStorageTag;
  rec.id = kVendorSnItem;
  rec.length = 512;
  ASSERT_EQ(AnswerVendorStorageRequest(img.fd(), &rec), 0);
  EXPECT_EQ(rec.id, kVendorSnItem);
  EXPECT_EQ(rec.length, 16);
  EXPECT_EQ(Str(rec.data, 16), "SERIAL0123456789");

  // An item of size 0 is found and reported as empty.
  Image empty(VendorStorageItem(kVendorSnItem, ""));
  // The call before left 16 here, which would otherwise be taken as the capacity.
  rec.length = 512;
  ASSERT_EQ(AnswerVendorStorageRequest(empty.fd(), &rec), 0);
  EXPECT_EQ(rec.length, 0);
}

TEST(VendorStorageTest, Refusals) {
  std::string truncated = VendorStorageItem(kVendorSnItem, "0123456789");
  // The item is 4 + 10 = 14 bytes and is cut to 11: its header still promises 10 bytes, but 7
  // remain.
  truncated.resize(truncated.size() - 3);
  struct Case {
    const char* name;
    std::string image;
    uint32_t tag;
    uint16_t capacity;
    int error;
  } cases[] = {
      {"no such item", VendorStorageItem(2, "x"), kVendorStorageTag, 512,
       ENOENT},
      {"empty image", "", kVendorStorageTag, 512, ENOENT},
      {"item ends early", truncated, kVendorStorageTag, 512, EIO},
      {"header ends early", "\x01", kVendorStorageTag, 512, EIO},
      {"does not fit", VendorStorageItem(kVendorSnItem, std::string(20, 'a')),
       kVendorStorageTag, 10, ENOSPC},
      {"capacity above the field", VendorStorageItem(kVendorSnItem, "a"),
       kVendorStorageTag, 513, EINVAL},
      {"wrong tag", VendorStorageItem(kVendorSnItem, "a"), 0x41444E53, 512,
       EINVAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Image image(c.image);
    VendorRecord rec;
    rec.tag = c.tag;
    // The same id is asked for in each case, so the "no such item" image holds id 2 instead.
    rec.id = kVendorSnItem;
    rec.length = c.capacity;
    errno = 0;
    EXPECT_EQ(AnswerVendorStorageRequest(image.fd(), &rec), -1);
    EXPECT_EQ(errno, c.error);
    EXPECT_EQ(rec.length, c.capacity) << "the length field is kept on failure";
  }
}

TEST(IoctlWrapTest, OtherFilesAndRequestsReachTheSystem) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], "abc", 3), 3);
  int pending = 0;
  // The request number matches neither storage request, so the wrapper forwards it, and the kernel
  // reports the 3 bytes waiting in the pipe.
  EXPECT_EQ(ioctl(fds[0], FIONREAD, &pending), 0);
  EXPECT_EQ(pending, 3);
  // A storage request on a file that is not the device node is the system's
  // to refuse.
  SysRecord rec;
  rec.tag = kSysStorageTag;
  rec.length = 512;
  // A known pattern in the record shows below whether anything wrote to it.
  std::memset(rec.data, 0x5a, sizeof(rec.data));
  errno = 0;
  EXPECT_EQ(ioctl(fds[0], kSysStorageRequest, &rec), -1);
  // A pipe knows no such request: the kernel says ENOTTY, qemu-user (which
  // does not pass requests it cannot translate) ENOSYS. Either way the
  // record is left as it was, so the stand-in did not answer.
  EXPECT_TRUE(errno == ENOTTY || errno == ENOSYS) << std::strerror(errno);
  for (unsigned char b : rec.data) ASSERT_EQ(b, 0x5a);
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
}  // namespace host_storage
