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

enum class Axis { kSnr, kSpeed, kClockPpm, kRt60, kInterferer };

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
  double idle_seconds = 60;        // noise-only and speech-only input
};

// The defaults: SNR 20 dB white noise, a dry room, no motion, no clock
// offset, and the axes below.
SweepSettings DefaultSweep();

struct Trial {
  SweepModem modem;
  Axis axis;
  double value;
  int index;        // within its point
  uint64_t seed;    // of the message and the channel
  std::vector<uint8_t> message;
  bool decoded = false;
  int other_tokens = 0;  // reported tokens that are not the message
};

struct IdleResult {
  SweepModem modem;
  std::string input;     // "noise" or "speech"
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

// Runs one trial; false with |error| set when it cannot be built.
bool RunTrial(const SweepSettings& settings, Trial* trial, std::string* error);

// Every trial of every modem and axis; |progress| is told after each.
bool RunSweep(const SweepSettings& settings, std::vector<Trial>* trials,
              const std::function<void(size_t done, size_t total)>& progress,
              std::string* error);

// Noise-only and speech-only input through each modem's decoder.
std::vector<IdleResult> RunIdle(const SweepSettings& settings);

// The command lines that repeat |trial| (files in the current folder).
std::string ReproduceCommands(const SweepSettings& settings, const Trial& trial);

}  // namespace ondel

#endif  // TOOLS_ONDEL_SWEEP_H_
