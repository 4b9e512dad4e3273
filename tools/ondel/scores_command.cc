/*
 * Implements a subcommand that turns one recording into a two-panel PNG, with decoder scores and
 * tokens above a spectrogram. AddScoresCommand binds the options to a shared ScoresArgs and
 * returns a runner that calls RunScores. RunScores validates the options, loads all the audio,
 * decodes it block by block, and computes the spectrogram from the summed channels. It then writes
 * data tables to a temporary folder, has gnuplot draw from them, and delivers the picture before
 * that folder is removed.
 */
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <kissfft/kiss_fftr.h>

#include "CLI/CLI.hpp"
#include "tools/ondel/audio_io.h"
#include "tools/ondel/commands.h"
#include "audio/ondelnet/ondelnet_params.h"
#include "tools/ondel/modem_options.h"
#include "tools/ondel/output.h"
#include "tools/ondel/plot.h"
#include "tools/ondel/stream_decoder.h"
#include "tools/ondel/token_text.h"

namespace ondel {
namespace {

struct ScoresArgs {
  ModemOptions modem;
  std::string input;
  std::string output = "scores.png";
  std::string raw_format = "s16le";
  // Describes raw input only: RunScores passes rate and channels to ReadAllAudio, then works with
  // the values that call returns.
  int rate = 0;
  int channels = 1;
};

// Rows "time frequency level_dB" of the mono mix, frequencies within
// [low, high], one block per time (gnuplot's image format).
std::vector<std::vector<double>> Spectrogram(const std::vector<float>& mono, int rate, double low,
                                             double high, std::vector<size_t>* blocks) {
  // Each frame overlaps the previous one by three quarters. Input shorter than one frame yields no
  // rows and leaves blocks untouched, so callers must handle an empty result.
  const int size = 2048;
  const int hop = size / 4;
  std::vector<std::vector<double>> rows;
  if (mono.size() < static_cast<size_t>(size)) return rows;
  kiss_fftr_cfg cfg = kiss_fftr_alloc(size, 0, nullptr, nullptr);
  std::vector<float> frame(size), window(size);
  // A Hann window tapers the frame edges, which reduces leakage of strong tones into neighbouring
  // bins.
  for (int i = 0; i < size; ++i) window[i] = static_cast<float>(0.5 - 0.5 * std::cos(2 * M_PI * i / size));
  // A real transform of 2048 samples yields 1025 bins, from 0 Hz to half the sample rate
  // inclusive.
  std::vector<kiss_fft_cpx> spectrum(size / 2 + 1);
  // At most ~1500 columns, so long recordings stay drawable.
  const size_t columns = (mono.size() - size) / hop + 1;
  // Integer division: 4500 columns give stride 3 and 1500 drawn, while 2999 give stride 1 and are
  // all drawn.
  const size_t stride = std::max<size_t>(1, columns / 1500);
  for (size_t c = 0; c < columns; c += stride) {
    const size_t at = c * hop;
    for (int i = 0; i < size; ++i) frame[i] = mono[at + i] * window[i];
    kiss_fftr(cfg, frame.data(), spectrum.data());
    // The time is the middle of the frame, so at 48000 Hz the first column sits at 1024 / 48000,
    // about 0.021 s.
    const double t = (at + size / 2.0) / rate;
    for (int k = 0; k <= size / 2; ++k) {
      const double f = static_cast<double>(k) * rate / size;
      if (f < low || f > high) continue;
      const double power = spectrum[k].r * spectrum[k].r + spectrum[k].i * spectrum[k].i;
      // The small offset keeps the logarithm finite: a silent bin becomes -30 dB instead of minus
      // infinity.
      rows.push_back({t, f, 10 * std::log10(power + 1e-3)});
    }
    // Records the running row total, so each entry is the end index of its block, not its length.
    blocks->push_back(rows.size());
  }
  kiss_fftr_free(cfg);
  return rows;
}

// Removes the plot's working folder however the command ends.
struct TreeRemover {
  std::string path;
  ~TreeRemover() {
    std::error_code ignored;
    // The error_code overload reports a failed removal through its argument instead of throwing a
    // filesystem error from the destructor.
    std::filesystem::remove_all(path, ignored);
  }
};

// Why the plot cannot go to |output| ("-": standard output), before any
// work is done; empty when it can.
std::string CheckPlotOutput(const std::string& output) {
  if (output == "-") {
    return isatty(STDOUT_FILENO) ? "--output -: standard output is a terminal; redirect it or "
                                   "name a PNG file"
                                 : "";
  }
  if (output.empty()) return "--output needs a file name";
  std::error_code ec;
  if (std::filesystem::is_directory(output, ec)) return "--output " + output + " is a folder";
  std::string parent = std::filesystem::path(output).parent_path().string();
  // A bare file name has no parent path, so the current folder is the one tested for write access.
  if (parent.empty()) parent = ".";
  if (access(parent.c_str(), W_OK) != 0) {
    return "cannot write " + output + ": " + parent + ": " + std::strerror(errno);
  }
  return "";
}

// Copies the finished plot to |output|, or to standard output for "-".
bool DeliverPlot(const std::string& png, const std::string& output, std::string* error) {
  if (output == "-") {
    std::ifstream in(png, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.empty()) {
      *error = "gnuplot wrote no plot";
      return false;
    }
    return WriteOutput(bytes, error);
  }
  std::error_code ec;
  // Copying also works when the temporary folder and the output are on different file systems,
  // where a rename would fail.
  std::filesystem::copy_file(png, output, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) *error = "cannot write " + output + ": " + ec.message();
  return !ec;
}

int RunScores(const ScoresArgs& args) {
  std::string error = CheckModemOptions(args.modem);
  RawInput raw;
  raw.rate = args.rate;
  raw.channels = args.channels;
  // Each check runs only while error is empty, so the first failure is the one reported and no
  // audio is read after a bad option.
  if (error.empty() && !ParseRawFormat(args.raw_format, &raw.format)) {
    error = "--raw-format must be s16le, s32le or f32le";
  }
  if (error.empty()) error = CheckPlotOutput(args.output);
  std::vector<float> samples;
  int rate = 0, channels = 0;
  if (error.empty()) ReadAllAudio(args.input, raw, &samples, &rate, &channels, &error, 600.0);
  if (error.empty()) error = CheckSampleRate(args.modem, rate);
  if (!error.empty()) {
    std::fprintf(stderr, "ondel scores: %s\n", error.c_str());
    return 1;
  }
  std::fprintf(stderr, "ondel scores: %s, %.2f s at %d Hz\n", args.input.c_str(),
               static_cast<double>(samples.size()) / channels / rate, rate);
  StreamDecoder decoder(args.modem, rate, channels);
  decoder.KeepFrameStarts(true);
  std::vector<DecodedToken> tokens;
  // A block holds whole frames of interleaved samples, so every chunk starts at the first channel.
  const size_t block = static_cast<size_t>(DecodeBlockFrames(rate)) * channels;
  std::vector<float> chunk;
  for (size_t i = 0; i < samples.size(); i += block) {
    chunk.assign(samples.begin() + i, samples.begin() + std::min(samples.size(), i + block));
    decoder.Process(chunk, &tokens);
  }
  // Must follow the last block; it appends to the same token list that Process fills.
  decoder.Finish(&tokens);

  std::vector<float> mono(samples.size() / channels);
  for (size_t i = 0; i < mono.size(); ++i) {
    // Channels are added without dividing, so identical stereo channels come out about 6 dB higher
    // than one alone.
    for (int c = 0; c < channels; ++c) mono[i] += samples[i * channels + c];
  }
  double low, high;
  if (args.modem.modem == Modem::kDsss) {
    low = args.modem.carrier - 4000;
    high = std::min(args.modem.carrier + 4000.0, rate / 2.0);
  } else {
    low = 300;
    high = std::min(4000.0, rate / 2.0);
    // Widens the band to leave room above the highest tone: a 5000 Hz tone raises the limit from
    // 4000 to 6000 Hz.
    for (float f : args.modem.tones) high = std::max<double>(high, 1.2 * f);
  }
  std::vector<size_t> blocks;
  const auto spectrogram = Spectrogram(mono, rate, low, high, &blocks);

  const char* tmp = std::getenv("TMPDIR");
  std::string dir_template = std::string(tmp != nullptr && *tmp ? tmp : "/tmp") + "/ondel_scores_XXXXXX";
  // mkdtemp replaces the trailing X characters in place, so it needs a writable buffer, and the
  // result points into dir_template.
  const char* dir = mkdtemp(dir_template.data());
  if (dir == nullptr) {
    std::fprintf(stderr, "ondel scores: cannot make a temporary folder\n");
    return 1;
  }
  const std::string d(dir);
  // From here every return deletes the folder, so the plot has to be delivered before this
  // function ends.
  const TreeRemover remove_dir{d};
  std::vector<std::vector<double>> starts;
  for (const FrameStart& s : decoder.frame_starts()) starts.push_back({s.time, s.score});
  std::sort(starts.begin(), starts.end());
  // unique drops only adjacent equals, hence the sort first. Starts with the same time but
  // different scores both stay.
  starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
  // A placeholder row keeps the table non-empty; the closing summary counts the decoder's own
  // starts, so it still reports zero.
  if (starts.empty()) starts.push_back({0, 0});
  FILE* image = std::fopen((d + "/spectrogram.dat").c_str(), "w");
  size_t row = 0;
  for (size_t b : blocks) {
    // row carries over between blocks, since b is an end index. The blank line after each block
    // tells gnuplot that a new column starts.
    for (; row < b; ++row) {
      std::fprintf(image, "%.4f %.1f %.2f\n", spectrogram[row][0], spectrogram[row][1], spectrogram[row][2]);
    }
    std::fputc('\n', image);
  }
  std::fclose(image);
  if (!WriteTable(d + "/starts.dat", starts, &error)) {
    std::fprintf(stderr, "ondel scores: %s\n", error.c_str());
    return 1;
  }
  const double seconds = static_cast<double>(mono.size()) / rate;
  // The axis top is 1.3 times the highest score, and at least 1.3, which leaves headroom for the
  // token labels.
  float top = 1;
  for (const auto& s : starts) top = std::max(top, static_cast<float>(s[1]));
  // The time range is set once and stays in force for both panels, so their time axes cover the
  // same span.
  std::string script =
      "set terminal pngcairo size 1000,720\nset output " + GnuplotQuote(d + "/plot.png") + "\n" +
      "set multiplot layout 2,1\nset xrange [0:" + std::to_string(seconds) + "]\n" +
      "set title " + GnuplotQuote(args.input + ": " + ModemName(args.modem.modem) +
                                  (args.modem.modem == Modem::kDsss
                                       ? ", smoothed acquisition score at the frame starts found"
                                       : ", decoded tokens (the DTMF decoder publishes no frame scores)")) +
      "\nset ylabel 'score'\nset key below\nset yrange [0:" + std::to_string(top * 1.3) + "]\nset grid\n";
  // Arrows and labels must precede the plot command that shows them. Their x is in seconds and
  // their y a fraction of the panel height, so the lines span the panel whatever the scores.
  for (const DecodedToken& t : tokens) {
    const std::string text = PrintableText(t.message);
    script += "set arrow from " + std::to_string(t.time) + ", graph 0 to " + std::to_string(t.time) +
              ", graph 1 nohead lc rgb 'red'\n";
    script += "set label " + GnuplotQuote((text.empty() ? ToHex(t.message) : text) +
                                          (t.crc == CrcStatus::kFailed ? " (CRC failed)" : "")) +
              " at " + std::to_string(t.time) + ", graph 0.93 offset 0.5,0 tc rgb 'red'\n";
  }
  // The threshold line comes from default-constructed decoder parameters, not from the command's
  // options, and is drawn for every modem.
  script += "plot " + GnuplotQuote(d + "/starts.dat") +
            " using 1:2 with impulses lw 2 title 'frame starts', " +
            std::to_string(audio_ondelnet::DsssDecoderParams().peak_threshold) +
            " with lines dt 2 title 'peak threshold'\n";
  // Settings persist across panels, so the token marks are cleared and the frequency range
  // replaces the score range.
  script += "unset arrow\nunset label\nset title 'spectrogram of the band'\nset xlabel 's'\n"
            "set ylabel 'Hz'\nset yrange [" + std::to_string(low) + ":" + std::to_string(high) +
            "]\nset cblabel 'dB'\nunset grid\n";
  // With no spectrogram rows, a flat line is plotted so the second panel still has something valid
  // to draw.
  script += spectrogram.empty() ? "plot 0 notitle\n"
                                : "plot " + GnuplotQuote(d + "/spectrogram.dat") +
                                      " using 1:2:3 with image notitle\n";
  script += "unset multiplot\n";
  // The short circuit skips delivery when gnuplot fails, leaving any existing output file as it
  // was.
  if (!RunGnuplot(script, &error) || !DeliverPlot(d + "/plot.png", args.output, &error)) {
    std::fprintf(stderr, "ondel scores: %s\n", error.c_str());
    return 1;
  }
  // Status goes to standard error because standard output may be carrying the PNG.
  std::fprintf(stderr, "ondel scores: %zu frame starts, %zu tokens; wrote %s\n",
               decoder.frame_starts().size(), tokens.size(),
               args.output == "-" ? "the PNG to standard output" : args.output.c_str());
  return 0;
}

}  // namespace

CommandRunner AddScoresCommand(CLI::App* app) {
  // The parser writes into these fields after this function has returned, so the struct lives on
  // the heap and the returned lambda shares ownership of it.
  auto args = std::make_shared<ScoresArgs>();
  CLI::App* cmd = app->add_subcommand(
      "scores", "a plot of one recording: acquisition scores, frame starts, tokens, spectrogram");
  AddModemOptions(cmd, &args->modem);
  // Assigned before parsing, so receiver options given by the user replace these defaults.
  args->modem.receiver = DefaultDecodeReceiver();
  AddReceiverOptions(cmd, &args->modem.receiver, kDecodeReceiverHelp);
  cmd->add_option("input", args->input, "audio file, or - for raw PCM")->required();
  cmd->add_option("-o,--output", args->output, "PNG to write, or - for standard output")
      ->capture_default_str();
  cmd->add_option("--raw-format", args->raw_format, "raw input: s16le, s32le or f32le");
  cmd->add_option("-r,--rate", args->rate, "raw input: sample rate, Hz");
  cmd->add_option("-c,--channels", args->channels, "raw input: channels");
  return [args] { return RunScores(*args); };
}

}  // namespace ondel
