/*
 * Sweeps modems through an acoustic channel, decodes the recordings and writes a report folder
 * with tables, gnuplot figures, a CSV of trials and one Markdown or HTML document.
 * AddReportCommand binds the command line to a shared ReportArgs and returns a runner that calls
 * RunReport once the arguments are parsed. RunReport turns them into SweepSettings and gathers its
 * measurements first, with RunReceivers adding a second set on request, and only then writes
 * results.csv, the figures and the text. ReceiversPart appends to the same document and figure
 * list through Document. Data files and plot commands must agree on column order, which follows
 * the modem list in the settings.
 */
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
#include "audio/ondelnet/receiver_options.h"
#include "tools/ondel/audio_io.h"
#include "tools/ondel/commands.h"
#include "tools/ondel/modem_options.h"
#include "tools/ondel/plot.h"
#include "tools/ondel/progress.h"
#include "tools/ondel/sweep.h"
#include "tools/ondel/token_text.h"

namespace ondel {
namespace {

// CLI11 writes parsed values straight into these fields, so the object must stay at one address
// from AddReportCommand until RunReport has read it. The initial values double as the defaults
// shown in the help.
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
  // Points per axis, filled with the sweep's defaults before parsing. The Option pointers beside
  // them tell whether the user gave points, which the values alone can't show.
  std::map<Axis, std::vector<double>> axes;
  std::map<Axis, CLI::Option*> axis_options;
  // The receivers part.
  bool receivers = false;
  // The options of the second receiver, which is compared with the default one. AddReportCommand
  // sets them to "all" before parsing.
  audio_ondelnet::ReceiverOptions improved;
  std::vector<std::string> receiver_axes = {"speed", "echo", "snr", "snr2", "speech", "music"};
  int receiver_tokens = 20;
  double false_seconds = 60;
  std::map<Axis, std::vector<double>> receiver_points;
  std::map<Axis, CLI::Option*> receiver_point_options;
  // Stays empty unless given, and empty means that the receivers sweep keeps its own ratios.
  std::vector<double> echo_drr;
  int jobs = 1;
};

// Counters for one modem at one axis value. They start at zero because the maps holding them
// create entries on first access.
struct Point {
  int trials = 0;
  int decoded = 0;
  int others = 0;
};

// Without trials the result is "0 %" and not a division by zero. The rate is rounded to a whole
// percent, so 2 of 3 gives "67 %".
std::string Rate(const Point& p) {
  char buffer[32];
  std::snprintf(buffer, sizeof(buffer), "%.0f %%", p.trials ? 100.0 * p.decoded / p.trials : 0.0);
  return buffer;
}

// One table of the report, in Markdown or HTML.
class Table {
 public:
  // The header becomes row 0, and Render relies on that to pick <th> cells or to place the
  // Markdown separator.
  explicit Table(std::vector<std::string> header) : rows_{std::move(header)} {}
  void Add(std::vector<std::string> row) { rows_.push_back(std::move(row)); }
  // Cells are written as they stand, with no escaping, so a caller must pass text that fits both
  // formats; a "|" inside a cell would start a new Markdown column.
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
        // Markdown takes the lines as a table only when a separator row follows the header, with
        // one "---" for each header cell.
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

// A stream prints six significant digits by default and drops trailing zeros, so 20.0 becomes "20"
// and 0.30000000000000004 becomes "0.3". This is for display only; the lookups use the doubles
// themselves.
std::string Number(double v) {
  std::ostringstream s;
  s << v;
  return s.str();
}

// |text| as one CSV field.
std::string CsvQuote(const std::string& text) {
  // Quoting lets a field hold commas, and a quote inside is doubled: a"b becomes "a""b".
  std::string out = "\"";
  for (char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

// The command lines of ReproduceCommands joined into one line.
std::string OneLine(const std::string& commands) {
  // A newline becomes " && " only after some text, so leading newlines vanish, and the loop at the
  // end removes separators left by trailing ones. "a\nb\n" first becomes "a && b && " and then "a
  // && b".
  std::string out;
  for (char c : commands) {
    if (c == '\n') {
      if (!out.empty()) out += " && ";
    } else {
      out += c;
    }
  }
  while (out.size() >= 4 && out.compare(out.size() - 4, 4, " && ") == 0) out.resize(out.size() - 4);
  return out;
}

// The same rule as Rate, for counts kept as a pair: no trials gives "0 %".
std::string Percent(int decoded, int trials) {
  char buffer[32];
  std::snprintf(buffer, sizeof(buffer), "%.0f %%", trials ? 100.0 * decoded / trials : 0.0);
  return buffer;
}

// What the receivers part writes into the report.
struct Document {
  // Owns neither the stream nor the figure list, so both must outlive it. The methods can be const
  // because they write through the pointers and leave the members alone.
  bool html;
  std::ostringstream* doc;
  std::string out;  // folder
  std::vector<std::string>* figures;
  void Heading(int level, const std::string& text) const {
    // The level is the number of "#" signs, so level 3 gives "### ".
    if (html) *doc << "<h" << level << ">" << text << "</h" << level << ">\n";
    else *doc << std::string(static_cast<size_t>(level), '#') << " " << text << "\n\n";
  }
  void Paragraph(const std::string& text) const {
    *doc << (html ? "<p>" : "") << text << (html ? "</p>\n" : "\n\n");
  }
  // The file name is relative to the report, which lies in the same folder as the figures. Listing
  // the name here is what puts the figure into the summary that RunReport prints at the end.
  void Image(const std::string& file, const std::string& alt) const {
    if (html) *doc << "<p><img src=\"" << file << "\" alt=\"" << alt << "\"></p>\n";
    else *doc << "![" << alt << "](" << file << ")\n\n";
    figures->push_back(file);
  }
  // A Markdown table needs a blank line after it, or the next paragraph would be read as another
  // row.
  void Add(const Table& table) const { *doc << table.Render(html) << (html ? "" : "\n"); }
};

// Receiver column names: "default" and "options".
const char* ReceiverLabel(size_t r) { return r == 0 ? "default" : "with options"; }

// Expects the default receiver first in settings.receivers and the one with options last, since
// ReceiverLabel goes by index. Returns false with the error set when a data file or a plot fails;
// what was already added to the document stays there.
bool ReceiversPart(const SweepSettings& settings, const std::vector<Trial>& trials,
                   const std::vector<IdleResult>& idle, const std::vector<IdleResult>& speed,
                   const Document& d, std::string* error) {
  const std::string names = audio_ondelnet::ReceiverOptionNames(settings.receivers.back());
  d.Heading(2, "Receivers: default and with options");
  std::ostringstream about;
  about << "Each recording is decoded twice: by the default receiver and with the receiver "
        << "options " << names << " (`ondel decode --receiver-options " << names << "`). "
        << settings.tokens_per_point << " random tokens per point at " << settings.rate
        << " Hz, one recording each with " << settings.silence << " s of silence around it. "
        << "Axes not swept stay at: white noise at " << settings.base.snr_db
        << " dB SNR, no motion, no room, no interferer. The echo axis crosses RT60 with the "
        << "direct-to-reverberant ratio; snr2 sends the token twice, back to back; music is "
        << "synthetic (chords, kick, hi-hat noise"
        << (settings.music_path.empty() ? "" : "; " + settings.music_path) << "), speech "
        << settings.speech_path << ". A token counts when its message comes back with a good "
        << "CRC. Every decode is a row of results.csv (part receivers) with the commands that "
        << "repeat it.";
  d.Paragraph(about.str());
  for (const auto& axis : settings.axes) {
    const AxisInfo& info = InfoOf(axis.first);
    // The echo axis is a grid of two values, RT60 and direct-to-reverberant ratio. It therefore
    // needs a second key, a second header column and plots of its own.
    const bool echo = axis.first == Axis::kEcho;
    // (value, drr) -> modem -> receiver -> (decoded, trials)
    std::map<std::pair<double, double>, std::map<SweepModem, std::map<size_t, std::pair<int, int>>>>
        points;
    for (const Trial& t : trials) {
      if (t.axis != axis.first) continue;
      size_t r = 0;
      // Finds the receiver's index by comparing option flags. The search stops at the last index
      // even without a match, so r is a valid column as long as the receivers list is not empty.
      while (r + 1 < settings.receivers.size() &&
             audio_ondelnet::ReceiverOptionFlags(settings.receivers[r]) !=
                 audio_ondelnet::ReceiverOptionFlags(t.receiver)) {
        ++r;
      }
      // Away from the echo axis the second key is fixed at 0.0, the same value the row loop below
      // looks up. Keys compare as exact doubles, so a trial shows up only if its value equals the
      // axis point bit for bit and not just after rounding.
      auto& p = points[{t.value, echo ? t.drr : 0.0}][t.modem][r];
      p.first += t.decoded;
      ++p.second;
    }
    std::vector<std::string> header = {info.label};
    if (echo) header = {"RT60, s", "DRR, dB"};
    // Modem outside, receiver inside: the row loop and the column formula of the plots use the
    // same nesting, so the three must change together.
    for (SweepModem m : settings.modems) {
      for (size_t r = 0; r < settings.receivers.size(); ++r) {
        header.push_back(std::string(SweepModemName(m)) + " " + ReceiverLabel(r));
      }
    }
    Table table(header);
    std::vector<std::vector<double>> data;
    // For the other axes a single 0.0 makes the inner loop run once, with the key used when the
    // trials were collected.
    const std::vector<double> drrs = echo ? settings.echo_drr : std::vector<double>{0.0};
    for (double v : axis.second) {
      for (double drr : drrs) {
        std::vector<std::string> row = {Number(v)};
        if (echo) row.push_back(Number(drr));
        // The data file gets the ratio column on every axis, though the printed table shows it
        // only for echo. That keeps the first result in column 3 in both cases.
        std::vector<double> values = {v, drr};
        for (SweepModem m : settings.modems) {
          for (size_t r = 0; r < settings.receivers.size(); ++r) {
            // Operator [] creates an entry of zeros for a combination without trials, so the row
            // keeps its full width and shows "0 %".
            const auto& p = points[{v, drr}][m][r];
            row.push_back(Percent(p.first, p.second));
            values.push_back(p.second ? 100.0 * p.first / p.second : 0);
          }
        }
        table.Add(row);
        data.push_back(values);
      }
      if (echo) data.push_back({});  // a gnuplot block per RT60
    }
    const std::string name = std::string("receivers_") + info.name;
    if (!WriteTable(d.out + "/" + name + ".dat", data, error)) return false;
    // One plot, or for the echo grid one per modem (a line per RT60 and
    // receiver; each RT60 its own colour, the default receiver dashed).
    std::vector<std::pair<std::string, std::vector<SweepModem>>> plots;
    // A plot is a file name and the modems drawn in it. Echo needs a line for each RT60 and
    // receiver, which would crowd one figure if the modems shared it.
    if (echo) {
      for (SweepModem m : settings.modems) {
        plots.push_back({name + "_" + SweepModemName(m), {m}});
      }
    } else {
      plots.push_back({name, settings.modems});
    }
    d.Heading(3, std::string("Against ") + info.label);
    for (const auto& plot : plots) {
      std::ostringstream script;
      const std::string title =
          echo ? std::string(SweepModemName(plot.second.front())) + ": default receiver and with "
                 "options by RT60 and direct-to-reverberant ratio"
               : "default receiver and with options against " + std::string(info.label);
      script << "set terminal pngcairo size " << (echo ? "960,520" : "800,480") << "\nset output "
             << GnuplotQuote(d.out + "/" + plot.first + ".png") << "\n"
             << "set title " << GnuplotQuote(title) << "\n"
             << "set xlabel " << GnuplotQuote(echo ? "direct-to-reverberant ratio, dB"
                                                   : std::string(info.label))
             << "\nset ylabel 'decoded, %'\nset yrange [0:105]\nset grid\nset key outside right\nplot ";
      bool first = true;
      // Goes through all modems of the settings and skips those not in this plot, because mi has
      // to be the position in the data file and not the position in the plot.
      for (size_t mi = 0; mi < settings.modems.size(); ++mi) {
        const SweepModem m = settings.modems[mi];
        if (std::find(plot.second.begin(), plot.second.end(), m) == plot.second.end()) continue;
        for (size_t r = 0; r < settings.receivers.size(); ++r) {
          // Gnuplot counts columns from 1, and the first two hold the axis value and the ratio.
          // With two receivers, the second modem's default receiver is at 3 + 1 * 2 + 0 = 5.
          const size_t column = 3 + mi * settings.receivers.size() + r;
          if (echo) {
            // The empty row after each RT60 splits the data into blocks, and "every :::b::b" picks
            // block b alone. Block numbers thus follow the order of axis.second. The x value is
            // column 2, the ratio, since RT60 is constant within a block.
            for (size_t b = 0; b < axis.second.size(); ++b) {
              script << (first ? "" : ", ") << GnuplotQuote(d.out + "/" + name + ".dat")
                     << " index 0 every :::" << b << "::" << b << " using 2:" << column
                     << " with linespoints lw 2 lc " << b + 1 << " dt " << (r == 0 ? 2 : 1)
                     << " title "
                     << GnuplotQuote(std::string(ReceiverLabel(r)) + ", RT60 " +
                                     Number(axis.second[b]) + " s");
              first = false;
            }
          } else {
            // Colour tells the modems apart and the dash type the receivers: type 2 is dashed for
            // the default, type 1 is solid.
            script << (first ? "" : ", ") << GnuplotQuote(d.out + "/" + name + ".dat")
                   << " using 1:" << column << " with linespoints lw 2 lc " << mi + 1 << " dt "
                   << (r == 0 ? 2 : 1) << " title "
                   << GnuplotQuote(std::string(SweepModemName(m)) + " " + ReceiverLabel(r));
            first = false;
          }
        }
      }
      script << "\n";
      // The data file has to be written before this point, because the script only names it and
      // gnuplot opens it while running.
      if (!RunGnuplot(script.str(), error)) return false;
      d.Image(plot.first + ".png", title);
    }
    d.Add(table);
  }

  // False tokens: CRC off counts every token reported, CRC on those with a
  // good CRC (each a token an application would take).
  d.Heading(3, "False tokens on input without any token");
  std::ostringstream false_about;
  false_about << "Input without tokens decoded with 0 CRC bytes (every token reported would be "
              << "taken) and with 2 (only tokens with a good CRC would be).";
  d.Paragraph(false_about.str());
  Table false_table({"modem", "receiver", "input", "seconds", "tokens, CRC off",
                     "good CRC, CRC on", "tokens reported, CRC on"});
  for (SweepModem m : settings.modems) {
    for (size_t r = 0; r < settings.receivers.size(); ++r) {
      // Totals over the inputs of one modem and receiver, written as the "all" row after the input
      // loop.
      double seconds = 0;
      int off = 0, on = 0, reported = 0;
      for (const char* input : {"noise", "speech", "music", "chords"}) {
        const IdleResult* crc_off = nullptr;
        const IdleResult* crc_on = nullptr;
        // Looks for the two runs that differ only in their CRC setting: 0 bytes goes to crc_off,
        // any other number to crc_on. If several results fit, the last one is taken.
        for (const IdleResult& i : idle) {
          if (i.modem != m || i.input != input ||
              audio_ondelnet::ReceiverOptionFlags(i.receiver) !=
                  audio_ondelnet::ReceiverOptionFlags(settings.receivers[r])) {
            continue;
          }
          (i.crc_bytes == 0 ? crc_off : crc_on) = &i;
        }
        // A row needs both runs. An input that lacks one is left out of the table and so also out
        // of the totals.
        if (crc_off == nullptr || crc_on == nullptr) continue;
        false_table.Add({SweepModemName(m), ReceiverLabel(r), input, Number(crc_on->seconds),
                         std::to_string(crc_off->tokens), std::to_string(crc_on->good_crc),
                         std::to_string(crc_on->tokens)});
        // Only the CRC-on run adds its seconds. The CRC-off run is listed as the same stretch of
        // input, and adding both would double the time in the "all" row.
        seconds += crc_on->seconds;
        off += crc_off->tokens;
        on += crc_on->good_crc;
        reported += crc_on->tokens;
      }
      false_table.Add({SweepModemName(m), ReceiverLabel(r), "all", Number(seconds),
                       std::to_string(off), std::to_string(on), std::to_string(reported)});
    }
  }
  d.Add(false_table);

  // Speed: the noise input through each option alone and all of them.
  d.Heading(3, "Decoder speed with each option");
  std::ostringstream speed_about;
  speed_about << "Seconds of white noise decoded per second of one core (the median of "
              << "several rounds, one decoder at a time); the ratio is to the default "
              << "receiver's.";
  d.Paragraph(speed_about.str());
  Table speed_table({"modem", "receiver options", "real-time factor", "time vs default"});
  std::vector<std::vector<double>> speed_rows;
  std::ostringstream xtics;
  xtics << "set xtics rotate by -30 (";
  int bar = 0;
  for (SweepModem m : settings.modems) {
    // Set when the row without options comes by, so that row must precede the modem's others;
    // until then the ratio prints as 0.00. RunReceivers puts the default receiver first in its
    // list for this.
    double base = 0;
    for (const IdleResult& i : speed) {
      if (i.modem != m) continue;
      // Audio time over decoding time, so larger is faster, while the ratio below grows with
      // slowness. With 60 s decoded in 0.5 s by the default and in 0.6 s with an option, the
      // factors are 120 and 100 and the option's ratio is 1.20.
      const double rtf = i.decode_wall > 0 ? i.seconds / i.decode_wall : 0;
      if (audio_ondelnet::ReceiverOptionFlags(i.receiver) == 0) base = i.decode_wall;
      char rtf_text[32], ratio[32];
      std::snprintf(rtf_text, sizeof(rtf_text), "%.0f x", rtf);
      std::snprintf(ratio, sizeof(ratio), "%.2f", base > 0 ? i.decode_wall / base : 0.0);
      const std::string label = audio_ondelnet::ReceiverOptionNames(i.receiver);
      speed_table.Add({SweepModemName(m), label, rtf_text, ratio});
      // The running bar number is the x position, and the tic list uses the same number. It goes
      // on across modems, so bars of different modems never share a place.
      speed_rows.push_back({static_cast<double>(bar), rtf});
      // Several names make a long tic label; the table names them.
      const std::string tic = label.find(',') == std::string::npos ? label : "together";
      xtics << (bar ? ", " : "") << GnuplotQuote(std::string(SweepModemName(m)) + " " + tic)
            << " " << bar;
      ++bar;
    }
  }
  xtics << ")\n";
  if (!WriteTable(d.out + "/receivers_decode_speed.dat", speed_rows, error)) return false;
  std::ostringstream script;
  // Bars sit at 0 to bar - 1 and are 0.6 wide. With ten bars the range is -0.6 to 9.6, which
  // leaves the same margin on both sides.
  script << "set terminal pngcairo size 1000,600\nset style fill solid 0.6\nset boxwidth 0.6\n"
         << "set grid ytics\nset xrange [-0.6:" << bar - 0.4 << "]\n" << xtics.str()
         << "set output " << GnuplotQuote(d.out + "/receivers_decode_speed.png") << "\n"
         << "set title 'decoder speed by receiver option: seconds of audio per second of one core'\n"
         << "set ylabel 'real-time factor'\nset yrange [0:*]\nset key off\nset bmargin 8\n"
         << "plot " << GnuplotQuote(d.out + "/receivers_decode_speed.dat") << " using 1:2 with boxes\n";
  if (!RunGnuplot(script.str(), error)) return false;
  d.Image("receivers_decode_speed.png", "decoder speed by receiver option");
  d.Add(speed_table);
  return true;
}

// The receivers part's sweeps; false with |error| set.
bool RunReceivers(const ReportArgs& args, const SweepSettings& main, SweepSettings* settings,
                  std::vector<Trial>* trials, std::vector<IdleResult>* idle,
                  std::vector<IdleResult>* speed, std::string* error) {
  *settings = ReceiverSweep(args.improved);
  // Modems and speech come from the main settings, which RunReport has already checked and loaded,
  // so it must fill them before calling here. The token count is the receivers part's own.
  settings->modems = main.modems;
  settings->seed = args.seed;
  settings->tokens_per_point = args.receiver_tokens;
  settings->speech = main.speech;
  settings->speech_path = main.speech_path;
  settings->jobs = args.jobs;
  if (!args.echo_drr.empty()) settings->echo_drr = args.echo_drr;
  std::vector<std::pair<Axis, std::vector<double>>> axes;
  // Rebuilds the axis list in the order the user named them, which becomes the order of the
  // sections. A name given twice is swept twice.
  for (const std::string& name : args.receiver_axes) {
    bool known = false;
    for (const auto& axis : settings->axes) {
      if (name != InfoOf(axis.first).name) continue;
      known = true;
      axes.push_back(axis);
      // Only points given on the command line replace the sweep's own. The at() calls throw for an
      // axis without a registered option; AddReportCommand registers them from the axes of
      // ReceiverSweep as well, so the two sets have to stay equal.
      if (args.receiver_point_options.at(axis.first)->count() > 0) {
        axes.back().second = args.receiver_points.at(axis.first);
      }
    }
    if (!known) {
      *error = "unknown receivers axis '" + name + "'; use speed, echo, snr, snr2, speech, music";
      return false;
    }
  }
  settings->axes = axes;
  // The music axis's interferer, written for its rows' commands.
  if (std::any_of(axes.begin(), axes.end(), [](const auto& a) { return a.first == Axis::kMusic; })) {
    // The path stays in the settings, where ReceiversPart prints it and ReproduceCommands gets it.
    // RunReport has made the folder before this call, so the file can be created.
    settings->music_path = args.out + "/music.wav";
    settings->music = SyntheticMusic(settings->rate, 30, args.seed);
    if (!WriteAudio(settings->music_path, settings->music.rate, 1, settings->music.samples,
                    "float", error)) {
      return false;
    }
  }
  // Counts recordings and not decodes, although each recording is decoded by every receiver. An
  // echo axis of 4 RT60 values and 3 ratios, with 2 modems and 20 tokens per point, makes 4 * 3 *
  // 2 * 20 = 480.
  size_t total = 0;
  for (const auto& axis : settings->axes) {
    total += axis.second.size() * (axis.first == Axis::kEcho ? settings->echo_drr.size() : 1);
  }
  total *= settings->modems.size() * static_cast<size_t>(settings->tokens_per_point);
  std::fprintf(stderr, "ondel report: receivers: %zu recordings (%d per point), each decoded by "
               "the default receiver and with %s, %d at a time\n",
               total, settings->tokens_per_point,
               audio_ondelnet::ReceiverOptionNames(args.improved).c_str(), settings->jobs);
  {
    // The enclosing block ends the progress object before the next message is printed and the next
    // progress object begins.
    Progress progress("receivers", static_cast<double>(total), StderrIsTerminal());
    if (!RunSweep(*settings, trials,
                  [&](size_t done, size_t all) {
                    // Without a terminal, a line is printed whenever the count enters a new tenth:
                    // of 480 recordings, 48 gives 1 where 47 gave 0. The integer test needs done
                    // to be at least 1, since done - 1 is unsigned, and all to be above 0.
                    progress.Update(static_cast<double>(done));
                    // Lines where no bar is drawn: the run may take long.
                    if (!StderrIsTerminal() && done * 10 / all != (done - 1) * 10 / all) {
                      std::fprintf(stderr, "ondel report:   %zu of %zu recordings\n", done, all);
                    }
                  },
                  error)) {
      return false;
    }
  }
  // The long run has its own music, as long as each of its inputs.
  SweepSettings quiet = *settings;
  // Works on a copy, because the caller later uses *settings to print and repeat the trials and
  // must still find the sweep's own music there.
  quiet.idle_seconds = args.false_seconds;
  // A different seed keeps this music apart from the interferer of the music axis.
  quiet.music = SyntheticMusic(settings->rate, args.false_seconds, args.seed + 1);
  std::fprintf(stderr, "ondel report: receivers: false tokens on %.0f s each of noise, speech, "
               "music and held chords, CRC off and on (%.0f s of audio per receiver)\n",
               quiet.idle_seconds, 4 * quiet.idle_seconds);
  {
    Progress progress("false tokens", 0, StderrIsTerminal());
    *idle = RunIdle(quiet, [&](size_t done, size_t total_runs) {
      // The same tenths test as in the sweep above, counted in decodes.
      progress.Update(static_cast<double>(done));
      // Lines where no bar is drawn: the run may take long.
      if (!StderrIsTerminal() && (done * 10 / total_runs != (done - 1) * 10 / total_runs)) {
        std::fprintf(stderr, "ondel report:   %zu of %zu decodes\n", done, total_runs);
      }
    });
  }
  // Speed: one decoder at a time, each option alone and all, the median of
  // five rounds.
  SweepSettings timing = *settings;
  // Parallel decoders would compete for the processor and distort the wall times compared here.
  timing.jobs = 1;
  timing.speech = acoustic_channel::Audio();
  timing.music = acoustic_channel::Audio();
  // One CRC setting is enough for timing, and a second would add another row for each receiver to
  // the speed table.
  timing.idle_crc_bytes = {2};
  timing.idle_seconds = args.idle_seconds;
  timing.receivers = {audio_ondelnet::ReceiverOptions()};
  // The field is a pointer to a member, so the loop can test and set each option without naming
  // it. Every option enabled in improved gets a receiver with that option alone.
  for (const auto& o : audio_ondelnet::kReceiverOptionNames) {
    if (!(args.improved.*o.field)) continue;
    audio_ondelnet::ReceiverOptions one;
    one.*o.field = true;
    timing.receivers.push_back(one);
  }
  // The combined receiver is added only when at least two single options are listed beside the
  // default. With one option it would equal the receiver already there and be timed twice. Three
  // options give 1 + 3 + 1 = 5 receivers.
  if (timing.receivers.size() > 2) timing.receivers.push_back(args.improved);
  std::fprintf(stderr, "ondel report: receivers: decoder speed, %zu receivers, 5 rounds of %.0f s\n",
               timing.receivers.size(), timing.idle_seconds);
  // The rounds are matched by index below, so every run has to return its results in the same
  // order and number.
  std::vector<std::vector<IdleResult>> rounds;
  for (int round = 0; round < 5; ++round) rounds.push_back(RunIdle(timing));
  *speed = rounds.front();
  // Only the decode time is replaced by the median; the other fields stay those of the first
  // round. Times of 0.50, 0.52, 0.49, 0.90 and 0.51 sort to a middle value of 0.51 at index 5 / 2
  // = 2, so one disturbed round does not move the result.
  for (size_t i = 0; i < speed->size(); ++i) {
    std::vector<double> walls;
    for (const auto& r : rounds) walls.push_back(r[i].decode_wall);
    std::sort(walls.begin(), walls.end());
    (*speed)[i].decode_wall = walls[walls.size() / 2];
  }
  return true;
}

// Returns the exit code: 0 when the report is written, 1 after an error printed to stderr. An
// early return leaves the files written so far in the folder.
int RunReport(const ReportArgs& args) {
  std::string error;
  SweepSettings settings = DefaultSweep();
  settings.tokens_per_point = args.tokens;
  settings.seed = args.seed;
  settings.idle_seconds = args.idle_seconds;
  // The defaults are dropped, so the order on the command line decides the order of table columns,
  // data columns and bars.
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
    // "none" counts only when it stands alone. In a longer list it goes through the lookup like
    // any other name and ends in the error below.
    if (name == "none" && args.axes_selected.size() == 1) break;
    bool known = false;
    for (const auto& axis : settings.axes) {
      if (name != InfoOf(axis.first).name) continue;
      known = true;
      axes.push_back(axis);
      // The sweep's default points stay unless the option was really given; the count tells this
      // even when the user typed the same values.
      if (args.axis_options.at(axis.first)->count() > 0) axes.back().second = args.axes.at(axis.first);
    }
    if (!known) {
      std::fprintf(stderr, "ondel report: unknown axis '%s'; use snr, speed, clock, rt60, speech, or none alone\n",
                   name.c_str());
      return 1;
    }
  }
  settings.axes = axes;
  // An existing folder is accepted, so a second run into it overwrites files of the same name.
  // Only the last path component is created; its parent must exist.
  if (mkdir(args.out.c_str(), 0755) != 0 && errno != EEXIST) {
    std::fprintf(stderr, "ondel report: %s: %s\n", args.out.c_str(), std::strerror(errno));
    return 1;
  }
  // Speech is loaded whatever axes are chosen, because the input without tokens and the receivers
  // part use it too. A recording is synthesised into the folder only when the user named none.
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

  // Every point of every axis is run for each modem and token. Axes of 7 and 5 points with 2
  // modems and 10 tokens make 12 * 2 * 10 = 240 trials.
  size_t total = 0;
  for (const auto& axis : settings.axes) total += axis.second.size();
  total *= settings.modems.size() * static_cast<size_t>(settings.tokens_per_point);
  if (!settings.axes.empty()) {
    std::fprintf(stderr, "ondel report: %zu trials (%d tokens per point), then %.0f s of noise and "
                 "of speech per modem, into %s\n",
                 total, settings.tokens_per_point, settings.idle_seconds, args.out.c_str());
  }
  settings.jobs = args.jobs;
  // With --axes none only the receivers part runs.
  const bool main_part = !settings.axes.empty();
  std::vector<Trial> trials;
  std::vector<IdleResult> idle;
  if (main_part) {
    Progress progress("sweeping", static_cast<double>(total), StderrIsTerminal());
    if (!RunSweep(settings, &trials,
                  [&](size_t done, size_t) { progress.Update(static_cast<double>(done)); },
                  &error)) {
      std::fprintf(stderr, "ondel report: %s\n", error.c_str());
      return 1;
    }
    // Finishes the progress display before the next line goes to the same stream.
    progress.Done();
    std::fprintf(stderr, "ondel report: decoding noise-only and speech-only input\n");
    SweepSettings timed = settings;
    timed.jobs = 1;  // its real-time factors are one decoder's
    idle = RunIdle(timed);
  }
  // Without --receivers these stay empty, so the loop that writes the CSV simply finds no rows for
  // that part.
  SweepSettings receivers;
  std::vector<Trial> receiver_trials;
  std::vector<IdleResult> receiver_idle, receiver_speed;
  if (args.receivers &&
      !RunReceivers(args, settings, &receivers, &receiver_trials, &receiver_idle, &receiver_speed,
                    &error)) {
    std::fprintf(stderr, "ondel report: %s\n", error.c_str());
    return 1;
  }

  // results.csv: every trial, for anyone who wants other figures.
  {
    // Written before any plotting, so the trials survive on disk when gnuplot fails later. Mode
    // "w" replaces the file of an earlier run.
    FILE* csv = std::fopen((args.out + "/results.csv").c_str(), "w");
    if (csv == nullptr) {
      std::fprintf(stderr, "ondel report: %s/results.csv: %s\n", args.out.c_str(), std::strerror(errno));
      return 1;
    }
    std::fprintf(csv, "modem,axis,value,trial,seed,message,decoded,other_tokens,part,drr,"
                 "receiver_options,commands\n");
    for (const auto& part : {std::make_pair("main", &trials), std::make_pair("receivers", &receiver_trials)}) {
      // Each trial must be paired with the settings of the sweep it came from, or the commands in
      // its row would repeat something else. Comparing the address of the vector tells which part
      // this is.
      const SweepSettings& s = part.second == &trials ? settings : receivers;
      for (const Trial& t : *part.second) {
        // The order of the arguments must match the header line above. The last two fields are
        // quoted because a list of option names holds commas and the commands are free text.
        std::fprintf(csv, "%s,%s,%g,%d,%llu,%s,%d,%d,%s,%g,%s,%s\n", SweepModemName(t.modem),
                     InfoOf(t.axis).name, t.value, t.index, static_cast<unsigned long long>(t.seed),
                     ToHex(t.message).c_str(), t.decoded ? 1 : 0, t.other_tokens, part.first, t.drr,
                     CsvQuote(audio_ondelnet::ReceiverOptionNames(t.receiver)).c_str(),
                     CsvQuote(OneLine(ReproduceCommands(s, t))).c_str());
      }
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
  // Unlike Document::Image this does not add to the figure list, so the code of the main part
  // pushes each name itself.
  auto image = [&](const std::string& file, const std::string& alt) {
    if (html) doc << "<p><img src=\"" << file << "\" alt=\"" << alt << "\"></p>\n";
    else doc << "![" << alt << "](" << file << ")\n\n";
  };
  // Opened here and closed after the last section; everything added to doc in between becomes the
  // body.
  if (html) doc << "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>ondel report</title></head><body>\n";
  heading(1, main_part ? "ondel: decode rates through the acoustic channel"
                       : "ondel: receivers through the acoustic channel");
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
  if (main_part) paragraph(about.str());

  std::vector<std::string> figures;
  for (const auto& axis : settings.axes) {
    const AxisInfo& info = InfoOf(axis.first);
    // Groups the trials of this axis by modem and value. The value is an exact double, so the row
    // loop finds a group only under the identical axis point.
    std::map<SweepModem, std::map<double, Point>> points;
    for (const Trial& t : trials) {
      if (t.axis != axis.first) continue;
      Point& p = points[t.modem][t.value];
      ++p.trials;
      p.decoded += t.decoded;
      p.others += t.other_tokens;
    }
    // One column for each modem in settings order, which the data rows and the plot's column
    // numbers below repeat.
    std::vector<std::string> header = {info.label};
    for (SweepModem m : settings.modems) header.push_back(std::string(SweepModemName(m)) + " decoded");
    Table table(header);
    std::vector<std::vector<double>> data;
    for (double v : axis.second) {
      std::vector<std::string> row = {Number(v)};
      std::vector<double> values = {v};
      for (SweepModem m : settings.modems) {
        // A modem and value without trials gets a new Point of zeros here and shows "0 %".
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
    // The y range ends at 105 so that a line at 100 % stays clear of the frame.
    script << "set terminal pngcairo size 800,480\nset output "
           << GnuplotQuote(args.out + "/" + name + ".png") << "\n"
           << "set title " << GnuplotQuote("decode rate against " + std::string(info.label)) << "\n"
           << "set xlabel " << GnuplotQuote(info.label) << "\nset ylabel 'decoded, %'\n"
           << "set yrange [0:105]\nset grid\nset key bottom right\nplot ";
    // Column 1 is the axis value and modem m is in column m + 2, so the first two modems are
    // columns 2 and 3. There is no ratio column here, unlike in the receivers' data files.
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
  if (main_part) {
    heading(2, "False tokens and decoder speed on input without tokens");
    Table idle_table({"modem", "input", "seconds", "tokens reported", "with a good CRC",
                      "real-time factor"});
    std::vector<std::vector<double>> false_rows, speed_rows;
    double most_false = 0;
    for (size_t m = 0; m < settings.modems.size(); ++m) {
      // Starts with the modem's x position and then takes one count for each idle result, in the
      // order RunIdle returned them. The plot calls column 2 noise and column 3 speech, so noise
      // has to come first in that order.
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
      // Total audio over total time, which weights each input by its duration. 60 s in 0.5 s and
      // 60 s in 1 s give 120 / 1.5 = 80, while the mean of the two factors would be 90.
      speed_rows.push_back({static_cast<double>(m), wall > 0 ? audio / wall : 0});
    }
    if (!WriteTable(args.out + "/false_tokens.dat", false_rows, &error) ||
        !WriteTable(args.out + "/realtime.dat", speed_rows, &error)) {
      std::fprintf(stderr, "ondel report: %s\n", error.c_str());
      return 1;
    }
    std::ostringstream xtics;
    xtics << "set xtics (";
    // Places each modem's name at its index, the x value stored in both data files.
    for (size_t m = 0; m < settings.modems.size(); ++m) {
      xtics << (m ? ", " : "") << GnuplotQuote(SweepModemName(settings.modems[m])) << " " << m;
    }
    xtics << ")\n";
    std::ostringstream script;
    // The bars are 0.35 wide and shifted by 0.18 to either side, so noise covers m - 0.355 to m -
    // 0.005 and speech begins at m + 0.005: a pair that does not overlap. The token axis reaches
    // 1.2 times the highest count but at least 1, since with no tokens at all the range would
    // otherwise be empty.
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
  }

  if (args.receivers) {
    // Holds pointers to the local stream and figure list, so the receivers part continues the same
    // document and its figures join the same summary.
    const Document d{html, &doc, args.out, &figures};
    if (!ReceiversPart(receivers, receiver_trials, receiver_idle, receiver_speed, d, &error)) {
      std::fprintf(stderr, "ondel report: %s\n", error.c_str());
      return 1;
    }
  }

  heading(2, "Repeating a trial");
  paragraph("Each row of results.csv is one decode of a recording, with the commands that repeat "
            "it (column commands). The first trial of this report, with the command line:");
  // The check guarantees that the front() taken below exists: the main part's first trial if there
  // is one, otherwise the receivers part's.
  if (!trials.empty() || !receiver_trials.empty()) {
    doc << (html ? "<pre>" : "```\n")
        << (trials.empty() ? ReproduceCommands(receivers, receiver_trials.front())
                           : ReproduceCommands(settings, trials.front()))
        << (html ? "</pre>\n" : "```\n\n");
  }
  if (html) doc << "</body></html>\n";

  const std::string report_path = args.out + (html ? "/report.html" : "/report.md");
  FILE* f = std::fopen(report_path.c_str(), "w");
  if (f == nullptr) {
    std::fprintf(stderr, "ondel report: %s: %s\n", report_path.c_str(), std::strerror(errno));
    return 1;
  }
  // One copy of the text is kept, so that data() and size() refer to the same string during the
  // write.
  const std::string text = doc.str();
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
  int decoded = 0;
  for (const Trial& t : trials) decoded += t.decoded;
  std::fprintf(stderr, "ondel report: %d of %zu tokens decoded; ", decoded, trials.size());
  if (args.receivers) {
    // Index 0 counts tokens decoded with no option set, index 1 those with any. Each recording
    // appears twice in the trials, once per receiver, so half their number is the total for each
    // count: 960 trials mean "of 480".
    int by[2] = {0, 0};
    for (const Trial& t : receiver_trials) by[audio_ondelnet::ReceiverOptionFlags(t.receiver) != 0] += t.decoded;
    std::fprintf(stderr, "receivers: %d default, %d with options, of %zu; ", by[0], by[1],
                 receiver_trials.size() / 2);
  }
  std::fprintf(stderr, "wrote %s, %zu figures (", report_path.c_str(), figures.size());
  for (size_t i = 0; i < figures.size(); ++i) std::fprintf(stderr, "%s%s", i ? ", " : "", figures[i].c_str());
  std::fprintf(stderr, ") and results.csv in %s\n", args.out.c_str());
  return 0;
}

}  // namespace

// Only registers options; nothing is measured or written until the returned runner is called. The
// arguments live in a shared_ptr because CLI11 keeps references to the fields and fills them after
// this function has returned.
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
  // Named --speech-file because the loop over the main axes below registers --speech for the
  // points of the speech axis.
  cmd->add_option("--speech-file", args->speech,
                  "speech recording for the interferer axis and the speech-only input "
                  "(default: synthesised with espeak-ng)");
  cmd->add_option("--idle-seconds", args->idle_seconds, "s of noise-only and of speech-only input")
      ->check(CLI::Range(1.0, 600.0))
      ->capture_default_str();
  cmd->add_option("--jobs", args->jobs, "recordings decoded at once (threads)")
      ->check(CLI::Range(1, 256))
      ->capture_default_str();
  cmd->add_flag("--receivers", args->receivers,
                "add the receivers part: every recording decoded by the default receiver and "
                "with --receiver-options, false tokens and decoder speed");
  // Set before the options are registered, so that "all" holds when the user chooses nothing. The
  // returned status and error text are not looked at, as the argument is a fixed word.
  args->improved = audio_ondelnet::ReceiverOptions();
  {
    std::string error;
    audio_ondelnet::ParseReceiverOptions("all", &args->improved, &error);
  }
  AddReceiverOptions(cmd, &args->improved,
                     "receivers part: the options beside the default receiver (default all)");
  cmd->add_option("--receiver-axes", args->receiver_axes, "receivers part: axes to sweep")
      ->delimiter(',')
      ->capture_default_str();
  cmd->add_option("--receiver-tokens", args->receiver_tokens, "receivers part: tokens per point")
      ->check(CLI::Range(1, 10000))
      ->capture_default_str();
  cmd->add_option("--false-seconds", args->false_seconds,
                  "receivers part: s each of noise, speech, music and held chords without tokens "
                  "(1200 makes the hour)")
      ->check(CLI::Range(1.0, 100000.0))
      ->capture_default_str();
  {
    // Built only to read the axes and points for the options and their help texts. RunReceivers
    // builds the sweep again with the chosen options.
    const SweepSettings receivers = ReceiverSweep(audio_ondelnet::ReceiverOptions());
    std::string drr;
    for (double v : receivers.echo_drr) drr += (drr.empty() ? "" : ",") + Number(v);
    // The defaults appear only in the help text; the vector itself stays empty, which RunReceivers
    // reads as "not given".
    cmd->add_option("--receivers-drr", args->echo_drr,
                    "receivers part: DRR points, dB, of the echo axis (default " + drr + ")")
        ->delimiter(',');
    for (const auto& axis : receivers.axes) {
      const AxisInfo& info = InfoOf(axis.first);
      std::string values;
      for (double v : axis.second) values += (values.empty() ? "" : ",") + Number(v);
      // The map entry has to exist before add_option binds to it. References into a std::map stay
      // valid when later axes are inserted, which the elements of a growing vector would not
      // offer.
      args->receiver_points[axis.first] = axis.second;
      // The prefix keeps these names apart from the main axes, which share names such as snr and
      // speech. The returned pointer is kept for the count() test in RunReceivers.
      args->receiver_point_options[axis.first] =
          cmd->add_option(std::string("--receivers-") + info.name, args->receiver_points[axis.first],
                          std::string("receivers part: points of the ") + info.label +
                              " axis (default " + values + ")")
              ->delimiter(',');
    }
  }
  // The same pattern for the main axes: store the defaults, bind the option to the stored vector
  // and keep the pointer, so RunReport can tell given points from default ones.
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
  // The lambda copies the shared_ptr and so keeps the arguments alive for CLI11's references as
  // well as for the run itself. Capturing by reference would leave both dangling.
  return [args] { return RunReport(*args); };
}

}  // namespace ondel
