// Paths of the host trusted OS (tee_host_paths.h).
//
// A directory is checked with lstat, so that a symbolic link (which its
// owner could later point elsewhere) is refused as such; what lies in it is
// then safe from other users when the directory belongs to this user or
// root and only its owner can write to it, or when it is sticky: others can
// add entries there but cannot remove or rename ours, so each entry's own
// owner is checked too (OwnedBy).
#include "tee_host_paths.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#ifndef TEE_HOST_DEFAULT_STORAGE_DIR
#define TEE_HOST_DEFAULT_STORAGE_DIR "tee_storage"
#endif
#ifndef TEE_HOST_DEFAULT_TA_DIR
#define TEE_HOST_DEFAULT_TA_DIR "tee_ta"
#endif

namespace tee_host {
namespace {

std::string Setting(const char* name, const char* fallback) {
  const char* v = getenv(name);
  return AbsolutePath(v != nullptr && *v != '\0' ? v : fallback);
}

}  // namespace

std::string AbsolutePath(const std::string& path) {
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved) != nullptr) return resolved;
  std::string p = path;
  if (p.empty() || p[0] != '/') {
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof(cwd)) != nullptr) p = std::string(cwd) + "/" + p;
  }
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

std::string StorageDirSetting() {
  return Setting("TEE_HOST_STORAGE_DIR", TEE_HOST_DEFAULT_STORAGE_DIR);
}

std::string TaDirSetting() { return Setting("TEE_HOST_TA_DIR", TEE_HOST_DEFAULT_TA_DIR); }

bool Configured(const char* name) {
  const char* v = getenv(name);
  return v != nullptr && *v != '\0';
}

std::string SocketDirectory(const std::string& socket_path) {
  size_t slash = socket_path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : socket_path.substr(0, slash);
}

bool DirectoryIsSafe(const std::string& dir, uid_t owner, std::string* why) {
  struct stat st;
  if (lstat(dir.c_str(), &st) != 0) {
    *why = "cannot examine " + dir + ": " + strerror(errno);
    return false;
  }
  if (S_ISLNK(st.st_mode)) {
    *why = dir + " is a symbolic link (it must be a directory of its own)";
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    *why = dir + " is not a directory";
    return false;
  }
  if (st.st_uid != owner && st.st_uid != 0) {
    *why = dir + " belongs to user " + std::to_string(st.st_uid) + ", not to user " +
           std::to_string(owner) + " or root";
    return false;
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0) {
    *why = "others can write to " + dir;
    return false;
  }
  return true;
}

bool OwnedBy(const std::string& path, uid_t owner, std::string* why) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
    *why = "cannot examine " + path + ": " + strerror(errno);
    return false;
  }
  if (st.st_uid != owner && st.st_uid != 0) {
    *why = path + " belongs to user " + std::to_string(st.st_uid) + ", not to user " +
           std::to_string(owner) + " or root";
    return false;
  }
  return true;
}

}  // namespace tee_host
