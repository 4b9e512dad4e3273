// A private PulseAudio daemon with one null sink, for tests that play into
// it and listen on its monitor, and the programs they run beside it.
//
// Each SoundServer lives in a fresh folder of its own (its runtime folder,
// home and socket), so tests run in parallel, as root in CI and as a user
// on a desktop, and never touch the user's own sound server. Children get
// PULSE_SERVER pointing at the socket.
#ifndef TOOLS_ONDEL_TESTING_SOUND_SERVER_H_
#define TOOLS_ONDEL_TESTING_SOUND_SERVER_H_

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ondel_testing {

using Clock = std::chrono::steady_clock;

// A program started with its standard output and error read line by line,
// each line stamped with the time it arrived. Under AddressSanitizer the
// program's quarantine of freed memory is kept small, so its resident
// memory means what it would without.
class Child {
 public:
  struct Line {
    Clock::time_point time;
    std::string text;
  };
  // Starts |argv| with |env| ("NAME=value") added to the environment.
  Child(const std::vector<std::string>& argv, const std::vector<std::string>& env);
  ~Child();  // kills the program if it still runs
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Waits up to |seconds| for a line of standard error holding |text|.
  bool WaitForError(const std::string& text, double seconds);
  // Waits up to |seconds| for |count| lines of standard output.
  bool WaitForLines(size_t count, double seconds);
  void Signal(int signal);
  // Waits up to |seconds| for the end; the exit status (128 + signal when
  // killed), or -1 on a time-out (the program is then killed).
  int Wait(double seconds);

  std::vector<Line> out() const;
  std::vector<Line> err_lines() const;
  std::string err() const;
  pid_t pid() const { return pid_; }
  // CPU seconds (user + system) and peak resident memory, after Wait.
  double cpu_seconds() const { return cpu_seconds_; }
  long max_rss_kb() const { return max_rss_kb_; }

 private:
  void ReadLines(int fd, bool is_out);

  pid_t pid_ = -1;
  int status_ = -1;
  double cpu_seconds_ = 0;
  long max_rss_kb_ = 0;
  std::thread out_reader_, err_reader_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Line> out_;
  std::vector<Line> err_lines_;
  std::string err_;
};

class SoundServer {
 public:
  // Starts a daemon whose null sink "loop" runs at |rate| Hz. ok() tells
  // whether it came up; error() says why not.
  explicit SoundServer(int rate);
  ~SoundServer();  // stops the daemon and removes its folder
  SoundServer(const SoundServer&) = delete;
  SoundServer& operator=(const SoundServer&) = delete;

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  // PULSE_SERVER=... for children.
  std::vector<std::string> env() const;
  const std::string& dir() const { return dir_; }
  // Ends the daemon at once (SIGKILL), as a crash would.
  void Kill();

 private:
  std::string dir_;
  std::string error_;
  std::unique_ptr<Child> daemon_;
};

}  // namespace ondel_testing

#endif  // TOOLS_ONDEL_TESTING_SOUND_SERVER_H_
