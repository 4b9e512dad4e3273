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

}  // namespace audio_dsp
