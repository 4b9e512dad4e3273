// Time to synthesise one DTMF token (every tone sample is a fresh sine).
#include <vector>

#include "audio/ondelnet/dtmf/dtmf_encoder.h"
#include "audio/ondelnet/dtmf/dtmf_encoder_params.h"
#include "benchmark/benchmark.h"

namespace audio_ondelnet {
namespace {

void BM_DtmfEncodeDefaultToken(benchmark::State& state) {
  DtmfEncoderParams params;
  params.use_parity_symbol = state.range(0) != 0;
  const DtmfEncoder encoder(params);
  const std::vector<uint8_t> token = {0x12, 0x34, 0x56, 0x78, 0x9A};
  std::vector<float> audio;
  for (auto _ : state) {
    encoder.Encode(token, &audio);
    benchmark::DoNotOptimize(audio.data());
  }
  state.SetItemsProcessed(state.iterations() * audio.size());
  state.counters["token_seconds"] = GetTokenDuration(params);
}
BENCHMARK(BM_DtmfEncodeDefaultToken)->Arg(0)->Arg(1);

}  // namespace
}  // namespace audio_ondelnet

BENCHMARK_MAIN();
