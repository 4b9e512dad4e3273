// Score smoothing cost: every token request smooths the whole score history
// (3 s of baseband positions by default) with the frame-periodic box filter.
#include <random>
#include <vector>

#include "audio/dsp/box_filter.h"
#include "benchmark/benchmark.h"

namespace audio_dsp {
namespace {

std::vector<float> Noise(int size) {
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> uniform(0.0f, 10.0f);
  std::vector<float> x(size);
  for (auto& v : x) v = uniform(rng);
  return x;
}

void BM_BoxFilter(benchmark::State& state) {
  const int width = state.range(0);
  const std::vector<float> x = Noise(44100);
  std::vector<float> y(x.size());
  for (auto _ : state) {
    BoxFilter(x.data(), static_cast<int>(x.size()), 1, width, y.data());
    benchmark::DoNotOptimize(y.data());
  }
  state.SetItemsProcessed(state.iterations() * x.size());
}
BENCHMARK(BM_BoxFilter)->Arg(1)->Arg(9)->Arg(101);

// The receiver's use: 3 s at 14700 Hz, frames of 635, widths 1 and 9, in
// place with a trailing partial frame.
void BM_PeriodicBoxFilterScoreHistory(benchmark::State& state) {
  const std::vector<float> scores = Noise(44100);
  std::vector<float> work;
  for (auto _ : state) {
    work = scores;
    PeriodicBoxFilter(work, 635, 1, 9, true, &work);
    benchmark::DoNotOptimize(work.data());
  }
  state.SetItemsProcessed(state.iterations() * scores.size());
}
BENCHMARK(BM_PeriodicBoxFilterScoreHistory);

}  // namespace
}  // namespace audio_dsp

BENCHMARK_MAIN();
