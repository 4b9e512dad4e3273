/*
 * Exercises the sweep runner end to end: seeded trials go through the simulated channel and the
 * decoders, and the checks cover what was decoded and the command text that repeats it. The first
 * tests pin single trials, the channel of one axis and the fan-out of one recording to two
 * receivers. The last two look at the synthetic music: that it depends on its seed and reaches
 * high frequencies, and that held chords give no token with a good CRC. As messages, music and
 * channel noise come from fixed seeds, a failing case can be run again with the same input.
 */
#include "tools/ondel/sweep.h"

#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "testing/temp_dir.h"
#include "tools/ondel/audio_io.h"
#include "tools/ondel/stream_decoder.h"
#include "tools/ondel/token_encoder.h"

namespace ondel {
namespace {

using ::testing::HasSubstr;

// The value 10 replaces the SNR of the defaults, so the commands must say 10 and not 20. RunTrial
// fills in the message from the seed alone, which is why TrialMessage with the same modem options
// and 42 must give the same bytes.
TEST(SweepTest, EveryReceiverDecodesAQuietTrialAndNamesItsCommands) {
  const SweepSettings settings = DefaultSweep();
  for (SweepModem modem : {SweepModem::kDsss, SweepModem::kDtmf, SweepModem::kBrisktone}) {
    SCOPED_TRACE(SweepModemName(modem));
    Trial trial;
    trial.modem = modem;
    trial.axis = Axis::kSnr;
    trial.value = 10;
    trial.seed = 42;
    std::string error;
    ASSERT_TRUE(RunTrial(settings, &trial, &error)) << error;
    EXPECT_TRUE(trial.decoded);
    EXPECT_EQ(trial.other_tokens, 0);
    EXPECT_EQ(trial.message, TrialMessage(SweepModemOptions(modem), 42));
    const std::string commands = ReproduceCommands(settings, trial);
    EXPECT_THAT(commands, HasSubstr("--seed 42 --snr 10 "));
    // The gated receiver has no modem name of its own on the command line: it is the DSSS modem
    // plus a flag.
    if (modem == SweepModem::kBrisktone) {
      EXPECT_THAT(commands, HasSubstr("-m dsss --brisktone"));
    }
  }
}

// The base SNR is moved from its default of 20 to 15, so a channel built from fresh defaults
// instead of settings.base would fail here. The second channel comes from the same settings and
// must be back at speed 0: sweeping one axis leaves no trace in the next.
TEST(SweepTest, TheSweptAxisAloneLeavesTheBase) {
  SweepSettings settings = DefaultSweep();
  settings.base.snr_db = 15;
  const acoustic_channel::ChannelParams speed = TrialChannel(settings, Axis::kSpeed, 1.5, 7);
  EXPECT_EQ(speed.speed, 1.5);
  EXPECT_EQ(speed.snr_db, 15);
  EXPECT_EQ(speed.seed, 7u);
  const acoustic_channel::ChannelParams speech = TrialChannel(settings, Axis::kInterferer, -3, 7);
  EXPECT_EQ(speech.interferer_db, -3);
  EXPECT_EQ(speech.speed, 0);
  SweepModem modem;
  EXPECT_TRUE(ParseSweepModem("brisktone", &modem));
  EXPECT_EQ(modem, SweepModem::kBrisktone);
  EXPECT_FALSE(ParseSweepModem("fsk", &modem));
}

// Checks both the fan-out and the flags of the axes that need more than one value. The order of
// the results matters: the standard receiver comes first and the improved one second, as the
// out[0] and out[1] checks rely on. Whether the token was decoded is not asked, since a point such
// as -10 dB may well lose it.
TEST(SweepTest, ReceiverAxesNameTheirChannelInTheCommands) {
  audio_ondelnet::ReceiverOptions improved;
  improved.track_frame_period = true;
  SweepSettings settings = ReceiverSweep(improved);
  // The music axis needs samples to mix in and a path to print. The path is only text for the
  // commands here; the test writes no such file.
  settings.music = SyntheticMusic(settings.rate, 2, 1);
  settings.music_path = "music.wav";
  const struct {
    Axis axis;
    double value, drr;
    const char* says;
  } cases[] = {
      {Axis::kEcho, 0.4, -5, "--rt60 0.4 --drr -5 "},
      {Axis::kSnrTwice, -10, 3, "--repeat 2 --gap 0 "},
      {Axis::kMusic, 0, 3, "--mix music.wav --mix-db 0 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(InfoOf(c.axis).name);
    Trial trial;
    trial.modem = SweepModem::kDsss;
    trial.axis = c.axis;
    trial.value = c.value;
    trial.drr = c.drr;
    trial.index = 0;
    trial.seed = 3;
    std::vector<Trial> out;
    std::string error;
    ASSERT_TRUE(RunTrialReceivers(settings, trial, &out, &error)) << error;
    ASSERT_EQ(out.size(), 2u);
    // Equal messages show that both receivers were given the same token, so a difference between
    // them is due to the receiver.
    EXPECT_EQ(out[0].message, out[1].message);
    EXPECT_FALSE(out[0].receiver.track_frame_period);
    EXPECT_TRUE(out[1].receiver.track_frame_period);
    EXPECT_EQ(out[1].drr, c.drr);
    EXPECT_THAT(ReproduceCommands(settings, out[1]), HasSubstr(c.says));
    EXPECT_THAT(ReproduceCommands(settings, out[1]),
                HasSubstr("--receiver-options track-frame-period heard.wav"));
    // The standard receiver is named too: decode's default is every option.
    EXPECT_THAT(ReproduceCommands(settings, out[0]),
                HasSubstr("-m dsss --receiver-options none heard.wav"));
  }
}

TEST(SweepTest, SyntheticMusicIsSeededAndReachesTheDsssBand) {
  const acoustic_channel::Audio a = SyntheticMusic(44100, 1, 5);
  EXPECT_EQ(a.samples, SyntheticMusic(44100, 1, 5).samples);
  EXPECT_NE(a.samples, SyntheticMusic(44100, 1, 6).samples);
  ASSERT_EQ(a.frames(), 44100);
  // Energy of the second difference (a crude high-pass) against the whole:
  // the hi-hat keeps some above 15 kHz, where the DSSS token lives.
  double all = 0, high = 0;
  // Starts at 2 because the difference needs two earlier samples. Its gain at frequency f is 4
  // sin²(pi f / rate): at 44100 Hz about 3.1 for 15 kHz but 0.011 for 740 Hz. Squared, a 740 Hz
  // tone alone would give a ratio near 0.0001, far below the limit of 0.01.
  for (size_t i = 2; i < a.samples.size(); ++i) {
    const double d = a.samples[i] - 2.0 * a.samples[i - 1] + a.samples[i - 2];
    all += static_cast<double>(a.samples[i]) * a.samples[i];
    high += d * d;
  }
  EXPECT_GT(high / all, 0.01);
}

TEST(SweepTest, HeldChordsOnTheLowestDtmfTonesAreNoTokens) {
  // F#5 and G#5 are the tones of DTMF symbol 0 and their third harmonics
  // the spacer's: a chord of them held after speech read as the spacer and
  // eight symbols 0, the all-zero token, whose CRC is 0 as well. With the
  // receiver options, 30 s of seeds 9 and 46 made it from a chord held on,
  // 150 s of seeds 1041 and 1050 from slots of a chord the folding
  // stitched into a run.
  const std::string dir = ondel_testing::MakeTempDir("sweep_test");
  ASSERT_FALSE(dir.empty());
  SweepSettings settings;
  settings.modems = {SweepModem::kDtmf};
  audio_ondelnet::ReceiverOptions options;
  options.dtmf_common_tone_level = true;
  settings.receivers = {audio_ondelnet::ReceiverOptions(), options};
  settings.jobs = 4;
  std::string error;
  ASSERT_TRUE(MakeSpeech(dir + "/speech.wav", &error)) << error;
  ASSERT_TRUE(ReadAllAudio(dir + "/speech.wav", RawInput(), &settings.speech.samples,
                           &settings.speech.rate, &settings.speech.channels, &error))
      << error;
  // The speech is in memory by now, so the folder can go before the long decoding runs.
  ondel_testing::RemoveTree(dir);
  // Having music set is what makes RunIdle add the music and chord inputs. The chords are
  // generated separately from the seed and idle_seconds, so one second is enough here.
  settings.music = SyntheticMusic(settings.rate, 1, 1);
  for (const auto& [seed, seconds] : {std::make_pair(9, 30), std::make_pair(46, 30),
                                     std::make_pair(1041, 150), std::make_pair(1050, 150)}) {
    settings.seed = seed;
    settings.idle_seconds = seconds;
    int chords = 0;
    for (const IdleResult& r : RunIdle(settings)) {
      SCOPED_TRACE(r.input + " seed " + std::to_string(seed) + " receiver options " +
                   audio_ondelnet::ReceiverOptionNames(r.receiver));
      // Holds for noise, speech and music as well as chords. Tokens with a bad CRC are allowed.
      EXPECT_EQ(r.good_crc, 0);
      chords += r.input == "chords";
    }
    // One modem, two receivers and one CRC length make two chord results. Without this count the
    // loop would also pass if the chord input were never run.
    EXPECT_EQ(chords, 2);
  }

  // The all-zero token itself is found, in noise and in rooms, by both.
  ModemOptions dtmf = SweepModemOptions(SweepModem::kDtmf);
  // The counterpart to the chord check: a receiver that simply refused all-zero tokens would pass
  // above and fail here. One clean burst is encoded once and reused for all rooms.
  acoustic_channel::Audio sent;
  sent.rate = 44100;
  double token_seconds = 0;
  ASSERT_TRUE(EncodeBroadcast(dtmf, {0, 0, 0}, 44100, 0.5, 1, 0, &sent.samples, &token_seconds,
                              &error))
      << error;
  struct Room {
    double rt60, drr_db, snr_db;
  };
  // Five rooms, three seeds and two receivers make 30 decodes. The negative DRR is the room where
  // the echoes are stronger than the direct sound.
  for (const Room& room : {Room{0, 10, 0}, Room{0.3, 5, 10}, Room{0.4, 0, 20}, Room{0.4, -5, 20}, Room{0.8, 0, 20}}) {
    for (uint64_t seed : {2, 3, 4}) {
      acoustic_channel::ChannelParams p;
      p.seed = seed;
      p.rt60 = room.rt60;
      p.drr_db = room.drr_db;
      p.snr_db = room.snr_db;
      // Made once per room and seed, outside the receiver loop, so both receivers hear identical
      // samples.
      const acoustic_channel::Audio heard = acoustic_channel::ApplyChannel(sent, p);
      for (const audio_ondelnet::ReceiverOptions& receiver : settings.receivers) {
        SCOPED_TRACE(testing::Message() << "RT60 " << room.rt60 << " DRR " << room.drr_db
                                        << " SNR " << room.snr_db << " seed " << seed << " "
                                        << audio_ondelnet::ReceiverOptionNames(receiver));
        dtmf.receiver = receiver;
        bool found = false;
        for (const DecodedToken& t : DecodeAll(dtmf, heard.rate, 1, heard.samples)) {
          // One matching token is enough; further tokens in the same recording do not fail the
          // test.
          found |= t.crc == CrcStatus::kOk && t.message == std::vector<uint8_t>(3, 0);
        }
        EXPECT_TRUE(found);
      }
    }
  }
}

}  // namespace
}  // namespace ondel
