#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "CLI/CLI.hpp"
#include "tools/ondel/audio_io.h"
#include "tools/ondel/commands.h"
#include "tools/ondel/plot.h"
#include "tools/ondel/progress.h"
#include "tools/ondel/sweep.h"
#include "tools/ondel/token_text.h"

namespace ondel {
namespace {

// Read aloud by the speech synthesiser when no --speech recording is given.
constexpr char kSpeechText[] =
    "Good morning. The train to the airport leaves from platform four in ten minutes. "
    "Please keep your luggage with you at all times. We apologise for the delay; "
    "the next service will stop at every station. Thank you for travelling with us, "
    "and have a pleasant journey.";

struct ReportArgs {
  std::string out = "ondel-report";
  std::string format = "md";
  std::string speech;
  int tokens = 10;
  uint64_t seed = 1;
  double idle_seconds = 60;
  double base_snr = 20;
  double drr = 3;
  std::vector<std::string> modems = {"dsss", "dtmf"};
  std::vector<std::string> axes_selected = {"snr", "speed", "clock", "rt60", "speech"};
  std::map<Axis, std::vector<double>> axes;
  std::map<Axis, CLI::Option*> axis_options;
};

struct Point {
  int trials = 0;
  int decoded = 0;
  int others = 0;
};

std::string Rate(const Point& p) {
  char buffer[32];
  std::snprintf(buffer, sizeof(buffer), "%.0f %%", p.trials ? 100.0 * p.decoded / p.trials : 0.0);
  return buffer;
}

bool MakeSpeech(const std::string& path, std::string* error) {
  const std::string command = "espeak-ng -s 160 -w " + path + " " + GnuplotQuote(kSpeechText) +
                              " 2>/dev/null";
  if (std::system(command.c_str()) != 0) {
    *error = "cannot synthesise the speech interferer (espeak-ng, Debian package espeak-ng); "
             "give a recording with --speech-file";
    return false;
  }
  return true;
}

// One table of the report, in Markdown or HTML.
class Table {
 public:
  explicit Table(std::vector<std::string> header) : rows_{std::move(header)} {}
  void Add(std::vector<std::string> row) { rows_.push_back(std::move(row)); }
  std::string Render(bool html) const {
    std::ostringstream out;
    if (html) {
      out << "<table>\n";
      for (size_t r = 0; r < rows_.size(); ++r) {
        out << "<tr>";
        for (const auto& cell : rows_[r]) out << (r ? "<td>" : "<th>") << cell << (r ? "</td>" : "</th>");
        out << "</tr>\n";
      }
      out << "</table>\n";
    } else {
      for (size_t r = 0; r < rows_.size(); ++r) {
        out << "|";
        for (const auto& cell : rows_[r]) out << " " << cell << " |";
        out << "\n";
        if (r == 0) {
          out << "|";
          for (size_t c = 0; c < rows_[r].size(); ++c) out << "---|";
          out << "\n";
        }
      }
    }
    return out.str();
  }

 private:
  std::vector<std::vector<std::string>> rows_;
};

std::string Number(double v) {
  std::ostringstream s;
  s << v;
  return s.str();
}

int RunReport(const ReportArgs& args) {
  std::string error;
  SweepSettings settings = DefaultSweep();
  settings.tokens_per_point = args.tokens;
  settings.seed = args.seed;
  settings.idle_seconds = args.idle_seconds;
  settings.modems.clear();
  for (const std::string& m : args.modems) {
    SweepModem modem;
    if (!ParseSweepModem(m, &modem)) {
      std::fprintf(stderr, "ondel report: unknown modem '%s'; use dsss, dtmf and brisktone\n",
                   m.c_str());
      return 1;
    }
    settings.modems.push_back(modem);
  }
  settings.base.snr_db = args.base_snr;
  settings.base.drr_db = args.drr;
  std::vector<std::pair<Axis, std::vector<double>>> axes;
  for (const std::string& name : args.axes_selected) {
    bool known = false;
    for (const auto& axis : settings.axes) {
      if (name != InfoOf(axis.first).name) continue;
      known = true;
      axes.push_back(axis);
      if (args.axis_options.at(axis.first)->count() > 0) axes.back().second = args.axes.at(axis.first);
    }
    if (!known) {
      std::fprintf(stderr, "ondel report: unknown axis '%s'; use snr, speed, clock, rt60, speech\n",
                   name.c_str());
      return 1;
    }
  }
  settings.axes = axes;
  if (mkdir(args.out.c_str(), 0755) != 0 && errno != EEXIST) {
    std::fprintf(stderr, "ondel report: %s: %s\n", args.out.c_str(), std::strerror(errno));
    return 1;
  }
  settings.speech_path = args.speech.empty() ? args.out + "/speech.wav" : args.speech;
  if (args.speech.empty() && !MakeSpeech(settings.speech_path, &error)) {
    std::fprintf(stderr, "ondel report: %s\n", error.c_str());
    return 1;
  }
  if (!ReadAllAudio(settings.speech_path, RawInput(), &settings.speech.samples,
                    &settings.speech.rate, &settings.speech.channels, &error)) {
    std::fprintf(stderr, "ondel report: %s\n", error.c_str());
    return 1;
  }

  size_t total = 0;
  for (const auto& axis : settings.axes) total += axis.second.size();
  total *= settings.modems.size() * static_cast<size_t>(settings.tokens_per_point);
  std::fprintf(stderr, "ondel report: %zu trials (%d tokens per point), then %.0f s of noise and "
               "of speech per modem, into %s\n",
               total, settings.tokens_per_point, settings.idle_seconds, args.out.c_str());
  std::vector<Trial> trials;
  {
    Progress progress("sweeping", static_cast<double>(total), StderrIsTerminal());
    if (!RunSweep(settings, &trials,
                  [&](size_t done, size_t) { progress.Update(static_cast<double>(done)); },
                  &error)) {
      std::fprintf(stderr, "ondel report: %s\n", error.c_str());
      return 1;
    }
  }
  std::fprintf(stderr, "ondel report: decoding noise-only and speech-only input\n");
  const std::vector<IdleResult> idle = RunIdle(settings);

  // results.csv: every trial, for anyone who wants other figures.
  {
    FILE* csv = std::fopen((args.out + "/results.csv").c_str(), "w");
    if (csv == nullptr) {
      std::fprintf(stderr, "ondel report: %s/results.csv: %s\n", args.out.c_str(), std::strerror(errno));
      return 1;
    }
    std::fprintf(csv, "modem,axis,value,trial,seed,message,decoded,other_tokens\n");
    for (const Trial& t : trials) {
      std::fprintf(csv, "%s,%s,%g,%d,%llu,%s,%d,%d\n", SweepModemName(t.modem), InfoOf(t.axis).name,
                   t.value, t.index, static_cast<unsigned long long>(t.seed),
                   ToHex(t.message).c_str(), t.decoded ? 1 : 0, t.other_tokens);
    }
    std::fclose(csv);
  }

  const bool html = args.format == "html";
  std::ostringstream doc;
  auto heading = [&](int level, const std::string& text) {
    if (html) doc << "<h" << level << ">" << text << "</h" << level << ">\n";
    else doc << std::string(level, '#') << " " << text << "\n\n";
  };
  auto paragraph = [&](const std::string& text) {
    doc << (html ? "<p>" : "") << text << (html ? "</p>\n" : "\n\n");
  };
  auto image = [&](const std::string& file, const std::string& alt) {
    if (html) doc << "<p><img src=\"" << file << "\" alt=\"" << alt << "\"></p>\n";
    else doc << "![" << alt << "](" << file << ")\n\n";
  };
  if (html) doc << "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>ondel report</title></head><body>\n";
  heading(1, "ondel: decode rates through the acoustic channel");
  std::ostringstream about;
  about << settings.tokens_per_point << " random tokens per point at " << settings.rate
        << " Hz, each alone in a recording with " << settings.silence
        << " s of silence around it, through `ondel channel` with its own seed (seeds from "
        << settings.seed << "); decoded means the message came back with a good CRC. Axes not "
        << "swept stay at: white noise at " << settings.base.snr_db
        << " dB SNR, no motion, no clock offset, no room (the RT60 axis has a "
        << settings.base.drr_db << " dB direct-to-reverberant ratio), no interferer. Speech: "
        << settings.speech_path << ". Modems at their defaults (DSSS: 8-byte tokens, 18.5 kHz; "
        << "DTMF: 5-byte tokens; brisktone: the DSSS decoder behind the gate, with the "
        << "waveform it is tuned to), 2 CRC bytes. Every trial is in results.csv.";
  paragraph(about.str());

  std::vector<std::string> figures;
  for (const auto& axis : settings.axes) {
    const AxisInfo& info = InfoOf(axis.first);
    std::map<SweepModem, std::map<double, Point>> points;
    for (const Trial& t : trials) {
      if (t.axis != axis.first) continue;
      Point& p = points[t.modem][t.value];
      ++p.trials;
      p.decoded += t.decoded;
      p.others += t.other_tokens;
    }
    std::vector<std::string> header = {info.label};
    for (SweepModem m : settings.modems) header.push_back(std::string(SweepModemName(m)) + " decoded");
    Table table(header);
    std::vector<std::vector<double>> data;
    for (double v : axis.second) {
      std::vector<std::string> row = {Number(v)};
      std::vector<double> values = {v};
      for (SweepModem m : settings.modems) {
        const Point& p = points[m][v];
        row.push_back(Rate(p));
        values.push_back(p.trials ? 100.0 * p.decoded / p.trials : 0);
      }
      table.Add(row);
      data.push_back(values);
    }
    const std::string name = std::string("decode_rate_") + info.name;
    if (!WriteTable(args.out + "/" + name + ".dat", data, &error)) {
      std::fprintf(stderr, "ondel report: %s\n", error.c_str());
      return 1;
    }
    std::ostringstream script;
    script << "set terminal pngcairo size 800,480\nset output "
           << GnuplotQuote(args.out + "/" + name + ".png") << "\n"
           << "set title " << GnuplotQuote("decode rate against " + std::string(info.label)) << "\n"
           << "set xlabel " << GnuplotQuote(info.label) << "\nset ylabel 'decoded, %'\n"
           << "set yrange [0:105]\nset grid\nset key bottom right\nplot ";
    for (size_t m = 0; m < settings.modems.size(); ++m) {
      script << (m ? ", " : "") << GnuplotQuote(args.out + "/" + name + ".dat") << " using 1:"
             << m + 2 << " with linespoints lw 2 title " << GnuplotQuote(SweepModemName(settings.modems[m]));
    }
    script << "\n";
    if (!RunGnuplot(script.str(), &error)) {
      std::fprintf(stderr, "ondel report: %s\n", error.c_str());
      return 1;
    }
    figures.push_back(name + ".png");
    heading(2, std::string("Decode rate against ") + info.label);
    image(name + ".png", "decode rate against " + std::string(info.label));
    doc << table.Render(html) << (html ? "" : "\n");
  }

  // False tokens and speed on input without any token.
  heading(2, "False tokens and decoder speed on input without tokens");
  Table idle_table({"modem", "input", "seconds", "tokens reported", "with a good CRC",
                    "real-time factor"});
  std::vector<std::vector<double>> false_rows, speed_rows;
  double most_false = 0;
  for (size_t m = 0; m < settings.modems.size(); ++m) {
    std::vector<double> false_row = {static_cast<double>(m)};
    double audio = 0, wall = 0;
    for (const IdleResult& r : idle) {
      if (r.modem != settings.modems[m]) continue;
      char rtf[32];
      std::snprintf(rtf, sizeof(rtf), "%.0f x", r.decode_wall > 0 ? r.seconds / r.decode_wall : 0.0);
      idle_table.Add({SweepModemName(r.modem), r.input, Number(r.seconds), std::to_string(r.tokens),
                      std::to_string(r.good_crc), rtf});
      false_row.push_back(r.tokens);
      most_false = std::max<double>(most_false, r.tokens);
      audio += r.seconds;
      wall += r.decode_wall;
    }
    false_rows.push_back(false_row);
    speed_rows.push_back({static_cast<double>(m), wall > 0 ? audio / wall : 0});
  }
  if (!WriteTable(args.out + "/false_tokens.dat", false_rows, &error) ||
      !WriteTable(args.out + "/realtime.dat", speed_rows, &error)) {
    std::fprintf(stderr, "ondel report: %s\n", error.c_str());
    return 1;
  }
  std::ostringstream xtics;
  xtics << "set xtics (";
  for (size_t m = 0; m < settings.modems.size(); ++m) {
    xtics << (m ? ", " : "") << GnuplotQuote(SweepModemName(settings.modems[m])) << " " << m;
  }
  xtics << ")\n";
  std::ostringstream script;
  script << "set terminal pngcairo size 640,400\nset style fill solid 0.6\nset boxwidth 0.35\n"
         << "set grid ytics\nset xrange [-0.6:" << settings.modems.size() - 0.4 << "]\n" << xtics.str()
         << "set output " << GnuplotQuote(args.out + "/false_tokens.png") << "\n"
         << "set title " << GnuplotQuote("tokens reported on " + Number(settings.idle_seconds) +
                                         " s without any token") << "\n"
         << "set ylabel 'tokens'\nset yrange [0:" << std::max(1.0, 1.2 * most_false) << "]\n"
         << "plot " << GnuplotQuote(args.out + "/false_tokens.dat")
         << " using ($1-0.18):2 with boxes title 'noise only', '' using ($1+0.18):3 with boxes title 'speech only'\n"
         << "set output " << GnuplotQuote(args.out + "/realtime.png") << "\n"
         << "set title 'decoder speed: seconds of audio per second of one core'\n"
         << "set ylabel 'real-time factor'\nset key off\n"
         << "plot " << GnuplotQuote(args.out + "/realtime.dat") << " using 1:2 with boxes\n";
  if (!RunGnuplot(script.str(), &error)) {
    std::fprintf(stderr, "ondel report: %s\n", error.c_str());
    return 1;
  }
  figures.push_back("false_tokens.png");
  figures.push_back("realtime.png");
  image("false_tokens.png", "false tokens");
  image("realtime.png", "real-time factor");
  doc << idle_table.Render(html) << (html ? "" : "\n");

  heading(2, "Repeating a trial");
  paragraph("Each row of results.csv is one recording. The first trial of this report, with the "
            "command line:");
  if (!trials.empty()) {
    doc << (html ? "<pre>" : "```\n") << ReproduceCommands(settings, trials.front())
        << (html ? "</pre>\n" : "```\n\n");
  }
  if (html) doc << "</body></html>\n";

  const std::string report_path = args.out + (html ? "/report.html" : "/report.md");
  FILE* f = std::fopen(report_path.c_str(), "w");
  if (f == nullptr) {
    std::fprintf(stderr, "ondel report: %s: %s\n", report_path.c_str(), std::strerror(errno));
    return 1;
  }
  const std::string text = doc.str();
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
  int decoded = 0;
  for (const Trial& t : trials) decoded += t.decoded;
  std::fprintf(stderr, "ondel report: %d of %zu tokens decoded; wrote %s, %zu figures (",
               decoded, trials.size(), report_path.c_str(), figures.size());
  for (size_t i = 0; i < figures.size(); ++i) std::fprintf(stderr, "%s%s", i ? ", " : "", figures[i].c_str());
  std::fprintf(stderr, ") and results.csv in %s\n", args.out.c_str());
  return 0;
}

}  // namespace

CommandRunner AddReportCommand(CLI::App* app) {
  auto args = std::make_shared<ReportArgs>();
  CLI::App* cmd = app->add_subcommand(
      "report", "sweeps through the channel for both modems, written as a report with plots");
  cmd->add_option("-o,--out", args->out, "folder of the report")->capture_default_str();
  cmd->add_option("--format", args->format, "md or html")
      ->check(CLI::IsMember({"md", "html"}))
      ->capture_default_str();
  cmd->add_option("--tokens", args->tokens, "tokens per point")
      ->check(CLI::Range(1, 10000))
      ->capture_default_str();
  cmd->add_option("--seed", args->seed, "first seed")->capture_default_str();
  cmd->add_option("--modems", args->modems, "modems to sweep: dsss, dtmf, brisktone")->delimiter(',')->capture_default_str();
  cmd->add_option("--base-snr", args->base_snr, "SNR, dB, while another axis is swept")
      ->capture_default_str();
  cmd->add_option("--drr", args->drr, "direct-to-reverberant ratio, dB, of the RT60 axis")
      ->capture_default_str();
  cmd->add_option("--axes", args->axes_selected, "axes to sweep")
      ->delimiter(',')
      ->capture_default_str();
  cmd->add_option("--speech-file", args->speech,
                  "speech recording for the interferer axis and the speech-only input "
                  "(default: synthesised with espeak-ng)");
  cmd->add_option("--idle-seconds", args->idle_seconds, "s of noise-only and of speech-only input")
      ->check(CLI::Range(1.0, 600.0))
      ->capture_default_str();
  const SweepSettings defaults = DefaultSweep();
  for (const auto& axis : defaults.axes) {
    const AxisInfo& info = InfoOf(axis.first);
    std::string values;
    for (double v : axis.second) values += (values.empty() ? "" : ",") + Number(v);
    args->axes[axis.first] = axis.second;
    args->axis_options[axis.first] =
        cmd->add_option(std::string("--") + info.name, args->axes[axis.first],
                        std::string("points of the ") + info.label + " axis (default " + values + ")")
            ->delimiter(',');
  }
  return [args] { return RunReport(*args); };
}

}  // namespace ondel
