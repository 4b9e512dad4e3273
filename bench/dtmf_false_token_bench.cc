// Tokens that were never sent yet pass the CRC, from the DTMF receiver (the
// default one and the one with its receiver options) over hours of input
// without any token: white noise, speech, synthetic music and held chords on
// the plan's lowest tones that change to speech (HeldChordMusic), decoded as
// `ondel decode` does (5-byte tokens, 3 message bytes and the CRC).
//
// Usage: dtmf_false_token_bench SPEECH.wav [minutes [jobs]]
//   SPEECH.wav: a speech recording, for example
//     espeak-ng -s 160 -w speech.wav "some text"   (Debian package espeak-ng)
//   minutes: of audio per receiver, in 10-minute seeded runs of 2.5 minutes
//     of each input (default 180, three hours).
// Prints each run's tokens, then the totals per receiver and input; exits 1
// when any token passed its CRC.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "tools/ondel/audio_io.h"
#include "tools/ondel/sweep.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s SPEECH.wav [minutes [jobs]]\n", argv[0]);
    return 2;
  }
  const double minutes = argc > 2 ? std::atof(argv[2]) : 180.0;
  const int jobs = argc > 3 ? std::atoi(argv[3]) : 4;
  ondel::SweepSettings settings;
  settings.modems = {ondel::SweepModem::kDtmf};
  audio_ondelnet::ReceiverOptions options;
  options.dtmf_common_tone_level = true;
  settings.receivers = {audio_ondelnet::ReceiverOptions(), options};
  settings.idle_crc_bytes = {2};
  settings.jobs = jobs;
  settings.idle_seconds = 150;
  std::string error;
  if (!ondel::ReadAllAudio(argv[1], ondel::RawInput(), &settings.speech.samples,
                           &settings.speech.rate, &settings.speech.channels, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  const int runs = static_cast<int>(minutes / 10.0 + 0.5);
  std::printf("DTMF false tokens: %d runs of 150 s each of noise, speech, music and held "
              "chords, per receiver\n", runs);
  // (receiver, input) -> seconds, tokens reported, tokens passing the CRC.
  std::map<std::pair<std::string, std::string>, std::vector<double>> totals;
  int passed = 0;
  for (int run = 0; run < runs; ++run) {
    settings.seed = 1000 + static_cast<uint64_t>(run);
    settings.music = ondel::SyntheticMusic(settings.rate, settings.idle_seconds, settings.seed);
    for (const ondel::IdleResult& r : ondel::RunIdle(settings)) {
      const std::string receiver = audio_ondelnet::ReceiverOptionNames(r.receiver);
      std::vector<double>& t = totals[{receiver, r.input}];
      t.resize(3);
      t[0] += r.seconds;
      t[1] += r.tokens;
      t[2] += r.good_crc;
      passed += r.good_crc;
      if (r.good_crc > 0) {
        std::printf("  run %d (seed %llu): %s on %s: %d tokens passed the CRC\n", run,
                    static_cast<unsigned long long>(settings.seed), receiver.c_str(),
                    r.input.c_str(), r.good_crc);
      }
    }
    std::printf("run %d of %d done, %d passing so far\n", run + 1, runs, passed);
    std::fflush(stdout);
  }
  std::printf("%-24s %-8s %9s %9s %9s\n", "receiver options", "input", "seconds", "reported",
              "good CRC");
  for (const auto& [key, t] : totals) {
    std::printf("%-24s %-8s %9.0f %9.0f %9.0f\n", key.first.c_str(), key.second.c_str(), t[0],
                t[1], t[2]);
  }
  return passed > 0 ? 1 : 0;
}
