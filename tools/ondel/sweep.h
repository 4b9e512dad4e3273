// Sweeps of the modem through the acoustic channel: each point of an axis
// sends a number of random tokens, one recording each, through the channel
// with its own seed and decodes them; a token counts as decoded when the
// decoder reports its message with a good CRC. Every trial is described by
// what `ondel encode`, `ondel channel` and `ondel decode` need to repeat it.
#ifndef TOOLS_ONDEL_SWEEP_H_
#define TOOLS_ONDEL_SWEEP_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/channel/acoustic_channel.h"
#include "tools/ondel/modem_options.h"

namespace ondel {

// kEcho crosses its RT60 points with SweepSettings::echo_drr; kSnrTwice
// sends the token twice, back to back; kMusic mixes in SweepSettings::music.
enum class Axis { kSnr, kSpeed, kClockPpm, kRt60, kInterferer, kEcho, kSnrTwice, kMusic };

// The receivers a sweep can measure: the two modems at their defaults, and
// the DSSS decoder behind the brisktone gate (with the waveform it is tuned
// to).
enum class SweepModem { kDsss, kDtmf, kBrisktone };
// "dsss", "dtmf", "brisktone".
const char* SweepModemName(SweepModem modem);
// False for any other name.
bool ParseSweepModem(const std::string& name, SweepModem* modem);
// The modem options of |modem| (for the modem flags of the commands).
ModemOptions SweepModemOptions(SweepModem modem);

struct AxisInfo {
  Axis axis;
  const char* name;   // in file names and the CSV
  const char* label;  // on plots
};
const std::vector<AxisInfo>& Axes();
const AxisInfo& InfoOf(Axis axis);

struct SweepSettings {
  std::vector<SweepModem> modems = {SweepModem::kDsss, SweepModem::kDtmf};
  int rate = 44100;
  int tokens_per_point = 10;
  uint64_t seed = 1;
  double silence = 0.5;  // s around every burst
  // The conditions of the axes not being swept.
  acoustic_channel::ChannelParams base;
  std::vector<std::pair<Axis, std::vector<double>>> axes;
  acoustic_channel::Audio speech;  // the interferer of its axis
  std::string speech_path;         // where it was read from
  acoustic_channel::Audio music;   // the interferer of kMusic
  std::string music_path;          // where it was written
  std::vector<double> echo_drr = {10, 5, 0, -5, -10};  // dB, the kEcho grid
  // Every recording is decoded by each of these receivers (one Trial each).
  std::vector<audio_ondelnet::ReceiverOptions> receivers = {audio_ondelnet::ReceiverOptions()};
  double idle_seconds = 60;        // noise-only, speech-only (and music-only) input
  // Input without tokens is decoded with these CRC lengths (0: every token
  // reported is one the application would take).
  std::vector<int> idle_crc_bytes = {2};
  int jobs = 1;                    // trials decoded at once
};

// The defaults: SNR 20 dB white noise, a dry room, no motion, no clock
// offset, and the axes below.
SweepSettings DefaultSweep();

// The receivers part of the report: the standard receiver beside the one
// with |improved| on, at 10 dB SNR white noise, over speed 0 to 1.2 m/s,
// echo (RT60 0.3 to 1 s by DRR +10 to -10 dB), SNR for one token and for
// two, speech and music levels.
SweepSettings ReceiverSweep(const audio_ondelnet::ReceiverOptions& improved);

// Writes 16 s of synthetic speech (espeak-ng reading a station
// announcement) to |path|; false with |error| set when it cannot.
bool MakeSpeech(const std::string& path, std::string* error);

// |seconds| of music-like audio at |rate|: chords of harmonic tones on a
// beat, a kick and hi-hat noise bursts that reach the DSSS band. Seeded.
acoustic_channel::Audio SyntheticMusic(int rate, double seconds, uint64_t seed);

// |seconds| of music that holds chords for seconds, as organs, pads and
// sustained strings do, on the pairs of notes the DTMF plan's lowest tones
// sit on (F#5 and G#5 above all: 740 and 830.6 Hz, whose third harmonics
// are the spacer's two tones), in 3 s stretches that change, in turn with
// |speech| (at |rate|; none when empty), to speech and from chords into
// speech. Seeded. A receiver that takes a held chord for symbols reports
// the all-zero token, whose CRC is 0.
acoustic_channel::Audio HeldChordMusic(int rate, double seconds, uint64_t seed,
                                       const std::vector<float>& speech);

struct Trial {
  SweepModem modem;
  Axis axis;
  double value;
  double drr = 0;   // dB of the room, for kEcho the point's second value
  int index;        // within its point
  uint64_t seed;    // of the message and the channel
  std::vector<uint8_t> message;
  bool decoded = false;
  int other_tokens = 0;  // reported tokens that are not the message
  audio_ondelnet::ReceiverOptions receiver;  // what decoded it
};

struct IdleResult {
  SweepModem modem;
  audio_ondelnet::ReceiverOptions receiver;
  int crc_bytes = 2;
  std::string input;     // "noise", "speech", "music" or "chords"
  double seconds = 0;
  int tokens = 0;        // all reported tokens
  int good_crc = 0;      // of which with a good CRC
  double decode_wall = 0;  // s spent decoding
};

// The channel of a trial.
acoustic_channel::ChannelParams TrialChannel(const SweepSettings& settings, Axis axis,
                                             double value, uint64_t seed);

// The random message of a trial.
std::vector<uint8_t> TrialMessage(const ModemOptions& options, uint64_t seed);

// Runs one trial with trial->receiver; false with |error| set when it
// cannot be built.
bool RunTrial(const SweepSettings& settings, Trial* trial, std::string* error);

// One recording of |trial| decoded by each of settings.receivers: a copy of
// |trial| per receiver appended to |out|.
bool RunTrialReceivers(const SweepSettings& settings, const Trial& trial,
                       std::vector<Trial>* out, std::string* error);

// The recordings of a sweep in the order RunSweep makes them, each with its
// modem, axis, point, index and seed (message and receiver not yet set):
// what RunTrialReceivers takes, so the trials can be run anywhere, in any
// order, with the same results.
std::vector<Trial> SweepRecordings(const SweepSettings& settings);

// Every trial of every modem and axis, by every receiver (settings.jobs at
// a time; the results do not depend on it); |progress| is told after each
// recording, from one thread at a time.
bool RunSweep(const SweepSettings& settings, std::vector<Trial>* trials,
              const std::function<void(size_t done, size_t total)>& progress,
              std::string* error);

// Noise-only, speech-only and (when settings.music is set) music-only and
// held-chord input (HeldChordMusic with the speech) through each modem's
// decoder, for every receiver and CRC length;
// settings.jobs at a time (decode_wall is then shared with the others'
// work); |progress| (may be empty) is told after each.
std::vector<IdleResult> RunIdle(const SweepSettings& settings,
                                const std::function<void(size_t done, size_t total)>& progress =
                                    nullptr);

// The command lines that repeat |trial| (files in the current folder).
std::string ReproduceCommands(const SweepSettings& settings, const Trial& trial);

}  // namespace ondel

#endif  // TOOLS_ONDEL_SWEEP_H_
