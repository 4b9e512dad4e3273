// Host trusted OS service: one process per socket path serves every client.
//
// Clients connect over a Unix-domain stream socket, one connection per
// session: the first request opens the session (it names the TA's UUID),
// then come invokes and the close. A connection that ends without a close
// (the client closed it or died) has its session closed for it.
//
// Per TA UUID there is one instance while at least one session to it is
// open, when the TA declares itself single-instance; otherwise every
// session gets an instance of its own. An instance is a process of its own
// (tee_host_instance.cc) that serves one entry call at a time; the service
// relays each session's requests to it, one at a time per instance. When
// the last session of an instance closes, the instance's socket is closed,
// so its destroy entry point runs, and the process is reaped before the
// next instance of that UUID is loaded (unless the TA asks to be kept alive;
// then it lasts as long as the service). An instance whose process ends
// (a panic, a crash) is dead: every session of it answers
// TEE_ERROR_TARGET_DEAD, and the next open loads a fresh one.
//
// Access: the socket is created with mode 0600 (0660 and the configured
// group's ownership with a group), in a directory owned by this user (or
// root) that others cannot write to unless it is sticky; and each
// connection's peer credentials must be this user's (or name a member of
// the group). A lock file "<socket>.lock" keeps one service per path; the
// service writes its messages, and those of its instances, to
// "<socket>.log" (started afresh at a start when above 4 MiB).
#include "tee_host_service.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ta_header.h"
#include "tee_host_protocol.h"
#include "tee_uuid.h"

namespace tee_host {
namespace {

struct Instance {
  std::string uuid;
  pid_t pid = -1;
  int fd = -1;           // guarded by call
  uint32_t flags = 0;    // the TA's head record flags
  std::mutex call;       // one request at a time on fd
  std::atomic<bool> dead{false};
  int sessions = 0;      // guarded by Service::mutex
};
using InstancePtr = std::shared_ptr<Instance>;

struct Service {
  ServiceOptions options;
  bool has_group = false;
  gid_t group = 0;
  // Lock order: Instance::call before mutex, never the other way.
  std::mutex mutex;
  std::condition_variable changed;
  std::map<std::string, InstancePtr> shared;  // live single-instance TAs
  std::set<std::string> busy;                 // UUIDs being loaded or unloaded
  std::set<InstancePtr> live;
  int clients = 0;
  bool stopping = false;
  time_t last_active = 0;
};

Service* service = nullptr;

time_t Now() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec;
}

void Log(const std::string& line) {
  fprintf(stderr, "tee_host_os: %s\n", line.c_str());
  fflush(stderr);
}

// Starts an instance process for `uuid` and reads its load report.
TEE_Result Spawn(const std::string& uuid, InstancePtr* out, uint32_t* origin) {
  *origin = TEE_ORIGIN_COMMS;
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return TEE_ERROR_COMMUNICATION;
  const int child_fd = 3;
  std::string self = service->options.self;
  std::string uuid_arg = uuid;
  char fd_arg[] = "3";
  char uuid_opt[] = "--uuid";
  char fd_opt[] = "--fd";
  char* argv[] = {&self[0], uuid_opt, &uuid_arg[0], fd_opt, fd_arg, nullptr};
  pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls until exec: the service has threads.
    if (sv[1] == child_fd) {
      fcntl(child_fd, F_SETFD, 0);
    } else if (dup2(sv[1], child_fd) < 0) {
      _exit(127);
    }
    execv(argv[0], argv);
    _exit(127);
  }
  close(sv[1]);
  if (pid < 0) {
    close(sv[0]);
    return TEE_ERROR_COMMUNICATION;
  }
  auto inst = std::make_shared<Instance>();
  inst->uuid = uuid;
  inst->pid = pid;
  inst->fd = sv[0];
  Response report;
  if (!ReceiveResponse(inst->fd, 0, &report) || report.result != TEE_SUCCESS) {
    close(inst->fd);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (report.origin == 0 && report.result == 0) {
      Log("instance of " + uuid + " ended before reporting");
      return TEE_ERROR_COMMUNICATION;
    }
    *origin = report.origin;
    return report.result;
  }
  inst->flags = report.session;
  *out = inst;
  return TEE_SUCCESS;
}

// Ends the instance process: its socket closes, the process closes what
// sessions it still has, runs the destroy entry point and exits.
void Unload(Instance* inst) {
  {
    std::lock_guard<std::mutex> lock(inst->call);
    inst->dead = true;
    if (inst->fd >= 0) close(inst->fd);
    inst->fd = -1;
  }
  if (inst->pid > 0) {
    int status = 0;
    while (waitpid(inst->pid, &status, 0) < 0 && errno == EINTR) {
    }
    inst->pid = -1;
  }
}

void MarkDead(Instance* inst) {
  if (inst->dead.exchange(true)) return;
  Log("instance of " + inst->uuid + " ended (panic or crash); its sessions are dead");
  std::lock_guard<std::mutex> lock(service->mutex);
  auto it = service->shared.find(inst->uuid);
  if (it != service->shared.end() && it->second.get() == inst) service->shared.erase(it);
}

// The answer to a request that no TA saw: its parameters as they came.
Response Unseen(const Request& req, uint32_t result, uint32_t origin) {
  Response resp;
  resp.result = result;
  resp.origin = origin;
  for (int i = 0; i < 4; ++i) resp.params[i] = req.params[i];
  return resp;
}

// One request to the instance and its response.
Response Forward(Instance* inst, const Request& req) {
  const uint32_t types = req.kind == kCloseSession ? 0 : req.param_types;
  std::lock_guard<std::mutex> lock(inst->call);
  if (inst->dead || inst->fd < 0) return Unseen(req, TEE_ERROR_TARGET_DEAD, TEE_ORIGIN_TEE);
  Response resp;
  if (!SendRequest(inst->fd, req) || !ReceiveResponse(inst->fd, types, &resp)) {
    MarkDead(inst);
    return Unseen(req, TEE_ERROR_TARGET_DEAD, TEE_ORIGIN_TEE);
  }
  return resp;
}

// The instance for a new session: the live single instance of `uuid`, or a
// new one. Null with the reason in `fail`.
InstancePtr Attach(const std::string& uuid, Response* fail) {
  Service& s = *service;
  std::unique_lock<std::mutex> lock(s.mutex);
  s.changed.wait(lock, [&] { return s.stopping || s.busy.count(uuid) == 0; });
  fail->origin = TEE_ORIGIN_COMMS;
  fail->result = TEE_ERROR_COMMUNICATION;
  if (s.stopping) return nullptr;
  auto it = s.shared.find(uuid);
  if (it != s.shared.end()) {
    ++it->second->sessions;
    return it->second;
  }
  s.busy.insert(uuid);
  lock.unlock();
  InstancePtr inst;
  uint32_t origin = 0;
  TEE_Result r = Spawn(uuid, &inst, &origin);
  lock.lock();
  s.busy.erase(uuid);
  s.changed.notify_all();
  if (r != TEE_SUCCESS) {
    fail->result = r;
    fail->origin = origin;
    return nullptr;
  }
  inst->sessions = 1;
  s.live.insert(inst);
  if (inst->flags & TEE_TA_FLAG_SINGLE_INSTANCE) s.shared[uuid] = inst;
  return inst;
}

// Drops one session; the last one unloads the instance.
void Release(const InstancePtr& inst) {
  Service& s = *service;
  bool blocks_uuid = false;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (--inst->sessions > 0) return;
    if (!inst->dead && (inst->flags & TEE_TA_FLAG_INSTANCE_KEEP_ALIVE) && !s.stopping) return;
    auto it = s.shared.find(inst->uuid);
    if (it != s.shared.end() && it->second == inst) {
      // The next instance of this UUID waits until this one is gone.
      s.shared.erase(it);
      s.busy.insert(inst->uuid);
      blocks_uuid = true;
    }
    s.live.erase(inst);
  }
  Unload(inst.get());
  std::lock_guard<std::mutex> lock(s.mutex);
  if (blocks_uuid) s.busy.erase(inst->uuid);
  s.last_active = Now();
  s.changed.notify_all();
}

bool PeerAllowed(int fd) {
  struct ucred cred;
  socklen_t len = sizeof(cred);
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  if (cred.uid == geteuid()) return true;
  if (!service->has_group) return false;
  if (cred.gid == service->group) return true;
  struct passwd pw;
  struct passwd* found = nullptr;
  std::vector<char> buf(16384);
  if (getpwuid_r(cred.uid, &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr)
    return false;
  int n = 64;
  std::vector<gid_t> groups(n);
  if (getgrouplist(pw.pw_name, pw.pw_gid, groups.data(), &n) < 0) {
    groups.resize(n);
    if (getgrouplist(pw.pw_name, pw.pw_gid, groups.data(), &n) < 0) return false;
  }
  groups.resize(n);
  return std::find(groups.begin(), groups.end(), service->group) != groups.end();
}

// Ends every instance (their destroy entry points run) and removes the
// socket; the caller then ends the process.
void StopAll() {
  Service& s = *service;
  std::vector<InstancePtr> all;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.stopping = true;
    all.assign(s.live.begin(), s.live.end());
    s.changed.notify_all();
  }
  unlink(s.options.socket_path.c_str());
  for (const InstancePtr& inst : all) Unload(inst.get());
  Log("stopped");
}

// One client connection: one session from its open to its close.
void ServeSession(int fd) {
  Request req;
  if (!ReceiveRequest(fd, &req)) return;
  if (req.kind == kStop) {
    StopAll();
    Response resp;
    SendResponse(fd, 0, resp);
    _exit(0);
  }
  if (req.kind != kOpenSession) return;
  TEE_UUID uuid;
  UnpackUuid(req.uuid, &uuid.timeLow, &uuid.timeMid, &uuid.timeHiAndVersion,
             uuid.clockSeqAndNode);
  Response resp;
  InstancePtr inst = Attach(UuidToString(uuid), &resp);
  if (inst == nullptr) {
    SendResponse(fd, req.param_types, Unseen(req, resp.result, resp.origin));
    return;
  }
  resp = Forward(inst.get(), req);
  if (resp.result != TEE_SUCCESS) {
    Release(inst);
    SendResponse(fd, req.param_types, resp);
    return;
  }
  // The instance's own id; the client cannot name another session.
  const uint32_t session = resp.session;
  bool open = SendResponse(fd, req.param_types, resp);
  while (open && ReceiveRequest(fd, &req)) {
    req.session = session;
    if (req.kind == kInvoke) {
      open = SendResponse(fd, req.param_types, Forward(inst.get(), req));
    } else {
      break;
    }
  }
  Request close_req;
  close_req.kind = kCloseSession;
  close_req.session = session;
  Response closed = Forward(inst.get(), close_req);
  Release(inst);
  if (open && req.kind == kCloseSession) SendResponse(fd, 0, closed);
}

void ServeClient(int fd) {
  if (PeerAllowed(fd)) {
    ServeSession(fd);
  } else {
    Log("refused a connection from another user");
  }
  close(fd);
  std::lock_guard<std::mutex> lock(service->mutex);
  --service->clients;
  service->last_active = Now();
}

void Ready(int fd, const std::string& line) {
  if (fd < 0) return;
  std::string text = line + "\n";
  ssize_t ignored = write(fd, text.data(), text.size());
  (void)ignored;
  close(fd);
}

// Creates the socket's directory when missing and checks that no other
// user can replace what is in it.
bool PrepareDirectory(const std::string& dir, std::string* why) {
  if (mkdir(dir.c_str(), 0700) == 0 && service->has_group) {
    // Members of the group must reach the socket in it.
    if (chown(dir.c_str(), static_cast<uid_t>(-1), service->group) != 0 ||
        chmod(dir.c_str(), 0710) != 0) {
      *why = "cannot give " + dir + " to the group: " + strerror(errno);
      return false;
    }
  }
  struct stat st;
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    *why = dir + " is not a directory";
    return false;
  }
  if ((st.st_uid != geteuid() && st.st_uid != 0) ||
      ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0)) {
    *why = dir + " belongs to another user or others can write to it";
    return false;
  }
  return true;
}

int Listen(const std::string& path, std::string* why) {
  struct sockaddr_un addr;
  memset(&addr, 0, sizeof(addr));
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof(addr.sun_path)) {
    *why = "socket path too long: " + path;
    return -1;
  }
  memcpy(addr.sun_path, path.c_str(), path.size());
  struct stat st;
  if (lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      *why = path + " exists and is not a socket";
      return -1;
    }
    unlink(path.c_str());  // left by a service that died; the lock is ours
  }
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *why = std::string("socket: ") + strerror(errno);
    return -1;
  }
  // Never reachable by others, not even between bind and chmod.
  mode_t old = umask(077);
  int r = bind(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr));
  umask(old);
  if (r != 0) {
    *why = "cannot bind " + path + ": " + strerror(errno);
    close(fd);
    return -1;
  }
  if (service->has_group ? chown(path.c_str(), static_cast<uid_t>(-1), service->group) != 0 ||
                               chmod(path.c_str(), 0660) != 0
                         : chmod(path.c_str(), 0600) != 0) {
    *why = "cannot set the access to " + path + ": " + strerror(errno);
    close(fd);
    unlink(path.c_str());
    return -1;
  }
  if (listen(fd, 128) != 0) {
    *why = std::string("listen: ") + strerror(errno);
    close(fd);
    unlink(path.c_str());
    return -1;
  }
  return fd;
}

}  // namespace

int RunService(const ServiceOptions& options) {
  signal(SIGPIPE, SIG_IGN);
  static Service s;
  s.options = options;
  service = &s;
  const std::string& path = options.socket_path;
  int ready = options.ready_fd;
  auto fail = [&](const std::string& why) {
    fprintf(stderr, "tee_host_os: %s\n", why.c_str());
    Ready(ready, "error: " + why);
    return 1;
  };
  if (path.empty()) return fail("no socket path");
  if (!options.group.empty()) {
    struct group gr;
    struct group* found = nullptr;
    std::vector<char> buf(16384);
    if (getgrnam_r(options.group.c_str(), &gr, buf.data(), buf.size(), &found) != 0 ||
        found == nullptr) {
      return fail("unknown group " + options.group);
    }
    s.has_group = true;
    s.group = gr.gr_gid;
  }
  std::string why;
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  if (!PrepareDirectory(dir, &why)) return fail(why);
  int lock = open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock < 0) return fail("cannot open " + path + ".lock: " + strerror(errno));
  if (flock(lock, LOCK_EX | LOCK_NB) != 0) {
    // Another service has this path (or is starting on it).
    Ready(ready, "running");
    return 0;
  }
  // The log of earlier runs is kept unless it has grown large.
  struct stat log_st;
  const bool restart_log =
      stat((path + ".log").c_str(), &log_st) == 0 && log_st.st_size > (4 << 20);
  int log = open((path + ".log").c_str(),
                 O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | (restart_log ? O_TRUNC : 0),
                 0600);
  if (log < 0) return fail("cannot open " + path + ".log: " + strerror(errno));
  int listen_fd = Listen(path, &why);
  if (listen_fd < 0) return fail(why);
  // From here on the service's messages, and its instances', go to the log.
  dup2(log, STDOUT_FILENO);
  dup2(log, STDERR_FILENO);
  close(log);
  Log("serving " + path + " (pid " + std::to_string(getpid()) + ")" +
      (s.has_group ? ", group " + options.group : ""));
  s.last_active = Now();
  Ready(ready, "ready");
  for (;;) {
    struct pollfd p = {listen_fd, POLLIN, 0};
    int r = poll(&p, 1, 1000);
    if (r > 0 && (p.revents & POLLIN)) {
      int c = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (c >= 0) {
        {
          std::lock_guard<std::mutex> l(s.mutex);
          ++s.clients;
        }
        std::thread(ServeClient, c).detach();
      }
    }
    if (options.idle_exit == 0) continue;
    bool idle;
    {
      std::lock_guard<std::mutex> l(s.mutex);
      // No connection is no session: what instances remain are kept alive
      // only, and end with the service.
      idle = s.clients == 0 && Now() - s.last_active >= static_cast<time_t>(options.idle_exit);
    }
    if (idle) {
      Log("idle for " + std::to_string(options.idle_exit) + " s");
      StopAll();
      return 0;
    }
  }
}

}  // namespace tee_host
