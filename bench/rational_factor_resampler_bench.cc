// Resampler throughput in the receivers' settings: complex baseband from
// 44100 Hz (and 48000 Hz) to the DSSS baseband rate 44100 / 3 = 14700 Hz, and
// real samples 44100 -> 16000 Hz with its 160 polyphase filters. The
// "real_time_factor" counter is seconds of audio per second of processing.
#include <complex>
#include <random>
#include <vector>

#include "audio/dsp/rational_factor_resampler.h"
#include "benchmark/benchmark.h"

namespace audio_dsp {
namespace {

constexpr int kBlockSize = 4096;  // input samples per call

template <typename T>
std::vector<T> Noise(int size);
template <>
std::vector<float> Noise<float>(int size) {
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  std::vector<float> x(size);
  for (auto& v : x) v = uniform(rng);
  return x;
}
template <>
std::vector<std::complex<float>> Noise<std::complex<float>>(int size) {
  std::mt19937 rng(2);
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  std::vector<std::complex<float>> x(size);
  for (auto& v : x) v = {uniform(rng), uniform(rng)};
  return x;
}

template <typename T>
void BM_Resample(benchmark::State& state, double input_rate,
                 double output_rate) {
  RationalFactorResampler<T> resampler(
      DefaultResamplingKernel(input_rate, output_rate), 2000);
  if (!resampler.Valid()) {
    state.SkipWithError("invalid resampler");
    return;
  }
  const std::vector<T> input = Noise<T>(kBlockSize);
  std::vector<T> output;
  for (auto _ : state) {
    resampler.ProcessSamples(input, &output);
    benchmark::DoNotOptimize(output.data());
  }
  state.SetItemsProcessed(state.iterations() * kBlockSize);
  state.counters["real_time_factor"] = benchmark::Counter(
      static_cast<double>(kBlockSize) / input_rate * state.iterations(),
      benchmark::Counter::kIsRate);
}

void BM_ComplexBaseband(benchmark::State& state, double input_rate) {
  BM_Resample<std::complex<float>>(state, input_rate, 14700.0);
}
BENCHMARK_CAPTURE(BM_ComplexBaseband, dsss_44100_to_14700, 44100.0);
BENCHMARK_CAPTURE(BM_ComplexBaseband, dsss_48000_to_14700, 48000.0);

void BM_Real(benchmark::State& state, double input_rate, double output_rate) {
  BM_Resample<float>(state, input_rate, output_rate);
}
BENCHMARK_CAPTURE(BM_Real, real_44100_to_16000, 44100.0, 16000.0);

}  // namespace
}  // namespace audio_dsp

BENCHMARK_MAIN();
