/*
 * Checks DsssDecoder end to end on synthetic audio and, at the end, one of its inner steps against
 * a plain reference calculation. Most tests build a decoder with MakeDecoder, call Initialize with
 * a channel count and rate, push audio through ProcessSamples in blocks with Feed, then read the
 * outcome with GetToken. The audio comes from a second wave coder with the same default
 * parameters, laid over seeded noise, so the expected token and its start time are known. Log
 * messages are observed through LogCapture, which holds the log sink for as long as it lives.
 */
#include "audio/ondelnet/ondelnet_decoder.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "audio/ondelnet/ondelnet_util.h"
#include "audio/ondelnet/testing/noise.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "host_log_sink.h"

namespace audio_ondelnet {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

const std::vector<uint8_t> kToken = {0x12, 0x34, 0x56, 0x78,
                                     0x9A, 0xBC, 0xDE, 0xF0};

// The returned decoder is constructed but not initialized. Tests that feed audio must call
// Initialize first, while the figures fixed at construction can be read straight away.
std::unique_ptr<DsssDecoder> MakeDecoder(
    const DsssDecoderParams& params = DsssDecoderParams()) {
  return std::make_unique<DsssDecoder>(
      std::make_unique<SymbolWaveCoder>(SymbolWaveCoderParams()), params);
}

// The token's frames at the synthesis rate, start symbol first, at a
// 16-bit-like amplitude.
std::vector<float> SynthesizeToken(const std::vector<uint8_t>& bytes) {
  // The extra parentheses keep this from being parsed as the declaration of a function named
  // coder.
  SymbolWaveCoder coder((SymbolWaveCoderParams()));
  TokenSymbolConverter converter(coder.params().bits_per_symbol);
  std::vector<int32_t> symbols;
  converter.BytesToSymbols(bytes, &symbols);
  std::vector<float> audio = coder.GetStartSymbolWaveform();
  for (int s : symbols) {
    const std::vector<float>& w = coder.GetSymbolWaveform(s);
    audio.insert(audio.end(), w.begin(), w.end());
  }
  for (float& v : audio) v *= 8000.0f;
  return audio;
}

// |before| samples of quiet noise, the token, |after| samples of noise.
std::vector<float> TokenInQuiet(int before, int after, unsigned seed = 1) {
  const std::vector<float> token = SynthesizeToken(kToken);
  // Noise covers the whole length and the token is added onto it, so the token's own frames are
  // noisy too and there is no sudden change of background at its edges.
  std::vector<float> audio =
      Noise(before + static_cast<int>(token.size()) + after, 10.0f, seed);
  for (size_t i = 0; i < token.size(); ++i) audio[before + i] += token[i];
  return audio;
}

// Splits the audio into consecutive blocks, the last one shorter if the length is not a multiple.
// The block size counts floats, not frames, so for interleaved input it must be a multiple of the
// channel count, or a block would end in the middle of a frame.
void Feed(DsssDecoder* decoder, const std::vector<float>& audio,
          size_t block) {
  for (size_t pos = 0; pos < audio.size(); pos += block) {
    const size_t n = std::min(block, audio.size() - pos);
    decoder->ProcessSamples(std::vector<float>(audio.begin() + pos,
                                               audio.begin() + pos + n));
  }
}

// Collects log messages for the lifetime of the object. Its address is handed to the sink as
// context, so it must stay in place while registered. Use one at a time and do not copy it: the
// destructor clears the sink no matter which instance set it.
struct LogCapture {
  // Registering here is early enough, because the lines member is already constructed when the
  // constructor body runs.
  LogCapture() { HostLogSetSink(&Collect, this); }
  ~LogCapture() { HostLogSetSink(nullptr, nullptr); }
  static void Collect(int, int priority, const char*, const char* text,
                      void* context) {
    // Stores the priority as a decimal prefix, so tests can match severity and text in one string,
    // as in "6 ondelnet_decoder.cc:".
    static_cast<LogCapture*>(context)->lines.push_back(
        std::to_string(priority) + " " + text);
  }
  std::string All() const {
    std::string all;
    for (const std::string& line : lines) all += line;
    return all;
  }
  std::vector<std::string> lines;
};

TEST(DsssDecoderTest, ConstructionFigures) {
  std::unique_ptr<DsssDecoder> decoder = MakeDecoder();
  EXPECT_EQ(decoder->baseband_frame_size(), 635);
  EXPECT_NEAR(decoder->max_frequency_offset(), 2.35f, 1e-5f);
  EXPECT_EQ(decoder->acquisition_frequencies().size(), 17u);
  EXPECT_EQ(decoder->demodulation_frequencies().size(), 33u);
  EXPECT_EQ(decoder->phasor_decimation(), 17);
  // The extended frame is 71 decimated samples of 17 each, 71 * 17 = 1207, which gives the phasor
  // matrix its 71 columns. The padding splits the excess over one frame evenly: (1207 - 635) / 2 =
  // 286.
  EXPECT_EQ(decoder->extended_size(), 1207);
  EXPECT_EQ(decoder->pad_before(), 286);
  EXPECT_EQ(decoder->demodulation_phasors().rows(), 33);
  EXPECT_EQ(decoder->demodulation_phasors().cols(), 71);
  // Row of the highest frequency (2.4 cycles per frame) turns by
  // -2 pi * 2.4 / 37 per decimated sample.
  const std::complex<float> second = decoder->demodulation_phasors()(32, 1);
  // The divisor 37 is 635 / 17 cut to a whole number. The tolerance is tight enough to tell it
  // from the exact quotient of about 37.35.
  EXPECT_NEAR(std::arg(second), -2.0 * M_PI * 2.4 / 37.0, 1e-5);
  EXPECT_EQ(decoder->acquisition_scorer().detection_window_size(), 2573);
  EXPECT_EQ(decoder->acquisition_scorer().noise_delay(), 216);

  decoder->Initialize(1, 44100.0f);
  // A token is 17 frames of 635 baseband samples, 10795 at 14700 Hz, which makes 32385 samples at
  // 44100 Hz and 35249 at 48000 Hz. The buffer holds 3 s, and the safe input size is what remains
  // after one token: 132300 - 32385 = 99915.
  EXPECT_EQ(decoder->token_samples(), 32385);
  EXPECT_EQ(decoder->max_buffer_samples(), 132300);
  EXPECT_EQ(decoder->GetMaxSafeInputSize(), 99915);
  decoder->Initialize(2, 48000.0f);
  EXPECT_EQ(decoder->token_samples(), 35249);
  EXPECT_EQ(decoder->max_buffer_samples(), 144000);
  // The safe input size counts interleaved values, hence the factor of two for stereo, whereas the
  // token and buffer sizes above are per channel.
  EXPECT_EQ(decoder->GetMaxSafeInputSize(), 2 * (144000 - 35249));
}

TEST(DsssDecoderDeathTest, FatalMisuse) {
  EXPECT_DEATH(DsssDecoder(nullptr, DsssDecoderParams()),
               "'symbol_wave_coder' Must be non NULL");
  std::unique_ptr<DsssDecoder> decoder = MakeDecoder();
  decoder->Initialize(2, 44100.0f);
  // Five values cannot be split into stereo frames. Each death statement runs in a child process,
  // so the decoder here is unaffected and can be reused below.
  EXPECT_DEATH(decoder->ProcessSamples(std::vector<float>(5)),
               "Check failed: received_samples.size\\(\\) % num_channels_ == "
               "0");
  EXPECT_DEATH(decoder->GetToken(nullptr), "Check failed: decode_results");
  // NaN is listed beside zero and a negative rate because every ordered comparison with it is
  // false, so a check written as "rate <= 0" would let it through.
  for (float bad_rate : {0.0f, -8000.0f, std::nanf("")}) {
    EXPECT_DEATH(decoder->Initialize(1, bad_rate),
                 "Check failed: baseband_resampler_->Valid\\(\\) Failed to "
                 "initialize RationalFactorResampler.");
  }
  EXPECT_DEATH(decoder->Initialize(0, 44100.0f),
               "Check failed: num_channels >= 1");
}

TEST(DsssDecoderTest, CallsBeforeInitializeOnlyLog) {
  std::unique_ptr<DsssDecoder> decoder = MakeDecoder();
  LogCapture log;
  DecodeResults results;
  // A marker value: a premature GetToken must return false without touching the results, unlike a
  // search that finds nothing, which empties the vectors.
  results.times = {1.0f};
  decoder->ProcessSamples(std::vector<float>(100, 1.0f));
  EXPECT_FALSE(decoder->GetToken(&results));
  EXPECT_FALSE(decoder->DetectBroadcaster());
  EXPECT_THAT(results.times, ElementsAreArray({1.0f}));
  EXPECT_EQ(decoder->num_received_samples(), 0);
  // Exactly one message per early call, in call order, which the indexed checks below depend on.
  ASSERT_EQ(log.lines.size(), 3u);
  EXPECT_THAT(log.lines[0],
              HasSubstr("6 ondelnet_decoder.cc:"));
  EXPECT_THAT(log.lines[0],
              HasSubstr(" ProcessSamples() called before call to "
                        "Initialize().\n"));
  EXPECT_THAT(log.lines[1],
              HasSubstr(" GetToken() called before call to Initialize()."));
  EXPECT_THAT(log.lines[2], HasSubstr(" DetectBroadcaster() called before "
                                      "call to Initialize()."));
  // Wiping is allowed in any state.
  decoder->WipeInternalData();
}

TEST(DsssDecoderTest, FindsSynthesizedTokenAndSilenceGivesNothing) {
  std::unique_ptr<DsssDecoder> decoder = MakeDecoder();
  decoder->Initialize(1, 44100.0f);
  Feed(decoder.get(), TokenInQuiet(5000, 20000), 4096);
  DecodeResults results;
  ASSERT_TRUE(decoder->GetToken(&results));
  EXPECT_EQ(results.token_candidates[0].bytes, kToken);
  ASSERT_EQ(results.times.size(), results.scores.size());
  ASSERT_FALSE(results.times.empty());
  // The start symbol's frame begins 5000 samples in.
  const int start = results.token_candidates[0].start_symbol_index;
  // Times are in seconds from Initialize. The tolerance is two baseband samples at 14700 Hz, equal
  // to six input samples at 44100 Hz.
  EXPECT_NEAR(results.times[start], 5000.0f / 44100.0f, 2.0f / 14700.0f);
  EXPECT_EQ(results.scores_table.rows(), 17);
  EXPECT_EQ(results.scores_table.cols(), 17);

  // An empty block changes nothing.
  const int64_t received = decoder->num_received_samples();
  const int scores = decoder->acquisition_scores_size();
  decoder->ProcessSamples({});
  EXPECT_EQ(decoder->num_received_samples(), received);
  EXPECT_EQ(decoder->acquisition_scores_size(), scores);

  // A fresh stream of silence: no token, empty vectors, zeroed table that
  // keeps its dimensions.
  decoder->Initialize(1, 44100.0f);
  Feed(decoder.get(), std::vector<float>(30000, 0.0f), 4096);
  // The results still hold the token found above, so the checks that follow show that old contents
  // are cleared.
  EXPECT_FALSE(decoder->GetToken(&results));
  EXPECT_TRUE(results.token_candidates.empty());
  EXPECT_TRUE(results.times.empty());
  EXPECT_TRUE(results.scores.empty());
  EXPECT_TRUE(results.slot_scores.empty());
  // The row count is asserted first because isZero() would also hold for an empty matrix.
  ASSERT_EQ(results.scores_table.rows(), 17);
  EXPECT_TRUE(results.scores_table.isZero());
  EXPECT_FALSE(decoder->DetectBroadcaster());
}

TEST(DsssDecoderTest, StereoIsTheSumOfItsChannels) {
  const std::vector<float> left = TokenInQuiet(3000, 8000, 1);
  const std::vector<float> right = Noise(left.size(), 30.0f, 9);
  std::vector<float> stereo, mono;
  for (size_t i = 0; i < left.size(); ++i) {
    stereo.push_back(left[i]);
    stereo.push_back(right[i]);
    // The mono stream is built with the same single float addition that mixing two channels needs,
    // which is what lets the results below be compared for exact equality instead of within a
    // tolerance.
    mono.push_back(left[i] + right[i]);
  }
  std::unique_ptr<DsssDecoder> a = MakeDecoder(), b = MakeDecoder();
  a->Initialize(2, 44100.0f);
  b->Initialize(1, 44100.0f);
  // Twice as many floats per block as for mono gives both decoders the same number of frames per
  // call, so their block boundaries coincide.
  Feed(a.get(), stereo, 2 * 4096);
  Feed(b.get(), mono, 4096);
  DecodeResults ra, rb;
  ASSERT_TRUE(a->GetToken(&ra));
  ASSERT_TRUE(b->GetToken(&rb));
  EXPECT_EQ(ra.times, rb.times);
  EXPECT_EQ(ra.scores, rb.scores);
  EXPECT_EQ(ra.token_candidates[0].bytes, rb.token_candidates[0].bytes);
  EXPECT_EQ(ra.token_candidates[0].score, rb.token_candidates[0].score);
  // Received samples are counted per channel, so a stereo frame counts once.
  EXPECT_EQ(a->num_received_samples(), b->num_received_samples());
}

TEST(DsssDecoderTest, OverlongBlockRestartsAndKeepsItsTail) {
  std::unique_ptr<DsssDecoder> decoder = MakeDecoder();
  decoder->Initialize(1, 44100.0f);
  // Gives the decoder earlier history that the overlong block must displace. The count expected
  // below is therefore 132300, not 50000 more.
  Feed(decoder.get(), Noise(50000, 10.0f, 3), 4096);
  // One block of 140000 samples with the token near its end.
  const std::vector<float> block = TokenInQuiet(100000, 7615, 4);
  ASSERT_EQ(block.size(), 140000u);
  LogCapture log;
  // Passed in one call rather than through Feed, which would cut it into blocks that fit. The
  // skipped part is 140000 - 132300 = 7700 samples from the front, well before the token.
  decoder->ProcessSamples(block);
  EXPECT_THAT(log.All(),
              HasSubstr("Input of size 140000 exceeds maximum buffer size "
                        "132300, 7700 samples skipped, signal may be lost."));
  EXPECT_EQ(decoder->num_received_samples(), 132300);
  EXPECT_EQ(decoder->baseband_num_discarded(), 0);
  DecodeResults results;
  ASSERT_TRUE(decoder->GetToken(&results));
  EXPECT_EQ(results.token_candidates[0].bytes, kToken);
  // Times count from the restart: the token began 100000 - 7700 samples in.
  const int start = results.token_candidates[0].start_symbol_index;
  EXPECT_NEAR(results.times[start], 92300.0f / 44100.0f, 2.0f / 14700.0f);
}

TEST(DsssDecoderTest, WipeErasesButKeepsPositions) {
  std::unique_ptr<DsssDecoder> decoder = MakeDecoder();
  decoder->Initialize(1, 44100.0f);
  Feed(decoder.get(), TokenInQuiet(2000, 10000, 5), 4096);
  DecodeResults results;
  ASSERT_TRUE(decoder->GetToken(&results));
  // The search leaves symbol scores in the cache, so the zero expected after the wipe is a real
  // change.
  EXPECT_GT(decoder->symbol_score_cache_size(), 0);
  const float first_time =
      results.times[results.token_candidates[0].start_symbol_index];

  decoder->WipeInternalData();
  EXPECT_EQ(decoder->symbol_score_cache_size(), 0);
  EXPECT_FALSE(decoder->GetToken(&results));
  EXPECT_FALSE(decoder->DetectBroadcaster());

  // Read after the wipe, which keeps the count at 2000 + 32385 + 10000 = 44385. The second token
  // is then due at (44385 + 3000) / 44100, about 1.07 s.
  const int64_t before = decoder->num_received_samples();
  Feed(decoder.get(), TokenInQuiet(3000, 10000, 6), 4096);
  ASSERT_TRUE(decoder->GetToken(&results));
  EXPECT_EQ(results.token_candidates[0].bytes, kToken);
  const float second_time =
      results.times[results.token_candidates[0].start_symbol_index];
  EXPECT_GT(second_time, first_time);
  EXPECT_NEAR(second_time, (before + 3000) / 44100.0f, 2.0f / 14700.0f);
}

TEST(DsssDecoderTest, SavedInputHoldsTheLastThirtySeconds) {
  DsssDecoderParams params;
  params.save_received_samples = true;
  std::unique_ptr<DsssDecoder> decoder = MakeDecoder(params);
  decoder->Initialize(1, 8000.0f);
  std::vector<float> audio(8000 * 31);
  // Each sample holds its own index, so a value shows which position was kept. With 31 s fed at
  // 8000 Hz and 30 s retained, the first saved value is 8000. Floats represent these integers
  // exactly.
  for (size_t i = 0; i < audio.size(); ++i) audio[i] = static_cast<float>(i);
  Feed(decoder.get(), audio, 8000);
  std::vector<float> saved;
  decoder->GetReceivedSamples(&saved);
  ASSERT_EQ(saved.size(), 240000u);
  EXPECT_EQ(saved.front(), 8000.0f);
  EXPECT_EQ(saved.back(), static_cast<float>(audio.size() - 1));
  decoder->WipeInternalData();
  decoder->GetReceivedSamples(&saved);
  EXPECT_EQ(saved.size(), 240000u);
  // The ramp has no negative values, so a maximum of zero means the old samples are gone, while
  // the length stays the same.
  EXPECT_EQ(*std::max_element(saved.begin(), saved.end()), 0.0f);

  std::unique_ptr<DsssDecoder> plain = MakeDecoder();
  LogCapture log;
  plain->GetReceivedSamples(&saved);
  EXPECT_THAT(log.All(), HasSubstr("GetReceivedSamples() called but "
                                   "save_received_samples is false."));
}

// A long stream keeps the history at its bound; the full ten-minute run is
// in the decoder benchmark.
TEST(DsssDecoderTest, HistoryStaysBounded) {
  std::unique_ptr<DsssDecoder> decoder = MakeDecoder();
  decoder->Initialize(1, 44100.0f);
  // 4000 + 32385 + 8000 = 44385 samples, enough for the ten blocks of 4096 (40960) that the loop
  // cycles through.
  const std::vector<float> token_audio = TokenInQuiet(4000, 8000, 7);
  const std::vector<float> noise = Noise(4096, 10.0f, 8);
  int max_baseband = 0, max_scores = 0, max_cache = 0;
  DecodeResults results;
  int tokens_found = 0;
  const int blocks = 40 * 44100 / 4096;  // 40 s of audio
  for (int b = 0; b < blocks; ++b) {
    std::vector<float> block(token_audio.begin() + (b % 10) * 4096,
                             token_audio.begin() + (b % 10) * 4096 + 4096);
    // The tenth block starts at sample 36864, after the token's end at 36385, so swapping in noise
    // does not cut the token.
    if (b % 10 == 9) block = noise;
    decoder->ProcessSamples(block);
    // Searching every fifth block exercises the score cache along the way. The sizes are sampled
    // after each block, so peaks between searches count as well.
    if (b % 5 == 0) tokens_found += decoder->GetToken(&results);
    max_baseband = std::max(max_baseband, decoder->baseband_buffer_size());
    max_scores = std::max(max_scores, decoder->acquisition_scores_size());
    max_cache = std::max(max_cache, decoder->symbol_score_cache_size());
  }
  EXPECT_GT(tokens_found, 0);
  // 3 s at the 14700 Hz baseband rate is 44100 samples of scores; the
  // baseband keeps one frame, the noise delay and one block more.
  EXPECT_LE(max_scores, 44100);
  EXPECT_LE(max_baseband, 44100 + 635 + 216 + 4096 / 3 + 1);
  // Pruned with the history: a few cached frame starts per frame held
  // (groups of neighbouring peaks), never an ever-growing map.
  EXPECT_LE(max_cache, 2 * (max_baseband / 635 + 1));
}

// Demodulation straight from its definition (complex arithmetic, the
// baseband utilities, the coder's tone matrix), against which the
// vectorised ComputeSymbolScores is checked.
std::vector<float> ReferenceSymbolScores(const DsssDecoder& decoder,
                                         const std::vector<float>& real,
                                         const std::vector<float>& imaginary) {
  const double pi = 3.14159265358979323846;
  const SymbolWaveCoder& coder = decoder.symbol_wave_coder();
  const int e = decoder.extended_size();
  const int f = decoder.baseband_frame_size();
  const int pad = decoder.pad_before();
  std::vector<float> code;
  // Pads the code with 286 zeros on both sides of its 635 samples, so it lines up with the frame
  // in the middle of the 1207-sample input.
  PadSignal(coder.baseband_code(), pad, e - f - pad, &code);
  std::vector<std::complex<float>> x(e), y(e);
  for (int i = 0; i < e; ++i) {
    // Multiplying by the code removes the spreading. x stays unwindowed for the demodulation
    // below, while y gets a half-sine window and serves only to estimate the frequency.
    x[i] = std::complex<float>(real[i] * code[i], imaginary[i] * code[i]);
    const float w = static_cast<float>(std::sin(i * pi / e));
    y[i] = std::complex<float>(x[i].real() * w, x[i].imag() * w);
  }
  DecimateByAveraging(decoder.phasor_decimation(), &y);
  // FindBestFrequency yields a row of the phasor matrix, and that row also indexes the frequency
  // list, so the two must share one order.
  const double frequency = decoder.demodulation_frequencies()[static_cast<size_t>(
      FindBestFrequency(decoder.demodulation_phasors(), y))];
  const double omega = -2.0 * pi * frequency / f;
  // The phasor is built up by repeated multiplication, in double precision so that rounding stays
  // small over 635 steps.
  std::complex<double> p = 1.0;
  std::vector<std::complex<float>> z(f);
  std::complex<float> sum = 0.0f;
  for (int n = 0; n < f; ++n) {
    z[n] = x[pad + n] * std::complex<float>(p);
    sum += z[n];
    p *= std::complex<double>(std::cos(omega), std::sin(omega));
  }
  // With code and frequency offset removed, the angle of the sum is the carrier phase that is
  // left.
  float theta = std::arg(sum);
  if (coder.params().use_quadrature_carrier) {
    // The quarter turn places the sum on the negative imaginary axis after rotation instead of the
    // positive real axis, so the quadrature part becomes the real part that is scored.
    theta = static_cast<float>(theta + pi / 2.0);
  }
  const std::complex<float> rotation(std::cos(-theta), std::sin(-theta));
  Eigen::VectorXf real_part(f);
  for (int n = 0; n < f; ++n) real_part[n] = (z[n] * rotation).real();
  // One score per row of the tone matrix: its dot product with the real part of the frame.
  const Eigen::VectorXf scores = coder.baseband_tones() * real_part;
  return std::vector<float>(scores.data(), scores.data() + scores.size());
}

TEST(DsssDecoderTest, SymbolScoresFollowTheirDefinition) {
  for (bool quadrature : {false, true}) {
    SymbolWaveCoderParams wave;
    wave.use_quadrature_carrier = quadrature;
    // Initialize is not called, since ComputeSymbolScores depends only on what the constructor
    // sets up.
    const DsssDecoder decoder(std::make_unique<SymbolWaveCoder>(wave),
                              DsssDecoderParams());
    const int e = decoder.extended_size();
    std::mt19937 rng(quadrature ? 5 : 6);
    std::normal_distribution<float> normal;
    std::vector<float> re(e), im(e), scores;
    // Noise on a carrier of varying Doppler shift and phase.
    for (int trial = 0; trial < 40; ++trial) {
      SCOPED_TRACE(testing::Message() << "quadrature " << quadrature
                                      << " trial " << trial);
      // Runs through nine shifts from -0.006 to 0.006 radians per sample, including zero at trial
      // 4. The largest is about 0.6 cycles per 635-sample frame, inside the searched range.
      const float shift = 0.0015f * static_cast<float>(trial % 9 - 4);
      for (int i = 0; i < e; ++i) {
        const float phase = shift * static_cast<float>(i) + 0.3f * trial;
        re[i] = 100.0f * (normal(rng) + 2.0f * std::cos(phase));
        im[i] = 100.0f * (normal(rng) + 2.0f * std::sin(phase));
      }
      decoder.ComputeSymbolScores(Span<const float>(re), Span<const float>(im),
                                  &scores);
      const std::vector<float> expected =
          ReferenceSymbolScores(decoder, re, im);
      ASSERT_EQ(scores.size(), expected.size());
      float largest = 0.0f;
      // The tolerance is scaled by the largest score because single scores can lie near zero,
      // where a relative comparison of their own would fail on rounding alone.
      for (float v : expected) largest = std::max(largest, std::abs(v));
      // Only the order of the projection sums differs.
      for (size_t s = 0; s < scores.size(); ++s) {
        EXPECT_NEAR(scores[s], expected[s], 1e-4f * largest) << "symbol " << s;
      }
    }
  }
}

}  // namespace
}  // namespace audio_ondelnet
