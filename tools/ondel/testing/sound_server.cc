/*
 * Runs programs for tests with their output captured, and on top of that a private PulseAudio
 * daemon. A Child forks and executes the program, while one thread per pipe collects its output
 * into buffers shared under mutex_ and wakes waiting callers through changed_. Wait reaps the
 * program and then joins those threads, so the output is complete once it returns. SoundServer
 * keeps its daemon as a Child with a socket in a temporary folder, and env() gives the variables
 * that lead clients to it.
 */
#include "tools/ondel/testing/sound_server.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "testing/temp_dir.h"

namespace ondel_testing {

// When a pipe cannot be made, nothing is started. A program that cannot be executed still counts
// as started: its message arrives through the stderr pipe and its exit status is 127.
Child::Child(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) return;
  pid_ = fork();
  if (pid_ == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    close(out[0]);
    close(err[0]);
    // The program reads end of file at once instead of taking the test's own input.
    const int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    // The final 0 keeps a value that is already set; an entry in |env| still replaces it, as those
    // are applied afterwards.
    setenv("ASAN_OPTIONS", "quarantine_size_mb=1", 0);
    // putenv keeps the pointer it is given, hence the copy that is not freed.
    for (const std::string& e : env) putenv(strdup(e.c_str()));
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    std::fprintf(stderr, "cannot start %s: %s\n", args[0], std::strerror(errno));
    // _exit skips the exit handlers and stdio buffers inherited from the test process, which would
    // otherwise run or be flushed a second time.
    _exit(127);
  }
  // The parent must drop its write ends, or the readers would never see end of file and joining
  // them would hang.
  close(out[1]);
  close(err[1]);
  out_reader_ = std::thread(&Child::ReadLines, this, out[0], true);
  err_reader_ = std::thread(&Child::ReadLines, this, err[0], false);
}

// Wait(0) kills a program that is still running. The threads use this object's members, so they
// have to end before it does.
Child::~Child() {
  if (pid_ > 0 && status_ < 0) Wait(0);
  if (out_reader_.joinable()) out_reader_.join();
  if (err_reader_.joinable()) err_reader_.join();
}

// Owns |fd| and closes it at end of file. Lines that arrive in one read share one time stamp, and
// a line split over reads is joined: "ab" and then "c\n" give "abc". After an interrupted read n
// is -1, so the inner loop does nothing.
void Child::ReadLines(int fd, bool is_out) {
  std::string partial;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof(buffer))) > 0 || (n < 0 && errno == EINTR)) {
    const Clock::time_point now = Clock::now();
    std::lock_guard<std::mutex> lock(mutex_);
    for (ssize_t i = 0; i < n; ++i) {
      if (!is_out) err_.push_back(buffer[i]);
      if (buffer[i] != '\n') {
        partial.push_back(buffer[i]);
      } else {
        (is_out ? out_ : err_lines_).push_back({now, partial});
        partial.clear();
      }
    }
    changed_.notify_all();
  }
  close(fd);
}

// Searches the raw stderr text, so a message matches before its newline arrives, and also when it
// was printed before the call. False after |seconds| without it.
bool Child::WaitForError(const std::string& text, double seconds) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::duration<double>(seconds),
                           [&] { return err_.find(text) != std::string::npos; });
}

bool Child::WaitForLines(size_t count, double seconds) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::duration<double>(seconds),
                           [&] { return out_.size() >= count; });
}

// Does nothing once the program is reaped, as the system may have given its pid to another
// process.
void Child::Signal(int signal) {
  if (pid_ > 0 && status_ < 0) kill(pid_, signal);
}

// Returns the exit status, or 128 plus the signal that ended the program, such as 143 for SIGTERM.
// A program still running at the deadline is killed and the call returns -1; later calls return
// the stored 137 (128 + 9).
int Child::Wait(double seconds) {
  if (pid_ <= 0) return -1;
  if (status_ >= 0) return status_;
  const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
  int status = 0;
  struct rusage usage;
  pid_t done;
  // Polled every millisecond: tests time the end of a program.
  while ((done = wait4(pid_, &status, WNOHANG, &usage)) == 0 && Clock::now() < deadline) {
    usleep(1000);
  }
  bool timed_out = false;
  if (done == 0) {
    kill(pid_, SIGKILL);
    wait4(pid_, &status, 0, &usage);
    timed_out = true;
  }
  status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // User and system time together: 1.5 s and 0.25 s give 1.75. wait4 fills in the usage when it
  // reaps the program, so both figures are set only here.
  cpu_seconds_ = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec * 1e-6 + usage.ru_stime.tv_sec +
                 usage.ru_stime.tv_usec * 1e-6;
  max_rss_kb_ = usage.ru_maxrss;
  if (out_reader_.joinable()) out_reader_.join();
  if (err_reader_.joinable()) err_reader_.join();
  return timed_out ? -1 : status_;
}

// Returns a copy, because the reader thread may still be appending.
std::vector<Child::Line> Child::out() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return out_;
}

std::vector<Child::Line> Child::err_lines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return err_lines_;
}

std::string Child::err() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return err_;
}

// Returns once the daemon takes connections, or with error_ set.
SoundServer::SoundServer(int rate) {
  if (std::string(ONDEL_PULSEAUDIO).empty()) {
    error_ = "pulseaudio is not installed (scripts/setup.sh installs it)";
    return;
  }
  // A short folder name: a socket path has room for about 100 characters.
  dir_ = MakeTempDir("pa");
  if (dir_.empty()) {
    error_ = "no temporary folder";
    return;
  }
  const std::string socket = dir_ + "/pa.sock";
  // The daemon stays in the foreground so that the Child's pid is its own, and logs to stderr so
  // that err() can explain a failed start. What is played into the null sink can be recorded from
  // its monitor.
  daemon_ = std::make_unique<Child>(
      std::vector<std::string>{
          ONDEL_PULSEAUDIO, "-n", "--daemonize=no", "--exit-idle-time=-1",
          "--use-pid-file=no", "--disable-shm=yes", "--log-target=stderr",
          "-L", "module-null-sink sink_name=loop rate=" + std::to_string(rate),
          "-L", "module-native-protocol-unix socket=" + socket + " auth-anonymous=1"},
      std::vector<std::string>{"XDG_RUNTIME_DIR=" + dir_, "HOME=" + dir_});
  // Up once the socket takes connections.
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(20);
  while (Clock::now() < deadline) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un address;
    std::memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket.c_str(), sizeof(address.sun_path) - 1);
    const bool up = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    close(fd);
    if (up) return;
    siginfo_t info;
    // With WNOHANG, waitid also returns 0 when nothing has ended, so si_pid tells the two apart.
    // WNOWAIT leaves the daemon to be reaped by Child::Wait.
    info.si_pid = 0;
    if (waitid(P_PID, static_cast<id_t>(daemon_->pid()), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid != 0) {
      break;  // it ended
    }
    usleep(20000);
  }
  error_ = "pulseaudio did not start: " + daemon_->err();
}

// SIGTERM lets the daemon shut down by itself; Wait kills it after 5 s. The folder goes last,
// since the daemon's socket and home are in it.
SoundServer::~SoundServer() {
  if (daemon_ != nullptr) {
    daemon_->Signal(SIGTERM);
    daemon_->Wait(5);
  }
  RemoveTree(dir_);
}

std::vector<std::string> SoundServer::env() const {
  return {"PULSE_SERVER=unix:" + dir_ + "/pa.sock", "XDG_RUNTIME_DIR=" + dir_, "HOME=" + dir_};
}

// Ends the daemon without a chance to clean up. The folder stays until the destructor, whose
// Signal and Wait then find the daemon already reaped.
void SoundServer::Kill() {
  if (daemon_ != nullptr) {
    daemon_->Signal(SIGKILL);
    daemon_->Wait(5);
  }
}

}  // namespace ondel_testing
