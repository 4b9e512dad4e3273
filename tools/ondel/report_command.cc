#include <cstdio>

#include "CLI/CLI.hpp"
#include "tools/ondel/commands.h"

namespace ondel {
CommandRunner AddReportCommand(CLI::App* app) {
  app->add_subcommand("report", "sweeps through the channel");
  return [] {
    std::fprintf(stderr, "ondel: this command is not built yet\n");
    return 1;
  };
}
CommandRunner AddScoresCommand(CLI::App* app) {
  app->add_subcommand("scores", "acquisition scores of one recording");
  return [] {
    std::fprintf(stderr, "ondel: this command is not built yet\n");
    return 1;
  };
}
}  // namespace ondel
