#include "tools/ondel/sweep.h"

#include <chrono>
#include <cmath>
#include <sstream>

#include "tools/ondel/stream_decoder.h"
#include "tools/ondel/token_encoder.h"
#include "tools/ondel/token_text.h"

namespace ondel {

const std::vector<AxisInfo>& Axes() {
  static const std::vector<AxisInfo> axes = {
      {Axis::kSnr, "snr", "SNR, dB (white noise)"},
      {Axis::kSpeed, "speed", "relative speed, m/s (positive: approaching)"},
      {Axis::kClockPpm, "clock", "clock offset, ppm"},
      {Axis::kRt60, "rt60", "room RT60, s"},
      {Axis::kInterferer, "speech", "speech level relative to the signal, dB"},
  };
  return axes;
}

const AxisInfo& InfoOf(Axis axis) {
  for (const AxisInfo& info : Axes()) {
    if (info.axis == axis) return info;
  }
  return Axes()[0];
}

SweepSettings DefaultSweep() {
  SweepSettings s;
  s.base.snr_db = 20;
  s.base.drr_db = 3;
  s.axes = {
      {Axis::kSnr, {-20, -15, -10, -5, 0, 5, 10}},
      {Axis::kSpeed, {-2, -1, -0.5, 0, 0.5, 1, 2}},
      {Axis::kClockPpm, {0, 100, 500, 1000, 2000, 5000}},
      {Axis::kRt60, {0, 0.2, 0.4, 0.7, 1.0}},
      {Axis::kInterferer, {-10, 0, 10, 20}},
  };
  return s;
}

acoustic_channel::ChannelParams TrialChannel(const SweepSettings& settings, Axis axis,
                                             double value, uint64_t seed) {
  acoustic_channel::ChannelParams p = settings.base;
  p.seed = seed;
  switch (axis) {
    case Axis::kSnr: p.snr_db = value; break;
    case Axis::kSpeed: p.speed = value; break;
    case Axis::kClockPpm: p.clock_ppm = value; break;
    case Axis::kRt60: p.rt60 = value; break;
    case Axis::kInterferer: p.interferer_db = value; break;
  }
  return p;
}

std::vector<uint8_t> TrialMessage(const ModemOptions& options, uint64_t seed) {
  // Its own stream, apart from the channel's use of the seed.
  acoustic_channel::Random random(seed ^ 0x6d657373616765ULL);
  std::vector<uint8_t> message(static_cast<size_t>(MessageBytes(options)));
  for (uint8_t& b : message) b = static_cast<uint8_t>(random.Next() >> 56);
  return message;
}

namespace {

}  // namespace

const char* SweepModemName(SweepModem modem) {
  switch (modem) {
    case SweepModem::kDsss: return "dsss";
    case SweepModem::kDtmf: return "dtmf";
    case SweepModem::kBrisktone: return "brisktone";
  }
  return "dsss";
}

bool ParseSweepModem(const std::string& name, SweepModem* modem) {
  for (SweepModem m : {SweepModem::kDsss, SweepModem::kDtmf, SweepModem::kBrisktone}) {
    if (name == SweepModemName(m)) {
      *modem = m;
      return true;
    }
  }
  return false;
}

ModemOptions SweepModemOptions(SweepModem modem) {
  ModemOptions options;
  options.modem = modem == SweepModem::kDtmf ? Modem::kDtmf : Modem::kDsss;
  options.brisktone = modem == SweepModem::kBrisktone;
  return options;
}

bool RunTrial(const SweepSettings& settings, Trial* trial, std::string* error) {
  const ModemOptions options = SweepModemOptions(trial->modem);
  trial->message = TrialMessage(options, trial->seed);
  acoustic_channel::Audio sent;
  sent.rate = settings.rate;
  double token_seconds = 0;
  if (!EncodeBroadcast(options, trial->message, settings.rate, settings.silence, 1, 0,
                       &sent.samples, &token_seconds, error)) {
    return false;
  }
  const acoustic_channel::ChannelParams p =
      TrialChannel(settings, trial->axis, trial->value, trial->seed);
  const acoustic_channel::Audio heard = acoustic_channel::ApplyChannel(sent, p, settings.speech);
  const std::vector<DecodedToken> tokens = DecodeAll(options, heard.rate, heard.channels, heard.samples);
  trial->decoded = false;
  trial->other_tokens = 0;
  for (const DecodedToken& t : tokens) {
    if (t.crc != CrcStatus::kFailed && t.message == trial->message) {
      trial->decoded = true;
    } else {
      ++trial->other_tokens;
    }
  }
  return true;
}

bool RunSweep(const SweepSettings& settings, std::vector<Trial>* trials,
              const std::function<void(size_t, size_t)>& progress, std::string* error) {
  trials->clear();
  uint64_t seed = settings.seed;
  for (SweepModem modem : settings.modems) {
    for (const auto& axis : settings.axes) {
      for (double value : axis.second) {
        for (int i = 0; i < settings.tokens_per_point; ++i) {
          Trial t;
          t.modem = modem;
          t.axis = axis.first;
          t.value = value;
          t.index = i;
          t.seed = seed++;
          trials->push_back(t);
        }
      }
    }
  }
  for (size_t i = 0; i < trials->size(); ++i) {
    if (!RunTrial(settings, &(*trials)[i], error)) return false;
    if (progress) progress(i + 1, trials->size());
  }
  return true;
}

std::vector<IdleResult> RunIdle(const SweepSettings& settings) {
  std::vector<IdleResult> results;
  const int64_t frames = static_cast<int64_t>(settings.idle_seconds * settings.rate);
  acoustic_channel::Random random(settings.seed ^ 0x6e6f697365ULL);
  std::vector<float> noise = acoustic_channel::MakeNoise(acoustic_channel::NoiseColour::kWhite,
                                                         frames, &random);
  for (float& v : noise) v *= 1000.0f;
  std::vector<float> speech;
  if (settings.speech.frames() > 0) {
    acoustic_channel::ChannelParams p;
    p.output_rate = settings.rate;
    const acoustic_channel::Audio s = acoustic_channel::ApplyChannel(settings.speech, p);
    for (int64_t i = 0; i < frames && !s.samples.empty(); ++i) {
      speech.push_back(s.samples[static_cast<size_t>(i) % s.samples.size()]);
    }
  }
  for (SweepModem modem : settings.modems) {
    for (const auto& input : {std::make_pair("noise", &noise), std::make_pair("speech", &speech)}) {
      if (input.second->empty()) continue;
      IdleResult r;
      r.modem = modem;
      r.input = input.first;
      r.seconds = static_cast<double>(input.second->size()) / settings.rate;
      const auto start = std::chrono::steady_clock::now();
      const std::vector<DecodedToken> tokens =
          DecodeAll(SweepModemOptions(modem), settings.rate, 1, *input.second);
      r.decode_wall =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      r.tokens = static_cast<int>(tokens.size());
      for (const DecodedToken& t : tokens) r.good_crc += t.crc == CrcStatus::kOk;
      results.push_back(r);
    }
  }
  return results;
}

std::string ReproduceCommands(const SweepSettings& settings, const Trial& trial) {
  const acoustic_channel::ChannelParams p =
      TrialChannel(settings, trial.axis, trial.value, trial.seed);
  const ModemOptions options = SweepModemOptions(trial.modem);
  const std::string modem = std::string("-m ") + ModemName(options.modem) +
                            (options.brisktone ? " --brisktone" : "");
  std::ostringstream out;
  out << "ondel encode " << modem << " --hex " << ToHex(trial.message)
      << " -r " << settings.rate << " --silence " << settings.silence
      << " --format float sent.wav\n";
  out << "ondel channel --seed " << p.seed << " --snr " << p.snr_db << " --speed " << p.speed
      << " --clock-ppm " << p.clock_ppm << " --rt60 " << p.rt60 << " --drr " << p.drr_db;
  if (std::isfinite(p.interferer_db)) {
    out << " --mix " << settings.speech_path << " --mix-db " << p.interferer_db;
  }
  out << " --format float sent.wav heard.wav\n";
  out << "ondel decode " << modem << " heard.wav\n";
  return out.str();
}

}  // namespace ondel
