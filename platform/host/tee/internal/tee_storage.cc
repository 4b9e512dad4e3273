// Persistent objects of the host TEE internal API.
//
// Each storage of each trusted application is a directory,
// <root>/<storage>/<ta-uuid>/, with one file per object named "obj-" and the
// object id in lower-case hex (ids are 0..64 arbitrary bytes). A file holds
// (little-endian):
//   offset  size  field
//        0     4  magic "TPO1"
//        4     4  object type (TEE_TYPE_*)
//        8     4  object size in bits
//       12     4  max object size
//       16     4  object usage
//       20     4  attribute count N
//       24     -  N attributes: u32 id, then for a value attribute u32 a and
//                 u32 b, else u32 length and that many bytes
//        -     4  data length L
//        -     L  data stream
//        -     4  CRC-32 (IEEE, reflected) of every byte before it
// A data stream holds at most 16 MiB (more is TEE_ERROR_STORAGE_NO_SPACE).
// Files are read whole and parsed with bounds checks; a file that does not
// parse or whose checksum differs is reported as TEE_ERROR_CORRUPT_OBJECT.
//
// Every change (create, write, truncate, rename) rewrites the object: the
// new file is written to a temporary file of its own, ".tmp-<name>.XXXXXX"
// (unique to the writer, so that two instances writing one object at once
// never share it), in the same directory, flushed with fsync, renamed over
// the old file, and the directory is flushed. A crash at any point leaves
// either the old or the new object, never a mix (and its temporary file,
// which the trusted OS service removes when it next starts).
//
// Fault injection for tests: when TEE_HOST_CRASH_WRITE_BYTES=N is set, the
// K-th object file write of the process (K from TEE_HOST_CRASH_WRITE_INDEX,
// default 1) stops after N bytes of the temporary file, flushes them and
// ends the process with _exit(86), as if the platform had died mid-write.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tee_host_runtime.h"
#include "tee_le.h"
#include "tee_objects.h"

#ifndef TEE_HOST_DEFAULT_STORAGE_DIR
#define TEE_HOST_DEFAULT_STORAGE_DIR "tee_storage"
#endif

namespace tee_host {

struct PersistentObject {
  std::string dir;   // storage directory
  std::string name;  // file name in dir
  std::vector<uint8_t> id;
  uint32_t storage = 0;
  uint32_t type = TEE_TYPE_DATA;
  uint32_t object_size = 0;
  uint32_t max_size = 0;
  uint32_t usage = TEE_USAGE_DEFAULT;
  Attrs attrs;
  std::vector<uint8_t> data;
  std::vector<tee_object*> handles;  // open handles, for the sharing rules
};

namespace {

constexpr uint32_t kFileMagic = 0x314f5054;  // "TPO1" little-endian
constexpr uint32_t kMaxDataSize = 16u << 20;  // data stream of one object
constexpr uint32_t kMaxFileSize = 64u << 20;  // bound for reading a file

std::mutex storage_mutex;
std::string storage_root;
TEE_UUID storage_owner = {};
int write_counter = 0;

std::map<std::string, std::weak_ptr<PersistentObject>>& OpenObjects() {
  static auto* open = new std::map<std::string, std::weak_ptr<PersistentObject>>;
  return *open;
}

uint32_t Crc32(const uint8_t* p, size_t n) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

std::vector<uint8_t> Serialize(const PersistentObject& o) {
  std::vector<uint8_t> out;
  PutLe32(&out, kFileMagic);
  PutLe32(&out, o.type);
  PutLe32(&out, o.object_size);
  PutLe32(&out, o.max_size);
  PutLe32(&out, o.usage);
  PutLe32(&out, static_cast<uint32_t>(o.attrs.size()));
  for (const Attr& a : o.attrs) {
    PutLe32(&out, a.id);
    if (IsValueAttr(a.id)) {
      PutLe32(&out, a.a);
      PutLe32(&out, a.b);
    } else {
      PutLe32(&out, static_cast<uint32_t>(a.ref.size()));
      out.insert(out.end(), a.ref.begin(), a.ref.end());
    }
  }
  PutLe32(&out, static_cast<uint32_t>(o.data.size()));
  out.insert(out.end(), o.data.begin(), o.data.end());
  PutLe32(&out, Crc32(out.data(), out.size()));
  return out;
}

bool Parse(const std::vector<uint8_t>& file, PersistentObject* o) {
  if (file.size() < 4) return false;
  size_t body = file.size() - 4;
  LeReader crc_reader{file.data() + body, 4};
  uint32_t crc = 0;
  if (!crc_reader.U32(&crc) || crc != Crc32(file.data(), body)) return false;
  LeReader r{file.data(), body};
  uint32_t magic = 0, count = 0, len = 0;
  if (!r.U32(&magic) || magic != kFileMagic || !r.U32(&o->type) || !r.U32(&o->object_size) ||
      !r.U32(&o->max_size) || !r.U32(&o->usage) || !r.U32(&count)) {
    return false;
  }
  if (count > 64) return false;
  for (uint32_t i = 0; i < count; ++i) {
    Attr a;
    if (!r.U32(&a.id)) return false;
    if (IsValueAttr(a.id)) {
      if (!r.U32(&a.a) || !r.U32(&a.b)) return false;
    } else if (!r.U32(&len) || !r.Bytes(len, &a.ref)) {
      return false;
    }
    o->attrs.push_back(std::move(a));
  }
  if (!r.U32(&len) || !r.Bytes(len, &o->data)) return false;
  return r.left == 0;
}

std::string HexName(const void* id, uint32_t len) {
  static const char kHex[] = "0123456789abcdef";
  std::string s = "obj-";
  const uint8_t* p = static_cast<const uint8_t*>(id);
  for (uint32_t i = 0; i < len; ++i) {
    s += kHex[p[i] >> 4];
    s += kHex[p[i] & 15];
  }
  return s;
}

bool StorageDir(uint32_t storage, std::string* dir) {
  const char* kind;
  if (storage == TEE_STORAGE_PRIVATE || storage == TEE_STORAGE_PRIVATE_REE) {
    kind = "ree";
  } else if (storage == TEE_STORAGE_PRIVATE_RPMB) {
    kind = "rpmb";
  } else {
    return false;
  }
  std::string root = storage_root;
  if (root.empty()) {
    const char* env = getenv("TEE_HOST_STORAGE_DIR");
    root = env != nullptr && *env != '\0' ? env : TEE_HOST_DEFAULT_STORAGE_DIR;
  }
  *dir = root + "/" + kind + "/" + UuidToString(storage_owner);
  return true;
}

bool MakeDirs(const std::string& path) {
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') {
      std::string part = path.substr(0, i);
      if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
  }
  return true;
}

bool FsyncDir(const std::string& dir) {
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return false;
  bool ok = fsync(fd) == 0;
  close(fd);
  return ok;
}

// Length of the write at which the crash hook stops, or -1.
long CrashPoint() {
  const char* bytes = getenv("TEE_HOST_CRASH_WRITE_BYTES");
  if (bytes == nullptr || *bytes == '\0') return -1;
  const char* index = getenv("TEE_HOST_CRASH_WRITE_INDEX");
  int k = index != nullptr && *index != '\0' ? atoi(index) : 1;
  if (++write_counter != k) return -1;
  return atol(bytes);
}

TEE_Result WriteAll(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return errno == ENOSPC ? TEE_ERROR_STORAGE_NO_SPACE : TEE_ERROR_STORAGE_NOT_AVAILABLE;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return TEE_SUCCESS;
}

// Replaces dir/name by `image` atomically.
TEE_Result CommitFile(const std::string& dir, const std::string& name,
                      const std::vector<uint8_t>& image) {
  if (!MakeDirs(dir)) return TEE_ERROR_STORAGE_NOT_AVAILABLE;
  std::string tmp = dir + "/.tmp-" + name + ".XXXXXX";
  std::string path = dir + "/" + name;
  int fd = mkostemp(&tmp[0], O_CLOEXEC);  // mode 0600
  if (fd < 0) return TEE_ERROR_STORAGE_NOT_AVAILABLE;
  long crash = CrashPoint();
  if (crash >= 0) {
    size_t part = static_cast<size_t>(crash) < image.size() ? static_cast<size_t>(crash) : image.size();
    WriteAll(fd, image.data(), part);
    fsync(fd);
    _exit(86);
  }
  TEE_Result res = WriteAll(fd, image.data(), image.size());
  if (res == TEE_SUCCESS && fsync(fd) != 0) res = TEE_ERROR_STORAGE_NOT_AVAILABLE;
  if (close(fd) != 0 && res == TEE_SUCCESS) res = TEE_ERROR_STORAGE_NOT_AVAILABLE;
  if (res == TEE_SUCCESS && rename(tmp.c_str(), path.c_str()) != 0)
    res = TEE_ERROR_STORAGE_NOT_AVAILABLE;
  if (res != TEE_SUCCESS) {
    unlink(tmp.c_str());
    return res;
  }
  FsyncDir(dir);
  return TEE_SUCCESS;
}

TEE_Result Commit(const PersistentObject& o) {
  std::vector<uint8_t> image = Serialize(o);
  TEE_Result res = CommitFile(o.dir, o.name, image);
  OPENSSL_cleanse(image.data(), image.size());
  return res;
}

// Reads dir/name whole; ITEM_NOT_FOUND when it does not exist.
TEE_Result ReadFile(const std::string& path, std::vector<uint8_t>* out) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? TEE_ERROR_ITEM_NOT_FOUND : TEE_ERROR_STORAGE_NOT_AVAILABLE;
  struct stat st;
  TEE_Result res = TEE_SUCCESS;
  if (fstat(fd, &st) != 0) {
    res = TEE_ERROR_STORAGE_NOT_AVAILABLE;
  } else if (st.st_size > static_cast<off_t>(kMaxFileSize)) {
    res = TEE_ERROR_CORRUPT_OBJECT;
  } else {
    out->resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    while (got < out->size()) {
      ssize_t r = read(fd, out->data() + got, out->size() - got);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) {
        res = TEE_ERROR_STORAGE_NOT_AVAILABLE;
        break;
      }
      got += static_cast<size_t>(r);
    }
  }
  close(fd);
  return res;
}

bool Conflicts(const PersistentObject& o, uint32_t flags) {
  for (const tee_object* h : o.handles) {
    uint32_t f = h->data_flags;
    if ((flags & TEE_DATA_FLAG_ACCESS_READ) && !(f & TEE_DATA_FLAG_SHARE_READ)) return true;
    if ((flags & TEE_DATA_FLAG_ACCESS_WRITE) && !(f & TEE_DATA_FLAG_SHARE_WRITE)) return true;
    if ((f & TEE_DATA_FLAG_ACCESS_READ) && !(flags & TEE_DATA_FLAG_SHARE_READ)) return true;
    if ((f & TEE_DATA_FLAG_ACCESS_WRITE) && !(flags & TEE_DATA_FLAG_SHARE_WRITE)) return true;
  }
  return false;
}

tee_object* NewHandle(const std::shared_ptr<PersistentObject>& o, uint32_t flags) {
  tee_object* h = NewObjectHandle();
  h->persistent = o;
  h->data_flags = flags;
  h->position = 0;
  h->attrs = o->attrs;
  h->info.objectType = o->type;
  h->info.objectSize = o->object_size;
  h->info.maxObjectSize = o->max_size;
  h->info.objectUsage = o->usage;
  h->info.handleFlags = TEE_HANDLE_FLAG_PERSISTENT | TEE_HANDLE_FLAG_INITIALIZED |
                        (flags & 0xFFFFu);
  o->handles.push_back(h);
  return h;
}

void DropHandle(tee_object* h) {
  std::shared_ptr<PersistentObject> o = h->persistent;
  for (size_t i = 0; i < o->handles.size(); ++i) {
    if (o->handles[i] == h) {
      o->handles.erase(o->handles.begin() + static_cast<long>(i));
      break;
    }
  }
  h->persistent.reset();
  DeleteObjectHandle(h);
}

tee_object* CheckPersistent(TEE_ObjectHandle object, uint32_t need_flag) {
  tee_object* h = CheckObject(object);
  if (!h->persistent || (need_flag != 0 && !(h->data_flags & need_flag)))
    TEE_Panic(TEE_ERROR_ACCESS_DENIED);
  return h;
}

// Looks an object up among the open ones, else loads it from its file.
TEE_Result Lookup(uint32_t storage, const void* id, uint32_t id_len,
                  std::shared_ptr<PersistentObject>* out) {
  std::string dir;
  if (!StorageDir(storage, &dir)) return TEE_ERROR_ITEM_NOT_FOUND;
  std::string name = HexName(id, id_len);
  std::string path = dir + "/" + name;
  auto it = OpenObjects().find(path);
  if (it != OpenObjects().end()) {
    if (auto o = it->second.lock()) {
      *out = o;
      return TEE_SUCCESS;
    }
  }
  std::vector<uint8_t> file;
  TEE_Result res = ReadFile(path, &file);
  if (res != TEE_SUCCESS) return res;
  auto o = std::make_shared<PersistentObject>();
  bool ok = Parse(file, o.get());
  OPENSSL_cleanse(file.data(), file.size());
  if (!ok) return TEE_ERROR_CORRUPT_OBJECT;
  o->dir = dir;
  o->name = name;
  o->storage = storage;
  o->id.assign(static_cast<const uint8_t*>(id), static_cast<const uint8_t*>(id) + id_len);
  OpenObjects()[path] = o;
  *out = o;
  return TEE_SUCCESS;
}

// The flags the GP API allows: an open takes the access and share flags,
// a create OVERWRITE as well. Anything else ends the TA, as on a GP TEE.
constexpr uint32_t kOpenFlags = TEE_DATA_FLAG_ACCESS_READ | TEE_DATA_FLAG_ACCESS_WRITE |
                                TEE_DATA_FLAG_ACCESS_WRITE_META | TEE_DATA_FLAG_SHARE_READ |
                                TEE_DATA_FLAG_SHARE_WRITE;
constexpr uint32_t kCreateFlags = kOpenFlags | TEE_DATA_FLAG_OVERWRITE;

// What the GP API makes the TA's fault ends it, as a GP TEE does: an object
// id longer than TEE_OBJECT_ID_MAX_LEN, or one in the entry call's client
// shared memory, which the client could change while the TEE uses it (a TA
// copies such an id into its own memory first).
void CheckId(const void* id, uint32_t len) {
  if (len > TEE_OBJECT_ID_MAX_LEN || (len != 0 && id == nullptr)) TEE_Panic(TEE_ERROR_BAD_PARAMETERS);
  if (len != 0 && tee_host_is_shared_memory(id, len)) TEE_Panic(TEE_ERROR_ACCESS_DENIED);
}

// Object data moves between an object and TA memory only: OP-TEE refuses
// (and ends) a TA that reads an object into, or writes or creates one from,
// client shared memory, so the host does too.
void CheckDataBuffer(const void* buffer, uint32_t size) {
  if (size != 0 && tee_host_is_shared_memory(buffer, size)) TEE_Panic(TEE_ERROR_ACCESS_DENIED);
}

}  // namespace

void SetStorageRoot(const std::string& root) {
  std::lock_guard<std::mutex> lock(storage_mutex);
  storage_root = root;
}

void SetStorageOwner(const TEE_UUID& uuid) {
  std::lock_guard<std::mutex> lock(storage_mutex);
  storage_owner = uuid;
}

void FillPersistentInfo(const tee_object* object, TEE_ObjectInfo* info) {
  info->dataSize = static_cast<uint32_t>(object->persistent->data.size());
  info->dataPosition = object->position;
}

}  // namespace tee_host

using namespace tee_host;  // NOLINT: the C entry points below use it throughout

extern "C" {

TEE_Result TEE_OpenPersistentObject(uint32_t storageID, const void* objectID,
                                    uint32_t objectIDLen, uint32_t flags,
                                    TEE_ObjectHandle* object) {
  if (object == nullptr) TEE_Panic(TEE_ERROR_BAD_PARAMETERS);
  *object = TEE_HANDLE_NULL;
  CheckId(objectID, objectIDLen);
  if (flags & ~kOpenFlags) TEE_Panic(TEE_ERROR_BAD_PARAMETERS);
  std::lock_guard<std::mutex> lock(storage_mutex);
  std::shared_ptr<PersistentObject> o;
  TEE_Result res = Lookup(storageID, objectID, objectIDLen, &o);
  if (res != TEE_SUCCESS) return res;
  if (Conflicts(*o, flags)) return TEE_ERROR_ACCESS_CONFLICT;
  *object = NewHandle(o, flags & ~TEE_DATA_FLAG_OVERWRITE);
  return TEE_SUCCESS;
}

TEE_Result TEE_CreatePersistentObject(uint32_t storageID, const void* objectID,
                                      uint32_t objectIDLen, uint32_t flags,
                                      TEE_ObjectHandle attributes, const void* initialData,
                                      uint32_t initialDataLen, TEE_ObjectHandle* object) {
  if (object != nullptr) *object = TEE_HANDLE_NULL;
  CheckId(objectID, objectIDLen);
  if (flags & ~kCreateFlags) TEE_Panic(TEE_ERROR_BAD_PARAMETERS);
  if (initialDataLen != 0 && initialData == nullptr) TEE_Panic(TEE_ERROR_BAD_PARAMETERS);
  CheckDataBuffer(initialData, initialDataLen);
  if (initialDataLen > kMaxDataSize) return TEE_ERROR_STORAGE_NO_SPACE;
  tee_object* attr_obj = attributes != TEE_HANDLE_NULL ? CheckObject(attributes) : nullptr;
  if (attr_obj != nullptr && !(attr_obj->info.handleFlags & TEE_HANDLE_FLAG_INITIALIZED))
    TEE_Panic(TEE_ERROR_BAD_PARAMETERS);
  std::lock_guard<std::mutex> lock(storage_mutex);
  std::string dir;
  if (!StorageDir(storageID, &dir)) return TEE_ERROR_ITEM_NOT_FOUND;
  std::string name = HexName(objectID, objectIDLen);
  std::string path = dir + "/" + name;
  std::shared_ptr<PersistentObject> existing;
  TEE_Result found = Lookup(storageID, objectID, objectIDLen, &existing);
  if (found == TEE_SUCCESS || found == TEE_ERROR_CORRUPT_OBJECT) {
    if (!(flags & TEE_DATA_FLAG_OVERWRITE)) return TEE_ERROR_ACCESS_CONFLICT;
    if (existing && !existing->handles.empty()) return TEE_ERROR_ACCESS_CONFLICT;
  } else if (found != TEE_ERROR_ITEM_NOT_FOUND) {
    return found;
  }
  auto o = std::make_shared<PersistentObject>();
  o->dir = dir;
  o->name = name;
  o->storage = storageID;
  o->id.assign(static_cast<const uint8_t*>(objectID),
               static_cast<const uint8_t*>(objectID) + objectIDLen);
  if (attr_obj != nullptr) {
    o->type = attr_obj->info.objectType;
    o->object_size = attr_obj->info.objectSize;
    o->max_size = attr_obj->info.maxObjectSize;
    o->usage = attr_obj->info.objectUsage;
    o->attrs = attr_obj->attrs;
  }
  if (initialDataLen != 0) {
    const uint8_t* p = static_cast<const uint8_t*>(initialData);
    o->data.assign(p, p + initialDataLen);
  }
  TEE_Result res = Commit(*o);
  if (res != TEE_SUCCESS) return res;
  OpenObjects()[path] = o;
  if (object != nullptr) *object = NewHandle(o, flags & ~TEE_DATA_FLAG_OVERWRITE);
  return TEE_SUCCESS;
}

void TEE_CloseObject(TEE_ObjectHandle object) {
  if (object == TEE_HANDLE_NULL) return;
  tee_object* h = CheckObject(object);
  if (!h->persistent) {
    DeleteObjectHandle(h);
    return;
  }
  std::lock_guard<std::mutex> lock(storage_mutex);
  DropHandle(h);
}

TEE_Result TEE_CloseAndDeletePersistentObject1(TEE_ObjectHandle object) {
  if (object == TEE_HANDLE_NULL) return TEE_SUCCESS;
  tee_object* h = CheckPersistent(object, TEE_DATA_FLAG_ACCESS_WRITE_META);
  std::lock_guard<std::mutex> lock(storage_mutex);
  std::shared_ptr<PersistentObject> o = h->persistent;
  std::string path = o->dir + "/" + o->name;
  TEE_Result res = TEE_SUCCESS;
  if (unlink(path.c_str()) != 0 && errno != ENOENT) {
    res = TEE_ERROR_STORAGE_NOT_AVAILABLE;
  } else {
    FsyncDir(o->dir);
    OpenObjects().erase(path);
  }
  DropHandle(h);
  return res;
}

TEE_Result TEE_RenamePersistentObject(TEE_ObjectHandle object, const void* newObjectID,
                                      uint32_t newObjectIDLen) {
  tee_object* h = CheckPersistent(object, TEE_DATA_FLAG_ACCESS_WRITE_META);
  CheckId(newObjectID, newObjectIDLen);
  std::lock_guard<std::mutex> lock(storage_mutex);
  std::shared_ptr<PersistentObject> o = h->persistent;
  std::string new_name = HexName(newObjectID, newObjectIDLen);
  if (new_name == o->name) return TEE_SUCCESS;
  std::string old_path = o->dir + "/" + o->name;
  std::string new_path = o->dir + "/" + new_name;
  struct stat st;
  auto open_new = OpenObjects().find(new_path);
  if (stat(new_path.c_str(), &st) == 0 ||
      (open_new != OpenObjects().end() && !open_new->second.expired())) {
    return TEE_ERROR_ACCESS_CONFLICT;
  }
  if (rename(old_path.c_str(), new_path.c_str()) != 0) return TEE_ERROR_STORAGE_NOT_AVAILABLE;
  FsyncDir(o->dir);
  OpenObjects().erase(old_path);
  o->name = new_name;
  o->id.assign(static_cast<const uint8_t*>(newObjectID),
               static_cast<const uint8_t*>(newObjectID) + newObjectIDLen);
  OpenObjects()[new_path] = o;
  return TEE_SUCCESS;
}

TEE_Result TEE_ReadObjectData(TEE_ObjectHandle object, void* buffer, uint32_t size,
                              uint32_t* count) {
  tee_object* h = CheckPersistent(object, TEE_DATA_FLAG_ACCESS_READ);
  if (count == nullptr || (size != 0 && buffer == nullptr)) TEE_Panic(TEE_ERROR_BAD_PARAMETERS);
  CheckDataBuffer(buffer, size);
  std::lock_guard<std::mutex> lock(storage_mutex);
  const std::vector<uint8_t>& data = h->persistent->data;
  uint32_t n = 0;
  if (h->position < data.size()) {
    size_t left = data.size() - h->position;
    n = static_cast<uint32_t>(left < size ? left : size);
    // An empty buffer may be null: nothing to copy.
    if (n != 0) memcpy(buffer, data.data() + h->position, n);
  }
  h->position += n;
  *count = n;
  return TEE_SUCCESS;
}

TEE_Result TEE_WriteObjectData(TEE_ObjectHandle object, const void* buffer, uint32_t size) {
  tee_object* h = CheckPersistent(object, TEE_DATA_FLAG_ACCESS_WRITE);
  if (size != 0 && buffer == nullptr) TEE_Panic(TEE_ERROR_BAD_PARAMETERS);
  CheckDataBuffer(buffer, size);
  if (uint64_t{h->position} + size > TEE_DATA_MAX_POSITION) return TEE_ERROR_OVERFLOW;
  if (uint64_t{h->position} + size > kMaxDataSize) return TEE_ERROR_STORAGE_NO_SPACE;
  std::lock_guard<std::mutex> lock(storage_mutex);
  PersistentObject& o = *h->persistent;
  std::vector<uint8_t> old = o.data;
  if (o.data.size() < uint64_t{h->position} + size) o.data.resize(h->position + size, 0);
  if (size != 0) memcpy(o.data.data() + h->position, buffer, size);
  TEE_Result res = Commit(o);
  if (res != TEE_SUCCESS) {
    o.data.swap(old);
    return res;
  }
  OPENSSL_cleanse(old.data(), old.size());
  h->position += size;
  return TEE_SUCCESS;
}

TEE_Result TEE_TruncateObjectData(TEE_ObjectHandle object, uint32_t size) {
  tee_object* h = CheckPersistent(object, TEE_DATA_FLAG_ACCESS_WRITE);
  if (size > kMaxDataSize) return TEE_ERROR_STORAGE_NO_SPACE;
  std::lock_guard<std::mutex> lock(storage_mutex);
  PersistentObject& o = *h->persistent;
  std::vector<uint8_t> old = o.data;
  o.data.resize(size, 0);
  TEE_Result res = Commit(o);
  if (res != TEE_SUCCESS) o.data.swap(old);
  return res;
}

TEE_Result TEE_SeekObjectData(TEE_ObjectHandle object, int32_t offset, TEE_Whence whence) {
  tee_object* h = CheckPersistent(object, 0);
  std::lock_guard<std::mutex> lock(storage_mutex);
  int64_t base;
  switch (whence) {
    case TEE_DATA_SEEK_SET: base = 0; break;
    case TEE_DATA_SEEK_CUR: base = h->position; break;
    case TEE_DATA_SEEK_END: base = static_cast<int64_t>(h->persistent->data.size()); break;
    default: TEE_Panic(TEE_ERROR_BAD_PARAMETERS);
  }
  int64_t pos = base + offset;
  if (pos > static_cast<int64_t>(TEE_DATA_MAX_POSITION)) return TEE_ERROR_OVERFLOW;
  // A position before the start is taken as the start.
  h->position = pos < 0 ? 0 : static_cast<uint32_t>(pos);
  return TEE_SUCCESS;
}

}  // extern "C"
