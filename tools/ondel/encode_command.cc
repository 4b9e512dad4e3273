#include <cstdio>
#include <string>
#include <vector>

#include "CLI/CLI.hpp"
#include "tools/ondel/audio_io.h"
#include "tools/ondel/commands.h"
#include "tools/ondel/modem_options.h"
#include "tools/ondel/token_encoder.h"
#include "tools/ondel/token_text.h"

namespace ondel {
namespace {

struct EncodeArgs {
  ModemOptions modem;
  std::string hex;
  std::string text;
  int rate = 0;
  double silence = 0.5;
  int repeat = 1;
  double gap = 1.0;
  std::string subtype;
  std::string output;
};

int RunEncode(const EncodeArgs& args) {
  std::string error;
  std::vector<uint8_t> message;
  if (!args.hex.empty()) {
    if (!ParseHex(args.hex, &message, &error)) {
      std::fprintf(stderr, "ondel encode: %s\n", error.c_str());
      return 1;
    }
  } else {
    // The bytes of the text are taken as they are, without a terminator: "hi" becomes 68 69 in
    // hex, and a UTF-8 letter outside ASCII takes two or more bytes of the token.
    message.assign(args.text.begin(), args.text.end());
  }
  const ModemOptions& options = args.modem;
  // With --brisktone the default equals the 48000 Hz synthesis rate of that waveform.
  const int rate = args.rate > 0 ? args.rate : (options.brisktone ? 48000 : 44100);
  std::vector<float> audio;
  double token_seconds = 0;
  if (!EncodeBroadcast(options, message, rate, args.silence, args.repeat, args.gap, &audio,
                       &token_seconds, &error)) {
    std::fprintf(stderr, "ondel encode: %s\n", error.c_str());
    return 1;
  }
  if (!WriteAudio(args.output, rate, 1, audio, args.subtype, &error)) {
    std::fprintf(stderr, "ondel encode: %s\n", error.c_str());
    return 1;
  }
  std::fprintf(stderr,
               "ondel encode: %s token %s (%d message + %d CRC bytes), %d x %.3f s, "
               "%.3f s of audio at %d Hz -> %s\n",
               ModemName(options.modem), ToHex(message).c_str(), MessageBytes(options),
               options.crc_bytes, args.repeat, token_seconds,
               static_cast<double>(audio.size()) / rate, rate,
               args.output == "-" ? "standard output (s16le)" : args.output.c_str());
  return 0;
}

}  // namespace

CommandRunner AddEncodeCommand(CLI::App* app) {
  auto args = std::make_shared<EncodeArgs>();
  CLI::App* cmd = app->add_subcommand("encode", "a token to an audio file or raw PCM");
  AddModemOptions(cmd, &args->modem);
  // The message fills the token but for its CRC: with the default token
  // sizes 8 - 2 bytes for DSSS and 5 - 2 for DTMF.
  auto* hex = cmd->add_option("-x,--hex", args->hex,
                              "the message as hex bytes: 6 bytes for dsss, 3 for dtmf "
                              "(token bytes less the CRC)");
  auto* text = cmd->add_option("-t,--text", args->text,
                               "the message as text: 6 characters for dsss, 3 for dtmf");
  hex->excludes(text);
  text->excludes(hex);
  cmd->add_option("-r,--rate", args->rate, "output sample rate, Hz (default 44100, 48000 with --brisktone)");
  AddBroadcastOptions(cmd, &args->silence, &args->repeat, &args->gap);
  cmd->add_option("--format", args->subtype, "sample format: pcm16 (default), pcm24, float");
  cmd->add_option("output", args->output, "audio file (.wav, .flac, ...) or - for raw s16le")
      ->required();
  cmd->callback([args, hex, text] {
    if (hex->count() == 0 && text->count() == 0) {
      throw CLI::RequiredError("--hex or --text");
    }
  });
  return [args] { return RunEncode(*args); };
}

}  // namespace ondel
