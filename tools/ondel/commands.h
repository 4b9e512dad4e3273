// The subcommands of `ondel`. Each Add*Command registers its options on the
// main program and runs when chosen; the exit status is 0 for success, 1 for
// bad input or a failed step (with a message on standard error).
#ifndef TOOLS_ONDEL_COMMANDS_H_
#define TOOLS_ONDEL_COMMANDS_H_

#include <functional>
#include <string>

namespace CLI {
class App;
}

namespace ondel {

struct DecodedToken;

using CommandRunner = std::function<int()>;

// Each returns the function that runs the command with the parsed options.
CommandRunner AddEncodeCommand(CLI::App* app);
CommandRunner AddDecodeCommand(CLI::App* app);
CommandRunner AddChannelCommand(CLI::App* app);
CommandRunner AddReportCommand(CLI::App* app);
CommandRunner AddScoresCommand(CLI::App* app);
CommandRunner AddListenCommand(CLI::App* app);
CommandRunner AddPlayCommand(CLI::App* app);
CommandRunner AddDevicesCommand(CLI::App* app);

// One token as `ondel decode` prints it on standard output (a line of text,
// or of JSON with |json|), flushed; `ondel listen` prints the same. False
// with |error| set when standard output cannot be written (see output.h).
bool PrintDecodedToken(const DecodedToken& token, bool json, std::string* error);

}  // namespace ondel

#endif  // TOOLS_ONDEL_COMMANDS_H_
