// `ondel play`: a token, encoded at the device's own rate, or an audio file,
// out of a sound card.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "CLI/CLI.hpp"
#include "tools/ondel/audio_io.h"
#include "tools/ondel/commands.h"
#include "tools/ondel/interrupt.h"
#include "tools/ondel/modem_options.h"
#include "tools/ondel/progress.h"
#include "tools/ondel/sound_device.h"
#include "tools/ondel/token_encoder.h"
#include "tools/ondel/token_text.h"

namespace ondel {
namespace {

// RunPlay takes an empty |file| to mean that a token is played. The values set here are what
// RunPlay sees for options left off the command line.
struct PlayArgs {
  ModemOptions modem;
  std::string hex;
  std::string text;
  std::string file;
  std::string device;
  int rate = 48000;
  double silence = 0.1;
  int repeat = 1;
  double gap = 1.0;
  bool no_progress = false;
};

// Where the audio comes from: the encoded token, or the file block by block.
class Source {
 public:
  // Virtual because RunPlay holds either kind through a std::unique_ptr<Source> and deletes it
  // through this base.
  virtual ~Source() = default;
  // Appends up to |frames| frames; false with |error| set.
  virtual bool Next(int64_t frames, std::vector<float>* samples, std::string* error) = 0;
};

// Holds interleaved samples; |at_| counts samples, not frames.
class MemorySource : public Source {
 public:
  MemorySource(std::vector<float> audio, int channels)
      : audio_(std::move(audio)), channels_(channels) {}
  bool Next(int64_t frames, std::vector<float>* samples, std::string*) override {
    // With 2 channels and 4800 frames asked, a call takes 9600 samples. From 10000 samples in all,
    // three calls give 9600, 400 and 0. The empty third one is how RunPlay learns of the end.
    const size_t n = std::min(audio_.size() - at_, static_cast<size_t>(frames) * channels_);
    samples->insert(samples->end(), audio_.begin() + at_, audio_.begin() + at_ + n);
    at_ += n;
    return true;
  }

 private:
  std::vector<float> audio_;
  int channels_;
  size_t at_ = 0;
};

class FileSource : public Source {
 public:
  explicit FileSource(std::unique_ptr<AudioReader> reader) : reader_(std::move(reader)) {}
  // The block goes through |block_|, then is appended for the caller. An empty block appends
  // nothing, which RunPlay takes as the end of the file.
  bool Next(int64_t frames, std::vector<float>* samples, std::string* error) override {
    if (!reader_->Read(frames, &block_, error)) return false;
    samples->insert(samples->end(), block_.begin(), block_.end());
    return true;
  }

 private:
  std::unique_ptr<AudioReader> reader_;
  std::vector<float> block_;
};

int Fail(const std::string& error) {
  std::fprintf(stderr, "ondel play: %s\n", error.c_str());
  return 1;
}

// Returns the exit status: 0 when everything was played, 1 on a failure or an interrupt. The input
// is checked first, then the device is opened, and only then is a token encoded for good, since
// the rate is known only from the open device.
int RunPlay(const PlayArgs& args) {
  std::string error;
  const bool token = args.file.empty();
  std::vector<uint8_t> message;
  SoundRequest request;
  request.device = args.device;
  request.rate = args.rate;
  // A quarter second queued: a busy machine seldom runs the speaker dry
  // (each time is counted), and the sound server's own blocks stay short.
  request.latency = 0.25;
  request.stream_name = "ondel play";
  std::unique_ptr<AudioReader> reader;
  if (token) {
    if (!args.hex.empty() && !ParseHex(args.hex, &message, &error)) return Fail(error);
    if (args.hex.empty()) message.assign(args.text.begin(), args.text.end());
    // The message and options checked before a device is opened.
    std::vector<float> audio;
    double token_seconds = 0;
    // A trial run whose audio is thrown away: only success or failure counts, so 48000 Hz, no
    // silence, one repeat and no gap will do.
    if (!EncodeBroadcast(args.modem, message, 48000, 0, 1, 0, &audio, &token_seconds, &error)) {
      return Fail(error);
    }
  } else {
    reader = OpenAudio(args.file, RawInput(), &error);
    if (reader == nullptr) return Fail(error);
    // A file has its rate; the server converts it if the device runs at
    // another.
    request.rate = reader->rate();
    request.channels = reader->channels();
    request.device_rate = false;
  }
  std::unique_ptr<SoundOutput> output = OpenSoundOutput(request, &error);
  if (output == nullptr) return Fail(error);
  // The rate the device was opened with, which need not be the one asked for.
  const int rate = output->rate();
  std::unique_ptr<Source> source;
  std::string what;
  double total = 0;
  if (token) {
    std::vector<float> audio;
    double token_seconds = 0;
    // An empty string means that the modem can work at this rate.
    error = CheckSampleRate(args.modem, rate);
    if (!error.empty()) {
      return Fail("the device " + output->name() + " runs at " + std::to_string(rate) +
                  " Hz: " + error);
    }
    if (!EncodeBroadcast(args.modem, message, rate, args.silence, args.repeat, args.gap, &audio,
                         &token_seconds, &error)) {
      return Fail(error);
    }
    // One channel encoded, the same on every channel of the device.
    const int channels = output->channels();
    std::vector<float> frames;
    frames.reserve(audio.size() * channels);
    // Interleaves by repeating: for two channels the samples a, b become a, a, b, b.
    for (float v : audio) frames.insert(frames.end(), channels, v);
    // Taken from the one-channel audio, where a sample is a frame: 96000 samples at 48000 Hz are 2
    // s, however many channels the device has.
    total = static_cast<double>(audio.size()) / rate;
    char text[256];
    // A long message is cut to fit the 255 characters; this shortens only the line shown, not what
    // is played.
    std::snprintf(text, sizeof(text), "%s token %s, %d x %.3f s", ModemName(args.modem.modem),
                  ToHex(message).c_str(), args.repeat, token_seconds);
    what = text;
    source = std::make_unique<MemorySource>(std::move(frames), channels);
  } else {
    // A frame count that is not positive gives 0, which Progress takes as an unknown length.
    total = reader->frames() > 0 ? static_cast<double>(reader->frames()) / reader->rate() : 0;
    what = args.file;
    // |reader| is null after this move, so its length had to be read above.
    source = std::make_unique<FileSource>(std::move(reader));
  }
  std::string rates = std::to_string(rate) + " Hz";
  if (!token && rate != request.rate) {
    rates = std::to_string(request.rate) + " Hz converted by the sound server to " + rates;
  }
  std::fprintf(stderr, "ondel play: %s, %.3f s at %s on %s (%s)\n", what.c_str(), total,
               rates.c_str(), output->name().c_str(), output->description().c_str());

  CatchInterrupts();
  Progress progress("playing", total, !args.no_progress && StderrIsTerminal());
  const int channels = output->channels();
  std::vector<float> pending;
  size_t at = 0;
  int64_t played = 0;
  bool end = false;
  bool ok = true;
  // Each pass either refills |pending| or offers its rest to the device, so an interrupt is
  // noticed between any two steps.
  while (!Interrupted()) {
    if (at == pending.size()) {
      pending.clear();
      at = 0;
      if (end) break;
      // Asks for a tenth of a second, 4800 frames at 48000 Hz.
      if (!source->Next(rate / 10, &pending, &error)) {
        ok = false;
        break;
      }
      // An empty refill marks the end. The next pass finds nothing pending and leaves the loop by
      // the break above.
      end = pending.empty();
      continue;
    }
    size_t taken = 0;
    // The device may take only part of the samples, or none; |at| moves on by what it took, and
    // the rest is offered again.
    if (!output->Write(pending.data() + at, pending.size() - at, &taken, &error)) {
      ok = false;
      break;
    }
    at += taken;
    // |taken| counts samples over all channels: 9600 on a stereo device are 4800 frames.
    played += static_cast<int64_t>(taken) / channels;
    progress.Update(static_cast<double>(played) / rate);
  }
  // Audio accepted by the device may still be queued, so leaving now would cut off its end. Drain
  // is called again and again until it reports the queue played, which lets an interrupt end the
  // wait. After a failed write it is skipped.
  bool drained = false;
  while (ok && !Interrupted() && !drained) ok = output->Drain(&drained, &error);
  // Clears the bar before the summary goes to the same terminal line.
  progress.Done();
  char summary[256];
  std::snprintf(summary, sizeof(summary), "%.3f s of audio on %s, %lld underrun%s",
                static_cast<double>(played) / rate, output->name().c_str(),
                static_cast<long long>(output->underruns()), output->underruns() == 1 ? "" : "s");
  if (!ok) return Fail(error + "; stopped after " + summary);
  std::fprintf(stderr, "ondel play: %s %s\n", Interrupted() ? "interrupted after" : "played",
               summary);
  return Interrupted() ? 1 : 0;
}

}  // namespace

CommandRunner AddPlayCommand(CLI::App* app) {
  // Shared because the parser writes into these fields after this function has returned, and the
  // runner reads them later still. The copy in the returned lambda keeps them alive.
  auto args = std::make_shared<PlayArgs>();
  CLI::App* cmd = app->add_subcommand(
      "play", "a token (--text or --hex) or an audio file out of a sound card");
  AddModemOptions(cmd, &args->modem);
  auto* hex = cmd->add_option("-x,--hex", args->hex, "the message as hex bytes");
  auto* text = cmd->add_option("-t,--text", args->text, "the message as text");
  auto* file = cmd->add_option("file", args->file, "an audio file to play instead of a token");
  // Any two of the three sources together are refused while parsing.
  hex->excludes(text)->excludes(file);
  text->excludes(hex)->excludes(file);
  cmd->add_option("-d,--device", args->device,
                  "output device: a name or index of `ondel devices`, alsa:NAME for ALSA's "
                  "(default: the default output)");
  cmd->add_option("-r,--rate", args->rate,
                  "sample rate to ask for, Hz; the token is encoded at the device's own rate")
      ->capture_default_str();
  AddBroadcastOptions(cmd, &args->silence, &args->repeat, &args->gap);
  cmd->add_flag("--no-progress", args->no_progress, "no progress bar");
  // Runs during parsing, so the exception reaches the handler in main and ends as a command line
  // error. It looks at counts, not values: an empty --text "" counts as given and stands for an
  // empty message.
  cmd->callback([hex, text, file] {
    if (hex->count() == 0 && text->count() == 0 && file->count() == 0) {
      throw CLI::RequiredError("--hex, --text or a file");
    }
  });
  return [args] { return RunPlay(*args); };
}

}  // namespace ondel
