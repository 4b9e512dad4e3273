/*
 * Plays synthesized tones into the decoder and checks its derived figures, its history of tone
 * strengths and the tokens it finds. A typical test encodes bytes to samples, pads them with
 * silence, hands them over in blocks through ProcessSamples and then asks GetToken for ranked
 * candidates and a table of scores. Init must come before either call, since it sets the capture
 * rate and channel count. Several tests run two decoders on the same signal and compare their
 * strengths or results, so that block size, channel layout or earlier searches cannot change the
 * outcome unnoticed. The death tests at the end cover rejected parameters and streams.
 */
#include "audio/ondelnet/dtmf/dtmf_decoder.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "audio/ondelnet/dtmf/testing/dtmf_decoder_test_util.h"
#include "audio/ondelnet/dtmf/dtmf_encoder.h"
#include "audio/ondelnet/testing/error_log.h"
#include "gtest/gtest.h"

namespace audio_ondelnet {
namespace {

const std::vector<uint8_t> kToken = {0x12, 0x34, 0x56, 0x78, 0x9A};

// The frames of |symbols| as the encoder would sound them, without its
// checks on the symbol string.
std::vector<float> SynthesizeSymbols(const std::vector<int>& symbols,
                                     const DtmfEncoderParams& params) {
  // Samples per symbol, 2208 with the default parameters.
  const int n = GetFrameSize(params);
  std::vector<float> audio;
  for (int s : symbols) {
    for (int i = 0; i < n; ++i) {
      double v = 0.0;
      // A row of the symbol table holds indices into tone_frequencies, not frequencies.
      for (int tone : params.symbol_table[s]) {
        // The phase counts from the start of the frame, so each symbol begins its tones at zero
        // phase whatever came before it.
        v += std::sin(2.0 * M_PI * params.tone_frequencies[tone] * i /
                      params.sample_rate);
      }
      // The half-sine envelope is 0 at i = 0 and 1 at i = n / 2, so neighbouring symbols join
      // without a click. Two tones peak below 20000, within the 16-bit range.
      audio.push_back(static_cast<float>(10000.0 * v * std::sin(M_PI * i / n)));
    }
  }
  return audio;
}

std::vector<float> Silence(size_t n) { return std::vector<float>(n, 0.0f); }

std::vector<float> Concat(std::initializer_list<std::vector<float>> parts) {
  std::vector<float> all;
  for (const std::vector<float>& p : parts)
    all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Element-wise comparison of the tone strengths of two decoders, within
// |tolerance| of each tone's largest strength.
void ExpectSameStrengths(const DtmfDecoder& a, const DtmfDecoder& b,
                         float tolerance) {
  // A failed ASSERT leaves only this helper; the calling test carries on with its next statement.
  ASSERT_EQ(a.tone_strength_buffer_size(), b.tone_strength_buffer_size());
  for (int f = 0; f < a.num_frequencies(); ++f) {
    const std::vector<float> x =
        a.tone_strength_buffer(f).GetSpan(0).ToVector();
    const std::vector<float> y =
        b.tone_strength_buffer(f).GetSpan(0).ToVector();
    // Scaling by the tone's own peak makes the tolerance relative. A tolerance of 0 demands equal
    // values.
    const float scale = *std::max_element(x.begin(), x.end());
    for (size_t t = 0; t < x.size(); ++t) {
      ASSERT_NEAR(x[t], y[t], tolerance * scale) << f << " " << t;
    }
  }
}

// One row per tone, copied out so that two whole histories can be compared exactly with ==.
std::vector<std::vector<float>> ToneStrengths(const DtmfDecoder& decoder) {
  std::vector<std::vector<float>> all;
  for (int i = 0; i < decoder.num_frequencies(); ++i) {
    all.push_back(decoder.tone_strength_buffer(i).GetSpan(0).ToVector());
  }
  return all;
}

TEST(DtmfDecoderTest, DefaultFigures) {
  DtmfDecoder decoder{DtmfDecoderParams()};
  EXPECT_FALSE(decoder.initialized());
  EXPECT_EQ(decoder.num_frequencies(), 10);
  // 2208 samples are 138 strengths of 16 samples each, so a symbol spans a whole number of
  // strengths; 2208 / 44100 gives the 0.050068 s below.
  EXPECT_EQ(decoder.frame_size(), 2208);
  EXPECT_EQ(decoder.samples_per_symbol(), 138);
  EXPECT_NEAR(decoder.symbol_duration(), 0.050068f, 1e-6f);
  // 44100 / 16: one strength is kept for every 16 samples.
  EXPECT_EQ(decoder.decimated_sample_rate(), 2756.25f);
  EXPECT_NEAR(decoder.tone_filter_bandwidth(), 19.18f, 0.005f);
  // 1518 is eleven symbols of 138 strengths.
  EXPECT_EQ(decoder.max_filter_window_size(), 1518);
  EXPECT_NEAR(decoder.noise_filter_sigma(), 27.6f, 1e-5f);
  ASSERT_EQ(decoder.tone_filters().size(), 10u);
  for (const ToneStrengthFilter& filter : decoder.tone_filters()) {
    EXPECT_EQ(filter.decimation_factor(), 16);
    EXPECT_NEAR(filter.coefficient(), 0.065677f, 5e-7f);
  }
  EXPECT_EQ(decoder.tone_filters()[9].frequency(), 2489.0535f);
  // Before Init there is no stream format to derive a size from, so the answer is 0.
  EXPECT_EQ(decoder.GetMaxSafeInputSize(), 0);
}

TEST(DtmfDecoderTest, StreamFiguresPerCaptureFormat) {
  DtmfDecoder decoder{DtmfDecoderParams()};
  decoder.Init(44100.0f, 1);
  EXPECT_TRUE(decoder.initialized());
  EXPECT_FALSE(decoder.has_resampler());
  EXPECT_EQ(decoder.resampling_ratio(), 16.0f);
  // Nine symbols of 2208 samples.
  EXPECT_EQ(decoder.token_samples(), 19872);
  EXPECT_EQ(decoder.max_buffer_samples(), 132300);
  // The safe block size is the 3 s history of 3 * 44100 samples less one whole token.
  EXPECT_EQ(decoder.GetMaxSafeInputSize(), 132300 - 19872);

  decoder.Init(48000.0f, 2);
  EXPECT_TRUE(decoder.has_resampler());
  // Counted at the capture rate: 19872 * 48000 / 44100 = 21629.4, cut to 21629.
  EXPECT_EQ(decoder.token_samples(), 21629);
  EXPECT_EQ(decoder.max_buffer_samples(), 144000);
  // The safe size counts interleaved samples, not frames: (144000 - 21629) * 2 channels = 244742.
  EXPECT_EQ(decoder.GetMaxSafeInputSize(), 244742);

  decoder.Init(44100.0f, 1);  // equal rates again: no resampler
  EXPECT_FALSE(decoder.has_resampler());

  DtmfDecoderParams parity;
  parity.use_parity_symbol = true;
  parity.max_buffer_duration_in_seconds = 1.5f;
  DtmfDecoder with_parity(parity);
  with_parity.Init(44100.0f, 1);
  // The parity symbol makes ten symbols per token, 10 * 2208, and the shorter history holds 1.5 *
  // 44100 samples.
  EXPECT_EQ(with_parity.token_samples(), 22080);
  EXPECT_EQ(with_parity.max_buffer_samples(), 66150);
}

TEST(DtmfDecoderTest, CallsBeforeInitOnlyLog) {
  DtmfDecoder decoder{DtmfDecoderParams()};
  ErrorLog log;
  decoder.ProcessSamples(std::vector<float>(100, 1.0f));
  const DtmfDecodeResults results = decoder.GetToken();
  EXPECT_TRUE(results.token_candidates.empty());
  EXPECT_EQ(results.scores_table.size(), 0);
  // One line per misplaced call, in call order; neither call aborts the process.
  ASSERT_EQ(log.lines().size(), 2u);
  EXPECT_NE(
      log.lines()[0].find("ProcessSamples() called before call to Init()."),
      std::string::npos);
  EXPECT_NE(log.lines()[1].find("GetToken() called before call to Init()."),
            std::string::npos);
  EXPECT_EQ(decoder.tone_strength_buffer_size(), 0);
  // A wipe is allowed before Init and does not count as one.
  decoder.WipeInternalData();
  EXPECT_FALSE(decoder.initialized());
}

TEST(DtmfDecoderTest, NoHistoryAndSilenceGiveNothing) {
  DtmfDecoder decoder{DtmfDecoderParams()};
  decoder.Init(44100.0f, 1);
  DtmfDecodeResults results = decoder.GetToken();
  EXPECT_TRUE(results.token_candidates.empty());
  EXPECT_EQ(results.scores_table.size(), 0);  // untouched

  // An empty block is valid input and adds nothing.
  decoder.ProcessSamples(std::vector<float>());
  EXPECT_EQ(decoder.tone_strength_buffer_size(), 0);
  // 1000 is not a multiple of 16, so the decimation has to carry its remainder from block to
  // block. The total is 2756 strengths, as if the second had come in one piece.
  FeedInBlocks(&decoder, Silence(44100), 1000);
  EXPECT_EQ(decoder.tone_strength_buffer_size(), 44100 / 16);
  results = decoder.GetToken();
  EXPECT_TRUE(results.token_candidates.empty());
  // No slot reached the threshold: the selector saw no slots at all.
  EXPECT_EQ(results.scores_table.rows(), 45);
  // A row per symbol, the spacer included, and a column per token position: eight data symbols and
  // the spacer.
  EXPECT_EQ(results.scores_table.cols(), 9);
  EXPECT_EQ(results.scores_table.cwiseAbs().maxCoeff(), 0.0f);
}

TEST(DtmfDecoderTest, FindsATokenInSilenceUntilItLeavesTheHistory) {
  const DtmfDecoderParams params;
  DtmfDecoder decoder(params);
  decoder.Init(44100.0f, 1);
  FeedInBlocks(
      &decoder,
      Concat({Silence(10000), EncodeTokenAsPcm(kToken, params), Silence(5000)}),
      4096);
  DtmfDecodeResults results = decoder.GetToken();
  ASSERT_FALSE(results.token_candidates.empty());
  EXPECT_EQ(results.token_candidates[0].bytes, kToken);
  // The symbol string must match what the converter makes of the bytes, not merely lead back to
  // the same bytes.
  EXPECT_EQ(results.token_candidates[0].symbols,
            ByteSymbolConverter(45, 44, 5).BytesToSymbols(kToken));
  EXPECT_EQ(results.scores_table.cols(), 9);

  // Three more seconds of silence push it out of the 3 s history.
  FeedInBlocks(&decoder, Silence(3 * 44100), 4096);
  EXPECT_TRUE(decoder.GetToken().token_candidates.empty());
}

TEST(DtmfDecoderTest, HistoryIsBoundedAndTrimmedInWholeSymbols) {
  DtmfDecoder decoder{DtmfDecoderParams()};
  decoder.Init(44100.0f, 1);
  testing::internal::CaptureStderr();
  // Forty blocks of a quarter second make 10 s, over three times the history, so old strengths are
  // dropped again and again.
  for (int i = 0; i < 40; ++i) {
    decoder.ProcessSamples(Silence(11025));
    SCOPED_TRACE(i);
    const int size = decoder.tone_strength_buffer_size();
    // Strengths times 16 gives samples, the unit of the bound; the two rates are equal here.
    EXPECT_LE(size * 16, decoder.max_buffer_samples());
    for (int f = 0; f < decoder.num_frequencies(); ++f) {
      const StreamBuffer<float>& buffer = decoder.tone_strength_buffer(f);
      ASSERT_EQ(buffer.Size(), size);
      ASSERT_EQ(buffer.NumDiscarded(),
                decoder.tone_strength_buffer(0).NumDiscarded());
      // Dropping multiples of 138 strengths leaves those that remain at the same offset within a
      // symbol.
      ASSERT_EQ(buffer.NumDiscarded() % 138, 0);
    }
  }
  EXPECT_GT(decoder.tone_strength_buffer(0).NumDiscarded(), 0);
  // Never less than the bound minus one block and one symbol.
  EXPECT_GE(decoder.tone_strength_buffer_size() * 16, 132300 - 11025 - 2208);
  // Blocks below the safe size never warn.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(DtmfDecoderTest, OversizedBlockRestartsAndKeepsItsTail) {
  const DtmfDecoderParams params;
  const std::vector<uint8_t> early = {1, 2, 3, 4, 5};
  // Token |early| at the front of a block longer than the history, kToken
  // near its end.
  const std::vector<float> block =
      Concat({EncodeTokenAsPcm(early, params), Silence(130000),
              EncodeTokenAsPcm(kToken, params), Silence(4000)});
  ASSERT_GT(block.size(), 132300u);
  DtmfDecoder decoder(params);
  decoder.Init(44100.0f, 1);
  // Gives the decoder some history first, which the oversized block must throw away.
  decoder.ProcessSamples(Silence(5000));
  testing::internal::CaptureStderr();
  decoder.ProcessSamples(block);
  const std::string warnings = testing::internal::GetCapturedStderr();
  EXPECT_NE(warnings.find("exceeds maximum buffer size 132300"),
            std::string::npos)
      << warnings;
  // Only the last 132300 frames, from a fresh stream.
  EXPECT_EQ(decoder.tone_strength_buffer_size(), 132300 / 16);
  // The position count starts again at zero, so the cut front of the block is not counted as
  // discarded.
  EXPECT_EQ(decoder.tone_strength_buffer(0).NumDiscarded(), 0);
  const DtmfDecodeResults results = decoder.GetToken();
  // The block has 173744 samples and its first 41444 are cut. The early token ends at 19872 and is
  // lost; kToken starts at 149872 and survives whole.
  ASSERT_EQ(results.token_candidates.size(), 1u);
  EXPECT_EQ(results.token_candidates[0].bytes, kToken);
}

TEST(DtmfDecoderTest, StrengthsDoNotDependOnBlockSizes) {
  const DtmfDecoderParams params;
  const std::vector<float> audio =
      Concat({Silence(3000), EncodeTokenAsPcm(kToken, params), Silence(3000)});
  // The audio is made for 44100 Hz and merely declared as 48000 Hz in the second round. That
  // shifts its pitch, which does no harm because only strengths are compared and no token is
  // decoded.
  for (float rate : {44100.0f, 48000.0f}) {
    SCOPED_TRACE(rate);
    DtmfDecoder whole(params);
    whole.Init(rate, 1);
    whole.ProcessSamples(audio);
    DtmfDecoder pieces(params);
    pieces.Init(rate, 1);
    // 333 is no multiple of the decimation factor 16, so block edges fall inside a strength's
    // samples.
    FeedInBlocks(&pieces, audio, 333);
    if (rate == params.sample_rate) {
      // Without a resampler the filters see the same samples in the same order, so equality is
      // exact.
      EXPECT_EQ(ToneStrengths(whole), ToneStrengths(pieces));
    } else {
      // The resampler's dot products may round differently in pieces.
      ExpectSameStrengths(whole, pieces, 1e-6f);
    }
  }
}

TEST(DtmfDecoderTest, RepeatedSearchesMatchAFreshSearch) {
  // A decoder searching after every block reuses the analysis of instants
  // whose inputs did not change; a decoder that searches only once computes
  // everything. Their results must agree bit for bit, also while history is
  // dropped and after a restart.
  const DtmfDecoderParams params;
  const std::vector<float> token = EncodeTokenAsPcm(kToken, params);
  std::vector<float> audio;
  for (int i = 0; i < 12; ++i) {
    audio.insert(audio.end(), token.begin(), token.end());
    // The gaps grow from 3000 to 10700 samples, which places the tokens at varying offsets against
    // the symbol grid.
    audio.insert(audio.end(), 3000 + 700 * i, 0.0f);
  }
  std::mt19937 rng(9);
  std::normal_distribution<float> noise(0.0f, 3000.0f);
  for (float& v : audio) v += noise(rng);
  for (float rate : {44100.0f, 48000.0f}) {
    SCOPED_TRACE(rate);
    const size_t block = 5000;
    DtmfDecoder searching(params);
    searching.Init(rate, 1);
    int checks = 0;
    for (size_t pos = 0, n = 0; pos < audio.size(); pos += block, ++n) {
      const size_t end = std::min(audio.size(), pos + block);
      searching.ProcessSamples(
          std::vector<float>(audio.begin() + pos, audio.begin() + end));
      // Comes after ProcessSamples, so block 20 is lost as well and the search that follows finds
      // an empty history. The replay below must restart at the same point.
      if (n == 20) searching.Init(rate, 1);  // a restart empties the history
      const DtmfDecodeResults results = searching.GetToken();
      // Each check replays the stream from its beginning, so only n = 4, 13, 22 and so on are
      // compared. Check 22 follows the restart closely; those at 49 and 58 come once the history
      // has overflowed, which at 44100 Hz takes 27 blocks after the restart.
      if (n % 9 != 4) continue;
      ++checks;
      // The same calls but the searches (the filters' oscillators carry on
      // across the restart, so the stream itself is replayed).
      DtmfDecoder fresh(params);
      fresh.Init(rate, 1);
      for (size_t p = 0, m = 0; p < end; p += block, ++m) {
        fresh.ProcessSamples(std::vector<float>(
            audio.begin() + p, audio.begin() + std::min(end, p + block)));
        if (m == 20) fresh.Init(rate, 1);
      }
      ASSERT_EQ(fresh.tone_strength_buffer_size(),
                searching.tone_strength_buffer_size());
      const DtmfDecodeResults expected = fresh.GetToken();
      // Exact comparison is intended: a reused value that is slightly stale would pass a
      // tolerance.
      EXPECT_TRUE(results.scores_table == expected.scores_table) << n;
      ASSERT_EQ(results.token_candidates.size(),
                expected.token_candidates.size());
      for (size_t c = 0; c < results.token_candidates.size(); ++c) {
        EXPECT_EQ(results.token_candidates[c].bytes,
                  expected.token_candidates[c].bytes);
        EXPECT_EQ(results.token_candidates[c].score,
                  expected.token_candidates[c].score);
        EXPECT_EQ(results.token_candidates[c].start_symbol_index,
                  expected.token_candidates[c].start_symbol_index);
      }
    }
    EXPECT_GE(checks, 4);
    EXPECT_GT(searching.tone_strength_buffer(0).NumDiscarded(), 0);
  }
}

TEST(DtmfDecoderTest, ChannelsAreAveraged) {
  const DtmfDecoderParams params;
  const std::vector<float> mono =
      Concat({Silence(1000), EncodeTokenAsPcm(kToken, params)});
  struct Case {
    std::vector<float> gains;
  };
  // The gains of each case average 1, for instance (0.5 + 1.5 + 1) / 3, so the mix should equal
  // the mono signal.
  const Case cases[] = {{{1.0f, 1.0f}}, {{2.0f, 0.0f}}, {{0.5f, 1.5f, 1.0f}}};
  DtmfDecoder reference(params);
  reference.Init(44100.0f, 1);
  reference.ProcessSamples(mono);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gains.size());
    std::vector<float> interleaved;
    for (float v : mono) {
      for (float g : c.gains) interleaved.push_back(g * v);
    }
    DtmfDecoder decoder(params);
    decoder.Init(44100.0f, static_cast<int>(c.gains.size()));
    // Blocks must hold whole frames, hence a multiple of the channel count.
    FeedInBlocks(&decoder, interleaved, 999 * c.gains.size());
    // Exact where the mean is exact (equal copies, one silent channel).
    ExpectSameStrengths(reference, decoder, c.gains.size() == 2 ? 0.0f : 1e-6f);
    EXPECT_EQ(decoder.GetToken().token_candidates.size(),
              reference.GetToken().token_candidates.size());
  }
}

TEST(DtmfDecoderTest, SymbolStringsTooLargeForTheTokenAreDropped) {
  // Eight 43s (tones 7 and 9) encode 44^8 - 1, which needs six bytes.
  const DtmfDecoderParams params;
  // Pins the table's order, on which the choice of 43 as the highest data symbol rests; 44 is the
  // spacer.
  ASSERT_EQ(params.symbol_table[43], (std::vector<int32_t>{7, 9}));
  const std::vector<int> symbols = {44, 43, 43, 43, 43, 43, 43, 43, 43};
  // Sounded directly, because no five bytes encode to this string: 44^8 - 1 is about 1.4e13,
  // beyond 2^40.
  const std::vector<float> token = SynthesizeSymbols(symbols, params);
  DtmfDecoder decoder(params);
  decoder.Init(44100.0f, 1);
  FeedInBlocks(&decoder, Concat({Silence(5000), token, token, Silence(5000)}),
               4096);
  const DtmfDecodeResults results = decoder.GetToken();
  EXPECT_TRUE(results.token_candidates.empty());
  // The selector did see it: every column's best row is 43 but the spacer's.
  ASSERT_EQ(results.scores_table.cols(), 9);
  // The test does not fix which column holds the spacer, only that exactly one does.
  int spacer_columns = 0;
  for (int col = 0; col < 9; ++col) {
    Eigen::Index best;
    results.scores_table.col(col).maxCoeff(&best);
    if (best == 44) {
      ++spacer_columns;
    } else {
      EXPECT_EQ(best, 43) << col;
    }
  }
  EXPECT_EQ(spacer_columns, 1);
}

TEST(DtmfDecoderTest, ThreeTonesPerSymbol) {
  // Five tones, every triple a symbol: ten symbols, the last the spacer.
  DtmfDecoderParams params;
  SetToneFrequencies({740.0f, 932.3416f, 1244.5267f, 1661.2438f, 2217.4946f}, 3,
                     &params);
  // Set separately from the table and must agree with the 3 passed above.
  params.tones_per_symbol = 3;
  ASSERT_EQ(params.symbol_table.size(), 10u);
  const std::vector<uint8_t> bytes = {0xFE, 0x01, 0x80, 0x7F, 0x33};
  // Nine data symbols carry less than 44 do: 40 bits need thirteen of them, so with the spacer
  // this token lasts 14 symbols, still well within the history.
  const std::vector<float> token = EncodeTokenAsPcm(bytes, params);
  DtmfDecoder decoder(params);
  decoder.Init(44100.0f, 1);
  FeedInBlocks(&decoder, Concat({Silence(8000), token, Silence(8000)}), 4096);
  const DtmfDecodeResults results = decoder.GetToken();
  ASSERT_FALSE(results.token_candidates.empty());
  EXPECT_EQ(results.token_candidates[0].bytes, bytes);
  EXPECT_EQ(results.scores_table.rows(), 10);
}

TEST(DtmfDecoderDeathTest, InvalidParameters) {
  struct Case {
    const char* name;
    std::function<void(DtmfDecoderParams*)> change;
    const char* message;
  };
  // Each case spoils one field of otherwise default parameters. The messages are matched as
  // regular expressions, where an unescaped dot also matches itself.
  const Case cases[] = {
      {"speed", [](DtmfDecoderParams* p) { p->max_meters_per_second = -1; },
       "params.max_meters_per_second >= 0.0"},
      {"duration",
       [](DtmfDecoderParams* p) { p->max_buffer_duration_in_seconds = 0; },
       "params.max_buffer_duration_in_seconds > 0.0"},
      {"window",
       [](DtmfDecoderParams* p) {
         p->tone_normalization_params.window_size = -1;
       },
       "params.tone_normalization_params.window_size >= 0.0"},
      {"weight",
       [](DtmfDecoderParams* p) {
         p->tone_normalization_params.cross_frequency_weight = -0.1f;
       },
       "params.tone_normalization_params.cross_frequency_weight >= 0.0"},
      {"floor",
       [](DtmfDecoderParams* p) {
         p->tone_normalization_params.division_floor = -1;
       },
       "params.tone_normalization_params.division_floor >= 0.0"},
      {"order",
       [](DtmfDecoderParams* p) { p->noise_estimate_filter_order = 0; },
       "params.noise_estimate_filter_order > 0"},
      {"stddev",
       [](DtmfDecoderParams* p) { p->noise_estimate_filter_stddev = 0; },
       "params.noise_estimate_filter_stddev > 0.0"},
      {"threshold", [](DtmfDecoderParams* p) { p->acquisition_threshold = -1; },
       "params.acquisition_threshold >= 0.0"},
      {"rank", [](DtmfDecoderParams* p) { p->max_candidates_rank = 0; },
       "params_.max_candidates_rank >= params_.max_candidates_to_return"},
      {"per call",
       [](DtmfDecoderParams* p) {
         // Reported under another name: the check that fails speaks of max_candidates_to_return.
         p->max_candidates_per_decode_token_call = 0;
       },
       "params_.max_candidates_to_return > 0"},
      {"factor", [](DtmfDecoderParams* p) { p->token_threshold_factor = -1; },
       "params_.token_threshold_factor >= 0"},
      {"alphabet", [](DtmfDecoderParams* p) { p->symbol_table.resize(2); },
       "alphabet_size >= 3"},
      {"Nyquist",
       [](DtmfDecoderParams* p) { p->tone_frequencies[9] = 22050.0f; },
       "frequency < nyquist_frequency"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DtmfDecoderParams params;
    c.change(&params);
    // The constructor runs in a child process, so its abort does not end the loop.
    EXPECT_DEATH(DtmfDecoder decoder(params), c.message);
  }
}

TEST(DtmfDecoderDeathTest, InvalidStreams) {
  DtmfDecoder decoder{DtmfDecoderParams()};
  // These Init calls die in a child process, leaving this decoder untouched and usable for the
  // valid Init below.
  EXPECT_DEATH(decoder.Init(0.0f, 1), "received_sample_rate > 0.0");
  EXPECT_DEATH(decoder.Init(44100.0f, 0), "num_channels >= 1");
  decoder.Init(44100.0f, 2);
  // 101 samples cannot be split into frames of two channels.
  EXPECT_DEATH(decoder.ProcessSamples(std::vector<float>(101)),
               "received_samples.size\\(\\) % num_channels_ == 0");

  DtmfDecoderParams params;
  // The constructor accepts this, as it only asks for a window of at least 0. The stricter check
  // comes in GetToken, and only once there are strengths to normalize.
  params.tone_normalization_params.window_size = 0.001f;  // below 1 sample
  DtmfDecoder narrow(params);
  narrow.Init(44100.0f, 1);
  narrow.GetToken();  // no history yet: nothing to filter
  // Leaves 62 strengths, enough for the next search to reach the window check.
  narrow.ProcessSamples(Silence(1000));
  EXPECT_DEATH(narrow.GetToken(), "window_size >= 1");
}

}  // namespace
}  // namespace audio_ondelnet
