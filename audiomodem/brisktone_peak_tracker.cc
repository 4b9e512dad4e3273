#include "audiomodem/brisktone_peak_tracker.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

#include "audiomodem/brisktone_power_kernels.h"

// The block scores are part of the detector's defined output; a fused
// multiply-add in the powers would change them, so no compiler may contract:
// clang is told here, GCC (which contracts C++ even in ISO mode where the
// unit has a fused multiply-add, as on arm64) by the build.
#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#endif

namespace audio_ondelnet {

struct BrisktonePeakTracker {
  int32_t block_size = 0;        // N
  int32_t history_blocks = 0;    // R
  int32_t peaks_per_block = 0;   // P
  int32_t peak_spread = 0;       // S
  int16_t* bins = nullptr;       // R x P kept bins
  float* scores = nullptr;       // R x P their normalised powers
  int32_t row = 0;               // row replaced by the next block
  float* accumulator = nullptr;  // N, sum of the spread scores of all rows
  float* power = nullptr;        // N, scratch: this block's powers
};

namespace {

constexpr int kMaxHistoryBlocks = 64;
constexpr int kMaxPeaksPerBlock = 64;
constexpr int kMaxBlockSize = 2048;

typedef double Double2 __attribute__((vector_size(16)));
typedef float Float4 __attribute__((vector_size(16)));
typedef int32_t Int4 __attribute__((vector_size(16)));

// Adds |v| to the accumulator at |bin| and at the |spread| bins on each
// side, wrapping around the block.
void Spread(float* accumulator, int32_t n, int32_t bin, int32_t spread,
            float v) {
  accumulator[bin] += v;
  for (int32_t d = 1; d <= spread; ++d) {
    accumulator[(bin + d) % n] += v;
    accumulator[(bin - d + n) % n] += v;
  }
}

// The largest of |start| and x[0] .. x[n - 1], four lanes at a time (the
// values are finite, so the order does not matter).
float MaxOf(const float* x, int32_t n, float start) {
  Float4 lanes = {start, start, start, start};
  int32_t m = 0;
  for (; m + 4 <= n; m += 4) {
    Float4 v;
    std::memcpy(&v, x + m, sizeof(v));
    lanes = lanes < v ? v : lanes;
  }
  float best = start;
  for (int e = 0; e < 4; ++e) best = std::max(best, lanes[e]);
  for (; m < n; ++m) best = std::max(best, x[m]);
  return best;
}

// The powers of the correlation r[m] = re[m * stride] + i im[m * stride]
// into |power|, with ComputeBrisktonePowers' summary.
BrisktonePowers PowersOf(const float* re, const float* im, int32_t n,
                         int stride, float* power) {
  Double2 t01 = {0.0, 0.0}, t23 = {0.0, 0.0};
  Float4 peak = {0.0f, 0.0f, 0.0f, 0.0f};
  float strongest = 0.0f;
  int32_t m = 0;
  for (; m + 4 <= n; m += 4) {
    for (int32_t e = 0; e < 4; ++e) {
      const float xr = re[(m + e) * stride], xi = im[(m + e) * stride];
      power[m + e] = xr * xr + xi * xi;
    }
    Float4 v;
    std::memcpy(&v, power + m, sizeof(v));
    peak = peak < v ? v : peak;
    t01 += Double2{power[m], power[m + 1]};
    t23 += Double2{power[m + 2], power[m + 3]};
  }
  for (int e = 0; e < 4; ++e) strongest = std::max(strongest, peak[e]);
  for (; m < n; ++m) {
    const float xr = re[m * stride], xi = im[m * stride];
    power[m] = xr * xr + xi * xi;
    t01[0] += power[m];
    strongest = std::max(strongest, power[m]);
  }
  BrisktonePowers powers = {{t01[0], t01[1], t23[0], t23[1]}, strongest, 0};
  for (m = 0; m < n; ++m) {
    if (power[m] == strongest) break;
  }
  if (m < n) powers.strongest_bin = m;
  return powers;
}

// The peak tracker's update from this block's |power| and their summary.
float TrackPeaks(BrisktonePeakTracker* tracker, const BrisktonePowers& powers,
                 const float* power) {
  const int32_t n = tracker->block_size;
  const int32_t p = tracker->peaks_per_block;
  const int32_t s = tracker->peak_spread;
  int16_t* bins = tracker->bins + static_cast<size_t>(tracker->row) * p;
  float* scores = tracker->scores + static_cast<size_t>(tracker->row) * p;
  float* accumulator = tracker->accumulator;

  // Forget the block that this row held.
  for (int32_t e = 0; e < p; ++e) {
    Spread(accumulator, n, bins[e], s, -scores[e]);
    bins[e] = 0;
    scores[e] = 0.0f;
  }

  // The P strongest powers; a power enters only when it beats the weakest
  // kept one, which is replaced (of equal weakest ones the later bin goes,
  // so among equal powers the first bin stays). The total is summed in
  // double precision over four interleaved partial sums.
  const double total = (powers.partial[0] + powers.partial[1]) +
                       (powers.partial[2] + powers.partial[3]);
  if (p == 1) {
    // The strongest power, at its first bin, when it beats the empty entry.
    if (powers.strongest > 0.0f) {
      scores[0] = powers.strongest;
      bins[0] = static_cast<int16_t>(powers.strongest_bin);
    }
  } else {
    int32_t weakest = 0;
    for (int32_t m = 0; m < n; ++m) {
      if (power[m] > scores[weakest]) {
        scores[weakest] = power[m];
        bins[weakest] = static_cast<int16_t>(m);
        for (int32_t e = 0; e < p; ++e) {
          if (scores[e] < scores[weakest] ||
              (scores[e] == scores[weakest] && bins[e] > bins[weakest])) {
            weakest = e;
          }
        }
      }
    }
  }

  const float mean = static_cast<float>(total / n) + 1e-12f;
  for (int32_t e = 0; e < p; ++e) {
    scores[e] = scores[e] / mean;
    Spread(accumulator, n, bins[e], s, scores[e]);
  }
  // With one row of one peak the accumulator holds that score at its bins
  // and exact zeros elsewhere (each earlier score was added to a zero and
  // taken away again), so its maximum needs no search.
  const float best = tracker->history_blocks == 1 && p == 1
                         ? (0.0f < scores[0] ? scores[0] : 0.0f)
                         : MaxOf(accumulator, n, 0.0f);
  tracker->row = (tracker->row + 1) % tracker->history_blocks;
  return best / static_cast<float>(tracker->history_blocks);
}

}  // namespace

bool BrisktonePeakTrackerSizesValid(int32_t block_size, int32_t history_blocks,
                                    int32_t peaks_per_block,
                                    int32_t peak_spread) {
  return block_size >= 1 && block_size <= kMaxBlockSize &&
         history_blocks >= 1 && history_blocks <= kMaxHistoryBlocks &&
         peaks_per_block >= 1 && peaks_per_block <= kMaxPeaksPerBlock &&
         peak_spread >= 0 && peak_spread < block_size / 2;
}

BrisktonePeakTracker* CreateBrisktonePeakTracker(int32_t block_size,
                                                 int32_t history_blocks,
                                                 int32_t peaks_per_block,
                                                 int32_t peak_spread) {
  if (!BrisktonePeakTrackerSizesValid(block_size, history_blocks,
                                      peaks_per_block, peak_spread)) {
    return nullptr;
  }
  BrisktonePeakTracker* tracker = new (std::nothrow) BrisktonePeakTracker;
  if (tracker == nullptr) return nullptr;
  tracker->block_size = block_size;
  tracker->history_blocks = history_blocks;
  tracker->peaks_per_block = peaks_per_block;
  tracker->peak_spread = peak_spread;
  const size_t entries = static_cast<size_t>(history_blocks) * peaks_per_block;
  tracker->bins = new (std::nothrow) int16_t[entries]();
  tracker->scores = new (std::nothrow) float[entries]();
  tracker->accumulator = new (std::nothrow) float[block_size]();
  tracker->power = new (std::nothrow) float[block_size]();
  if (tracker->bins == nullptr || tracker->scores == nullptr ||
      tracker->accumulator == nullptr || tracker->power == nullptr) {
    DestroyBrisktonePeakTracker(tracker);
    return nullptr;
  }
  return tracker;
}

void DestroyBrisktonePeakTracker(BrisktonePeakTracker* tracker) {
  if (tracker == nullptr) return;
  delete[] tracker->bins;
  delete[] tracker->scores;
  delete[] tracker->accumulator;
  delete[] tracker->power;
  delete tracker;
}

float UpdateBrisktonePeakTracker(BrisktonePeakTracker* tracker,
                                 const std::complex<float>* r) {
  const float* x = reinterpret_cast<const float*>(r);
  const BrisktonePowers powers =
      PowersOf(x, x + 1, tracker->block_size, 2, tracker->power);
  return TrackPeaks(tracker, powers, tracker->power);
}

float UpdateBrisktonePeakTrackerPowers(BrisktonePeakTracker* tracker,
                                       const BrisktonePowers& powers,
                                       const float* power) {
  return TrackPeaks(tracker, powers, power);
}

}  // namespace audio_ondelnet
