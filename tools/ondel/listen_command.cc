// `ondel listen`: tokens from a sound card, live, as `decode` finds them in
// a file.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "CLI/CLI.hpp"
#include "tools/ondel/commands.h"
#include "tools/ondel/interrupt.h"
#include "tools/ondel/level_meter.h"
#include "tools/ondel/modem_options.h"
#include "tools/ondel/progress.h"
#include "tools/ondel/sound_device.h"
#include "tools/ondel/stream_decoder.h"

namespace ondel {
namespace {

struct ListenArgs {
  ModemOptions modem;
  std::string device;
  int rate = 48000;
  int channels = 1;
  bool json = false;
  bool no_meter = false;
  double seconds = 0;
  int tokens = 0;
  double latency = 0.02;
  // Queries of the decoder every 50 ms rather than every quarter token
  // (185 ms for DSSS): a token's line comes on average 70 ms sooner, for
  // about 7 % more decoder CPU (DTMF: 60 %), with the same tokens.
  double query = 0.05;
};

// CPU time of this thread, s.
double ThreadSeconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// The meter line on standard error: at most ten redraws a second, cleared
// before anything else is printed.
class MeterLine {
 public:
  explicit MeterLine(bool enabled) : enabled_(enabled) {}
  bool enabled() const { return enabled_; }
  void Draw(double seconds, const LevelMeter& meter, int tokens, int64_t overruns) {
    if (!enabled_) return;
    const auto now = std::chrono::steady_clock::now();
    if (drawn_ && now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    drawn_ = true;
    const double rms = meter.rms_db();
    // The bar spans -60 to 0 dBFS, 2 dB a mark.
    const int width = 30;
    const int filled = std::max(0, std::min(width, static_cast<int>((rms + 60) / 2)));
    const double snr = meter.snr_db();
    char snr_text[16];
    if (snr < -20) {
      std::snprintf(snr_text, sizeof(snr_text), "   --");
    } else {
      std::snprintf(snr_text, sizeof(snr_text), "%5.1f", std::min(snr, 99.9));
    }
    std::fprintf(stderr,
                 "\r%8.1f s  level %6.1f dBFS (peak %6.1f) [%.*s%*s]  in-band SNR %s dB  "
                 "tokens %d  overruns %lld\033[K",
                 seconds, std::max(rms, -99.9), std::max(meter.peak_db(), -99.9), filled,
                 "##############################", width - filled, "", snr_text, tokens,
                 static_cast<long long>(overruns));
    std::fflush(stderr);
  }
  void Clear() {
    if (!enabled_ || !drawn_) return;
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
    drawn_ = false;
  }

 private:
  bool enabled_;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point last_;
};

int RunListen(const ListenArgs& args) {
  std::string error = CheckModemOptions(args.modem);
  if (!error.empty()) {
    std::fprintf(stderr, "ondel listen: %s\n", error.c_str());
    return 1;
  }
  SoundRequest request;
  request.device = args.device;
  request.rate = args.rate;
  request.channels = args.channels;
  request.latency = args.latency;
  request.stream_name = "ondel listen";
  std::unique_ptr<SoundInput> input = OpenSoundInput(request, &error);
  if (input == nullptr) {
    std::fprintf(stderr, "ondel listen: %s\n", error.c_str());
    return 1;
  }
  for (const std::string& notice : input->TakeNotices()) {
    std::fprintf(stderr, "ondel listen: %s\n", notice.c_str());
  }
  const int rate = input->rate();
  error = CheckSampleRate(args.modem, rate);
  if (!error.empty()) {
    std::fprintf(stderr, "ondel listen: the device %s runs at %d Hz: %s\n", input->name().c_str(),
                 rate, error.c_str());
    return 1;
  }
  std::string rates = std::to_string(rate) + " Hz";
  if (rate != args.rate) {
    rates = "asked " + std::to_string(args.rate) + " Hz, the device gives " + rates +
            " (decoding at its rate)";
  }
  const std::string receiver = audio_ondelnet::ReceiverOptionNames(args.modem.receiver);
  std::fprintf(stderr, "ondel listen: %s (%s), %s, %d channel%s, %s tokens of %d bytes%s%s%s; "
               "Ctrl-C ends\n",
               input->name().c_str(), input->description().c_str(), rates.c_str(),
               input->channels(), input->channels() == 1 ? "" : "s", ModemName(args.modem.modem),
               TokenBytes(args.modem), args.modem.brisktone ? " behind the brisktone gate" : "",
               receiver == "none" ? "" : ", receiver options ",
               receiver == "none" ? "" : receiver.c_str());

  CatchInterrupts();
  StreamDecoder decoder(args.modem, rate, input->channels());
  if (args.query > 0) decoder.SetQueryInterval(args.query);
  double band_low = 0, band_high = 0;
  ModemBand(args.modem, &band_low, &band_high);
  LevelMeter meter(rate, input->channels(), band_low, std::min(band_high, rate / 2.0));
  MeterLine line(!args.no_meter && StderrIsTerminal());
  std::vector<float> samples;
  std::vector<DecodedToken> tokens;
  int found = 0;
  int good = 0;
  int64_t overruns = 0;
  bool ok = true;
  double decoding = 0;  // CPU s in the decoder
  // A reader that went away or a full disk ends the run (see output.h).
  auto print = [&](const std::vector<DecodedToken>& list) {
    for (const DecodedToken& t : list) {
      line.Clear();
      if (!PrintDecodedToken(t, args.json, &error)) return false;
      ++found;
      good += t.crc != CrcStatus::kFailed;
    }
    return true;
  };
  auto done = [&] {
    return Interrupted() || (args.seconds > 0 && decoder.seconds() >= args.seconds) ||
           (args.tokens > 0 && found >= args.tokens);
  };
  while (!done()) {
    samples.clear();
    if (!input->Read(&samples, &error)) {
      ok = false;
      break;
    }
    if (args.seconds > 0) {
      // Exactly the seconds asked for.
      const size_t left = static_cast<size_t>(
          std::llround((args.seconds - decoder.seconds()) * rate)) * input->channels();
      if (samples.size() > left) samples.resize(left);
    }
    for (const std::string& notice : input->TakeNotices()) {
      line.Clear();
      std::fprintf(stderr, "ondel listen: %s\n", notice.c_str());
    }
    if (input->overruns() != overruns) {
      overruns = input->overruns();
      line.Clear();
      std::fprintf(stderr, "ondel listen: overrun at %.2f s: audio was lost before it was read "
               "(%lld so far)\n", decoder.seconds(), static_cast<long long>(overruns));
    }
    if (samples.empty()) continue;
    if (line.enabled()) meter.Process(samples.data(), samples.size());
    tokens.clear();
    const double before = ThreadSeconds();
    decoder.Process(samples, &tokens);
    decoding += ThreadSeconds() - before;
    if (!print(tokens)) {
      ok = false;
      break;
    }
    line.Draw(decoder.seconds(), meter, found, overruns);
  }
  if (ok) {
    tokens.clear();
    decoder.Finish(&tokens);
    ok = print(tokens);
  }
  line.Clear();
  char summary[512];
  std::snprintf(summary, sizeof(summary),
                "%d token%s (%d with a good CRC) in %.2f s of audio from %s, %lld overrun%s, "
                "decoding %.2f ms CPU per audio second",
                found, found == 1 ? "" : "s", good, decoder.seconds(), input->name().c_str(),
                static_cast<long long>(overruns), overruns == 1 ? "" : "s",
                decoder.seconds() > 0 ? 1e3 * decoding / decoder.seconds() : 0.0);
  if (!ok) {
    std::fprintf(stderr, "ondel listen: %s; stopped after %s\n", error.c_str(), summary);
    return 1;
  }
  std::fprintf(stderr, "ondel listen: %s%s\n", summary,
               Interrupted() ? " (interrupted)" : "");
  return 0;
}

}  // namespace

CommandRunner AddListenCommand(CLI::App* app) {
  auto args = std::make_shared<ListenArgs>();
  CLI::App* cmd = app->add_subcommand(
      "listen", "tokens from a sound card, live (PulseAudio, PipeWire or ALSA); Ctrl-C ends");
  AddModemOptions(cmd, &args->modem);
  AddReceiverOptions(cmd, &args->modem.receiver);
  cmd->add_option("-d,--device", args->device,
                  "input device: a name or index of `ondel devices`, alsa:NAME for ALSA's "
                  "(default: the default input)");
  cmd->add_option("-r,--rate", args->rate,
                  "sample rate to ask for, Hz; the device's own rate wins and is followed")
      ->capture_default_str();
  cmd->add_option("-c,--channels", args->channels, "channels to capture")
      ->check(CLI::Range(1, 8))
      ->capture_default_str();
  cmd->add_option("--latency", args->latency,
                  "audio the server gathers before handing it over, s: more wakes the program "
                  "less often and costs less CPU, and prints tokens later")
      ->check(CLI::Range(0.005, 1.0))
      ->capture_default_str();
  cmd->add_option("--query", args->query,
                  "ask the decoder every this many s of audio, 0 for every quarter token as "
                  "decode does: sooner lines for more CPU")
      ->check(CLI::Range(0.0, 1.0))
      ->capture_default_str();
  cmd->add_flag("-j,--json", args->json, "one JSON object per token");
  cmd->add_flag("--no-meter", args->no_meter, "no level meter on the terminal");
  cmd->add_option("--seconds", args->seconds, "stop after this much audio, s (default: never)")
      ->check(CLI::NonNegativeNumber);
  cmd->add_option("--tokens", args->tokens, "stop after this many tokens (default: never)")
      ->check(CLI::NonNegativeNumber);
  return [args] { return RunListen(*args); };
}

}  // namespace ondel
