// FFT wrapper throughput for a 2-3-5-smooth length (kissfft directly) and
// for a length with a large prime factor (Bluestein over a length-m kissfft).
#include <complex>
#include <random>
#include <vector>

#include "audio/dsp/fft_transformer.h"
#include "benchmark/benchmark.h"

namespace audio_dsp {
namespace {

std::vector<float> Noise(int size) {
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  std::vector<float> x(size);
  for (auto& v : x) v = uniform(rng);
  return x;
}

// Real forward + normalised inverse, as the band filters use them.
void BM_RealRoundTrip(benchmark::State& state) {
  const int size = state.range(0);
  RealFFTTransformer transformer(size, true);
  const std::vector<float> x = Noise(size);
  std::vector<std::complex<float>> spectrum(transformer.GetTransformedSize());
  std::vector<float> y(size);
  for (auto _ : state) {
    transformer.ForwardTransform(x.data(), spectrum.data());
    transformer.InverseTransform(spectrum.data(), y.data());
    benchmark::DoNotOptimize(y.data());
  }
  state.SetItemsProcessed(state.iterations() * size);
}
// 1024 and 1920 are smooth; 1905 = 3*5*127 (a DSSS frame) and 1021 (prime)
// go through Bluestein.
BENCHMARK(BM_RealRoundTrip)->Arg(1024)->Arg(1920)->Arg(1905)->Arg(1021);

void BM_ComplexInverse(benchmark::State& state) {
  const int size = state.range(0);
  ComplexFFTTransformer transformer(size, true);
  const std::vector<float> noise = Noise(2 * size);
  std::vector<std::complex<float>> x(size), y(size);
  for (int i = 0; i < size; ++i) x[i] = {noise[2 * i], noise[2 * i + 1]};
  for (auto _ : state) {
    transformer.InverseTransform(x.data(), y.data());
    benchmark::DoNotOptimize(y.data());
  }
  state.SetItemsProcessed(state.iterations() * size);
}
BENCHMARK(BM_ComplexInverse)->Arg(1024)->Arg(1021);

// Construction cost, paid by every whole-buffer spectral utility call.
void BM_RealConstruction(benchmark::State& state) {
  for (auto _ : state) {
    RealFFTTransformer transformer(state.range(0), false);
    benchmark::DoNotOptimize(&transformer);
  }
}
BENCHMARK(BM_RealConstruction)->Arg(1024)->Arg(1905);

}  // namespace
}  // namespace audio_dsp

BENCHMARK_MAIN();
