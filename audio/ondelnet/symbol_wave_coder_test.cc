/*
 * Checks the coder in two ways: against literal numbers for the default parameters and the edges
 * of the accepted range, and against a second synthesis in double precision. That synthesis takes
 * only the frame size and the carrier cycle count from the coder, and literal expectations in
 * other tests pin both. The death tests then break one parameter at a time and match the text of
 * the failed check, which shows that the intended check fired and not another.
 */
#include "audio/ondelnet/symbol_wave_coder.h"

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "audio/ondelnet/code_signal_generator.h"
#include "gtest/gtest.h"

namespace audio_ondelnet {
namespace {

const double kPi = 3.14159265358979323846;

// Periodic band-limited interpolation of `code` to n samples, evaluated
// directly from the chips' DFT in double precision (Nyquist bin of an even
// code split in two).
std::vector<double> InterpolateCode(const std::vector<float>& code, int n) {
  const int m = static_cast<int>(code.size());
  std::vector<double> out(n, 0.0);
  // The chips are real, so bins k and m - k are conjugates and half the spectrum is enough. For
  // 127 chips k runs to 63, for 12 chips to 6.
  for (int k = 0; k <= m / 2; ++k) {
    double re = 0.0, im = 0.0;
    for (int j = 0; j < m; ++j) {
      re += code[j] * std::cos(2 * kPi * k * j / m);
      im -= code[j] * std::sin(2 * kPi * k * j / m);
    }
    // A bin with a distinct conjugate partner counts twice. The constant bin has none, and the
    // Nyquist bin of an even code is its own partner, so both count once; doubling them would
    // shift the mean or overstate the fastest alternation.
    double weight = (k == 0) ? 1.0 : 2.0;
    if (m % 2 == 0 && k == m / 2) weight = 1.0;
    for (int i = 0; i < n; ++i) {
      const double phase = 2 * kPi * k * i / n;
      // Real part of the inverse transform, divided by m and not n, so that a sample falling on a
      // chip returns the chip's own value.
      out[i] += weight * (re * std::cos(phase) - im * std::sin(phase)) / m;
    }
  }
  return out;
}

TEST(SymbolWaveCoderTest, DefaultGeometry) {
  const SymbolWaveCoder coder{SymbolWaveCoderParams()};
  // 127 chips times 15 samples.
  EXPECT_EQ(coder.frame_size(), 1905);
  EXPECT_EQ(coder.carrier_cycles_per_frame(), 799);
  // The carrier really produced, 799 * 44100 / 1905, after rounding down to whole cycles per
  // frame.
  EXPECT_NEAR(coder.carrier_frequency(), 18496.535f, 1e-3);
  EXPECT_EQ(coder.alphabet_size(), 17);
  ASSERT_EQ(coder.baseband_code().size(), 635u);
  EXPECT_EQ(coder.baseband_tones().rows(), 17);
  EXPECT_EQ(coder.baseband_tones().cols(), 635);

  float peak = 0.0f;
  for (int s = 0; s < coder.alphabet_size(); ++s) {
    const std::vector<float>& waveform = coder.GetSymbolWaveform(s);
    ASSERT_EQ(waveform.size(), 1905u);
    for (float x : waveform) peak = std::max(peak, std::fabs(x));
  }
  // The peak is taken over all symbols together; a single symbol may stay below 1.
  EXPECT_NEAR(peak, 1.0f, 1e-6);
  // Compares addresses: the start symbol is the stored entry after the 16 data symbols, not a
  // copy.
  EXPECT_EQ(&coder.GetStartSymbolWaveform(), &coder.GetSymbolWaveform(16));

  // The baseband code passes through every chip at its own sample.
  const std::vector<float>& chips = coder.params().code;
  // 635 baseband samples over 127 chips put chip m at sample 5 * m.
  for (int m = 0; m < 127; ++m) {
    ASSERT_NEAR(coder.baseband_code()[5 * m], chips[m], 2e-5) << m;
  }
  // Row s of the tone table holds 4 + s cycles per baseband frame.
  for (int s : {0, 7, 16}) {
    for (int i : {0, 1, 100, 634}) {
      EXPECT_NEAR(coder.baseband_tones()(s, i),
                  std::sin(2 * kPi * (4 + s) * i / 635), 1e-6);
    }
  }
}

// The stored waveforms follow w_s = U (B sin(tone_s) + pedestal A), jointly
// normalised, with U interpolated independently here.
TEST(SymbolWaveCoderTest, WaveformsMatchDirectSynthesis) {
  struct Case {
    std::string name;
    std::function<void(SymbolWaveCoderParams*)> change;
  };
  const Case cases[] = {
      {"defaults", [](SymbolWaveCoderParams*) {}},
      {"quadrature, pedestal 0.5, 2 bits",
       [](SymbolWaveCoderParams* p) {
         p->use_quadrature_carrier = true;
         p->pedestal_amplitude = 0.5f;
         p->bits_per_symbol = 2;
       }},
      {"even code, 48 kHz, decimation 5",
       [](SymbolWaveCoderParams* p) {
         // Twelve chips reach the Nyquist branch of InterpolateCode, which the default 127 cannot.
         // The frame is 12 * 10 = 120 samples and the baseband code 120 / 5 = 24.
         p->code = {1, -1, -1, 1, 1, 1, -1, 1, -1, -1, 1, -1};
         p->sample_rate = 48000.0f;
         p->upsampling_factor = 10;
         p->baseband_decimation_factor = 5;
         p->min_cycles_per_frame = 1;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SymbolWaveCoderParams p;
    c.change(&p);
    const SymbolWaveCoder coder(p);
    const int n = coder.frame_size();
    const std::vector<double> u = InterpolateCode(p.code, n);
    const double omega = 2 * kPi * coder.carrier_cycles_per_frame() / n;
    std::vector<std::vector<double>> expected(coder.alphabet_size());
    // The peak must be complete over every symbol before any comparison, so the expected waveforms
    // are stored first and divided by it in a second pass. Scaling each symbol by its own peak
    // would not match the coder.
    double peak = 0.0;
    for (int s = 0; s < coder.alphabet_size(); ++s) {
      for (int i = 0; i < n; ++i) {
        const double a = std::sin(omega * i);
        const double b = p.use_quadrature_carrier ? std::cos(omega * i) : a;
        const double tone = std::sin(2 * kPi * (p.min_cycles_per_frame + s) * i / n);
        expected[s].push_back(u[i] * (b * tone + p.pedestal_amplitude * a));
        peak = std::max(peak, std::fabs(expected[s].back()));
      }
    }
    // Only the largest deviation is asserted, which gives one failure per case instead of one per
    // sample.
    double max_error = 0.0;
    for (int s = 0; s < coder.alphabet_size(); ++s) {
      const std::vector<float>& w = coder.GetSymbolWaveform(s);
      for (int i = 0; i < n; ++i) {
        max_error = std::max(max_error, std::fabs(w[i] - expected[s][i] / peak));
      }
    }
    EXPECT_LT(max_error, 2e-5);

    // The baseband code is compared unscaled, because the normalisation applies to the waveforms
    // alone.
    const std::vector<double> ub =
        InterpolateCode(p.code, n / p.baseband_decimation_factor);
    ASSERT_EQ(coder.baseband_code().size(), ub.size());
    for (size_t i = 0; i < ub.size(); ++i) {
      ASSERT_NEAR(coder.baseband_code()[i], ub[i], 2e-5) << i;
    }
  }
}

TEST(SymbolWaveCoderTest, QuadratureCarrierChangesOnlyTheWaveforms) {
  SymbolWaveCoderParams quadrature;
  quadrature.use_quadrature_carrier = true;
  const SymbolWaveCoder plain{SymbolWaveCoderParams()};
  const SymbolWaveCoder coder(quadrature);
  EXPECT_NE(plain.GetSymbolWaveform(3), coder.GetSymbolWaveform(3));
  // Exact equality is right here: both coders run the same arithmetic on the same code and tone
  // parameters, and the carrier flag enters only the mixing.
  EXPECT_EQ(plain.baseband_code(), coder.baseband_code());
  EXPECT_TRUE(plain.baseband_tones() == coder.baseband_tones());
}

TEST(SymbolWaveCoderTest, AcceptedEdges) {
  SymbolWaveCoderParams p;
  p.bits_per_symbol = 1;
  // Two data symbols and the start symbol.
  EXPECT_EQ(SymbolWaveCoder(p).alphabet_size(), 3);
  p.bits_per_symbol = 3;  // refused only by the token symbol converter
  EXPECT_EQ(SymbolWaveCoder(p).alphabet_size(), 9);

  // Going back to the defaults keeps one edge from carrying over into the next.
  p = SymbolWaveCoderParams();
  // Half the sample rate is itself allowed; 1905 / 2 = 952.5 rounds down to 952.
  p.desired_carrier_frequency = p.sample_rate / 2;
  EXPECT_EQ(SymbolWaveCoder(p).carrier_cycles_per_frame(), 952);

  p = SymbolWaveCoderParams();
  p.baseband_decimation_factor = 5;
  // 1905 / 5 = 381, which is 3 samples per chip.
  EXPECT_EQ(SymbolWaveCoder(p).baseband_code().size(), 381u);

  // No whole carrier cycle, but the quadrature term keeps the symbols alive.
  p = SymbolWaveCoderParams();
  // 1905 * 10 / 44100 is about 0.43 cycles, which rounds down to 0. The cosine is then 1
  // throughout, leaving the code times the tone.
  p.desired_carrier_frequency = 10.0f;
  p.use_quadrature_carrier = true;
  EXPECT_EQ(SymbolWaveCoder(p).carrier_cycles_per_frame(), 0);
}

TEST(SymbolWaveCoderDeathTest, InvalidParameters) {
  struct Case {
    std::function<void(SymbolWaveCoderParams*)> change;
    const char* message;
  };
  // Messages are regular expressions, hence the escaped parentheses. Each case leaves the checks
  // before its own satisfied. The last one passes every check on the arguments and fails only once
  // the waveforms are computed.
  const Case cases[] = {
      {[](SymbolWaveCoderParams* p) { p->sample_rate = 0.0f; },
       "Check failed: params.sample_rate > 0.0 "},
      {[](SymbolWaveCoderParams* p) { p->upsampling_factor = 0; },
       "Check failed: params.upsampling_factor > 0 "},
      {[](SymbolWaveCoderParams* p) { p->desired_carrier_frequency = -1.0f; },
       "Check failed: params.desired_carrier_frequency >= 0.0 "},
      {[](SymbolWaveCoderParams* p) { p->desired_carrier_frequency = 22050.01f; },
       "Check failed: params.desired_carrier_frequency <= params.sample_rate / 2 "},
      {[](SymbolWaveCoderParams* p) { p->bits_per_symbol = 0; },
       "Check failed: params.bits_per_symbol > 0 "},
      {[](SymbolWaveCoderParams* p) { p->min_cycles_per_frame = -1; },
       "Check failed: params.min_cycles_per_frame >= 0 "},
      {[](SymbolWaveCoderParams* p) { p->baseband_decimation_factor = 0; },
       "Check failed: params.baseband_decimation_factor > 0 "},
      {[](SymbolWaveCoderParams* p) { p->baseband_decimation_factor = 4; },
       "Check failed: params.upsampling_factor % "
       "params.baseband_decimation_factor == 0 \\(3 vs. 0\\)"},
      {[](SymbolWaveCoderParams* p) { p->pedestal_amplitude = 0.0f; },
       "Check failed: params.pedestal_amplitude > 0.0f "},
      {[](SymbolWaveCoderParams* p) { p->code.clear(); },
       "Check failed: !params.code.empty\\(\\) "},
      {[](SymbolWaveCoderParams* p) { p->bits_per_symbol = 9; },
       "Check failed: params.bits_per_symbol <= 8 "},
      {[](SymbolWaveCoderParams* p) { p->desired_carrier_frequency = 10.0f; },
       "Check failed: peak > 0.0f \\(0 vs. 0\\) every symbol waveform is "
       "silent"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    SymbolWaveCoderParams p;
    c.change(&p);
    // The coder is built inside the macro, so the fatal check ends the death test's child process
    // and the loop goes on.
    EXPECT_DEATH(SymbolWaveCoder coder(p), c.message);
  }
  // The default alphabet has 17 symbols, so 17 and -1 are the nearest indices outside the range on
  // either side.
  const SymbolWaveCoder coder{SymbolWaveCoderParams()};
  EXPECT_DEATH(coder.GetSymbolWaveform(17),
               "Check failed: symbol < alphabet_size_ \\(17 vs. 17\\)");
  EXPECT_DEATH(coder.GetSymbolWaveform(-1),
               "Check failed: symbol >= 0 \\(-1 vs. 0\\)");
}

}  // namespace
}  // namespace audio_ondelnet
