/*
 * Checks the sine table, the streaming tone filter, the sliding maximum and the delay-compensated
 * smoothing against closed-form values and slow reference versions. ReferenceStrengths and
 * BruteMax recompute results the direct way, and FeedInPieces cuts a signal into random pieces to
 * exercise the state carried between calls. Comparisons with the references ask for exact
 * equality, so a change in the order or rounding of the arithmetic can fail them even if it is
 * numerically harmless. Tests on physical behaviour, such as bandwidth or impulse response
 * moments, use tolerances instead. Death tests match the text of the failed precondition.
 */
#include "audio/ondelnet/dtmf/tone_strength_filter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

#include "gtest/gtest.h"

namespace audio_ondelnet {
namespace {

constexpr double kTwoPi = 2.0 * M_PI;

// The fixed seed makes a failure repeatable within one build. Values of both signs and many
// magnitudes make nearly every sum round, which exposes a changed order of operations.
std::vector<float> RandomSignal(int n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> uniform(-1000.0f, 1000.0f);
  std::vector<float> x(n);
  for (float& v : x) v = uniform(rng);
  return x;
}

std::vector<float> Sine(float frequency, float sample_rate, int n) {
  std::vector<float> x(n);
  for (int i = 0; i < n; ++i) {
    // kTwoPi is a double, so the whole angle is computed in double and only the finished sine is
    // rounded to float.
    x[i] = static_cast<float>(std::sin(kTwoPi * frequency * i / sample_rate));
  }
  return x;
}

// The filter written out sample by sample: the oscillator value from sin()
// of the phase's table index, a block ends every |decimation| samples
// counted from the start.
std::vector<float> ReferenceStrengths(const std::vector<float>& x,
                                      int decimation, uint32_t phase,
                                      uint32_t increment, float coefficient) {
  std::vector<float> out;
  float acc_i = 0, acc_q = 0, s1i = 0, s1q = 0, s2i = 0, s2q = 0;
  for (size_t n = 0; n < x.size(); ++n) {
    const int index = static_cast<int>(phase >> 20);
    // A sine a quarter period ahead, not cos(): the filter reads its cosine from the sine table,
    // and cos() might round differently in the last bit.
    const float c =
        static_cast<float>(std::sin((index + 1024) * kTwoPi / 4096));
    const float s = static_cast<float>(std::sin(index * kTwoPi / 4096));
    acc_i = std::fma(c, x[n], acc_i);
    acc_q = std::fma(s, x[n], acc_q);
    phase += increment;
    // Samples after the last full block give no output: 5000 samples in blocks of 7 yield 714
    // values and leave 2 samples over.
    if ((n + 1) % decimation == 0) {
      // Plain multiply and add, as in the filter's own smoothing, whereas the integrals above use
      // std::fma. The second stage reads the first stage's value just updated, so the order of
      // these lines matters.
      s1i += (acc_i - s1i) * coefficient;
      s1q += (acc_q - s1q) * coefficient;
      s2i += (s1i - s2i) * coefficient;
      s2q += (s1q - s2q) * coefficient;
      out.push_back(s2i * s2i + (s2q * s2q));
      acc_i = acc_q = 0;
    }
  }
  return out;
}

// Feeds |x| in blocks of random sizes (0 included) and concatenates.
std::vector<float> FeedInPieces(ToneStrengthFilter* filter,
                                const std::vector<float>& x, unsigned seed) {
  std::mt19937 rng(seed);
  // With blocks of 16, such pieces may finish no block, straddle a boundary or hold up to four
  // whole blocks. With blocks of 1, pieces above 64 also exceed the filter's batch size.
  std::uniform_int_distribution<int> size(0, 70);
  std::vector<float> all, part;
  size_t pos = 0;
  while (pos < x.size()) {
    const size_t n = std::min<size_t>(size(rng), x.size() - pos);
    filter->ProcessSamples(Span<const float>(x.data() + pos, n), &part);
    // ProcessSamples replaces the contents of part on each call, so the pieces have to be
    // collected here.
    all.insert(all.end(), part.begin(), part.end());
    pos += n;
  }
  return all;
}

TEST(ToneSineTableTest, OnePeriodThenAQuarter) {
  const float* table = GetToneSineTable();
  // The same pointer both times: the table is built once and shared.
  EXPECT_EQ(table, GetToneSineTable());
  EXPECT_EQ(table[0], 0.0f);
  EXPECT_EQ(table[1024], 1.0f);
  EXPECT_EQ(table[3072], -1.0f);
  // The rounded step times 4096 is not exactly a full turn, so this entry is merely close to zero.
  EXPECT_NEAR(table[4096], 0.0f, 1e-15f);
  for (int i : {0, 1, 517, 2048, 3000, 4095}) {
    SCOPED_TRACE(i);
    EXPECT_EQ(table[i],
              static_cast<float>(std::sin(i * 0.0015339807878856412)));
    EXPECT_NEAR(table[i + 1024], std::cos(i * kTwoPi / 4096), 1e-7);
  }
  // 5119 = 4095 + 1024 is the cosine entry of the highest phase index, the furthest the oscillator
  // reads.
  EXPECT_NEAR(table[kToneSineTableSize - 1], std::sin(5119 * kTwoPi / 4096),
              1e-7);
}

TEST(ToneStrengthFilterTest, DefaultPlanSmoothing) {
  // 2756.25 Hz decimated rate and the default decoder's bandwidth,
  // 0.594 / (2208 / 44100) + 2489.0535 / 340 = 19.1846 Hz.
  ToneStrengthFilter filter(16, 44100.0f, 740.0f, 19.184607f);
  EXPECT_NEAR(filter.coefficient(), 0.065677f, 5e-7f);
  EXPECT_NEAR(1.0 - filter.coefficient(), 0.93432, 5e-6);
  EXPECT_EQ(filter.decimation_factor(), 16);
  // 0x80000 is half of the 2^20 phase units in a table step, so dropping the low bits picks the
  // nearest entry instead of the one below.
  EXPECT_EQ(filter.phase(), 0x80000u);
}

TEST(ToneStrengthFilterTest, PhaseIncrementIsTheFractionOfACycle) {
  struct Case {
    float frequency;
    uint32_t increment;
  };
  // Whole cycles drop out and negative ratios wrap upwards: -11025 / 44100 = -0.25 has the
  // fraction 0.75, which is 3 * 2^30, and 55125 / 44100 = 1.25 leaves 0.25, which is 2^30.
  const Case cases[] = {
      {0.0f, 0u},
      {44100.0f, 0u},  // a whole cycle per sample is no
                       // advance
      {11025.0f, 1u << 30},
      {22050.0f, 1u << 31},
      {-11025.0f, 3u << 30},
      {55125.0f, 1u << 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frequency);
    ToneStrengthFilter filter(16, 44100.0f, c.frequency, 19.18f);
    EXPECT_EQ(filter.phase_increment(), c.increment);
  }
  // 740 Hz: frac(740 / 44100) * 2^32, truncated.
  ToneStrengthFilter tone(16, 44100.0f, 740.0f, 19.18f);
  EXPECT_EQ(tone.phase_increment(),
            static_cast<uint32_t>(740.0 / 44100.0 * 4294967296.0));
}

TEST(ToneStrengthFilterTest, MatchesSampleBySampleReferenceInAnyPieces) {
  struct Case {
    int decimation;
    float frequency;
  };
  // 0 Hz holds the oscillator still, decimation 1 ends a block at each sample, and 7 does not
  // divide the 5000 samples, so a partial block remains at the end.
  const Case cases[] = {{16, 0.0f},
                        {16, 740.0f},
                        {16, 2489.0535f},
                        {1, 1108.7473f},
                        {7, 19000.0f}};
  const std::vector<float> x = RandomSignal(5000, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.decimation << " " << c.frequency);
    ToneStrengthFilter filter(c.decimation, 44100.0f, c.frequency, 25.0f);
    // Increment and coefficient come from the filter itself, so this test covers the sample path;
    // how the constructor derives them is checked separately above.
    const std::vector<float> expected =
        ReferenceStrengths(x, c.decimation, 0x80000u, filter.phase_increment(),
                           filter.coefficient());
    const std::vector<float> got = FeedInPieces(&filter, x, 2);
    ASSERT_EQ(got.size(), x.size() / c.decimation);
    // Exact equality: neither the cuts between calls nor the grouping of blocks may change a bit.
    EXPECT_EQ(got, expected);
  }
}

TEST(ToneStrengthFilterTest, ConstantAtZeroHertzIsTheSquaredBlockSum) {
  ToneStrengthFilter filter(16, 44100.0f, 0.0f, 19.18f);
  std::vector<float> out;
  // At 0 Hz the phase stays on index 0, where the sine is 0 and the cosine 1. Each block therefore
  // sums to 16, and the power settles at 16^2 = 256. The first output is only about 0.005, since
  // both stages start at zero.
  filter.ProcessSamples(std::vector<float>(16 * 2000, 1.0f), &out);
  ASSERT_EQ(out.size(), 2000u);
  EXPECT_NEAR(out.back(), 256.0f, 1e-3f);  // no division by the block length
  EXPECT_LT(out.front(), out.back());
}

// Steady-state strength of a unit sine at |tone| Hz seen by a filter at
// 1480 Hz with a 19.18 Hz bandwidth.
float SteadyStrength(float tone) {
  ToneStrengthFilter filter(16, 44100.0f, 1480.0f, 19.18f);
  std::vector<float> out;
  filter.ProcessSamples(Sine(tone, 44100.0f, 44100 * 2), &out);
  // Two seconds give 5512 outputs. Averaging the second half skips the settling of the stages and
  // evens out the beat left when the tone is off centre.
  const size_t half = out.size() / 2;
  return std::accumulate(out.begin() + half, out.end(), 0.0f) /
         (out.size() - half);
}

TEST(ToneStrengthFilterTest, BandwidthIsTheMinusThreeDecibelPoint) {
  const float centre = SteadyStrength(1480.0f);
  EXPECT_NEAR(centre, 64.0f, 1.0f);  // (16 samples * 1/2 amplitude)^2
  EXPECT_NEAR(SteadyStrength(1480.0f + 19.18f) / centre, 0.5f, 0.02f);
  EXPECT_NEAR(SteadyStrength(1480.0f - 19.18f) / centre, 0.5f, 0.02f);
  // The neighbouring tones of the default plan are well rejected.
  EXPECT_LT(SteadyStrength(1661.2438f) / centre, 0.01f);
  EXPECT_LT(SteadyStrength(1244.5267f) / centre, 0.01f);
}

TEST(ToneStrengthFilterTest, BlockCountCarriesOverBetweenCalls) {
  ToneStrengthFilter filter(16, 44100.0f, 740.0f, 19.18f);
  // The old entry must vanish even though the next call completes no block: output is replaced,
  // not appended to.
  std::vector<float> out = {7.0f};
  filter.ProcessSamples(std::vector<float>(10, 1.0f), &out);
  EXPECT_TRUE(out.empty());
  // 10 + 22 = 32 samples: the first block ends after 6 of these, the second after the other 16.
  filter.ProcessSamples(std::vector<float>(22, 1.0f), &out);
  EXPECT_EQ(out.size(), 2u);
  filter.ProcessSamples(std::vector<float>(), &out);
  EXPECT_TRUE(out.empty());
}

TEST(ToneStrengthFilterTest, ResetStartsABlockButKeepsTheOscillator) {
  const std::vector<float> x = RandomSignal(800, 3);
  ToneStrengthFilter filter(16, 44100.0f, 932.3416f, 19.18f);
  std::vector<float> out;
  // Ten samples leave a block open with six to go. Without the reset, its partial sum and shorter
  // countdown would shift the blocks that follow.
  filter.ProcessSamples(std::vector<float>(x.begin(), x.begin() + 10), &out);
  const uint32_t phase = filter.phase();
  EXPECT_EQ(phase, 0x80000u + 10u * filter.phase_increment());
  filter.Reset();
  EXPECT_EQ(filter.phase(), phase);
  filter.ProcessSamples(x, &out);
  // The reference starts with zero integrals and stages but at the advanced phase, which is the
  // state Reset is meant to leave.
  EXPECT_EQ(out, ReferenceStrengths(x, 16, phase, filter.phase_increment(),
                                    filter.coefficient()));
  // The same input from the original phase gives other strengths.
  EXPECT_NE(out, ReferenceStrengths(x, 16, 0x80000u, filter.phase_increment(),
                                    filter.coefficient()));
}

TEST(ToneStrengthFilterDeathTest, Preconditions) {
  EXPECT_DEATH(ToneStrengthFilter(0, 44100.0f, 740.0f, 19.18f),
               "Check failed: decimation_factor_ >= 1");
  ToneStrengthFilter filter(16, 44100.0f, 740.0f, 19.18f);
  // Four samples complete no block, yet the pointer is still required.
  EXPECT_DEATH(filter.ProcessSamples(std::vector<float>(4), nullptr),
               "Check failed: output_samples");
}

// Largest value of the window around j, by brute force.
std::vector<float> BruteMax(const std::vector<float>& x, int window) {
  const int n = static_cast<int>(x.size());
  const int h = (window - 1) / 2;
  std::vector<float> out(n);
  for (int j = 0; j < n; ++j) {
    // Window 4 has h = 1 and covers j - 2 to j + 1. After clipping, the range still contains j, so
    // max_element never gets an empty range.
    const int lo = std::max(0, j + h - window + 1);
    const int hi = std::min(n - 1, j + h);
    out[j] = *std::max_element(x.begin() + lo, x.begin() + hi + 1);
  }
  return out;
}

TEST(MaxFilterTest, KnownWindows) {
  const std::vector<float> x = {1, 3, 2, 5, 4};
  struct Case {
    int window;
    std::vector<float> expected;
  };
  const Case cases[] = {
      {1, {1, 3, 2, 5, 4}}, {2, {1, 3, 3, 5, 5}}, {3, {3, 3, 5, 5, 5}},
      {4, {3, 3, 5, 5, 5}}, {5, {3, 5, 5, 5, 5}}, {10, {5, 5, 5, 5, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.window);
    // No expected value is -1, so an element left unwritten would show.
    std::vector<float> out(x.size(), -1.0f);
    MaxFilter(x.data(), 5, c.window, out.data());
    EXPECT_EQ(out, c.expected);
  }
}

TEST(MaxFilterTest, MatchesBruteForceWithTies) {
  std::mt19937 rng(4);
  std::uniform_int_distribution<int> level(0, 6);  // many equal values
  std::vector<float> x(300);
  for (float& v : x) v = static_cast<float>(level(rng));
  // 7 leaves a short last block of 300 = 42 * 7 + 6 samples, while windows from 300 up put the
  // whole signal in one block.
  for (int window : {1, 2, 3, 6, 7, 50, 299, 300, 301, 1000}) {
    SCOPED_TRACE(window);
    std::vector<float> out(x.size());
    MaxFilter(x.data(), static_cast<int>(x.size()), window, out.data());
    EXPECT_EQ(out, BruteMax(x, window));
  }
}

// Zero samples return before the pointer checks; the window size must still be valid.
TEST(MaxFilterTest, EmptyInputMayBeNull) { MaxFilter(nullptr, 0, 3, nullptr); }

TEST(MaxFilterDeathTest, Preconditions) {
  float x[2] = {1, 2};
  float y[2];
  // Each call breaks one precondition only, so the message matched can come from no other check.
  EXPECT_DEATH(MaxFilter(x, -1, 3, y), "Check failed: num_samples >= 0");
  EXPECT_DEATH(MaxFilter(x, 2, 0, y), "Check failed: window_size >= 1");
  EXPECT_DEATH(MaxFilter(nullptr, 2, 3, y), "Check failed: input");
  EXPECT_DEATH(MaxFilter(x, 2, 3, nullptr), "Check failed: output");
}

TEST(GammaFilterTest, DecoderNoiseSmoothing) {
  GammaFilter filter(2756.25, 2, 27.6f);
  // The variance per stage is v = 27.6^2 / 2 = 380.88, so the step is (sqrt(1 + 4v) - 1) / (2v) =
  // 0.04994. The mean delay 2 * 0.950056 / 0.04994 is about 38.05, rounded to 38.
  EXPECT_NEAR(filter.a(), 0.950056, 1e-6);
  EXPECT_NEAR(filter.coefficient(), 0.0499437f, 1e-7f);
  EXPECT_EQ(filter.Delay(), 38);
  EXPECT_EQ(filter.order(), 2);
}

TEST(GammaFilterTest, ImpulseResponseHasTheRequestedMoments) {
  struct Case {
    int order;
    float sigma;
  };
  for (const Case& c : {Case{1, 5.0f}, Case{2, 27.6f}, Case{4, 10.0f}}) {
    SCOPED_TRACE(testing::Message() << c.order << " " << c.sigma);
    GammaFilter filter(1000.0, c.order, c.sigma);
    double sum = 0, first = 0, second = 0;
    for (int t = 0; t < 20000; ++t) {
      // A unit impulse at t = 0 makes the outputs the impulse response; the sums collect its
      // total, mean and second moment. 20000 steps let the tail die out for these widths.
      const double h = filter.Process(t == 0 ? 1.0f : 0.0f);
      sum += h;
      first += h * t;
      second += h * t * t;
    }
    const double mean = first / sum;
    const double variance = second / sum - mean * mean;
    EXPECT_NEAR(sum, 1.0, 1e-4);
    EXPECT_NEAR(mean, c.order * filter.a() / (1.0 - filter.a()), 0.01);
    // Delay() is rounded, so it may differ by up to half a sample: order 1 with sigma 5 has mean
    // 4.525 and delay 5.
    EXPECT_NEAR(mean, filter.Delay(), 0.5);
    EXPECT_NEAR(variance, c.sigma * c.sigma, 0.01 * c.sigma * c.sigma);
  }
}

TEST(GammaFilterTest, InPlaceRunMatchesSampleBySample) {
  const std::vector<float> x = RandomSignal(500, 5);
  GammaFilter one(1000.0, 3, 12.0f);
  GammaFilter run(1000.0, 3, 12.0f);
  // A nonzero start shows that the block version begins from the stored states, and the split at
  // 200 that it writes them back.
  one.SetState(2.0f);
  run.SetState(2.0f);
  std::vector<float> expected;
  for (float v : x) expected.push_back(one.Process(v));
  std::vector<float> got = x;
  run.ProcessInPlace(got.data(), 200);
  run.ProcessInPlace(got.data() + 200, got.size() - 200);
  EXPECT_EQ(got, expected);
  EXPECT_EQ(run.Process(1.0f), one.Process(1.0f));  // same state afterwards
}

TEST(GammaFilterTest, ZeroWidthPassesThrough) {
  // Sigma 0 leaves the pole at 0 and the step at 1, so each stage returns s + (x - s), exactly x
  // for these small values.
  GammaFilter filter(1000.0, 3, 0.0f);
  EXPECT_EQ(filter.Delay(), 0);
  for (float x : {1.5f, -2.0f, 7.0f}) EXPECT_EQ(filter.Process(x), x);
}

TEST(GammaFilterDeathTest, Preconditions) {
  EXPECT_DEATH(GammaFilter(0.0, 2, 1.0f), "Check failed: sample_rate > 0.0");
  EXPECT_DEATH(GammaFilter(100.0, 0, 1.0f), "Check failed: order >= 1");
}

TEST(SmoothWithDelayCompensationTest, EmptyShortAndConstantSignals) {
  struct Case {
    std::vector<float> signal;
    std::vector<float> expected;
  };
  // Delay 38 with these settings.
  const Case cases[] = {
      {{}, {}},
      {{1, 2, 3, 6}, {3, 3, 3, 3}},  // n <= d: the mean everywhere
      {std::vector<float>(38, 2.5f), std::vector<float>(38, 2.5f)},
      {std::vector<float>(500, 2.5f), std::vector<float>(500, 2.5f)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signal.size());
    // A new filter per case, since smoothing changes its state. The 38-sample signal equals the
    // delay and still takes the plain mean; 500 samples go through the filter.
    GammaFilter filter(2756.25, 2, 27.6f);
    std::vector<float> signal = c.signal;
    SmoothWithDelayCompensation(&signal, &filter);
    ASSERT_EQ(signal.size(), c.expected.size());
    for (size_t i = 0; i < signal.size(); ++i) {
      EXPECT_NEAR(signal[i], c.expected[i], 1e-5f) << i;
    }
  }
}

TEST(SmoothWithDelayCompensationTest, KeepsABumpInPlace) {
  std::vector<float> signal(1000);
  for (int i = 0; i < 1000; ++i) {
    // Centred 20 deviations from the start and further from the end, the bump leaves practically
    // nothing in the end means that could pull the centroid.
    signal[i] =
        static_cast<float>(std::exp(-0.5 * std::pow((i - 400) / 20.0, 2)));
  }
  GammaFilter filter(2756.25, 2, 27.6f);
  SmoothWithDelayCompensation(&signal, &filter);
  // The centroid is the sum of i * signal[i] over the sum of signal[i]. Removing a whole 38 of the
  // 38.05 samples of mean delay leaves a shift well inside the tolerance.
  double sum = 0, first = 0;
  for (int i = 0; i < 1000; ++i) {
    sum += signal[i];
    first += static_cast<double>(signal[i]) * i;
  }
  // Uncompensated, the centroid would sit 38 samples late.
  EXPECT_NEAR(first / sum, 400.0, 1.0);
  EXPECT_LT(signal[400], 1.0f);  // and it is smoothed
}

TEST(SmoothWithDelayCompensationTest, NoDelayStaysFinite) {
  // A narrow filter rounds its delay to 0; the warm-up then starts from the
  // first sample, not from the mean of no samples.
  GammaFilter filter(2756.25, 2, 0.69f);
  // The mean delay is about 0.397 samples, so it rounds to 0 although the filter still smooths,
  // unlike with sigma 0.
  ASSERT_EQ(filter.Delay(), 0);
  std::vector<float> signal = {4, 4, 0, 0, 8};
  SmoothWithDelayCompensation(&signal, &filter);
  // Warmed up with 4, the stages stay there while the input is 4. The two zeros then bring the
  // output down to about 0.29, and the final 8 lifts it to about 5.6.
  EXPECT_EQ(signal[0], 4.0f);
  EXPECT_EQ(signal[1], 4.0f);
  for (float v : signal) EXPECT_TRUE(std::isfinite(v));
  EXPECT_LT(signal[3], 4.0f);
  EXPECT_GT(signal[4], signal[3]);
}

}  // namespace
}  // namespace audio_ondelnet
