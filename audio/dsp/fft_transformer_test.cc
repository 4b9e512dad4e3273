/*
 * Measures the complex and real transformers against a slow double-precision DFT of the same
 * seeded random input. Outputs are compared through one signal-to-noise figure in dB, which judges
 * the error relative to the whole signal and so needs no tolerance per length. Forward and inverse
 * are each compared with an independent reference before any round trip, because a mistake that
 * cancels between the two directions would survive a round trip alone. The remaining tests pin
 * what such a comparison cannot show: which implementation a length selects, in-place use, ignored
 * imaginary parts and fatal argument checks.
 */
#include "audio/dsp/fft_transformer.h"

#include <cmath>
#include <complex>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace audio_dsp {
namespace {

using Complex = std::complex<float>;
using ComplexDouble = std::complex<double>;

constexpr double kPi = 3.14159265358979323846;

// Direct O(n^2) DFT in double precision: the reference for every transform.
// sign -1 is the forward transform, +1 the (unnormalised) inverse.
std::vector<ComplexDouble> DirectDft(const std::vector<ComplexDouble>& x,
                                     int sign) {
  const int n = x.size();
  std::vector<ComplexDouble> result(n);
  for (int k = 0; k < n; ++k) {
    ComplexDouble sum = 0.0;
    for (int j = 0; j < n; ++j) {
      // Reduce j*k mod n first so the angle stays exact for larger n.
      const double angle = sign * 2.0 * kPi * ((int64_t{j} * k) % n) / n;
      sum += x[j] * std::polar(1.0, angle);
    }
    result[k] = sum;
  }
  return result;
}

// Signal-to-noise ratio of `actual` against `reference`, in dB.
template <typename T>
double SnrDb(const std::vector<ComplexDouble>& reference,
             const std::vector<T>& actual, size_t count) {
  // Only the first count entries are read, so reference may be longer than actual; the real
  // forward test passes all n reference bins but compares n / 2 + 1.
  double signal = 0.0, noise = 0.0;
  for (size_t i = 0; i < count; ++i) {
    // A real sample widens to a complex value with zero imaginary part, so any imaginary residue
    // in the reference counts as noise.
    const ComplexDouble a(actual[i]);
    signal += std::norm(reference[i]);
    noise += std::norm(reference[i] - a);
  }
  // An exact match would divide by zero, so it returns a finite value far above kMinSnrDb. As a
  // scale for the other results, noise at 1e-10 of the signal power, an RMS error of 1e-5 of the
  // signal, gives exactly 100 dB.
  if (noise == 0.0) return 400.0;
  return 10.0 * std::log10(signal / noise);
}

// The fixed seed makes a failure repeatable. The standard leaves the distribution's exact output
// to the library, so tests must derive their expected values from the returned data instead of
// storing numbers.
std::vector<Complex> RandomComplex(int n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  std::vector<Complex> x(n);
  for (auto& v : x) v = Complex(uniform(rng), uniform(rng));
  return x;
}

std::vector<float> RandomReal(int n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  std::vector<float> x(n);
  for (auto& v : x) v = uniform(rng);
  return x;
}

// Accepts float and complex<float> elements; the range constructor converts each one, giving reals
// a zero imaginary part.
template <typename T>
std::vector<ComplexDouble> ToDouble(const std::vector<T>& x) {
  return std::vector<ComplexDouble>(x.begin(), x.end());
}

// Float transforms (kissfft or Bluestein) are good to well over 100 dB on
// uniform noise; a wrong twiddle, chirp or bin order drops far below 0 dB.
constexpr double kMinSnrDb = 100.0;

TEST(FFTTransformerTest, ImplementationChoice) {
  struct Case {
    int size;
    FFTImplementation real;
    FFTImplementation complex;
  };
  using I = FFTImplementation;
  // The product of the leftover primes decides, not the largest one: 77 = 7 * 11 leaves 77 and 49
  // leaves 49, both above 25, whereas 51 = 3 * 17 leaves 17. Among lengths kissfft takes directly,
  // even ones use the half-length real transform and odd ones the complex backend.
  const Case cases[] = {
      {1, I::kComplexBackendKiss, I::kKissComplex},
      {2, I::kKissReal, I::kKissComplex},
      {29, I::kComplexBackendBluestein, I::kBluesteinComplex},
      {49, I::kComplexBackendBluestein, I::kBluesteinComplex},
      {50, I::kKissReal, I::kKissComplex},
      {51, I::kComplexBackendKiss, I::kKissComplex},
      {58, I::kComplexBackendBluestein, I::kBluesteinComplex},
      {77, I::kComplexBackendBluestein, I::kBluesteinComplex},
      {690, I::kKissReal, I::kKissComplex},  // 2*3*5*23: 23 is still kissfft
      {1024, I::kKissReal, I::kKissComplex},
      {1905, I::kComplexBackendBluestein, I::kBluesteinComplex},  // 3*5*127
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("size " + std::to_string(c.size));
    EXPECT_EQ(ChooseRealFFTImplementation(c.size), c.real);
    EXPECT_EQ(ChooseComplexFFTImplementation(c.size), c.complex);
  }
  // For 49 the search starts at 2 * 49 - 1 = 97; 97, 98 and 99 contain 97, 7 and 11, so 100 = 2^2
  // * 5^2 is first. For 29 it starts at 57 and stops at 60.
  EXPECT_EQ(BluesteinConvolutionSize(49), 100);
  EXPECT_EQ(BluesteinConvolutionSize(29), 60);
  EXPECT_EQ(BluesteinConvolutionSize(1), 1);
}

// Lengths covering every implementation family.
const int kLengths[] = {1, 2, 3, 7, 16, 29, 49, 50, 51, 58, 97, 101, 210, 1024};

TEST(FFTTransformerTest, ComplexTransformsMatchDirectDft) {
  for (int n : kLengths) {
    SCOPED_TRACE("size " + std::to_string(n));
    const std::vector<Complex> x = RandomComplex(n, n);
    ComplexFFTTransformer unnormalised(n, false);
    ASSERT_EQ(unnormalised.GetSize(), n);

    std::vector<Complex> forward;
    unnormalised.ForwardTransform(x, &forward);
    ASSERT_EQ(forward.size(), static_cast<size_t>(n));
    EXPECT_GT(SnrDb(DirectDft(ToDouble(x), -1), forward, n), kMinSnrDb);

    std::vector<Complex> inverse;
    // The inverse is fed the random input itself, not the forward result, so it is judged
    // independently of the forward transform.
    unnormalised.InverseTransform(x, &inverse);
    EXPECT_GT(SnrDb(DirectDft(ToDouble(x), +1), inverse, n), kMinSnrDb);

    // Forward followed by the normalised inverse gives the input back.
    ComplexFFTTransformer normalised(n, true);
    std::vector<Complex> round_trip;
    // A spectrum from the other transformer is usable here because normalize_inverse never affects
    // the forward direction.
    normalised.InverseTransform(forward, &round_trip);
    EXPECT_GT(SnrDb(ToDouble(x), round_trip, n), kMinSnrDb);
  }
}

TEST(FFTTransformerTest, ComplexPointerFormsWorkInPlace) {
  // Length 16 runs on kissfft and 29 on Bluestein, so both complex paths are exercised with input
  // and output aliased.
  for (int n : {16, 29}) {
    SCOPED_TRACE("size " + std::to_string(n));
    const std::vector<Complex> x = RandomComplex(n, 7);
    ComplexFFTTransformer transformer(n, true);
    std::vector<Complex> buffer = x;
    // This overwrites the buffer, which is why x stays untouched as the reference. The result must
    // match the unscaled DFT even though the transformer normalises its inverse.
    transformer.ForwardTransform(buffer.data(), buffer.data());
    EXPECT_GT(SnrDb(DirectDft(ToDouble(x), -1), buffer, n), kMinSnrDb);
    transformer.InverseTransform(buffer.data(), buffer.data());
    EXPECT_GT(SnrDb(ToDouble(x), buffer, n), kMinSnrDb);
  }
}

TEST(FFTTransformerTest, RealTransformsMatchDirectDft) {
  for (int n : kLengths) {
    SCOPED_TRACE("size " + std::to_string(n));
    const std::vector<float> x = RandomReal(n, 100 + n);
    RealFFTTransformer unnormalised(n, false);
    ASSERT_EQ(unnormalised.GetSize(), n);
    ASSERT_EQ(unnormalised.GetTransformedSize(), n / 2 + 1);

    std::vector<Complex> spectrum;
    unnormalised.ForwardTransform(x, &spectrum);
    ASSERT_EQ(spectrum.size(), static_cast<size_t>(n / 2 + 1));
    const std::vector<ComplexDouble> reference = DirectDft(ToDouble(x), -1);
    EXPECT_GT(SnrDb(reference, spectrum, n / 2 + 1), kMinSnrDb);

    // The unnormalised inverse is n times the signal.
    std::vector<float> scaled;
    unnormalised.InverseTransform(spectrum, &scaled);
    ASSERT_EQ(scaled.size(), static_cast<size_t>(n));
    std::vector<ComplexDouble> n_times_x(n);
    // Scaling in double keeps rounding of the expected values out of the measured noise.
    for (int j = 0; j < n; ++j) n_times_x[j] = double{x[j]} * n;
    EXPECT_GT(SnrDb(n_times_x, scaled, n), kMinSnrDb);

    RealFFTTransformer normalised(n, true);
    std::vector<float> round_trip;
    normalised.InverseTransform(spectrum, &round_trip);
    EXPECT_GT(SnrDb(ToDouble(x), round_trip, n), kMinSnrDb);
  }
}

// Exact equality is justified here: with n = 1 the only twiddle is exp(0) = 1 and the scale 1/n is
// 1, so nothing rounds.
TEST(FFTTransformerTest, LengthOneIsTheIdentity) {
  RealFFTTransformer real(1, true);
  std::vector<Complex> spectrum;
  real.ForwardTransform(std::vector<float>{2.5f}, &spectrum);
  ASSERT_EQ(spectrum.size(), 1u);
  EXPECT_EQ(spectrum[0], Complex(2.5f, 0.0f));
  std::vector<float> back;
  real.InverseTransform(spectrum, &back);
  EXPECT_EQ(back, std::vector<float>{2.5f});

  ComplexFFTTransformer complex(1, true);
  std::vector<Complex> out;
  complex.InverseTransform({Complex(1.0f, -2.0f)}, &out);
  EXPECT_EQ(out, std::vector<Complex>{Complex(1.0f, -2.0f)});
}

// The real inverse reads only the Hermitian half: bins 0 .. n/2, and ignores
// the imaginary parts that a real signal's spectrum cannot have (bin 0, and
// bin n/2 of an even length).
TEST(FFTTransformerTest, RealInverseIgnoresImpossibleImaginaryParts) {
  // The lengths pair even and odd with each backend: 8 and 50 use the half-length real transform,
  // 9 and 51 the kissfft complex backend, 29 and 58 Bluestein.
  for (int n : {8, 9, 29, 50, 51, 58}) {
    SCOPED_TRACE("size " + std::to_string(n));
    const std::vector<float> x = RandomReal(n, 3);
    RealFFTTransformer transformer(n, true);
    std::vector<Complex> spectrum;
    transformer.ForwardTransform(x, &spectrum);
    std::vector<float> clean;
    transformer.InverseTransform(spectrum, &clean);

    std::vector<Complex> perturbed = spectrum;
    // The value is large enough to show after normalisation: even at n = 58 a leak of 123 / 58 is
    // about 2.1, against a tolerance of 1e-4.
    perturbed[0].imag(123.0f);
    // For odd n the last bin is an ordinary one with a meaningful imaginary part, so changing it
    // would rightly change the output.
    if (n % 2 == 0) perturbed[n / 2].imag(-77.0f);
    std::vector<float> result;
    transformer.InverseTransform(perturbed, &result);
    ASSERT_EQ(result.size(), clean.size());
    for (int j = 0; j < n; ++j) EXPECT_NEAR(result[j], clean[j], 1e-4f) << j;
  }
}

TEST(FFTTransformerTest, RealInverseOfOddLengthMatchesFullHermitianSpectrum) {
  const int n = 51;
  // These bins are random rather than taken from a forward transform, so bin 0 carries an
  // imaginary part that the reference below has to drop.
  const std::vector<Complex> half = RandomComplex(n / 2 + 1, 11);
  std::vector<ComplexDouble> full(n);
  full[0] = half[0].real();
  // Mirrors bins 1 .. 25 onto 50 .. 26, which fills every bin except 0 exactly once. This works
  // because 51 is odd; an even length would have a bin n/2 that is its own mirror and must be
  // real.
  for (int k = 1; k <= n / 2; ++k) {
    full[k] = ComplexDouble(half[k]);
    full[n - k] = std::conj(full[k]);
  }
  const std::vector<ComplexDouble> reference = DirectDft(full, +1);
  for (bool normalise : {false, true}) {
    SCOPED_TRACE(normalise ? "normalised" : "unnormalised");
    RealFFTTransformer transformer(n, normalise);
    std::vector<float> result;
    transformer.InverseTransform(half, &result);
    std::vector<ComplexDouble> expected = reference;
    if (normalise) {
      for (auto& v : expected) v /= n;
    }
    EXPECT_GT(SnrDb(expected, result, n), kMinSnrDb);
  }
}

TEST(FFTTransformerDeathTest, InvalidArgumentsAreFatal) {
  RealFFTTransformer real(8, false);
  ComplexFFTTransformer complex(8, false);
  // Each container is valid for one call and wrong for another: five bins fit the real transform
  // of length 8 but not the complex one, and eight bins the reverse. That lets each call below
  // break a single requirement.
  const std::vector<float> seven_reals(7);
  const std::vector<Complex> eight_bins(8);
  const std::vector<Complex> five_bins(5);
  std::vector<Complex> spectrum;
  std::vector<float> signal;
  float sample = 0.0f;
  Complex bin;
  // Typed null pointers select the raw-pointer overloads. The single sample and bin are enough as
  // outputs only because the call must die before writing.
  const float* null_reals = nullptr;
  const Complex* null_bins = nullptr;

  EXPECT_DEATH(RealFFTTransformer(0, false), "Check failed: size > 0 ");
  EXPECT_DEATH(RealFFTTransformer(-4, true), "Check failed: size > 0 ");
  EXPECT_DEATH(ComplexFFTTransformer(0, false), "Check failed: size > 0 ");
  EXPECT_DEATH(real.ForwardTransform(seven_reals, &spectrum),
               "Check failed: input.size\\(\\) == GetSize\\(\\) ");
  EXPECT_DEATH(real.ForwardTransform(std::vector<float>(8), nullptr),
               "Check failed: output ");
  // The space after "input" matters: without it the pattern would also accept a failed
  // input.size() check.
  EXPECT_DEATH(real.ForwardTransform(null_reals, &bin),
               "Check failed: input ");
  EXPECT_DEATH(real.InverseTransform(eight_bins, &signal),
               "Check failed: input.size\\(\\) == GetTransformedSize\\(\\) ");
  EXPECT_DEATH(real.InverseTransform(five_bins, nullptr),
               "Check failed: output ");
  EXPECT_DEATH(real.InverseTransform(null_bins, &sample),
               "Check failed: input ");
  EXPECT_DEATH(complex.InverseTransform(five_bins, &spectrum),
               "Check failed: input.size\\(\\) == GetSize\\(\\) ");
  EXPECT_DEATH(complex.InverseTransform(eight_bins, nullptr),
               "Check failed: output ");
  EXPECT_DEATH(complex.ForwardTransform(five_bins, &spectrum),
               "Check failed: input.size\\(\\) == GetSize\\(\\) ");
}

}  // namespace
}  // namespace audio_dsp
