// Baseband smoothing filter throughput: the receiver runs it on every complex
// baseband sample (14700 per second of audio with the default set-up).
#include <complex>
#include <random>
#include <vector>

#include "audio/dsp/signal_vector_util.h"
#include "benchmark/benchmark.h"

namespace audio_dsp {
namespace {

constexpr double kBasebandRate = 14700.0;  // samples per second of audio

void BM_ComplexFirFilterInPlace(benchmark::State& state) {
  const int num_taps = state.range(0);
  const int block = state.range(1);
  std::mt19937 rng(1);
  std::normal_distribution<float> normal;
  std::vector<std::complex<float>> taps(num_taps);
  for (auto& t : taps) t = {normal(rng), normal(rng)};
  FirFilter<std::complex<float>> filter(taps);
  std::vector<std::complex<float>> x(block);
  for (auto& v : x) v = {normal(rng), normal(rng)};
  for (auto _ : state) {
    filter.Filter(x, &x);
    benchmark::DoNotOptimize(x.data());
  }
  state.SetItemsProcessed(state.iterations() * block);
  // Seconds of audio filtered per second of compute.
  state.counters["x_realtime"] = benchmark::Counter(
      state.iterations() * block / kBasebandRate, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ComplexFirFilterInPlace)
    ->Args({3, 1024})
    ->Args({11, 1024})
    ->Args({3, 64});

}  // namespace
}  // namespace audio_dsp

BENCHMARK_MAIN();
