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
// read but not used). |steps|, where not null, holds the same values laid
// out for two samples a read, for one increment (see below); units that
// gain nothing from it ignore it.
struct BrisktoneOscillatorTables {
  const float* pairs;
  const float* steps;
  bool quarter_steps;  // steps is a quarter-turn table
};

// Step tables. The sample after one at index i has index
// (i + (increment >> 20) + c) mod 4096, with the carry c = 1 where the low
// 20 bits of the phase and of the increment add up past 2^20, so one
// 16-byte entry for each i and c holds the pairs of both samples.
//
// The whole-turn table has the entries of every i: 128 KiB, more than a
// first-level cache. Where the oscillator table has the quarter-turn
// symmetry (pair i + 1024 q is pair i turned by q right angles, bit for
// bit, at every i that is not a multiple of 1024), the quarter-turn table
// has those of i < 1024 only, which a sample's quadrant turns, and a few
// for the multiples of 1024 and their next samples, stored turned back:
// 32 KiB.
constexpr int kBrisktoneWholeStepTableFloats = 4096 * 2 * 4;
constexpr int kBrisktoneQuarterStepTableFloats = (1024 * 2 + 16) * 4;
bool BrisktoneOscillatorHasQuarterSymmetry(const float* pairs);
// Fills kBrisktone{Quarter,Whole}StepTableFloats floats of |steps|; the
// quarter-turn table only for pairs that have the symmetry.
void FillBrisktoneStepTable(const float* pairs, uint32_t increment,
                            bool quarter, float* steps);

// Mixes x[0] .. x[n - 1]; tables.steps, where set, must be the step table
// of |increment|.
void BrisktoneMixRun(const int16_t* x, int32_t n, uint32_t phase,
                     uint32_t increment, const BrisktoneOscillatorTables& tables,
                     const BrisktoneMixOutput& out);
void BrisktoneMixRunFloats(const float* x, int32_t n, uint32_t phase,
                           uint32_t increment,
                           const BrisktoneOscillatorTables& tables,
                           const BrisktoneMixOutput& out);

}  // namespace audio_ondelnet

#endif  // AUDIOMODEM_BRISKTONE_MIXER_KERNELS_H_
