#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "CLI/CLI.hpp"
#include "audiomodem/brisktone_detector.h"
#include "tools/ondel/audio_io.h"
#include "tools/ondel/commands.h"
#include "tools/ondel/modem_options.h"
#include "tools/ondel/output.h"
#include "tools/ondel/progress.h"
#include "tools/ondel/stream_decoder.h"
#include "tools/ondel/token_text.h"

namespace ondel {
namespace {

struct DecodeArgs {
  ModemOptions modem;
  std::string input;
  std::string raw_format = "s16le";
  int rate = 0;      // raw input only; 0: not given
  int channels = 0;  // raw input only; 0: not given (1)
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

// The SNR estimate as text: "%.1f", or |none| when the modem gives none.
std::string SnrText(float snr_db, const char* none) {
  if (std::isnan(snr_db)) return none;
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.1f", snr_db);
  return buffer;
}

std::string Format(const DecodedToken& token, bool json) {
  const std::string text = PrintableText(token.message);
  char line[1024];  // a 64-byte token escaped to JSON fits
  if (json) {
    std::snprintf(
        line, sizeof(line),
        "{\"time\":%.4f,\"token\":\"%s\",\"text\":%s%s%s,\"score\":%.2f,\"snr_db\":%s,"
        "\"crc\":\"%s\"}\n",
        token.time, ToHex(token.message).c_str(), text.empty() ? "" : "\"",
        text.empty() ? "null" : JsonEscape(text).c_str(), text.empty() ? "" : "\"",
        token.score, SnrText(token.snr_db, "null").c_str(), CrcName(token.crc));
  } else {
    std::snprintf(line, sizeof(line), "%9.3f s  token %s  %-12s  score %8.2f  snr %6s dB  crc %s\n",
                  token.time, ToHex(token.message).c_str(),
                  text.empty() ? "" : ("\"" + text + "\"").c_str(), token.score,
                  SnrText(token.snr_db, "-").c_str(), CrcName(token.crc));
  }
  return line;
}

// When a file held no DSSS token: the second at which the brisktone gate's
// own waveform (which the plain receiver does not take) is heard in it, or
// a negative number. Read again only in that case, so that a decode that
// finds its tokens pays nothing for the hint.
double BrisktoneHeardAt(const std::string& path) {
  std::string error;
  std::unique_ptr<AudioReader> reader = OpenAudio(path, RawInput(), &error);
  if (reader == nullptr) return -1;
  std::unique_ptr<audio_ondelnet::BrisktoneDetector> detector =
      audio_ondelnet::MakeBrisktoneDetector(reader->rate(), reader->channels());
  if (detector == nullptr) return -1;
  const int64_t block = DecodeBlockFrames(reader->rate());
  std::vector<float> samples;
  std::vector<int16_t> pcm;
  int64_t frames = 0;
  while (reader->Read(block, &samples, &error) && !samples.empty()) {
    pcm.resize(samples.size());
    for (size_t i = 0; i < samples.size(); ++i) {
      pcm[i] = static_cast<int16_t>(std::clamp(std::trunc(samples[i]), -32768.0f, 32767.0f));
    }
    frames += static_cast<int64_t>(samples.size()) / reader->channels();
    if (detector->Detect(pcm.data(), static_cast<int>(pcm.size()))) {
      return static_cast<double>(frames) / reader->rate();
    }
  }
  return -1;
}

int RunDecode(const DecodeArgs& args) {
  std::string error = CheckModemOptions(args.modem);
  RawInput raw;
  raw.rate = args.rate;
  raw.channels = args.channels > 0 ? args.channels : 1;
  if (error.empty() && !ParseRawFormat(args.raw_format, &raw.format)) {
    error = "--raw-format must be s16le, s32le or f32le, not " + args.raw_format;
  }
  std::unique_ptr<AudioReader> reader;
  if (error.empty()) reader = OpenAudio(args.input, raw, &error);
  // A file's header gives its rate and channels: a different value asked
  // for is a mistake to point out, not a setting to ignore.
  if (error.empty() && args.input != "-" && args.rate > 0 && args.rate != reader->rate()) {
    error = "-r " + std::to_string(args.rate) + " is for raw input; " + args.input + " is " +
            std::to_string(reader->rate()) + " Hz by its header";
  }
  if (error.empty() && args.input != "-" && args.channels > 0 &&
      args.channels != reader->channels()) {
    error = "-c " + std::to_string(args.channels) + " is for raw input; " + args.input +
            " has " + std::to_string(reader->channels()) +
            (reader->channels() == 1 ? " channel" : " channels") + " by its header";
  }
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
  // Lines go out as they are found (a live pipe waits for them); a reader
  // that went away or a full disk ends the run at once.
  auto print = [&]() {
    if (tokens.empty()) return true;
    progress.Done();
    for (const DecodedToken& t : tokens) {
      if (!WriteOutput(Format(t, args.json), &error)) return false;
      ++found;
      good += t.crc != CrcStatus::kFailed;
    }
    return true;
  };
  while (true) {
    if (!reader->Read(block, &samples, &error)) {
      ok = false;
      break;
    }
    if (samples.empty()) break;
    tokens.clear();
    decoder.Process(samples, &tokens);
    if (!print()) {
      ok = false;
      break;
    }
    progress.Update(decoder.seconds());
  }
  if (ok) {
    tokens.clear();
    decoder.Finish(&tokens);
    ok = print();
  }
  progress.Done();
  if (ok && decoder.seconds() == 0) {
    ok = false;
    error = (args.input == "-" ? std::string("standard input") : args.input) +
            " holds no samples";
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
  if (found == 0 && args.input != "-" && args.modem.modem == Modem::kDsss &&
      !args.modem.brisktone) {
    const double heard = BrisktoneHeardAt(args.input);
    if (heard >= 0) {
      std::fprintf(stderr,
                   "ondel decode: the brisktone gate's waveform is heard at %.2f s; decode "
                   "it with --brisktone\n",
                   heard);
    }
  }
  return 0;
}

}  // namespace

bool PrintDecodedToken(const DecodedToken& token, bool json, std::string* error) {
  return WriteOutput(Format(token, json), error);
}

CommandRunner AddDecodeCommand(CLI::App* app) {
  auto args = std::make_shared<DecodeArgs>();
  CLI::App* cmd = app->add_subcommand(
      "decode", "tokens from an audio file or raw PCM on standard input (-)");
  AddModemOptions(cmd, &args->modem);
  args->modem.receiver = DefaultDecodeReceiver();
  AddReceiverOptions(cmd, &args->modem.receiver, kDecodeReceiverHelp);
  cmd->add_option("input", args->input, "audio file, or - for raw PCM on standard input")
      ->required();
  cmd->add_option("--raw-format", args->raw_format, "raw input: s16le, s32le or f32le")
      ->capture_default_str();
  cmd->add_option("-r,--rate", args->rate, "raw input: sample rate, Hz (required)");
  cmd->add_option("-c,--channels", args->channels, "raw input: interleaved channels (default 1)");
  cmd->add_flag("-j,--json", args->json, "one JSON object per token");
  cmd->add_flag("--no-progress", args->no_progress, "no progress bar");
  return [args] { return RunDecode(*args); };
}

}  // namespace ondel
