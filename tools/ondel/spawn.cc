/*
 * Runs a program to its end, feeding it a string on standard input and collecting what it prints.
 * Two pipes are made, the child is spawned on them, a poll loop moves data both ways until the
 * output closes, and the child is then reaped for its status. A failure before the child runs
 * returns early with |error| set and |started| not set.
 */
#include "tools/ondel/spawn.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace ondel {
namespace {

// Marking each end -1 makes a second call harmless, so the exits need not track which ends are
// still open.
void CloseBoth(int fds[2]) {
  for (int i = 0; i < 2; ++i) {
    if (fds[i] >= 0) close(fds[i]);
    fds[i] = -1;
  }
}

}  // namespace

ProgramRun RunProgram(const std::vector<std::string>& argv, const std::string& input,
                      ErrorOutput errors) {
  ProgramRun run;
  if (argv.empty()) {
    run.error = "no program given";
    return run;
  }
  int in[2] = {-1, -1};
  int out[2] = {-1, -1};
  // With O_CLOEXEC the child keeps only the copies made by dup2. Were it to inherit in[1], its own
  // standard input would never reach the end.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
    run.error = std::string("cannot make a pipe: ") + std::strerror(errno);
    CloseBoth(in);
    CloseBoth(out);
    return run;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  if (errors == ErrorOutput::kDiscarded)
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  else
    posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  // An ignored signal stays ignored across exec, so SIGPIPE is reset for the child whatever this
  // process does with it.
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // The child's ends must be closed here: while this process held out[1], reading out[0] would
  // never report the end.
  close(in[0]);
  close(out[1]);
  in[0] = out[1] = -1;
  // posix_spawnp returns the error number itself, hence no errno.
  if (spawned != 0) {
    run.error = argv[0] + ": " + std::strerror(spawned);
    CloseBoth(in);
    CloseBoth(out);
    return run;
  }
  run.started = true;
  // Feed the input and collect the output together, so that neither side
  // blocks on a full pipe. A child that stops reading early makes a write
  // fail with EPIPE, which ends the input; SIGPIPE is ignored meanwhile so
  // that it cannot end the tool.
  const sighandler_t old_pipe = ::signal(SIGPIPE, SIG_IGN);
  size_t written = 0;
  if (input.empty()) CloseBoth(in);
  char buffer[4096];
  while (out[0] >= 0) {
    pollfd fds[2] = {{out[0], POLLIN, 0}, {in[1], POLLOUT, 0}};
    const int n = poll(fds, in[1] >= 0 ? 2 : 1, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (in[1] >= 0 && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
      const ssize_t w = write(in[1], input.data() + written, input.size() - written);
      if (w > 0) written += static_cast<size_t>(w);
      // Counting the rest as written makes the check below close the pipe.
      if (w < 0 && errno != EINTR && errno != EAGAIN) written = input.size();
      if (written == input.size()) {
        close(in[1]);
        in[1] = -1;
      }
    }
    // A hang-up can leave data in the pipe, so reading goes on until it returns 0.
    if (fds[0].revents & (POLLIN | POLLERR | POLLHUP)) {
      const ssize_t r = read(out[0], buffer, sizeof(buffer));
      if (r > 0) {
        run.output.append(buffer, static_cast<size_t>(r));
      } else if (r == 0 || errno != EINTR) {
        close(out[0]);
        out[0] = -1;
      }
    }
  }
  CloseBoth(in);
  CloseBoth(out);
  ::signal(SIGPIPE, old_pipe);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Death by a signal is reported as a shell does: SIGKILL, 9, gives 137.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

}  // namespace ondel
