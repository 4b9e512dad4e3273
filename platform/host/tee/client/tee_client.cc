// Normal-world client library of the host TEE (tee_client_api.h).
//
// Each session is one connection to the trusted OS service (handed on to the
// TA's instance once the session is open), with a lock that serialises the
// calls on it; the context keeps its sessions' connections so that
// finalising it closes them. The trusted OS closes a session whose
// connection ends, whatever the reason.
//
// Before it sends anything the client makes sure that what answers is the
// service of the user it trusts (this user, or TEE_HOST_SOCKET_OWNER for a
// member of a service's group, and root): the socket's directory is a real
// directory of that user or root that no one else can write to (unless
// sticky), the socket belongs to that user or root, and so does the peer of
// the connection (its credentials as the kernel reports them). And a client
// that names a storage or TA folder (TEE_HOST_STORAGE_DIR, TEE_HOST_TA_DIR)
// other than the one the running service uses is refused, naming both: it
// would otherwise read and write another's keys; where the client names
// none, a service with other folders than this build's is only reported.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "tee_client_api.h"
#include "tee_host_client.h"
#include "tee_host_paths.h"
#include "tee_host_protocol.h"
#include "tee_uuid.h"

#ifndef TEE_HOST_DEFAULT_OS_PATH
// Implements the TEE client calls by exchanging requests and responses with a separate service
// process over a Unix socket. Opening a session connects to the service, starting it if none
// answers; an operation is then copied into a request, sent, and its outputs are copied back from
// the response. A context must be initialised before sessions are opened on it and must outlive
// their use, since it owns their connections. The tee_host functions at the end find, start and
// stop the service and are also used by the open path.
#define TEE_HOST_DEFAULT_OS_PATH "tee_host_os"
#endif

struct teec_session_link {
  int fd = -1;
  bool broken = false;  // the service has gone
  bool dead = false;    // the TA's instance has gone
  std::mutex mutex;     // one request at a time on fd
  tee_host::FrameReader reader;
  std::vector<uint8_t> frame;  // the request being sent, kept for its storage
};

struct teec_context_imp {
  // Resolved once in TEEC_InitializeContext, so later changes to the environment do not move an
  // existing context to another service.
  std::string socket_path;
  std::mutex mutex;  // guards links
  std::set<teec_session_link*> links;
};

namespace {

// Treats an empty variable like an unset one, so callers can fall through to their next choice.
const char* Setting(const char* name) {
  const char* v = getenv(name);
  return v != nullptr && *v != '\0' ? v : nullptr;
}

// The user whose service this client trusts (besides root).
uid_t TrustedOwner() {
  const char* owner = Setting("TEE_HOST_SOCKET_OWNER");
  if (owner == nullptr) return geteuid();
  char* end = nullptr;
  unsigned long uid = strtoul(owner, &end, 10);
  if (*end == '\0') return static_cast<uid_t>(uid);
  struct passwd pw;
  struct passwd* found = nullptr;
  std::vector<char> buf(16384);
  if (getpwnam_r(owner, &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr)
    return pw.pw_uid;
  return geteuid();  // an unknown name trusts no one else
}

// A connection to the service on `path`, checked before a byte is sent;
// -1 with errno and the reason in `why` (ENOENT, ECONNREFUSED: none runs
// there; EACCES: what is there cannot be trusted).
int Connect(const std::string& path, std::string* why) {
  struct sockaddr_un addr;
  memset(&addr, 0, sizeof(addr));
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof(addr.sun_path)) {
    *why = "socket path too long: " + path;
    errno = ENAMETOOLONG;
    return -1;
  }
  memcpy(addr.sun_path, path.c_str(), path.size());
  const uid_t owner = TrustedOwner();
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
    int e = errno;
    *why = "no service answers on " + path;
    errno = e;
    return -1;
  }
  const std::string dir = tee_host::SocketDirectory(path);
  if (!tee_host::DirectoryIsSafe(dir, owner, why) || !tee_host::OwnedBy(path, owner, why)) {
    errno = EACCES;
    return -1;
  }
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *why = std::string("socket: ") + strerror(errno);
    return -1;
  }
  int r;
  do {
    r = connect(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr));
  } while (r != 0 && errno == EINTR);
  if (r != 0) {
    int e = errno;
    close(fd);
    *why = "cannot connect to " + path + ": " + strerror(e);
    errno = e;
    return -1;
  }
  struct ucred cred;
  socklen_t len = sizeof(cred);
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 ||
      (cred.uid != owner && cred.uid != 0)) {
    *why = "the server on " + path + " runs as user " + std::to_string(cred.uid) +
           ", not as user " + std::to_string(owner) + " or root";
    close(fd);
    errno = EACCES;
    return -1;
  }
  return fd;
}

// Whether the service on `path` serves the folders this client asks for;
// false when it names one and they differ (said on stderr, naming both).
bool SameFolders(const std::string& path) {
  int fd = open((path + ".lock").c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return true;  // a service of another's group that keeps them to itself
  char buf[8192];
  ssize_t n = read(fd, buf, sizeof(buf) - 1);
  close(fd);
  if (n <= 0) return true;
  buf[n] = '\0';
  std::string service_storage, service_tas;
  for (const char* line = buf; *line != '\0';) {
    const char* end = strchr(line, '\n');
    std::string l(line, end ? static_cast<size_t>(end - line) : strlen(line));
    if (l.rfind("storage ", 0) == 0) service_storage = l.substr(8);
    if (l.rfind("ta ", 0) == 0) service_tas = l.substr(3);
    if (end == nullptr) break;
    line = end + 1;
  }
  struct Folder {
    const char* setting;
    const char* what;
    std::string service, mine;
  } folders[] = {
      {"TEE_HOST_STORAGE_DIR", "storage", service_storage, tee_host::StorageDirSetting()},
      {"TEE_HOST_TA_DIR", "TA images", service_tas, tee_host::TaDirSetting()},
  };
  bool same = true;
  for (const Folder& f : folders) {
    if (f.service.empty() || f.service == f.mine) continue;
    const bool named = tee_host::Configured(f.setting);
    fprintf(stderr,
            "tee_host: the trusted OS service on %s uses the %s folder %s; this client's %s is "
            "%s%s\n",
            path.c_str(), f.what, f.service.c_str(), f.setting, f.mine.c_str(),
            named ? " (refused: stop that service, or give this client a TEE_HOST_SOCKET of "
                    "its own)"
                  : " (its default; the service's applies)");
    if (named) same = false;
  }
  return same;
}

void SleepMs(int ms) {
  // Splits the time into seconds and nanoseconds: 1500 ms becomes 1 s and 500000000 ns. A signal
  // can end the sleep early, which its polling caller tolerates.
  struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&ts, nullptr);
}

// A connection to the service on `path`, which is started when none
// answers; -1 when there is none.
int ConnectOrStart(const std::string& path) {
  std::string why;
  int fd = Connect(path, &why);
  if (fd >= 0) return fd;
  if (errno == EACCES) {
    fprintf(stderr, "tee_host: refusing the trusted OS service on %s: %s\n", path.c_str(),
            why.c_str());
    return -1;
  }
  if (!tee_host::StartService(path, &why)) {
    fprintf(stderr, "tee_host: no trusted OS service on %s: %s\n", path.c_str(), why.c_str());
    return -1;
  }
  fd = Connect(path, &why);
  if (fd < 0)
    fprintf(stderr, "tee_host: cannot reach the trusted OS service on %s: %s\n", path.c_str(),
            why.c_str());
  return fd;
}

// Turns a client operation into a request; the memrefs are copied in.
TEEC_Result BuildRequest(const TEEC_Operation* op, tee_host::Request* req) {
  req->param_types = 0;
  if (op == nullptr) return TEEC_SUCCESS;
  for (int i = 0; i < 4; ++i) {
    uint32_t t = TEEC_PARAM_TYPE_GET(op->paramTypes, i);
    // The type sent to the service. Shared memory exists only on the client side, so the
    // registered kinds below are rewritten as the matching temporary memref types 5 (input), 6
    // (output) and 7 (both).
    uint32_t wire = t;
    const TEEC_Parameter& p = op->params[i];
    tee_host::WireParam& w = req->params[i];
    const uint8_t* buf = nullptr;
    size_t size = 0;
    switch (t) {
      case TEEC_NONE:
        break;
      case TEEC_VALUE_INPUT:
      case TEEC_VALUE_OUTPUT:
      case TEEC_VALUE_INOUT:
        w.a = p.value.a;
        w.b = p.value.b;
        break;
      case TEEC_MEMREF_TEMP_INPUT:
      case TEEC_MEMREF_TEMP_OUTPUT:
      case TEEC_MEMREF_TEMP_INOUT:
        buf = static_cast<const uint8_t*>(p.tmpref.buffer);
        size = p.tmpref.size;
        // A null buffer of size 0 is allowed and is passed on as null.
        if (buf == nullptr && size != 0) return TEEC_ERROR_BAD_PARAMETERS;
        break;
      case TEEC_MEMREF_WHOLE: {
        const TEEC_SharedMemory* shm = p.memref.parent;
        if (shm == nullptr || (shm->flags & (TEEC_MEM_INPUT | TEEC_MEM_OUTPUT)) == 0)
          return TEEC_ERROR_BAD_PARAMETERS;
        // A whole-memory reference has no direction of its own, so it comes from the parent's
        // flags: both flags give 7, output alone 6, input alone 5.
        wire = (shm->flags & TEEC_MEM_INPUT) && (shm->flags & TEEC_MEM_OUTPUT) ? 7
               : (shm->flags & TEEC_MEM_OUTPUT)                                 ? 6
                                                                                : 5;
        buf = static_cast<const uint8_t*>(shm->buffer);
        size = shm->size;
        break;
      }
      case TEEC_MEMREF_PARTIAL_INPUT:
      case TEEC_MEMREF_PARTIAL_OUTPUT:
      case TEEC_MEMREF_PARTIAL_INOUT: {
        const TEEC_SharedMemory* shm = p.memref.parent;
        // The partial types are 13, 14 and 15, so subtracting 8 gives 5, 6 and 7.
        wire = t - 8;
        uint32_t need = wire == 5 ? TEEC_MEM_INPUT : wire == 6 ? TEEC_MEM_OUTPUT
                                                               : TEEC_MEM_INPUT | TEEC_MEM_OUTPUT;
        // The offset is checked before it is subtracted, so the unsigned difference cannot wrap.
        // In a parent of 100 bytes, offset 60 leaves 40, and a size of 50 is refused.
        if (shm == nullptr || (shm->flags & need) != need || p.memref.offset > shm->size ||
            p.memref.size > shm->size - p.memref.offset) {
          return TEEC_ERROR_BAD_PARAMETERS;
        }
        buf = static_cast<const uint8_t*>(shm->buffer) + p.memref.offset;
        size = p.memref.size;
        break;
      }
      default:
        return TEEC_ERROR_BAD_PARAMETERS;
    }
    if (tee_host::IsMemrefType(wire)) {
      if (size > tee_host::kMaxMemref) return TEEC_ERROR_EXCESS_DATA;
      // Keeps a null buffer distinct from an empty one, since both have no data bytes.
      w.null = buf == nullptr;
      w.size = static_cast<uint32_t>(size);
      if (buf != nullptr) w.data.assign(buf, buf + size);
    }
    // Each type takes four bits: a value input (1) in slot 0 and a memref output (6) in slot 1
    // give 0x61.
    req->param_types |= wire << (4 * i);
  }
  return TEEC_SUCCESS;
}

// Writes outputs back into the client's operation, never past its buffers.
void ApplyResponse(TEEC_Operation* op, uint32_t wire_types, const tee_host::Response& resp) {
  if (op == nullptr) return;
  for (int i = 0; i < 4; ++i) {
    // The wire type decides whether there is output, and the client's own type, read below,
    // decides where it goes. Both must describe the same operation, so the caller passes the types
    // that BuildRequest made.
    uint32_t wire = tee_host::ParamType(wire_types, i);
    if (!tee_host::IsOutputType(wire)) continue;
    uint32_t t = TEEC_PARAM_TYPE_GET(op->paramTypes, i);
    TEEC_Parameter& p = op->params[i];
    const tee_host::WireParam& w = resp.params[i];
    if (tee_host::IsValueType(wire)) {
      p.value.a = w.a;
      p.value.b = w.b;
      continue;
    }
    uint8_t* buf;
    size_t cap;
    if (t == TEEC_MEMREF_TEMP_OUTPUT || t == TEEC_MEMREF_TEMP_INOUT) {
      buf = static_cast<uint8_t*>(p.tmpref.buffer);
      cap = p.tmpref.size;
      // The reported size is stored even when it exceeds the buffer, so the client can learn how
      // much room is needed. The capacity is saved first: with 16 bytes of room and a reported 40,
      // the size becomes 40 but at most 16 bytes are copied.
      p.tmpref.size = w.size;
    } else if (t == TEEC_MEMREF_WHOLE) {
      buf = static_cast<uint8_t*>(p.memref.parent->buffer);
      cap = p.memref.parent->size;
      // The size goes into the operation's reference; the parent's size still describes the whole
      // block.
      p.memref.size = w.size;
    } else {
      buf = static_cast<uint8_t*>(p.memref.parent->buffer) + p.memref.offset;
      cap = p.memref.size;
      p.memref.size = w.size;
    }
    size_t n = w.data.size() < cap ? w.data.size() : cap;
    if (buf != nullptr && n != 0) memcpy(buf, w.data.data(), n);
  }
}

// One request and its response on a session's connection, a frame each
// way; a connection that fails is broken for good (the service has gone),
// and one whose instance died answers so from then on.
TEEC_Result Exchange(teec_session_link* link, tee_host::Request& req, TEEC_Operation* op,
                     tee_host::Response* resp, uint32_t* origin) {
  std::lock_guard<std::mutex> lock(link->mutex);
  const uint32_t types = req.kind == tee_host::kCloseSession ? 0 : req.param_types;
  if (link->dead) {
    *origin = TEEC_ORIGIN_TEE;
    return TEEC_ERROR_TARGET_DEAD;
  }
  std::vector<uint8_t> body;
  if (link->broken || !tee_host::EncodeRequest(req, &link->frame)) {
    link->broken = true;
    *origin = TEEC_ORIGIN_COMMS;
    return TEEC_ERROR_COMMUNICATION;
  }
  // A refused send still reads: the other end may have answered before it
  // went (an instance that died, a service that is full).
  tee_host::SendFrame(link->fd, link->frame);
  if (link->frame.capacity() > 4096) std::vector<uint8_t>().swap(link->frame);
  if (!link->reader.Next(link->fd, tee_host::kResponseMagic, &body) ||
      !tee_host::DecodeResponse(body, types, resp)) {
    link->broken = true;
    *origin = TEEC_ORIGIN_COMMS;
    return TEEC_ERROR_COMMUNICATION;
  }
  if (!resp->unseen) ApplyResponse(op, types, *resp);
  if (resp->unseen && resp->result == TEEC_ERROR_TARGET_DEAD && resp->origin == TEEC_ORIGIN_TEE)
    link->dead = true;
  *origin = resp->origin;
  return resp->result;
}

// Takes the link out of the set before freeing it, so that finalising the context does not free it
// again. No other call may still be using the link, because its own mutex is destroyed with it.
void Drop(teec_context_imp* imp, teec_session_link* link) {
  {
    std::lock_guard<std::mutex> lock(imp->mutex);
    imp->links.erase(link);
  }
  if (link->fd >= 0) close(link->fd);
  delete link;
}

}  // namespace

extern "C" {

TEEC_Result TEEC_InitializeContext(const char* name, TEEC_Context* context) {
  if (context == nullptr) return TEEC_ERROR_BAD_PARAMETERS;
  // Only the default TEE, asked for with a null name, exists here.
  if (name != nullptr) return TEEC_ERROR_ITEM_NOT_FOUND;
  context->imp = new teec_context_imp();
  context->imp->socket_path = tee_host::ServiceSocketPath();
  return TEEC_SUCCESS;
}

void TEEC_FinalizeContext(TEEC_Context* context) {
  if (context == nullptr || context->imp == nullptr) return;
  // Sessions left open are closed by the service when their connections end.
  for (teec_session_link* link : context->imp->links) {
    // The links are deleted without taking a lock, so no other call on the context may be running.
    // Sessions that were left open keep a stale link pointer and must not be used or closed
    // afterwards.
    if (link->fd >= 0) close(link->fd);
    delete link;
  }
  delete context->imp;
  context->imp = nullptr;
}

TEEC_Result TEEC_RegisterSharedMemory(TEEC_Context* context, TEEC_SharedMemory* sharedMem) {
  if (context == nullptr || sharedMem == nullptr || sharedMem->size > TEEC_CONFIG_SHAREDMEM_MAX_SIZE ||
      (sharedMem->buffer == nullptr && sharedMem->size != 0)) {
    return TEEC_ERROR_BAD_PARAMETERS;
  }
  // Marks the buffer as the caller's, so TEEC_ReleaseSharedMemory forgets it without freeing it.
  sharedMem->allocated = 0;
  return TEEC_SUCCESS;
}

TEEC_Result TEEC_AllocateSharedMemory(TEEC_Context* context, TEEC_SharedMemory* sharedMem) {
  if (context == nullptr || sharedMem == nullptr || sharedMem->size > TEEC_CONFIG_SHAREDMEM_MAX_SIZE)
    return TEEC_ERROR_BAD_PARAMETERS;
  // calloc may return null for zero bytes, which would look like a failure, so an empty block gets
  // one byte. The recorded size stays 0.
  sharedMem->buffer = calloc(sharedMem->size ? sharedMem->size : 1, 1);
  if (sharedMem->buffer == nullptr) return TEEC_ERROR_OUT_OF_MEMORY;
  sharedMem->allocated = 1;
  return TEEC_SUCCESS;
}

void TEEC_ReleaseSharedMemory(TEEC_SharedMemory* sharedMem) {
  if (sharedMem == nullptr) return;
  if (sharedMem->allocated) free(sharedMem->buffer);
  // Clearing the fields makes a second release harmless.
  sharedMem->buffer = nullptr;
  sharedMem->size = 0;
  sharedMem->allocated = 0;
}

TEEC_Result TEEC_OpenSession(TEEC_Context* context, TEEC_Session* session,
                             const TEEC_UUID* destination, uint32_t connectionMethod,
                             const void* connectionData, TEEC_Operation* operation,
                             uint32_t* returnOrigin) {
  uint32_t origin_store = TEEC_ORIGIN_API;
  uint32_t* origin = returnOrigin != nullptr ? returnOrigin : &origin_store;
  *origin = TEEC_ORIGIN_API;
  if (context == nullptr || context->imp == nullptr || session == nullptr ||
      destination == nullptr || connectionMethod != TEEC_LOGIN_PUBLIC || connectionData != nullptr) {
    return TEEC_ERROR_BAD_PARAMETERS;
  }
  tee_host::Request req;
  req.kind = tee_host::kOpenSession;
  TEEC_Result res = BuildRequest(operation, &req);
  if (res != TEEC_SUCCESS) return res;
  tee_host::PackUuid(destination->timeLow, destination->timeMid, destination->timeHiAndVersion,
                     destination->clockSeqAndNode, req.uuid);
  teec_context_imp* imp = context->imp;
  if (operation != nullptr) operation->started = 1;
  teec_session_link* link = nullptr;
  tee_host::Response resp;
  // A second try when the service ended as the open reached it (it was
  // stopped, or ended idle): the next one starts afresh.
  for (int attempt = 0; attempt < 2; ++attempt) {
    *origin = TEEC_ORIGIN_COMMS;
    int fd = ConnectOrStart(imp->socket_path);
    if (fd < 0) return TEEC_ERROR_COMMUNICATION;
    if (!SameFolders(imp->socket_path)) {
      close(fd);
      return TEEC_ERROR_BAD_STATE;
    }
    link = new teec_session_link();
    link->fd = fd;
    {
      std::lock_guard<std::mutex> lock(imp->mutex);
      imp->links.insert(link);
    }
    res = Exchange(link, req, operation, &resp, origin);
    if (res == TEEC_SUCCESS) break;
    const bool service_gone = link->broken;
    Drop(imp, link);
    if (!service_gone) return res;
  }
  if (res != TEEC_SUCCESS) return res;
  session->ctx = context;
  session->session_id = resp.session;
  session->link = link;
  return TEEC_SUCCESS;
}

void TEEC_CloseSession(TEEC_Session* session) {
  if (session == nullptr || session->link == nullptr || session->ctx == nullptr) return;
  teec_session_link* link = session->link;
  tee_host::Request req;
  req.kind = tee_host::kCloseSession;
  req.session = session->session_id;
  tee_host::Response resp;
  uint32_t origin = 0;
  // The result is ignored because the connection is closed next in either case, and the service
  // ends the session when that happens.
  Exchange(link, req, nullptr, &resp, &origin);
  Drop(session->ctx->imp, link);
  // A cleared link makes a second close return at once and a later invoke fail with a
  // bad-parameters error.
  session->link = nullptr;
  session->ctx = nullptr;
}

TEEC_Result TEEC_InvokeCommand(TEEC_Session* session, uint32_t commandID,
                               TEEC_Operation* operation, uint32_t* returnOrigin) {
  uint32_t origin_store = TEEC_ORIGIN_API;
  uint32_t* origin = returnOrigin != nullptr ? returnOrigin : &origin_store;
  *origin = TEEC_ORIGIN_API;
  if (session == nullptr || session->link == nullptr) return TEEC_ERROR_BAD_PARAMETERS;
  tee_host::Request req;
  req.kind = tee_host::kInvoke;
  req.session = session->session_id;
  req.cmd = commandID;
  TEEC_Result res = BuildRequest(operation, &req);
  if (res != TEEC_SUCCESS) return res;
  if (operation != nullptr) operation->started = 1;
  tee_host::Response resp;
  // Blocks until the service responds or the connection fails. Unlike opening, a lost connection
  // is not retried, since the session state was in the service that has gone.
  return Exchange(session->link, req, operation, &resp, origin);
}

void TEEC_RequestCancellation(TEEC_Operation* operation) { (void)operation; }

}  // extern "C"

namespace tee_host {

// Client and service must agree on this path. An explicit socket setting wins, then the user's
// runtime directory, then a directory in /tmp whose name holds the effective user id, so that
// users get separate services.
std::string ServiceSocketPath() {
  if (const char* path = Setting("TEE_HOST_SOCKET")) return path;
  if (const char* run = Setting("XDG_RUNTIME_DIR")) return std::string(run) + "/tee_host/socket";
  return "/tmp/tee_host-" + std::to_string(geteuid()) + "/socket";
}

bool ServiceRunning(const std::string& path) {
  std::string why;
  int fd = Connect(path, &why);
  if (fd < 0) return false;
  close(fd);
  return true;
}

namespace {

// Starts the service program on `path` and returns the line it reports:
// "ready", "running" (another service holds the path) or "error: <why>";
// "" when it ended without a word.
std::string SpawnService(const std::string& path, std::string* why) {
  const char* env = Setting("TEE_HOST_OS");
  std::string os = env != nullptr ? env : TEE_HOST_DEFAULT_OS_PATH;
  std::string socket_path = path;
  char socket_opt[] = "--socket";
  char ready_opt[] = "--ready-fd";
  char ready_arg[] = "3";
  // Prepared before the fork because allocating memory in the child is not allowed there. execv
  // takes pointers to non-const characters, hence the local arrays.
  char* argv[] = {&os[0], socket_opt, &socket_path[0], ready_opt, ready_arg, nullptr};
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) {
    *why = std::string("pipe: ") + strerror(errno);
    return "";
  }
  int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls until exec: the caller may have threads.
    // The service leaves this process's session and holds none of its
    // files, so it outlives the client and keeps no pipe of its open.
    setsid();
    // The second fork lets the middle process exit at once. The parent reaps it without waiting
    // for the service, which becomes an orphan and leaves no zombie in the client.
    pid_t service = fork();
    if (service != 0) _exit(service < 0 ? 1 : 0);
    if (null >= 0) {
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
    }
    // dup2 gives the copy no close-on-exec flag, but does nothing when both numbers are equal. If
    // the pipe already sits on 3, the flag must be cleared by hand or exec would close it.
    if (ready[1] == 3) {
      fcntl(3, F_SETFD, 0);
    } else if (dup2(ready[1], 3) < 0) {
      _exit(127);
    }
    execv(argv[0], argv);
    _exit(127);
  }
  // While the parent held this end open, the read below could not see the end of the pipe if the
  // service failed to start.
  close(ready[1]);
  if (null >= 0) close(null);
  if (pid < 0) {
    close(ready[0]);
    *why = std::string("fork: ") + strerror(errno);
    return "";
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  std::string line;
  char c;
  for (;;) {
    ssize_t n = read(ready[0], &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == '\n') break;
    // Bytes past 1024 are still read, up to the newline, but dropped.
    if (line.size() < 1024) line += c;
  }
  close(ready[0]);
  if (line.empty()) *why = os + " did not start";
  return line;
}

}  // namespace

bool StartService(const std::string& path, std::string* why) {
  // Limits how long the loop keeps retrying while another service holds the path. The steady clock
  // is not affected by changes to the system time.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    if (ServiceRunning(path)) return true;
    const std::string line = SpawnService(path, why);
    if (line == "ready") return true;
    // Strips the seven characters of the prefix, so "error: no space" gives the reason "no space".
    if (line.rfind("error: ", 0) == 0) *why = line.substr(7);
    // Also ends the loop for an empty line, for which SpawnService has already set the reason.
    if (line != "running") return false;
    // Another service holds the path: one starting at the same time, which
    // listens soon, or one that is ending, after which this may start.
    for (int i = 0; i < 10; ++i) {
      // Ten checks 5 ms apart give the other service about 50 ms before the outer loop tries to
      // start one again.
      if (ServiceRunning(path)) return true;
      SleepMs(5);
    }
    if (std::chrono::steady_clock::now() > give_up) {
      *why = "the service holding " + path + ".lock does not answer";
      return false;
    }
  }
}

bool StopService(const std::string& path, std::string* why) {
  int fd = Connect(path, why);
  if (fd < 0) return false;
  Request req;
  req.kind = kStop;
  Response resp;
  bool ok = SendRequest(fd, req) && ReceiveResponse(fd, 0, &resp);
  if (ok && resp.result != TEEC_SUCCESS) {
    close(fd);
    *why = "the service on " + path + " refused to stop: only its own user and root may stop it";
    return false;
  }
  // It has ended when its end of the connection closes.
  char c;
  while (ok) {
    ssize_t n = read(fd, &c, 1);
    if (n == 0 || (n < 0 && errno != EINTR)) break;
  }
  close(fd);
  if (!ok) *why = "the service on " + path + " did not answer";
  return ok;
}

}  // namespace tee_host
