#include "audio/dsp/simd.h"

#include <cstdint>

#include "hwy/highway.h"

namespace audio_dsp {

std::string SimdTargetName() {
#if defined(HWY_COMPILE_ONLY_STATIC)
  return hwy::TargetName(HWY_STATIC_TARGET);
#else
  // The best (lowest) bit of the compiled targets the processor supports,
  // as dynamic dispatch chooses.
  const int64_t targets = hwy::SupportedTargets() & HWY_TARGETS;
  return hwy::TargetName(targets & -targets);
#endif
}

void ForEachSimdTarget(const std::function<void(const std::string&)>& fn) {
#if defined(HWY_COMPILE_ONLY_STATIC)
  fn(SimdTargetName());
#else
  for (int64_t targets = hwy::SupportedTargets() & HWY_TARGETS; targets != 0;
       targets &= targets - 1) {
    const int64_t target = targets & -targets;
    hwy::SetSupportedTargetsForTest(target);
    fn(hwy::TargetName(target));
  }
  hwy::SetSupportedTargetsForTest(0);
#endif
}

}  // namespace audio_dsp
