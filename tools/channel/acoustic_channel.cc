/*
 * Simulates a sound path on sample data: the input is mixed to one channel, padded, resampled in a
 * single pass, convolved with a synthetic room and optionally copied to a second microphone,
 * before interferer, noise, gain and clipping. ApplyChannel drives these steps and passes one
 * generator through them, so the order and number of random draws are part of the result for a
 * seed. The signal's power is measured once, right after padding, and interferer and noise are
 * both scaled from that figure. Parameters must pass CheckChannelParams first, which keeps the
 * speed and clock factors of the resampling step positive.
 */
#include "tools/channel/acoustic_channel.h"

#include <kissfft/kiss_fftr.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <sstream>

namespace acoustic_channel {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kSincHalfWidth = 24;  // zero crossings on each side
constexpr int kSincPhases = 1024;   // table steps per zero crossing

double DbToAmplitude(double db) { return std::pow(10.0, db / 20.0); }

// Blackman-windowed sinc, sampled kSincPhases times per zero crossing.
const std::vector<float>& SincTable() {
  // Built on first use and then shared. The last two entries lie at or past the final zero
  // crossing and are 0, so SincAt can read a right-hand neighbour up to the kernel's edge.
  static const std::vector<float> table = [] {
    std::vector<float> t(kSincHalfWidth * kSincPhases + 2);
    for (size_t i = 0; i < t.size(); ++i) {
      const double x = static_cast<double>(i) / kSincPhases;
      const double sinc = x == 0 ? 1.0 : std::sin(kPi * x) / (kPi * x);
      const double w = x >= kSincHalfWidth
                           ? 0.0
                           : 0.42 + 0.5 * std::cos(kPi * x / kSincHalfWidth) +
                                 0.08 * std::cos(2 * kPi * x / kSincHalfWidth);
      t[i] = static_cast<float>(sinc * w);
    }
    return t;
  }();
  return table;
}

// The kernel is symmetric, so only |x| matters. Values between entries are interpolated: x =
// 1.0005 lies at 1024.512, about halfway between entries 1024 and 1025.
float SincAt(double x) {
  const std::vector<float>& table = SincTable();
  const double p = std::fabs(x) * kSincPhases;
  const size_t i = static_cast<size_t>(p);
  if (i + 1 >= table.size()) return 0.0f;
  const float f = static_cast<float>(p - static_cast<double>(i));
  return table[i] + f * (table[i + 1] - table[i]);
}

// Averages rather than sums, so identical left and right channels keep their level. Samples behind
// the last whole frame are ignored, since frames() rounds down.
std::vector<float> MixDown(const Audio& audio) {
  std::vector<float> mono(static_cast<size_t>(audio.frames()));
  for (size_t i = 0; i < mono.size(); ++i) {
    double sum = 0;
    for (int c = 0; c < audio.channels; ++c) sum += audio.samples[i * audio.channels + c];
    mono[i] = static_cast<float>(sum / audio.channels);
  }
  return mono;
}

}  // namespace

uint64_t Random::Next() {
  // splitmix64: small, fast, and the same everywhere.
  uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// Scales the top 53 bits, as many as a double's significand holds, by 2^-53. The added half step
// keeps a draw of 0 above zero, which Gaussian needs for its logarithm.
double Random::Uniform() {
  return (static_cast<double>(Next() >> 11) + 0.5) * (1.0 / 9007199254740992.0);
}

// Box-Muller: a random radius and angle give two independent deviates, and the sine half is kept
// for the next call. Radius and angle are drawn in separate statements, which fixes their order;
// swapping them would change the sequence of a seed.
double Random::Gaussian() {
  if (has_spare_) {
    has_spare_ = false;
    return spare_;
  }
  const double r = std::sqrt(-2.0 * std::log(Uniform()));
  const double a = 2 * kPi * Uniform();
  spare_ = r * std::sin(a);
  has_spare_ = true;
  return r * std::cos(a);
}

// Reports only the first problem, in the order of the branches. Floating-point ranges are written
// as negated conditions so that NaN, which fails the comparisons, is rejected too.
std::string CheckChannelParams(const ChannelParams& p) {
  std::ostringstream error;
  if (!(p.pad_before >= 0 && p.pad_before <= 3600 && p.pad_after >= 0 && p.pad_after <= 3600)) {
    error << "padding must be 0 to 3600 s";
  } else if (!(std::fabs(p.speed) < 0.5 * kSpeedOfSound)) {
    // Below half the speed of sound the Doppler factor stays between 0.5 and 1.5, so the time step
    // can neither vanish nor turn negative.
    error << "speed must be below " << 0.5 * kSpeedOfSound << " m/s, not " << p.speed;
  } else if (!(std::fabs(p.clock_ppm) <= 1e5)) {
    error << "clock offset must be within +-100000 ppm, not " << p.clock_ppm;
  } else if (p.output_rate != 0 && (p.output_rate < 1000 || p.output_rate > 384000)) {
    error << "capture rate must be 1000 to 384000 Hz, not " << p.output_rate;
  } else if (!(p.rt60 >= 0 && p.rt60 <= 10)) {
    error << "rt60 must be 0 to 10 s, not " << p.rt60;
  } else if (!std::isfinite(p.drr_db) || !(p.predelay >= 0 && p.predelay <= 0.5)) {
    error << "the direct-to-reverberant ratio must be finite and the pre-delay 0 to 0.5 s";
  } else if (p.output_channels != 1 && p.output_channels != 2) {
    error << "1 or 2 output channels, not " << p.output_channels;
  } else if (!(p.second_delay >= 0 && p.second_delay <= 1) || !std::isfinite(p.second_gain_db)) {
    error << "the second channel's delay must be 0 to 1 s and its gain finite";
  } else if (std::isnan(p.snr_db) || std::isnan(p.interferer_db) || p.snr_db == -INFINITY) {
    error << "SNR and interferer level must be numbers (inf for none)";
  } else if (!std::isfinite(p.gain_db) || !(p.full_scale > 0)) {
    error << "gain must be finite and full scale positive";
  }
  return error.str();
}

// Each output sample is a sum of nearby input samples weighted by the sinc kernel. Input outside
// the vector counts as 0, |step| must be positive, and a negative |frames| gives an empty result.
std::vector<float> ResampleByStep(const std::vector<float>& input, double step,
                                  int64_t frames) {
  std::vector<float> out(static_cast<size_t>(std::max<int64_t>(frames, 0)));
  // Downsampling narrows the kernel's band to the output's Nyquist rate.
  const double scale = step > 1.0 ? 1.0 / step : 1.0;
  // Narrowing the band stretches the kernel: for step 2, scale is 0.5 and 48 input samples on each
  // side take part instead of 24.
  const double reach = kSincHalfWidth / scale;
  const int64_t n_in = static_cast<int64_t>(input.size());
  for (size_t n = 0; n < out.size(); ++n) {
    const double t = static_cast<double>(n) * step;
    const int64_t first = std::max<int64_t>(0, static_cast<int64_t>(std::ceil(t - reach)));
    const int64_t last = std::min<int64_t>(n_in - 1, static_cast<int64_t>(std::floor(t + reach)));
    double sum = 0;
    for (int64_t k = first; k <= last; ++k) {
      sum += input[static_cast<size_t>(k)] * SincAt((t - static_cast<double>(k)) * scale);
    }
    // The weights of a stretched kernel add up to about 1 / scale; this factor restores unity
    // gain.
    out[n] = static_cast<float>(sum * scale);
  }
  return out;
}

// Trims both ends below a thousandth of the peak and averages the rest. A pause between two bursts
// still counts and lowers the result. Empty or silent input returns 0, on which ApplyChannel skips
// interferer and noise.
double ActivePower(const std::vector<float>& samples) {
  float peak = 0;
  for (float v : samples) peak = std::max(peak, std::fabs(v));
  if (peak == 0) return 0;
  const float floor = peak * 1e-3f;
  size_t first = 0;
  while (first < samples.size() && std::fabs(samples[first]) < floor) ++first;
  size_t last = samples.size();
  while (last > first && std::fabs(samples[last - 1]) < floor) --last;
  double sum = 0;
  for (size_t i = first; i < last; ++i) sum += static_cast<double>(samples[i]) * samples[i];
  return last > first ? sum / static_cast<double>(last - first) : 0;
}

// Shapes white deviates, then divides by the RMS this run really has, so the power is 1 whatever
// the filter's gain. Each colour draws one deviate per sample and leaves the generator equally
// advanced. |frames| must not be negative.
std::vector<float> MakeNoise(NoiseColour colour, int64_t frames, Random* random) {
  std::vector<float> noise(static_cast<size_t>(frames));
  // Pink: Kellet's economy filter (within 0.5 dB of -3 dB/octave above
  // ~10 Hz of 44.1 kHz); brown: leaky integration.
  double b0 = 0, b1 = 0, b2 = 0, brown = 0;
  for (float& v : noise) {
    const double w = random->Gaussian();
    switch (colour) {
      case NoiseColour::kWhite:
        v = static_cast<float>(w);
        break;
      case NoiseColour::kPink:
        b0 = 0.99765 * b0 + w * 0.0990460;
        b1 = 0.96300 * b1 + w * 0.2965164;
        b2 = 0.57000 * b2 + w * 1.0526913;
        v = static_cast<float>(b0 + b1 + b2 + w * 0.1848);
        break;
      case NoiseColour::kBrown:
        // The leak bounds the sum; the variance of a pure integrator would grow with the length.
        brown = 0.995 * brown + w;
        v = static_cast<float>(brown);
        break;
    }
  }
  double power = 0;
  for (float v : noise) power += static_cast<double>(v) * v;
  power = noise.empty() ? 0 : power / static_cast<double>(noise.size());
  if (power > 0) {
    const float g = static_cast<float>(1.0 / std::sqrt(power));
    for (float& v : noise) v *= g;
  }
  return noise;
}

// Without a room it returns before any draw, leaving the generator untouched for later steps. With
// rt60 0.5 s, a pre-delay of 0.005 s and 16000 Hz, start is 80 and length 80 + 10667, which makes
// 10748 taps.
std::vector<float> RoomResponse(double rt60, double drr_db, double predelay, int rate,
                                Random* random) {
  if (rt60 <= 0) return {1.0f};
  const size_t start = static_cast<size_t>(std::lround(predelay * rate));
  // Down 60 dB at rt60; kept to -80 dB.
  const size_t length = start + static_cast<size_t>(std::ceil(rt60 * 80.0 / 60.0 * rate));
  std::vector<float> response(length + 1, 0.0f);
  response[0] = 1.0f;
  // A fall of 60 dB is a factor of 1000 in amplitude, reached after rt60 * rate samples.
  const double decay = std::log(1000.0) / (rt60 * rate);  // amplitude per sample
  double energy = 0;
  // Tap 0 is the direct sound and must survive a pre-delay that rounds to 0.
  for (size_t i = start > 0 ? start : 1; i <= length; ++i) {
    const double v = random->Gaussian() * std::exp(-decay * static_cast<double>(i - start));
    response[i] = static_cast<float>(v);
    energy += v * v;
  }
  // Direct energy is 1; the tail's is 10^(-drr/10).
  const double g = energy > 0 ? std::sqrt(std::pow(10.0, -drr_db / 10.0) / energy) : 0;
  // Scaling by the energy actually drawn, not its expected value, meets the ratio for each seed:
  // at 10 dB the squares of the tail sum to 0.1.
  for (size_t i = 1; i < response.size(); ++i) response[i] = static_cast<float>(response[i] * g);
  return response;
}

// Overlap-add: blocks of the signal are filtered by multiplying spectra, and their overlapping
// tails are summed. A response of one tap is a plain gain and an empty one gives silence, so
// neither needs a transform.
std::vector<float> Convolve(const std::vector<float>& signal,
                            const std::vector<float>& response) {
  if (response.size() <= 1) {
    std::vector<float> out(signal);
    const float g = response.empty() ? 0.0f : response[0];
    for (float& v : out) v *= g;
    return out;
  }
  const size_t m = response.size();
  size_t nfft = 4096;
  while (nfft < 2 * m) nfft *= 2;
  // A block of this size and m taps yield exactly nfft samples, so the FFT's circular convolution
  // does not wrap around. With m = 3000, nfft is 8192 and block 5193.
  const size_t block = nfft - m + 1;
  kiss_fftr_cfg forward = kiss_fftr_alloc(static_cast<int>(nfft), 0, nullptr, nullptr);
  kiss_fftr_cfg inverse = kiss_fftr_alloc(static_cast<int>(nfft), 1, nullptr, nullptr);
  std::vector<float> time(nfft, 0.0f);
  std::vector<kiss_fft_cpx> h(nfft / 2 + 1), x(nfft / 2 + 1);
  std::copy(response.begin(), response.end(), time.begin());
  kiss_fftr(forward, time.data(), h.data());
  std::vector<float> out(signal.size() + m, 0.0f);
  for (size_t at = 0; at < signal.size(); at += block) {
    const size_t n = std::min(block, signal.size() - at);
    // The buffer still holds the previous result; the zeros behind the block make room for the
    // response's tail.
    std::fill(time.begin(), time.end(), 0.0f);
    std::copy(signal.begin() + static_cast<std::ptrdiff_t>(at),
              signal.begin() + static_cast<std::ptrdiff_t>(at + n), time.begin());
    kiss_fftr(forward, time.data(), x.data());
    for (size_t k = 0; k < x.size(); ++k) {
      const std::complex<float> p =
          std::complex<float>(x[k].r, x[k].i) * std::complex<float>(h[k].r, h[k].i);
      x[k].r = p.real();
      x[k].i = p.imag();
    }
    kiss_fftri(inverse, x.data(), time.data());
    // A forward and an inverse kissfft transform together multiply by nfft.
    const float norm = 1.0f / static_cast<float>(nfft);
    for (size_t i = 0; i < n + m - 1 && at + i < out.size(); ++i) out[at + i] += time[i] * norm;
  }
  kiss_fftr_free(forward);
  kiss_fftr_free(inverse);
  out.resize(signal.size());
  return out;
}

// The generator serves the room, the interferer's start and the noise, in that order; an extra
// draw or a reordered stage would change the results of existing seeds.
Audio ApplyChannel(const Audio& input, const ChannelParams& p, const Audio& interferer) {
  Random random(p.seed);
  const int out_rate = p.output_rate > 0 ? p.output_rate : input.rate;

  // 1. Padding.
  std::vector<float> mono = MixDown(input);
  // Counted at the input rate, because padding comes before resampling. Convolve cuts its output
  // to the input's length, so the silence behind is also where a room's tail can ring out.
  const size_t before = static_cast<size_t>(std::lround(p.pad_before * input.rate));
  const size_t after = static_cast<size_t>(std::lround(p.pad_after * input.rate));
  mono.insert(mono.begin(), before, 0.0f);
  mono.insert(mono.end(), after, 0.0f);
  // Taken before the room, so reverberant energy does not shift the reference for interferer and
  // noise.
  const double signal_power = ActivePower(mono);

  // 2. One time axis for motion, clock and capture rate: output sample n is
  // taken at input time n * step.
  const double doppler = (kSpeedOfSound + p.speed) / kSpeedOfSound;
  // A step above 1 shortens the output. From 44100 to 48000 Hz with a clock 1000 ppm fast, step is
  // 0.91875 / 1.001, and 44100 input samples become about 48048.
  const double step = static_cast<double>(input.rate) / out_rate * doppler /
                      (1.0 + p.clock_ppm * 1e-6);
  const int64_t frames = static_cast<int64_t>(std::floor(static_cast<double>(mono.size()) / step));
  std::vector<float> captured =
      step == 1.0 ? mono : ResampleByStep(mono, step, frames);
  captured.resize(static_cast<size_t>(frames), 0.0f);

  // 3. Room.
  const std::vector<float> response = RoomResponse(p.rt60, p.drr_db, p.predelay, out_rate, &random);
  std::vector<std::vector<float>> channels(static_cast<size_t>(p.output_channels));
  channels[0] = Convolve(captured, response);

  // 4. Second microphone.
  if (p.output_channels == 2) {
    const size_t delay = static_cast<size_t>(std::lround(p.second_delay * out_rate));
    const float g = static_cast<float>(DbToAmplitude(p.second_gain_db));
    // The first |delay| samples stay 0. Copying before interferer and noise are added keeps those
    // from being delayed as well.
    channels[1].assign(channels[0].size(), 0.0f);
    for (size_t i = delay; i < channels[1].size(); ++i) channels[1][i] = g * channels[0][i - delay];
  }

  // 5. Interferer, at its level relative to the signal.
  if (std::isfinite(p.interferer_db) && interferer.frames() > 0 && signal_power > 0) {
    std::vector<float> other = MixDown(interferer);
    if (interferer.rate != out_rate) {
      const double s = static_cast<double>(interferer.rate) / out_rate;
      other = ResampleByStep(other, s, static_cast<int64_t>(std::floor(other.size() / s)));
    }
    const double power = ActivePower(other);
    if (power > 0 && !other.empty()) {
      const float g = static_cast<float>(std::sqrt(signal_power / power) *
                                         DbToAmplitude(p.interferer_db));
      // A random start, so that sweeps do not always hear the same words.
      size_t offset = static_cast<size_t>(random.Next() % other.size());
      // Both microphones get the interferer at the same position and gain; it wraps around when
      // shorter than the recording.
      for (auto& channel : channels) {
        for (size_t i = 0; i < channel.size(); ++i) {
          channel[i] += g * other[(offset + i) % other.size()];
        }
      }
    }
  }

  // 6. Noise, independent per microphone.
  if (std::isfinite(p.snr_db) && signal_power > 0) {
    // The noise has unit power, so this gain is its RMS: a sine of amplitude 10000 has RMS 7071,
    // and 6 dB below that is about 3544.
    const float g = static_cast<float>(std::sqrt(signal_power) / DbToAmplitude(p.snr_db));
    for (auto& channel : channels) {
      const std::vector<float> noise =
          MakeNoise(p.noise, static_cast<int64_t>(channel.size()), &random);
      for (size_t i = 0; i < channel.size(); ++i) channel[i] += g * noise[i];
    }
  }

  // 7. Gain and clipping; interleave.
  Audio out;
  out.rate = out_rate;
  out.channels = p.output_channels;
  out.samples.resize(channels[0].size() * channels.size());
  const float gain = static_cast<float>(DbToAmplitude(p.gain_db));
  // As in signed 16-bit PCM, the positive limit is one step smaller: 32768 allows -32768 to 32767.
  const float top = static_cast<float>(p.full_scale * 32767.0 / 32768.0);
  const float bottom = static_cast<float>(-p.full_scale);
  for (size_t i = 0; i < channels[0].size(); ++i) {
    for (size_t c = 0; c < channels.size(); ++c) {
      float v = gain * channels[c][i];
      if (p.clip) v = std::clamp(v, bottom, top);
      out.samples[i * channels.size() + c] = v;
    }
  }
  return out;
}

}  // namespace acoustic_channel
