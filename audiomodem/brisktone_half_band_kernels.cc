#include "audiomodem/brisktone_half_band_kernels.h"

#include <cstddef>
#include <cstdint>

// Compiles this file once per instruction set; HWY_DYNAMIC_DISPATCH picks
// the widest the processor has on the first call.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "audiomodem/brisktone_half_band_kernels.cc"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"

// The filter is defined with a rounding after every double operation; a
// fused multiply-add would change its float outputs, so no compiler may
// contract (the build also passes -ffp-contract=off).
#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#endif

HWY_BEFORE_NAMESPACE();
namespace audio_ondelnet {
namespace HWY_NAMESPACE {
namespace {

namespace hn = hwy::HWY_NAMESPACE;

constexpr double kInner = 0.573159168;
constexpr double kOuter = 0.063684352;

// Output j on its own, the way BrisktoneHalfBand computes it.
HWY_INLINE float One(const float* e, const float* o, size_t j) {
  const double x0 = e[j], x2 = e[j + 1], x3 = o[j + 1];
  const double x4 = e[j + 2], x6 = e[j + 3];
  return static_cast<float>(x3 + kInner * (x2 + x4) - kOuter * (x0 + x6));
}

#if HWY_HAVE_FLOAT64 && HWY_TARGET != HWY_SCALAR

using D = hn::ScalableTag<double>;
using DH = hn::Rebind<float, D>;  // as many floats as D has doubles

// Outputs j .. j + Lanes(d) - 1 in double precision (not yet rounded).
HWY_INLINE hn::Vec<D> Outputs(D d, const float* e, const float* o,
                              size_t j) {
  const DH dh;
  const auto x0 = hn::PromoteTo(d, hn::LoadU(dh, e + j));
  const auto x2 = hn::PromoteTo(d, hn::LoadU(dh, e + j + 1));
  const auto x3 = hn::PromoteTo(d, hn::LoadU(dh, o + j + 1));
  const auto x4 = hn::PromoteTo(d, hn::LoadU(dh, e + j + 2));
  const auto x6 = hn::PromoteTo(d, hn::LoadU(dh, e + j + 3));
  return hn::Sub(hn::Add(x3, hn::Mul(hn::Set(d, kInner), hn::Add(x2, x4))),
                 hn::Mul(hn::Set(d, kOuter), hn::Add(x0, x6)));
}

// Outputs j .. j + 2 Lanes(d) - 1, regrouped into their even and odd
// outputs.
HWY_INLINE void SplitPair(D d, const float* e, const float* o, size_t j,
                          float* out0, float* out1) {
  const DH dh;
  const size_t lanes = hn::Lanes(d);
  const auto lo = Outputs(d, e, o, j);
  const auto hi = Outputs(d, e, o, j + lanes);
  const auto even = hn::DemoteTo(dh, hn::ConcatEven(d, hi, lo));
  const auto odd = hn::DemoteTo(dh, hn::ConcatOdd(d, hi, lo));
  if ((j & 1) == 0) {
    hn::StoreU(even, dh, out0 + j / 2);
    hn::StoreU(odd, dh, out1 + j / 2);
  } else {
    hn::StoreU(even, dh, out1 + j / 2);
    hn::StoreU(odd, dh, out0 + j / 2 + 1);
  }
}

void RunSplitImpl(const float* e, const float* o, size_t n, float* out0,
                  float* out1) {
  const D d;
  const size_t block = 2 * hn::Lanes(d);
  if (n < block) {
    for (size_t j = 0; j < n; ++j) {
      ((j & 1) ? out1 : out0)[j / 2] = One(e, o, j);
    }
    return;
  }
  size_t j = 0;
  for (; j + block <= n; j += block) SplitPair(d, e, o, j, out0, out1);
  // The last outputs again from n - block on: the same values, stored over
  // those already there.
  if (j < n) SplitPair(d, e, o, n - block, out0, out1);
}

void RunImpl(const float* e, const float* o, size_t n, float* out) {
  const D d;
  const DH dh;
  const size_t lanes = hn::Lanes(d);
  if (n < lanes) {
    for (size_t j = 0; j < n; ++j) out[j] = One(e, o, j);
    return;
  }
  size_t j = 0;
  for (; j + lanes <= n; j += lanes) {
    hn::StoreU(hn::DemoteTo(dh, Outputs(d, e, o, j)), dh, out + j);
  }
  if (j < n) {
    hn::StoreU(hn::DemoteTo(dh, Outputs(d, e, o, n - lanes)), dh,
               out + n - lanes);
  }
}

#else  // no double vectors (32-bit ARM)

void RunSplitImpl(const float* e, const float* o, size_t n, float* out0,
                  float* out1) {
  for (size_t j = 0; j < n; ++j) ((j & 1) ? out1 : out0)[j / 2] = One(e, o, j);
}

void RunImpl(const float* e, const float* o, size_t n, float* out) {
  for (size_t j = 0; j < n; ++j) out[j] = One(e, o, j);
}

#endif

}  // namespace

void HalfBandRunSplit(const float* e, const float* o, int32_t n, float* out0,
                      float* out1) {
  RunSplitImpl(e, o, static_cast<size_t>(n), out0, out1);
}

void HalfBandRun(const float* e, const float* o, int32_t n, float* out) {
  RunImpl(e, o, static_cast<size_t>(n), out);
}

}  // namespace HWY_NAMESPACE
}  // namespace audio_ondelnet
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace audio_ondelnet {

HWY_EXPORT(HalfBandRunSplit);
HWY_EXPORT(HalfBandRun);

void BrisktoneHalfBandRunSplit(const float* e, const float* o, int32_t n,
                               float* out0, float* out1) {
  HWY_DYNAMIC_DISPATCH(HalfBandRunSplit)(e, o, n, out0, out1);
}

void BrisktoneHalfBandRun(const float* e, const float* o, int32_t n,
                          float* out) {
  HWY_DYNAMIC_DISPATCH(HalfBandRun)(e, o, n, out);
}

}  // namespace audio_ondelnet
#endif  // HWY_ONCE
