/*
 * Checks the samples DtmfEncoder produces against an independent double-precision computation from
 * the same tone plan. Several tests encode five bytes and compare the result with ReferenceBlock,
 * which takes the expected symbol list written out by hand, so byte conversion, parity, frame
 * order, windowing and normalisation are all covered by one comparison. The window is read back
 * from the encoder's params(), because the encoder supplies one when the caller gives none. The
 * other tests cover sequence validity, the peak level, silence and fatal misuse.
 */
#include "audio/ondelnet/dtmf/dtmf_encoder.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace audio_ondelnet {
namespace {

constexpr double kPi = 3.14159265358979323846;

double Peak(const std::vector<float>& samples) {
  double peak = 0.0;
  // An empty vector gives 0. A NaN sample is skipped, because std::max keeps its first argument
  // when the comparison is false.
  for (const float s : samples) peak = std::max(peak, std::fabs(double{s}));
  return peak;
}

// The token audio computed directly in double precision from the plan: the
// given symbols, each a sum of unit sines times the window, normalised to
// max_amplitude.
std::vector<double> ReferenceBlock(const DtmfEncoderParams& params,
                                   const std::vector<float>& window,
                                   const std::vector<int32_t>& sequence) {
  const size_t n = window.size();
  std::vector<double> block;
  for (const int32_t symbol : sequence) {
    for (size_t i = 0; i < n; ++i) {
      // The index i restarts at 0 for each symbol, so every frame begins at phase zero and its
      // first sample is exactly 0.
      double sum = 0.0;
      for (const int32_t tone : params.symbol_table[symbol]) {
        sum += std::sin(2.0 * kPi * params.tone_frequencies[tone] * i /
                        params.sample_rate);
      }
      block.push_back(sum * window[i]);
    }
  }
  // One peak is taken over the whole token, not per frame, so the relative levels of the frames
  // are kept. The window must leave some sample nonzero, as the scale divides by this peak.
  double peak = 0.0;
  for (const double s : block) peak = std::max(peak, std::fabs(s));
  for (double& s : block) s *= params.max_amplitude / peak;
  return block;
}

void ExpectMatchesReference(const std::vector<float>& audio,
                            const std::vector<double>& reference) {
  // A size mismatch returns here, before the loop could index past the shorter vector. ASSERT
  // leaves only this helper; the calling test goes on.
  ASSERT_EQ(audio.size(), reference.size());
  for (size_t i = 0; i < audio.size(); ++i) {
    ASSERT_NEAR(audio[i], reference[i], 2e-4) << "sample " << i;
  }
}

TEST(DtmfEncoderTest, DefaultZeroTokenIsSpacerThenSymbolZero) {
  const DtmfEncoderParams defaults;
  const DtmfEncoder encoder(defaults);
  ASSERT_EQ(encoder.frame_size(), 2208);
  ASSERT_EQ(encoder.params().window_samples.size(), 2208u);  // sine window

  std::vector<float> audio = {5.0f};  // replaced, not appended to
  encoder.Encode({0, 0, 0, 0, 0}, &audio);
  // Nine frames of 2208 samples: the spacer and eight message symbols, because 44^7 is below 2^40
  // and 44^8 is above it.
  ASSERT_EQ(audio.size(), 19872u);
  EXPECT_FLOAT_EQ(Peak(audio), 1.0f);
  for (int frame = 0; frame < 9; ++frame) {
    EXPECT_EQ(audio[frame * 2208], 0.0f) << "frame " << frame;
  }
  // Spacer {8, 9} = 2217.49 Hz + 2489.05 Hz, then eight frames of
  // {0, 1} = 740 Hz + 830.62 Hz.
  ExpectMatchesReference(
      audio, ReferenceBlock(defaults, encoder.params().window_samples,
                            {44, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(DtmfEncoderTest, ParityFrameCompletesTheSymbolSum) {
  DtmfEncoderParams params;
  params.use_parity_symbol = true;
  const DtmfEncoder encoder(params);
  std::vector<float> audio;
  // Message symbols 30 43 25 10 40 18 3 2: sum 171, 171 mod 44 = 39, so the
  // parity symbol is 5, the tones {0, 6}.
  encoder.Encode({0x12, 0x34, 0x56, 0x78, 0x9A}, &audio);
  // The parity symbol adds a tenth frame; 171 + 5 = 176 = 4 x 44.
  ASSERT_EQ(audio.size(), 10u * 2208u);
  ExpectMatchesReference(
      audio, ReferenceBlock(params, encoder.params().window_samples,
                            {44, 30, 43, 25, 10, 40, 18, 3, 2, 5}));

  // A sum that is already a multiple of 44 gets parity 0.
  encoder.EncodeSymbols({43, 1, 0, 0, 0, 0, 0, 0}, &audio);
  ExpectMatchesReference(
      audio, ReferenceBlock(params, encoder.params().window_samples,
                            {44, 43, 1, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(DtmfEncoderTest, IsValidSymbolSequence) {
  // Braces keep this an object definition; with parentheses it would declare a function.
  const DtmfEncoder encoder{DtmfEncoderParams()};
  struct Case {
    std::vector<int32_t> symbols;
    bool valid;
  };
  // The symbols act as base-44 digits, the first one least significant. The second row makes 2^40
  // - 1, the largest value five bytes can hold, while eight digits of 43 make 44^8 - 1, about
  // 1.4e13 against 1.1e12.
  const Case cases[] = {
      {{0, 0, 0, 0, 0, 0, 0, 0}, true},
      {{11, 35, 43, 1, 4, 23, 19, 3}, true},        // 255 255 255 255 255
      {{43, 43, 43, 43, 43, 43, 43, 43}, false},    // needs 6 bytes
      {{0, 0, 0, 44, 0, 0, 0, 0}, false},           // the spacer
      {{0, 0, 0, 0, 0, 0, 0}, false},               // too short
      {{0, 0, 0, 0, 0, 0, 0, 0, 0}, false},         // too long
      {{0, 0, -1, 0, 0, 0, 0, 0}, false},
      {{0, 0, 0, 0, 0, 0, 0, 45}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.symbols));
    EXPECT_EQ(encoder.IsValidSymbolSequence(c.symbols), c.valid);
  }
}

TEST(DtmfEncoderTest, PeakFollowsMaxAmplitudeAndGivenWindowIsKept) {
  DtmfEncoderParams params;
  params.max_amplitude = 0.25f;
  ASSERT_TRUE(SetAdsrWindow(&params, 0.01f, 0.01f, 0.02f, 0.01f, 0.5f));
  const DtmfEncoder encoder(params);
  EXPECT_EQ(encoder.params().window_samples, params.window_samples);
  std::vector<float> audio;
  encoder.Encode({1, 2, 3, 4, 5}, &audio);
  EXPECT_FLOAT_EQ(Peak(audio), 0.25f);
  // The ADSR window is zero after 0.05 s, so every frame ends in silence.
  for (int frame = 0; frame < 9; ++frame) {
    EXPECT_EQ(audio[frame * 2208 + 2207], 0.0f);
  }
}

TEST(DtmfEncoderTest, SilentWindowGivesSilenceWithoutScaling) {
  DtmfEncoderParams params;
  SetWindowFromFunction([](float) { return 0.0f; }, &params);
  const DtmfEncoder encoder(params);
  std::vector<float> audio;
  encoder.Encode({9, 8, 7, 6, 5}, &audio);
  ASSERT_EQ(audio.size(), 19872u);
  // Dividing by the zero peak would turn the samples into NaN, which fails this comparison too.
  for (const float s : audio) ASSERT_EQ(s, 0.0f);
}

TEST(DtmfEncoderTest, CustomPlan) {
  // Six tones, pairs: 15 symbols, spacer 14, base 14, so 5 bytes need 11
  // message symbols and a token is 12 frames.
  DtmfEncoderParams params;
  SetToneFrequencies({600, 700, 800, 900, 1000, 1100}, 2, &params);
  // 2^40 lies between 14^10 (about 2.9e11) and 14^11 (about 4.0e12), hence the 11 message symbols.
  const DtmfEncoder encoder(params);
  std::vector<float> audio;
  encoder.Encode({0, 0, 0, 0, 0}, &audio);
  ExpectMatchesReference(
      audio, ReferenceBlock(params, encoder.params().window_samples,
                            {14, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(DtmfEncoderDeathTest, MisuseIsFatal) {
  const DtmfEncoder encoder{DtmfEncoderParams()};
  std::vector<float> audio;
  // The statement runs in a child process, so the objects here stay usable for the next check. The
  // pattern is a regular expression, hence the escaped parentheses.
  EXPECT_DEATH(encoder.Encode({1, 2, 3, 4}, &audio),
               "static_cast<int>\\(bytes.size\\(\\)\\) == bytes_in_token_");
  EXPECT_DEATH(encoder.EncodeSymbols({44, 0, 0, 0, 0, 0, 0, 0}, &audio),
               "Check failed: IsValidSymbolSequence\\(token_message_symbols\\)");
  EXPECT_DEATH(encoder.Encode({1, 2, 3, 4, 5}, nullptr),
               "Check failed: audio_samples");

  DtmfEncoderParams nyquist;
  nyquist.tone_frequencies[9] = 22050.0f;
  // The comparison is strict, so a tone at the Nyquist frequency itself is refused. Braces are
  // needed: DtmfEncoder(nyquist) as a statement would declare a variable.
  EXPECT_DEATH(DtmfEncoder{nyquist}, "frequency < nyquist_frequency");
  DtmfEncoderParams tiny;
  // Two tones taken in pairs give a single symbol, below the minimum of three.
  SetToneFrequencies({500, 600}, 2, &tiny);
  EXPECT_DEATH(DtmfEncoder{tiny}, "alphabet_size >= 3");
}

}  // namespace
}  // namespace audio_ondelnet
