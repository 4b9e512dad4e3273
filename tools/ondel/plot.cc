/*
 * Provides the steps for drawing a plot with gnuplot: writing the numbers to a file, quoting text
 * for the script and running the script. The functions share no state. A caller writes its tables
 * before running the script that reads them.
 */
#include "tools/ondel/plot.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tools/ondel/spawn.h"

namespace ondel {

bool RunGnuplot(const std::string& script, std::string* error) {
  const ProgramRun run = RunProgram({"gnuplot"}, script);
  if (!run.started) {
    *error = run.error.find("No such file") != std::string::npos
                 ? "gnuplot not found; install the Debian package gnuplot-nox"
                 : "cannot start gnuplot: " + run.error;
    return false;
  }
  // At most 400 characters of the output are kept, without trailing line ends and blanks, so the
  // message closes neatly.
  if (run.status != 0) {
    // gnuplot names the failing line of the script; its first lines say it.
    std::string said = run.output.substr(0, 400);
    while (!said.empty() && (said.back() == '\n' || said.back() == ' ')) said.pop_back();
    *error = "gnuplot failed on the plot script (status " + std::to_string(run.status) + ")" +
             (said.empty() ? "" : ": " + said);
    return false;
  }
  return true;
}

std::string GnuplotQuote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    // Doubling is how a single-quoted gnuplot string holds a quote: it's becomes 'it''s'.
    if (c == '\'') out += "''";
    // A line break would end the command and start another in the script.
    else if (c == '\n' || c == '\r') out.push_back('?');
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
    // Six significant digits: the row 1, 0.1234567 is written as "1 0.123457".
    for (size_t i = 0; i < row.size(); ++i) std::fprintf(f, i ? " %.6g" : "%.6g", row[i]);
    std::fputc('\n', f);
  }
  // Closing writes out what is still buffered, so a full disk may show only here.
  if (std::fclose(f) != 0) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace ondel
