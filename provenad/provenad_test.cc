// End to end: the real provenad executable boots inside a throw-away device
// root (the logic itself is tested in-process, without root, by
// serialno_test and boot_tasks_test). The device root is a
// temporary directory that a forked child enters with chroot after making its
// own private mount namespace, so nothing outside the temporary directory is
// seen or changed. The host's /usr is bound read-only inside the root for the
// dynamic loader and libraries; everything the service touches ("/data",
// "/metadata", "/oem", "/proc/cmdline", the USB gadget attributes, the two
// storage images and the property store) is fresh for every test.
// These are the identity cases (serial number, hardware id, USB gadget,
// secure boot) and the settings file and log; the OEM copy has its own file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "host_storage.h"
#include "provenad/testing/provenad_device_root.h"

namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::Not;
using provenad_testing::kCache;
using provenad_testing::kSysfsSerial;
using provenad_testing::kConfigfsSerial;
using provenad_testing::LogLine;
using provenad_testing::ProvenadTest;
using provenad_testing::IsGeneratedSerial;

// ---- serial number -------------------------------------------------------

TEST_F(ProvenadTest, FactorySerialChain) {
  // 26 letters, 10 digits and 4 more letters make 40 characters; the 30 that are kept end in
  // "0123".
  const std::string forty = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcd";
  struct Case {
    const char* name;
    bool vendor_present;
    std::string vendor_item;  // bytes of item 1, used when |has_item|
    bool has_item;
    std::string sys_serial;  // empty: no system storage device
    std::string expected;
    std::vector<std::string> expected_log;
  } cases[] = {
      {"vendor 16 bytes",
       true,
       "VSN0123456789ABC",
       true,
       "SYSSERIAL1",
       "VSN0123456789ABC",
       {"vendor read sn_buf_idb:VSN0123456789ABC"}},
      {"vendor 40 bytes keeps 30",
       true,
       forty,
       true,
       "",
       forty.substr(0, 30),
       {"vendor read sn_buf_idb:" + forty.substr(0, 30)}},
      {"vendor length 0 falls back",
       true,
       "",
       true,
       "SYSSERIAL1",
       "SYSSERIAL1",
       {"----vendor read sn error,try tarnwick----", "sndata:"}},
      {"vendor without the item",
       true,
       "",
       false,
       "SYSSERIAL1",
       "SYSSERIAL1",
       {"vendor read error", "----vendor read sn error,try tarnwick----"}},
      {"no vendor device",
       false,
       "",
       false,
       "SYSSERIAL1",
       "SYSSERIAL1",
       {"vendor_storage open fail",
        "----vendor read sn error,try tarnwick----"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    if (c.vendor_present) {
      // Item 7 is there in each case with a vendor device, so the serial has to be picked by its
      // item id and not by its position. In the case without the item, the device opens but the
      // request fails.
      SetVendorImage(host_storage::VendorStorageItem(7, "unrelated item") +
                     (c.has_item
                          ? host_storage::VendorStorageItem(
                                host_storage::kVendorSnItem, c.vendor_item)
                          : ""));
    }
    if (!c.sys_serial.empty()) {
      // The first argument is the length stored at the start of the sector; the reader copies no
      // more bytes than it states.
      SetSysImage(host_storage::SysStorageImage(
          static_cast<uint16_t>(c.sys_serial.size()), c.sys_serial, "HID"));
    }
    ASSERT_EQ(Boot(), 0);
    EXPECT_EQ(Prop("sys.serialno"), c.expected);
    EXPECT_EQ(ReadFile(kSysfsSerial), c.expected);
    int at = 0;
    for (const std::string& text : c.expected_log) {
      // Each search starts at the previous hit, which enforces the order. A miss gives a negative
      // index that must not be used as the next start, hence the break.
      at = Find(text, at);
      EXPECT_GE(at, 0) << "missing in order: " << text;
      if (at < 0) break;
    }
    EXPECT_GE(Find("get serialno from idb,serialno = " + c.expected), 0);
    // The fallback serial is cached even when a factory serial exists.
    EXPECT_TRUE(IsGeneratedSerial(ReadFile(kCache)));
  }
}

TEST_F(ProvenadTest, SystemStorageSectorGivesSerialAndHardwareId) {
  // The trailing X and Y characters lie beyond the limits of 30 for the serial and 32 for the
  // hardware id, so any of them in a property shows a missing cap. The stored length of 40 applies
  // to both fields and exceeds both limits.
  const std::string serial = "S123456789S123456789S123456789XXXXXXXXXX";  // 40
  const std::string hid = "H123456789H123456789H123456789HHYYYYYYYY";     // 40
  SetSysImage(host_storage::SysStorageImage(40, serial, hid));
  ASSERT_EQ(Boot(), 0);
  EXPECT_EQ(Prop("persist.sys.hid"), hid.substr(0, 32));
  EXPECT_EQ(Prop("sys.serialno"), serial.substr(0, 30));
  EXPECT_GE(Find("Get HID data:" + hid.substr(0, 32)), 0);

  // The first 32 bytes of the sector are dumped as words, little-endian:
  // 28 00 'S' '1' | '2' '3' '4' '5' | ...
  const int dump = Find("hiddata:");
  ASSERT_GE(dump, 0);
  const std::vector<std::string> texts = Texts();
  // Eight words are logged four to a line, so two lines must follow the tag before they can be
  // indexed.
  ASSERT_LT(dump + 2, static_cast<int>(texts.size()));
  EXPECT_EQ(texts[dump + 1], "31530028 35343332 39383736 33323153");
  // This line covers sector bytes 16 to 31. The serial starts at byte 2, so byte 16 is its
  // character 14, and "4567" read little-endian gives 37363534.
  EXPECT_EQ(texts[dump + 2], "37363534 31533938 35343332 39383736");
  // With no vendor image set, the serial comes from a second request to the same device, which
  // logs a dump under its own tag.
  EXPECT_GE(Find("sndata:"), 0);
}

TEST_F(ProvenadTest, HardwareIdIsEmptyWhenTheSectorCannotBeRead) {
  struct Case {
    const char* name;
    bool present;
    std::string image;
    std::string message;
  } cases[] = {
      {"no device", false, "", "vxnand_sys_storage open fail"},
      {"unreadable sector", true, "short", "get hid SLOGE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    if (c.present) SetSysImage(c.image);
    ASSERT_EQ(Boot(), 0);
    EXPECT_EQ(Prop("persist.sys.hid"), "");
    EXPECT_GE(Find(c.message), 0);
    // The label is logged even when there is no id to follow it.
    EXPECT_GE(Find("Get HID data:"), 0);
    // No factory serial anywhere: the generated one is used.
    EXPECT_TRUE(IsGeneratedSerial(Prop("sys.serialno")));
  }
}

TEST_F(ProvenadTest, GeneratedSerialIsCachedAndKeptAcrossBoots) {
  ASSERT_EQ(Boot(), 0);
  const std::string serial = Prop("sys.serialno");
  EXPECT_TRUE(IsGeneratedSerial(serial)) << serial;
  EXPECT_EQ(ReadFile(kCache), serial);
  // The cache is created with 0666 less the umask, and a umask of 022 leaves 0644.
  EXPECT_EQ(Stat(kCache).st_mode & 07777, 0644u) << "default permissions";
  EXPECT_GE(Find("-----using time as seed----"), 0);
  EXPECT_GE(Find("---------------------------------buffer serialno =" + serial +
                 " in /data/misc/wifi/serialno done"),
            0);
  // Configfs is tried only if opening the sysfs attribute fails, so it stays empty here.
  EXPECT_EQ(ReadFile(kConfigfsSerial), "") << "sysfs attribute was present";

  // Next boot: same serial, nothing generated or rewritten.
  ASSERT_EQ(Boot(), 0);
  EXPECT_EQ(Prop("sys.serialno"), serial);
  EXPECT_EQ(ReadFile(kCache), serial);
  EXPECT_GE(Find("----------serianno =" + serial), 0);
  // The first boot did log this line, so the check relies on Texts() holding the latest boot
  // alone.
  EXPECT_THAT(Texts(), Not(Contains("-----using time as seed----")));
}

// The service wants exactly 10 characters and looks at nothing but the length, so any 10-byte
// content is accepted as it stands.
TEST_F(ProvenadTest, CacheOfTheRightLengthIsReusedOtherwiseReplaced) {
  struct Case {
    const char* name;
    std::string cache;
    bool reused;
  } cases[] = {
      {"10 bytes reused", "CACHED0001", true},
      {"12 bytes replaced", "CACHED000123", false},
      {"9 bytes replaced", "CACHED000", false},
      {"empty replaced", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    WriteFile(kCache, c.cache);
    ASSERT_EQ(Boot(), 0);
    const std::string serial = Prop("sys.serialno");
    if (c.reused) {
      EXPECT_EQ(serial, c.cache);
      EXPECT_THAT(Texts(), Not(Contains("-----using time as seed----")));
    } else {
      EXPECT_TRUE(IsGeneratedSerial(serial)) << serial;
      // The logged length is the number of bytes read from the file, so the empty cache reports 0
      // and the 12-byte one reports 12.
      EXPECT_GE(Find("---get_serialno_cached,wanted len =10,but cached len =" +
                     std::to_string(c.cache.size())),
                0);
    }
    // This holds on both paths. For the 12-byte cache it also needs the truncation, since 10 new
    // characters over 12 old ones would leave two behind.
    EXPECT_EQ(ReadFile(kCache), serial);
  }
}

TEST_F(ProvenadTest, UnwritableCacheLeavesSerialUnstored) {
  // Storing can create the cache file but not its directory, so the open fails as missing and not
  // as refused.
  fs::remove_all(Path("data/misc/wifi"));
  ASSERT_EQ(Boot(), 0);
  // A failed store does not affect the serial already in the buffer, which is published all the
  // same. With no cache, the next boot would generate again.
  EXPECT_TRUE(IsGeneratedSerial(Prop("sys.serialno")));
  EXPECT_GE(Find("----------------------open /data/misc/wifi/serialno failed."),
            0);
  EXPECT_FALSE(Exists(kCache));
}

TEST_F(ProvenadTest, PlantedCacheLinkIsRefusedAndTheSerialStillPublished) {
  WriteFile("outside/victim", "precious");
  // The link sits at the cache path itself, so the O_NOFOLLOW open fails with ELOOP. That counts
  // as refused, both when the cache is read and when the new serial is stored.
  fs::create_symlink("/outside/victim", Path(kCache));
  ASSERT_EQ(Boot(), 0);
  EXPECT_EQ(ReadFile("outside/victim"), "precious");
  EXPECT_GE(Find("----------------------refuse /data/misc/wifi/serialno, a "
                 "link or not a regular file."),
            0);
  // The refusal is logged in addition to the general open failure, so both lines are expected.
  EXPECT_GE(Find("----------------------open /data/misc/wifi/serialno failed."),
            0);
  const std::string serial = Prop("sys.serialno");
  EXPECT_TRUE(IsGeneratedSerial(serial)) << serial;
  EXPECT_EQ(ReadFile(kSysfsSerial), serial);
}

TEST_F(ProvenadTest, VendorDumpStaysInsideTheDataField) {
  // length/4 + 3 words would run past the 512 bytes; the dump ends there.
  SetVendorImage(host_storage::VendorStorageItem(host_storage::kVendorSnItem,
                                                 std::string(512, 'A')));
  ASSERT_EQ(Boot(), 0);
  const std::vector<std::string> texts = Texts();
  const int dump = Find("vendor read:");
  ASSERT_GE(dump, 0);
  int words_lines = 0;
  // Only unbroken full lines are counted; the first line with any other text ends the run.
  for (int i = dump + 1; i < static_cast<int>(texts.size()) &&
                         texts[i] == "41414141 41414141 41414141 41414141";
       ++i) {
    ++words_lines;
  }
  // 128 words at four to a line are 32 lines.
  EXPECT_EQ(words_lines, 128 / 4);
  // The dump shows the whole field, but the serial itself is still cut to 30 characters.
  EXPECT_EQ(Prop("sys.serialno"), std::string(30, 'A'));

  // A 16-byte item: 16/4 + 3 = 7 words, printed as two whole groups.
  Fresh();
  SetVendorImage(host_storage::VendorStorageItem(host_storage::kVendorSnItem,
                                                 "0123456789ABCDEF"));
  ASSERT_EQ(Boot(), 0);
  const int at = Find("vendor read:");
  ASSERT_GE(at, 0);
  EXPECT_EQ(Texts()[at + 1], "33323130 37363534 42413938 46454443");
  // Words 4 to 7 are zero because the request is cleared before the call, and %x prints a zero
  // word as a single 0. The group is completed although only 7 words were asked for.
  EXPECT_EQ(Texts()[at + 2], "0 0 0 0");
  // The serial line following at once shows that no third group was printed.
  EXPECT_EQ(Texts()[at + 3], "vendor read sn_buf_idb:0123456789ABCDEF");
}

// ---- USB gadget ----------------------------------------------------------

TEST_F(ProvenadTest, UsbSerialGoesToSysfsElseConfigfs) {
  // A 10-byte cache is reused, which gives this test a fixed serial to compare in all three boots.
  WriteFile(kCache, "USBSERIAL0");
  ASSERT_EQ(Boot(), 0);
  EXPECT_EQ(ReadFile(kSysfsSerial), "USBSERIAL0");
  EXPECT_EQ(ReadFile(kConfigfsSerial), "");

  // The cache and the configfs attribute stay in place, so this boot differs from the first only
  // in the missing sysfs attribute.
  fs::remove(Path(kSysfsSerial));
  ASSERT_EQ(Boot(), 0);
  EXPECT_FALSE(Exists(kSysfsSerial)) << "the attribute is never created";
  EXPECT_EQ(ReadFile(kConfigfsSerial), "USBSERIAL0");
  const int open_fail = Find(
      "Unable to open path (/sys/class/android_usb/android0/iSerial),error "
      "is(No such file or directory)");
  ASSERT_GE(open_fail, 0);
  // The failure and the switch to the second path must be adjacent lines.
  EXPECT_EQ(Texts()[open_fail + 1],
            "try /config/usb_gadget/g1/strings/0x409/serialnumber");

  fs::remove(Path(kConfigfsSerial));
  ASSERT_EQ(Boot(), 0);
  EXPECT_GE(Find("Unable to open path "
                 "(/config/usb_gadget/g1/strings/0x409/serialnumber),error "
                 "is(No such file or directory)"),
            0);
  EXPECT_FALSE(Exists(kConfigfsSerial));
  // With both attributes gone the USB write fails, yet the boot returns 0 and the property is
  // still set.
  EXPECT_EQ(Prop("sys.serialno"), "USBSERIAL0");
}

// ---- secure boot ---------------------------------------------------------

TEST_F(ProvenadTest, SecureBootFromCommandLine) {
  // A readable command line without the key counts as "false", whereas one that cannot be opened
  // leaves the property unset, so readers can tell "not secure" from "not known".
  struct Case {
    const char* name;
    const char* cmdline;   // null: no /proc/cmdline
    const char* expected;  // null: property left unset
    const char* message;
  } cases[] = {
      {"key in the middle", "console=ttyS0 SecureBootCheckOk=1 quiet\n", "true",
       "------detect SecureBoot-----"},
      {"key at the end", "quiet SecureBootCheckOk=1", "true",
       "------detect SecureBoot-----"},
      {"value 0", "quiet SecureBootCheckOk=0\n", "false",
       "------detect not SecureBoot---"},
      {"no key", "console=ttyS0 quiet\n", "false",
       "------detect not SecureBoot---"},
      {"no command line", nullptr, nullptr,
       "------detect_secure_boot() open /proc/cmdline failed!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    if (c.cmdline == nullptr) {
      fs::remove(Path("proc/cmdline"));
    } else {
      WriteFile("proc/cmdline", c.cmdline);
    }
    ASSERT_EQ(Boot(), 0);
    if (c.expected == nullptr) {
      EXPECT_FALSE(HasProp("sys.secureboot"));
    } else {
      EXPECT_EQ(Prop("sys.secureboot"), c.expected);
    }
    EXPECT_GE(Find(c.message), 0);
  }
}

TEST_F(ProvenadTest, SecureBootKeyBeyondTheReadLimitIsNotSeen) {
  // Only the first 2047 bytes of the command line are looked at.
  WriteFile("proc/cmdline", std::string(2040, 'x') + " SecureBootCheckOk=1");
  ASSERT_EQ(Boot(), 0);
  EXPECT_EQ(Prop("sys.secureboot"), "false");
}

// ---- settings file, logging, missing everything ---------------------------

TEST_F(ProvenadTest, ViewCtsFileByteForByte) {
  const std::string expected =
      "[android.view.cts]\nview_cts=0\nbig_scale=0\n"
      "[android.autofillservice.cts]\nis_auto_fill=0\n";
  // The old file is longer than the 87 expected bytes, so a write without truncation would leave
  // '#' characters at the end.
  WriteFile("metadata/view_cts.ini", std::string(300, '#'));
  // The first boot replaces foreign content and the second the service's own file; both must give
  // the same bytes and mode.
  for (int boot = 0; boot < 2; ++boot) {
    SCOPED_TRACE(boot);
    ASSERT_EQ(Boot(), 0);
    EXPECT_EQ(ReadFile("metadata/view_cts.ini"), expected);
    EXPECT_EQ(Stat("metadata/view_cts.ini").st_mode & 07777, 0776u);
  }
}

TEST_F(ProvenadTest, LogGoesToTheSystemBufferWithItsPriorities) {
  // The copy has to be enabled because the one debug line expected below is logged during it.
  SetProp("ro.boot.copy_oem", "true");
  WriteFile("oem/pre_set_del/media/a.mp3", "x");
  ASSERT_EQ(Boot(), 0);
  const std::vector<LogLine> log = Log();
  // front() on an empty vector is undefined, so the test has to stop here if nothing was logged.
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.front().text,
            "----------------running provenad---------------");
  int debug_lines = 0;
  for (const LogLine& line : log) {
    SCOPED_TRACE(line.text);
    EXPECT_EQ(line.buffer, 3);  // the system log buffer
    EXPECT_EQ(line.tag, "Provenad");
    if (line.text == "set files can be deleted.") {
      // Priority 3 is ANDROID_LOG_DEBUG and 6, expected for the other lines, is ANDROID_LOG_ERROR.
      // Progress messages therefore carry error priority as well.
      EXPECT_EQ(line.priority, 3);
      ++debug_lines;
    } else {
      EXPECT_EQ(line.priority, 6);
    }
  }
  // Once for data/media; the partition root is left alone.
  EXPECT_EQ(debug_lines, 1);
}

TEST_F(ProvenadTest, EverythingMissingStillExitsZero) {
  // /usr is not in this list because the executable still needs its loader and libraries to start.
  for (const char* rel : {"data", "metadata", "oem", "proc", "sys", "config"}) {
    fs::remove_all(Path(rel));
  }
  SetProp("ro.boot.copy_oem", "true");
  ASSERT_EQ(Boot(), 0);
  // The list is a subset in order, and other lines may come between. The system storage failure
  // appears twice, first for the hardware id and then for the serial fallback, and the copy
  // message appears before and after the two trees.
  const std::vector<std::string> expected_in_order = {
      "----------------running provenad---------------",
      "vxnand_sys_storage open fail",
      "Get HID data:",
      "--------------------------[/data/misc/wifi/serialno] has not been "
      "created",
      "-----using time as seed----",
      "----------------------open /data/misc/wifi/serialno failed.",
      "vendor_storage open fail",
      "----vendor read sn error,try tarnwick----",
      "vxnand_sys_storage open fail",
      "Unable to open path "
      "(/config/usb_gadget/g1/strings/0x409/serialnumber),error is(No such "
      "file or directory)",
      "------detect_secure_boot() open /proc/cmdline failed!",
      "---do bootup copy oem---",
      "opendir /oem/pre_set_del fail",
      "opendir /oem/pre_set fail",
      "---do bootup copy oem---",
      "----------------------open /metadata/view_cts_ini failed",
  };
  int at = 0;
  for (const std::string& text : expected_in_order) {
    const int found = Find(text, at);
    EXPECT_GE(found, 0) << "missing in order: " << text;
    // Moving one past the hit keeps a repeated text from matching the same line twice. After a
    // miss the position stays put, so the remaining texts are still checked.
    if (found >= 0) at = found + 1;
  }
  // The settings file is the last step, so nothing may be logged after its failure.
  EXPECT_EQ(Texts().back(),
            "----------------------open /metadata/view_cts_ini failed");
  EXPECT_EQ(Prop("persist.sys.hid"), "");
  EXPECT_TRUE(IsGeneratedSerial(Prop("sys.serialno")));
  EXPECT_FALSE(HasProp("sys.secureboot"));
}

}  // namespace
