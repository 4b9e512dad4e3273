// Host stand-in for the two storage drivers that the identity service asks
// for its serial number and hardware id. Device code never includes this
// header; it calls ioctl() on the device nodes as it would on the device, and
// a program linked with this layer (which adds -Wl,--wrap=ioctl) has those
// requests answered here. Every other ioctl goes to the system unchanged.
//
// The device nodes are regular image files at the device paths, as the
// program sees them (inside a device root, its own "/dev"):
//
// "/dev/vxnand_sys_storage" (request 0x40046403, record: u32 tag, u32
// length, 512 data bytes, little-endian). The image's first 512 bytes are the
// serial-number sector, returned for the tag 0x41444E53 ("SNDA") when the
// length field is 512. Sector layout: bytes 0-1 a little-endian length n, the
// serial number from byte 2, the hardware id from byte 192. An image shorter
// than 512 bytes is an unreadable sector (EIO); another tag or length is
// EINVAL.
//
// "/dev/vendor_storage" (request 0x40047601, record: u32 tag, u16 id, u16
// length, 512 data bytes, little-endian). The image is a sequence of items,
// each a 4-byte header (u16 id, u16 size, little-endian) followed by size
// bytes. For the tag 0x56524551 the first item with the asked id is copied to
// the data field and its size is written to the length field. Errors: another
// tag or a capacity above 512 is EINVAL, no such item is ENOENT, an item
// larger than the capacity is ENOSPC, an image that ends inside an item is
// EIO.
#ifndef PLATFORM_HOST_STORAGE_HOST_STORAGE_H_
#define PLATFORM_HOST_STORAGE_HOST_STORAGE_H_

#include <cstdint>
#include <string>

namespace host_storage {

constexpr char kSysStoragePath[] = "/dev/vxnand_sys_storage";
constexpr char kVendorStoragePath[] = "/dev/vendor_storage";
constexpr unsigned long kSysStorageRequest = 0x40046403;
constexpr unsigned long kVendorStorageRequest = 0x40047601;
constexpr uint32_t kSysStorageTag = 0x41444E53;
constexpr uint32_t kVendorStorageTag = 0x56524551;
constexpr size_t kDataSize = 512;
constexpr size_t kSnOffset = 2;
constexpr size_t kHidOffset = 192;
constexpr uint16_t kVendorSnItem = 1;

// The answers themselves, from an open image file: fill |record| as the
// driver would and return 0, or set errno and return -1. Exposed so the
// formats can be checked without a device root.
int AnswerSysStorageRequest(int image_fd, void* record);
int AnswerVendorStorageRequest(int image_fd, void* record);

// A system storage image: the length field |n| and the two copies, each cut
// to the room it has in the sector (190 bytes for the serial, 320 for the
// hardware id). The rest of the sector is zero.
std::string SysStorageImage(uint16_t n, const std::string& serial,
                            const std::string& hid);

// One vendor storage item (header and bytes); concatenate items into an
// image. |bytes| longer than 65535 is cut to that size.
std::string VendorStorageItem(uint16_t id, const std::string& bytes);

}  // namespace host_storage

#endif  // PLATFORM_HOST_STORAGE_HOST_STORAGE_H_
