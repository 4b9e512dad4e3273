/*
 * Pins down the numbers that the parameter helpers derive and the conditions they refuse. Most
 * tests start from the default record, change a few fields and compare the result with values
 * worked out by hand: frame sizes, table positions, tone frequencies and window samples at segment
 * borders. Recoverable refusals are checked through the returned false, the log and the unchanged
 * window, fatal ones through death tests that match the text of the failing check.
 */
#include "audio/ondelnet/dtmf/dtmf_encoder_params.h"

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "audio/ondelnet/testing/error_log.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace audio_ondelnet {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::EndsWith;


TEST(DtmfEncoderParamsTest, DefaultPlanAndDerivedValues) {
  const DtmfEncoderParams params;
  // The default record has to validate although its window is still empty, since an unset window
  // is allowed.
  ValidateDtmfEncoderParams(params);
  EXPECT_EQ(params.sample_rate, 44100.0f);
  EXPECT_EQ(params.baseband_decimation_factor, 16);
  EXPECT_EQ(params.tones_per_symbol, 2);
  EXPECT_EQ(params.bytes_in_token, 5);
  EXPECT_FALSE(params.use_parity_symbol);
  EXPECT_EQ(params.max_amplitude, 1.0f);
  EXPECT_TRUE(params.window_samples.empty());

  EXPECT_EQ(GetFrameSize(params), 2208);
  // Without the spacer there are 44 digit values. Five bytes span 2^40, about 1.10e12; 44^7 is
  // about 3.2e11 and too small, while 44^8 is about 1.4e13, so eight symbols are needed.
  EXPECT_EQ(GetSymbolsInToken(params), 8);
  EXPECT_EQ(GetTokenDuration(params), 19872.0f / 44100.0f);
  EXPECT_NEAR(GetTokenDuration(params), 0.450612f, 5e-7f);

  const float expected_tones[] = {740.0f,    830.6219f,  932.3416f, 1108.7473f,
                                  1244.5267f, 1480.0f,   1661.2438f, 1864.6832f,
                                  2217.4946f, 2489.0535f};
  // Stops the test on a wrong size, because the loop below indexes ten entries.
  ASSERT_EQ(params.tone_frequencies.size(), 10u);
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    EXPECT_FLOAT_EQ(params.tone_frequencies[i], expected_tones[i]);
  }

  ASSERT_EQ(params.symbol_table.size(), 45u);
  EXPECT_EQ(params.spacer_symbol, 44);
  // The nine pairs that start with tone 0 fill positions 0 to 8, so position 9 begins the pairs of
  // tone 1 and the last position holds the two highest tones.
  EXPECT_THAT(params.symbol_table[0], ElementsAre(0, 1));
  EXPECT_THAT(params.symbol_table[8], ElementsAre(0, 9));
  EXPECT_THAT(params.symbol_table[9], ElementsAre(1, 2));
  EXPECT_THAT(params.symbol_table[44], ElementsAre(8, 9));
}

TEST(DtmfEncoderParamsTest, ParityAddsOneFrameToTheTokenDuration) {
  DtmfEncoderParams params;
  params.use_parity_symbol = true;
  // Spacer, eight message symbols and parity make ten frames, 22080 samples or about 0.5007 s. The
  // count is exact in float, so an exact comparison works.
  EXPECT_EQ(GetTokenDuration(params), (10 * 2208) / 44100.0f);
}

TEST(DtmfEncoderParamsTest, PairTableFollowsTheClosedForm) {
  const int n = 10;
  const std::vector<std::vector<int32_t>> table = MakeSymbolTable(n, 2);
  ASSERT_EQ(table.size(), 45u);
  for (int i = 0; i < n; ++i) {
    for (int j = i + 1; j < n; ++j) {
      // The first term counts the pairs whose lower tone is below i; the second is the offset
      // within tone i. For (2, 5) that is 2 * 17 / 2 = 17 plus 2, so 19. The product is even for
      // any i, so the division loses nothing.
      EXPECT_THAT(table[i * (2 * n - i - 1) / 2 + (j - i - 1)], ElementsAre(i, j));
    }
  }
  EXPECT_THAT(MakeSymbolTable(4, 3),
              ElementsAre(ElementsAre(0, 1, 2), ElementsAre(0, 1, 3),
                          ElementsAre(0, 2, 3), ElementsAre(1, 2, 3)));
  // Two tones contain no subset of three, which yields an empty table rather than a failure.
  EXPECT_TRUE(MakeSymbolTable(2, 3).empty());
}

TEST(DtmfEncoderParamsTest, PentatonicScaleDoublesEachOctave) {
  const std::vector<float> scale = MakePentatonicScale(3, 100.0f);
  ASSERT_EQ(scale.size(), 15u);
  for (int i = 0; i < 5; ++i) {
    // Exact equality is intended: the octaves come from doubling the base, not from separate
    // powers.
    EXPECT_EQ(scale[i + 5], 2.0f * scale[i]);
    EXPECT_EQ(scale[i + 10], 4.0f * scale[i]);
  }
  EXPECT_EQ(scale[0], 100.0f);
  // The expected value uses float pow while the scale uses double pow, so a few units in the last
  // place are allowed.
  EXPECT_FLOAT_EQ(scale[3], 100.0f * std::pow(2.0f, 7.0f / 12.0f));
}

TEST(DtmfEncoderParamsTest, FrameSizeRoundsHalvesAwayFromZero) {
  struct Case {
    float sample_rate;
    float window_duration;
    int decimation;
    int frame_size;
  };
  // 0.3125 and 0.0625 are exact in binary, so 2.5 and 0.5 are true ties; rounding to even would
  // give 2 and 0 instead of 3 and 1. The last two rows reach the out-of-range path, which reports
  // 0.
  const Case cases[] = {
      {44100.0f, 0.05f, 16, 2208},  // 137.8125 -> 138
      {8.0f, 0.3125f, 1, 3},        // 2.5 -> 3
      {8.0f, 0.3125f, 2, 2},        // 1.25 -> 1
      {8.0f, 0.0625f, 1, 1},        // 0.5 -> 1
      {std::numeric_limits<float>::infinity(), 0.05f, 16, 0},
      {44100.0f, 1e9f, 16, 0},  // beyond int32
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.sample_rate << " Hz, "
                                      << c.window_duration << " s, /"
                                      << c.decimation);
    DtmfEncoderParams params;
    params.sample_rate = c.sample_rate;
    params.window_duration = c.window_duration;
    params.baseband_decimation_factor = c.decimation;
    EXPECT_EQ(GetFrameSize(params), c.frame_size);
  }
}

TEST(DtmfEncoderParamsTest, SetToneFrequenciesRebuildsTableAndSpacer) {
  DtmfEncoderParams params;
  SetToneFrequencies({500, 600, 700, 800, 900, 1000}, 3, &params);
  EXPECT_THAT(params.tone_frequencies,
              ElementsAre(500, 600, 700, 800, 900, 1000));
  // Six tones have 20 subsets of three, so the last symbol is 19.
  EXPECT_EQ(params.symbol_table.size(), 20u);
  EXPECT_EQ(params.spacer_symbol, 19);
  EXPECT_EQ(params.tones_per_symbol, 2);  // left to the caller
}

TEST(DtmfEncoderParamsTest, AdsrEnvelopeShape) {
  DtmfEncoderParams params;
  // At 44100 Hz the four times are 441, 441, 882 and 441 samples, so the segments end at samples
  // 441, 882, 1764 and 2205. The loops below follow these borders.
  ASSERT_TRUE(SetAdsrWindow(&params, 0.01f, 0.01f, 0.02f, 0.01f, 0.5f));
  const std::vector<float>& w = params.window_samples;
  ASSERT_EQ(w.size(), 2208u);
  EXPECT_EQ(w[0], 0.0f);
  for (int i = 1; i <= 441; ++i) ASSERT_GE(w[i], w[i - 1]) << i;  // attack
  // The borders are compared with a tolerance because t and the segment ends are rounded
  // separately, so a border sample may fall on either side.
  EXPECT_NEAR(w[441], 1.0f, 1e-5f);
  for (int i = 442; i <= 882; ++i) ASSERT_LE(w[i], w[i - 1]) << i;  // decay
  EXPECT_NEAR(w[882], 0.5f, 1e-5f);
  for (int i = 883; i <= 1764; ++i) ASSERT_EQ(w[i], 0.5f) << i;  // sustain
  for (int i = 1765; i <= 2205; ++i) ASSERT_LE(w[i], w[i - 1]) << i;  // release
  EXPECT_NEAR(w[2205], 0.0f, 1e-5f);
  // The frame has 2208 samples but the envelope ends at 2205, which leaves these two at zero.
  for (int i = 2206; i < 2208; ++i) EXPECT_EQ(w[i], 0.0f) << i;
  // Half way through the attack the smoothstep is at one half.
  EXPECT_NEAR(w[220], 0.5f, 0.01f);
}

TEST(DtmfEncoderParamsTest, AdsrZeroTimesGiveHalfSteps) {
  DtmfEncoderParams params;
  ASSERT_TRUE(SetAdsrWindow(&params, 0.0f, 0.0f, 0.0f, 0.0f, 0.7f));
  ASSERT_EQ(params.window_samples.size(), 2208u);
  // With all times zero, just the sample at t = 0 lies inside the envelope; the others are past
  // its end.
  EXPECT_EQ(params.window_samples[0], 0.5f);
  for (size_t i = 1; i < params.window_samples.size(); ++i) {
    ASSERT_EQ(params.window_samples[i], 0.0f) << i;
  }

  // The sustain now fills the whole 0.05 s. Sample 2206 is at about 0.05002 s, after the end.
  ASSERT_TRUE(SetAdsrWindow(&params, 0.0f, 0.0f, 0.05f, 0.0f, 0.7f));
  EXPECT_EQ(params.window_samples[0], 0.5f);    // t = 0 is in the attack
  EXPECT_EQ(params.window_samples[1], 0.7f);    // then the sustain level
  EXPECT_EQ(params.window_samples[2205], 0.7f);  // t = 0.05 still sustains
  EXPECT_EQ(params.window_samples[2206], 0.0f);
}

TEST(DtmfEncoderParamsTest, AdsrDurationLimit) {
  DtmfEncoderParams params;
  EXPECT_TRUE(SetAdsrWindow(&params, 0.0f, 0.0f, 0.05f, 0.0f, 1.0f));
  // These times add up to 0.05 in decimal, but the float sum need not be exactly 0.05f; the
  // tolerance is there for such sums.
  EXPECT_TRUE(SetAdsrWindow(&params, 0.01f, 0.01f, 0.02f, 0.01f, 1.0f));
  // The factor 1 + 4 * 2^-23 above the duration is tolerated, nothing more.
  const float limit = 0.05f * 0x1.000008p+0f;
  // Confirms that the factor survives rounding to float; otherwise the next check would repeat the
  // plain 0.05 case.
  EXPECT_GT(limit, 0.05f);
  EXPECT_TRUE(SetAdsrWindow(&params, limit, 0.0f, 0.0f, 0.0f, 1.0f));
  // The next float above the limit is already refused, which fixes the bound to a single step.
  EXPECT_FALSE(SetAdsrWindow(&params, std::nextafter(limit, 1.0f), 0.0f, 0.0f,
                             0.0f, 1.0f));
  EXPECT_FALSE(SetAdsrWindow(&params, 0.0f, 0.0f, 0.05f * 1.001f, 0.0f, 1.0f));
}

TEST(DtmfEncoderParamsTest, AdsrRefusalsLogAndLeaveTheRecordAlone) {
  struct Case {
    const char* name;
    std::function<void(DtmfEncoderParams*)> change;
    float attack, decay, sustain, release, level;
    std::string message;
  };
  const auto keep = [](DtmfEncoderParams*) {};
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Each row breaks one rule and keeps the other arguments valid, so the expected message
  // identifies the check that fired. The NaN rows matter because a plain x < 0 or x <= 0 test
  // would let NaN through.
  const Case cases[] = {
      {"zero rate", [](DtmfEncoderParams* p) { p->sample_rate = 0.0f; },
       0.01f, 0.01f, 0.01f, 0.01f, 0.5f,
       "SetAdsrWindow(): Called with invalid sample rate."},
      {"NaN rate", [nan](DtmfEncoderParams* p) { p->sample_rate = nan; },
       0.01f, 0.01f, 0.01f, 0.01f, 0.5f,
       "SetAdsrWindow(): Called with invalid sample rate."},
      {"negative", keep, 0.01f, -0.01f, 0.01f, 0.01f, 0.5f,
       "SetAdsrWindow(): Time parameters must be nonnegative."},
      {"NaN time", keep, 0.01f, 0.01f, nan, 0.01f, 0.5f,
       "SetAdsrWindow(): Time parameters must be nonnegative."},
      {"loud", keep, 0.01f, 0.01f, 0.01f, 0.01f, 1.5f,
       "SetAdsrWindow(): Sustain amplitude 1.5 is outside of [0, 1]."},
      {"negative level", keep, 0.01f, 0.01f, 0.01f, 0.01f, -0.25f,
       "SetAdsrWindow(): Sustain amplitude -0.25 is outside of [0, 1]."},
      {"long", keep, 0.05005f, 0.0f, 0.0f, 0.0f, 0.5f,
       "SetAdsrWindow(): Nonzero duration 0.05005 exceeds 0.05."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DtmfEncoderParams params;
    c.change(&params);
    // Marker values that no envelope for this record could produce, so a window cleared or rebuilt
    // before the refusal would show up.
    params.window_samples = {1.0f, 2.0f};
    ErrorLog log;
    EXPECT_FALSE(SetAdsrWindow(&params, c.attack, c.decay, c.sustain,
                               c.release, c.level));
    EXPECT_THAT(params.window_samples, ElementsAre(1.0f, 2.0f));
    // Exactly one line means that the function returned at the first broken rule.
    ASSERT_EQ(log.lines().size(), 1u);
    // The text before the message is left open, while the leading space and the newline fix where
    // the message starts and ends.
    EXPECT_THAT(log.lines()[0], EndsWith(" " + c.message + "\n"));
  }
  ErrorLog log;
  // The null record has its own block because the table's change functions need a record to work
  // on.
  EXPECT_FALSE(SetAdsrWindow(nullptr, 0, 0, 0, 0, 0));
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_THAT(log.lines()[0],
              EndsWith(" SetAdsrWindow(): Called with null pointer.\n"));
}

TEST(DtmfEncoderParamsTest, SineWindow) {
  DtmfEncoderParams params;
  SetSineWindow(&params);
  const std::vector<float>& w = params.window_samples;
  ASSERT_EQ(w.size(), 2208u);
  EXPECT_EQ(w[0], 0.0f);
  // With N = 2208, sample 1104 is at x = 0.5 and gives sin(pi / 2) = 1, and sample 552 is at x =
  // 0.25 and gives the square root of one half.
  EXPECT_EQ(w[1104], 1.0f);
  EXPECT_FLOAT_EQ(w[552], static_cast<float>(std::sqrt(0.5)));
  // The window mirrors around sample 1104. Sample 0 would pair with sample 2208, which lies
  // outside the frame, so the loop starts at 1.
  for (int i = 1; i < 1104; ++i) EXPECT_NEAR(w[i], w[2208 - i], 1e-6f) << i;
  ValidateDtmfEncoderParams(params);
}

TEST(DtmfEncoderParamsDeathTest, WindowFunctionMustBeFiniteAndNonNegative) {
  DtmfEncoderParams params;
  EXPECT_DEATH(SetWindowFromFunction([](float) { return -0.5f; }, &params),
               "Check failed: sample >= 0.0");
  // Infinity is not negative, so this case reaches the finiteness check and shows that the sign
  // check is not enough. The parentheses are escaped because the expected text is a regular
  // expression.
  EXPECT_DEATH(SetWindowFromFunction(
                   [](float) { return std::numeric_limits<float>::infinity(); },
                   &params),
               "Check failed: isfinite\\(sample\\)");
  EXPECT_DEATH(SetWindowFromFunction([](float) { return 1.0f; }, nullptr),
               "Check failed: params");
}

TEST(DtmfEncoderParamsDeathTest, ValidationNamesTheBrokenRule) {
  struct Case {
    const char* name;
    std::function<void(DtmfEncoderParams*)> change;
    const char* message;
  };
  // The first failing check ends the process, so a row may break later rules as well: a table cut
  // to 2 entries also puts spacer 44 out of range, yet the size rule is reported. Several rows sit
  // right on a limit: 22050 Hz is exactly half the rate, tone 10 is one past the last tone and
  // spacer 45 one past the last symbol. The duration 1e-5 s is positive but rounds to 0 decimated
  // samples.
  const Case cases[] = {
      {"rate", [](DtmfEncoderParams* p) { p->sample_rate = 0.0f; },
       "Check failed: params.sample_rate > 0.0f"},
      {"decimation", [](DtmfEncoderParams* p) { p->baseband_decimation_factor = 0; },
       "Check failed: params.baseband_decimation_factor > 0"},
      {"duration", [](DtmfEncoderParams* p) { p->window_duration = -1.0f; },
       "Check failed: params.window_duration > 0.0f"},
      {"empty frame", [](DtmfEncoderParams* p) { p->window_duration = 1e-5f; },
       "Check failed: frame_size > 0"},
      {"window size", [](DtmfEncoderParams* p) { p->window_samples.assign(100, 1.0f); },
       "static_cast<int>\\(params.window_samples.size\\(\\)\\) == frame_size"},
      {"window value",
       [](DtmfEncoderParams* p) {
         // A window of the right length comes first; otherwise the size check would fire before
         // the bad sample is reached.
         SetSineWindow(p);
         p->window_samples[7] = -1.0f;
       },
       "Check failed: sample >= 0.0"},
      {"Nyquist", [](DtmfEncoderParams* p) { p->tone_frequencies[3] = 22050.0f; },
       "Check failed: frequency < nyquist_frequency"},
      {"negative tone", [](DtmfEncoderParams* p) { p->tone_frequencies[0] = -1.0f; },
       "Check failed: frequency >= 0.0"},
      {"small table", [](DtmfEncoderParams* p) { p->symbol_table.resize(2); },
       "Check failed: params.symbol_table.size\\(\\) >= 3"},
      {"pair count",
       [](DtmfEncoderParams* p) {
         // Six tones give 20 triples but just 15 pairs. Setting tones_per_symbol to 3 keeps the
         // entry sizes consistent, so the pair count is the one rule broken.
         SetToneFrequencies({500, 600, 700, 800, 900, 1000}, 3, p);
         p->tones_per_symbol = 3;
       },
       "params.tone_frequencies.size\\(\\) \\* \\(params.tone_frequencies.size\\(\\) "
       "- 1\\) / 2 >= params.symbol_table.size\\(\\)"},
      {"tones per symbol", [](DtmfEncoderParams* p) { p->tones_per_symbol = 0; },
       "Check failed: params.tones_per_symbol > 0"},
      {"entry size", [](DtmfEncoderParams* p) { p->symbol_table[5].push_back(3); },
       "static_cast<int>\\(symbol_frequencies.size\\(\\)\\) == "
       "params.tones_per_symbol"},
      {"tone index", [](DtmfEncoderParams* p) { p->symbol_table[5][1] = 10; },
       "index < static_cast<int>\\(params.tone_frequencies.size\\(\\)\\)"},
      {"spacer", [](DtmfEncoderParams* p) { p->spacer_symbol = 45; },
       "params.spacer_symbol < static_cast<int>\\(params.symbol_table.size\\(\\)\\)"},
      {"bytes", [](DtmfEncoderParams* p) { p->bytes_in_token = 0; },
       "Check failed: params.bytes_in_token > 0"},
      {"amplitude", [](DtmfEncoderParams* p) { p->max_amplitude = 0.0f; },
       "Check failed: params.max_amplitude > 0.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DtmfEncoderParams params;
    c.change(&params);
    // The change was made before this statement, so the expected death can come from the
    // validation alone.
    EXPECT_DEATH(ValidateDtmfEncoderParams(params), c.message);
  }
}

}  // namespace
}  // namespace audio_ondelnet
