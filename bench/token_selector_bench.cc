// Token selection on a full DSSS history: 17 symbols, period 17, several
// repetitions of noisy slot scores, so that pruning and the bounded search
// run at their limits.
#include <map>
#include <random>
#include <vector>

#include "audio/ondelnet/dtmf/token_selector.h"
#include "benchmark/benchmark.h"

namespace audio_ondelnet {
namespace {

void BM_SelectTokensNoisySlots(benchmark::State& state) {
  const int num_slots = state.range(0);
  TokenSelectorParams params;
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
  std::map<int, std::vector<float>> slots;
  for (int key = 0; key < num_slots; ++key) {
    std::vector<float> scores(params.alphabet_size);
    for (auto& s : scores) s = uniform(rng);
    // The token: spacer at key 0 of each period, symbol (key mod 16) else.
    const int position = key % 17;
    scores[position == 0 ? params.spacer : position - 1] += 1.5f;
    slots[key] = scores;
  }
  const TokenSelector selector(params);
  Eigen::MatrixXf table;
  std::vector<TokenCandidate> candidates;
  for (auto _ : state) {
    selector.SelectTokens(slots, &table, &candidates);
    benchmark::DoNotOptimize(candidates.data());
  }
  state.counters["candidates"] = candidates.size();
}
BENCHMARK(BM_SelectTokensNoisySlots)->Arg(17)->Arg(68);

}  // namespace
}  // namespace audio_ondelnet

BENCHMARK_MAIN();
