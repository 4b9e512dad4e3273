#include "tools/ondel/level_meter.h"

#include <cmath>
#include <random>
#include <vector>

#include "gtest/gtest.h"

namespace ondel {
namespace {

// Seconds of white noise of |noise_rms| plus a tone of |amplitude| at
// |tone_hz| (both re full scale), on the 16-bit scale.
std::vector<float> Signal(int rate, int channels, double seconds, double noise_rms,
                          double amplitude, double tone_hz, std::mt19937* random) {
  std::normal_distribution<double> noise(0, noise_rms);
  std::vector<float> out;
  const size_t frames = static_cast<size_t>(seconds * rate);
  for (size_t i = 0; i < frames; ++i) {
    const double tone = amplitude * std::sin(2 * M_PI * tone_hz * static_cast<double>(i) / rate);
    for (int c = 0; c < channels; ++c) out.push_back(static_cast<float>(32768 * (tone + noise(*random))));
  }
  return out;
}

// Known levels: a tone's RMS is its peak less 3 dB; the in-band SNR of a
// tone over white noise is the tone's power over the noise's share in the
// band (of the channels' mix). Delivered in uneven blocks, as a sound server does.
TEST(LevelMeterTest, LevelsAndInBandSnrOfAToneOverWhiteNoise) {
  struct Case {
    int rate;
    int channels;
  };
  for (const Case c : {Case{48000, 1}, Case{44100, 2}}) {
    SCOPED_TRACE(c.rate);
    const double low = 17000, high = 20000;
    LevelMeter meter(c.rate, c.channels, low, high);
    std::mt19937 random(1);
    const double noise_rms = 0.001;  // -60 dBFS
    const double amplitude = 0.01;   // -40 dBFS peak
    std::vector<float> quiet = Signal(c.rate, c.channels, 6, noise_rms, 0, 0, &random);
    std::vector<float> tone = Signal(c.rate, c.channels, 0.5, noise_rms, amplitude, 18500, &random);
    quiet.insert(quiet.end(), tone.begin(), tone.end());
    size_t at = 0;
    for (size_t block = 37; at < quiet.size(); block = block * 7 % 1999 + 1) {
      const size_t n = std::min(quiet.size() - at, block * c.channels);
      meter.Process(quiet.data() + at, n);
      at += n;
    }
    const double tone_power = amplitude * amplitude / 2;
    // The channels are mixed: their independent noise adds at 1/channels.
    const double band_noise =
        noise_rms * noise_rms * (high - low) / (c.rate / 2.0) / c.channels;
    EXPECT_NEAR(meter.rms_db(), 10 * std::log10(tone_power + noise_rms * noise_rms), 0.5);
    // The tone's peak, and at most the noise's 4-sigma peak on top.
    EXPECT_GT(meter.peak_db(), -40.1);
    EXPECT_LT(meter.peak_db(), 20 * std::log10(amplitude + 4 * noise_rms));
    // The floor is the quietest frame of the last 5 s, a little under the
    // mean noise power.
    EXPECT_NEAR(meter.snr_db(), 10 * std::log10(tone_power / band_noise), 3);
  }
}

TEST(LevelMeterTest, SilenceReadsAsTheBottomOfTheScale) {
  LevelMeter meter(48000, 1, 17000, 20000);
  EXPECT_EQ(meter.snr_db(), 0);
  const std::vector<float> silence(48000, 0.0f);
  meter.Process(silence.data(), silence.size());
  EXPECT_EQ(meter.rms_db(), -120);
  EXPECT_EQ(meter.peak_db(), -120);
}

}  // namespace
}  // namespace ondel
