/*
 * Measures how well tokens survive simulated channels, and how often decoders report tokens when
 * none was sent. A sweep lists its recordings with consecutive seeds, encodes each message, passes
 * it through the acoustic channel and decodes the same audio once per receiver, so receivers are
 * compared on equal input. The idle run feeds noise, speech, music and held chords to the decoders
 * instead. Both spread their work over threads that write to slots reserved by index, so the order
 * of results doesn't depend on timing. Message and channel follow from a trial's settings and
 * seed, which lets a trial be written out again as command lines.
 */
#include "tools/ondel/sweep.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cmath>
#include <mutex>
#include <sstream>
#include <thread>

#include "tools/ondel/spawn.h"
#include "tools/ondel/stream_decoder.h"
#include "tools/ondel/token_encoder.h"
#include "tools/ondel/token_text.h"

namespace ondel {

// The table is built on the first call and lives until the program ends, so references into it,
// such as those InfoOf returns, stay valid.
const std::vector<AxisInfo>& Axes() {
  static const std::vector<AxisInfo> axes = {
      {Axis::kSnr, "snr", "SNR, dB (white noise)"},
      {Axis::kSpeed, "speed", "relative speed, m/s (positive: approaching)"},
      {Axis::kClockPpm, "clock", "clock offset, ppm"},
      {Axis::kRt60, "rt60", "room RT60, s"},
      {Axis::kInterferer, "speech", "speech level relative to the signal, dB"},
      {Axis::kEcho, "echo", "room RT60, s, by direct-to-reverberant ratio"},
      {Axis::kSnrTwice, "snr2", "SNR, dB (white noise), the token twice"},
      {Axis::kMusic, "music", "music level relative to the signal, dB"},
  };
  return axes;
}

// A linear search by enum value, so the table's order need not follow the enum. An axis missing
// from the table gets the first entry, the SNR one, instead of an error.
const AxisInfo& InfoOf(Axis axis) {
  for (const AxisInfo& info : Axes()) {
    if (info.axis == axis) return info;
  }
  return Axes()[0];
}

// Each axis varies one quantity while the others stay at the base channel, here 20 dB SNR. Fields
// not set here keep the defaults of SweepSettings.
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

// Compares default receiver options with |improved|. Receivers add decodes but no recordings: the
// speed axis has 10 values at 20 tokens each, so 200 recordings per modem, each decoded twice.
SweepSettings ReceiverSweep(const audio_ondelnet::ReceiverOptions& improved) {
  SweepSettings s;
  s.tokens_per_point = 20;
  s.base.snr_db = 10;
  s.base.drr_db = 3;
  s.receivers = {audio_ondelnet::ReceiverOptions(), improved};
  // Idle input is decoded both without check bytes and with two, which shows how many false tokens
  // the CRC removes.
  s.idle_crc_bytes = {0, 2};
  s.axes = {
      {Axis::kSpeed, {0, 0.3, 0.6, 0.75, 0.85, 0.9, 0.95, 1.0, 1.1, 1.2}},
      {Axis::kEcho, {0.3, 0.4, 0.6, 0.8, 1.0}},
      {Axis::kSnr, {-20, -17.5, -15, -12.5, -10, -5}},
      {Axis::kSnrTwice, {-20, -17.5, -15, -12.5, -10, -5}},
      {Axis::kInterferer, {-20, -10, -5, 0, 5, 10}},
      {Axis::kMusic, {-20, -10, -5, 0, 5, 10}},
  };
  return s;
}

// Read aloud by the speech synthesiser when no recording is given.
constexpr char kSpeechText[] =
    "Good morning. The train to the airport leaves from platform four in ten minutes. "
    "Please keep your luggage with you at all times. We apologise for the delay; "
    "the next service will stop at every station. Thank you for travelling with us, "
    "and have a pleasant journey.";

// Writes the spoken text to a WAV file at |path|. On failure |error| names the program to install
// and the option that avoids needing it.
bool MakeSpeech(const std::string& path, std::string* error) {
  // An argument vector, never a shell: |path| is a name, not a command.
  const ProgramRun run = RunProgram({"espeak-ng", "-s", "160", "-w", path, kSpeechText});
  // A nonzero status also covers a program killed by a signal, which RunProgram reports as 128
  // plus the signal number.
  if (!run.started || run.status != 0) {
    *error = "cannot synthesise the speech interferer (espeak-ng, Debian package espeak-ng); "
             "give a recording with --speech-file";
    return false;
  }
  return true;
}

// Builds the music beat by beat: a decaying three-note chord, a kick and two hi-hats are added
// into one mono buffer. The same rate, length and seed give the same samples, provided the order
// of the random draws below is kept.
acoustic_channel::Audio SyntheticMusic(int rate, double seconds, uint64_t seed) {
  // The constant separates this random stream from others started from the same seed.
  acoustic_channel::Random random(seed ^ 0x6d75736963ULL);
  acoustic_channel::Audio music;
  music.rate = rate;
  const size_t frames = static_cast<size_t>(seconds * rate);
  music.samples.assign(frames, 0.0f);
  // One period of a tone with ten falling harmonics, read at each note's
  // pitch: the notes cost a table look-up, not ten sines.
  constexpr int kTable = 4096;
  constexpr double kPi = 3.14159265358979323846;
  std::vector<float> table(kTable);
  for (int i = 0; i < kTable; ++i) {
    double v = 0;
    // Harmonic h has amplitude 1/h. The table holds exactly one period, so reading may wrap from
    // its end to its start without a jump.
    for (int h = 1; h <= 10; ++h) v += std::sin(2 * kPi * h * i / kTable) / h;
    table[static_cast<size_t>(i)] = static_cast<float>(v);
  }
  const double beat = 0.5;  // s, 120 beats a minute
  const int scale[] = {0, 3, 5, 7, 10, 12, 15, 17, 19, 22};  // minor pentatonic, two octaves
  const size_t beat_frames = static_cast<size_t>(beat * rate);
  for (size_t start = 0; start < frames; start += beat_frames) {
    // The last beat is cut short when the length isn't a whole number of beats.
    const size_t end = std::min(frames, start + beat_frames);
    const int root = scale[random.Next() % 10];
    // Root, minor or major third, and fifth, in semitones. Root 12 with a minor third gives 12, 15
    // and 19.
    const int chord[3] = {root, root + (random.Next() % 2 ? 3 : 4), root + 7};
    for (int semitones : chord) {
      // 110 Hz is semitone 0 and 12 semitones double it, so 12 gives 220 Hz. The Gaussian term
      // detunes each note by about 0.2%.
      const double f = 110.0 * std::pow(2.0, semitones / 12.0) * (1 + 0.002 * random.Gaussian());
      double phase = random.Uniform();
      const double step = f / rate;
      for (size_t i = start; i < end; ++i) {
        const double t = static_cast<double>(i - start) / rate;
        // The note decays with a 0.4 s time constant, so it is still at about 29% when the 0.5 s
        // beat ends and the next chord replaces it.
        music.samples[i] += static_cast<float>(
            0.3 * std::exp(-t / 0.4) * table[static_cast<size_t>(phase * kTable) % kTable]);
        phase += step;
        // |phase| counts periods. One subtraction is enough because the highest note, semitone 29,
        // is near 587 Hz and so advances far less than a period per sample.
        if (phase >= 1) phase -= 1;
      }
    }
    // Kick on the beat; a hi-hat on it and half a beat later, as
    // differenced noise (a high-pass) so it reaches the top of the band.
    for (size_t i = start; i < end; ++i) {
      const double t = static_cast<double>(i - start) / rate;
      if (t > 0.3) break;
      // The sine's argument is the integral of a falling pitch: 60 + 100 exp(-t / 0.03) Hz, so the
      // kick starts at 160 Hz and settles towards 60 Hz.
      music.samples[i] += static_cast<float>(
          std::sin(2 * kPi * (60 * t + 100 * 0.03 * (1 - std::exp(-t / 0.03)))) * std::exp(-t / 0.15));
    }
    for (size_t hat : {start, start + beat_frames / 2}) {
      double last = 0;
      // Bounded by |end| as well, so in a shortened last beat the second hat is clipped or left
      // out instead of running past the buffer.
      for (size_t i = hat; i < std::min(end, hat + static_cast<size_t>(0.08 * rate)); ++i) {
        const double t = static_cast<double>(i - hat) / rate;
        const double w = random.Gaussian();
        music.samples[i] += static_cast<float>(0.15 * (w - last) * std::exp(-t / 0.02));
        last = w;
      }
    }
  }
  // Brings the mix to the 16-bit sample scale the decoders expect. Nothing is clamped here.
  for (float& v : music.samples) v *= 8000.0f;
  return music;
}

// Music meant to be hard for a decoder: long steady tones, partly alternating with speech.
// |speech| is read sample by sample without resampling, so it must already be at |rate|; it may be
// empty, and then only chords are used.
acoustic_channel::Audio HeldChordMusic(int rate, double seconds, uint64_t seed,
                                       const std::vector<float>& speech) {
  acoustic_channel::Random random(seed ^ 0x63686f726473ULL);
  acoustic_channel::Audio music;
  music.rate = rate;
  const size_t frames = static_cast<size_t>(seconds * rate);
  music.samples.assign(frames, 0.0f);
  // One period of a tone with eight falling harmonics, read at each note's
  // pitch (a table look-up per sample, not eight sines).
  constexpr int kTable = 4096;
  constexpr double kPi = 3.14159265358979323846;
  std::vector<float> table(kTable);
  for (int i = 0; i < kTable; ++i) {
    double v = 0;
    for (int h = 1; h <= 8; ++h) v += std::sin(2 * kPi * h * i / kTable) / h;
    table[static_cast<size_t>(i)] = static_cast<float>(v);
  }
  // Note pairs on the plan's lowest tones, F#5 + G#5 most often.
  const double f_sharp = 739.99, g_sharp = 830.61, a_sharp = 932.33, c_sharp = 1108.73;
  // The repeated first pair gives it three chances in six. The draws below take the remainder by
  // 6, which must stay equal to the number of rows.
  const double pairs[][2] = {{f_sharp, g_sharp}, {f_sharp, g_sharp}, {f_sharp, g_sharp},
                             {f_sharp, a_sharp}, {g_sharp, a_sharp}, {f_sharp, c_sharp}};
  // The speech at the chords' power.
  double speech_power = 0;
  for (float v : speech) speech_power += static_cast<double>(v) * v;
  // Dividing by at least 1 keeps the mean at 0 for empty speech.
  speech_power /= std::max<size_t>(1, speech.size());
  const double chord_rms = 0.3 * 8000.0;  // about SyntheticMusic's level
  // Speech at an RMS of 1200 gets a gain of 2 to reach the chords' 2400. Silent speech gets gain 0
  // instead of a division by zero.
  const float speech_gain =
      speech_power > 0 ? static_cast<float>(chord_rms / std::sqrt(speech_power)) : 0.0f;
  // Starts at a random place in the recording. The test for empty speech also avoids a remainder
  // by zero.
  size_t speech_at = speech.empty() ? 0 : random.Next() % speech.size();
  // A chord over [begin, end): both notes with a soft attack and release, a
  // slight detune, vibrato and tremolo, as a held instrument has.
  auto chord = [&](size_t begin, size_t end, const double* pair) {
    const double attack = 0.03 * rate, release = 0.08 * rate;
    for (int v = 0; v < 2; ++v) {
      const double f = pair[v] * std::pow(2.0, 0.0005 * random.Gaussian());
      const double vibrato_rate = 4.5 + random.Uniform() * 2, vibrato_phase = random.Uniform();
      double phase = random.Uniform();
      for (size_t i = begin; i < end; ++i) {
        const double t = static_cast<double>(i - begin) / rate;
        // Rises over 0.03 s and falls over 0.08 s, which avoids clicks at the joins. At 48000 Hz
        // the attack is 1440 samples, so sample 720 is at half level. Taking the minimum also
        // handles chords too short to reach full level.
        const double edge = std::min({1.0, (i - begin) / attack, (end - i) / release});
        const double wobble = std::sin(2 * kPi * (vibrato_rate * t + vibrato_phase));
        music.samples[i] += static_cast<float>(
            chord_rms * 0.6 * edge * (1 + 0.05 * wobble) *
            table[static_cast<size_t>(phase * kTable) % kTable]);
        // The same slow sine moves the pitch by 0.2% and the level by 5%.
        phase += f * (1 + 0.002 * wobble) / rate;
        if (phase >= 1) phase -= 1;
      }
    }
  };
  // |speech_at| is shared by all calls, so each stretch of speech goes on where the previous one
  // stopped and starts over at the recording's end.
  auto talk = [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end && !speech.empty(); ++i) {
      music.samples[i] += speech_gain * speech[speech_at];
      if (++speech_at == speech.size()) speech_at = 0;
    }
  };
  // 3 s stretches: a chord held throughout, a chord that changes to
  // another, a chord that gives way to speech, or speech.
  const size_t stretch = static_cast<size_t>(3.0 * rate);
  for (size_t start = 0; start < frames; start += stretch) {
    const size_t end = std::min(frames, start + stretch);
    // The change comes 30% to 70% of the way through, so 0.9 to 2.1 s into a full stretch.
    const size_t middle = start + (end - start) * (3 + random.Next() % 5) / 10;
    const double* first = pairs[random.Next() % 6];
    const double* second = pairs[random.Next() % 6];
    // 0 holds a chord, 1 changes chord, 2 turns to speech and 3 is all speech. Without speech, 2
    // behaves like 1 and 3 like 0.
    const int kind = static_cast<int>(random.Next() % 4);
    if (kind == 3 && !speech.empty()) {
      talk(start, end);
    } else if (kind == 0 || kind == 3) {
      chord(start, end, first);
    } else {
      chord(start, middle, first);
      if (kind == 2 && !speech.empty()) {
        talk(middle, end);
      } else {
        chord(middle, end, second);
      }
    }
  }
  return music;
}

// Overrides the one base parameter that |axis| varies. For the echo axis this is only the RT60;
// ChannelOf adds the direct-to-reverberant ratio, which a single |value| can't carry.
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
    case Axis::kEcho: p.rt60 = value; break;
    case Axis::kSnrTwice: p.snr_db = value; break;
    case Axis::kMusic: p.interferer_db = value; break;
  }
  return p;
}

std::vector<uint8_t> TrialMessage(const ModemOptions& options, uint64_t seed) {
  // Its own stream, apart from the channel's use of the seed.
  acoustic_channel::Random random(seed ^ 0x6d657373616765ULL);
  std::vector<uint8_t> message(static_cast<size_t>(MessageBytes(options)));
  // Takes the top eight bits of each 64-bit draw.
  for (uint8_t& b : message) b = static_cast<uint8_t>(random.Next() >> 56);
  return message;
}

const char* SweepModemName(SweepModem modem) {
  switch (modem) {
    case SweepModem::kDsss: return "dsss";
    case SweepModem::kDtmf: return "dtmf";
    case SweepModem::kBrisktone: return "brisktone";
  }
  return "dsss";
}

// Matches against SweepModemName, so parsing and printing can't drift apart. |modem| is left
// unchanged when the name is unknown.
bool ParseSweepModem(const std::string& name, SweepModem* modem) {
  for (SweepModem m : {SweepModem::kDsss, SweepModem::kDtmf, SweepModem::kBrisktone}) {
    if (name == SweepModemName(m)) {
      *modem = m;
      return true;
    }
  }
  return false;
}

// Brisktone is not a modem of its own here but DSSS with the gate switched on.
ModemOptions SweepModemOptions(SweepModem modem) {
  ModemOptions options;
  options.modem = modem == SweepModem::kDtmf ? Modem::kDtmf : Modem::kDsss;
  options.brisktone = modem == SweepModem::kBrisktone;
  return options;
}

namespace {

// The full channel of a trial. Running and reproducing a trial both go through it, so they use the
// same parameters.
acoustic_channel::ChannelParams ChannelOf(const SweepSettings& settings, const Trial& trial) {
  acoustic_channel::ChannelParams p = TrialChannel(settings, trial.axis, trial.value, trial.seed);
  if (trial.axis == Axis::kEcho) p.drr_db = trial.drr;
  return p;
}

const acoustic_channel::Audio& InterfererOf(const SweepSettings& settings, Axis axis) {
  return axis == Axis::kMusic ? settings.music : settings.speech;
}

int RepeatsOf(Axis axis) { return axis == Axis::kSnrTwice ? 2 : 1; }

// Runs |work|(i) for i below |count| on |jobs| threads, each i once.
void ForEachIndex(size_t count, int jobs, const std::function<void(size_t)>& work) {
  std::atomic<size_t> next{0};
  auto run = [&] {
    // The atomic increment hands each index to one thread, and a thread stops once it draws one at
    // or past |count|.
    for (size_t i = next++; i < count; i = next++) work(i);
  };
  std::vector<std::thread> threads;
  // The calling thread works too, so at most |jobs| - 1 threads are started, and none without an
  // index to do: 8 jobs for 3 indices start 2. With one job everything runs in the caller.
  for (int j = 1; j < jobs && static_cast<size_t>(j) < count; ++j) threads.emplace_back(run);
  run();
  for (std::thread& t : threads) t.join();
}

}  // namespace

// Encodes and distorts the audio once, then appends one result per receiver to |out|, in the order
// of settings.receivers. If encoding fails, nothing is appended.
bool RunTrialReceivers(const SweepSettings& settings, const Trial& trial,
                       std::vector<Trial>* out, std::string* error) {
  ModemOptions options = SweepModemOptions(trial.modem);
  const std::vector<uint8_t> message = TrialMessage(options, trial.seed);
  acoustic_channel::Audio sent;
  sent.rate = settings.rate;
  double token_seconds = 0;
  if (!EncodeBroadcast(options, message, settings.rate, settings.silence, RepeatsOf(trial.axis), 0,
                       &sent.samples, &token_seconds, error)) {
    return false;
  }
  const acoustic_channel::Audio heard = acoustic_channel::ApplyChannel(
      sent, ChannelOf(settings, trial), InterfererOf(settings, trial.axis));
  for (const audio_ondelnet::ReceiverOptions& receiver : settings.receivers) {
    Trial t = trial;
    t.message = message;
    t.receiver = receiver;
    // Records the ratio the channel really used, which off the echo axis is the base value
    // whatever |trial| held.
    t.drr = ChannelOf(settings, trial).drr_db;
    options.receiver = receiver;
    const std::vector<DecodedToken> tokens =
        DecodeAll(options, heard.rate, heard.channels, heard.samples);
    t.decoded = false;
    t.other_tokens = 0;
    for (const DecodedToken& d : tokens) {
      // A token without a CRC counts by its bytes alone. When the token is sent twice, two correct
      // copies still give one success and no other tokens; a failed CRC or wrong bytes count as
      // another token.
      if (d.crc != CrcStatus::kFailed && d.message == t.message) {
        t.decoded = true;
      } else {
        ++t.other_tokens;
      }
    }
    out->push_back(t);
  }
  return true;
}

// |trial| is both input and result, and is replaced only on success. Passing a single receiver
// guarantees the one entry that front() needs.
bool RunTrial(const SweepSettings& settings, Trial* trial, std::string* error) {
  SweepSettings one = settings;
  one.receivers = {trial->receiver};
  std::vector<Trial> out;
  if (!RunTrialReceivers(one, *trial, &out, error)) return false;
  *trial = out.front();
  return true;
}

// Lists the recordings without making any audio. Inserting a value or an axis shifts the seeds of
// all that follow, and so changes their messages and channels.
std::vector<Trial> SweepRecordings(const SweepSettings& settings) {
  std::vector<Trial> recordings;
  uint64_t seed = settings.seed;
  for (SweepModem modem : settings.modems) {
    for (const auto& axis : settings.axes) {
      // Only the echo axis is crossed with several ratios; the others run once per value at the
      // base ratio.
      const std::vector<double> drrs =
          axis.first == Axis::kEcho ? settings.echo_drr : std::vector<double>{settings.base.drr_db};
      for (double value : axis.second) {
        for (double drr : drrs) {
          for (int i = 0; i < settings.tokens_per_point; ++i) {
            Trial t;
            t.modem = modem;
            t.axis = axis.first;
            t.value = value;
            t.drr = drr;
            t.index = i;
            t.seed = seed++;
            recordings.push_back(t);
          }
        }
      }
    }
  }
  return recordings;
}

// Runs every recording before looking for errors, then reports the failure with the lowest index.
// |trials| then holds just the results that come before it.
bool RunSweep(const SweepSettings& settings, std::vector<Trial>* trials,
              const std::function<void(size_t, size_t)>& progress, std::string* error) {
  const std::vector<Trial> recordings = SweepRecordings(settings);
  std::vector<std::vector<Trial>> results(recordings.size());
  std::vector<std::string> errors(recordings.size());
  std::mutex mutex;
  size_t done = 0;
  ForEachIndex(recordings.size(), settings.jobs, [&](size_t i) {
    // Needs no lock: the vectors already have their full size and each call touches only its own
    // elements.
    RunTrialReceivers(settings, recordings[i], &results[i], &errors[i]);
    std::lock_guard<std::mutex> lock(mutex);
    ++done;
    // Called under the lock, so calls never overlap and |done| rises by one each time, but they
    // may come from different threads.
    if (progress) progress(done, recordings.size());
  });
  trials->clear();
  for (size_t i = 0; i < recordings.size(); ++i) {
    if (!errors[i].empty()) {
      *error = errors[i];
      return false;
    }
    trials->insert(trials->end(), results[i].begin(), results[i].end());
  }
  return true;
}

// Counts the tokens reported for input that contains none, for each combination of modem,
// receiver, CRC size and input. Speech and music are left out when the settings hold no samples
// for them.
std::vector<IdleResult> RunIdle(const SweepSettings& settings,
                                const std::function<void(size_t, size_t)>& progress) {
  const int64_t frames = static_cast<int64_t>(settings.idle_seconds * settings.rate);
  acoustic_channel::Random random(settings.seed ^ 0x6e6f697365ULL);
  std::vector<float> white = acoustic_channel::MakeNoise(acoustic_channel::NoiseColour::kWhite,
                                                         frames, &random);
  for (float& v : white) v *= 1000.0f;
  const std::vector<float>& noise = white;
  // An interferer at the decoders' rate, looped to the length.
  auto looped = [&](const acoustic_channel::Audio& audio) {
    std::vector<float> out;
    if (audio.frames() == 0) return out;
    acoustic_channel::ChannelParams p;
    p.output_rate = settings.rate;
    // Only as much as the input needs (a long recording and a short run).
    acoustic_channel::Audio part = audio;
    // Input frames for the output length plus 1024 spare. For 480000 frames at 48000 Hz from a
    // 44100 Hz stereo recording, that is 441940 frames or 883880 samples. Rounding before
    // multiplying by the channels makes the cut fall between frames.
    const size_t needed =
        static_cast<size_t>((frames + 1024) * static_cast<double>(audio.rate) / settings.rate) *
        static_cast<size_t>(audio.channels);
    if (part.samples.size() > needed) part.samples.resize(needed);
    const acoustic_channel::Audio s = acoustic_channel::ApplyChannel(part, p);
    for (int64_t i = 0; i < frames && !s.samples.empty(); ++i) {
      out.push_back(s.samples[static_cast<size_t>(i) % s.samples.size()]);
    }
    return out;
  };
  const std::vector<float> speech = looped(settings.speech);
  const std::vector<float> music = looped(settings.music);
  // Held chords go with music: without music they are skipped, while without speech they are still
  // made.
  const std::vector<float> chords =
      music.empty() ? std::vector<float>()
                    : HeldChordMusic(settings.rate, settings.idle_seconds, settings.seed, speech)
                          .samples;
  std::vector<IdleResult> results;
  // Runs parallel to |results| and points at the local buffers above, which must stay unchanged
  // until all the decoding is done.
  std::vector<const std::vector<float>*> inputs;
  for (SweepModem modem : settings.modems) {
    for (const audio_ondelnet::ReceiverOptions& receiver : settings.receivers) {
      for (int crc : settings.idle_crc_bytes) {
        for (const auto& input : {std::make_pair("noise", &noise), std::make_pair("speech", &speech),
                                  std::make_pair("music", &music),
                                  std::make_pair("chords", &chords)}) {
          if (input.second->empty()) continue;
          IdleResult r;
          r.modem = modem;
          r.receiver = receiver;
          r.crc_bytes = crc;
          r.input = input.first;
          r.seconds = static_cast<double>(input.second->size()) / settings.rate;
          results.push_back(r);
          inputs.push_back(input.second);
        }
      }
    }
  }
  std::mutex mutex;
  size_t done = 0;
  ForEachIndex(results.size(), settings.jobs, [&](size_t i) {
    // The reference stays valid because |results| no longer grows once the threads start.
    IdleResult& r = results[i];
    ModemOptions options = SweepModemOptions(r.modem);
    options.receiver = r.receiver;
    options.crc_bytes = r.crc_bytes;
    const auto start = std::chrono::steady_clock::now();
    const std::vector<DecodedToken> tokens = DecodeAll(options, settings.rate, 1, *inputs[i]);
    // Elapsed time, not processor time: with several jobs it includes the effect of decoders
    // competing for the machine.
    r.decode_wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.tokens = static_cast<int>(tokens.size());
    // Adds nothing when |crc_bytes| is 0, since such tokens have the status kNone.
    for (const DecodedToken& t : tokens) r.good_crc += t.crc == CrcStatus::kOk;
    std::lock_guard<std::mutex> lock(mutex);
    ++done;
    if (progress) progress(done, results.size());
  });
  return results;
}

// Needs a trial filled in by RunTrialReceivers, because the message and the receiver are printed
// from it. The three commands mirror its steps: encode, channel, decode.
std::string ReproduceCommands(const SweepSettings& settings, const Trial& trial) {
  const acoustic_channel::ChannelParams p = ChannelOf(settings, trial);
  const ModemOptions options = SweepModemOptions(trial.modem);
  const std::string modem = std::string("-m ") + ModemName(options.modem) +
                            (options.brisktone ? " --brisktone" : "");
  std::ostringstream out;
  out << "ondel encode " << modem << " --hex " << ToHex(trial.message)
      << " -r " << settings.rate << " --silence " << settings.silence;
  // Matches the zero gap RunTrialReceivers encodes with.
  if (RepeatsOf(trial.axis) > 1) out << " --repeat " << RepeatsOf(trial.axis) << " --gap 0";
  // Float files, because the sweep also hands float samples from step to step without rounding
  // them to 16 bits.
  out << " --format float sent.wav\n";
  out << "ondel channel --seed " << p.seed << " --snr " << p.snr_db << " --speed " << p.speed
      << " --clock-ppm " << p.clock_ppm << " --rt60 " << p.rt60 << " --drr " << p.drr_db;
  // Without a finite level there is no interferer to mix, so the option and its file are left out.
  if (std::isfinite(p.interferer_db)) {
    out << " --mix " << (trial.axis == Axis::kMusic ? settings.music_path : settings.speech_path)
        << " --mix-db " << p.interferer_db;
  }
  out << " --format float sent.wav heard.wav\n";
  out << "ondel decode " << modem;
  const std::string receiver = audio_ondelnet::ReceiverOptionNames(trial.receiver);
  // Always named: without it decode takes every option.
  out << " --receiver-options " << receiver;
  out << " heard.wav\n";
  return out.str();
}

}  // namespace ondel
