// The peak tracker's powers (compiled per instruction set, chosen at run
// time like the filter runs): |r[m]|^2 of each correlation output as a
// float product sum, the strongest of them and their total. Every unit
// computes the same float operations and the same double sums in the same
// order, so every unit gives the same bits. The correlation of a 256-sample
// block on AVX-512 computes its powers itself, with this summary.
#ifndef AUDIOMODEM_BRISKTONE_POWER_KERNELS_H_
#define AUDIOMODEM_BRISKTONE_POWER_KERNELS_H_

#include <cstdint>

namespace audio_ondelnet {

struct BrisktonePowers {
  // partial[k]: the powers of m = k, k + 4, k + 8, ... below n - n % 4,
  // summed in double precision in that order; the last n % 4 powers are
  // then added to partial[0] in order.
  double partial[4];
  float strongest;  // the largest power, 0 when there is none larger
  // The first m with power[m] == strongest (0 when there is none).
  int32_t strongest_bin;
};

// power[m] = re[m] re[m] + im[m] im[m] (float operations) for m < |n|.
BrisktonePowers ComputeBrisktonePowers(const float* re, const float* im,
                                       int32_t n, float* power);

}  // namespace audio_ondelnet

#endif  // AUDIOMODEM_BRISKTONE_POWER_KERNELS_H_
