// Listening cost of the brisktone gate.
//
// The detector runs on every microphone block while the gate is closed, so
// its cost is the battery cost of listening. BM_Detect streams 60 s of
// 48000 Hz (or 44100 Hz) 16-bit noise through Detect in blocks of the given
// size; BM_DetectStereo the same as interleaved stereo. The
// "realtime_factor" counter is audio seconds per second of one core.
#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "audiomodem/brisktone_detector.h"
#include "benchmark/benchmark.h"

namespace audio_ondelnet {
namespace {

constexpr int kSeconds = 60;

std::vector<int16_t> Noise(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> normal(0.0f, 3000.0f);
  std::vector<int16_t> out(n);
  for (int16_t& v : out) {
    v = static_cast<int16_t>(std::max(-32768.0f, std::min(32767.0f, normal(rng))));
  }
  return out;
}

void Run(benchmark::State& state, int rate, int channels) {
  const int block = static_cast<int>(state.range(0)) * channels;
  const std::vector<int16_t> audio =
      Noise(static_cast<size_t>(kSeconds) * rate * channels, 1);
  auto detector = MakeBrisktoneDetector(rate, channels);
  if (detector == nullptr) {
    state.SkipWithError("detector not created");
    return;
  }
  int detections = 0;
  for (auto _ : state) {
    for (size_t pos = 0; pos < audio.size(); pos += block) {
      const int n = static_cast<int>(std::min<size_t>(block, audio.size() - pos));
      detections += detector->Detect(audio.data() + pos, n);
    }
  }
  benchmark::DoNotOptimize(detections);
  state.counters["realtime_factor"] = benchmark::Counter(
      kSeconds, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["detections"] = detections;
}

void BM_Detect48k(benchmark::State& state) { Run(state, 48000, 1); }
void BM_Detect44k(benchmark::State& state) { Run(state, 44100, 1); }
void BM_DetectStereo48k(benchmark::State& state) { Run(state, 48000, 2); }

BENCHMARK(BM_Detect48k)->Arg(256)->Arg(4096)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Detect44k)->Arg(4096)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DetectStereo48k)->Arg(4096)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace audio_ondelnet

BENCHMARK_MAIN();
