// Normal-world client library of the host TEE (tee_client_api.h).
//
// Each session is one connection to the trusted OS service, with a lock that
// serialises the calls on it; the context keeps its sessions' connections so
// that finalising it closes them. The service closes a session whose
// connection ends, whatever the reason.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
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

// One per open session, on the heap. The context's set and the TEEC_Session both point to it; Drop
// or TEEC_FinalizeContext closes the descriptor and deletes it.
struct teec_session_link {
  int fd = -1;
  // Set by Exchange and not cleared again. TEEC_OpenSession reads it to tell a lost connection
  // from a refusal by the service.
  bool broken = false;  // the service has gone
  std::mutex mutex;     // one request at a time on fd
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

int Connect(const std::string& path) {
  struct sockaddr_un addr;
  memset(&addr, 0, sizeof(addr));
  addr.sun_family = AF_UNIX;
  // The comparison uses >= to leave room for the terminator, which the memset above has already
  // supplied.
  if (path.size() >= sizeof(addr.sun_path)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  memcpy(addr.sun_path, path.c_str(), path.size());
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int r;
  do {
    r = connect(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr));
  } while (r != 0 && errno == EINTR);
  if (r != 0) {
    // close may overwrite errno, and callers report the reason for the failed connect from it.
    int e = errno;
    close(fd);
    errno = e;
    return -1;
  }
  return fd;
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
  int fd = Connect(path);
  if (fd >= 0) return fd;
  std::string why;
  if (!tee_host::StartService(path, &why)) {
    fprintf(stderr, "tee_host: no trusted OS service on %s: %s\n", path.c_str(), why.c_str());
    return -1;
  }
  // A true result from StartService means that a service answered or reported itself ready, so one
  // more attempt is made here and its failure is final.
  fd = Connect(path);
  if (fd < 0)
    fprintf(stderr, "tee_host: cannot reach the trusted OS service on %s: %s\n", path.c_str(),
            strerror(errno));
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

// One request and its response on a session's connection; a connection
// that fails is broken for good (the service has gone).
TEEC_Result Exchange(teec_session_link* link, tee_host::Request& req, TEEC_Operation* op,
                     tee_host::Response* resp, uint32_t* origin) {
  // Held across both the send and the receive, so that threads sharing a session each get the
  // response to their own request.
  std::lock_guard<std::mutex> lock(link->mutex);
  const uint32_t types = req.kind == tee_host::kCloseSession ? 0 : req.param_types;
  // The order matters: a broken link sends nothing, and a failed send does not wait for a
  // response.
  if (link->broken || !tee_host::SendRequest(link->fd, req) ||
      !tee_host::ReceiveResponse(link->fd, types, resp)) {
    // After a partial message the position in the stream is unknown, so the connection cannot be
    // used for another request.
    link->broken = true;
    *origin = TEEC_ORIGIN_COMMS;
    return TEEC_ERROR_COMMUNICATION;
  }
  // Outputs are applied whatever the result code is, so sizes returned along with an error still
  // reach the client.
  ApplyResponse(op, types, *resp);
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
  // Gives the code below a valid place to write the origin when the caller passed none.
  uint32_t* origin = returnOrigin != nullptr ? returnOrigin : &origin_store;
  *origin = TEEC_ORIGIN_API;
  if (context == nullptr || context->imp == nullptr || session == nullptr ||
      destination == nullptr || connectionMethod != TEEC_LOGIN_PUBLIC || connectionData != nullptr) {
    return TEEC_ERROR_BAD_PARAMETERS;
  }
  tee_host::Request req;
  req.kind = tee_host::kOpenSession;
  // Built before any connection is made, so bad parameters are refused without starting a service.
  // The request holds copies of the inputs, which lets the second attempt send the same bytes.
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
    link = new teec_session_link();
    link->fd = fd;
    {
      std::lock_guard<std::mutex> lock(imp->mutex);
      imp->links.insert(link);
    }
    res = Exchange(link, req, operation, &resp, origin);
    if (res == TEEC_SUCCESS) break;
    // Must be read before Drop, which deletes the link.
    const bool service_gone = link->broken;
    Drop(imp, link);
    // An answer that refuses the session is final; only a lost connection leads to the second
    // attempt.
    if (!service_gone) return res;
  }
  // Reached with an error when both attempts lost the connection. The link is already deleted
  // then, so it must not be stored in the session.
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
  // A socket file can remain after its service has ended, so only a successful connect counts as
  // running.
  int fd = Connect(path);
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
  int fd = Connect(path);
  if (fd < 0) {
    *why = "no service answers on " + path;
    return false;
  }
  Request req;
  req.kind = kStop;
  Response resp;
  // A stop request has no parameters, so the response is read with types 0.
  bool ok = SendRequest(fd, req) && ReceiveResponse(fd, 0, &resp);
  // It has ended when its end of the connection closes.
  char c;
  while (ok) {
    // Any bytes read here are discarded. The loop waits for the end of the stream, so the function
    // returns only after the service has closed the connection or the read has failed.
    ssize_t n = read(fd, &c, 1);
    if (n == 0 || (n < 0 && errno != EINTR)) break;
  }
  close(fd);
  if (!ok) *why = "the service on " + path + " did not answer";
  return ok;
}

}  // namespace tee_host
