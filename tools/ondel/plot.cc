/*
 * Starts gnuplot as a child process and feeds it a script through a pipe, quotes text for such
 * scripts, and writes the number tables they plot from. Failures come back as false with a message
 * in |error|.
 */
#include "tools/ondel/plot.h"

#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace ondel {

bool RunGnuplot(const std::string& script, std::string* error) {
  FILE* pipe = popen("gnuplot 2>&1", "w");
  if (pipe == nullptr) {
    *error = std::string("cannot start gnuplot: ") + std::strerror(errno);
    return false;
  }
  std::fwrite(script.data(), 1, script.size(), pipe);
  // pclose waits for gnuplot to exit, so its images are finished on return. Status 127 is the
  // shell's code for a command it could not find.
  const int status = pclose(pipe);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    *error = WIFEXITED(status) && WEXITSTATUS(status) == 127
                 ? "gnuplot not found; install the Debian package gnuplot-nox"
                 : "gnuplot failed on the plot script";
    return false;
  }
  return true;
}

std::string GnuplotQuote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    // Doubled as gnuplot expects: it's becomes 'it''s'.
    if (c == '\'') out += "''";
    else out.push_back(c);
  }
  return out + "'";
}

bool WriteTable(const std::string& path, const std::vector<std::vector<double>>& rows,
                std::string* error) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  for (const auto& row : rows) {
    // An empty row writes a bare line end, which gnuplot reads as a block break.
    for (size_t i = 0; i < row.size(); ++i) std::fprintf(f, i ? " %.6g" : "%.6g", row[i]);
    std::fputc('\n', f);
  }
  if (std::fclose(f) != 0) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace ondel
