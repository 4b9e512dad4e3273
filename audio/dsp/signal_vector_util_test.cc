/*
 * Checks the streaming FIR filter against two references computed over a whole stream. Convolve
 * sums in double precision and is compared within a tolerance, while TransposedForm runs the float
 * recurrence and must match exactly. The random tests cut a long signal into blocks of varying
 * size, join the outputs and compare them with the reference, so an error in the history carried
 * between calls shows up as a mismatch. Small fixed cases cover the impulse response, Reset and
 * the fatal checks.
 */
#include "audio/dsp/signal_vector_util.h"

#include <complex>
#include <random>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace audio_dsp {
namespace {

using ::testing::ElementsAre;
using Complex = std::complex<float>;

// Direct convolution over the whole stream, in double precision.
std::vector<Complex> Convolve(const std::vector<Complex>& h,
                              const std::vector<Complex>& x) {
  std::vector<Complex> y(x.size());
  for (size_t n = 0; n < x.size(); ++n) {
    // Summing in double keeps the reference's own rounding far below the tolerance it is compared
    // with.
    std::complex<double> sum = 0.0;
    // The bound k <= n stops at the first sample, which counts the samples before the stream as
    // zero, as the filter's cleared delay line does.
    for (size_t k = 0; k < h.size() && k <= n; ++k) {
      sum += std::complex<double>(h[k]) * std::complex<double>(x[n - k]);
    }
    y[n] = Complex(sum);
  }
  return y;
}

// A unit impulse reads the taps back in order. The fourth output must be zero because three taps
// hold only two past inputs.
TEST(FirFilterTest, ImpulseResponseInOneCallOrSampleBySample) {
  const std::vector<float> taps = {0.25f, 0.5f, 0.25f};
  const std::vector<float> impulse = {1, 0, 0, 0};
  FirFilter<float> whole(taps);
  std::vector<float> out;
  whole.Filter(impulse, &out);
  EXPECT_THAT(out, ElementsAre(0.25f, 0.5f, 0.25f, 0.0f));

  FirFilter<float> split(taps);
  std::vector<float> pieces;
  for (float x : impulse) {
    std::vector<float> one;
    // A block of one sample is shorter than the two held inputs, so the new history must take one
    // value from the old history and one from the block.
    split.Filter(std::vector<float>{x}, &one);
    pieces.push_back(one[0]);
  }
  EXPECT_THAT(pieces, ElementsAre(0.25f, 0.5f, 0.25f, 0.0f));
}

TEST(FirFilterTest, RandomBlocksMatchDirectConvolution) {
  std::mt19937 rng(7);
  std::normal_distribution<float> normal;
  // Size 0 is included: the filter returns early with its delay line unchanged, pos stays put and
  // the loop draws again.
  std::uniform_int_distribution<int> block_size(0, 37);
  // One tap takes the filter's path without a delay line. Eleven taps hold ten inputs, so some
  // blocks are shorter than the history and others longer.
  for (int num_taps : {1, 2, 3, 11}) {
    SCOPED_TRACE(num_taps);
    std::vector<Complex> h(num_taps);
    for (auto& v : h) v = {normal(rng), normal(rng)};
    std::vector<Complex> x(500);
    for (auto& v : x) v = {normal(rng), normal(rng)};
    const std::vector<Complex> expected = Convolve(h, x);

    FirFilter<Complex> filter(h);
    std::vector<Complex> got;
    size_t pos = 0;
    while (pos < x.size()) {
      const size_t n = std::min<size_t>(block_size(rng), x.size() - pos);
      // In place, as the receiver uses it.
      std::vector<Complex> block(x.begin() + pos, x.begin() + pos + n);
      filter.Filter(block, &block);
      got.insert(got.end(), block.begin(), block.end());
      pos += n;
    }
    ASSERT_EQ(got.size(), expected.size());
    for (size_t n = 0; n < x.size(); ++n) {
      EXPECT_NEAR(got[n].real(), expected[n].real(), 1e-4f) << n;
      EXPECT_NEAR(got[n].imag(), expected[n].imag(), 1e-4f) << n;
    }
  }
}

// The transposed direct form, sample by sample: y_n = x_n h_0 + s_0,
// s_(k-1) = x_n h_k + s_k, s_(T-2) = x_n h_(T-1).
std::vector<Complex> TransposedForm(const std::vector<Complex>& h,
                                    const std::vector<Complex>& x) {
  auto mul = [](Complex a, Complex b) {
    return Complex(a.real() * b.real() - a.imag() * b.imag(),
                   a.real() * b.imag() + a.imag() * b.real());
  };
  const size_t t = h.size();
  std::vector<Complex> s(t - 1), y(x.size());
  for (size_t n = 0; n < x.size(); ++n) {
    // The output needs s[0] from before this sample's update, so it is formed first. With one tap
    // s is empty and must not be read.
    y[n] = t == 1 ? mul(x[n], h[0]) : mul(x[n], h[0]) + s[0];
    // Ascending k reads s[k] before the next step overwrites it.
    for (size_t k = 1; k + 1 < t; ++k) s[k - 1] = mul(x[n], h[k]) + s[k];
    if (t > 1) s[t - 2] = mul(x[n], h[t - 1]);
  }
  return y;
}

TEST(FirFilterTest, SumsInTheOrderOfTheTransposedForm) {
  // Bit for bit, whatever the block sizes and whether in place or not.
  std::mt19937 rng(11);
  std::normal_distribution<float> normal;
  std::uniform_int_distribution<int> block_size(0, 40);
  for (int num_taps : {1, 2, 3, 11}) {
    for (bool in_place : {true, false}) {
      SCOPED_TRACE(testing::Message() << num_taps << " taps, in place "
                                      << in_place);
      std::vector<Complex> h(num_taps);
      for (auto& v : h) v = {normal(rng), normal(rng)};
      std::vector<Complex> x(700);
      for (auto& v : x) v = {normal(rng), normal(rng)};
      FirFilter<Complex> filter(h);
      std::vector<Complex> got, out;
      for (size_t pos = 0; pos < x.size();) {
        const size_t n = std::min<size_t>(block_size(rng), x.size() - pos);
        std::vector<Complex> block(x.begin() + pos, x.begin() + pos + n);
        // An empty block resizes out to nothing, so no output of the previous block is appended
        // twice.
        filter.Filter(block, in_place ? &block : &out);
        const std::vector<Complex>& result = in_place ? block : out;
        got.insert(got.end(), result.begin(), result.end());
        pos += n;
      }
      EXPECT_EQ(got, TransposedForm(h, x));
    }
  }
}

TEST(FirFilterTest, ResetClearsTheDelayLine) {
  FirFilter<Complex> filter({{1, 0}, {0, 1}, {2, 0}});
  std::vector<Complex> out;
  filter.Filter({{1, 1}}, &out);
  filter.Reset();
  // Two zero inputs flush both held slots. Without the Reset they would give -1 + i and 2 + 2i
  // from the earlier sample.
  filter.Filter({{0, 0}, {0, 0}}, &out);
  EXPECT_THAT(out, ElementsAre(Complex(0, 0), Complex(0, 0)));
  // Complex taps multiply as complex numbers: (1 + i) * i = -1 + i.
  filter.Filter({{1, 1}, {0, 0}, {0, 0}}, &out);
  EXPECT_THAT(out, ElementsAre(Complex(1, 1), Complex(-1, 1), Complex(2, 2)));
}

TEST(FirFilterDeathTest, NeedsTapsAndAResult) {
  // The constructor must stop before it sizes the delay line, since size() - 1 of an empty vector
  // would wrap around.
  EXPECT_DEATH(FirFilter<float>(std::vector<float>{}),
               "Check failed: !impulse_response_.empty\\(\\) ");
  FirFilter<float> filter({1.0f});
  EXPECT_DEATH(filter.Filter(std::vector<float>{1.0f}, nullptr),
               "Check failed: result ");
}

}  // namespace
}  // namespace audio_dsp
