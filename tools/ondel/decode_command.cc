#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "CLI/CLI.hpp"
#include "tools/ondel/audio_io.h"
#include "tools/ondel/commands.h"
#include "tools/ondel/modem_options.h"
#include "tools/ondel/progress.h"
#include "tools/ondel/stream_decoder.h"
#include "tools/ondel/token_text.h"

namespace ondel {
namespace {

struct DecodeArgs {
  ModemOptions modem;
  std::string input;
  std::string raw_format = "s16le";
  int rate = 0;
  int channels = 1;
  bool json = false;
  bool no_progress = false;
};

const char* CrcName(CrcStatus crc) {
  switch (crc) {
    case CrcStatus::kOk: return "ok";
    case CrcStatus::kFailed: return "failed";
    case CrcStatus::kNone: break;
  }
  return "none";
}

void Print(const DecodedToken& token, bool json) {
  const std::string text = PrintableText(token.message);
  if (json) {
    std::printf("{\"time\":%.4f,\"token\":\"%s\",\"text\":%s%s%s,\"score\":%.2f,\"crc\":\"%s\"}\n",
                token.time, ToHex(token.message).c_str(), text.empty() ? "" : "\"",
                text.empty() ? "null" : JsonEscape(text).c_str(), text.empty() ? "" : "\"",
                token.score, CrcName(token.crc));
  } else {
    std::printf("%9.3f s  token %s  %-12s  score %8.2f  crc %s\n", token.time,
                ToHex(token.message).c_str(),
                text.empty() ? "" : ("\"" + text + "\"").c_str(), token.score,
                CrcName(token.crc));
  }
  std::fflush(stdout);
}

int RunDecode(const DecodeArgs& args) {
  std::string error = CheckModemOptions(args.modem);
  RawInput raw;
  raw.rate = args.rate;
  raw.channels = args.channels;
  if (error.empty() && !ParseRawFormat(args.raw_format, &raw.format)) {
    error = "--raw-format must be s16le, s32le or f32le, not " + args.raw_format;
  }
  std::unique_ptr<AudioReader> reader;
  if (error.empty()) reader = OpenAudio(args.input, raw, &error);
  if (error.empty()) error = CheckSampleRate(args.modem, reader->rate());
  if (!error.empty()) {
    std::fprintf(stderr, "ondel decode: %s\n", error.c_str());
    return 1;
  }
  const std::string receiver = audio_ondelnet::ReceiverOptionNames(args.modem.receiver);
  std::fprintf(stderr, "ondel decode: %s, %d Hz, %d channel%s, %s tokens of %d bytes%s%s%s\n",
               args.input == "-" ? "standard input" : args.input.c_str(), reader->rate(),
               reader->channels(), reader->channels() == 1 ? "" : "s",
               ModemName(args.modem.modem), TokenBytes(args.modem),
               args.modem.brisktone ? " behind the brisktone gate" : "",
               receiver == "none" ? "" : ", receiver options ", receiver == "none" ? "" : receiver.c_str());
  StreamDecoder decoder(args.modem, reader->rate(), reader->channels());
  Progress progress("decoding",
                    reader->frames() > 0 ? static_cast<double>(reader->frames()) / reader->rate() : 0,
                    !args.no_progress && StderrIsTerminal());
  const int64_t block = DecodeBlockFrames(reader->rate());
  std::vector<float> samples;
  std::vector<DecodedToken> tokens;
  int found = 0;
  int good = 0;
  const auto start = std::chrono::steady_clock::now();
  bool ok = true;
  while (true) {
    if (!reader->Read(block, &samples, &error)) {
      ok = false;
      break;
    }
    if (samples.empty()) break;
    tokens.clear();
    decoder.Process(samples, &tokens);
    progress.Done();
    for (const DecodedToken& t : tokens) {
      Print(t, args.json);
      ++found;
      good += t.crc != CrcStatus::kFailed;
    }
    progress.Update(decoder.seconds());
  }
  tokens.clear();
  decoder.Finish(&tokens);
  progress.Done();
  for (const DecodedToken& t : tokens) {
    Print(t, args.json);
    ++found;
    good += t.crc != CrcStatus::kFailed;
  }
  if (ok && !reader->truncation().empty()) {
    ok = false;
    error = reader->truncation() + "; decoded what it holds";
  }
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!ok) {
    std::fprintf(stderr, "ondel decode: %s (after %.2f s of audio, %d tokens)\n", error.c_str(),
                 decoder.seconds(), found);
    return 1;
  }
  std::fprintf(stderr,
               "ondel decode: %d token%s (%d with a good CRC) in %.2f s of audio, "
               "%.1f x real time\n",
               found, found == 1 ? "" : "s", good, decoder.seconds(),
               wall > 0 ? decoder.seconds() / wall : 0.0);
  return 0;
}

}  // namespace

void PrintDecodedToken(const DecodedToken& token, bool json) { Print(token, json); }

CommandRunner AddDecodeCommand(CLI::App* app) {
  auto args = std::make_shared<DecodeArgs>();
  CLI::App* cmd = app->add_subcommand(
      "decode", "tokens from an audio file or raw PCM on standard input (-)");
  AddModemOptions(cmd, &args->modem);
  AddReceiverOptions(cmd, &args->modem.receiver);
  cmd->add_option("input", args->input, "audio file, or - for raw PCM on standard input")
      ->required();
  cmd->add_option("--raw-format", args->raw_format, "raw input: s16le, s32le or f32le")
      ->capture_default_str();
  cmd->add_option("-r,--rate", args->rate, "raw input: sample rate, Hz");
  cmd->add_option("-c,--channels", args->channels, "raw input: interleaved channels")
      ->capture_default_str();
  cmd->add_flag("-j,--json", args->json, "one JSON object per token");
  cmd->add_flag("--no-progress", args->no_progress, "no progress bar");
  return [args] { return RunDecode(*args); };
}

}  // namespace ondel
