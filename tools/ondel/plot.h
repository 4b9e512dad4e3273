// PNG plots through gnuplot, which the tool drives as a program: data go to
// files next to the plot, the script to gnuplot's standard input.
#ifndef TOOLS_ONDEL_PLOT_H_
#define TOOLS_ONDEL_PLOT_H_

#include <string>
#include <vector>

namespace ondel {

// Runs gnuplot on |script|. False with |error| set when gnuplot is missing
// or fails.
bool RunGnuplot(const std::string& script, std::string* error);

// |text| quoted for a gnuplot string (single quotes); line breaks, which
// would start a new command, become '?'.
std::string GnuplotQuote(const std::string& text);

// Writes whitespace-separated |rows| to |path|; false with |error| set.
bool WriteTable(const std::string& path, const std::vector<std::vector<double>>& rows,
                std::string* error);

}  // namespace ondel

#endif  // TOOLS_ONDEL_PLOT_H_
