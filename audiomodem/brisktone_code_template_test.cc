/*
 * Rebuilds the brisktone template from the generated code with a directly summed transform and its
 * inverse, then compares every stored sample with the result.
 */
#include "audiomodem/brisktone_code_template.h"

#include <cmath>
#include <complex>
#include <vector>

#include "audio/ondelnet/code_signal_generator.h"
#include "gtest/gtest.h"

namespace audio_ondelnet {
namespace {

TEST(BrisktoneCodeTemplateTest, TemplateFollowsItsConstructionRule) {
  // The 127 chips, as one period, interpolated to 256 samples through the
  // spectrum: zero bins inserted between the positive and negative halves.
  std::vector<float> code;
  GenerateCodeSignal(7, 0, &code);
  ASSERT_EQ(code.size(), 127u);
  const int m = 127, n = kBrisktoneBlockSize;
  std::vector<std::complex<double>> spectrum(m);
  for (int k = 0; k < m; ++k) {
    for (int i = 0; i < m; ++i) {
      spectrum[k] += static_cast<double>(code[i]) *
                     std::polar(1.0, -2.0 * M_PI * k * i / m);
    }
  }
  for (int i = 0; i < n; ++i) {
    std::complex<double> sum = spectrum[0];
    // m is odd, so bin 0 and the 63 pairs k and m - k cover all 127 bins; the inserted zero bins
    // add nothing to the sum and are left out.
    for (int k = 1; k <= m / 2; ++k) {
      sum += spectrum[k] * std::polar(1.0, 2.0 * M_PI * k * i / n) +
             spectrum[m - k] * std::polar(1.0, -2.0 * M_PI * k * i / n);
    }
    SCOPED_TRACE(i);
    EXPECT_NEAR(kBrisktoneCodeTemplate[i], sum.real() / m, 2e-6);
  }
  EXPECT_EQ(kBrisktoneCodeTemplate[0], -1.0f);
  // Sample i sits at chip position i * 127 / 256, so sample 1 falls at about 0.496, nearly midway
  // between chips 0 and 1, where the interpolation overshoots the chip level.
  EXPECT_NEAR(kBrisktoneCodeTemplate[1], -1.7687f, 5e-5);
  EXPECT_NEAR(kBrisktoneCodeTemplate[2], -1.0178f, 5e-5);
  EXPECT_NEAR(kBrisktoneCodeTemplate[3], -0.2694f, 5e-5);
}

}  // namespace
}  // namespace audio_ondelnet
