/*
 * Replaces out-of-range samples by silence, or reports whether a buffer has any, a vector at a
 * time with a scalar loop for the rest. Highway compiles the kernels per instruction set, and the
 * public functions pick one at run time.
 */
#include "audio/dsp/sample_guard.h"

#include <cmath>
#include <cstddef>

// Compiles the kernel once per instruction set (see audio/dsp/simd.h).
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "audio/dsp/sample_guard.cc"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace audio_dsp {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Working in place is fine, as each block is loaded before the same positions are stored.
void GuardSamplesKernel(const float* in, size_t n, float* out) {
  const hn::ScalableTag<float> d;
  const size_t lanes = hn::Lanes(d);
  const auto limit = hn::Set(d, kMaxSampleMagnitude);
  size_t i = 0;
  for (; i + lanes <= n; i += lanes) {
    const auto v = hn::LoadU(d, in + i);
    // NaN compares false, so it becomes 0 like any value beyond the limit.
    hn::StoreU(hn::IfThenElseZero(hn::Le(hn::Abs(v), limit), v), d, out + i);
  }
  for (; i < n; ++i) out[i] = GuardSample(in[i]);
}

// Stops at the first block holding a bad sample; an empty buffer counts as good.
bool AllSamplesGoodKernel(const float* x, size_t n) {
  const hn::ScalableTag<float> d;
  const size_t lanes = hn::Lanes(d);
  const auto limit = hn::Set(d, kMaxSampleMagnitude);
  size_t i = 0;
  for (; i + lanes <= n; i += lanes) {
    const auto v = hn::LoadU(d, x + i);
    if (!hn::AllTrue(d, hn::Le(hn::Abs(v), limit))) return false;
  }
  for (; i < n; ++i) {
    // Written as a negated <= because NaN > limit is false and would let NaN pass.
    if (!(std::fabs(x[i]) <= kMaxSampleMagnitude)) return false;
  }
  return true;
}

}  // namespace HWY_NAMESPACE
}  // namespace audio_dsp
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace audio_dsp {

HWY_EXPORT(GuardSamplesKernel);
HWY_EXPORT(AllSamplesGoodKernel);

void GuardSamples(const float* in, size_t n, float* out) {
  HWY_DYNAMIC_DISPATCH(GuardSamplesKernel)(in, n, out);
}

bool AllSamplesGood(const float* x, size_t n) {
  return HWY_DYNAMIC_DISPATCH(AllSamplesGoodKernel)(x, n);
}

}  // namespace audio_dsp
#endif  // HWY_ONCE
