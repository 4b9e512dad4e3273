/*
 * Tests the token encoder against a second, plain computation of the same audio built from the
 * coder's stored waveforms. Helper functions form the expected signal by joining frames,
 * optionally filtering and resampling them, then scaling to the peak. Where no spectrum work or
 * the direct path is involved the comparison is exact; the fast synthesis gets a small tolerance.
 * Further tests cover agreement between encoders of equal settings, the faded transition, refusals
 * that log a line and leave the output alone, and fatal checks. The refusal tests route log lines
 * through a sink into a vector owned by the fixture.
 */
#include "audio/ondelnet/ondelnet_encoder.h"

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio/dsp/kiss_fft_util.h"
#include "audio/ondelnet/dtmf/byte_symbol_converter.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "host_log_sink.h"

namespace audio_ondelnet {
namespace {

using ::testing::ElementsAre;

// With 4-bit symbols the high-first nibbles are 0, 1, 2 .. 15, so each data symbol occurs once and
// the 8 bytes fill the default 16-symbol token.
const std::vector<uint8_t> kToken = {0x01, 0x23, 0x45, 0x67,
                                     0x89, 0xAB, 0xCD, 0xEF};

std::unique_ptr<DsssEncoder> MakeEncoder(const SymbolWaveCoderParams& coder,
                                         const DsssEncoderParams& params) {
  return std::make_unique<DsssEncoder>(std::make_unique<SymbolWaveCoder>(coder),
                                       params);
}

// The default broadcast rate is 0, which the encoder's constructor rejects with a fatal check, so
// a rate has to be set before building one.
DsssEncoderParams AtRate(float rate) {
  DsssEncoderParams params;
  params.broadcast_sample_rate = rate;
  return params;
}

float Peak(const std::vector<float>& x) {
  float peak = 0.0f;
  for (float v : x) peak = std::max(peak, std::fabs(v));
  return peak;
}

// The waveforms of `frames` back to back.
std::vector<float> Concatenate(const SymbolWaveCoder& coder,
                               const std::vector<int32_t>& frames) {
  std::vector<float> signal;
  for (int32_t s : frames) {
    const std::vector<float>& w = coder.GetSymbolWaveform(s);
    signal.insert(signal.end(), w.begin(), w.end());
  }
  return signal;
}

// The frames of `symbols` back to back, scaled to a peak of 0.5.
std::vector<float> ScaledFrames(const SymbolWaveCoder& coder,
                                const std::vector<int32_t>& symbols) {
  // 0.5 is the default max_amplitude. Callers compare the result exactly, so one scale factor is
  // computed and multiplied in; dividing each sample by the peak instead could round differently.
  std::vector<float> frames = Concatenate(coder, symbols);
  const float scale = 0.5f / Peak(frames);
  for (float& v : frames) v *= scale;
  return frames;
}

// The token computed the plain way: concatenated frames, the whole signal
// high-pass filtered and resampled, then scaled to the peak.
std::vector<float> Reference(const SymbolWaveCoder& coder,
                             const DsssEncoderParams& params,
                             const std::vector<int32_t>& symbols) {
  // The start symbol is the last one of the alphabet: 16 for the 17 symbols of 4-bit coding.
  std::vector<int32_t> frames = {coder.alphabet_size() - 1};
  frames.insert(frames.end(), symbols.begin(), symbols.end());
  // Parity covers the data symbols alone, so it is computed from `symbols` and not from `frames`,
  // which already holds the start symbol.
  if (params.use_parity_symbol) {
    frames.push_back(ComputeParitySymbol(coder.alphabet_size(), symbols));
  }
  std::vector<float> signal = Concatenate(coder, frames);
  const float rate = coder.params().sample_rate;
  // Filtering comes before resampling because the signal is still at the coder's rate here, the
  // rate passed to the filter along with the carrier frequency.
  if (params.upper_sideband_only) {
    audio_dsp::HighPassFilter(signal, coder.carrier_frequency(), rate, &signal);
  }
  audio_dsp::SpectralResample(signal, rate, params.broadcast_sample_rate,
                              &signal);
  // Both filtering and resampling can change the peak, so the scale is taken from the finished
  // signal.
  const float scale = params.max_amplitude / Peak(signal);
  for (float& v : signal) v *= scale;
  return signal;
}

std::vector<int32_t> Symbols(const SymbolWaveCoder& coder,
                             const std::vector<uint8_t>& bytes) {
  std::vector<int32_t> symbols;
  TokenSymbolConverter(coder.params().bits_per_symbol)
      .BytesToSymbols(bytes, &symbols);
  return symbols;
}

// With equal rates and no band limiting the frames need no trip through the spectrum, which is why
// exact equality can be demanded. The length is 17 frames of 1905 samples, 32385.
TEST(DsssEncoderTest, DefaultTokenAtTheCodersRateIsTheScaledFrames) {
  const auto encoder = MakeEncoder(SymbolWaveCoderParams(), AtRate(44100.0f));
  std::vector<float> samples;
  ASSERT_TRUE(encoder->Encode(kToken, &samples));
  ASSERT_EQ(samples.size(), 32385u);
  EXPECT_NEAR(Peak(samples), 0.5f, 1e-7);

  // Start symbol, then the nibbles of the token high bits first.
  const SymbolWaveCoder& coder = encoder->symbol_wave_coder();
  const std::vector<float> expected = ScaledFrames(
      coder, {16, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15});
  // The fatal assertion stops at the first differing sample instead of printing thousands of
  // failures.
  for (size_t i = 0; i < samples.size(); ++i) {
    ASSERT_EQ(samples[i], expected[i]) << i;
  }

  // Encode is BytesToSymbols followed by EncodeSymbols.
  std::vector<float> from_symbols;
  ASSERT_TRUE(encoder->EncodeSymbols(Symbols(coder, kToken), &from_symbols));
  EXPECT_EQ(from_symbols, samples);
}

// The extra frame raises the length to 18 * 1905 = 34290, and with the parity symbol the data sum
// becomes 120 + 8 = 128, a multiple of 16.
TEST(DsssEncoderTest, ParityFrameCompletesTheSum) {
  DsssEncoderParams params = AtRate(44100.0f);
  params.use_parity_symbol = true;
  const auto encoder = MakeEncoder(SymbolWaveCoderParams(), params);
  std::vector<float> samples;
  ASSERT_TRUE(encoder->Encode(kToken, &samples));
  ASSERT_EQ(samples.size(), 34290u);
  // Nibbles 0 .. 15 sum to 120 = 7 * 16 + 8, so the parity symbol is 8.
  EXPECT_EQ(samples,
            ScaledFrames(encoder->symbol_wave_coder(),
                         {16, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13,
                          14, 15, 8}));
}

// The fast synthesis against the plain computation, over the paths that
// change the spectrum: growing, shrinking, band limiting at the same rate
// and at another rate, both parities of the token length, the quadrature
// carrier and a different alphabet. The tolerance is float rounding of the
// long transforms, far below one step of 16-bit output (1.5e-5 at 0.5).
TEST(DsssEncoderTest, MatchesWholeTokenResampling) {
  struct Case {
    std::string name;
    // Receives both records, already filled with the defaults and a 48000 Hz output, and alters
    // just what its case needs.
    std::function<void(SymbolWaveCoderParams*, DsssEncoderParams*)> change;
    // Zero skips the literal size check; the length is then compared with the reference alone.
    size_t expected_size;
  };
  // Sizes follow from rounding the rescaled length: 32385 * 48000 / 44100 = 35248.98 gives 35249.
  const Case cases[] = {
      {"48000", [](SymbolWaveCoderParams*, DsssEncoderParams*) {}, 35249},
      {"48000 parity",
       [](SymbolWaveCoderParams*, DsssEncoderParams* e) {
         // 18 frames: 34290 * 48000 / 44100 = 37322.4, which rounds down to 37322.
         e->use_parity_symbol = true;
       },
       37322},
      {"upper sideband at 44100",
       [](SymbolWaveCoderParams*, DsssEncoderParams* e) {
         // The length stays at 32385 since the rate is unchanged, yet band limiting still forces
         // the signal through the spectrum.
         e->broadcast_sample_rate = 44100.0f;
         e->upper_sideband_only = true;
       },
       32385},
      {"upper sideband at 48000 with parity",
       [](SymbolWaveCoderParams*, DsssEncoderParams* e) {
         e->upper_sideband_only = true;
         e->use_parity_symbol = true;
       },
       37322},
      {"down to 40000",
       [](SymbolWaveCoderParams*, DsssEncoderParams* e) {
         // 32385 * 40000 / 44100 = 29374.1, so the output has fewer samples than the frames.
         e->broadcast_sample_rate = 40000.0f;
       },
       29374},
      {"down to 40000 with parity (even output)",
       [](SymbolWaveCoderParams*, DsssEncoderParams* e) {
         e->broadcast_sample_rate = 40000.0f;
         e->use_parity_symbol = true;
       },
       31102},
      {"2 bits, quadrature carrier, 6 symbols",
       [](SymbolWaveCoderParams* c, DsssEncoderParams* e) {
         // Two bits give an alphabet of 5, and 6 data symbols plus the start symbol make 7 frames.
         c->bits_per_symbol = 2;
         c->use_quadrature_carrier = true;
         e->symbols_in_token = 6;
       },
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SymbolWaveCoderParams coder_params;
    DsssEncoderParams params = AtRate(48000.0f);
    // Runs after the 48000 Hz default is set, so a case can override the rate, and before the
    // encoder is built, which copies its parameters.
    c.change(&coder_params, &params);
    const auto encoder = MakeEncoder(coder_params, params);
    const SymbolWaveCoder& coder = encoder->symbol_wave_coder();
    // Two different tokens go through one encoder, so anything left in its scratch buffers by the
    // first would show up in the second.
    for (int token = 0; token < 2; ++token) {
      std::vector<int32_t> symbols;
      for (int i = 0; i < params.symbols_in_token; ++i) {
        // The modulus leaves out the start symbol. With 4 bits token 0 begins 3, 10, 1, 8 and
        // token 1 begins 8, 15, 6; as 7 and 16 share no factor, 16 steps visit each data symbol
        // once.
        symbols.push_back((i * 7 + token * 5 + 3) % (coder.alphabet_size() - 1));
      }
      std::vector<float> samples;
      ASSERT_TRUE(encoder->EncodeSymbols(symbols, &samples));
      const std::vector<float> expected = Reference(coder, params, symbols);
      // Must be fatal: the loop below indexes both vectors up to samples.size().
      ASSERT_EQ(samples.size(), expected.size());
      if (c.expected_size > 0) {
        EXPECT_EQ(samples.size(), c.expected_size);
      }
      EXPECT_NEAR(Peak(samples), 0.5f, 1e-6);
      float max_error = 0.0f;
      for (size_t i = 0; i < samples.size(); ++i) {
        max_error = std::max(max_error, std::fabs(samples[i] - expected[i]));
      }
      EXPECT_LT(max_error, 2e-6f);
    }
  }
}

// Encoders with the same settings share their synthesis tables; one built
// again, after more settings than the cache holds came in between, and one
// on another thread all give the first one's samples, and settings that
// differ only in the carrier's sideband do not get its tables.
TEST(DsssEncoderTest, EncodersWithTheSameSettingsAgree) {
  const auto first = MakeEncoder(SymbolWaveCoderParams(), AtRate(48000.0f));
  std::vector<float> expected;
  ASSERT_TRUE(first->Encode(kToken, &expected));
  std::vector<float> again;
  ASSERT_TRUE(MakeEncoder(SymbolWaveCoderParams(), AtRate(48000.0f))
                  ->Encode(kToken, &again));
  EXPECT_EQ(again, expected);

  // Together with the four rates below, this puts five other settings between the first encoder
  // and the rebuilt one.
  DsssEncoderParams sideband = AtRate(48000.0f);
  sideband.upper_sideband_only = true;
  std::vector<float> other;
  ASSERT_TRUE(MakeEncoder(SymbolWaveCoderParams(), sideband)
                  ->Encode(kToken, &other));
  EXPECT_NE(other, expected);
  for (float rate : {32000.0f, 40000.0f, 88200.0f, 96000.0f}) {
    std::vector<float> samples;
    ASSERT_TRUE(MakeEncoder(SymbolWaveCoderParams(), AtRate(rate))
                    ->Encode(kToken, &samples));
  }
  std::vector<float> rebuilt;
  std::thread worker([&rebuilt] {
    // A failed ASSERT_TRUE returns from the lambda only; `rebuilt` would then stay empty and the
    // comparison after the join would fail as well.
    ASSERT_TRUE(MakeEncoder(SymbolWaveCoderParams(), AtRate(48000.0f))
                    ->Encode(kToken, &rebuilt));
  });
  // The worker writes `rebuilt` by reference, so it has to finish before the vector is read.
  worker.join();
  EXPECT_EQ(rebuilt, expected);
}

// 8-bit symbols make the per-symbol tables too large; that encoder computes
// the whole token directly and must agree exactly with the plain way.
TEST(DsssEncoderTest, WideAlphabetUsesTheDirectComputation) {
  SymbolWaveCoderParams coder_params;
  coder_params.bits_per_symbol = 8;
  DsssEncoderParams params = AtRate(48000.0f);
  // One byte is one symbol at 8 bits, so the 8-byte token needs 8 symbols instead of the default
  // 16.
  params.symbols_in_token = 8;
  const auto encoder = MakeEncoder(coder_params, params);
  std::vector<float> samples;
  ASSERT_TRUE(encoder->Encode(kToken, &samples));
  EXPECT_EQ(samples, Reference(encoder->symbol_wave_coder(), params,
                               Symbols(encoder->symbol_wave_coder(), kToken)));
}

TEST(DsssEncoderTest, StartTransition) {
  struct Case {
    float rate;
    float duration;
    size_t length;
  };
  const Case cases[] = {
      {48000.0f, 0.005f, 240},
      {44100.0f, 0.005f, 221},   // 220.5 rounds up
      {44100.0f, 1.0f, 44100},   // longer than the token: wraps around
      {44100.0f, 0.00001f, 0},   // rounds to nothing
      {44100.0f, -1.0f, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    DsssEncoderParams params = AtRate(c.rate);
    params.transition_duration = c.duration;
    const auto encoder = MakeEncoder(SymbolWaveCoderParams(), params);
    std::vector<float> token;
    ASSERT_TRUE(encoder->Encode(kToken, &token));
    // Filled beforehand so that the zero-length cases prove the call succeeds and empties the
    // output, rather than leaving it alone as a refusal does.
    std::vector<float> transition = {1.0f, 2.0f};
    ASSERT_TRUE(encoder->MakeStartTransition(token, &transition));
    ASSERT_EQ(transition.size(), c.length);
    // back() below needs a non-empty vector.
    if (c.length == 0) continue;
    const size_t n = c.length;
    const size_t size = token.size();
    // The final weight is n / (n + 1), for example 240 / 241, so the fade stops just short of full
    // level. The quotient is formed first because the comparison is exact.
    EXPECT_EQ(transition.back(),
              token.back() * (static_cast<float>(n) / static_cast<float>(n + 1)));
    for (size_t i = 0; i < n; i += 37) {
      // Counts backwards from the token's end and wraps. With n = 44100 and size = 32385, i =
      // 44099 maps to 32384, i = 11714 wraps to 32384 again, and i = 0 maps to 32384 - 11714 =
      // 20670.
      const size_t source = (size - 1 - (n - 1 - i) % size);
      EXPECT_EQ(transition[i],
                token[source] * (static_cast<float>(i + 1) / (n + 1)))
          << i;
    }
  }
}

struct LogRecord {
  int priority;
  std::string text;
};

// The context pointer is the vector given to HostLogSetSink; the text is copied into a string, so
// the record does not depend on the logger's buffer.
void Collect(int, int priority, const char*, const char* text, void* context) {
  static_cast<std::vector<LogRecord>*>(context)->push_back({priority, text});
}

class DsssEncoderRefusalTest : public ::testing::Test {
 protected:
  void SetUp() override { HostLogSetSink(&Collect, &records_); }
  // Detaches the sink while records_ still exists, since the fixture is destroyed after TearDown.
  void TearDown() override { HostLogSetSink(nullptr, nullptr); }

  // The single error line logged since the last call, without its
  // "file:line " prefix.
  std::string TakeError() {
    EXPECT_EQ(records_.size(), 1u);
    if (records_.empty()) return "";
    const LogRecord record = records_.back();
    // Emptying the list lets the next call again insist on exactly one new line.
    records_.clear();
    EXPECT_EQ(record.priority, 6);
    // Cuts at the first space. Without one, find returns npos, and npos + 1 wraps to 0, so the
    // whole text is returned.
    const size_t space = record.text.find(' ');
    return record.text.substr(space + 1);
  }

  std::vector<LogRecord> records_;
};

TEST_F(DsssEncoderRefusalTest, WrongInputIsLoggedAndLeavesTheOutput) {
  const auto encoder = MakeEncoder(SymbolWaveCoderParams(), AtRate(48000.0f));
  std::vector<float> samples = {3.0f};
  EXPECT_FALSE(encoder->EncodeSymbols({1, 2, 3}, &samples));
  EXPECT_EQ(TakeError(),
            "EncodeSymbols() called with input of size 3, but expected 16.\n");
  EXPECT_THAT(samples, ElementsAre(3.0f));
  // Nine bytes become 18 nibbles, so the count is refused after the conversion to symbols.
  EXPECT_FALSE(encoder->Encode({1, 2, 3, 4, 5, 6, 7, 8, 9}, &samples));
  EXPECT_EQ(TakeError(),
            "EncodeSymbols() called with input of size 18, but expected 16.\n");
  // The token itself is valid here, leaving the null output as the sole reason to refuse.
  EXPECT_FALSE(encoder->Encode(kToken, nullptr));
  EXPECT_EQ(TakeError(), "EncodeSymbols() called with null output pointer.\n");
  EXPECT_THAT(samples, ElementsAre(3.0f));

  std::vector<float> transition = {4.0f};
  EXPECT_FALSE(encoder->MakeStartTransition({}, &transition));
  EXPECT_EQ(TakeError(), "MakeStartTransition() called with empty input.\n");
  EXPECT_FALSE(encoder->MakeStartTransition({1.0f}, nullptr));
  EXPECT_EQ(TakeError(),
            "MakeStartTransition() called with null output pointer.\n");
  EXPECT_THAT(transition, ElementsAre(4.0f));
}

// Each construction passes the checks that come earlier in the constructor's order, so the
// expected message belongs to the check under test.
TEST(DsssEncoderDeathTest, InvalidConstruction) {
  EXPECT_DEATH(DsssEncoder(nullptr, AtRate(44100.0f)),
               "'symbol_wave_coder' Must be non NULL");
  EXPECT_DEATH(MakeEncoder(SymbolWaveCoderParams(), DsssEncoderParams()),
               "Check failed: params_.broadcast_sample_rate > 0.0 \\(0 vs. 0\\)");
  SymbolWaveCoderParams three_bits;
  three_bits.bits_per_symbol = 3;
  EXPECT_DEATH(MakeEncoder(three_bits, AtRate(44100.0f)),
               "Check failed: BitsPerSymbolOk\\(bits_per_symbol\\)");

  const auto encoder = MakeEncoder(SymbolWaveCoderParams(), AtRate(48000.0f));
  std::vector<int32_t> symbols(16, 0);
  // Valid symbols run from 0 to 16, making 17 the first one outside. The count of 16 is right, so
  // the call gets past the logged refusal and reaches the fatal check.
  symbols[5] = 17;
  std::vector<float> samples;
  EXPECT_DEATH(encoder->EncodeSymbols(symbols, &samples),
               "Check failed: symbol < alphabet_size_ \\(17 vs. 17\\)");
}

}  // namespace
}  // namespace audio_ondelnet
