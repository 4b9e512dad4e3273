// Construction and per-token cost of the DSSS transmit path with the default
// parameters. Goal: one default token encodes in under 2 ms of one core at
// either broadcast rate.
#include <cstdint>
#include <memory>
#include <vector>

#include "audio/ondelnet/ondelnet_encoder.h"
#include "audio/ondelnet/ondelnet_params.h"
#include "audio/ondelnet/symbol_wave_coder.h"
#include "benchmark/benchmark.h"

namespace audio_ondelnet {
namespace {

// The benchmarks time building the wave coder, then the encoder around it, then encoding and
// transition making on an encoder built before the loop, which keeps setup out of the per-token
// figures. This fixed payload gives every encoding pass the same eight bytes.
const std::vector<uint8_t> kToken = {0x01, 0x23, 0x45, 0x67,
                                     0x89, 0xAB, 0xCD, 0xEF};

// Each call builds a new SymbolWaveCoder and moves its ownership into the encoder, so
// BM_ConstructDsssEncoder's time includes the cost BM_ConstructSymbolWaveCoder measures alone.
std::unique_ptr<DsssEncoder> MakeDefaultEncoder(float broadcast_sample_rate,
                                                bool use_parity_symbol = false) {
  DsssEncoderParams params;
  params.broadcast_sample_rate = broadcast_sample_rate;
  params.use_parity_symbol = use_parity_symbol;
  return std::make_unique<DsssEncoder>(
      std::make_unique<SymbolWaveCoder>(SymbolWaveCoderParams()), params);
}

void BM_ConstructSymbolWaveCoder(benchmark::State& state) {
  const SymbolWaveCoderParams params;
  for (auto _ : state) {
    SymbolWaveCoder coder(params);
    benchmark::DoNotOptimize(coder.GetStartSymbolWaveform().data());
  }
}
BENCHMARK(BM_ConstructSymbolWaveCoder)->Unit(benchmark::kMillisecond);

// Argument: broadcast sample rate in Hz.
void BM_ConstructDsssEncoder(benchmark::State& state) {
  for (auto _ : state) {
    // The encoder dies at the end of each pass, so its destruction is timed too.
    auto encoder = MakeDefaultEncoder(static_cast<float>(state.range(0)));
    benchmark::DoNotOptimize(encoder.get());
  }
}
BENCHMARK(BM_ConstructDsssEncoder)
    ->Arg(44100)
    ->Arg(48000)
    ->Unit(benchmark::kMillisecond);

// Arguments: broadcast sample rate in Hz, parity symbol (0 or 1).
void BM_EncodeDefaultToken(benchmark::State& state) {
  const auto encoder = MakeDefaultEncoder(static_cast<float>(state.range(0)),
                                          state.range(1) != 0);
  std::vector<float> samples;
  for (auto _ : state) {
    encoder->Encode(kToken, &samples);
    benchmark::DoNotOptimize(samples.data());
  }
  // Size left by the last pass, a plain count rather than a rate; dividing it by the broadcast
  // rate gives the token's duration.
  state.counters["samples"] = static_cast<double>(samples.size());
}
// The first two cases differ only in rate, the last two only in the parity symbol.
BENCHMARK(BM_EncodeDefaultToken)
    ->Args({44100, 0})
    ->Args({48000, 0})
    ->Args({48000, 1})
    ->Unit(benchmark::kMicrosecond);

void BM_MakeStartTransition(benchmark::State& state) {
  const auto encoder = MakeDefaultEncoder(48000.0f);
  std::vector<float> samples;
  std::vector<float> transition;
  // Encoded once, untimed, because MakeStartTransition takes the token's samples as input; without
  // this call it would get an empty vector.
  encoder->Encode(kToken, &samples);
  for (auto _ : state) {
    encoder->MakeStartTransition(samples, &transition);
    benchmark::DoNotOptimize(transition.data());
  }
}
BENCHMARK(BM_MakeStartTransition)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace audio_ondelnet

BENCHMARK_MAIN();
