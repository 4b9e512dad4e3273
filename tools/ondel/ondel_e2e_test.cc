// The `ondel` program end to end: encode, channel and decode as a user runs
// them, bad input, and a long stream through a pipe.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "testing/temp_dir.h"
#include "tools/ondel/audio_io.h"
#include "tools/ondel/modem_options.h"
#include "tools/ondel/token_encoder.h"

namespace ondel {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// What one run of the program left behind. The status is the exit code, or 128 plus the signal
// number if a signal ended the process; max_rss_kb is its peak resident memory, which Linux
// reports in kilobytes.
struct Result {
  int status = -1;
  std::string out;
  std::string err;
  long max_rss_kb = 0;
};

// Reads the whole file as bytes. A file that can't be opened gives an empty string, so a missing
// output shows up as a failed comparison in the caller.
std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

class OndelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = ondel_testing::MakeTempDir("ondel_e2e");
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override { ondel_testing::RemoveTree(dir_); }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  // Runs ondel with |args|; |feed| (if any) writes its standard input.
  // |in_child| (if any) runs in the child just before the program starts.
  Result Run(const std::vector<std::string>& args,
             const std::function<void(FILE*)>& feed = nullptr,
             const std::function<void()>& in_child = nullptr) {
    const std::string out = Path("stdout"), err = Path("stderr");
    int in_pipe[2];
    EXPECT_EQ(pipe(in_pipe), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      dup2(in_pipe[0], 0);
      close(in_pipe[1]);
      const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(o, 1);
      dup2(e, 2);
      // Under AddressSanitizer freed blocks wait in a quarantine of up to
      // 256 MB, which would hide whether memory stays flat; elsewhere the
      // setting is ignored.
      setenv("ASAN_OPTIONS", "quarantine_size_mb=1", 0);
      if (in_child) in_child();
      std::vector<char*> argv = {const_cast<char*>(ONDEL_PROGRAM)};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(ONDEL_PROGRAM, argv.data());
      _exit(127);
    }
    close(in_pipe[0]);
    signal(SIGPIPE, SIG_IGN);
    FILE* in = fdopen(in_pipe[1], "wb");
    if (feed) feed(in);
    fclose(in);
    Result r;
    int status = 0;
    struct rusage usage;
    wait4(pid, &status, 0, &usage);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.max_rss_kb = usage.ru_maxrss;
    r.out = ReadFile(out);
    r.err = ReadFile(err);
    return r;
  }

  std::string dir_;
};

// Sends two repeats of a token through a simulated room for several modem setups and expects both
// back. The texts fill the message exactly: six bytes for DSSS, three for DTMF.
TEST_F(OndelTest, EncodeRoomDecodeAtKnownConditions) {
  struct Case {
    std::vector<std::string> modem;
    std::string gap;  // s between the two repeats
    std::vector<std::string> channel;
    std::string text;
  };
  const Case cases[] = {
      {{}, "1", {"--snr", "0", "--rt60", "0.3", "--drr", "6", "--clock-ppm", "100"}, "hello!"},
      {{}, "1", {"--snr", "-5", "--noise", "pink", "--capture-rate", "48000", "--channels", "2"},
       "stereo"},
      {{"--brisktone"}, "1", {"--snr", "5", "--speed", "0.3"}, "gated!"},
      // Repeats of a DTMF token within the decoder's history fold into one.
      {{"-m", "dtmf"}, "3", {"--snr", "10", "--rt60", "0.2", "--capture-rate", "16000"}, "abc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<std::string> encode = {"encode", "--text", c.text, "--repeat", "2",
                                       "--gap", c.gap, Path("token.wav")};
    // Options go in right after the subcommand name. The decode command below gets the same modem
    // options, since both ends have to agree on the waveform.
    encode.insert(encode.begin() + 1, c.modem.begin(), c.modem.end());
    Result r = Run(encode);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.err, HasSubstr("-> " + Path("token.wav")));

    std::vector<std::string> channel = {"channel", "--seed", "5", "--pad", "0.5",
                                        Path("token.wav"), Path("room.wav")};
    // The seed is fixed, so the simulated noise and the outcome are the same from run to run.
    channel.insert(channel.begin() + 1, c.channel.begin(), c.channel.end());
    r = Run(channel);
    ASSERT_EQ(r.status, 0) << r.err;

    std::vector<std::string> decode = {"decode", "--json", Path("room.wav")};
    decode.insert(decode.begin() + 1, c.modem.begin(), c.modem.end());
    r = Run(decode);
    ASSERT_EQ(r.status, 0) << r.err;
    // Both repeats, each once, in order.
    const std::string line = "\"text\":\"" + c.text + "\"";
    const size_t first = r.out.find(line);
    ASSERT_NE(first, std::string::npos) << r.out;
    // Searching from first + 1 finds a second occurrence, not the same one again.
    EXPECT_NE(r.out.find(line, first + 1), std::string::npos) << r.out;
    // The JSON output has one line per token, so two line ends also rule out extra tokens.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2) << r.out;
    EXPECT_THAT(r.out, HasSubstr("\"crc\":\"ok\""));
    EXPECT_THAT(r.err, HasSubstr("2 tokens (2 with a good CRC)"));
  }
}

// At 1 m/s the frame period shrinks by about two baseband samples per frame,
// which the standard receiver's grouping does not follow; the receiver
// options, on by default, do. A fixed seed, so the standard receiver's miss
// is part of the case.
TEST_F(OndelTest, ReceiverOptionsDecodeADopplerTokenTheStandardReceiverMisses) {
  ASSERT_EQ(Run({"encode", "--hex", "010203040506", "--silence", "0.5", "--format", "float",
                 Path("sent.wav")}).status, 0);
  ASSERT_EQ(Run({"channel", "--seed", "1", "--snr", "10", "--speed", "1", "--format", "float",
                 Path("sent.wav"), Path("heard.wav")}).status, 0);
  const std::string good = "\"token\":\"010203040506\",\"text\":null,\"score\"";
  struct Case {
    std::vector<std::string> receiver;
    bool decoded;
    std::string says;
  };
  const Case cases[] = {
      {{}, true, "receiver options track-frame-period,"},
      {{"--receiver-options=none"}, false, "dsss tokens of 8 bytes\n"},
      {{"--receiver-options=track-frame-period"}, true,
       "dsss tokens of 8 bytes, receiver options track-frame-period\n"},
      {{"--receiver-options", "all"}, true, "receiver options track-frame-period,"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.receiver.empty() ? "defaults" : c.receiver.back());
    std::vector<std::string> decode = {"decode", "--json", Path("heard.wav")};
    decode.insert(decode.begin() + 1, c.receiver.begin(), c.receiver.end());
    const Result r = Run(decode);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find(good) != std::string::npos && r.out.find("\"crc\":\"ok\"") != std::string::npos,
              c.decoded) << r.out;
    EXPECT_THAT(r.err, HasSubstr(c.says));
  }
}

// A lone token at -15 dB whose symbols all come back but one of the check
// bytes: the candidate fails its CRC, and the list decoder finds the token
// among the likeliest alternatives. A fixed seed, so the miss is part of
// the case.
TEST_F(OndelTest, CrcListDecodingRecoversALoneTokenInStrongNoise) {
  ASSERT_EQ(Run({"encode", "--hex", "4fd52a34d9ba", "--silence", "0.5", "--format", "float",
                 Path("sent.wav")}).status, 0);
  ASSERT_EQ(Run({"channel", "--seed", "2", "--snr", "-15", "--format", "float",
                 Path("sent.wav"), Path("heard.wav")}).status, 0);
  struct Case {
    std::string receiver;
    std::string crc;
  };
  const Case cases[] = {
      {"none", "failed"},
      {"select-signal-frames", "failed"},
      {"select-signal-frames,crc-list-decoding", "ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.receiver);
    const Result r =
        Run({"decode", "--json", "--receiver-options", c.receiver, Path("heard.wav")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("\"token\":\"4fd52a34d9ba\""));
    EXPECT_THAT(r.out, HasSubstr("\"crc\":\"" + c.crc + "\"")) << r.out;
  }
  // Without check bytes there is nothing to list against: the same bytes
  // as the standard receiver's.
  const Result plain =
      Run({"decode", "--json", "--crc", "0", "--receiver-options", "none", Path("heard.wav")});
  const Result listed = Run({"decode", "--json", "--crc", "0", "--receiver-options",
                             "crc-list-decoding", Path("heard.wav")});
  ASSERT_EQ(listed.status, 0) << listed.err;
  EXPECT_THAT(plain.out, HasSubstr("\"token\":\"4fd52a34d9ba"));
  EXPECT_EQ(listed.out, plain.out);
}

// Encodes to standard output and pipes those samples into decode. The 16 hex digits are 8 bytes, a
// full DSSS token when no CRC takes room, and they include 00 and ff, which don't form text.
TEST_F(OndelTest, HexTokensRawOutputAndTextLines) {
  Result r = Run({"encode", "--crc", "0", "--hex", "00ff10203040a0b0", "-"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string raw = r.out;
  // Samples on standard input carry no header, so the rate has to be given. The feed writes
  // raw.size() bytes because the audio may contain zero bytes.
  r = Run({"decode", "--crc", "0", "-r", "44100", "-"},
          [&](FILE* in) { fwrite(raw.data(), 1, raw.size(), in); });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("token 00ff10203040a0b0"));
  EXPECT_THAT(r.out, HasSubstr("crc none"));
}

TEST_F(OndelTest, BadInputGetsAMessageAndExitStatusOne) {
  {
    std::ofstream(Path("text.wav")) << "this is not audio\n";
    std::ofstream(Path("empty.wav"));
  }
  ASSERT_EQ(Run({"encode", "--text", "ondel!", "--silence", "1", Path("good.wav")}).status, 0);
  const std::string good = ReadFile(Path("good.wav"));
  std::ofstream(Path("truncated.wav"), std::ios::binary) << good.substr(0, good.size() / 3);
  ASSERT_EQ(Run({"encode", "-m", "dtmf", "--text", "abc", "-r", "22050", Path("low.wav")}).status,
            0);
  std::string error;
  ASSERT_TRUE(WriteAudio(Path("header_only.wav"), 44100, 1, {}, "", &error)) << error;

  struct Case {
    std::vector<std::string> args;
    std::string says;
    std::string stdin_bytes;
  };
  float nan = std::nanf("");
  std::string nan_bytes(reinterpret_cast<const char*>(&nan), 4);
  const Case cases[] = {
      {{"decode", Path("text.wav")}, "not an audio file", ""},
      {{"decode", Path("empty.wav")}, "empty file", ""},
      {{"decode", Path("truncated.wav")}, "truncated", ""},
      {{"decode", Path("missing.wav")}, "No such file", ""},
      {{"decode", Path("low.wav")}, "unsupported sample rate 22050 Hz for dsss", ""},
      {{"decode", Path("low.wav")}, "rates that work: 44100, 48000", ""},
      {{"encode", "--text", "toolong!", Path("x.wav")}, "takes 6 message bytes", ""},
      {{"encode", "-m", "dtmf", "--text", "ab", Path("x.wav")}, "takes 3 message bytes", ""},
      {{"encode", "--hex", "abc", Path("x.wav")}, "odd number of hex digits", ""},
      {{"encode", "--text", "ondel!", Path("x.mp9")}, "unknown audio extension", ""},
      {{"decode", "--raw-format", "f32le", "-r", "48000", "-"}, "non-finite sample", "\0\0\0\0" + nan_bytes},
      {{"decode", "-r", "48000", "-"}, "ends inside a frame", std::string("\1\2\3", 3)},
      {{"decode", "-"}, "needs --rate", ""},
      {{"channel", "--speed", "500", Path("good.wav"), Path("x.wav")}, "speed must be below", ""},
      {{"decode", "--receiver-options=track-frame-period,track", Path("good.wav")},
       "unknown receiver option 'track'; known: track-frame-period,", ""},
      {{"scores", "--receiver-options=all,none", Path("good.wav")}, "'all' stands alone", ""},
      {{"decode", Path("header_only.wav")}, "holds no samples", ""},
      {{"decode", "-r", "48000", Path("good.wav")}, "-r 48000 is for raw input; ", ""},
      {{"decode", "-c", "2", Path("good.wav")}, "has 1 channel by its header", ""},
      {{"decode", dir_}, "a folder, not an audio file", ""},
      {{"scores", "-o", Path("no/such/folder/s.png"), Path("good.wav")}, "cannot write", ""},
      {{"scores", "-o", dir_, Path("good.wav")}, "is a folder", ""},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    const Result r = Run(c.args, [&](FILE* in) {
      fwrite(c.stdin_bytes.data(), 1, c.stdin_bytes.size(), in);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr(c.says));
    EXPECT_THAT(r.err, Not(HasSubstr("Check failed")));
  }
}

// Seconds of s16le noise at 44.1 kHz with a token every 20 s, written as
// it is made.
void FeedStream(FILE* in, int seconds, const std::vector<float>& token, int* fed = nullptr) {
  std::vector<int16_t> block(44100);
  uint32_t state = 1;
  for (int s = 0; s < seconds; ++s) {
    for (int16_t& v : block) {
      state = state * 1664525u + 1013904223u;
      v = static_cast<int16_t>(static_cast<int32_t>(state >> 16) % 600 - 300);
    }
    if (s % 20 == 10) {
      for (size_t i = 0; i < token.size() && i < block.size(); ++i) {
        block[i] = static_cast<int16_t>(block[i] + token[i]);
      }
    }
    if (fwrite(block.data(), 2, block.size(), in) != block.size() || fflush(in) != 0) return;
    if (fed != nullptr) *fed = s + 1;
  }
}

// Compares the peak memory of a short and a long run, so the program's fixed needs cancel out. The
// long run reads 200 s more, about 17.6 MB of 16-bit samples; the 8 MB margin at the end absorbs
// normal variation but not that input.
TEST_F(OndelTest, LongPipeStreamsInFlatMemory) {
  ModemOptions options;
  std::vector<float> token;
  std::string error;
  ASSERT_TRUE(EncodeToken(options, {'s', 't', 'r', 'e', 'a', 'm'}, 44100, &token, &error));
  // Turned down to leave headroom for the noise that FeedStream adds.
  for (float& v : token) v *= 0.2f;
  const std::vector<std::string> args = {"decode", "-r", "44100", "-"};
  const Result short_run = Run(args, [&](FILE* in) { FeedStream(in, 40, token); });
  // Six times the short run: enough that held input would show (240 s are
  // 21 MB as 16-bit samples, twice that as floats), short enough for the
  // test suite under an emulator.
  const Result long_run = Run(args, [&](FILE* in) { FeedStream(in, 240, token); });
  ASSERT_EQ(short_run.status, 0) << short_run.err;
  ASSERT_EQ(long_run.status, 0) << long_run.err;
  EXPECT_EQ(std::count(long_run.out.begin(), long_run.out.end(), '\n'), 12) << long_run.out;
  EXPECT_THAT(long_run.err, HasSubstr("12 tokens (12 with a good CRC) in 240.00 s"));
  // None of the input may stay.
  EXPECT_LT(long_run.max_rss_kb, short_run.max_rss_kb + 8 * 1024)
      << short_run.max_rss_kb << " kB for 40 s, " << long_run.max_rss_kb << " kB for 240 s";
}

// A reader that stops early, a full disk: the run ends at once and says so;
// nothing is lost without a word.
TEST_F(OndelTest, ClosedOrFullOutputEndsTheRun) {
  ModemOptions options;
  std::vector<float> token;
  std::string error;
  ASSERT_TRUE(EncodeToken(options, {'s', 't', 'r', 'e', 'a', 'm'}, 44100, &token, &error));
  for (float& v : token) v *= 0.2f;
  const int seconds = 240;  // a token every 20 s, the first at 10 s
  for (bool ignore_sigpipe : {false, true}) {
    SCOPED_TRACE(ignore_sigpipe ? "SIGPIPE ignored by the parent" : "SIGPIPE as by default");
    int in[2], out[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(out), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      close(in[1]);
      close(out[0]);
      signal(SIGPIPE, ignore_sigpipe ? SIG_IGN : SIG_DFL);
      execl(ONDEL_PROGRAM, ONDEL_PROGRAM, "decode", "--no-progress", "-r", "44100", "-",
            static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    signal(SIGPIPE, SIG_IGN);
    // The feeder counts the seconds the program took before it went away.
    int fed = 0;
    std::thread feeder([&] {
      FILE* f = fdopen(in[1], "wb");
      FeedStream(f, seconds, token, &fed);
      fclose(f);
    });
    // Like `head -1`: one line, then the pipe is closed.
    std::string line;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    feeder.join();
    EXPECT_THAT(line, HasSubstr("\"stream\""));
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), SIGPIPE);
    // It ended at the next token, not at the end of the stream.
    EXPECT_LT(fed, 60);
  }

  ASSERT_EQ(Run({"encode", "--text", "full!!", "--repeat", "2", Path("t.wav")}).status, 0);
  // The kernel's always-full device stands in for a full disk.
  const Result full = Run({"decode", Path("t.wav")}, nullptr, [] {
    const int fd = open("/dev/full", O_WRONLY);
    if (fd >= 0) dup2(fd, 1);
  });
  EXPECT_EQ(full.status, 1);
  EXPECT_THAT(full.err, HasSubstr("cannot write standard output: No space left on device"));
}

// What a run that found nothing says when the reason is plain.
TEST_F(OndelTest, NothingFoundSaysWhy) {
  ASSERT_EQ(Run({"encode", "--brisktone", "--text", "gated!", Path("g.wav")}).status, 0);
  const Result plain = Run({"decode", Path("g.wav")});
  EXPECT_EQ(plain.status, 0);
  EXPECT_EQ(plain.out, "");
  EXPECT_THAT(plain.err, HasSubstr("brisktone gate's waveform is heard at"));
  EXPECT_THAT(plain.err, HasSubstr("--brisktone"));
  const Result gated = Run({"decode", "--brisktone", Path("g.wav")});
  EXPECT_THAT(gated.out, HasSubstr("\"gated!\""));
  EXPECT_THAT(gated.err, Not(HasSubstr("heard at")));
}

// The README's table of exit statuses, against the program.
TEST_F(OndelTest, ExitStatusesAreTheReadmeTable) {
  const std::string readme = ReadFile(std::string(std::getenv("ONDEL_SOURCE_DIR")) + "/README.md");
  const size_t table = readme.find("| `ondel` exit status |");
  ASSERT_NE(table, std::string::npos) << "README has no exit status table";
  std::vector<int> documented;
  std::istringstream rows(readme.substr(table));
  std::string row;
  std::getline(rows, row);
  std::getline(rows, row);  // the rule under the heading
  while (std::getline(rows, row) && row.rfind("| ", 0) == 0) documented.push_back(std::stoi(row.substr(2)));
  EXPECT_EQ(documented, (std::vector<int>{0, 1, 141}));

  ASSERT_EQ(Run({"encode", "--text", "ondel!", Path("t.wav")}).status, 0);
  const struct {
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {{"decode", Path("t.wav")}, 0},
      {{"--help"}, 0},
      {{"decode", "--help"}, 0},
      {{}, 1},
      {{"frobnicate"}, 1},
      {{"decode", "-r", "abc", "-"}, 1},
      {{"decode", "--modem", "fsk", Path("t.wav")}, 1},
      {{"encode", "--repeat", "0", "--text", "ondel!", Path("x.wav")}, 1},
      {{"decode", Path("missing.wav")}, 1},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    EXPECT_EQ(Run(c.args).status, c.status);
  }
}

TEST_F(OndelTest, ScoresPlotOfOneRecording) {
  ASSERT_EQ(Run({"encode", "--text", "scores", "--repeat", "2", Path("t.wav")}).status, 0);
  const Result r = Run({"scores", Path("t.wav"), "-o", Path("scores.png")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr(" 2 tokens; wrote " + Path("scores.png")));
  EXPECT_EQ(ReadFile(Path("scores.png")).substr(0, 4), "\x89PNG");
  // "-" is standard output, and a name with a quote and a line break is a
  // name, never part of the plot script.
  const Result piped = Run({"scores", Path("t.wav"), "-o", "-"});
  ASSERT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(piped.out.substr(0, 4), "\x89PNG");
  const std::string odd = Path("it's\nset output 'x'.png");
  const Result named = Run({"scores", Path("t.wav"), "-o", odd});
  ASSERT_EQ(named.status, 0) << named.err;
  EXPECT_EQ(ReadFile(odd).substr(0, 4), "\x89PNG");
  EXPECT_EQ(ReadFile(Path("t.wav")).substr(0, 4), "RIFF");
}

// A separator at the end adds no empty field, and an empty line gives no fields. The reports' keys
// split into axis and value: "snr -15" becomes "snr" and "-15".
std::vector<std::string> Split(const std::string& line, char by) {
  std::vector<std::string> fields;
  std::stringstream s(line);
  std::string field;
  while (std::getline(s, field, by)) fields.push_back(field);
  return fields;
}

// The fields of a results.csv line; fields in double quotes may hold commas.
std::vector<std::string> CsvFields(const std::string& line) {
  // Starts with one empty field that characters are appended to, so an empty line yields one
  // field.
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    // Inside quotes a doubled quote stands for one quote character. The line a,"x,""y""",b gives
    // the fields a, then x,"y" and then b. This test has to come before the plain quote below,
    // which would otherwise end the quoted part.
    if (quoted && c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
      fields.back() += '"';
      ++i;
    } else if (c == '"') {
      // A single quote opens or closes the quoted part and is not kept.
      quoted = !quoted;
    } else if (c == ',' && !quoted) {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

// The rows of a report's results.csv, after checking its header.
std::vector<std::vector<std::string>> ReadResults(const std::string& folder) {
  // Rows are read line by line, so a quoted field may hold commas but no line breaks.
  std::stringstream csv(ReadFile(folder + "/results.csv"));
  std::string line;
  std::getline(csv, line);
  EXPECT_EQ(line,
            "modem,axis,value,trial,seed,message,decoded,other_tokens,part,drr,receiver_options,"
            "commands");
  std::vector<std::vector<std::string>> rows;
  while (std::getline(csv, line)) {
    rows.push_back(CsvFields(line));
    EXPECT_EQ(rows.back().size(), 12u) << line;
    // A short row has already failed the expectation; padding it to 12 lets callers index the
    // columns without reading past the end.
    rows.back().resize(12);
  }
  return rows;
}

void ExpectPngs(const std::string& folder, const std::vector<std::string>& names) {
  for (const std::string& png : names) {
    EXPECT_EQ(ReadFile(folder + "/" + png).substr(0, 4), "\x89PNG") << png;
  }
}

// A speech-like interferer: a 150 Hz voice with harmonics to 3 kHz,
// syllables at 4 Hz.
void WriteSpeech(const std::string& path) {
  const int rate = 16000;
  std::vector<float> voice(rate * 2);
  for (size_t i = 0; i < voice.size(); ++i) {
    const double t = static_cast<double>(i) / rate;
    double v = 0;
    // Harmonics 1 to 19, up to 2850 Hz, each weaker by its number. Their sum stays below 2, so the
    // factor of 4000 keeps peaks under 8000, well inside the 16-bit range.
    for (int h = 1; h * 150 < 3000; ++h) v += std::sin(2 * M_PI * 150 * h * t) / h;
    // The second sine moves the loudness between silence and full level four times a second.
    voice[i] = static_cast<float>(4000 * v * (0.5 + 0.5 * std::sin(2 * M_PI * 4 * t)));
  }
  std::string error;
  ASSERT_TRUE(WriteAudio(path, rate, 1, voice, "", &error)) << error;
}

// Runs a small report, then repeats some of its trials through the separate commands and
// recomputes its table from the CSV. The report, its CSV and the commands have to agree on each
// trial that is repeated.
TEST_F(OndelTest, ReportOnASmallSweepAgreesWithADirectDecode) {
  WriteSpeech(Path("speech.wav"));

  const std::string out = Path("report");
  Result r = Run({"report", "-o", out, "--tokens", "3", "--axes", "snr,speech", "--snr", "-15,10",
           "--speech", "0", "--speech-file", Path("speech.wav"), "--idle-seconds", "3"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("wrote " + out + "/report.md"));
  ExpectPngs(out, {"decode_rate_snr.png", "decode_rate_speech.png", "false_tokens.png",
                   "realtime.png"});
  const std::string report = ReadFile(out + "/report.md");

  // Each trial again through the three commands, as the report says.
  // "axis value" -> modem -> (decoded, trials)
  std::map<std::string, std::map<std::string, std::pair<int, int>>> points;
  int checked = 0;
  for (const std::vector<std::string>& f : ReadResults(out)) {
    const std::string line = f[0] + "," + f[1] + "," + f[2] + "," + f[3];
    EXPECT_EQ(f[8], "main");
    EXPECT_EQ(f[10], "none");
    // Counted before the skip below, so the rates cover all three trials although only trial 0 is
    // run again.
    auto& point = points[f[1] + " " + f[2]][f[0]];
    point.first += f[6] == "1";
    ++point.second;
    // One trial per point keeps the test short.
    if (f[3] != "0") continue;
    SCOPED_TRACE(line);
    ASSERT_EQ(Run({"encode", "-m", f[0], "--hex", f[5], "--silence", "0.5", "--format", "float",
                   Path("sent.wav")}).status, 0);
    // The seed comes from the row, and the other settings have to match what the report used, or
    // the noise and the outcome could differ.
    std::vector<std::string> channel = {"channel", "--seed", f[4], "--drr", "3", "--format",
                                        "float"};
    if (f[1] == "snr") {
      channel.insert(channel.end(), {"--snr", f[2]});
    } else {
      // On the speech axis the value is the interferer's level, while the noise stays at 20 dB.
      channel.insert(channel.end(), {"--snr", "20", "--mix", Path("speech.wav"), "--mix-db", f[2]});
    }
    channel.insert(channel.end(), {Path("sent.wav"), Path("heard.wav")});
    ASSERT_EQ(Run(channel).status, 0);
    r = Run({"decode", "-m", f[0], "--json", Path("heard.wav")});
    ASSERT_EQ(r.status, 0);
    const bool decoded = r.out.find("\"token\":\"" + f[5] + "\"") != std::string::npos &&
                         r.out.find("\"crc\":\"ok\"") != std::string::npos;
    // Misses count as well: a trial the report lists as not decoded must fail here too.
    EXPECT_EQ(decoded, f[6] == "1") << r.out;
    ++checked;
  }
  EXPECT_EQ(checked, 6);  // 2 modems, 2 SNRs and 1 speech level
  // The tables show the CSV's rates, one row per point: value, dsss, dtmf.
  ASSERT_EQ(points.size(), 3u);
  for (const auto& [key, modems] : points) {
    // With 2 of 3 decoded by DSSS and 3 of 3 by DTMF at -15 dB, this builds "| -15 | 67 % | 100 %
    // |". The rounding has to match the report's own.
    std::string row = "| " + Split(key, ' ')[1] + " |";
    for (const char* modem : {"dsss", "dtmf"}) {
      // at() throws if a modem has no rows for this point, so a gap can't pass as a rate of zero.
      const auto& [decoded, trials] = modems.at(modem);
      EXPECT_EQ(trials, 3);
      row += " " + std::to_string(static_cast<int>(std::lround(100.0 * decoded / trials))) + " % |";
    }
    EXPECT_THAT(report, HasSubstr(row)) << key;
  }
  EXPECT_THAT(report, HasSubstr("| dsss | noise | 3 |"));
}

// The receivers part: every recording decoded by both receivers, the tables
// showing the CSV's rates, and a row's own commands repeating its decode.
TEST_F(OndelTest, ReceiversReportAgreesWithItsCsvAndCommands) {
  WriteSpeech(Path("speech.wav"));
  const std::string out = Path("receivers");
  Result r = Run({"report", "-o", out, "--axes", "none", "--receivers", "--modems", "dsss",
                  "--receiver-axes", "speed,snr2", "--receivers-speed", "0.5,1", "--receivers-snr2",
                  "-15", "--receiver-tokens", "2", "--receiver-options",
                  "track-frame-period,select-signal-frames", "--idle-seconds", "1",
                  "--false-seconds", "1", "--speech-file", Path("speech.wav"), "--jobs", "2"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("receivers: 6 recordings (2 per point)"));
  ExpectPngs(out, {"receivers_speed.png", "receivers_snr2.png", "receivers_decode_speed.png"});
  const std::string report = ReadFile(out + "/report.md");
  // "axis value" -> receiver -> (decoded, trials); seed -> receivers seen.
  std::map<std::string, std::map<std::string, std::pair<int, int>>> points;
  std::map<std::string, std::vector<std::string>> by_seed;
  int repeated = 0;
  for (const std::vector<std::string>& f : ReadResults(out)) {
    SCOPED_TRACE(f[11]);
    EXPECT_EQ(f[8], "receivers");
    auto& point = points[f[1] + " " + f[2]][f[10]];
    point.first += f[6] == "1";
    ++point.second;
    by_seed[f[4]].push_back(f[10]);
    // The first recording at 1 m/s, by both receivers, again through the
    // row's own commands.
    if (f[2] != "1" || f[3] != "0") continue;
    std::stringstream commands(f[11]);
    std::string word;
    std::vector<std::string> args;
    auto run = [&] {
      ASSERT_EQ(args.at(0), "ondel");
      args.erase(args.begin());
      r = Run(args);
      ASSERT_EQ(r.status, 0) << r.err;
      args.clear();
    };
    while (commands >> word) {
      if (word == "&&") {
        run();
      } else {
        args.push_back(word == "sent.wav" || word == "heard.wav" ? Path(word) : word);
      }
    }
    args.insert(args.begin() + 2, "--json");
    run();
    const bool decoded = r.out.find("\"token\":\"" + f[5] + "\"") != std::string::npos &&
                         r.out.find("\"crc\":\"ok\"") != std::string::npos;
    EXPECT_EQ(decoded, f[6] == "1") << r.out;
    ++repeated;
  }
  EXPECT_EQ(repeated, 2);
  for (const auto& [seed, receivers] : by_seed) {
    EXPECT_EQ(receivers, (std::vector<std::string>{
                             "none", "track-frame-period,select-signal-frames"})) << seed;
  }
  ASSERT_EQ(points.size(), 3u);
  for (const auto& [key, receivers] : points) {
    std::string row = "| " + Split(key, ' ')[1] + " |";
    for (const char* receiver : {"none", "track-frame-period,select-signal-frames"}) {
      const auto& [decoded, trials] = receivers.at(receiver);
      EXPECT_EQ(trials, 2);
      row += " " + std::to_string(decoded * 50) + " % |";
    }
    EXPECT_THAT(report, HasSubstr(row)) << key;
  }
  // The false-token table (1 s each of noise, speech, music and held chords) and a
  // decoder speed row per option.
  EXPECT_THAT(report, HasSubstr("| dsss | with options | all | 4 |"));
  EXPECT_THAT(report, HasSubstr("| dsss | track-frame-period |"));
  EXPECT_THAT(report, HasSubstr("| dsss | select-signal-frames |"));
}

}  // namespace
}  // namespace ondel
