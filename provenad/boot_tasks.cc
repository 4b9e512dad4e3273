#include "provenad/boot_tasks.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "provenad/provenad_log.h"
#include "provenad/serialno.h"

namespace {

constexpr mode_t kCopiedMode = 0775;
constexpr mode_t kViewCtsMode = 0776;

// Sets mode and, when |set_owner|, owner and group media_rw on |path|,
// without following a symbolic link planted there: the copy runs as root in
// directories that media_rw may already own.
void SetModeOwner(const char* path, mode_t mode, bool set_owner) {
  const int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  // Failures here have no message of their own; the copy is logged already.
  int ignored = fchmod(fd, mode);
  if (set_owner) ignored = fchown(fd, kMediaRwId, kMediaRwId);
  (void)ignored;
  close(fd);
}

}  // namespace

void detect_secure_boot() {
  const int fd = open(kCmdlinePath, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    PLOGE("------detect_secure_boot() open /proc/cmdline failed!\n");
    return;
  }
  char cmdline[2048] = {};
  size_t got = 0;
  while (got < sizeof(cmdline) - 1) {
    const ssize_t n = read(fd, cmdline + got, sizeof(cmdline) - 1 - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  cmdline[got] = '\0';
  if (std::strstr(cmdline, "SecureBootCheckOk=1") != nullptr) {
    PLOGE("------detect SecureBoot-----");
    property_set("sys.secureboot", "true");
  } else {
    PLOGE("------detect not SecureBoot---");
    property_set("sys.secureboot", "false");
  }
  close(fd);
}

int store_metadata_forgpu() {
  FILE* f = std::fopen(kViewCtsPath, "w+");
  if (f == nullptr) {
    PLOGE("----------------------open /metadata/view_cts_ini failed\n");
    return -1;
  }
  char text[100];
  std::snprintf(text, sizeof(text), "%s\n%s\n%s\n%s\n%s\n",
                "[android.view.cts]", "view_cts=0", "big_scale=0",
                "[android.autofillservice.cts]", "is_auto_fill=0");
  std::fputs(text, f);
  std::fclose(f);
  chmod(kViewCtsPath, kViewCtsMode);
  return 0;
}

char* get_abs_path(const char* dir, const char* name) {
  const size_t dir_len = std::strlen(dir);
  const size_t name_len = std::strlen(name);
  char* path = static_cast<char*>(std::calloc(dir_len + name_len + 2, 1));
  if (path == nullptr) {
    PLOGE("malloc fail\n");
    return nullptr;
  }
  std::memcpy(path, dir, dir_len);
  path[dir_len] = '/';
  std::memcpy(path + dir_len + 1, name, name_len);
  return path;
}

int change_path(const char* path) {
  char cwd[PATH_MAX];
  PLOGE("Leave %s Successed . . .\n", getcwd(cwd, sizeof(cwd)) ? cwd : "");
  if (chdir(path) != 0) {
    PLOGE("chdir %s error", path);
    return -1;
  }
  PLOGE("Entry %s Successed . . .\n", getcwd(cwd, sizeof(cwd)) ? cwd : "");
  return 0;
}

void copy_file(const char* from, const char* to) {
  PLOGE("start copy file,from %s to %s\n", from, to);
  FILE* src = std::fopen(from, "rb");
  if (src == nullptr) {
    PLOGE("fopen %s error\n", from);
    return;
  }
  // Same as fopen(to, "wb"), except that a symbolic link at |to| is refused
  // rather than followed.
  FILE* dst = nullptr;
  const int fd =
      open(to, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd >= 0) {
    dst = fdopen(fd, "wb");
    if (dst == nullptr) close(fd);
  }
  if (dst == nullptr) {
    PLOGE("fopen %s error\n", to);
    std::fclose(src);
    return;
  }
  while (!std::feof(src)) {
    char buf[64] = {};
    const size_t n = std::fread(buf, 1, sizeof(buf) - 1, src);
    if (n > 0) std::fwrite(buf, 1, n, dst);
    if (std::ferror(src)) break;
  }
  std::fclose(src);
  std::fclose(dst);
}

void copy_dir_at(const char* dest_root, const char* src_dir,
                 const char* rel_path, bool deletable) {
  char saved_cwd[PATH_MAX];
  if (getcwd(saved_cwd, sizeof(saved_cwd)) == nullptr) {
    // Without a way back, entry names would later resolve in the wrong place.
    PLOGE("getcwd fail, %s \n", std::strerror(errno));
    return;
  }
  DIR* dir = opendir(src_dir);
  if (dir == nullptr) {
    PLOGE("opendir %s fail\n", src_dir);
    return;
  }
  mkdir(dest_root, 0755);
  char* target = get_abs_path(dest_root, rel_path);
  if (target == nullptr) {
    closedir(dir);
    return;
  }
  PLOGE("--root_dir_abs_path =%s--\n", target);
  if (mkdir(target, 0777) != 0) {
    int error = errno;
    // An existing target must be a real directory; a symbolic link there
    // would send root's writes outside the data partition.
    struct stat st;
    if (error == EEXIST && (lstat(target, &st) != 0 || !S_ISDIR(st.st_mode))) {
      error = ENOTDIR;
    }
    if (error != EEXIST) {
      PLOGE("mkdir %s fail, %s \n", target, std::strerror(error));
      closedir(dir);
      std::free(target);
      return;
    }
  }
  // Entry names are resolved inside the source directory; if it cannot be
  // entered they would resolve here, so this level is skipped.
  if (change_path(src_dir) != 0) {
    closedir(dir);
    std::free(target);
    return;
  }
  for (;;) {
    // readdir gives null both at the end and on an error; only errno tells
    // them apart, and an unseen error would end the copy without a word.
    errno = 0;
    const struct dirent* entry = readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) {
        PLOGE("readdir %s fail, %s \n", src_dir, std::strerror(errno));
      }
      break;
    }
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    // lstat: a link in the presets is not followed, so neither its target's
    // content nor its target's tree ends up in the data partition.
    struct stat st;
    if (lstat(name, &st) != 0) {
      PLOGE("stat %s fail\n", name);
      closedir(dir);
      change_path(saved_cwd);
      std::free(target);
      return;
    }
    if (S_ISLNK(st.st_mode)) {
      PLOGE("skip link %s\n", name);
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      char* sub = get_abs_path(rel_path, name);
      if (sub == nullptr) continue;
      PLOGE("--subdir abs path =%s\n", sub);
      copy_dir_at(dest_root, name, sub, deletable);
      std::free(sub);
    } else {
      char* dst = get_abs_path(target, name);
      if (dst == nullptr) continue;
      PLOGE("--file abs path =%s\n", dst);
      copy_file(name, dst);
      SetModeOwner(dst, kCopiedMode, deletable);
      std::free(dst);
    }
  }
  closedir(dir);
  change_path(saved_cwd);
  // The data partition's root keeps its own mode and owner: handing it to
  // media_rw would give that user the whole partition.
  if (std::strcmp(target, kDataRoot) != 0) {
    if (deletable) PLOGD("set files can be deleted.");
    SetModeOwner(target, kCopiedMode, deletable);
  }
  std::free(target);
}

void copy_oem() {
  PLOGE("---do bootup copy oem---");
  copy_dir_at("", kOemDeletableDir, "data", true);
  copy_dir_at("", kOemSystemDir, "data", false);
  PLOGE("---do bootup copy oem---");
}

int provenad_run() {
  PLOGE("----------------running provenad---------------");
  char platform[kPropValueSize];
  char copy_oem_flag[kPropValueSize];
  property_get("ro.board.platform", platform, "");
  property_get("ro.boot.copy_oem", copy_oem_flag, "");

  vxnand_sys_storage_test_hid();
  PLOGE("Get HID data:%s", hid_buf);
  property_set("persist.sys.hid", hid_buf[0] != '\0' ? hid_buf : "");

  // Always run, so the fallback serial exists and is cached even when the
  // storage holds a factory serial.
  generate_device_serialno(kServiceSerialLen, generated_sn_buf);
  vendor_storage_read_sn();

  const char* serial = sn_buf_idb[0] != '\0' ? sn_buf_idb : generated_sn_buf;
  property_set("sys.serialno", serial);
  write_serialno2kernel(serial);
  PLOGE("get serialno from idb,serialno = %s", serial);

  detect_secure_boot();

  if (std::strcmp(copy_oem_flag, "true") == 0) {
    char first_booting[kPropValueSize];
    property_get("persist.sys.first_booting", first_booting, "");
    if (std::strcmp(first_booting, "false") != 0) copy_oem();
  }

  store_metadata_forgpu();
  return 0;
}
