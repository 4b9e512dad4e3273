/*
 * Checks the circular correlation in three ways: against a direct sum in double precision within a
 * tolerance, between the SIMD units bit for bit, and against a scalar model of the transform bit
 * for bit. The model turns the template into a scaled, conjugated spectrum once; a block is then
 * windowed, transformed forward, multiplied bin by bin and transformed back. Forward leaves its
 * bins in a permuted order that Inverse takes as it stands, so the stages of the two must stay
 * mirrored. The bitwise tests draw their inputs before visiting the units, so that the units all
 * work on the same data.
 */
#include "audiomodem/brisktone_matched_filter.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "audio/dsp/simd.h"
#include "gtest/gtest.h"

namespace audio_ondelnet {
namespace {

// The correlation as plain scalar code: the same transform stages,
// butterflies, twiddles and product, one value at a time, for the kernels
// to match bit for bit. With |middle| the length-4 stages (whose twiddles
// are all 1) multiply by none, as the kernels do for N a multiple of 16.
class ScalarCorrelation {
 public:
  explicit ScalarCorrelation(const std::vector<float>& code_template)
      : n_(static_cast<int>(code_template.size())) {
    // The size must be a power of two, since the stages below only halve or quarter it.
    int bits = 0;
    while ((1 << bits) < n_) ++bits;
    // An odd exponent leaves a factor of two that radix-4 stages cannot cover: 128 = 2^7 takes one
    // radix-2 stage, then lengths 64, 16 and 4.
    radix2_first_ = bits % 2 == 1;
    int radix4 = 0;
    for (int len = radix2_first_ ? n_ / 2 : n_; len >= 4; len /= 4) ++radix4;
    // True for 16 and 64, false for 8 (one radix-4 stage, but no multiple of 16) and for 2 (no
    // radix-4 stage).
    middle_ = radix4 >= 1 && n_ % 16 == 0;
    std::vector<float> re(code_template), im(n_, 0.0f);
    // The template is transformed with its unit twiddles multiplied whatever middle_ says; the
    // flag applies to blocks alone.
    Forward(re.data(), im.data(), false);
    spectrum_re_.resize(n_);
    spectrum_im_.resize(n_);
    for (int i = 0; i < n_; ++i) {
      // Forward and Inverse are both unscaled and together multiply by N, so 1/N is folded in
      // here. The negated imaginary part below conjugates the spectrum, which makes the product a
      // correlation instead of a convolution.
      spectrum_re_[i] = re[i] / static_cast<float>(n_);
      spectrum_im_[i] = -im[i] / static_cast<float>(n_);
    }
  }

  // r[m] = re[m] + i im[m] of the interleaved |block|.
  void Correlate(const float* block, float* re, float* im) const {
    for (int i = 0; i < n_; ++i) {
      // Computed in double and rounded once to float. Dividing by N + 1 keeps both ends above
      // zero: for N = 2 both weights are sin(pi/3), about 0.866.
      const float w = static_cast<float>(std::sin(M_PI * (i + 1) / (n_ + 1.0)));
      re[i] = block[2 * i] * w;
      im[i] = block[2 * i + 1] * w;
    }
    Forward(re, im, middle_);
    for (int i = 0; i < n_; ++i) {
      // Both parts are copied first because the line for im[i] still needs the old re[i].
      const float xr = re[i], xi = im[i];
      re[i] = xr * spectrum_re_[i] - xi * spectrum_im_[i];
      im[i] = xr * spectrum_im_[i] + xi * spectrum_re_[i];
    }
    Inverse(re, im, middle_);
  }

 private:
  // Real part of the twiddle exp(-2 pi i k / len), with Sin as its imaginary part; k = 1, len = 8
  // gives about 0.7071 and -0.7071. The angle is worked out in double, so the float is rounded
  // just once.
  static float Cos(int k, int len) {
    return static_cast<float>(std::cos(-2.0 * M_PI * k / len));
  }
  static float Sin(int k, int len) {
    return static_cast<float>(std::sin(-2.0 * M_PI * k / len));
  }

  // Decimation in frequency, in place: each stage combines the inputs first and applies the
  // twiddles to the results, then hands shorter independent blocks to the next stage.
  void Forward(float* re, float* im, bool skip_unit_twiddles) const {
    int len = n_;
    if (radix2_first_) {
      const int q = n_ / 2;
      for (int j = 0; j < q; ++j) {
        const float ar = re[j], ai = im[j], br = re[j + q], bi = im[j + q];
        const float wr = Cos(j, n_), wi = Sin(j, n_);
        // Sums go to the lower half, which carries the even bins, and twiddled differences to the
        // upper half, which carries the odd ones.
        re[j] = ar + br;
        im[j] = ai + bi;
        const float dr = ar - br, di = ai - bi;
        re[j + q] = dr * wr - di * wi;
        im[j + q] = dr * wi + di * wr;
      }
      len = q;
    }
    // For N = 2 the radix-2 stage leaves len = 1 and this loop does not run.
    for (; len >= 4; len /= 4) {
      const int q = len / 4;
      for (int base = 0; base < n_; base += len) {
        for (int j = 0; j < q; ++j) {
          float* r = re + base + j;
          float* i = im + base + j;
          const float t0r = r[0] + r[2 * q], t0i = i[0] + i[2 * q];
          const float t1r = r[0] - r[2 * q], t1i = i[0] - i[2 * q];
          const float t2r = r[q] + r[3 * q], t2i = i[q] + i[3 * q];
          const float t3r = r[q] - r[3 * q], t3i = i[q] - i[3 * q];
          // A 4-point transform in which multiplying by -i is a swap of parts with one sign
          // change. Real inputs 1, 2, 3, 4 give t0 = 4, t1 = -2, t2 = 6, t3 = -2 and so 10, -2 +
          // 2i, -2, -2 - 2i.
          const float yr[4] = {t0r + t2r, t1r + t3i, t0r - t2r, t1r - t3i};
          const float yi[4] = {t0i + t2i, t1i - t3r, t0i - t2i, t1i + t3r};
          r[0] = yr[0];
          i[0] = yi[0];
          for (int k = 1; k < 4; ++k) {
            // At length 4, j is 0 and the twiddle is 1 with an imaginary part of -0. Multiplying
            // by it keeps nonzero finite values but can turn -0 into +0, a difference that memcmp
            // sees.
            if (len == 4 && skip_unit_twiddles) {
              r[k * q] = yr[k];
              i[k * q] = yi[k];
            } else {
              const float wr = Cos(k * j, len), wi = Sin(k * j, len);
              r[k * q] = yr[k] * wr - yi[k] * wi;
              i[k * q] = yr[k] * wi + yi[k] * wr;
            }
          }
        }
      }
    }
  }

  // Undoes Forward stage by stage in the opposite order, lengths growing from 4, with the radix-2
  // stage last. Each radix-4 stage gains a factor of 4 and the radix-2 stage 2, which makes N in
  // all.
  void Inverse(float* re, float* im, bool skip_unit_twiddles) const {
    for (int len = 4; len <= (radix2_first_ ? n_ / 2 : n_); len *= 4) {
      const int q = len / 4;
      for (int base = 0; base < n_; base += len) {
        for (int j = 0; j < q; ++j) {
          float* r = re + base + j;
          float* i = im + base + j;
          float ur[4] = {r[0]}, ui[4] = {i[0]};
          for (int k = 1; k < 4; ++k) {
            if (len == 4 && skip_unit_twiddles) {
              ur[k] = r[k * q];
              ui[k] = i[k * q];
            } else {
              const float wr = Cos(k * j, len), wi = Sin(k * j, len);
              // Multiplies by the conjugate twiddle, before the butterfly, where Forward
              // multiplies after it.
              ur[k] = r[k * q] * wr + i[k * q] * wi;
              ui[k] = i[k * q] * wr - r[k * q] * wi;
            }
          }
          const float s02r = ur[0] + ur[2], s02i = ui[0] + ui[2];
          const float d02r = ur[0] - ur[2], d02i = ui[0] - ui[2];
          const float s13r = ur[1] + ur[3], s13i = ui[1] + ui[3];
          const float d13r = ur[1] - ur[3], d13i = ui[1] - ui[3];
          r[0] = s02r + s13r;
          i[0] = s02i + s13i;
          // Here the odd difference is multiplied by +i, the opposite sign to Forward; elements q
          // and 3q would trade places otherwise.
          r[q] = d02r - d13i;
          i[q] = d02i + d13r;
          r[2 * q] = s02r - s13r;
          i[2 * q] = s02i - s13i;
          r[3 * q] = d02r + d13i;
          i[3 * q] = d02i - d13r;
        }
      }
    }
    if (radix2_first_) {
      const int q = n_ / 2;
      for (int j = 0; j < q; ++j) {
        const float wr = Cos(j, n_), wi = Sin(j, n_);
        const float br = re[j + q], bi = im[j + q];
        const float ur = br * wr + bi * wi, ui = bi * wr - br * wi;
        const float ar = re[j], ai = im[j];
        re[j] = ar + ur;
        im[j] = ai + ui;
        re[j + q] = ar - ur;
        im[j + q] = ai - ui;
      }
    }
  }

  int n_;
  bool radix2_first_ = false;
  bool middle_ = false;
  // Conjugated template spectrum over N, in the order Forward leaves it, so it lines up with a
  // transformed block without any reordering.
  std::vector<float> spectrum_re_, spectrum_im_;
};

TEST(BrisktoneMatchedFilterTest, CorrelationMatchesTheDirectSum) {
  BrisktoneDetectorConfig config = MakeBrisktoneDetectorConfig(48000);
  std::mt19937 rng(5);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  // 256 is an even power of two (radix-4 only); 128 and 2 need the radix-2
  // stage first.
  for (int n : {256, 128, 8, 2}) {
    SCOPED_TRACE(n);
    std::vector<float> code_template(n);
    for (float& v : code_template) v = normal(rng);
    config.block_size = n;
    config.peak_spread = 0;
    config.code_template = code_template.data();
    BrisktoneMatchedFilter* filter = CreateBrisktoneMatchedFilter(config);
    ASSERT_NE(filter, nullptr);
    std::vector<std::complex<float>> block(n), scratch(n), r(n);
    for (auto& v : block) v = {normal(rng), normal(rng)};
    CorrelateBrisktoneBlock(filter, block.data(), scratch.data(), r.data());
    double error = 0.0, energy = 0.0;
    for (int m = 0; m < n; ++m) {
      std::complex<double> expected = 0.0;
      for (int i = 0; i < n; ++i) {
        // The window goes with the block's position j, not with the template's index i, so it does
        // not move with the lag m.
        const int j = (i + m) % n;
        const double w = std::sin(M_PI * (j + 1) / (n + 1.0));
        expected += static_cast<double>(code_template[i]) * w *
                    std::complex<double>(block[j]);
      }
      error += std::norm(expected - std::complex<double>(r[m]));
      energy += std::norm(expected);
    }
    // Error and energy are summed over all lags, so a lag whose true value is near zero cannot
    // fail alone. The bound is a relative RMS error of about 3.2e-6.
    EXPECT_LT(error, energy * 1e-11);
    DestroyBrisktoneMatchedFilter(filter);
  }
}

TEST(BrisktoneMatchedFilterTest, EveryUnitGivesTheSameBits) {
  std::mt19937 rng(9);
  std::normal_distribution<float> normal(0.0f, 1000.0f);
  for (int n : {256, 128, 64, 8}) {
    SCOPED_TRACE(n);
    BrisktoneDetectorConfig config = MakeBrisktoneDetectorConfig(48000);
    std::vector<float> code_template(n);
    for (float& v : code_template) v = normal(rng) / 1000.0f;
    config.block_size = n;
    config.peak_spread = 0;
    config.code_template = code_template.data();
    std::vector<float> block(2 * n);
    for (float& v : block) v = normal(rng);
    // Lives outside the callback so that the first unit's result stays for the later ones; the
    // first unit is compared with its own copy.
    std::vector<float> first;
    audio_dsp::ForEachSimdTarget([&](const std::string& unit) {
      SCOPED_TRACE(unit);
      BrisktoneMatchedFilter* filter = CreateBrisktoneMatchedFilter(config);
      // A failed ASSERT returns from the lambda only, not from the test.
      ASSERT_NE(filter, nullptr);
      std::vector<float> r(2 * n);
      CorrelateBrisktoneBlockSplit(filter, block.data(), r.data(), r.data() + n);
      DestroyBrisktoneMatchedFilter(filter);
      if (first.empty()) first = r;
      ASSERT_EQ(std::memcmp(first.data(), r.data(), sizeof(float) * 2 * n), 0);
    });
  }
}

TEST(BrisktoneMatchedFilterTest, EveryUnitGivesTheBitsOfTheScalarTransform) {
  std::mt19937 rng(11);
  // Values far apart in size, so that every sum rounds.
  std::normal_distribution<float> normal(0.0f, 1.0f);
  std::uniform_int_distribution<int> exponent(-20, 20);
  // Scales by 2^-20 to 2^20, roughly a millionth to a million.
  auto value = [&] { return std::ldexp(normal(rng), exponent(rng)); };
  // Integer division cuts the exponent to -4 to 4, so the template's scale factors stay between
  // 1/16 and 16.
  auto small_value = [&] { return std::ldexp(normal(rng), exponent(rng) / 5); };
  // 256 has AVX-512's own correlation; 512 and 128 need the radix-2 stage,
  // 8 has no middle step. A unit impulse for a template passes the block's own wide range of
  // sizes through to the powers, so that their double sums round.
  for (int n : {256, 512, 128, 64, 16, 8, 2}) {
    for (bool impulse : {false, true}) {
      SCOPED_TRACE(n);
      SCOPED_TRACE(impulse);
      BrisktoneDetectorConfig config = MakeBrisktoneDetectorConfig(48000);
      std::vector<float> code_template(n);
      for (float& v : code_template) v = impulse ? 0.0f : small_value();
      if (impulse) code_template[0] = 1.0f;
      config.block_size = n;
      config.peak_spread = 0;
      config.code_template = code_template.data();
      const ScalarCorrelation scalar(code_template);
      for (int trial = 0; trial < 3; ++trial) {
        std::vector<float> block(2 * n);
        for (float& v : block) v = value();
        // A constant block on the second trial: with the impulse its powers
        // are the window's, which is symmetric, so the strongest comes
        // twice and the first bin counts.
        if (trial == 1) std::fill(block.begin(), block.end(), 1.0f);
        std::vector<float> want(2 * n);
        scalar.Correlate(block.data(), want.data(), want.data() + n);
        std::vector<float> want_power(n);
        BrisktonePowers want_summary = {{0.0, 0.0, 0.0, 0.0}, 0.0f, 0};
        for (int m = 0; m < n; ++m) {
          // volatile makes each square round to float before the addition; a fused multiply-add
          // would skip one rounding and could change the last bit.
          volatile float rr = want[m] * want[m];
          volatile float ii = want[n + m] * want[n + m];
          want_power[m] = rr + ii;
          // Bins are dealt to four sums in turn, bin 5 to partial[1], and a remainder past the
          // last multiple of 4 goes to partial[0]. For N = 2 both bins land there. The order of
          // additions matters because the doubles are compared by their bits.
          want_summary.partial[m < n - n % 4 ? m % 4 : 0] += want_power[m];
          // Strictly greater, so of equal powers at bins 3 and 4 bin 3 stays; if all powers are
          // zero the bin remains 0.
          if (want_power[m] > want_summary.strongest) {
            want_summary.strongest = want_power[m];
            want_summary.strongest_bin = m;
          }
        }
        audio_dsp::ForEachSimdTarget([&](const std::string& unit) {
          SCOPED_TRACE(unit);
          BrisktoneMatchedFilter* filter = CreateBrisktoneMatchedFilter(config);
          ASSERT_NE(filter, nullptr);
          // Sized to what is read and written, so that a step past them
          // would show under the sanitizers.
          std::vector<float> r(2 * n), scratch(2 * n), power(n);
          CorrelateBrisktoneBlockSplit(filter, block.data(), r.data(),
                                       r.data() + n);
          // Works in its own scratch, since r is not compared until further down.
          const BrisktonePowers got = CorrelateBrisktoneBlockPowers(
              filter, block.data(), scratch.data(), power.data());
          // Destroyed ahead of the assertions, whose early return would otherwise leak the filter.
          DestroyBrisktoneMatchedFilter(filter);
          ASSERT_EQ(std::memcmp(want.data(), r.data(), sizeof(float) * 2 * n), 0);
          ASSERT_EQ(std::memcmp(want_power.data(), power.data(), sizeof(float) * n), 0);
          for (int k = 0; k < 4; ++k) {
            ASSERT_EQ(std::memcmp(&want_summary.partial[k], &got.partial[k],
                                  sizeof(double)), 0) << k;
          }
          ASSERT_EQ(want_summary.strongest, got.strongest);
          ASSERT_EQ(want_summary.strongest_bin, got.strongest_bin);
        });
      }
    }
  }
}

}  // namespace
}  // namespace audio_ondelnet
