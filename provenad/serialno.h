// Device serial number and hardware id: the factory values from the two
// storage drivers, the cached or generated fallback serial, and where they
// are published (system properties and the USB gadget).
//
// Storage requests (little-endian records in the caller's memory, one
// request per open of the device, which is opened O_RDWR):
//
// "/dev/vxnand_sys_storage", ioctl 0x40046403:
//   0  u32 tag     0x41444E53 ("SNDA"), unchanged
//   4  u32 length  512, unchanged
//   8  512 bytes   the serial-number sector:
//                    0-1  u16 length n of both copies
//                    2    the serial number (n bytes, 30 kept)
//                    192  the hardware id (n bytes, 32 kept)
//
// "/dev/vendor_storage", ioctl 0x40047601:
//   0  u32 tag     0x56524551, unchanged
//   4  u16 id      1, the serial-number item, unchanged
//   6  u16 length  512 (capacity) in, number of bytes stored out
//   8  512 bytes   the item's bytes
//
// Serial cache "/data/misc/wifi/serialno": the serial's bytes, no terminator
// and no newline.
#ifndef PROVENAD_SERIALNO_H_
#define PROVENAD_SERIALNO_H_

#include <cstdint>

constexpr int kIdBufSize = 33;      // 32 characters and the terminator
constexpr int kPropValueSize = 92;  // 91 characters and the terminator
constexpr int kServiceSerialLen = 10;

constexpr char kSysStorageDev[] = "/dev/vxnand_sys_storage";
constexpr char kVendorStorageDev[] = "/dev/vendor_storage";
constexpr char kSerialCachePath[] = "/data/misc/wifi/serialno";
constexpr char kUsbSysfsSerial[] = "/sys/class/android_usb/android0/iSerial";
constexpr char kUsbConfigfsSerial[] =
    "/config/usb_gadget/g1/strings/0x409/serialnumber";

// Process-wide identity buffers, always NUL-terminated; an empty string
// means no value.
extern char sn_buf_idb[kIdBufSize];        // factory serial, <= 30 chars
extern char hid_buf[kIdBufSize];           // hardware id, <= 32 chars
extern char generated_sn_buf[kIdBufSize];  // cached or generated serial

// Where the serial cache is read and written: kSerialCachePath, except in
// tests that run without a device root. The cache is only used as a regular
// file reached without a symbolic link on the way; anything else is logged
// and treated as no cache.
extern const char* serial_cache_path;

// Logs |tag|, then "%x %x %x %x" for each group of four words starting at
// 0, 4, 8, ... below |count|. |words| must hold |count| rounded up to a
// multiple of four.
void vxnand_print_hex_data(const char* tag, const uint32_t* words, int count);

// Fills sn_buf_idb (resp. hid_buf) from the system storage sector. Returns 0,
// or -1 when the device cannot be opened or the request fails (the buffer is
// then empty).
int vxnand_sys_storage_test_sn();
int vxnand_sys_storage_test_hid();

// Fills sn_buf_idb from the vendor storage, falling back to the system
// storage when that has no serial. Always returns 0.
int vendor_storage_read_sn();

// Copies the cached serial to |out| (which must hold wanted_len + 1 bytes)
// and returns 0 when the cache holds exactly |wanted_len| bytes; else -1.
int get_serialno_cached(char* out, int wanted_len);

// Writes |sn| to the cache unless it already holds exactly |sn|. Returns 0,
// or -1 when the cache cannot be written.
int store_serialno(const char* sn);

// Fills |out| (kIdBufSize bytes) with a serial of |len| characters from
// A-Z and 0-9: the cached one when it has that length, else a new one, which
// is then cached. |len| outside 0..32 gives an empty |out|.
void generate_device_serialno(int len, char* out);

// Writes |sn| to the USB gadget's serial attribute (sysfs, else configfs).
// Returns 0, or -1 when neither can be opened or the write fails.
int write_serialno2kernel(const char* sn);

// Reads |key| into |value| (kPropValueSize bytes) and returns its length; an
// empty or missing property gives at most 91 bytes of |default_value| when
// that is not null.
int property_get(const char* key, char* value, const char* default_value);

// Sets a system property; returns the platform's result.
int property_set(const char* key, const char* value);

#endif  // PROVENAD_SERIALNO_H_
