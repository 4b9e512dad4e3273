// A progress bar on standard error, drawn only when it is a terminal.
#ifndef TOOLS_ONDEL_PROGRESS_H_
#define TOOLS_ONDEL_PROGRESS_H_

#include <chrono>
#include <string>

namespace ondel {

class Progress {
 public:
  // |total| units of work, or <= 0 when not known (a pipe: the bar then
  // shows the amount done). |enabled| false never draws.
  Progress(std::string label, double total, bool enabled);
  ~Progress();
  // At most four redraws a second, however fast the work goes.
  void Update(double done);
  // Clears the bar's line.
  void Done();

 private:
  std::string label_;
  double total_;
  bool enabled_;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point last_;
};

// Whether standard error is a terminal.
bool StderrIsTerminal();

}  // namespace ondel

#endif  // TOOLS_ONDEL_PROGRESS_H_
