// The boot-time run of the identity service and its tasks besides the
// serial number: secure-boot detection, the first-boot copy of the OEM
// presets into the data partition and the compatibility settings file.
#ifndef PROVENAD_BOOT_TASKS_H_
#define PROVENAD_BOOT_TASKS_H_

constexpr char kCmdlinePath[] = "/proc/cmdline";
constexpr char kViewCtsPath[] = "/metadata/view_cts.ini";
constexpr char kOemDeletableDir[] = "/oem/pre_set_del";
constexpr char kOemSystemDir[] = "/oem/pre_set";
constexpr char kDataRoot[] = "/data";
constexpr unsigned kMediaRwId = 1023;  // owner of files the user may delete

// The whole boot-time run: hardware id, serial number, secure boot, OEM copy
// on the first boot, settings file. Every failure is logged and the next step
// still runs. Returns 0.
int provenad_run();

// Sets "sys.secureboot" from "/proc/cmdline"; leaves it alone when the
// command line cannot be opened.
void detect_secure_boot();

// Writes "/metadata/view_cts.ini" and gives it mode 0776. Returns 0, or -1
// when the file cannot be written.
int store_metadata_forgpu();

// Copies "/oem/pre_set_del" (owner media_rw) and "/oem/pre_set" (owner kept)
// into "/data".
void copy_oem();

// Copies the tree under |src_dir| to |dest_root| + "/" + |rel_path|:
// directories and files get mode 0775, and owner and group 1023 when
// |deletable|. The data partition's root itself keeps its mode and owner.
// Symbolic links in the source are logged and not copied; a failed
// directory read is logged and ends the copy of that level.
// Changes the working directory while it runs and restores it.
void copy_dir_at(const char* dest_root, const char* src_dir,
                 const char* rel_path, bool deletable);

// Copies the file |from| to |to|, replacing |to|'s contents. A symbolic link
// at |to| is not followed.
void copy_file(const char* from, const char* to);

// Returns a malloc'ed |dir| + "/" + |name| that the caller frees, or null
// when memory runs out.
char* get_abs_path(const char* dir, const char* name);

// Changes the working directory to |path|, logging where it leaves and where
// it arrives. Returns 0, or -1 when the change fails.
int change_path(const char* path);

#endif  // PROVENAD_BOOT_TASKS_H_
