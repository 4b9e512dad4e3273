#include "audio/dsp/simd.h"

#include "hwy/highway.h"

namespace audio_dsp {

std::string SimdTargetName() {
#if defined(HWY_COMPILE_ONLY_STATIC)
  return hwy::TargetName(HWY_STATIC_TARGET);
#else
  // Best first, as dynamic dispatch chooses.
  return hwy::TargetName(hwy::SupportedAndGeneratedTargets()[0]);
#endif
}

}  // namespace audio_dsp
