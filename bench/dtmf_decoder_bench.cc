// DTMF receiver throughput: a minute of captured audio (a looped token in
// white noise) streamed in half-second blocks with a token search after each
// block, as the application drives it; and the two halves on their own.
// The counter realtime_factor is seconds of audio per second of processing.
#include <cmath>
#include <random>
#include <vector>

#include "audio/ondelnet/dtmf/dtmf_decoder.h"
#include "audio/ondelnet/dtmf/dtmf_encoder.h"
#include "audio/ondelnet/dtmf/tone_strength_filter.h"
#include "benchmark/benchmark.h"

namespace audio_ondelnet {
namespace {

// |seconds| of |channels|-channel audio at |rate| Hz: the default token
// looped with a token's length of silence between copies, in white noise
// 10 dB below the token. The plan is always the default 44100 Hz one; other
// capture rates get a pitch-shifted copy, which costs the decoder the same.
std::vector<float> Capture(float seconds, float rate, int channels) {
  const DtmfEncoder encoder{DtmfEncoderParams()};
  std::vector<float> token;
  encoder.Encode({0x12, 0x34, 0x56, 0x78, 0x9A}, &token);
  const size_t frames = static_cast<size_t>(seconds * rate);
  std::mt19937 rng(1);
  std::normal_distribution<float> noise(0.0f, 2000.0f);
  std::vector<float> audio(frames * channels);
  for (size_t i = 0; i < frames; ++i) {
    const size_t in_loop = i % (2 * token.size());
    const float v = in_loop < token.size() ? 20000.0f * token[in_loop] : 0.0f;
    for (int c = 0; c < channels; ++c) audio[i * channels + c] = v + noise(rng);
  }
  return audio;
}

// Streams 60 s in 0.5 s blocks, GetToken after each.
void BM_DtmfDecodeMinute(benchmark::State& state) {
  const float rate = static_cast<float>(state.range(0));
  const int channels = static_cast<int>(state.range(1));
  const float seconds = 60.0f;
  const std::vector<float> audio = Capture(seconds, rate, channels);
  const size_t block = static_cast<size_t>(0.5f * rate) * channels;
  std::vector<std::vector<float>> blocks;
  for (size_t pos = 0; pos < audio.size(); pos += block) {
    blocks.emplace_back(audio.begin() + pos,
                        audio.begin() + std::min(pos + block, audio.size()));
  }
  DtmfDecoder decoder{DtmfDecoderParams()};
  size_t found = 0;
  for (auto _ : state) {
    decoder.Init(rate, channels);
    for (const std::vector<float>& b : blocks) {
      decoder.ProcessSamples(b);
      found += decoder.GetToken().token_candidates.size();
    }
  }
  benchmark::DoNotOptimize(found);
  state.SetItemsProcessed(state.iterations() * (audio.size() / channels));
  state.counters["realtime_factor"] = benchmark::Counter(
      seconds * state.iterations(), benchmark::Counter::kIsRate);
  state.counters["tokens_per_search"] = benchmark::Counter(
      static_cast<double>(found) / (state.iterations() * blocks.size()));
}
BENCHMARK(BM_DtmfDecodeMinute)
    ->Args({44100, 1})
    ->Args({48000, 2})
    ->Unit(benchmark::kMillisecond);

// Streaming only: down-mix, resampling and the ten tone filters.
void BM_DtmfProcessSamples(benchmark::State& state) {
  const float rate = static_cast<float>(state.range(0));
  const int channels = static_cast<int>(state.range(1));
  const float seconds = 10.0f;
  const std::vector<float> audio = Capture(seconds, rate, channels);
  const size_t block = 4096 * channels;
  std::vector<std::vector<float>> blocks;
  for (size_t pos = 0; pos < audio.size(); pos += block) {
    blocks.emplace_back(audio.begin() + pos,
                        audio.begin() + std::min(pos + block, audio.size()));
  }
  DtmfDecoder decoder{DtmfDecoderParams()};
  decoder.Init(rate, channels);
  for (auto _ : state) {
    for (const std::vector<float>& b : blocks) decoder.ProcessSamples(b);
  }
  state.SetItemsProcessed(state.iterations() * (audio.size() / channels));
  state.counters["realtime_factor"] = benchmark::Counter(
      seconds * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DtmfProcessSamples)->Args({44100, 1})->Args({48000, 2});

// One token search over a full 3 s history after each further 0.5 s of
// audio (the streaming in between is not timed). Instants that the new audio
// and the dropped history leave alone keep their analysis.
void BM_DtmfGetToken(benchmark::State& state) {
  const std::vector<float> audio = Capture(30.0f, 44100.0f, 1);
  const size_t block = 22050;
  DtmfDecoder decoder{DtmfDecoderParams()};
  decoder.Init(44100.0f, 1);
  decoder.ProcessSamples(
      std::vector<float>(audio.begin(), audio.begin() + 6 * block));
  size_t pos = 6 * block;
  size_t found = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (pos + block > audio.size()) pos = 0;
    decoder.ProcessSamples(
        std::vector<float>(audio.begin() + pos, audio.begin() + pos + block));
    pos += block;
    state.ResumeTiming();
    found += decoder.GetToken().token_candidates.size();
  }
  benchmark::DoNotOptimize(found);
  state.counters["history"] = decoder.tone_strength_buffer_size();
}
BENCHMARK(BM_DtmfGetToken)->Unit(benchmark::kMicrosecond);

// A search that recomputes the whole analysis (the first after a restart).
void BM_DtmfGetTokenFromScratch(benchmark::State& state) {
  const std::vector<float> audio = Capture(3.0f, 44100.0f, 1);
  DtmfDecoder decoder{DtmfDecoderParams()};
  size_t found = 0;
  for (auto _ : state) {
    state.PauseTiming();
    decoder.Init(44100.0f, 1);
    decoder.ProcessSamples(audio);
    state.ResumeTiming();
    found += decoder.GetToken().token_candidates.size();
  }
  benchmark::DoNotOptimize(found);
  state.counters["history"] = decoder.tone_strength_buffer_size();
}
BENCHMARK(BM_DtmfGetTokenFromScratch)->Unit(benchmark::kMicrosecond);

// One tone filter on its own, samples per second.
void BM_ToneStrengthFilter(benchmark::State& state) {
  ToneStrengthFilter filter(16, 44100.0f, 1480.0f, 19.18f);
  const std::vector<float> audio = Capture(1.0f, 44100.0f, 1);
  std::vector<float> out;
  for (auto _ : state) {
    filter.ProcessSamples(audio, &out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * audio.size());
}
BENCHMARK(BM_ToneStrengthFilter);

}  // namespace
}  // namespace audio_ondelnet

BENCHMARK_MAIN();
