// End to end: the real provenad executable boots inside a throw-away device
// root (the logic itself is tested in-process, without root, by
// serialno_test and boot_tasks_test). The device root is a
// temporary directory that a forked child enters with chroot after making its
// own private mount namespace, so nothing outside the temporary directory is
// seen or changed. The host's /usr is bound read-only inside the root for the
// dynamic loader and libraries; everything the service touches ("/data",
// "/metadata", "/oem", "/proc/cmdline", the USB gadget attributes, the two
// storage images and the property store) is fresh for every test.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "host_storage.h"
#include "provenad/serialno.h"
#include "provenad/testing/provenad_testing.h"

namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::Not;

constexpr char kPropDir[] = "dev/__properties__";
constexpr char kLogFile[] = "provenad.log";
constexpr char kCache[] = "data/misc/wifi/serialno";
constexpr char kSysfsSerial[] = "sys/class/android_usb/android0/iSerial";
constexpr char kConfigfsSerial[] =
    "config/usb_gadget/g1/strings/0x409/serialnumber";

// One record of the log: "<buffer> <priority> <tag>: <text>".
struct LogLine {
  int buffer;
  int priority;
  std::string tag;
  std::string text;
};

// True when the mount at "/" (as this process sees it) is shared with other
// namespaces, from /proc/self/mountinfo; sets |known| to false when that
// cannot be read.
bool RootMountIsShared(bool* known) {
  *known = false;
  std::ifstream in("/proc/self/mountinfo");
  std::string line;
  while (std::getline(in, line)) {
    // "<id> <parent> <dev> <root> <mount point> <options> <optional>... - ..."
    std::istringstream fields(line);
    std::string id, parent, dev, root, mount_point;
    fields >> id >> parent >> dev >> root >> mount_point;
    if (mount_point != "/") continue;
    *known = true;
    const size_t end = line.find(" - ");
    return line.substr(0, end).find(" shared:") != std::string::npos;
  }
  return false;
}

// In a fresh mount namespace, makes every mount private so that nothing
// mounted afterwards reaches the machine's own namespace. Where "/" is not a
// mount point (a plain chroot) it first becomes one: "/" is bound onto
// itself and entered through "/..", which crosses into the mount stacked on
// the root. That bind is undone (and refused) when the chroot's mount is
// shared, since it would then show up outside. Returns an empty string, or
// why it cannot be done; used in forked children only.
std::string EnterPrivateMountNamespace() {
  if (unshare(CLONE_NEWNS) != 0) {
    return std::string("unshare(CLONE_NEWNS) is refused: ") +
           std::strerror(errno);
  }
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0) {
    return "";
  }
  if (errno != EINVAL) {
    return std::string("making the mounts private is refused: ") +
           std::strerror(errno);
  }
  // A single (not recursive) bind first: it has no submounts, so undoing it
  // touches nothing else.
  if (mount("/", "/", nullptr, MS_BIND, nullptr) != 0) {
    return std::string("/ is not a mount point and cannot be bound onto "
                       "itself: ") +
           std::strerror(errno);
  }
  bool known = false;
  const bool shared = RootMountIsShared(&known);
  if (umount2("/..", MNT_DETACH) != 0) {
    return std::string("cannot undo the trial bind of /: ") +
           std::strerror(errno);
  }
  if (!known) {
    return "/ is not a mount point and /proc/self/mountinfo cannot tell "
           "whether its mount is shared";
  }
  if (shared) {
    return "/ is not a mount point and the mount holding it is shared with "
           "other namespaces";
  }
  if (mount("/", "/", nullptr, MS_BIND | MS_REC, nullptr) != 0 ||
      chdir("/..") != 0 || chroot(".") != 0 || chdir("/") != 0 ||
      mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return std::string("making / a private mount point failed: ") +
           std::strerror(errno);
  }
  return "";
}

// Why the device root cannot be made here, or empty when it can: every step
// it needs is tried in a child, which reports the first failure.
std::string NamespaceUnavailableReason() {
  if (geteuid() != 0) {
    return "not root: a private mount namespace and chroot need root";
  }
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return std::string("pipe: ") + std::strerror(errno);
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipe_fds[0]);
    const std::string why = EnterPrivateMountNamespace();
    if (!why.empty() && write(pipe_fds[1], why.data(), why.size()) < 0) {
      _exit(2);
    }
    _exit(why.empty() ? 0 : 1);
  }
  close(pipe_fds[1]);
  std::string why;
  char buf[256];
  ssize_t n;
  while (pid > 0 && (n = read(pipe_fds[0], buf, sizeof(buf))) > 0) {
    why.append(buf, static_cast<size_t>(n));
  }
  close(pipe_fds[0]);
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    return why.empty() ? "the namespace check did not finish" : why;
  }
  return "";
}

class ProvenadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static const std::string why = NamespaceUnavailableReason();
    if (!why.empty()) {
      // CI has the rights these tests need; there a skip would hide a gap.
      const char* ci = std::getenv("CI");
      if (ci != nullptr && *ci != '\0') FAIL() << why << " (CI must run these)";
      GTEST_SKIP() << "provenad device-root tests skipped: " << why;
    }
    dir_ = std::make_unique<provenad_testing::TempDir>("provenad_root");
    ASSERT_FALSE(dir_->path().empty());
    root_ = dir_->path();
    for (const char* dir :
         {"data/misc/wifi", "metadata", "oem", "proc", "dev/__properties__",
          "sys/class/android_usb/android0",
          "config/usb_gadget/g1/strings/0x409", "usr"}) {
      fs::create_directories(root_ / dir);
    }
    for (const char* lib : {"lib", "lib64", "lib32"}) {
      if (fs::exists(fs::path("/") / lib)) {
        fs::create_directory_symlink(std::string("usr/") + lib, root_ / lib);
      }
    }
    WriteFile("provenad", "");  // mount point for the executable
    WriteFile(kSysfsSerial, "");
    WriteFile(kConfigfsSerial, "");
    WriteFile("proc/cmdline", "console=ttyS0 quiet\n");
  }

  void TearDown() override {
    dir_.reset();
    root_.clear();
  }

  // Starts over with a new device root, for tables of cases.
  void Fresh() {
    TearDown();
    SetUp();
  }

  fs::path Path(const std::string& rel) const { return root_ / rel; }

  void WriteFile(const std::string& rel, const std::string& bytes) {
    dir_->Write(rel, bytes);
  }
  std::string ReadFile(const std::string& rel) const { return dir_->Read(rel); }
  bool Exists(const std::string& rel) const { return dir_->Exists(rel); }

  struct stat Stat(const std::string& rel) const {
    struct stat st = {};
    EXPECT_EQ(lstat(Path(rel).c_str(), &st), 0) << rel;
    return st;
  }

  void SetProp(const std::string& name, const std::string& value) {
    WriteFile(std::string(kPropDir) + "/" + name, value);
  }
  bool HasProp(const std::string& name) const {
    return Exists(std::string(kPropDir) + "/" + name);
  }
  std::string Prop(const std::string& name) const {
    EXPECT_TRUE(HasProp(name)) << name;
    return ReadFile(std::string(kPropDir) + "/" + name);
  }

  void SetVendorImage(const std::string& image) {
    WriteFile("dev/vendor_storage", image);
  }
  void SetSysImage(const std::string& image) {
    WriteFile("dev/vxnand_sys_storage", image);
  }

  // Boots once: runs provenad in the device root (in a forked child) and
  // returns its exit status, or -1 when it did not exit normally. The log of
  // this run replaces that of the previous one.
  int Boot() {
    std::error_code ec;
    fs::remove(Path(kLogFile), ec);
    const std::string binary = PROVENAD_BINARY;
    const std::string root = root_.string();
    const pid_t pid = fork();
    if (pid == 0) {
      auto die = [](const char* what) {
        std::fprintf(stderr, "device root: %s: %s\n", what,
                     std::strerror(errno));
        _exit(127);
      };
      const std::string why = EnterPrivateMountNamespace();
      if (!why.empty()) {
        std::fprintf(stderr, "device root: %s\n", why.c_str());
        _exit(127);
      }
      const std::string usr = root + "/usr";
      if (mount("/usr", usr.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0 ||
          mount(nullptr, usr.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY,
                nullptr) != 0) {
        die("bind /usr");
      }
      const std::string exe = root + "/provenad";
      if (mount(binary.c_str(), exe.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        die("bind provenad");
      }
#if defined(__SANITIZE_ADDRESS__)
      // The sanitizer runtime reads its own process entries under /proc;
      // give it those (and nothing else of /proc) through links to a private
      // pid-only proc instance, so the leak checker works inside the root.
      const std::string proc_real = root + "/proc_real";
      mkdir(proc_real.c_str(), 0555);
      mkdir((root + "/proc").c_str(), 0555);
      if (mount("proc", proc_real.c_str(), "proc",
                MS_NOSUID | MS_NODEV | MS_NOEXEC, "subset=pid") != 0) {
        die("mount proc for the sanitizer");
      }
      const std::string self = std::to_string(getpid());
      const std::string links[2][2] = {
          {"/proc_real/self", root + "/proc/self"},
          {"/proc_real/" + self, root + "/proc/" + self}};
      for (const auto& link : links) {
        if (symlink(link[0].c_str(), link[1].c_str()) != 0 && errno != EEXIST) {
          die("link proc for the sanitizer");
        }
      }
#endif
      if (chroot(root.c_str()) != 0 || chdir("/") != 0) die("chroot");
      umask(022);
      char log_env[] = "ANDROID_LOG_FILE=/provenad.log";
      char* envp[] = {log_env, nullptr};
      char exe_path[] = "/provenad";
#if defined(PROVENAD_EMULATOR)
      // A cross build: the executable is the target's, started through the
      // emulator rather than a machine-wide binfmt setting.
      char emulator[] = PROVENAD_EMULATOR;
      char* argv[] = {emulator, exe_path, nullptr};
      execve(emulator, argv, envp);
#else
      char arg0[] = "provenad";
      char* argv[] = {arg0, nullptr};
      execve(exe_path, argv, envp);
#endif
      die("execve");
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::vector<LogLine> Log() const {
    std::vector<LogLine> lines;
    std::istringstream in(ReadFile(kLogFile));
    std::string raw;
    while (std::getline(in, raw)) {
      LogLine line;
      std::istringstream fields(raw);
      fields >> line.buffer >> line.priority;
      const size_t tag_start = raw.find(' ', raw.find(' ') + 1) + 1;
      const size_t colon = raw.find(": ", tag_start);
      if (colon == std::string::npos) {
        ADD_FAILURE() << "bad log record: " << raw;
        continue;
      }
      line.tag = raw.substr(tag_start, colon - tag_start);
      line.text = raw.substr(colon + 2);
      lines.push_back(line);
    }
    return lines;
  }

  // The texts of this boot's log, in order.
  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (const LogLine& line : Log()) texts.push_back(line.text);
    return texts;
  }

  // Index of the first text equal to |text| at or after |from|, or -1.
  int Find(const std::string& text, int from = 0) const {
    const std::vector<std::string> texts = Texts();
    for (int i = from; i < static_cast<int>(texts.size()); ++i) {
      if (texts[i] == text) return i;
    }
    return -1;
  }

  std::unique_ptr<provenad_testing::TempDir> dir_;
  fs::path root_;  // dir_'s path, empty before SetUp
};

// A serial the service made up: 10 characters from A-Z and 0-9.
bool IsGeneratedSerial(const std::string& s) {
  if (s.size() != 10) return false;
  for (char c : s) {
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

// ---- serial number -------------------------------------------------------

TEST_F(ProvenadTest, FactorySerialChain) {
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
      SetVendorImage(host_storage::VendorStorageItem(7, "unrelated item") +
                     (c.has_item
                          ? host_storage::VendorStorageItem(
                                host_storage::kVendorSnItem, c.vendor_item)
                          : ""));
    }
    if (!c.sys_serial.empty()) {
      SetSysImage(host_storage::SysStorageImage(
          static_cast<uint16_t>(c.sys_serial.size()), c.sys_serial, "HID"));
    }
    ASSERT_EQ(Boot(), 0);
    EXPECT_EQ(Prop("sys.serialno"), c.expected);
    EXPECT_EQ(ReadFile(kSysfsSerial), c.expected);
    int at = 0;
    for (const std::string& text : c.expected_log) {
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
  ASSERT_LT(dump + 2, static_cast<int>(texts.size()));
  EXPECT_EQ(texts[dump + 1], "31530028 35343332 39383736 33323153");
  EXPECT_EQ(texts[dump + 2], "37363534 31533938 35343332 39383736");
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
  EXPECT_EQ(Stat(kCache).st_mode & 07777, 0644u) << "default permissions";
  EXPECT_GE(Find("-----using time as seed----"), 0);
  EXPECT_GE(Find("---------------------------------buffer serialno =" + serial +
                 " in /data/misc/wifi/serialno done"),
            0);
  EXPECT_EQ(ReadFile(kConfigfsSerial), "") << "sysfs attribute was present";

  // Next boot: same serial, nothing generated or rewritten.
  ASSERT_EQ(Boot(), 0);
  EXPECT_EQ(Prop("sys.serialno"), serial);
  EXPECT_EQ(ReadFile(kCache), serial);
  EXPECT_GE(Find("----------serianno =" + serial), 0);
  EXPECT_THAT(Texts(), Not(Contains("-----using time as seed----")));
}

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
      EXPECT_GE(Find("---get_serialno_cached,wanted len =10,but cached len =" +
                     std::to_string(c.cache.size())),
                0);
    }
    EXPECT_EQ(ReadFile(kCache), serial);
  }
}

TEST_F(ProvenadTest, UnwritableCacheLeavesSerialUnstored) {
  fs::remove_all(Path("data/misc/wifi"));
  ASSERT_EQ(Boot(), 0);
  EXPECT_TRUE(IsGeneratedSerial(Prop("sys.serialno")));
  EXPECT_GE(Find("----------------------open /data/misc/wifi/serialno failed."),
            0);
  EXPECT_FALSE(Exists(kCache));
}

TEST_F(ProvenadTest, PlantedCacheLinkIsRefusedAndTheSerialStillPublished) {
  WriteFile("outside/victim", "precious");
  fs::create_symlink("/outside/victim", Path(kCache));
  ASSERT_EQ(Boot(), 0);
  EXPECT_EQ(ReadFile("outside/victim"), "precious");
  EXPECT_GE(Find("----------------------refuse /data/misc/wifi/serialno, a "
                 "link or not a regular file."),
            0);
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
  for (int i = dump + 1; i < static_cast<int>(texts.size()) &&
                         texts[i] == "41414141 41414141 41414141 41414141";
       ++i) {
    ++words_lines;
  }
  EXPECT_EQ(words_lines, 128 / 4);
  EXPECT_EQ(Prop("sys.serialno"), std::string(30, 'A'));

  // A 16-byte item: 16/4 + 3 = 7 words, printed as two whole groups.
  Fresh();
  SetVendorImage(host_storage::VendorStorageItem(host_storage::kVendorSnItem,
                                                 "0123456789ABCDEF"));
  ASSERT_EQ(Boot(), 0);
  const int at = Find("vendor read:");
  ASSERT_GE(at, 0);
  EXPECT_EQ(Texts()[at + 1], "33323130 37363534 42413938 46454443");
  EXPECT_EQ(Texts()[at + 2], "0 0 0 0");
  EXPECT_EQ(Texts()[at + 3], "vendor read sn_buf_idb:0123456789ABCDEF");
}

// ---- USB gadget ----------------------------------------------------------

TEST_F(ProvenadTest, UsbSerialGoesToSysfsElseConfigfs) {
  WriteFile(kCache, "USBSERIAL0");
  ASSERT_EQ(Boot(), 0);
  EXPECT_EQ(ReadFile(kSysfsSerial), "USBSERIAL0");
  EXPECT_EQ(ReadFile(kConfigfsSerial), "");

  fs::remove(Path(kSysfsSerial));
  ASSERT_EQ(Boot(), 0);
  EXPECT_FALSE(Exists(kSysfsSerial)) << "the attribute is never created";
  EXPECT_EQ(ReadFile(kConfigfsSerial), "USBSERIAL0");
  const int open_fail = Find(
      "Unable to open path (/sys/class/android_usb/android0/iSerial),error "
      "is(No such file or directory)");
  ASSERT_GE(open_fail, 0);
  EXPECT_EQ(Texts()[open_fail + 1],
            "try /config/usb_gadget/g1/strings/0x409/serialnumber");

  fs::remove(Path(kConfigfsSerial));
  ASSERT_EQ(Boot(), 0);
  EXPECT_GE(Find("Unable to open path "
                 "(/config/usb_gadget/g1/strings/0x409/serialnumber),error "
                 "is(No such file or directory)"),
            0);
  EXPECT_FALSE(Exists(kConfigfsSerial));
  EXPECT_EQ(Prop("sys.serialno"), "USBSERIAL0");
}

// ---- secure boot ---------------------------------------------------------

TEST_F(ProvenadTest, SecureBootFromCommandLine) {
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

// ---- OEM copy ------------------------------------------------------------

class OemCopyTest : public ProvenadTest {
 protected:
  void SetUp() override {
    ProvenadTest::SetUp();
    if (root_.empty()) return;
    WriteFile("oem/pre_set_del/media/a.mp3", "mp3 data");
    WriteFile("oem/pre_set_del/media/deep/er/c.ogg", Binary(1000));
    WriteFile("oem/pre_set_del/top.txt", "top");
    WriteFile("oem/pre_set/app/b.apk", "apk data");
    WriteFile("oem/pre_set/app/lib/x.so", "so");
    chmod(Path("oem/pre_set/app/b.apk").c_str(), 0600);
    // The partition root as the device has it.
    chmod(Path("data").c_str(), 0771);
    ASSERT_EQ(chown(Path("data").c_str(), 1000, 1000), 0);
  }

  // Bytes 0..255 repeated: zero bytes and more than one copy chunk.
  static std::string Binary(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i & 0xff);
    return s;
  }

  void ExpectModeOwner(const std::string& rel, mode_t mode, uid_t owner) {
    SCOPED_TRACE(rel);
    const struct stat st = Stat(rel);
    EXPECT_EQ(st.st_mode & 07777, mode);
    EXPECT_EQ(st.st_uid, owner);
    EXPECT_EQ(st.st_gid, owner);
  }

  bool Copied() const { return Exists("data/media/a.mp3"); }
};

TEST_F(OemCopyTest, RunsOnlyWhenEnabledOnTheFirstBoot) {
  struct Case {
    const char* name;
    const char* copy_oem;       // null: unset
    const char* first_booting;  // null: unset
    bool copied;
  } cases[] = {
      {"copy_oem unset", nullptr, nullptr, false},
      {"copy_oem false", "false", nullptr, false},
      {"copy_oem 1", "1", nullptr, false},
      {"first boot unset", "true", nullptr, true},
      {"first boot true", "true", "true", true},
      {"first boot empty", "true", "", true},
      {"not the first boot", "true", "false", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    if (c.copy_oem != nullptr) SetProp("ro.boot.copy_oem", c.copy_oem);
    if (c.first_booting != nullptr) {
      SetProp("persist.sys.first_booting", c.first_booting);
    }
    ASSERT_EQ(Boot(), 0);
    EXPECT_EQ(Copied(), c.copied);
    EXPECT_EQ(Exists("data/app/b.apk"), c.copied);
    EXPECT_EQ(Find("---do bootup copy oem---") >= 0, c.copied);
    // The service never writes the first-boot flag itself.
    if (c.first_booting == nullptr) {
      EXPECT_FALSE(HasProp("persist.sys.first_booting"));
    }
  }
}

TEST_F(OemCopyTest, CopiesBothTreesWithModesAndOwners) {
  SetProp("ro.boot.copy_oem", "true");
  ASSERT_EQ(Boot(), 0);

  EXPECT_EQ(ReadFile("data/media/a.mp3"), "mp3 data");
  EXPECT_EQ(ReadFile("data/media/deep/er/c.ogg"), Binary(1000));
  EXPECT_EQ(ReadFile("data/top.txt"), "top");
  EXPECT_EQ(ReadFile("data/app/b.apk"), "apk data");
  EXPECT_EQ(ReadFile("data/app/lib/x.so"), "so");

  for (const char* rel :
       {"data/media", "data/media/a.mp3", "data/media/deep",
        "data/media/deep/er", "data/media/deep/er/c.ogg", "data/top.txt"}) {
    ExpectModeOwner(rel, 0775, 1023);
  }
  for (const char* rel :
       {"data/app", "data/app/b.apk", "data/app/lib", "data/app/lib/x.so"}) {
    ExpectModeOwner(rel, 0775, 0);
  }
  // The partition root keeps its own mode and owner.
  ExpectModeOwner("data", 0771, 1000);
  // The sources are read, never changed.
  EXPECT_EQ(Stat("oem/pre_set/app/b.apk").st_mode & 07777, 0600u);

  EXPECT_GE(Find("--root_dir_abs_path =/data--"), 0);
  EXPECT_GE(Find("--subdir abs path =data/media"), 0);
  EXPECT_GE(Find("--file abs path =/data/media/a.mp3"), 0);
  EXPECT_GE(Find("start copy file,from a.mp3 to /data/media/a.mp3"), 0);
  EXPECT_GE(Find("Entry /oem/pre_set_del/media Successed . . ."), 0);
}

TEST_F(OemCopyTest, ExistingFilesAreOverwritten) {
  SetProp("ro.boot.copy_oem", "true");
  WriteFile("data/media/a.mp3", "an older and much longer copy of the file");
  WriteFile("data/app/b.apk", "old");
  WriteFile("data/keep.txt", "not from the presets");
  ASSERT_EQ(Boot(), 0);
  EXPECT_EQ(ReadFile("data/media/a.mp3"), "mp3 data");
  EXPECT_EQ(ReadFile("data/app/b.apk"), "apk data");
  EXPECT_EQ(ReadFile("data/keep.txt"), "not from the presets");
}

TEST_F(OemCopyTest, MissingSourceOnlyLogs) {
  SetProp("ro.boot.copy_oem", "true");
  fs::remove_all(Path("oem/pre_set_del"));
  ASSERT_EQ(Boot(), 0);
  EXPECT_GE(Find("opendir /oem/pre_set_del fail"), 0);
  EXPECT_FALSE(Exists("data/media"));
  EXPECT_EQ(ReadFile("data/app/b.apk"), "apk data");
  EXPECT_EQ(ReadFile("metadata/view_cts.ini").size(), 87u);
}

TEST_F(OemCopyTest, PlantedLinksAreNotFollowed) {
  // A media_rw-owned directory from an earlier boot may hold links that
  // point outside the partition.
  SetProp("ro.boot.copy_oem", "true");
  WriteFile("outside/victim", "precious");
  fs::create_directories(Path("data/media"));
  fs::create_symlink("/outside/victim", Path("data/media/a.mp3"));
  fs::create_directory_symlink("/outside", Path("data/app"));
  const struct stat before = Stat("outside/victim");
  ASSERT_EQ(Boot(), 0);
  EXPECT_EQ(ReadFile("outside/victim"), "precious");
  ExpectModeOwner("outside/victim", before.st_mode & 07777, 0);
  EXPECT_FALSE(Exists("outside/b.apk"));
  EXPECT_GE(Find("fopen /data/media/a.mp3 error"), 0);
  EXPECT_GE(Find("mkdir /data/app fail, Not a directory "), 0);
  // The rest of the level is still copied.
  EXPECT_EQ(ReadFile("data/media/deep/er/c.ogg"), Binary(1000));
}

TEST_F(OemCopyTest, LinksInThePresetsAreNotCopied) {
  SetProp("ro.boot.copy_oem", "true");
  WriteFile("outside/victim", "precious");
  WriteFile("outside/tree/secret", "secret");
  fs::create_symlink("/outside/victim", Path("oem/pre_set_del/media/l.mp3"));
  fs::create_directory_symlink("/outside/tree", Path("oem/pre_set/tree"));
  ASSERT_EQ(Boot(), 0);
  EXPECT_FALSE(Exists("data/media/l.mp3"));
  EXPECT_FALSE(Exists("data/tree"));
  EXPECT_GE(Find("skip link l.mp3"), 0);
  EXPECT_GE(Find("skip link tree"), 0);
  EXPECT_EQ(ReadFile("data/media/a.mp3"), "mp3 data");
  EXPECT_EQ(ReadFile("data/app/b.apk"), "apk data");
}

// ---- settings file, logging, missing everything ---------------------------

TEST_F(ProvenadTest, ViewCtsFileByteForByte) {
  const std::string expected =
      "[android.view.cts]\nview_cts=0\nbig_scale=0\n"
      "[android.autofillservice.cts]\nis_auto_fill=0\n";
  WriteFile("metadata/view_cts.ini", std::string(300, '#'));
  for (int boot = 0; boot < 2; ++boot) {
    SCOPED_TRACE(boot);
    ASSERT_EQ(Boot(), 0);
    EXPECT_EQ(ReadFile("metadata/view_cts.ini"), expected);
    EXPECT_EQ(Stat("metadata/view_cts.ini").st_mode & 07777, 0776u);
  }
}

TEST_F(ProvenadTest, LogGoesToTheSystemBufferWithItsPriorities) {
  SetProp("ro.boot.copy_oem", "true");
  WriteFile("oem/pre_set_del/media/a.mp3", "x");
  ASSERT_EQ(Boot(), 0);
  const std::vector<LogLine> log = Log();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.front().text,
            "----------------running provenad---------------");
  int debug_lines = 0;
  for (const LogLine& line : log) {
    SCOPED_TRACE(line.text);
    EXPECT_EQ(line.buffer, 3);  // the system log buffer
    EXPECT_EQ(line.tag, "Provenad");
    if (line.text == "set files can be deleted.") {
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
  for (const char* rel : {"data", "metadata", "oem", "proc", "sys", "config"}) {
    fs::remove_all(Path(rel));
  }
  SetProp("ro.boot.copy_oem", "true");
  ASSERT_EQ(Boot(), 0);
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
    if (found >= 0) at = found + 1;
  }
  EXPECT_EQ(Texts().back(),
            "----------------------open /metadata/view_cts_ini failed");
  EXPECT_EQ(Prop("persist.sys.hid"), "");
  EXPECT_TRUE(IsGeneratedSerial(Prop("sys.serialno")));
  EXPECT_FALSE(HasProp("sys.secureboot"));
}

}  // namespace
