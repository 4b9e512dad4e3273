// Normal-world client library of the host TEE (tee_client_api.h).
//
// A context keeps one link per TA UUID: the trusted OS process serving that
// application for this context, its socket, the number of open sessions and
// a lock that serialises the calls on it. The link is made when the first
// session to the UUID opens and dropped (socket closed, process reaped) when
// the last one closes, unless the TA asks to be kept alive; then it lasts
// until the context is finalised.
#include <errno.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "ta_header.h"
#include "tee_client_api.h"
#include "tee_host_protocol.h"
#include "tee_uuid.h"

#ifndef TEE_HOST_DEFAULT_OS_PATH
#define TEE_HOST_DEFAULT_OS_PATH "tee_host_os"
#endif

struct teec_ta_link {
  std::string uuid;
  pid_t pid = -1;
  int fd = -1;
  int sessions = 0;
  uint32_t ta_flags = 0;
  bool dead = false;      // the trusted OS has gone (panic, crash)
  bool detached = false;  // replaced in the context by a fresh link
  std::mutex mutex;  // one request at a time on fd
};

struct teec_context_imp {
  std::mutex mutex;  // guards links
  std::map<std::string, teec_ta_link*> links;
};

namespace {

void Reap(teec_ta_link* link) {
  if (link->fd >= 0) close(link->fd);
  link->fd = -1;
  if (link->pid > 0) {
    int status = 0;
    while (waitpid(link->pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  link->pid = -1;
}

// Starts the trusted OS for `uuid` and reads its load report.
TEEC_Result Spawn(const std::string& uuid, teec_ta_link* link, uint32_t* origin) {
  *origin = TEEC_ORIGIN_COMMS;
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return TEEC_ERROR_COMMUNICATION;
  const char* env = getenv("TEE_HOST_OS");
  std::string os = env != nullptr && *env != '\0' ? env : TEE_HOST_DEFAULT_OS_PATH;
  const int child_fd = 3;
  std::string fd_text = std::to_string(child_fd);
  std::vector<char*> argv = {const_cast<char*>(os.c_str()), const_cast<char*>("--uuid"),
                             const_cast<char*>(uuid.c_str()), const_cast<char*>("--fd"),
                             const_cast<char*>(fd_text.c_str()), nullptr};
  pid_t pid = fork();
  if (pid < 0) {
    close(sv[0]);
    close(sv[1]);
    return TEEC_ERROR_COMMUNICATION;
  }
  if (pid == 0) {
    // Only async-signal-safe calls until exec.
    if (sv[1] == child_fd) {
      fcntl(child_fd, F_SETFD, 0);
    } else if (dup2(sv[1], child_fd) < 0) {
      _exit(127);
    }
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(sv[1]);
  link->pid = pid;
  link->fd = sv[0];
  tee_host::Response report;
  if (!tee_host::ReceiveResponse(link->fd, 0, &report)) {
    Reap(link);
    return TEEC_ERROR_COMMUNICATION;
  }
  if (report.result != TEEC_SUCCESS) {
    *origin = report.origin;
    Reap(link);
    return report.result;
  }
  link->ta_flags = report.session;
  return TEEC_SUCCESS;
}

// Turns a client operation into a request; the memrefs are copied in.
TEEC_Result BuildRequest(const TEEC_Operation* op, tee_host::Request* req) {
  req->param_types = 0;
  if (op == nullptr) return TEEC_SUCCESS;
  for (int i = 0; i < 4; ++i) {
    uint32_t t = TEEC_PARAM_TYPE_GET(op->paramTypes, i);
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
        if (buf == nullptr && size != 0) return TEEC_ERROR_BAD_PARAMETERS;
        break;
      case TEEC_MEMREF_WHOLE: {
        const TEEC_SharedMemory* shm = p.memref.parent;
        if (shm == nullptr || (shm->flags & (TEEC_MEM_INPUT | TEEC_MEM_OUTPUT)) == 0)
          return TEEC_ERROR_BAD_PARAMETERS;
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
        wire = t - 8;
        uint32_t need = wire == 5 ? TEEC_MEM_INPUT : wire == 6 ? TEEC_MEM_OUTPUT
                                                               : TEEC_MEM_INPUT | TEEC_MEM_OUTPUT;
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
      w.null = buf == nullptr;
      w.size = static_cast<uint32_t>(size);
      if (buf != nullptr) w.data.assign(buf, buf + size);
    }
    req->param_types |= wire << (4 * i);
  }
  return TEEC_SUCCESS;
}

// Writes outputs back into the client's operation, never past its buffers.
void ApplyResponse(TEEC_Operation* op, uint32_t wire_types, const tee_host::Response& resp) {
  if (op == nullptr) return;
  for (int i = 0; i < 4; ++i) {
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
      p.tmpref.size = w.size;
    } else if (t == TEEC_MEMREF_WHOLE) {
      buf = static_cast<uint8_t*>(p.memref.parent->buffer);
      cap = p.memref.parent->size;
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

// One request and its response on a link; marks the link dead when the
// trusted OS has gone away.
TEEC_Result Exchange(teec_ta_link* link, tee_host::Request& req, TEEC_Operation* op,
                     tee_host::Response* resp, uint32_t* origin) {
  std::lock_guard<std::mutex> lock(link->mutex);
  if (link->dead) {
    *origin = TEEC_ORIGIN_TEE;
    return TEEC_ERROR_TARGET_DEAD;
  }
  if (!tee_host::SendRequest(link->fd, req) ||
      !tee_host::ReceiveResponse(link->fd, req.param_types, resp)) {
    link->dead = true;
    *origin = TEEC_ORIGIN_TEE;
    return TEEC_ERROR_TARGET_DEAD;
  }
  ApplyResponse(op, req.param_types, *resp);
  *origin = resp->origin;
  return resp->result;
}

// Drops one session from its link; the last one ends the trusted OS.
void ReleaseSession(teec_context_imp* imp, teec_ta_link* link) {
  std::lock_guard<std::mutex> lock(imp->mutex);
  if (--link->sessions > 0) return;
  if ((link->ta_flags & TEE_TA_FLAG_INSTANCE_KEEP_ALIVE) && !link->dead && !link->detached)
    return;
  if (!link->detached) imp->links.erase(link->uuid);
  Reap(link);
  delete link;
}

}  // namespace

extern "C" {

TEEC_Result TEEC_InitializeContext(const char* name, TEEC_Context* context) {
  if (context == nullptr) return TEEC_ERROR_BAD_PARAMETERS;
  if (name != nullptr) return TEEC_ERROR_ITEM_NOT_FOUND;
  context->imp = new teec_context_imp();
  return TEEC_SUCCESS;
}

void TEEC_FinalizeContext(TEEC_Context* context) {
  if (context == nullptr || context->imp == nullptr) return;
  for (auto& l : context->imp->links) {
    Reap(l.second);
    delete l.second;
  }
  delete context->imp;
  context->imp = nullptr;
}

TEEC_Result TEEC_RegisterSharedMemory(TEEC_Context* context, TEEC_SharedMemory* sharedMem) {
  if (context == nullptr || sharedMem == nullptr || sharedMem->size > TEEC_CONFIG_SHAREDMEM_MAX_SIZE ||
      (sharedMem->buffer == nullptr && sharedMem->size != 0)) {
    return TEEC_ERROR_BAD_PARAMETERS;
  }
  sharedMem->allocated = 0;
  return TEEC_SUCCESS;
}

TEEC_Result TEEC_AllocateSharedMemory(TEEC_Context* context, TEEC_SharedMemory* sharedMem) {
  if (context == nullptr || sharedMem == nullptr || sharedMem->size > TEEC_CONFIG_SHAREDMEM_MAX_SIZE)
    return TEEC_ERROR_BAD_PARAMETERS;
  sharedMem->buffer = calloc(sharedMem->size ? sharedMem->size : 1, 1);
  if (sharedMem->buffer == nullptr) return TEEC_ERROR_OUT_OF_MEMORY;
  sharedMem->allocated = 1;
  return TEEC_SUCCESS;
}

void TEEC_ReleaseSharedMemory(TEEC_SharedMemory* sharedMem) {
  if (sharedMem == nullptr) return;
  if (sharedMem->allocated) free(sharedMem->buffer);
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
  TEE_UUID uuid;
  static_assert(sizeof(uuid) == sizeof(*destination), "UUID layouts differ");
  memcpy(&uuid, destination, sizeof(uuid));
  std::string key = tee_host::UuidToString(uuid);
  teec_context_imp* imp = context->imp;
  teec_ta_link* link;
  {
    std::lock_guard<std::mutex> lock(imp->mutex);
    auto it = imp->links.find(key);
    if (it == imp->links.end() || it->second->dead) {
      // A dead instance is replaced; its sessions keep the old link until
      // they are closed.
      if (it != imp->links.end() && it->second->sessions == 0) {
        Reap(it->second);
        delete it->second;
        imp->links.erase(it);
      } else if (it != imp->links.end()) {
        it->second->detached = true;
        imp->links.erase(it);
      }
      link = new teec_ta_link();
      link->uuid = key;
      res = Spawn(key, link, origin);
      if (res != TEEC_SUCCESS) {
        delete link;
        return res;
      }
      imp->links[key] = link;
    } else {
      link = it->second;
    }
    ++link->sessions;  // held while the open runs, so the link stays
  }
  if (operation != nullptr) operation->started = 1;
  tee_host::Response resp;
  res = Exchange(link, req, operation, &resp, origin);
  if (res != TEEC_SUCCESS) {
    ReleaseSession(imp, link);
    return res;
  }
  session->ctx = context;
  session->session_id = resp.session;
  session->link = link;
  return TEEC_SUCCESS;
}

void TEEC_CloseSession(TEEC_Session* session) {
  if (session == nullptr || session->link == nullptr || session->ctx == nullptr) return;
  teec_ta_link* link = session->link;
  tee_host::Request req;
  req.kind = tee_host::kCloseSession;
  req.session = session->session_id;
  tee_host::Response resp;
  uint32_t origin = 0;
  Exchange(link, req, nullptr, &resp, &origin);
  ReleaseSession(session->ctx->imp, link);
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
  return Exchange(session->link, req, operation, &resp, origin);
}

void TEEC_RequestCancellation(TEEC_Operation* operation) { (void)operation; }

}  // extern "C"
