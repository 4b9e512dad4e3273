// The vector kernel of the acquisition scorer's batched form: chunk
// correlations and frequency powers of a batch of consecutive frame
// positions, on the widest vector unit of the processor (SIMD layer).
//
// Every lane computes one position in the order of the one-position form:
// each chunk correlation a sum of products in sample order, each frequency
// sum in chunk order. Where the unit has a fused multiply-add, each product
// and sum is one (a third fewer operations); elsewhere they are a separate
// multiplication and addition, as in the one-position form. Either way the
// results do not depend on the vector width, and the fused form differs
// from the other by float rounding only.
#ifndef AUDIO_ONDELNET_ACQUISITION_KERNELS_H_
#define AUDIO_ONDELNET_ACQUISITION_KERNELS_H_

namespace audio_ondelnet {

// Positions of the widest tile a kernel scores at once (four vectors of 16
// floats); the input and output arrays hold this much slack past a batch.
constexpr int kMaxScorerTile = 64;

struct ScorerBatch {
  // Baseband samples from the first position of the batch on: count + F - 1
  // samples, then kMaxScorerTile readable slack samples whose results are
  // never used.
  const float* real;
  const float* imaginary;
  int count;  // positions to score, > 0
  // The code (F samples), cut into num_chunks chunks of chunk_size samples
  // but the last, of last_chunk_size.
  const float* code;
  int num_chunks;
  int chunk_size;
  int last_chunk_size;
  // K x M phasors exp(2 pi i f_k u / M), row-major. With symmetric_grid,
  // rows k and K - 1 - k are conjugates.
  int num_frequencies;
  const float* phasor_real;
  const float* phasor_imaginary;
  bool symmetric_grid;
  // With symmetric_grid and an odd K: the middle row's phasors are all
  // exactly 1 + 0i (a zero offset).
  bool unit_middle_row;
  // Scratch of 2 * num_chunks * kMaxScorerTile floats.
  float* tile;
  // Outputs: the power of frequency k at batch position b in
  // powers[k * stride + b]; the sum of each position's K powers (in
  // frequency order) and the largest (the first largest in frequency order,
  // as std::max_element picks it) in power_sums[b] and power_maxima[b].
  // Each holds count rounded up to a whole tile.
  float* powers;
  int stride;
  float* power_sums;
  float* power_maxima;
};

// Fills the outputs of |batch|.
void ComputeScorerBatch(const ScorerBatch& batch);

}  // namespace audio_ondelnet

#endif  // AUDIO_ONDELNET_ACQUISITION_KERNELS_H_
