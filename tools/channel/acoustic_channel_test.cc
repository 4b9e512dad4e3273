/*
 * Checks the channel by measuring its output: frequencies, lengths, powers and decay are compared
 * with values worked out from the parameters. Synthetic sines serve as input because their power,
 * half the squared amplitude, and their frequency are known exactly. Most tests switch on a single
 * effect and leave the others at their neutral defaults, so a failure points to one stage. Tests
 * with random content use fixed seeds, which makes the statistical tolerances repeatable.
 */
#include "tools/channel/acoustic_channel.h"

#include <kissfft/kiss_fftr.h>

#include <cmath>
#include <complex>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace acoustic_channel {
namespace {

constexpr double kPi = 3.14159265358979323846;

// One channel, starting at phase 0. The default amplitude of 10000 gives the power 1e8 / 2 that
// the level tests compare against.
Audio Sine(double frequency, double seconds, int rate, double amplitude = 10000) {
  Audio a;
  a.rate = rate;
  a.samples.resize(static_cast<size_t>(seconds * rate));
  for (size_t i = 0; i < a.samples.size(); ++i) {
    a.samples[i] = static_cast<float>(amplitude * std::sin(2 * kPi * frequency * i / rate));
  }
  return a;
}

// Frequency of the strongest component within 2 % of |guess|, by a DFT
// scan over the middle half of |x|: 1 Hz steps, then 0.01 Hz.
double PeakFrequency(const std::vector<float>& x, int rate, double guess) {
  // Using the middle half avoids the edges, where the resampler sees silence beyond the input. For
  // one second of signal that leaves 0.5 s, whose spectral peak reaches 2 Hz to each side, so 1 Hz
  // steps cannot miss it.
  const size_t a = x.size() / 4, b = 3 * x.size() / 4;
  auto magnitude = [&](double f) {
    std::complex<double> sum = 0;
    const std::complex<double> step = std::polar(1.0, -2 * kPi * f / rate);
    std::complex<double> w = std::polar(1.0, -2 * kPi * f * static_cast<double>(a) / rate);
    for (size_t i = a; i < b; ++i, w *= step) sum += static_cast<double>(x[i]) * w;
    return std::abs(sum);
  };
  auto scan = [&](double from, double to, double step) {
    double best = -1, best_f = from;
    for (double f = from; f <= to; f += step) {
      const double m = magnitude(f);
      if (m > best) best = m, best_f = f;
    }
    return best_f;
  };
  const double coarse = scan(guess * 0.98, guess * 1.02, 1.0);
  return scan(coarse - 1.0, coarse + 1.0, 0.01);
}

// Mean square over [a, b); b must be greater than a.
double Power(const std::vector<float>& x, size_t a, size_t b) {
  double s = 0;
  for (size_t i = a; i < b; ++i) s += static_cast<double>(x[i]) * x[i];
  return s / static_cast<double>(b - a);
}

// Noise and room are both on, so each draws from the generator. Samples are compared exactly,
// without a tolerance.
TEST(AcousticChannelTest, SameSeedSameSamplesOtherSeedOthers) {
  const Audio in = Sine(18500, 0.2, 44100);
  ChannelParams p;
  p.snr_db = 0;
  p.rt60 = 0.2;
  p.seed = 7;
  const Audio a = ApplyChannel(in, p);
  const Audio b = ApplyChannel(in, p);
  EXPECT_EQ(a.samples, b.samples);
  p.seed = 8;
  EXPECT_NE(ApplyChannel(in, p).samples, a.samples);
  // The generator itself is fixed: the first draws of seed 1, as published
  // for splitmix64.
  Random r(1);
  EXPECT_EQ(r.Next(), 0x910a2dec89025cc1ULL);
}

// At +3 m/s the factor is 346 / 343: 4000 Hz becomes about 4035 Hz and 44100 frames shrink to
// about 43718. At -3 m/s both move the other way.
TEST(AcousticChannelTest, MotionScalesTimeAndEveryFrequency) {
  const int rate = 44100;
  for (double speed : {-3.0, 3.0}) {
    SCOPED_TRACE(speed);
    ChannelParams p;
    p.speed = speed;
    const Audio out = ApplyChannel(Sine(4000, 1.0, rate), p);
    const double factor = (kSpeedOfSound + speed) / kSpeedOfSound;
    EXPECT_NEAR(out.frames(), rate / factor, 1.0);
    EXPECT_NEAR(PeakFrequency(out.samples, rate, 4000 * factor), 4000 * factor, 0.3);
  }
}

// Clock and rate change share one resampling step. The 0.1 Hz tolerance is tight enough to tell
// 999.0 Hz from an uncorrected 1000 Hz.
TEST(AcousticChannelTest, ClockOffsetAndCaptureRate) {
  ChannelParams p;
  p.clock_ppm = 1000;  // the receiver's clock runs fast: more samples
  p.output_rate = 48000;
  const Audio out = ApplyChannel(Sine(1000, 1.0, 44100), p);
  EXPECT_EQ(out.rate, 48000);
  EXPECT_NEAR(out.frames(), 48000 * 1.001, 1.0);
  // A true 1 kHz counted by that clock reads 1 kHz / 1.001.
  EXPECT_NEAR(PeakFrequency(out.samples, 48000, 1000 / 1.001), 1000 / 1.001, 0.1);
  // Band-limited: the amplitude survives the resampling.
  EXPECT_NEAR(std::sqrt(2 * Power(out.samples, 4800, 43200)), 10000, 20);
}

// The padded first second holds noise alone, so its power can be read directly. The tolerance
// leaves room for MakeNoise normalising over both seconds rather than just this one.
TEST(AcousticChannelTest, NoiseAtTheRequestedSnrOverTheActiveStretch) {
  for (NoiseColour colour : {NoiseColour::kWhite, NoiseColour::kPink, NoiseColour::kBrown}) {
    Audio in = Sine(3000, 1.0, 44100);
    ChannelParams p;
    p.snr_db = 6;
    p.noise = colour;
    p.pad_before = 1.0;  // silence must not lower the signal's power
    const Audio out = ApplyChannel(in, p);
    const double noise = Power(out.samples, 0, 44100);
    const double signal = 1e8 / 2;
    EXPECT_NEAR(10 * std::log10(signal / noise), 6.0, 0.3);
  }
}

// Each octave has twice the bins of the one below, so white noise gains 3 dB per octave. Pink
// noise cancels that with its fall of 3 dB, and brown noise falls by 6 dB, a net loss of 3. The
// 2^18 samples give 64 segments to average.
TEST(AcousticChannelTest, NoiseColoursByPowerPerOctave) {
  // Averaged periodograms of 4096-sample segments; power in the octaves
  // above 500 Hz and above 4 kHz at 44.1 kHz.
  auto octave_ratio_db = [](NoiseColour colour) {
    Random random(3);
    const std::vector<float> n = MakeNoise(colour, 1 << 18, &random);
    const int size = 4096;
    kiss_fftr_cfg cfg = kiss_fftr_alloc(size, 0, nullptr, nullptr);
    std::vector<kiss_fft_cpx> spectrum(size / 2 + 1);
    std::vector<double> power(size / 2 + 1, 0.0);
    for (size_t at = 0; at + size <= n.size(); at += size) {
      kiss_fftr(cfg, n.data() + at, spectrum.data());
      for (size_t k = 0; k < power.size(); ++k) {
        power[k] += spectrum[k].r * spectrum[k].r + spectrum[k].i * spectrum[k].i;
      }
    }
    kiss_fftr_free(cfg);
    auto band = [&](double f0) {
      double sum = 0;
      for (size_t k = 0; k < power.size(); ++k) {
        const double f = 44100.0 * k / size;
        if (f >= f0 && f < 2 * f0) sum += power[k];
      }
      return sum;
    };
    return 10 * std::log10(band(4000) / band(500));
  };
  EXPECT_NEAR(octave_ratio_db(NoiseColour::kWhite), 9.0, 0.5);  // 3 octaves up, +3 dB each
  EXPECT_NEAR(octave_ratio_db(NoiseColour::kPink), 0.0, 1.0);
  EXPECT_NEAR(octave_ratio_db(NoiseColour::kBrown), -9.0, 1.0);  // -3 dB per octave
}

// The ratio is held to 0.01 dB because RoomResponse scales by the tail's measured energy; the
// decay is only statistical and gets 3 dB.
TEST(AcousticChannelTest, RoomResponseDecaysAtRt60WithTheGivenDrr) {
  Random random(5);
  const int rate = 16000;
  const std::vector<float> h = RoomResponse(0.5, 3.0, 0.005, rate, &random);
  double tail = 0;
  for (size_t i = 1; i < h.size(); ++i) tail += static_cast<double>(h[i]) * h[i];
  EXPECT_FLOAT_EQ(h[0], 1.0f);
  EXPECT_NEAR(10 * std::log10(1.0 / tail), 3.0, 0.01);
  // Energy in 50 ms windows 0.25 s apart falls by 30 dB (60 dB per rt60).
  const size_t w = rate / 20, start = rate / 200;
  const double early = Power(h, start + rate / 10, start + rate / 10 + w);
  const double late = Power(h, start + rate / 10 + rate / 4, start + rate / 10 + rate / 4 + w);
  EXPECT_NEAR(10 * std::log10(early / late), 30.0, 3.0);
}

// With 3000 taps Convolve works in blocks of 5193, so 10000 samples need two. The indices cover
// the partly filled start, the first sample that uses all taps (2999) and both blocks. A sum of
// 3000 unit products is around sqrt(3000) in size, which makes the tolerance about 1 %.
TEST(AcousticChannelTest, ConvolutionMatchesTheDirectSum) {
  Random random(9);
  std::vector<float> x(10000), h(3000);
  for (float& v : x) v = static_cast<float>(random.Gaussian());
  for (float& v : h) v = static_cast<float>(random.Gaussian());
  const std::vector<float> y = Convolve(x, h);
  ASSERT_EQ(y.size(), x.size());
  for (size_t n : {0, 1, 2999, 5000, 9999}) {
    double sum = 0;
    for (size_t k = 0; k < h.size() && k <= n; ++k) sum += static_cast<double>(h[k]) * x[n - k];
    EXPECT_NEAR(y[n], sum, 1e-2 * std::sqrt(3000.0)) << n;
  }
}

// Without noise or interferer the second channel is a pure copy. Samples are interleaved, so even
// indices are the first microphone and odd ones the second.
TEST(AcousticChannelTest, SecondMicrophoneIsTheFirstDelayed) {
  ChannelParams p;
  p.output_channels = 2;
  p.second_delay = 0.001;
  p.second_gain_db = -6;
  const Audio out = ApplyChannel(Sine(500, 0.1, 44100), p);
  ASSERT_EQ(out.channels, 2);
  const size_t d = 44;  // 1 ms at 44.1 kHz, rounded
  for (size_t i = 100; i < 200; ++i) {
    EXPECT_NEAR(out.samples[2 * (i + d) + 1], out.samples[2 * i] * std::pow(10.0, -6 / 20.0), 0.5);
  }
}

// The interferer is quieter, shorter and at half the rate, so it has to be rescaled, looped and
// resampled. The two frequencies differ, so their powers add.
TEST(AcousticChannelTest, InterfererAtItsLevelAndClippingAtFullScale) {
  ChannelParams p;
  p.interferer_db = 0;
  const Audio out = ApplyChannel(Sine(1000, 1.0, 44100), p, Sine(250, 0.3, 22050, 3.0));
  // Equal powers: the sum has twice the signal's.
  EXPECT_NEAR(10 * std::log10(Power(out.samples, 0, out.samples.size()) / (1e8 / 2)),
              10 * std::log10(2.0), 0.2);

  // A gain of 20 dB takes the peak to 100000, far beyond both limits.
  ChannelParams loud;
  loud.gain_db = 20;
  const Audio clipped = ApplyChannel(Sine(1000, 0.1, 44100), loud);
  float top = 0, bottom = 0;
  for (float v : clipped.samples) {
    top = std::max(top, v);
    bottom = std::min(bottom, v);
  }
  EXPECT_EQ(top, 32767.0f);
  EXPECT_EQ(bottom, -32768.0f);
}

// Each case spoils one field of otherwise valid defaults, so the check reaches that field's
// branch. The lambdas capture nothing and therefore convert to plain function pointers.
TEST(AcousticChannelTest, UnusableParametersAreNamed) {
  struct Case {
    void (*set)(ChannelParams*);
    const char* word;
  };
  const Case cases[] = {
      {[](ChannelParams* p) { p->speed = 400; }, "speed"},
      {[](ChannelParams* p) { p->rt60 = -1; }, "rt60"},
      {[](ChannelParams* p) { p->output_channels = 3; }, "channels"},
      {[](ChannelParams* p) { p->snr_db = std::nan(""); }, "SNR"},
      {[](ChannelParams* p) { p->output_rate = 10; }, "rate"},
  };
  EXPECT_EQ(CheckChannelParams(ChannelParams()), "");
  for (const Case& c : cases) {
    ChannelParams p;
    c.set(&p);
    EXPECT_THAT(CheckChannelParams(p), ::testing::HasSubstr(c.word));
  }
}

}  // namespace
}  // namespace acoustic_channel
