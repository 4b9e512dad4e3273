// One trusted application instance in a process of its own, run by the
// host trusted OS service ("tee_host_os --uuid <uuid> --fd <n>").
//
// It loads the image "<uuid>.so" from TEE_HOST_TA_DIR (default: the build
// tree's TA folder), checks the head record and properties (ta_header.h),
// gives the instance its heap bound and storage owner, calls the create
// entry point and reports the outcome on the socket (the load report:
// result, origin and the TA flags).
//
// The service then hands it each session's client connection with the
// session's open request (tee_host_protocol.h, control frames); from then
// on the client and the instance talk directly, one request frame and one
// response frame a call. One thread serves every connection, a whole
// request at a time, which serialises every entry call; a connection is
// read as its bytes arrive, so a client that stops halfway through a frame
// holds up no one else, and a response that a client does not take within
// kSendTimeout ends that client's session. A session ends with its close,
// its client going away or a malformed frame; the instance tells the
// service, which does the bookkeeping and answers the client's close (so
// that the client's next open finds the service's state up to date). When
// the service closes the socket (the instance's last session closed, or the
// service went away) the remaining sessions are closed, the destroy entry
// point runs and the process exits.
//
// Each memory reference is handed to the TA as a private copy of exactly
// the caller's size, registered as the call's client shared memory
// (tee_host_shared_memory_set); after the call the copy and the size the TA
// set travel back, and the client writes back at most its own buffer's
// size. The TA can never touch memory of the client.
//
// Why a process: the instance's state (globals, heap) then starts afresh
// for every load and cannot leak between instances, and a panicking TA ends
// only its process; its sessions see TEE_ERROR_TARGET_DEAD.
#include "tee_host_instance.h"

#include <dlfcn.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ta_header.h"
#include "tee_host_protocol.h"
#include "tee_uuid.h"

#ifndef TEE_HOST_DEFAULT_TA_DIR
#define TEE_HOST_DEFAULT_TA_DIR "tee_ta"
#endif

namespace {

using tee_host::Request;
using tee_host::Response;

// How long a client may leave a response untaken before its session ends.
constexpr int kSendTimeout = 10;
constexpr uint32_t kMinStack = 4096, kMaxStack = 1u << 20;
constexpr uint32_t kMinHeap = 4096, kMaxHeap = 64u << 20;

// The image's tee_host_shared_memory_set (tee_host_runtime.h).
struct SharedRegion {
  const void* buffer;
  size_t size;
};
using SharedMemorySetFn = void (*)(const SharedRegion*, size_t);

struct Instance {
  const tee_ta_head_t* head = nullptr;
  SharedMemorySetFn shared_memory_set = nullptr;
  uint32_t heap = 0;
  std::map<uint32_t, void*> sessions;  // id -> session context
  uint32_t next_session = 1;
};

bool CheckProperty(const tee_ta_property& p, const tee_ta_head_t& head, uint32_t heap,
                   std::string* why) {
  struct Expect {
    const char* name;
    uint32_t type;
    uint32_t value;
  };
  const Expect kExpected[] = {
      {"gpd.ta.singleInstance", TEE_TA_PROP_TYPE_BOOL,
       (head.flags & TEE_TA_FLAG_SINGLE_INSTANCE) ? 1u : 0u},
      {"gpd.ta.multiSession", TEE_TA_PROP_TYPE_BOOL,
       (head.flags & TEE_TA_FLAG_MULTI_SESSION) ? 1u : 0u},
      {"gpd.ta.instanceKeepAlive", TEE_TA_PROP_TYPE_BOOL,
       (head.flags & TEE_TA_FLAG_INSTANCE_KEEP_ALIVE) ? 1u : 0u},
      {"gpd.ta.dataSize", TEE_TA_PROP_TYPE_U32, heap},
      {"gpd.ta.stackSize", TEE_TA_PROP_TYPE_U32, head.stack_size},
  };
  if (p.name == nullptr) {
    *why = "property without a name";
    return false;
  }
  if (p.type == TEE_TA_PROP_TYPE_STRING && p.str == nullptr) {
    *why = std::string("string property without a value: ") + p.name;
    return false;
  }
  if (p.type < TEE_TA_PROP_TYPE_BOOL || p.type > TEE_TA_PROP_TYPE_STRING) {
    *why = std::string("property of unknown type: ") + p.name;
    return false;
  }
  for (const Expect& e : kExpected) {
    if (strcmp(p.name, e.name) == 0 && (p.type != e.type || p.u32 != e.value)) {
      *why = std::string("property disagrees with the head record: ") + p.name;
      return false;
    }
  }
  return true;
}

// Loads and checks the image; TEE_SUCCESS or the reason it cannot run.
TEE_Result Load(const TEE_UUID& uuid, Instance* inst) {
  const char* dir = getenv("TEE_HOST_TA_DIR");
  std::string path = std::string(dir != nullptr && *dir ? dir : TEE_HOST_DEFAULT_TA_DIR) + "/" +
                     tee_host::UuidToString(uuid) + ".so";
  if (access(path.c_str(), R_OK) != 0) {
    fprintf(stderr, "tee_host_os: no trusted application %s\n", path.c_str());
    return TEE_ERROR_ITEM_NOT_FOUND;
  }
  void* image = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (image == nullptr) {
    fprintf(stderr, "tee_host_os: cannot load %s: %s\n", path.c_str(), dlerror());
    return TEE_ERROR_BAD_FORMAT;
  }
  auto* head = static_cast<const tee_ta_head_t*>(dlsym(image, "tee_ta_head"));
  auto* heap = static_cast<const uint32_t*>(dlsym(image, "tee_ta_heap_size"));
  auto* props = static_cast<const tee_ta_property*>(dlsym(image, "tee_ta_props"));
  auto* num_props = static_cast<const uint32_t*>(dlsym(image, "tee_ta_num_props"));
  auto configure = reinterpret_cast<void (*)(const TEE_UUID*, uint32_t)>(
      dlsym(image, "tee_host_configure_instance"));
  auto shared_memory_set =
      reinterpret_cast<SharedMemorySetFn>(dlsym(image, "tee_host_shared_memory_set"));
  std::string why;
  if (head == nullptr || heap == nullptr || configure == nullptr || head->entry.fn == nullptr ||
      shared_memory_set == nullptr) {
    why = "head record, heap size or entry missing";
  } else if (memcmp(&head->uuid, &uuid, sizeof(uuid)) != 0) {
    why = "head record names " + tee_host::UuidToString(head->uuid);
  } else if ((head->flags & ~TEE_TA_FLAGS_KNOWN) != 0 ||
             !(head->flags & TEE_TA_FLAG_USER_MODE)) {
    why = "unknown flags or not a user-mode application";
  } else if (head->stack_size < kMinStack || head->stack_size > kMaxStack) {
    why = "stack size out of range";
  } else if (*heap < kMinHeap || *heap > kMaxHeap) {
    why = "heap size out of range";
  } else if ((props == nullptr) != (num_props == nullptr)) {
    why = "property table incomplete";
  } else if (props != nullptr) {
    std::set<std::string> names;
    for (uint32_t i = 0; i < *num_props && why.empty(); ++i) {
      if (CheckProperty(props[i], *head, *heap, &why) && !names.insert(props[i].name).second)
        why = std::string("duplicate property ") + props[i].name;
    }
  }
  if (!why.empty()) {
    fprintf(stderr, "tee_host_os: refusing %s: %s\n", path.c_str(), why.c_str());
    dlclose(image);
    return TEE_ERROR_BAD_FORMAT;
  }
  configure(&uuid, *heap);
  inst->head = head;
  inst->heap = *heap;
  inst->shared_memory_set = shared_memory_set;
  return TEE_SUCCESS;
}

TEE_Result Call(Instance* inst, uint32_t func, void** ctx, uint32_t cmd, uint32_t types,
                TEE_Param* params) {
  return inst->head->entry.fn(func, ctx, cmd, types, params);
}

// Runs one open or invoke request with private copies of its buffers.
Response Serve(Instance* inst, Request& req) {
  Response resp;
  resp.origin = TEE_ORIGIN_TEE;
  void* ctx = nullptr;
  void** ctx_slot = &ctx;
  if (req.kind == tee_host::kInvoke) {
    auto it = inst->sessions.find(req.session);
    if (it == inst->sessions.end()) {
      resp.result = TEE_ERROR_BAD_PARAMETERS;
      return resp;
    }
    ctx_slot = &it->second;
  } else if (!(inst->head->flags & TEE_TA_FLAG_MULTI_SESSION) && !inst->sessions.empty()) {
    resp.result = TEE_ERROR_BUSY;
    return resp;
  }
  TEE_Param params[TEE_NUM_PARAMS];
  memset(params, 0, sizeof(params));
  SharedRegion shared[TEE_NUM_PARAMS];
  size_t num_shared = 0;
  for (int i = 0; i < 4; ++i) {
    uint32_t t = tee_host::ParamType(req.param_types, i);
    tee_host::WireParam& p = req.params[i];
    if (tee_host::IsValueType(t)) {
      params[i].value.a = p.a;
      params[i].value.b = p.b;
    } else if (tee_host::IsMemrefType(t)) {
      // A buffer of the caller's size exactly; one byte more only so that a
      // zero-sized, non-null reference still has a distinct address.
      if (!p.null && p.data.empty()) p.data.reserve(1);
      params[i].memref.buffer = p.null ? nullptr : p.data.data();
      params[i].memref.size = p.size;
      if (!p.null) shared[num_shared++] = {p.data.data(), p.size};
    }
  }
  // The copies stand for the client's shared memory during this call.
  inst->shared_memory_set(shared, num_shared);
  resp.result = Call(inst, req.kind == tee_host::kOpenSession ? TEE_TA_ENTRY_OPEN_SESSION
                                                              : TEE_TA_ENTRY_INVOKE,
                     ctx_slot, req.cmd, req.param_types, params);
  inst->shared_memory_set(nullptr, 0);
  resp.origin = TEE_ORIGIN_TRUSTED_APP;
  for (int i = 0; i < 4; ++i) {
    uint32_t t = tee_host::ParamType(req.param_types, i);
    if (!tee_host::IsOutputType(t)) continue;
    if (tee_host::IsValueType(t)) {
      resp.params[i].a = params[i].value.a;
      resp.params[i].b = params[i].value.b;
    } else {
      resp.params[i].size = params[i].memref.size;
      resp.params[i].data = std::move(req.params[i].data);
    }
  }
  if (req.kind == tee_host::kOpenSession && resp.result == TEE_SUCCESS) {
    resp.session = inst->next_session++;
    inst->sessions[resp.session] = ctx;
  }
  return resp;
}

void Shutdown(Instance* inst) {
  for (auto& s : inst->sessions) Call(inst, TEE_TA_ENTRY_CLOSE_SESSION, &s.second, 0, 0, nullptr);
  inst->sessions.clear();
  Call(inst, TEE_TA_ENTRY_DESTROY, nullptr, 0, 0, nullptr);
}

// One client's connection to a session of this instance.
struct Connection {
  int fd = -1;
  uint32_t token = 0;    // the service's name for it
  uint32_t session = 0;  // this instance's
  tee_host::FrameReader reader;
};

class Server {
 public:
  Server(Instance* inst, int control) : inst_(inst), control_(control) {}

  // Serves until the service closes the control socket.
  void Run() {
    std::vector<struct pollfd> fds;
    for (;;) {
      fds.assign(1, {control_, POLLIN, 0});
      bool pending = false;
      for (const Connection& c : conns_) {
        fds.push_back({c.fd, POLLIN, 0});
        pending = pending || c.reader.Ready(tee_host::kRequestMagic);
      }
      int r = poll(fds.data(), fds.size(), pending ? 0 : -1);
      if (r < 0 && errno != EINTR) break;
      if (r < 0) continue;
      // Each connection at most one request a round, so that none starves
      // the others; the list may shrink as sessions end.
      std::vector<uint32_t> ready;
      for (size_t i = 0; i < conns_.size(); ++i) {
        if (fds[i + 1].revents != 0 || conns_[i].reader.Ready(tee_host::kRequestMagic))
          ready.push_back(conns_[i].token);
      }
      for (uint32_t token : ready) {
        try {
          ServeOne(token);
        } catch (const std::exception& e) {
          // Out of memory for this client's request: its session ends,
          // the others go on.
          fprintf(stderr, "tee_host_os: a session of %s failed: %s\n",
                  tee_host::UuidToString(inst_->head->uuid).c_str(), e.what());
          End(token, nullptr);
        }
      }
      if (fds[0].revents != 0 && !ReceiveFromService()) break;
    }
  }

 private:
  // A hand-over, or false when the service has gone.
  bool ReceiveFromService() {
    uint32_t kind = 0, token = 0;
    int fd = -1;
    if (!tee_host::ReceiveControl(control_, &kind, &token, &fd)) return false;
    Request req;
    if (kind != tee_host::kHandOver || fd < 0 || !tee_host::ReceiveRequest(control_, &req)) {
      if (fd >= 0) close(fd);
      return false;
    }
    struct timeval tv = {kSendTimeout, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
    if (req.kind != tee_host::kOpenSession) {
      close(fd);
      return Ended(token, nullptr);
    }
    Response resp = Serve(inst_, req);
    if (resp.result != TEE_SUCCESS) {
      // Answered through the service, once it has forgotten the session.
      close(fd);
      std::vector<uint8_t> frame;
      if (!tee_host::EncodeResponse(req.param_types, resp, &frame)) return false;
      return Ended(token, &frame);
    }
    if (!tee_host::SendResponse(fd, req.param_types, resp)) {
      CloseSession(resp.session);
      close(fd);
      return Ended(token, nullptr);
    }
    conns_.emplace_back();
    conns_.back().fd = fd;
    conns_.back().token = token;
    conns_.back().session = resp.session;
    return true;
  }

  bool Ended(uint32_t token, const std::vector<uint8_t>* answer) {
    if (!tee_host::SendControl(control_, answer ? tee_host::kEndedAnswer : tee_host::kEnded,
                               token, -1)) {
      return false;
    }
    return answer == nullptr || tee_host::SendFrame(control_, *answer);
  }

  TEE_Result CloseSession(uint32_t session) {
    auto it = inst_->sessions.find(session);
    if (it == inst_->sessions.end()) return TEE_ERROR_BAD_PARAMETERS;
    Call(inst_, TEE_TA_ENTRY_CLOSE_SESSION, &it->second, 0, 0, nullptr);
    inst_->sessions.erase(it);
    return TEE_SUCCESS;
  }

  // One request of the connection `token`, if a whole one has arrived.
  void ServeOne(uint32_t token) {
    size_t i = 0;
    while (i < conns_.size() && conns_[i].token != token) ++i;
    if (i == conns_.size()) return;
    Connection& c = conns_[i];
    std::vector<uint8_t> body;
    tee_host::FrameReader::Status st = c.reader.Poll(c.fd, tee_host::kRequestMagic, &body);
    if (st == tee_host::FrameReader::kWait) return;
    Request req;
    bool keep = st == tee_host::FrameReader::kFrame && tee_host::DecodeRequest(body, &req);
    if (keep && req.kind == tee_host::kInvoke) {
      req.session = c.session;  // the client cannot name another session
      Response resp = Serve(inst_, req);
      if (tee_host::SendResponse(c.fd, req.param_types, resp)) return;
      keep = false;
    }
    // The session ends: closed, its client gone, or a frame out of place.
    Response closed;
    closed.origin = TEE_ORIGIN_TEE;
    closed.result = TEE_SUCCESS;
    std::vector<uint8_t> frame;
    const bool answer = keep && req.kind == tee_host::kCloseSession &&
                        tee_host::EncodeResponse(0, closed, &frame);
    End(token, answer ? &frame : nullptr);
  }

  // Closes the session of connection `token` and tells the service, which
  // passes `answer` on to the client.
  void End(uint32_t token, std::vector<uint8_t>* answer) {
    size_t i = 0;
    while (i < conns_.size() && conns_[i].token != token) ++i;
    if (i == conns_.size()) return;
    CloseSession(conns_[i].session);
    close(conns_[i].fd);
    conns_.erase(conns_.begin() + static_cast<std::ptrdiff_t>(i));
    if (!Ended(token, answer)) {
      // The service has gone; the control socket tells the main loop so.
      shutdown(control_, SHUT_RD);
    }
  }

  Instance* inst_;
  int control_;
  std::vector<Connection> conns_;
};

}  // namespace

namespace tee_host {

int RunInstance(const std::string& uuid_text, int fd) {
  TEE_UUID uuid;
  if (fd < 0 || !tee_host::ParseUuid(uuid_text, &uuid)) {
    fprintf(stderr, "usage: tee_host_os --uuid <uuid> --fd <socket>\n");
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  Instance inst;
  Response report;
  report.origin = TEE_ORIGIN_TEE;
  report.result = Load(uuid, &inst);
  if (report.result == TEE_SUCCESS) {
    report.result = Call(&inst, TEE_TA_ENTRY_CREATE, nullptr, 0, 0, nullptr);
    report.origin = TEE_ORIGIN_TRUSTED_APP;
    report.session = inst.head->flags;
  }
  if (!tee_host::SendResponse(fd, 0, report) || report.result != TEE_SUCCESS) return 1;
  Server(&inst, fd).Run();
  Shutdown(&inst);
  return 0;
}

}  // namespace tee_host
