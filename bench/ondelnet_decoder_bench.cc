// Receiver cost of the DSSS decoder.
//
// BM_DecoderStream streams 60 s of 44100 Hz mono audio holding repeated
// tokens in noise through ProcessSamples in 4096-sample blocks, with a
// GetToken every 0.5 s of audio; the "realtime_factor" counter is audio
// seconds per second of one core.
// BM_Scorer/batched and BM_Scorer/direct compare the two forms of the
// acquisition scorer on 10 s of baseband noise.
// BM_QueryDigest/<block> streams the same minute in blocks of <block>
// samples and labels the run with a digest of every query's decoded tokens
// (found flag, bytes, symbols and start index of each candidate, and the
// frame times of the group): a faster decoder must print the same digests.
// BM_ReceiverCost/<options>/<query ms>/<tokens> streams 20 s (white noise
// alone, or with the tokens of BM_DecoderStream) through a decoder with the
// receiver options of the flags <options> (0 the standard receiver, 15 all
// of them), querying every <query ms> of audio: the receiver's CPU per
// second of audio as a user's capture loop spends it; the ratio of a row to
// its row with <options> 0 is the options' cost.
// BM_QueryDigest/<block>/<options> also digests the receiver with options.
// BM_TenMinuteStream runs ten minutes of the same stream once and reports the
// held history and the process's peak resident memory.
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include "audio/ondelnet/acquisition_scorer.h"
#include "audio/ondelnet/ondelnet_decoder.h"
#include "audio/ondelnet/ondelnet_params.h"
#include "audio/ondelnet/ondelnet_encoder.h"
#include "audio/ondelnet/receiver_options.h"
#include "audio/ondelnet/symbol_wave_coder.h"
#include "benchmark/benchmark.h"

namespace audio_ondelnet {
namespace {

constexpr int kRate = 44100;
constexpr int kBlock = 4096;

// |seconds| of audio: a random token from the encoder every 1.5 s over
// white noise 10 dB below the token's power, at 16-bit PCM amplitude.
std::vector<float> MakeStream(int seconds, unsigned seed) {
  DsssEncoderParams params;
  params.broadcast_sample_rate = static_cast<float>(kRate);
  DsssEncoder encoder(
      std::make_unique<SymbolWaveCoder>(SymbolWaveCoderParams()), params);
  std::mt19937 rng(seed);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  std::vector<float> audio(static_cast<size_t>(seconds) * kRate);
  // The encoder's peak is 0.5, so 32767 * 0.5 full scale; the token's power
  // is about a third of its squared peak.
  const float noise_sigma = 16384.0f * std::sqrt(0.3f / 10.0f);
  for (float& v : audio) v = noise_sigma * normal(rng);
  std::vector<float> token;
  const int period = kRate * 3 / 2;
  for (size_t start = 1000; start + 17 * 1905 < audio.size();
       start += period) {
    std::vector<uint8_t> bytes(8);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
    encoder.Encode(bytes, &token);
    for (size_t i = 0; i < token.size(); ++i) {
      audio[start + i] += 32767.0f * token[i];
    }
  }
  return audio;
}

std::unique_ptr<DsssDecoder> MakeDecoder(int option_flags = 0) {
  DsssDecoderParams params;
  ReceiverOptionsFromFlags(option_flags, &params.receiver_options);
  auto decoder = std::make_unique<DsssDecoder>(
      std::make_unique<SymbolWaveCoder>(SymbolWaveCoderParams()), params);
  decoder->Initialize(1, static_cast<float>(kRate));
  return decoder;
}

// Feeds |audio| in blocks with a GetToken every half second; returns the
// number of successful GetToken calls.
// Mixes |value| into the running FNV-1a digest *h.
void Digest(uint64_t value, uint32_t* h) {
  for (int i = 0; i < 8; ++i) {
    *h = (*h ^ static_cast<uint8_t>(value >> (8 * i))) * 16777619u;
  }
}

int Stream(DsssDecoder* decoder, const std::vector<float>& audio,
           int block_size = kBlock, uint32_t* digest = nullptr,
           size_t query_interval = kRate / 2) {
  const size_t kBlock = static_cast<size_t>(block_size);
  std::vector<float> block(kBlock);
  DecodeResults results;
  int found = 0;
  size_t next_query = query_interval;
  for (size_t pos = 0; pos + kBlock <= audio.size(); pos += kBlock) {
    std::copy(audio.begin() + pos, audio.begin() + pos + kBlock,
              block.begin());
    decoder->ProcessSamples(block);
    if (pos + kBlock >= next_query) {
      const bool token = decoder->GetToken(&results);
      found += token;
      next_query += query_interval;
      if (digest != nullptr) {
        Digest(token, digest);
        for (const TokenCandidate& c : results.token_candidates) {
          for (uint8_t b : c.bytes) Digest(b, digest);
          for (int32_t s : c.symbols) Digest(static_cast<uint32_t>(s), digest);
          Digest(static_cast<uint32_t>(c.start_symbol_index), digest);
        }
        for (float t : results.times) {
          Digest(static_cast<uint64_t>(std::llround(t * 1e4)), digest);
        }
      }
    }
  }
  return found;
}

void BM_DecoderStream(benchmark::State& state) {
  const std::vector<float> audio = MakeStream(60, 1);
  int found = 0;
  for (auto _ : state) {
    std::unique_ptr<DsssDecoder> decoder = MakeDecoder();
    found = Stream(decoder.get(), audio);
    benchmark::DoNotOptimize(found);
  }
  state.counters["realtime_factor"] = benchmark::Counter(
      60.0 * state.iterations(), benchmark::Counter::kIsRate);
  state.counters["token_queries_with_token"] = found;
}
BENCHMARK(BM_DecoderStream)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_QueryDigest(benchmark::State& state) {
  const std::vector<float> audio = MakeStream(60, 1);
  uint32_t digest = 2166136261u;
  int found = 0;
  for (auto _ : state) {
    digest = 2166136261u;
    std::unique_ptr<DsssDecoder> decoder = MakeDecoder(static_cast<int>(state.range(1)));
    found = Stream(decoder.get(), audio, static_cast<int>(state.range(0)),
                   &digest);
  }
  char label[32];
  std::snprintf(label, sizeof(label), "digest=%08x", digest);
  state.SetLabel(label);
  state.counters["token_queries_with_token"] = found;
}
BENCHMARK(BM_QueryDigest)
    ->Args({4096, 0})
    ->Args({441, 0})
    ->Args({10000, 0})
    ->Args({44100, 0})
    ->Args({4096, 15})
    ->Args({441, 15})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void BM_ReceiverCost(benchmark::State& state) {
  const int flags = static_cast<int>(state.range(0));
  const size_t interval = static_cast<size_t>(state.range(1)) * kRate / 1000;
  std::vector<float> audio = MakeStream(20, 4);
  if (state.range(2) == 0) {
    std::mt19937 rng(4);
    std::normal_distribution<float> normal(0.0f, 16384.0f * std::sqrt(0.3f / 10.0f));
    for (float& v : audio) v = normal(rng);
  }
  // Blocks of 0.1 s, as a capture loop delivers them.
  const int block = kRate / 10;
  int found = 0;
  for (auto _ : state) {
    std::unique_ptr<DsssDecoder> decoder = MakeDecoder(flags);
    found = Stream(decoder.get(), audio, block, nullptr, interval);
    benchmark::DoNotOptimize(found);
  }
  state.counters["realtime_factor"] = benchmark::Counter(
      20.0 * state.iterations(), benchmark::Counter::kIsRate);
  state.counters["token_queries_with_token"] = found;
}
BENCHMARK(BM_ReceiverCost)
    ->ArgsProduct({{0, 1, 2, 8, 15}, {500, 100}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);

void BM_Scorer(benchmark::State& state) {
  const bool direct = state.range(0) != 0;
  SymbolWaveCoder coder((SymbolWaveCoderParams()));
  std::vector<float> frequencies;
  for (int i = -8; i <= 8; ++i) frequencies.push_back(0.3f * i);
  const int n = 14700 * 10;
  std::mt19937 rng(2);
  std::normal_distribution<float> normal;
  std::vector<float> re(n), im(n), scores;
  for (int i = 0; i < n; ++i) {
    re[i] = normal(rng);
    im[i] = normal(rng);
  }
  for (auto _ : state) {
    AcquisitionScorer scorer(coder.baseband_code(), frequencies, 16, 2573,
                             750.0f);
    for (int pos = 0; pos < n; pos += 1365) {
      const int m = std::min(1365, n - pos);
      const Span<const float> r(re.data() + pos, m), i(im.data() + pos, m);
      if (direct) {
        scorer.ComputeScoresDirect(r, i, &scores);
      } else {
        scorer.ComputeScores(r, i, &scores);
      }
      benchmark::DoNotOptimize(scores.data());
    }
  }
  state.SetLabel(direct ? "direct" : "batched");
  state.counters["realtime_factor"] = benchmark::Counter(
      10.0 * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Scorer)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_TenMinuteStream(benchmark::State& state) {
  // Ten minutes built from one minute repeated, so the audio itself stays
  // small next to the decoder.
  const std::vector<float> minute = MakeStream(60, 3);
  rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  const long rss_before = usage.ru_maxrss;
  int max_baseband = 0, max_scores = 0, max_cache = 0, found = 0;
  for (auto _ : state) {
    std::unique_ptr<DsssDecoder> decoder = MakeDecoder();
    for (int m = 0; m < 10; ++m) {
      found += Stream(decoder.get(), minute);
      max_baseband = std::max(max_baseband, decoder->baseband_buffer_size());
      max_scores = std::max(max_scores, decoder->acquisition_scores_size());
      max_cache = std::max(max_cache, decoder->symbol_score_cache_size());
    }
  }
  getrusage(RUSAGE_SELF, &usage);
  // Peak of the whole process, and its growth while the decoder ran (the
  // audio minute is allocated before).
  state.counters["peak_rss_kib"] = static_cast<double>(usage.ru_maxrss);
  state.counters["peak_rss_growth_kib"] =
      static_cast<double>(usage.ru_maxrss - rss_before);
  state.counters["max_baseband_samples"] = max_baseband;
  state.counters["max_acquisition_scores"] = max_scores;
  state.counters["max_cached_frames"] = max_cache;
  state.counters["token_queries_with_token"] = found;
  state.counters["realtime_factor"] = benchmark::Counter(
      600.0 * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TenMinuteStream)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace audio_ondelnet

BENCHMARK_MAIN();
