// ondel: encode tokens to audio and play them, decode them from recordings, a
// live pipe or a sound card, simulate rooms, and measure the modem.
#include <cstdio>
#include <map>
#include <string>

#include "CLI/CLI.hpp"
#include "audio/dsp/logging.h"
#include "tools/ondel/commands.h"

int main(int argc, char** argv) {
  CLI::App app{"ondel: the acoustic token modem on the command line"};
  app.require_subcommand(1);
  app.set_help_all_flag("--help-all", "help for every command");
  const std::map<std::string, ondel::CommandRunner> runners = {
      {"encode", ondel::AddEncodeCommand(&app)},
      {"decode", ondel::AddDecodeCommand(&app)},
      {"channel", ondel::AddChannelCommand(&app)},
      {"report", ondel::AddReportCommand(&app)},
      {"scores", ondel::AddScoresCommand(&app)},
      {"listen", ondel::AddListenCommand(&app)},
      {"play", ondel::AddPlayCommand(&app)},
      {"devices", ondel::AddDevicesCommand(&app)},
  };
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // The parser prints its message (or the help); its own status codes
    // stay inside: help is 0, anything wrong on the command line is 1, as
    // for every other bad input.
    return app.exit(e) == 0 ? 0 : 1;
  }
  for (const CLI::App* sub : app.get_subcommands()) {
    return runners.at(sub->get_name())();
  }
  return 1;
}
