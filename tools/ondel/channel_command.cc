/*
 * Runs a recording through the simulated room channel and writes the result. AddChannelCommand
 * binds the command-line options to one shared ChannelArgs, and the runner it returns hands a copy
 * to RunChannel after parsing. There, the parameter check, the input load and the mix load share
 * one error string: a stage runs only while it is empty, so the first failure is the one reported.
 * Status lines go to standard error because standard output may carry the samples.
 */
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CLI/CLI.hpp"
#include "tools/channel/acoustic_channel.h"
#include "tools/ondel/audio_io.h"
#include "tools/ondel/commands.h"

namespace ondel {
namespace {

// Applies to the input and the --mix recording separately, so a run can hold two recordings of
// this length at once.
constexpr double kMaxChannelSeconds = 1200;

struct ChannelArgs {
  acoustic_channel::ChannelParams params;
  std::string input;
  std::string output;
  std::string subtype;
  std::string interferer;
};

int RunChannel(ChannelArgs args) {
  std::string error = acoustic_channel::CheckChannelParams(args.params);
  acoustic_channel::Audio input;
  acoustic_channel::Audio interferer;
  // The results of the ReadAllAudio calls are dropped because a failed read also fills the error
  // string, which decides what runs next. The default RawInput has rate 0, so these reads are for
  // files, not for raw PCM on standard input.
  if (error.empty()) {
    // The channel works on whole recordings in memory; 20 minutes is far
    // beyond any test and still a few hundred megabytes.
    ReadAllAudio(args.input, RawInput(), &input.samples, &input.rate, &input.channels, &error,
                 kMaxChannelSeconds);
  }
  // A file can be read without error and still hold nothing; it stops here, before the channel
  // sees it.
  if (error.empty() && input.samples.empty()) error = args.input + ": no samples";
  if (error.empty() && !args.interferer.empty()) {
    ReadAllAudio(args.interferer, RawInput(), &interferer.samples, &interferer.rate,
                 &interferer.channels, &error, kMaxChannelSeconds);
    // A level that is not a finite number counts as not given, so inf or nan typed for --mix-db
    // ends here too.
    if (error.empty() && !std::isfinite(args.params.interferer_db)) {
      error = "--mix needs --mix-db, its level relative to the signal";
    }
  }
  if (!error.empty()) {
    std::fprintf(stderr, "ondel channel: %s\n", error.c_str());
    return 1;
  }
  const acoustic_channel::ChannelParams& p = args.params;
  std::fprintf(stderr,
               "ondel channel: %s, seed %llu: speed %g m/s, clock %g ppm, rt60 %g s "
               "(DRR %g dB), SNR %g dB %s noise, mix %s at %g dB, gain %g dB, %d Hz, %d channel%s\n",
               args.input.c_str(), static_cast<unsigned long long>(p.seed), p.speed,
               p.clock_ppm, p.rt60, p.drr_db, p.snr_db,
               p.noise == acoustic_channel::NoiseColour::kWhite ? "white"
               : p.noise == acoustic_channel::NoiseColour::kPink ? "pink" : "brown",
               args.interferer.empty() ? "none" : args.interferer.c_str(), p.interferer_db,
               p.gain_db, p.output_rate > 0 ? p.output_rate : input.rate, p.output_channels,
               p.output_channels == 1 ? "" : "s");
  // Without --mix the interferer is a default Audio into which nothing was read.
  const acoustic_channel::Audio out = acoustic_channel::ApplyChannel(input, p, interferer);
  if (!WriteAudio(args.output, out.rate, out.channels, out.samples, args.subtype, &error)) {
    std::fprintf(stderr, "ondel channel: %s\n", error.c_str());
    return 1;
  }
  std::fprintf(stderr, "ondel channel: %.3f s -> %s\n",
               static_cast<double>(out.frames()) / out.rate, args.output.c_str());
  return 0;
}

}  // namespace

// The options write straight into |p|, which must therefore outlive parsing. Defaults captured for
// the help are the values |p| holds at this call.
void AddChannelParams(CLI::App* cmd, acoustic_channel::ChannelParams* p) {
  const std::map<std::string, acoustic_channel::NoiseColour> colours = {
      {"white", acoustic_channel::NoiseColour::kWhite},
      {"pink", acoustic_channel::NoiseColour::kPink},
      {"brown", acoustic_channel::NoiseColour::kBrown}};
  cmd->add_option("--seed", p->seed, "seed of every random choice")->capture_default_str();
  cmd->add_option("--pad", p->pad_before, "s of silence added before")->capture_default_str();
  cmd->add_option("--pad-after", p->pad_after, "s of silence added after")->capture_default_str();
  cmd->add_option("--speed", p->speed, "m/s the sender approaches (negative: recedes)")
      ->capture_default_str();
  cmd->add_option("--clock-ppm", p->clock_ppm, "receiver clock offset, ppm")->capture_default_str();
  cmd->add_option("--rt60", p->rt60, "room reverberation time, s (0: no room)")->capture_default_str();
  cmd->add_option("--drr", p->drr_db, "direct-to-reverberant ratio, dB")->capture_default_str();
  cmd->add_option("--snr", p->snr_db, "signal-to-noise ratio, dB (inf: no noise)");
  cmd->add_option("--noise", p->noise, "white, pink or brown")
      ->transform(CLI::CheckedTransformer(colours, CLI::ignore_case))
      ->default_str("white");
  cmd->add_option("--mix-db", p->interferer_db, "level of the --mix recording vs the signal, dB");
  cmd->add_option("--gain", p->gain_db, "gain before clipping, dB")->capture_default_str();
  // The leading ! makes this a negative flag: giving --no-clip stores false in clip.
  cmd->add_flag("!--no-clip", p->clip, "keep samples beyond full scale (float output)");
  cmd->add_option("--capture-rate", p->output_rate, "Hz of the capture (default: the input's)");
  cmd->add_option("--channels", p->output_channels, "1, or 2 for a delayed second microphone")
      ->capture_default_str();
  cmd->add_option("--second-delay", p->second_delay, "s the second channel lags")
      ->capture_default_str();
}

CommandRunner AddChannelCommand(CLI::App* app) {
  // The options keep raw pointers into this object. The returned runner shares its ownership, so
  // the caller must hold the runner until parsing is over, or the options would write to freed
  // memory.
  auto args = std::make_shared<ChannelArgs>();
  CLI::App* cmd = app->add_subcommand("channel", "a recording through a simulated room");
  AddChannelParams(cmd, &args->params);
  cmd->add_option("--mix", args->interferer, "another recording (speech, music) mixed in");
  cmd->add_option("--format", args->subtype, "sample format: pcm16 (default), pcm24, float");
  cmd->add_option("input", args->input, "audio file")->required();
  cmd->add_option("output", args->output, "audio file, or - for raw s16le")->required();
  return [args] { return RunChannel(*args); };
}

}  // namespace ondel
