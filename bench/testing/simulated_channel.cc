// The seeded channel simulation of the receiver benchmarks.
#include "bench/testing/simulated_channel.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace audio_ondelnet {
namespace simulated_channel {
namespace {

constexpr float kRate = kSampleRate;
constexpr double kPi = 3.14159265358979323846;

}  // namespace

// |input| read at |factor| times its rate (factor > 1: an approaching
// source, everything shorter and higher).
std::vector<float> TimeScale(const std::vector<float>& input, double factor) {
  constexpr int kHalf = 24;  // taps on each side of the interpolation kernel
  const size_t out_size =
      static_cast<size_t>(std::floor(static_cast<double>(input.size()) / factor));
  std::vector<float> out(out_size, 0.0f);
  // Lowpass at the lower of the two rates' Nyquist limits.
  const double cutoff = std::min(1.0, 1.0 / factor) * 0.97;
  for (size_t n = 0; n < out_size; ++n) {
    const double t = static_cast<double>(n) * factor;
    const int64_t center = static_cast<int64_t>(std::floor(t));
    double sum = 0.0;
    for (int64_t k = center - kHalf + 1; k <= center + kHalf; ++k) {
      if (k < 0 || k >= static_cast<int64_t>(input.size())) continue;
      const double x = t - static_cast<double>(k);
      const double arg = kPi * x * cutoff;
      const double sinc = std::abs(x) < 1e-9 ? 1.0 : std::sin(arg) / arg;
      const double window =
          0.5 + 0.5 * std::cos(kPi * x / static_cast<double>(kHalf));
      sum += input[k] * cutoff * sinc * window;
    }
    out[n] = static_cast<float>(sum);
  }
  return out;
}

// Direct path plus a decaying velvet-noise tail starting 2 ms later.
std::vector<float> Reverberate(const std::vector<float>& input, double rt60,
                               double drr_db, std::mt19937* rng) {
  struct Tap {
    int delay;
    float gain;
  };
  std::vector<Tap> taps;
  const int length = static_cast<int>(rt60 * kRate);
  const int start = static_cast<int>(0.002 * kRate);
  const double density = 4000.0 / kRate;  // taps per sample
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  double energy = 0.0;
  for (int d = start; d < length; ++d) {
    if (uniform(*rng) >= density) continue;
    const double decay = std::exp(-6.907755 * d / (rt60 * kRate));  // -60 dB
    const float g = static_cast<float>((uniform(*rng) < 0.5 ? -1.0 : 1.0) * decay);
    taps.push_back({d, g});
    energy += static_cast<double>(g) * g;
  }
  const double scale = std::sqrt(std::pow(10.0, -drr_db / 10.0) / energy);
  std::vector<float> out(input.size() + length, 0.0f);
  for (size_t i = 0; i < input.size(); ++i) out[i] += input[i];
  for (const Tap& tap : taps) {
    const float g = static_cast<float>(tap.gain * scale);
    float* o = out.data() + tap.delay;
    for (size_t i = 0; i < input.size(); ++i) o[i] += g * input[i];
  }
  return out;
}

void AddWhiteNoise(double noise_power, std::mt19937* rng,
                   std::vector<float>* audio) {
  std::normal_distribution<float> noise(0.0f,
                                        static_cast<float>(std::sqrt(noise_power)));
  for (float& v : *audio) v += noise(*rng);
}

namespace {

// Two-pole resonator at |frequency| Hz with |bandwidth| Hz.
struct Resonator {
  Resonator(double frequency, double bandwidth) {
    const double r = std::exp(-kPi * bandwidth / kRate);
    a1 = 2.0 * r * std::cos(2.0 * kPi * frequency / kRate);
    a2 = -r * r;
    gain = 1.0 - r;
  }
  double Step(double x) {
    const double y = gain * x + a1 * y1 + a2 * y2;
    y2 = y1;
    y1 = y;
    return y;
  }
  double a1, a2, gain, y1 = 0.0, y2 = 0.0;
};

// Scales |audio| to unit mean power.
void ScaleToUnitPower(std::vector<float>* audio) {
  double power = 0.0;
  for (float v : *audio) power += static_cast<double>(v) * v;
  power /= std::max<size_t>(1, audio->size());
  const float scale = static_cast<float>(1.0 / std::sqrt(power + 1e-30));
  for (float& v : *audio) v *= scale;
}

}  // namespace

// |num_samples| of a speech-like signal of unit mean power.
std::vector<float> SyntheticSpeech(size_t num_samples, std::mt19937* rng) {
  std::vector<float> out(num_samples);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  std::normal_distribution<double> gauss(0.0, 1.0);
  const double vowels[5][3] = {{730, 1090, 2440}, {270, 2290, 3010},
                               {300, 870, 2240},  {530, 1840, 2480},
                               {570, 840, 2410}};
  double phase = 0.0, pitch = 140.0, hp_state = 0.0, prev = 0.0;
  size_t n = 0;
  while (n < num_samples) {
    // One syllable: 150-350 ms, voiced or (one in four) a fricative.
    const size_t length = static_cast<size_t>((0.15 + 0.2 * uniform(*rng)) * kRate);
    const bool voiced = uniform(*rng) > 0.25;
    const double* formants = vowels[static_cast<int>(uniform(*rng) * 5) % 5];
    Resonator f1(formants[0], 80), f2(formants[1], 100), f3(formants[2], 150);
    for (size_t i = 0; i < length && n < num_samples; ++i, ++n) {
      const double envelope = std::sin(kPi * static_cast<double>(i) / length);
      double v;
      if (voiced) {
        pitch += 0.002 * gauss(*rng);
        pitch = std::min(220.0, std::max(100.0, pitch));
        phase += pitch / kRate;
        const double pulse = phase >= 1.0 ? 1.0 : 0.0;
        if (phase >= 1.0) phase -= 1.0;
        v = 30.0 * (f1.Step(pulse) + 0.6 * f2.Step(pulse) + 0.3 * f3.Step(pulse));
      } else {
        // High-passed noise: a fricative reaches into the upper band.
        const double x = gauss(*rng);
        hp_state = x - prev;
        prev = x;
        v = 0.5 * hp_state;
      }
      out[n] = static_cast<float>(envelope * v);
    }
    // A short pause between syllables.
    const size_t pause = static_cast<size_t>(0.05 * uniform(*rng) * kRate);
    for (size_t i = 0; i < pause && n < num_samples; ++i, ++n) out[n] = 0.0f;
  }
  ScaleToUnitPower(&out);
  return out;
}

// Mono 16-bit PCM samples of a canonical WAV file (any rate is taken as
// it is; espeak-ng writes 22050 Hz, which is resampled by time scaling).
std::vector<float> ReadWav(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                          std::istreambuf_iterator<char>());
  std::vector<float> out;
  if (bytes.size() < 44) return out;
  uint32_t rate = 0;
  std::memcpy(&rate, bytes.data() + 24, 4);
  size_t pos = 12;
  while (pos + 8 <= bytes.size()) {
    uint32_t size = 0;
    std::memcpy(&size, bytes.data() + pos + 4, 4);
    if (std::memcmp(bytes.data() + pos, "data", 4) == 0) {
      const size_t end = std::min(bytes.size(), pos + 8 + size);
      for (size_t i = pos + 8; i + 2 <= end; i += 2) {
        int16_t v;
        std::memcpy(&v, bytes.data() + i, 2);
        out.push_back(static_cast<float>(v));
      }
      break;
    }
    pos += 8 + size;
  }
  if (rate > 0 && rate != static_cast<uint32_t>(kRate)) {
    out = TimeScale(out, static_cast<double>(rate) / kRate);
  }
  double power = 0.0;
  for (float v : out) power += static_cast<double>(v) * v;
  power /= std::max<size_t>(1, out.size());
  for (float& v : out) v = static_cast<float>(v / std::sqrt(power + 1e-30));
  return out;
}

// |num_samples| of a music-like signal of unit mean power: two-voice chords
// of naive sawtooth waves (harmonics up to the Nyquist limit and aliased
// back, as cheap synthesisers and clipping make them), four chords a second,
// with a click at each chord change.
std::vector<float> SyntheticMusic(size_t num_samples, std::mt19937* rng) {
  std::vector<float> out(num_samples);
  std::uniform_int_distribution<int> note(40, 88);  // MIDI numbers
  const size_t chord_length = static_cast<size_t>(kRate / 4);
  double phase[2] = {0.0, 0.0}, step[2] = {0.0, 0.0};
  for (size_t n = 0; n < num_samples; ++n) {
    const size_t in_chord = n % chord_length;
    if (in_chord == 0) {
      for (int v = 0; v < 2; ++v) {
        step[v] = 440.0 * std::pow(2.0, (note(*rng) - 69) / 12.0) / kRate;
      }
    }
    double x = 0.0;
    for (int v = 0; v < 2; ++v) {
      phase[v] += step[v];
      if (phase[v] >= 1.0) phase[v] -= 1.0;
      x += 2.0 * phase[v] - 1.0;
    }
    const double envelope = std::exp(-3.0 * in_chord / chord_length);
    out[n] = static_cast<float>(envelope * x + (in_chord < 3 ? 4.0 : 0.0));
  }
  ScaleToUnitPower(&out);
  return out;
}

}  // namespace simulated_channel
}  // namespace audio_ondelnet
