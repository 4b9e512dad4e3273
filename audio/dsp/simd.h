// The SIMD layer shared by every vector kernel of the receivers: Highway.
//
// A kernel file compiles its kernels once per instruction set (SSE4, AVX2,
// AVX-512 on x86; NEON, SVE on ARM) by including "hwy/foreach_target.h" with
// HWY_TARGET_INCLUDE naming itself, and calls them through
// HWY_DYNAMIC_DISPATCH, which picks the widest unit the processor has on the
// first call. Builds without the Highway library for the target architecture
// compile the baseline copy only (HWY_COMPILE_ONLY_STATIC).
//
// Rules for kernels: no allocation inside; bit-exact kernels use only
// operations that round the same on every unit (no contraction into fused
// multiply-adds, which the build switches off; std::fma where the fused
// rounding is meant).
#ifndef AUDIO_DSP_SIMD_H_
#define AUDIO_DSP_SIMD_H_

#include <string>

namespace audio_dsp {

// Name of the instruction set the kernels run on in this process, e.g.
// "AVX2" (for benchmark reports).
std::string SimdTargetName();

}  // namespace audio_dsp

#endif  // AUDIO_DSP_SIMD_H_
