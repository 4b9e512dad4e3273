// The brisktone detector's matched filter: each baseband block, windowed,
// correlated circularly with the code template through the module's own
// split-format (real parts, imaginary parts) radix-4 transform pair.
#ifndef AUDIOMODEM_BRISKTONE_MATCHED_FILTER_H_
#define AUDIOMODEM_BRISKTONE_MATCHED_FILTER_H_

#include <complex>

#include "audiomodem/brisktone_detector_config.h"
#include "audiomodem/brisktone_power_kernels.h"

namespace audio_ondelnet {

// Window, template spectrum and transform tables, built once.
struct BrisktoneMatchedFilter;
BrisktoneMatchedFilter* CreateBrisktoneMatchedFilter(
    const BrisktoneDetectorConfig& config);
void DestroyBrisktoneMatchedFilter(BrisktoneMatchedFilter* filter);

// Circular correlation of the windowed |block| (N samples) with the
// template: r[m] = sum_n t[n] w[n + m] b[(n + m) mod N], w[i] =
// sin(pi (i + 1) / (N + 1)). |scratch| and |r| hold N samples each and do
// not overlap.
void CorrelateBrisktoneBlock(const BrisktoneMatchedFilter* filter,
                             const std::complex<float>* block,
                             std::complex<float>* scratch,
                             std::complex<float>* r);

// The same correlation of the interleaved |block| (2 N floats: re, im per
// sample) into the split arrays |re| and |im| (N floats each), which is the
// transform's own format and needs no conversion.
void CorrelateBrisktoneBlockSplit(const BrisktoneMatchedFilter* filter,
                                  const float* block, float* re, float* im);

// The powers of that correlation, power[m] = |r[m]|^2 (N floats), and their
// summary as ComputeBrisktonePowers gives it, bit for bit; |scratch| (2 N
// floats) is the transform's workspace.
BrisktonePowers CorrelateBrisktoneBlockPowers(
    const BrisktoneMatchedFilter* filter, const float* block, float* scratch,
    float* power);

}  // namespace audio_ondelnet

#endif  // AUDIOMODEM_BRISKTONE_MATCHED_FILTER_H_
