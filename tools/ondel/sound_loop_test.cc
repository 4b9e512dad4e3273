// `ondel play` into a real sound server and `ondel listen` on what it plays:
// a private PulseAudio daemon per case with a null sink, whose monitor
// records the sink's output. The audio crosses the server's buffering,
// block sizes and clocking as on a desktop; only the speaker and the air
// are missing.
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "testing/temp_dir.h"
#include "tools/ondel/audio_io.h"
#include "tools/ondel/testing/sound_server.h"
#include "tools/ondel/token_encoder.h"

namespace ondel {
namespace {

using ::ondel_testing::Child;
using ::ondel_testing::Clock;
using ::ondel_testing::SoundServer;
using ::testing::HasSubstr;

std::vector<std::string> Ondel(std::vector<std::string> args) {
  args.insert(args.begin(), ONDEL_PROGRAM);
  return args;
}

std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The "text" fields of listen's JSON lines, with a bad CRC marked.
std::vector<std::string> Texts(const std::vector<Child::Line>& lines) {
  std::vector<std::string> texts;
  for (const Child::Line& line : lines) {
    const size_t at = line.text.find("\"text\":\"");
    std::string text = at == std::string::npos
                           ? line.text
                           : line.text.substr(at + 8, line.text.find('"', at + 8) - at - 8);
    if (line.text.find("\"crc\":\"ok\"") == std::string::npos) text += " (crc failed)";
    texts.push_back(text);
  }
  return texts;
}

// Starts `ondel listen` with |args| and waits until it records.
std::unique_ptr<Child> Listen(const SoundServer& server, const std::vector<std::string>& args) {
  auto listen = std::make_unique<Child>(
      Ondel(Join({"listen", "--json", "--no-meter"}, args)), server.env());
  EXPECT_TRUE(listen->WaitForError("Ctrl-C ends", 10)) << listen->err();
  return listen;
}

int Play(const SoundServer& server, const std::vector<std::string>& args, std::string* err) {
  Child play(Ondel(Join({"play", "--no-progress"}, args)), server.env());
  const int status = play.Wait(30);
  *err = play.err();
  return status;
}

struct LoopCase {
  const char* name;
  int server_rate;
  std::vector<std::string> modem;
  std::vector<std::string> play;  // more options of play
  std::vector<std::string> texts;
};

void PrintTo(const LoopCase& c, std::ostream* os) { *os << c.name; }

class SoundLoopTest : public ::testing::TestWithParam<LoopCase> {};

// Each token played once is printed once, in order, with a good CRC, and
// nothing else is. Both programs ask for 48 kHz; at 44.1 kHz they follow
// the device's rate.
TEST_P(SoundLoopTest, EveryTokenPlayedIsHeardOnce) {
  const LoopCase& c = GetParam();
  SoundServer server(c.server_rate);
  ASSERT_TRUE(server.ok()) << server.error();
  std::unique_ptr<Child> listen = Listen(server, Join(c.modem, {"-r", "48000"}));
  for (const std::string& text : c.texts) {
    std::string err;
    ASSERT_EQ(Play(server, Join(Join(c.modem, c.play), {"--text", text, "-r", "48000"}), &err), 0)
        << err;
    EXPECT_THAT(err, HasSubstr("at " + std::to_string(c.server_rate) + " Hz on loop"));
  }
  listen->WaitForLines(c.texts.size(), 5);
  listen->Signal(SIGINT);
  ASSERT_EQ(listen->Wait(10), 0) << listen->err();
  std::string lines;
  for (const Child::Line& line : listen->out()) lines += line.text + "\n";
  EXPECT_EQ(Texts(listen->out()), c.texts) << lines << listen->err();
  EXPECT_THAT(listen->err(), HasSubstr(" 0 overruns, decoding "));
  EXPECT_THAT(listen->err(), HasSubstr("(interrupted)"));
  if (c.server_rate != 48000) {
    EXPECT_THAT(listen->err(), HasSubstr("asked 48000 Hz, the device gives " +
                                         std::to_string(c.server_rate) + " Hz"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Modems, SoundLoopTest,
    ::testing::Values(
        LoopCase{"dsss_48k", 48000, {}, {}, {"first!", "second", "third!"}},
        LoopCase{"dsss_44k", 44100, {}, {}, {"first!", "second", "third!"}},
        // Different DTMF tokens within the decoder's history (2.7 s) fold
        // together (from files too) or come back a second time at a wrong
        // time: 3 s of silence between.
        LoopCase{"dtmf_48k", 48000, {"-m", "dtmf"}, {"--silence", "1.5"}, {"abc", "def", "ghi"}},
        LoopCase{"dtmf_44k", 44100, {"-m", "dtmf"}, {"--silence", "1.5"}, {"abc", "def", "ghi"}},
        // Behind the gate, tokens closer than about 0.5 s now and then map
        // to wrong times (a failed copy of the next token inside the last
        // one's stretch, or a token taken for one reported): 1 s between.
        LoopCase{"brisktone_48k", 48000, {"--brisktone"}, {"--silence", "0.5"},
                 {"gated1", "gated2", "gated3"}},
        LoopCase{"brisktone_44k", 44100, {"--brisktone"}, {"--silence", "0.5"},
                 {"gated1", "gated2", "gated3"}}),
    [](const ::testing::TestParamInfo<LoopCase>& info) { return info.param.name; });

// From the end of a played token (its play's line that it has drained,
// less the 0.1 s of silence after the token) to its line on listen's
// standard output, over 20 tokens. A measurement: the figures are
// printed; only gross faults (a token reported long after, or before it
// ended) fail.
TEST(SoundLoopLatencyTest, FromTheEndOfATokenToItsLine) {
  SoundServer server(48000);
  ASSERT_TRUE(server.ok()) << server.error();
  std::unique_ptr<Child> listen = Listen(server, {});
  std::vector<double> latencies;
  for (int i = 0; i < 20; ++i) {
    char text[8];
    std::snprintf(text, sizeof(text), "late%02d", i);
    // The token ends the default 0.1 s of silence before the play has
    // drained and says so.
    Child play(Ondel({"play", "--no-progress", "--text", text}), server.env());
    ASSERT_EQ(play.Wait(30), 0) << play.err();
    const std::vector<Child::Line> said = play.err_lines();
    ASSERT_THAT(said.back().text, HasSubstr("ondel play: played "));
    const Clock::time_point end = said.back().time - std::chrono::milliseconds(100);
    // The token's own line, found by its text: a line of a failed CRC may
    // stand between (the receiver reports those too).
    bool heard = false;
    for (int waits = 0; waits < 30 && !heard; ++waits) {
      for (const Child::Line& line : listen->out()) {
        if (line.text.find(std::string("\"text\":\"") + text + "\"") == std::string::npos) continue;
        latencies.push_back(std::chrono::duration<double>(line.time - end).count());
        heard = true;
        break;
      }
      if (!heard) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(heard) << text << " not heard within 3 s\n" << listen->err();
  }
  listen->Signal(SIGINT);
  ASSERT_EQ(listen->Wait(10), 0) << listen->err();
  std::vector<std::string> good;
  for (const std::string& t : Texts(listen->out())) {
    if (t.find("(crc failed)") == std::string::npos) good.push_back(t);
  }
  ASSERT_EQ(good.size(), 20u) << listen->err();
  std::vector<double> sorted = latencies;
  std::sort(sorted.begin(), sorted.end());
  const double median = (sorted[9] + sorted[10]) / 2;
  std::printf("latency over 20 tokens: median %.0f ms, max %.0f ms, min %.0f ms "
              "(goal: median <= 150 ms, max <= 300 ms)\n",
              1e3 * median, 1e3 * sorted.back(), 1e3 * sorted.front());
  std::string all;
  for (double l : sorted) all += " " + std::to_string(static_cast<int>(1e3 * l));
  std::printf("latencies, ms:%s\n", all.c_str());
  ::testing::Test::RecordProperty("latency_median_ms", static_cast<int>(1e3 * median));
  ::testing::Test::RecordProperty("latency_max_ms", static_cast<int>(1e3 * sorted.back()));
  // The play's end is known to some tens of milliseconds (its drain is
  // reported late on a busy machine), so a line can seem to come first.
  EXPECT_GT(sorted.front(), -0.3);
  EXPECT_LT(sorted.back(), 3.0);
}

// The server dies under a listening and a playing ondel: both end at once
// with the reason and status 1.
TEST(SoundServerGoneTest, ListenAndPlayEndWithTheReason) {
  SoundServer server(48000);
  ASSERT_TRUE(server.ok()) << server.error();
  std::unique_ptr<Child> listen = Listen(server, {});
  Child play(Ondel({"play", "--no-progress", "--text", "long..", "--repeat", "20"}),
             server.env());
  ASSERT_TRUE(play.WaitForError("on loop", 10)) << play.err();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  server.Kill();
  const Clock::time_point killed = Clock::now();
  EXPECT_EQ(listen->Wait(5), 1) << listen->err();
  EXPECT_EQ(play.Wait(5), 1) << play.err();
  EXPECT_LT(std::chrono::duration<double>(Clock::now() - killed).count(), 2.0);
  EXPECT_THAT(listen->err(), HasSubstr("ondel listen: the sound server went away ("));
  EXPECT_THAT(listen->err(), HasSubstr("; stopped after 0 tokens"));
  EXPECT_THAT(play.err(), HasSubstr("ondel play: the sound server went away ("));
}

// A listener that stops reading for longer than the server keeps audio
// (2 s) loses some: the server drops it without telling the client, and
// listen finds the gap against the clock and reports it.
TEST(SoundOverrunTest, AStalledListenerReportsTheLoss) {
  SoundServer server(48000);
  ASSERT_TRUE(server.ok()) << server.error();
  std::unique_ptr<Child> listen = Listen(server, {});
  std::this_thread::sleep_for(std::chrono::seconds(3));
  listen->Signal(SIGSTOP);
  std::this_thread::sleep_for(std::chrono::milliseconds(3500));
  listen->Signal(SIGCONT);
  EXPECT_TRUE(listen->WaitForError("audio was lost before it was read (1 so far)", 6))
      << listen->err();
  listen->Signal(SIGINT);
  ASSERT_EQ(listen->Wait(10), 0) << listen->err();
  EXPECT_THAT(listen->err(), HasSubstr(", 1 overrun, "));
}

struct Command {
  std::vector<std::string> args;
  int status;
  std::vector<std::string> says;  // on standard error
};

void RunTable(const SoundServer& server, const std::vector<Command>& commands) {
  for (const Command& c : commands) {
    std::string trace;
    for (const std::string& a : c.args) trace += a + " ";
    SCOPED_TRACE(trace);
    Child child(Ondel(c.args), server.env());
    EXPECT_EQ(child.Wait(30), c.status) << child.err();
    for (const std::string& text : c.says) EXPECT_THAT(child.err(), HasSubstr(text));
  }
}

// Devices by name and index, names that do not exist, ALSA beside the
// server.
TEST(SoundDeviceChoiceTest, NamesIndexesAndMistakes) {
  SoundServer server(48000);
  ASSERT_TRUE(server.ok()) << server.error();
  Child devices(Ondel({"devices"}), server.env());
  ASSERT_EQ(devices.Wait(10), 0) << devices.err();
  std::string out;
  for (const Child::Line& line : devices.out()) out += line.text + "\n";
  EXPECT_THAT(out, HasSubstr("input devices:\n  *   0  loop.monitor"));
  EXPECT_THAT(out, HasSubstr("[what loop plays]"));
  EXPECT_THAT(out, HasSubstr("output devices:\n  *   0  loop "));
  EXPECT_THAT(out, HasSubstr("alsa:null"));
  RunTable(server, {
      {{"listen", "-d", "nosuch"}, 1,
       {"ondel listen: no input device 'nosuch' on the sound server; input devices: "
        "0 loop.monitor (Monitor of Null Output)\n"}},
      {{"listen", "-d", "pulse:7"}, 1, {"no input device '7'", "0 loop.monitor"}},
      {{"play", "-d", "nosuch", "--text", "hello!"}, 1,
       {"ondel play: no output device 'nosuch' on the sound server; output devices: "
        "0 loop (Null Output)\n"}},
      {{"listen", "-d", "0", "--seconds", "0.5"}, 0,
       {"0 tokens (0 with a good CRC) in 0.50 s of audio from loop.monitor, 0 overruns, "}},
      {{"listen", "-d", "pulse:loop.monitor", "--tokens", "1", "--seconds", "0.3"}, 0,
       {"0 tokens"}},
      // ALSA's null device: silence in, everything out, at once.
      {{"listen", "-d", "alsa:null", "--seconds", "0.5"}, 0, {"from null, 0 overruns"}},
      {{"play", "-d", "alsa:null", "--text", "hello!"}, 0, {"played 0.939 s of audio on null"}},
      {{"listen", "-d", "alsa:nosuch"}, 1, {"ALSA cannot open the device 'nosuch'"}},
  });
}

// A device whose rate cannot carry the band is refused with the rates that
// can; DTMF still works there.
TEST(SoundDeviceChoiceTest, ARateTooLowForTheBand) {
  SoundServer server(16000);
  ASSERT_TRUE(server.ok()) << server.error();
  RunTable(server, {
      {{"listen"}, 1,
       {"ondel listen: the device loop.monitor runs at 16000 Hz: unsupported sample rate 16000 Hz "
        "for dsss", "rates that work: 44100, 48000, 88200"}},
      {{"play", "--text", "hello!"}, 1,
       {"ondel play: the device loop runs at 16000 Hz: unsupported sample rate 16000 Hz"}},
  });
  std::unique_ptr<Child> listen = Listen(server, {"-m", "dtmf"});
  std::string err;
  ASSERT_EQ(Play(server, {"-m", "dtmf", "--text", "lo!"}, &err), 0) << err;
  listen->WaitForLines(1, 5);
  listen->Signal(SIGINT);
  ASSERT_EQ(listen->Wait(10), 0) << listen->err();
  EXPECT_EQ(Texts(listen->out()), std::vector<std::string>{"lo!"}) << listen->err();
}

long RssKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// The short form of bench/listen-soak.sh: 30 s of audio with a token every
// 3 s through the server. Every token comes out live as from the file,
// memory stays flat, and the CPU figures are printed beside the file's.
TEST(SoundLoopSoakTest, ThirtySecondsNothingLost) {
  const std::string dir = ondel_testing::MakeTempDir("soak");
  ASSERT_FALSE(dir.empty());
  ModemOptions options;
  const int rate = 48000;
  std::vector<float> audio(static_cast<size_t>(30 * rate), 0.0f);
  std::vector<std::string> sent;
  for (int i = 0; i < 9; ++i) {
    char text[8];
    std::snprintf(text, sizeof(text), "soak%02d", i);
    sent.push_back(text);
    std::vector<float> token;
    std::string error;
    ASSERT_TRUE(EncodeToken(options, std::vector<uint8_t>(text, text + 6), rate, &token, &error))
        << error;
    std::copy(token.begin(), token.end(), audio.begin() + (1 + 3 * i) * rate);
  }
  std::string error;
  const std::string file = dir + "/soak.wav";
  ASSERT_TRUE(WriteAudio(file, rate, 1, audio, "float", &error)) << error;

  SoundServer server(rate);
  ASSERT_TRUE(server.ok()) << server.error();
  std::unique_ptr<Child> listen = Listen(server, {});
  Child play(Ondel({"play", "--no-progress", file}), server.env());
  ASSERT_TRUE(play.WaitForError("on loop", 10)) << play.err();
  std::this_thread::sleep_for(std::chrono::seconds(5));
  const long rss_early = RssKb(listen->pid());
  ASSERT_EQ(play.Wait(60), 0) << play.err();
  const long rss_late = RssKb(listen->pid());
  listen->Signal(SIGINT);
  ASSERT_EQ(listen->Wait(10), 0) << listen->err();
  Child decode(Ondel({"decode", "--json", "--no-progress", file}), {});
  ASSERT_EQ(decode.Wait(30), 0) << decode.err();

  EXPECT_EQ(Texts(listen->out()), sent) << listen->err() << play.err();
  EXPECT_EQ(Texts(decode.out()), sent) << decode.err();
  EXPECT_THAT(play.err(), HasSubstr(" 0 underruns"));
  EXPECT_THAT(listen->err(), HasSubstr(" 0 overruns, decoding "));
  // "... in 30.10 s of audio from loop.monitor, 0 overruns, decoding 1.23 ms CPU ..."
  double heard = 0, decoding = 0;
  const std::string err = listen->err();
  const size_t in = err.find(" in ", err.find("good CRC)"));
  if (in != std::string::npos) heard = std::stod(err.substr(in + 4));
  const size_t at = err.find("decoding ");
  if (at != std::string::npos) decoding = std::stod(err.substr(at + 9));
  std::printf("soak (30 s): resident %ld -> %ld KB; CPU per audio second: decoding live %.2f ms, "
              "the whole listen %.2f ms (%.1f s heard); decode of the file %.2f ms\n",
              rss_early, rss_late, decoding, 1e3 * listen->cpu_seconds() / std::max(heard, 1.0),
              heard, 1e3 * decode.cpu_seconds() / 30.0);
  EXPECT_LT(rss_late - rss_early, 2048);
  // Live listening is mostly waiting: a quarter of a core would be a fault.
  EXPECT_LT(listen->cpu_seconds(), 0.25 * heard);
  ondel_testing::RemoveTree(dir);
}

}  // namespace
}  // namespace ondel
