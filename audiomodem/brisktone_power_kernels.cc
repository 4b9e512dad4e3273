#include "audiomodem/brisktone_power_kernels.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

// Compiles this file once per instruction set; HWY_DYNAMIC_DISPATCH picks
// the widest the processor has on the first call. The loop is written on
// eight-lane vectors, which narrower units split into halves with the same
// results.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "audiomodem/brisktone_power_kernels.cc"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"

// The powers are part of the block scores; a fused multiply-add would
// change them, so no compiler may contract (the build also passes
// -ffp-contract=off).
#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#endif

HWY_BEFORE_NAMESPACE();
namespace audio_ondelnet {
namespace HWY_NAMESPACE {
namespace {

typedef float Float4 __attribute__((vector_size(16)));
typedef float Float8 __attribute__((vector_size(32)));
typedef double Double4 __attribute__((vector_size(32)));
typedef int32_t Int4 __attribute__((vector_size(16)));

// The first m with x[m] == v, or 0 when none of x[0] .. x[n - 1] is: eight
// lanes compared at a time, their results merged and tested as two 64-bit
// halves, then the hit found one by one.
int32_t FirstEqual(const float* x, int32_t n, float v) {
  const Float4 target = {v, v, v, v};
  int32_t m = 0;
  for (; m + 8 <= n; m += 8) {
    Float4 a, b;
    std::memcpy(&a, x + m, sizeof(a));
    std::memcpy(&b, x + m + 4, sizeof(b));
    const Int4 hit = (a == target) | (b == target);
    uint64_t halves[2];
    std::memcpy(halves, &hit, sizeof(halves));
    if ((halves[0] | halves[1]) != 0) break;
  }
  while (m < n && x[m] != v) ++m;
  return m < n ? m : 0;
}

}  // namespace

BrisktonePowers Powers(const float* re, const float* im, int32_t n,
                       float* power) {
  // Lane k of |total| is partial[k]: each group of four powers adds to the
  // four lanes, the groups in order. The strongest power is found on the
  // way (the powers are finite, so the order does not matter).
  Double4 total = {0.0, 0.0, 0.0, 0.0};
  Float8 peak = {};
  int32_t m = 0;
  for (; m + 8 <= n; m += 8) {
    Float8 xr, xi;
    std::memcpy(&xr, re + m, sizeof(xr));
    std::memcpy(&xi, im + m, sizeof(xi));
    const Float8 v = xr * xr + xi * xi;
    std::memcpy(power + m, &v, sizeof(v));
    peak = peak < v ? v : peak;
    total += __builtin_convertvector(__builtin_shufflevector(v, v, 0, 1, 2, 3),
                                     Double4);
    total += __builtin_convertvector(__builtin_shufflevector(v, v, 4, 5, 6, 7),
                                     Double4);
  }
  float strongest = 0.0f;
  for (int e = 0; e < 8; ++e) strongest = std::max(strongest, peak[e]);
  for (; m + 4 <= n; m += 4) {
    Float4 xr, xi;
    std::memcpy(&xr, re + m, sizeof(xr));
    std::memcpy(&xi, im + m, sizeof(xi));
    const Float4 v = xr * xr + xi * xi;
    std::memcpy(power + m, &v, sizeof(v));
    for (int e = 0; e < 4; ++e) strongest = std::max(strongest, v[e]);
    total += __builtin_convertvector(v, Double4);
  }
  for (; m < n; ++m) {
    power[m] = re[m] * re[m] + im[m] * im[m];
    total[0] += power[m];
    strongest = std::max(strongest, power[m]);
  }
  BrisktonePowers result;
  for (int k = 0; k < 4; ++k) result.partial[k] = total[k];
  result.strongest = strongest;
  result.strongest_bin = FirstEqual(power, n, strongest);
  return result;
}

}  // namespace HWY_NAMESPACE
}  // namespace audio_ondelnet
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace audio_ondelnet {

HWY_EXPORT(Powers);

BrisktonePowers ComputeBrisktonePowers(const float* re, const float* im,
                                       int32_t n, float* power) {
  return HWY_DYNAMIC_DISPATCH(Powers)(re, im, n, power);
}

}  // namespace audio_ondelnet
#endif  // HWY_ONCE
