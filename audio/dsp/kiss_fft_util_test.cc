/*
 * Checks the whole-buffer spectral functions mostly with tones that complete a whole number of
 * cycles in the buffer. Such a tone occupies a single bin, so the ideal output of resampling or
 * filtering has a closed form and can be compared sample by sample. Cosine builds both the inputs
 * and the expected outputs: changing the sample count while keeping the cycle count describes the
 * same tone at another rate. Several tests repeat a call with input and output aliased, and the
 * last one pins the fatal checks.
 */
#include "audio/dsp/kiss_fft_util.h"

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace audio_dsp {
namespace {

using Complex = std::complex<float>;
using ::testing::ElementsAre;
using ::testing::FloatNear;
using ::testing::Pointwise;

constexpr double kPi = 3.14159265358979323846;

// cycles counts periods over the whole buffer, not per second. Whole numbers keep the buffer
// periodic; a fractional count would spread over many bins and the closed-form expectations would
// no longer hold.
std::vector<float> Cosine(int size, double cycles, double phase = 0.0) {
  std::vector<float> x(size);
  for (int j = 0; j < size; ++j) {
    x[j] = static_cast<float>(std::cos(2.0 * kPi * cycles * j / size + phase));
  }
  return x;
}

TEST(SpectralResampleTest, RateChangesOfAShortSignal) {
  const std::vector<float> x = {1.0f, 2.0f, 3.0f, 4.0f};
  std::vector<float> up;
  // The spectrum of x is 10, -2+2i, -2. After halving the last bin to -1, output 1 is (10 - 5.657
  // + 0) / 4 = 1.0858, the middle term being twice the real part of (-2+2i) * exp(i*pi/4).
  SpectralResample(x, 1.0f, 2.0f, &up);
  // Even outputs are the original samples; the Nyquist bin is halved.
  EXPECT_THAT(up, Pointwise(FloatNear(1e-5f),
                            {1.0f, 1.0857864f, 2.0f, 2.5f, 3.0f, 3.9142136f,
                             4.0f, 2.5f}));

  // Down: bins 0 and 1 survive, bin 1 being the new Nyquist bin (its
  // imaginary part drops out): (10 -/+ 2) / 4.
  std::vector<float> down;
  SpectralResample(x, 2.0f, 1.0f, &down);
  // The sums 10 - 2 = 8 and 10 + 2 = 12 are divided by the input length 4, not the new length 2,
  // which is what preserves amplitude.
  EXPECT_THAT(down, Pointwise(FloatNear(1e-5f), {2.0f, 3.0f}));
}

TEST(SpectralResampleTest, SameLengthIsAnExactCopy) {
  const std::vector<float> x = Cosine(10, 2.0, 0.3);
  struct Case {
    float in_rate, out_rate;
  };
  // 10 * 1.04 = 10.4 rounds back to 10.
  for (const Case& c : {Case{8000.0f, 8000.0f}, Case{1.0f, 1.04f}}) {
    SCOPED_TRACE(std::to_string(c.out_rate));
    // The stale element makes sure the output is replaced, not appended to or left alone.
    std::vector<float> out = {9.0f};
    SpectralResample(x, c.in_rate, c.out_rate, &out);
    // Exact comparison is valid because an unchanged length returns before any transform runs.
    EXPECT_EQ(out, x);
  }
  std::vector<float> in_place = x;
  SpectralResample(in_place, 3.0f, 3.0f, &in_place);
  EXPECT_EQ(in_place, x);
  // An empty signal keeps its length 0 at any rate.
  std::vector<float> out = {1.0f};
  // The rounded length 0 equals the input length, so the early return is taken before a
  // transformer of size 0, a fatal error, could be built.
  SpectralResample({}, 1.0f, 2.0f, &out);
  EXPECT_TRUE(out.empty());
}

TEST(SpectralResampleTest, BandLimitedToneKeepsItsFrequencyAndAmplitude) {
  // 5 cycles in 48 samples at 48 Hz, i.e. 5 Hz, resampled to 44 Hz and to
  // 100 Hz (odd and even lengths, shrinking and growing), in place too.
  for (float out_rate : {44.0f, 100.0f, 30.0f}) {
    SCOPED_TRACE(std::to_string(out_rate));
    // The tone must stay below half of the new length for truncation to leave it intact; the
    // shortest case, 30 samples, allows up to 15 cycles and the tone has 5.
    const int new_size = static_cast<int>(std::lround(48 * out_rate / 48.0f));
    std::vector<float> signal = Cosine(48, 5.0, 0.7);
    SpectralResample(signal, 48.0f, out_rate, &signal);
    EXPECT_THAT(signal, Pointwise(FloatNear(1e-5f), Cosine(new_size, 5.0, 0.7)));
  }
}

TEST(SpectralUpsampleTest, InterpolatesBandLimitedSignals) {
  struct Case {
    int size;
    double cycles;
    int factor;
  };
  // For 8 samples with 4 cycles, bin 4 holds 8. Halved to 4, it counts at both the positive and
  // negative frequency of the longer spectrum, giving (4 + 4) / 8 = 1; unhalved, the tone would
  // come out with amplitude 2. Factor 1 needs no halving, since the bin remains the Nyquist bin.
  const Case cases[] = {
      {16, 0.0, 1}, {16, 0.0, 3}, {15, 0.0, 4},  // constants stay constant
      {16, 3.0, 1}, {16, 3.0, 3}, {15, 4.0, 5},  // a tone stays that tone
      {8, 4.0, 2},  {8, 4.0, 5},                 // Nyquist tone: bin halved
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("size " + std::to_string(c.size) + " cycles " +
                 std::to_string(c.cycles) + " factor " +
                 std::to_string(c.factor));
    // Phase 0 is required by the Nyquist cases: there the samples are cos(phase) times alternating
    // signs, so any other phase could not be recovered.
    const std::vector<float> x = Cosine(c.size, c.cycles, 0.0);
    std::vector<float> y;
    SpectralUpsample(x, c.factor, &y);
    EXPECT_THAT(y, Pointwise(FloatNear(1e-5f),
                             Cosine(c.size * c.factor, c.cycles, 0.0)));
  }
  // A tone with a phase at an odd length, as the spreading code uses.
  std::vector<float> y;
  // An odd length has no Nyquist bin, so nothing is halved. Both 127 and 635 = 5 * 127 leave the
  // factor 127 and therefore run through Bluestein.
  SpectralUpsample(Cosine(127, 9.0, 1.1), 5, &y);
  EXPECT_THAT(y, Pointwise(FloatNear(1e-4f), Cosine(635, 9.0, 1.1)));
}

TEST(BandLimitSpectrumTest, KeepsBinsInsideInclusiveEdges) {
  struct Case {
    float low, high, bin_width;
    std::vector<int> kept;
  };
  // Edges become bins by ceil(low / width) and floor(high / width) + 1. For 0.6 .. 2.4 at width
  // 0.5 that is ceil(1.2) = 2 up to but excluding 4 + 1 = 5; for 2.5 .. 2.5 both ends are 3, so
  // nothing is kept.
  const Case cases[] = {
      {0.0f, 6.0f, 1.0f, {0, 1, 2, 3, 4, 5}},  // high edge = bin_width * N
      {2.5f, 2.5f, 1.0f, {}},
      {2.0f, 3.0f, 1.0f, {2, 3}},
      {0.0f, 0.0f, 1.0f, {0}},
      {3.0f, 12.0f, 2.0f, {2, 3, 4, 5}},
      {0.6f, 2.4f, 0.5f, {2, 3, 4}},
      {2.0f, 6.0f, 1.0f, {2, 3, 4, 5}},  // the band end is cut at N
  };
  std::vector<Complex> input;
  // No bin is zero, so a bin cleared by mistake always differs from the expected one.
  for (int k = 0; k < 6; ++k) input.push_back(Complex(k + 1.0f, -k - 0.5f));
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.low) + " .. " + std::to_string(c.high));
    std::vector<Complex> expected(6);
    for (int k : c.kept) {
      expected[k] = input[k];
    }
    // Starting with nine nonzero bins checks both that the output shrinks to six and that old
    // contents outside the band are cleared.
    std::vector<Complex> output(9, Complex(7.0f, 7.0f));
    BandLimitSpectrum(input, c.low, c.high, c.bin_width, &output);
    EXPECT_EQ(output, expected);

    std::vector<Complex> in_place = input;
    BandLimitSpectrum(in_place, c.low, c.high, c.bin_width, &in_place);
    EXPECT_EQ(in_place, expected);
  }
}

TEST(BandPassFilterTest, KeepsOnlyTheBand) {
  // Tones at 2, 10 and 30 Hz, 64 samples at 64 Hz: one bin each.
  const int n = 64;
  std::vector<float> x(n), band(n);
  for (int j = 0; j < n; ++j) {
    const double t = j / 64.0;
    band[j] = static_cast<float>(0.5 * std::sin(2.0 * kPi * 10.0 * t));
    x[j] = static_cast<float>(std::cos(2.0 * kPi * 2.0 * t) +
                              std::cos(2.0 * kPi * 30.0 * t)) +
           band[j];
  }
  std::vector<float> y;
  BandPassFilter(x, 5.0f, 15.0f, 64.0f, &y);
  EXPECT_THAT(y, Pointwise(FloatNear(1e-5f), band));

  // The edges are inclusive, and the Nyquist frequency is accepted.
  BandPassFilter(x, 10.0f, 32.0f, 64.0f, &y);
  // The upper limit is 64 * (0.5 + 0.5 / 64) = 32.5, so 32 passes. Bins 10 .. 32 keep the tones at
  // 10 and 30 Hz and drop the one at 2 Hz.
  std::vector<float> expected(n);
  for (int j = 0; j < n; ++j) {
    expected[j] = band[j] +
                  static_cast<float>(std::cos(2.0 * kPi * 30.0 * j / 64.0));
  }
  EXPECT_THAT(y, Pointwise(FloatNear(1e-5f), expected));

  // In place.
  std::vector<float> in_place = x;
  BandPassFilter(in_place, 5.0f, 15.0f, 64.0f, &in_place);
  EXPECT_THAT(in_place, Pointwise(FloatNear(1e-5f), band));
}

TEST(HighPassFilterTest, RemovesLowTonesAndKeepsEverythingFromZero) {
  const std::vector<float> x = Cosine(50, 3.0, 0.2);
  std::vector<float> y;
  // A cutoff of 0 keeps bins 0 .. 25, the entire spectrum, so the call reduces to a round trip.
  HighPassFilter(x, 0.0f, 50.0f, &y);
  EXPECT_THAT(y, Pointwise(FloatNear(1e-5f), x));

  std::vector<float> mix = Cosine(50, 3.0, 0.2);
  const std::vector<float> high = Cosine(50, 20.0, 0.4);
  for (int j = 0; j < 50; ++j) mix[j] += high[j];
  // Bins are 50 / 50 = 1 Hz apart, so the cutoff removes bins 0 .. 9, including the tone at 3, and
  // leaves the one at 20.
  HighPassFilter(mix, 10.0f, 50.0f, &y);
  EXPECT_THAT(y, Pointwise(FloatNear(1e-5f), high));
}

TEST(SpectrumUtilDeathTest, InvalidArgumentsAreFatal) {
  const std::vector<float> signal(8, 1.0f);
  const std::vector<float> empty;
  const std::vector<Complex> spectrum(5);
  const std::vector<Complex> no_bins;
  std::vector<float> out;
  std::vector<Complex> bins;

  EXPECT_DEATH(SpectralResample(signal, 0.0f, 1.0f, &out),
               "Check failed: input_sample_rate > 0 ");
  EXPECT_DEATH(SpectralResample(signal, 1.0f, -2.0f, &out),
               "Check failed: output_sample_rate > 0 ");
  EXPECT_DEATH(SpectralResample(signal, 1.0f, 2.0f, nullptr),
               "Check failed: output ");
  // SpectralUpsample does not test for an empty input itself; the message comes from the
  // constructor of its forward transformer.
  EXPECT_DEATH(SpectralUpsample(empty, 2, &out), "Check failed: size > 0 ");

  EXPECT_DEATH(BandLimitSpectrum(no_bins, 0.0f, 1.0f, 1.0f, &bins),
               "Check failed: !input_spectrum.empty\\(\\) ");
  EXPECT_DEATH(BandLimitSpectrum(spectrum, 0.0f, 1.0f, 1.0f, nullptr),
               "Check failed: output_spectrum != nullptr ");
  EXPECT_DEATH(BandLimitSpectrum(spectrum, -1.0f, 1.0f, 1.0f, &bins),
               "Check failed: low_band_edge >= 0.0f ");
  EXPECT_DEATH(BandLimitSpectrum(spectrum, 2.0f, 1.0f, 1.0f, &bins),
               "Check failed: low_band_edge <= high_band_edge ");
  // Five bins of width 1 put the limit at 5, which is itself allowed, so the edge has to exceed
  // it.
  EXPECT_DEATH(BandLimitSpectrum(spectrum, 0.0f, 5.5f, 1.0f, &bins),
               "Check failed: high_band_edge <= bin_width \\* spectrum_size ");

  EXPECT_DEATH(BandPassFilter(empty, 0.0f, 1.0f, 8.0f, &out),
               "Check failed: !input.empty\\(\\) ");
  EXPECT_DEATH(BandPassFilter(signal, -1.0f, 1.0f, 8.0f, &out),
               "Check failed: low_band_edge >= 0.0f ");
  EXPECT_DEATH(BandPassFilter(signal, 3.0f, 1.0f, 8.0f, &out),
               "Check failed: low_band_edge <= high_band_edge ");
  // 8 * (0.5 + 0.5 / 8) = 4.5.
  EXPECT_DEATH(BandPassFilter(signal, 0.0f, 4.5f, 8.0f, &out),
               "Check failed: high_band_edge < sample_rate \\* \\(0.5f \\+ "
               "0.5f / input.size\\(\\)\\) ");
  // The output check comes last in BandPassFilter, so all other arguments must be valid for it to
  // be reached.
  EXPECT_DEATH(BandPassFilter(signal, 0.0f, 1.0f, 8.0f, nullptr),
               "Check failed: output != nullptr ");
}

}  // namespace
}  // namespace audio_dsp
