// The down-converter's mixer (compiled per instruction set, chosen at run
// time like the filter runs): x[t] times the oscillator's cosine and sine
// at phase + t * increment, read from the 4096-entry tables at the top 12
// bits of the 32-bit phase. Each product is a float product, the same on
// every unit.
#ifndef AUDIOMODEM_BRISKTONE_MIXER_KERNELS_H_
#define AUDIOMODEM_BRISKTONE_MIXER_KERNELS_H_

#include <cstdint>

namespace audio_ondelnet {

// Where the mixed samples go: sample t as the (re, im) pair t / 2 of
// pairs[t % 2] (the first stage's buffer, split by parity).
struct BrisktoneMixOutput {
  float* pairs[2];
};

// The oscillator: cosine and sine of phase index i = phase >> 20 side by
// side, pairs[2 i] and pairs[2 i + 1] (4096 pairs, and one more that is
// read but not used).
struct BrisktoneOscillatorTables {
  const float* pairs;
};

// Mixes x[0] .. x[n - 1].
void BrisktoneMixRun(const int16_t* x, int32_t n, uint32_t phase,
                     uint32_t increment, const BrisktoneOscillatorTables& tables,
                     const BrisktoneMixOutput& out);
void BrisktoneMixRunFloats(const float* x, int32_t n, uint32_t phase,
                           uint32_t increment,
                           const BrisktoneOscillatorTables& tables,
                           const BrisktoneMixOutput& out);

}  // namespace audio_ondelnet

#endif  // AUDIOMODEM_BRISKTONE_MIXER_KERNELS_H_
