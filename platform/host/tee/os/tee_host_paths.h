// Where the host trusted OS keeps things, and the checks that both the
// service and its clients make of the socket's directory before they trust
// what is in it (see tee_host_paths.cc).
#ifndef PLATFORM_HOST_TEE_OS_TEE_HOST_PATHS_H_
#define PLATFORM_HOST_TEE_OS_TEE_HOST_PATHS_H_

#include <sys/types.h>

#include <string>

namespace tee_host {

// The storage root and the TA image folder this process would use:
// TEE_HOST_STORAGE_DIR and TEE_HOST_TA_DIR, else the build tree's defaults;
// absolute (relative settings are taken from the current directory).
std::string StorageDirSetting();
std::string TaDirSetting();
// Whether the variable is set (not empty) in this process's environment.
bool Configured(const char* name);

// `path` made absolute, without links where it exists.
std::string AbsolutePath(const std::string& path);

// The directory part of a socket path ("." when it has none).
std::string SocketDirectory(const std::string& socket_path);

// Whether `dir` is a real directory (not a symbolic link) that belongs to
// `owner` or root and that no one else can write to, unless it is sticky
// (others may then add files, never replace ours). False with the reason.
bool DirectoryIsSafe(const std::string& dir, uid_t owner, std::string* why);

// Whether the file at `path` (not followed when a link) belongs to `owner`
// or root; false with the reason, which names the file and its owner.
bool OwnedBy(const std::string& path, uid_t owner, std::string* why);

}  // namespace tee_host

#endif  // PLATFORM_HOST_TEE_OS_TEE_HOST_PATHS_H_
