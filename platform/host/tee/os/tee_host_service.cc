// Host trusted OS service: one process per socket path serves every client.
//
// Clients connect over a Unix-domain stream socket, one connection per
// session. The service checks the peer, reads the first request (the open,
// which names the TA's UUID), finds or loads the instance and hands the
// connection over to it (tee_host_instance.cc) with the open request: from
// then on the client's invokes and close go straight to the instance, one
// frame each way a call, and the service only hears from the instance when
// the session ends. It keeps its own descriptor of every handed-over
// connection, so that when an instance dies it can answer each of its
// sessions TEE_ERROR_TARGET_DEAD, and it answers a session's close itself
// once the session is off its books, so that the client's next open sees
// the instance gone when that was its last session.
//
// Per TA UUID there is one instance while at least one session to it is
// open, when the TA declares itself single-instance; otherwise every
// session gets an instance of its own. An instance is a process of its own
// that serves one entry call at a time. When the last session of an
// instance closes, the instance's socket is shut, so its destroy entry
// point runs, and the process is reaped before the next instance of that
// UUID is loaded (unless the TA asks to be kept alive; then it lasts as long
// as the service). An instance whose process ends (a panic, a crash) is
// dead: every session of it answers TEE_ERROR_TARGET_DEAD, and the next open
// loads a fresh one. Each instance has a thread here that reads its socket
// and its output (which goes to the log).
//
// Access: the socket is created with mode 0600 (0660 and the configured
// group's ownership with a group), in a directory (not a link) owned by this
// user (or root) that others cannot write to unless it is sticky; a lock,
// socket or log there that another user owns is refused; and each
// connection's peer credentials must be this user's (or name a member of
// the group). Only this user and root may stop the service. A lock file
// "<socket>.lock" keeps one service per path and holds the storage and TA
// folders it serves (for clients to compare with theirs); the service
// writes its messages, and those of its instances, to "<socket>.log",
// moved to "<socket>.log.1" whenever it would pass its limit.
//
// Bounds (tee_host_service.h): connections that have not opened yet, open
// sessions, the time a connection may take to send its open; a frame's
// memory grows with the bytes that arrived; an error on one connection
// (allocation, a thread that cannot start) ends that connection only; when
// accept fails for want of descriptors or memory, the service sheds the
// waiting connection (answering it busy) and backs off instead of spinning.
// At its start it removes the temporary files of object writes that a
// crash cut short (".tmp-*" in the storage folders).
#include "tee_host_service.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ta_header.h"
#include "tee_host_paths.h"
#include "tee_host_protocol.h"
#include "tee_uuid.h"

namespace tee_host {
namespace {

struct Instance {
  std::string uuid;
  pid_t pid = -1;
  int control = -1;     // guarded by Service::mutex (closed by the watcher)
  int output = -1;      // the instance's stdout and stderr, read by the watcher
  uint32_t flags = 0;   // the TA's head record flags
  std::mutex send;      // one hand-over at a time on control
  // Guarded by Service::mutex:
  bool dead = false;
  bool unloading = false;    // its socket was shut on purpose
  bool blocks_uuid = false;  // the next instance of its UUID waits for its end
  int sessions = 0;
  std::map<uint32_t, int> clients;  // token -> the client's connection
};
using InstancePtr = std::shared_ptr<Instance>;

struct Service {
  ServiceOptions options;
  bool has_group = false;
  gid_t group = 0;
  // Lock order: Instance::send before mutex, never the other way.
  std::mutex mutex;
  std::condition_variable changed;
  std::map<std::string, InstancePtr> shared;  // live single-instance TAs
  std::set<std::string> busy;                 // UUIDs being loaded or unloaded
  std::set<InstancePtr> live;
  int connecting = 0;  // connections not yet handed over
  int sessions = 0;    // sessions of all instances
  uint32_t next_token = 0;
  bool stopping = false;
  time_t last_active = 0;
};

Service* service = nullptr;

time_t Now() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec;
}

// The log: the service's standard output and error, moved aside when a
// write would take it past the limit. Instances write through their
// watchers, so that every line counts.
struct LogFile {
  std::mutex mutex;
  std::string path;
  bool open = false;
  size_t size = 0;
  size_t limit = kLogLimit;
} log_file;

void WriteAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    p += w;
    n -= static_cast<size_t>(w);
  }
}

void LogBytes(const char* p, size_t n) {
  std::lock_guard<std::mutex> lock(log_file.mutex);
  if (log_file.open && log_file.size > 0 && log_file.size + n > log_file.limit) {
    const std::string old = log_file.path + ".1";
    int fd = -1;
    if (rename(log_file.path.c_str(), old.c_str()) == 0) {
      fd = open(log_file.path.c_str(),
                O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    }
    if (fd >= 0) {
      dup2(fd, STDOUT_FILENO);
      dup2(fd, STDERR_FILENO);
      close(fd);
      log_file.size = 0;
    }
  }
  WriteAll(STDERR_FILENO, p, n);
  log_file.size += n;
}

void Log(const std::string& line) {
  const std::string text = "tee_host_os: " + line + "\n";
  LogBytes(text.data(), text.size());
}

// Relays an instance's output to the log, whole lines at a time.
class OutputRelay {
 public:
  // False at the end of the output.
  bool Read(int fd) {
    char buf[4096];
    ssize_t n;
    do {
      n = read(fd, buf, sizeof(buf));
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
      Flush();
      return false;
    }
    pending_.append(buf, static_cast<size_t>(n));
    size_t end = pending_.rfind('\n');
    if (end != std::string::npos) {
      LogBytes(pending_.data(), end + 1);
      pending_.erase(0, end + 1);
    }
    if (pending_.size() >= sizeof(buf)) Flush();
    return true;
  }
  void Flush() {
    if (pending_.empty()) return;
    pending_ += '\n';
    LogBytes(pending_.data(), pending_.size());
    pending_.clear();
  }

 private:
  std::string pending_;
};

// The answer to a request that no TA saw.
Response Unseen(uint32_t result, uint32_t origin) {
  Response resp;
  resp.result = result;
  resp.origin = origin;
  resp.unseen = true;
  return resp;
}

// Answers without waiting: the connection is dropped after it anyway.
void AnswerAndClose(int fd, uint32_t result, uint32_t origin) {
  std::vector<uint8_t> frame;
  if (EncodeResponse(0, Unseen(result, origin), &frame))
    send(fd, frame.data(), frame.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  close(fd);
}

void Reap(pid_t pid) {
  int status = 0;
  while (pid > 0 && waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// Starts an instance process for `uuid` and reads its load report.
TEE_Result Spawn(const std::string& uuid, InstancePtr* out, uint32_t* origin) {
  *origin = TEE_ORIGIN_COMMS;
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return TEE_ERROR_COMMUNICATION;
  int output[2];
  if (pipe2(output, O_CLOEXEC) != 0) {
    close(sv[0]);
    close(sv[1]);
    return TEE_ERROR_COMMUNICATION;
  }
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
    if (dup2(output[1], STDOUT_FILENO) < 0 || dup2(output[1], STDERR_FILENO) < 0) _exit(127);
    if (sv[1] == child_fd) {
      fcntl(child_fd, F_SETFD, 0);
    } else if (dup2(sv[1], child_fd) < 0) {
      _exit(127);
    }
    execv(argv[0], argv);
    _exit(127);
  }
  close(sv[1]);
  close(output[1]);
  if (pid < 0) {
    close(sv[0]);
    close(output[0]);
    return TEE_ERROR_COMMUNICATION;
  }
  auto inst = std::make_shared<Instance>();
  inst->uuid = uuid;
  inst->pid = pid;
  inst->control = sv[0];
  inst->output = output[0];
  // The report, with what the instance writes before it passed to the log.
  OutputRelay relay;
  bool output_open = true, reported = false;
  Response report;
  for (;;) {
    struct pollfd p[2] = {{inst->control, POLLIN, 0}, {inst->output, POLLIN, 0}};
    if (poll(p, output_open ? 2 : 1, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (output_open && p[1].revents != 0) output_open = relay.Read(inst->output);
    if (p[0].revents != 0) {
      reported = ReceiveResponse(inst->control, 0, &report);
      break;
    }
  }
  relay.Flush();
  if (!reported || report.result != TEE_SUCCESS) {
    close(inst->control);
    while (output_open) output_open = relay.Read(inst->output);
    close(inst->output);
    Reap(pid);
    if (!reported) {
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

// Shuts the instance's socket: it closes what sessions it still has, runs
// the destroy entry point and exits; its watcher then reaps it. The caller
// holds Service::mutex.
void ShutLocked(Instance* inst) {
  inst->unloading = true;
  if (inst->control >= 0) shutdown(inst->control, SHUT_WR);
}

// The end of a session the instance reported, with the client's answer if
// it sent one.
void SessionEnded(const InstancePtr& inst, uint32_t token, const std::vector<uint8_t>* answer) {
  Service& s = *service;
  int client = -1;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = inst->clients.find(token);
    if (it == inst->clients.end()) return;
    client = it->second;
    inst->clients.erase(it);
    --inst->sessions;
    --s.sessions;
    s.last_active = Now();
    const bool keep = (inst->flags & TEE_TA_FLAG_INSTANCE_KEEP_ALIVE) && !s.stopping;
    if (inst->sessions == 0 && !keep && !inst->unloading) {
      auto sh = s.shared.find(inst->uuid);
      if (sh != s.shared.end() && sh->second == inst) {
        // The next instance of this UUID waits until this one is gone.
        s.shared.erase(sh);
        s.busy.insert(inst->uuid);
        inst->blocks_uuid = true;
      }
      ShutLocked(inst.get());
    }
  }
  if (answer != nullptr) SendFrame(client, *answer);
  close(client);
}

// Reads one message of the instance; false when its socket has ended.
bool FromInstance(const InstancePtr& inst) {
  uint32_t kind = 0, token = 0;
  int passed = -1;
  if (!ReceiveControl(inst->control, &kind, &token, &passed)) return false;
  if (passed >= 0) close(passed);
  if (kind == kEnded) {
    SessionEnded(inst, token, nullptr);
    return true;
  }
  if (kind != kEndedAnswer) return false;
  std::vector<uint8_t> frame;
  if (!ReceiveFrameBytes(inst->control, kResponseMagic, &frame)) return false;
  SessionEnded(inst, token, &frame);
  return true;
}

// The instance's thread: its messages and output until it has ended, then
// the bookkeeping of its end.
void Watch(InstancePtr inst) {
  Service& s = *service;
  OutputRelay relay;
  bool control_open = true, output_open = true;
  while (control_open || output_open) {
    struct pollfd p[2];
    nfds_t n = 0;
    int control_at = -1, output_at = -1;
    if (control_open) {
      control_at = static_cast<int>(n);
      p[n++] = {inst->control, POLLIN, 0};
    }
    if (output_open) {
      output_at = static_cast<int>(n);
      p[n++] = {inst->output, POLLIN, 0};
    }
    if (poll(p, n, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (output_at >= 0 && p[output_at].revents != 0) output_open = relay.Read(inst->output);
    if (control_at >= 0 && p[control_at].revents != 0) {
      try {
        control_open = FromInstance(inst);
      } catch (const std::exception& e) {
        Log(std::string("instance of ") + inst->uuid + ": " + e.what());
        control_open = false;
      }
      // A socket that ended while the instance lives: make it go.
      if (!control_open) {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (!inst->unloading) shutdown(inst->control, SHUT_RDWR);
      }
    }
  }
  relay.Flush();
  Reap(inst->pid);
  std::vector<int> orphans;
  bool died;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    died = !inst->unloading;
    inst->dead = true;
    auto sh = s.shared.find(inst->uuid);
    if (sh != s.shared.end() && sh->second == inst) s.shared.erase(sh);
    for (auto& c : inst->clients) orphans.push_back(c.second);
    inst->clients.clear();
    s.sessions -= inst->sessions;
    inst->sessions = 0;
    if (inst->blocks_uuid) s.busy.erase(inst->uuid);
    close(inst->control);
    inst->control = -1;
    close(inst->output);
    s.live.erase(inst);
    s.last_active = Now();
    s.changed.notify_all();
  }
  if (died) Log("instance of " + inst->uuid + " ended (panic or crash); its sessions are dead");
  for (int fd : orphans) AnswerAndClose(fd, TEE_ERROR_TARGET_DEAD, TEE_ORIGIN_TEE);
}

// Counts a session of `inst` for the client `fd`, under Service::mutex.
void AddSessionLocked(Instance* inst, int fd, uint32_t* token) {
  Service& s = *service;
  ++inst->sessions;
  ++s.sessions;
  *token = ++s.next_token;
  inst->clients[*token] = fd;
}

// The instance for a new session of the client `fd`, which from now on
// belongs to it: the live single instance of `uuid`, or a new one. Null
// with the reason in `fail` (the caller keeps `fd`).
InstancePtr Attach(const std::string& uuid, int fd, uint32_t* token, Response* fail) {
  Service& s = *service;
  std::unique_lock<std::mutex> lock(s.mutex);
  s.changed.wait(lock, [&] { return s.stopping || s.busy.count(uuid) == 0; });
  *fail = Unseen(TEE_ERROR_COMMUNICATION, TEE_ORIGIN_COMMS);
  if (s.stopping) return nullptr;
  if (s.sessions >= kMaxSessions) {
    fail->result = TEE_ERROR_BUSY;
    return nullptr;
  }
  auto it = s.shared.find(uuid);
  if (it != s.shared.end()) {
    AddSessionLocked(it->second.get(), fd, token);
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
  bool started = !s.stopping;
  if (started) {
    try {
      std::thread(Watch, inst).detach();
    } catch (const std::exception& e) {
      Log(std::string("cannot watch an instance of ") + uuid + ": " + e.what());
      started = false;
      fail->result = TEE_ERROR_OUT_OF_MEMORY;
    }
  }
  if (!started) {
    lock.unlock();
    close(inst->control);
    OutputRelay relay;
    while (relay.Read(inst->output)) {
    }
    close(inst->output);
    Reap(inst->pid);
    return nullptr;
  }
  s.live.insert(inst);
  if (inst->flags & TEE_TA_FLAG_SINGLE_INSTANCE) s.shared[uuid] = inst;
  AddSessionLocked(inst.get(), fd, token);
  return inst;
}

bool PeerAllowed(const struct ucred& cred) {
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
  std::unique_lock<std::mutex> lock(s.mutex);
  s.stopping = true;
  s.changed.notify_all();
  unlink(s.options.socket_path.c_str());
  for (const InstancePtr& inst : s.live) ShutLocked(inst.get());
  s.changed.wait_for(lock, std::chrono::seconds(30), [&] { return s.live.empty(); });
  lock.unlock();
  Log("stopped");
}

// One client connection until its session is handed to an instance; true
// when it was (the connection then belongs to the instance's books).
bool ServeConnection(int fd) {
  struct ucred cred;
  socklen_t len = sizeof(cred);
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  if (!PeerAllowed(cred)) {
    Log("refused a connection from user " + std::to_string(cred.uid));
    return false;
  }
  struct timeval tv = {kConnectionTimeout, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
  Request req;
  if (!ReceiveRequest(fd, &req)) return false;
  if (req.kind == kStop) {
    if (cred.uid != geteuid() && cred.uid != 0) {
      Log("refused to stop for user " + std::to_string(cred.uid) +
          ": only the service's own user and root may");
      SendResponse(fd, 0, Unseen(TEE_ERROR_ACCESS_DENIED, TEE_ORIGIN_COMMS));
      return false;
    }
    StopAll();
    SendResponse(fd, 0, Response());
    _exit(0);
  }
  if (req.kind != kOpenSession) return false;
  TEE_UUID uuid;
  UnpackUuid(req.uuid, &uuid.timeLow, &uuid.timeMid, &uuid.timeHiAndVersion,
             uuid.clockSeqAndNode);
  Response fail;
  uint32_t token = 0;
  InstancePtr inst = Attach(UuidToString(uuid), fd, &token, &fail);
  if (inst == nullptr) {
    SendResponse(fd, 0, fail);
    return false;
  }
  // The instance answers the open; should it die first, its watcher answers
  // for it.
  std::lock_guard<std::mutex> lock(inst->send);
  int control;
  {
    std::lock_guard<std::mutex> l(service->mutex);
    control = inst->dead ? -1 : inst->control;
  }
  if (control >= 0 && SendControl(control, kHandOver, token, fd)) SendRequest(control, req);
  return true;
}

void ServeClient(int fd) {
  bool handed = false;
  try {
    handed = ServeConnection(fd);
  } catch (const std::exception& e) {
    Log(std::string("a connection failed: ") + e.what());
  } catch (...) {
    Log("a connection failed");
  }
  if (!handed) close(fd);
  std::lock_guard<std::mutex> lock(service->mutex);
  --service->connecting;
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
  return DirectoryIsSafe(dir, geteuid(), why);
}

// Opens a file of this service's beside the socket, refusing one that
// another user put there.
int OpenOwn(const std::string& path, int flags, std::string* why) {
  int fd = open(path.c_str(), flags | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    *why = "cannot open " + path + ": " + strerror(errno);
    return -1;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      (st.st_uid != geteuid() && st.st_uid != 0)) {
    *why = path + " belongs to user " + std::to_string(st.st_uid) +
           " (not to this service's user " + std::to_string(geteuid()) +
           "); remove it or choose another TEE_HOST_SOCKET";
    close(fd);
    return -1;
  }
  return fd;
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
    if (!OwnedBy(path, geteuid(), why)) {
      *why += "; remove it or choose another TEE_HOST_SOCKET";
      return -1;
    }
    unlink(path.c_str());  // left by a service that died; the lock is ours
  }
  // Not blocking: the accept loop sheds waiting connections until none is
  // left.
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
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

// Removes the temporary files that interrupted object writes left in the
// storage folders ("<root>/<storage>/<ta>/.tmp-*"); how many.
int RemoveInterruptedWrites(const std::string& root) {
  int removed = 0;
  for (const char* kind : {"ree", "rpmb"}) {
    const std::string top = root + "/" + kind;
    DIR* d = opendir(top.c_str());
    if (d == nullptr) continue;
    while (struct dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      const std::string dir = top + "/" + e->d_name;
      struct stat st;
      if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
      DIR* ta = opendir(dir.c_str());
      if (ta == nullptr) continue;
      while (struct dirent* f = readdir(ta)) {
        if (strncmp(f->d_name, ".tmp-", 5) != 0) continue;
        const std::string file = dir + "/" + f->d_name;
        if (lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && unlink(file.c_str()) == 0)
          ++removed;
      }
      closedir(ta);
    }
    closedir(d);
  }
  return removed;
}

// Answers the waiting connections busy, when the service has no descriptor
// left to take them with (the one kept in reserve serves in turn).
void Shed(int listen_fd, int* reserve) {
  if (*reserve >= 0) close(*reserve);
  for (int i = 0; i < 256; ++i) {
    int c = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) break;
    AnswerAndClose(c, TEE_ERROR_BUSY, TEE_ORIGIN_COMMS);
  }
  *reserve = open("/dev/null", O_RDONLY | O_CLOEXEC);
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
  if (!PrepareDirectory(SocketDirectory(path), &why)) return fail(why);
  int lock = OpenOwn(path + ".lock", O_RDWR, &why);
  if (lock < 0) return fail(why);
  if (flock(lock, LOCK_EX | LOCK_NB) != 0) {
    // Another service has this path (or is starting on it).
    Ready(ready, "running");
    return 0;
  }
  // The folders this service serves, absolute, for its instances and for
  // clients to compare with theirs.
  const std::string storage = StorageDirSetting(), tas = TaDirSetting();
  setenv("TEE_HOST_STORAGE_DIR", storage.c_str(), 1);
  setenv("TEE_HOST_TA_DIR", tas.c_str(), 1);
  const std::string settings = "storage " + storage + "\nta " + tas + "\n";
  if (ftruncate(lock, 0) != 0 || pwrite(lock, settings.data(), settings.size(), 0) !=
                                     static_cast<ssize_t>(settings.size())) {
    return fail("cannot write " + path + ".lock: " + strerror(errno));
  }
  if (s.has_group) {
    // Members read the folders too.
    if (fchown(lock, static_cast<uid_t>(-1), s.group) != 0 || fchmod(lock, 0640) != 0)
      return fail("cannot give " + path + ".lock to the group: " + strerror(errno));
  }
  int log = OpenOwn(path + ".log", O_WRONLY | O_APPEND, &why);
  if (log < 0) return fail(why);
  struct stat log_st;
  log_file.path = path + ".log";
  log_file.limit = options.log_limit;
  log_file.size = fstat(log, &log_st) == 0 ? static_cast<size_t>(log_st.st_size) : 0;
  int listen_fd = Listen(path, &why);
  if (listen_fd < 0) return fail(why);
  // From here on the service's messages go to the log.
  dup2(log, STDOUT_FILENO);
  dup2(log, STDERR_FILENO);
  close(log);
  log_file.open = true;
  Log("serving " + path + " (pid " + std::to_string(getpid()) + ")" +
      (s.has_group ? ", group " + options.group : "") + ", storage " + storage + ", TAs " + tas);
  if (int n = RemoveInterruptedWrites(storage))
    Log("removed " + std::to_string(n) + " temporary files of interrupted object writes");
  s.last_active = Now();
  Ready(ready, "ready");
  // Kept for the connection that arrives when no descriptor is left.
  int reserve = open("/dev/null", O_RDONLY | O_CLOEXEC);
  int backoff_ms = 0;
  for (;;) {
    struct pollfd p = {listen_fd, POLLIN, 0};
    int r = poll(&p, 1, 1000);
    if (r > 0 && (p.revents & POLLIN)) {
      int c = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0 && (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)) {
        // Out of descriptors or memory: the waiting client hears so, and
        // the loop gives the sessions time to end instead of spinning.
        if (backoff_ms == 0) Log(std::string("cannot accept a connection: ") + strerror(errno));
        Shed(listen_fd, &reserve);
        backoff_ms = backoff_ms == 0 ? 10 : std::min(backoff_ms * 2, 1000);
        struct timespec ts = {backoff_ms / 1000, (backoff_ms % 1000) * 1000000L};
        nanosleep(&ts, nullptr);
      } else if (c >= 0) {
        backoff_ms = 0;
        bool over;
        {
          std::lock_guard<std::mutex> l(s.mutex);
          over = s.connecting >= kMaxConnecting;
          if (!over) ++s.connecting;
        }
        if (over) {
          AnswerAndClose(c, TEE_ERROR_BUSY, TEE_ORIGIN_COMMS);
        } else {
          try {
            std::thread(ServeClient, c).detach();
          } catch (const std::exception& e) {
            Log(std::string("cannot serve a connection: ") + e.what());
            AnswerAndClose(c, TEE_ERROR_BUSY, TEE_ORIGIN_COMMS);
            std::lock_guard<std::mutex> l(s.mutex);
            --s.connecting;
          }
        }
      }
    }
    if (options.idle_exit == 0) continue;
    bool idle;
    {
      std::lock_guard<std::mutex> l(s.mutex);
      // No connection is no session: what instances remain are kept alive
      // only, and end with the service.
      idle = s.connecting == 0 && s.sessions == 0 &&
             Now() - s.last_active >= static_cast<time_t>(options.idle_exit);
    }
    if (idle) {
      Log("idle for " + std::to_string(options.idle_exit) + " s");
      StopAll();
      _exit(0);  // as a stop does: no destructor runs under the watchers
    }
  }
}

}  // namespace tee_host
