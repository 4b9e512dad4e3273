// The device root of provenad's end-to-end tests: the real provenad
// executable boots inside a throw-away root (see ProvenadTest), with helpers
// to plant its inputs and read what it published.
#ifndef PROVENAD_TESTING_PROVENAD_DEVICE_ROOT_H_
#define PROVENAD_TESTING_PROVENAD_DEVICE_ROOT_H_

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
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "host_storage.h"
#include "provenad/serialno.h"
#include "provenad/testing/provenad_testing.h"

namespace provenad_testing {

namespace fs = std::filesystem;

inline constexpr char kPropDir[] = "dev/__properties__";
inline constexpr char kLogFile[] = "provenad.log";
inline constexpr char kCache[] = "data/misc/wifi/serialno";
inline constexpr char kSysfsSerial[] = "sys/class/android_usb/android0/iSerial";
inline constexpr char kConfigfsSerial[] =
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
inline bool RootMountIsShared(bool* known) {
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
inline std::string EnterPrivateMountNamespace() {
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
inline std::string NamespaceUnavailableReason() {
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
inline bool IsGeneratedSerial(const std::string& s) {
  if (s.size() != 10) return false;
  for (char c : s) {
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

}  // namespace provenad_testing

#endif  // PROVENAD_TESTING_PROVENAD_DEVICE_ROOT_H_
