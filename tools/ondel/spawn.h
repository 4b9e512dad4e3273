// Other programs the `ondel` tool starts (gnuplot, espeak-ng): always with an
// argument vector, never through a shell, so no file name or text is ever
// read as a command. The tests start programs through it too (library
// ondel_spawn).
#ifndef TOOLS_ONDEL_SPAWN_H_
#define TOOLS_ONDEL_SPAWN_H_

#include <string>
#include <vector>

namespace ondel {

struct ProgramRun {
  bool started = false;  // false: the program could not be started (|error|)
  int status = -1;       // exit status; 128 + signal when killed
  std::string output;    // its standard output and standard error together
  std::string error;     // why it could not start
};

enum class ErrorOutput { kWithOutput, kDiscarded };

// Runs |argv|[0], looked up on PATH, with |argv|, |input| on its standard
// input, and waits for it; its standard error goes into |output| or is
// discarded (|errors|). Signals the tool ignores are reset to their defaults
// in the child.
ProgramRun RunProgram(const std::vector<std::string>& argv, const std::string& input = "",
                      ErrorOutput errors = ErrorOutput::kWithOutput);

}  // namespace ondel

#endif  // TOOLS_ONDEL_SPAWN_H_
