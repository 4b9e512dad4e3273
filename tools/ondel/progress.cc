/*
 * Draws a progress line on standard error over itself, by starting each drawing with a carriage
 * return. Update draws and Done erases; |drawn_| tells both whether a line is showing.
 */
#include "tools/ondel/progress.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace ondel {

bool StderrIsTerminal() { return isatty(STDERR_FILENO) == 1; }

Progress::Progress(std::string label, double total, bool enabled)
    : label_(std::move(label)), total_(total), enabled_(enabled) {}

Progress::~Progress() { Done(); }

void Progress::Update(double done) {
  if (!enabled_) return;
  const auto now = std::chrono::steady_clock::now();
  // The first call draws at once, as nothing is drawn yet.
  if (drawn_ && now - last_ < std::chrono::milliseconds(250)) return;
  last_ = now;
  drawn_ = true;
  if (total_ > 0) {
    const double fraction = std::clamp(done / total_, 0.0, 1.0);
    const int width = 30;
    const int filled = static_cast<int>(fraction * width);
    // Half done gives 15 marks cut from the string of 30, then 15 blanks.
    std::fprintf(stderr, "\r%s [%.*s%*s] %3d%% (%.1f of %.1f s)", label_.c_str(), filled,
                 "##############################", width - filled, "",
                 static_cast<int>(fraction * 100), done, total_);
  } else {
    std::fprintf(stderr, "\r%s %.1f s", label_.c_str(), done);
  }
  std::fflush(stderr);
}

void Progress::Done() {
  // Makes the destructor's call harmless after an explicit one.
  if (!enabled_ || !drawn_) return;
  std::fprintf(stderr, "\r\033[K");
  std::fflush(stderr);
  drawn_ = false;
}

}  // namespace ondel
