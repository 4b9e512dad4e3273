/*
 * Vectorised inner loops with plain wrappers that pick an implementation at run time. The kernels
 * are compiled once for each enabled instruction set, in a namespace of their own; the section
 * under HWY_ONCE is compiled a single time, builds a dispatch table per kernel and defines the
 * public functions. The four element-wise kernels process whole vectors and finish the remainder
 * with a scalar loop that follows the same rule. Loads and stores of caller arrays are unaligned,
 * so callers need not align them.
 */
#include "audio/ondelnet/decoder_kernels.h"

#include <cstddef>

// Compiles this file once per instruction set (see audio/dsp/simd.h).
#undef HWY_TARGET_INCLUDE
// Must stay equal to this file's own include path, since foreach_target.h includes the file again
// through it.
#define HWY_TARGET_INCLUDE "audio/ondelnet/decoder_kernels.cc"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"

// Switches on the compiler features of the current target for the functions that follow;
// HWY_AFTER_NAMESPACE must close the region.
HWY_BEFORE_NAMESPACE();
namespace audio_ondelnet {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Index of the first entry above 0 in [begin, n), or n when there is none or begin is already at
// or past n. The comparison is strict, so entries that ZeroBelow has cleared are passed over, and
// so are NaNs.
size_t FindPositiveKernel(const float* x, size_t begin, size_t n) {
  const hn::ScalableTag<float> d;
  const size_t lanes = hn::Lanes(d);
  const auto zero = hn::Zero(d);
  size_t i = begin;
  for (; i + lanes <= n; i += lanes) {
    // FindFirstTrue returns -1 when no lane matches, hence the signed type and the test before the
    // cast.
    const intptr_t first = hn::FindFirstTrue(d, hn::Gt(hn::LoadU(d, x + i), zero));
    if (first >= 0) return i + static_cast<size_t>(first);
  }
  for (; i < n; ++i) {
    if (x[i] > 0.0f) return i;
  }
  return n;
}

// Clears entries below the threshold in place. One equal to it stays: with 0.5, the values 0.2,
// 0.5, 0.9 become 0, 0.5, 0.9. A NaN compares false and is kept in both loops.
void ZeroBelowKernel(float threshold, float* x, size_t n) {
  const hn::ScalableTag<float> d;
  const size_t lanes = hn::Lanes(d);
  const auto t = hn::Set(d, threshold);
  size_t i = 0;
  for (; i + lanes <= n; i += lanes) {
    const auto v = hn::LoadU(d, x + i);
    hn::StoreU(hn::IfThenZeroElse(hn::Lt(v, t), v), d, x + i);
  }
  for (; i < n; ++i) {
    if (x[i] < threshold) x[i] = 0.0f;
  }
}

// Writes two stages in one pass: x is the signal times the code, y is x times the window. For a
// real sample 0.5, code -1 and window 0.2, x_r gets -0.5 and y_r gets -0.1.
void DespreadAndWindowKernel(const float* real, const float* imaginary,
                             const float* code, const float* window, size_t n,
                             float* x_r, float* x_i, float* y_r, float* y_i) {
  const hn::ScalableTag<float> d;
  const size_t lanes = hn::Lanes(d);
  size_t i = 0;
  for (; i + lanes <= n; i += lanes) {
    const auto c = hn::LoadU(d, code + i);
    const auto w = hn::LoadU(d, window + i);
    const auto despread_r = hn::Mul(hn::LoadU(d, real + i), c);
    const auto despread_i = hn::Mul(hn::LoadU(d, imaginary + i), c);
    hn::StoreU(despread_r, d, x_r + i);
    hn::StoreU(despread_i, d, x_i + i);
    hn::StoreU(hn::Mul(despread_r, w), d, y_r + i);
    hn::StoreU(hn::Mul(despread_i, w), d, y_i + i);
  }
  for (; i < n; ++i) {
    x_r[i] = real[i] * code[i];
    x_i[i] = imaginary[i] * code[i];
    y_r[i] = x_r[i] * window[i];
    y_i[i] = x_i[i] * window[i];
  }
}

// Real part of (z_r + i z_i) * (cr + i ci); the imaginary part is not computed. For z = 1 + 2i and
// a factor of i (cr 0, ci 1) the result is -2.
void RotatedRealPartKernel(const float* z_r, const float* z_i, size_t n,
                           float cr, float ci, float* out) {
  const hn::ScalableTag<float> d;
  const size_t lanes = hn::Lanes(d);
  const auto vcr = hn::Set(d, cr);
  const auto vci = hn::Set(d, ci);
  size_t i = 0;
  for (; i + lanes <= n; i += lanes) {
    hn::StoreU(hn::Sub(hn::Mul(hn::LoadU(d, z_r + i), vcr),
                       hn::Mul(hn::LoadU(d, z_i + i), vci)),
               d, out + i);
  }
  for (; i < n; ++i) out[i] = z_r[i] * cr - z_i[i] * ci;
}

// Each row of 16 floats in |grouped| holds 4 consecutive samples of 4 tones, tone by tone, and a
// group has |quads| such rows. The 16 outputs per group stay partial: 4 sums per tone, one for
// each sample position modulo 4, not yet added together. |r| needs 4 * quads samples.
void ToneQuadSumsKernel(const float* grouped, size_t num_groups,
                        size_t quads, const float* r, float* sums) {
  // The cap keeps a vector within one row of 16; the branches below rely on it.
  const hn::CappedTag<float, 16> d;
  const size_t lanes = hn::Lanes(d);
  // Vectors of 4, 8 or 16 lanes hold whole 4-sample pieces of whole tones;
  // other widths (a scalar unit, an SVE length that is no power of two) run
  // the plain loop.
  if (lanes != 4 && lanes != 8 && lanes != 16) {
    for (size_t g = 0; g < num_groups; ++g) {
      for (size_t c = 0; c < 16; ++c) {
        float sum = 0.0f;
        for (size_t q = 0; q < quads; ++q) {
          // With quads 3, g 1, q 2 and c 6 this reads grouped[86], sample 2 of tone 1 in that row,
          // and multiplies it by r[10].
          sum += grouped[(g * quads + q) * 16 + c] * r[4 * q + c % 4];
        }
        sums[g * 16 + c] = sum;
      }
    }
    return;
  }
  // Each vector holds 4-sample pieces of 16 / lanes tones; the 4 samples of
  // |r| repeat in every 128-bit block to meet them.
  for (size_t g = 0; g < num_groups; ++g) {
    const float* t = grouped + g * quads * 16;
    float* out = sums + g * 16;
    if (lanes == 4) {
      auto a0 = hn::Zero(d), a1 = hn::Zero(d), a2 = hn::Zero(d),
           a3 = hn::Zero(d);
      // Each lane adds its products in rising q, the order of the plain loop, so the vector width
      // does not change the order of summation. With no quads the sums are 0.
      for (size_t q = 0; q < quads; ++q, t += 16) {
        const auto x = hn::LoadDup128(d, r + 4 * q);
        a0 = hn::Add(a0, hn::Mul(hn::LoadU(d, t), x));
        a1 = hn::Add(a1, hn::Mul(hn::LoadU(d, t + 4), x));
        a2 = hn::Add(a2, hn::Mul(hn::LoadU(d, t + 8), x));
        a3 = hn::Add(a3, hn::Mul(hn::LoadU(d, t + 12), x));
      }
      hn::StoreU(a0, d, out);
      hn::StoreU(a1, d, out + 4);
      hn::StoreU(a2, d, out + 8);
      hn::StoreU(a3, d, out + 12);
    } else if (lanes == 8) {
      auto a0 = hn::Zero(d), a1 = hn::Zero(d);
      for (size_t q = 0; q < quads; ++q, t += 16) {
        const auto x = hn::LoadDup128(d, r + 4 * q);
        a0 = hn::Add(a0, hn::Mul(hn::LoadU(d, t), x));
        a1 = hn::Add(a1, hn::Mul(hn::LoadU(d, t + 8), x));
      }
      hn::StoreU(a0, d, out);
      hn::StoreU(a1, d, out + 8);
    } else {  // 16 lanes
      auto a0 = hn::Zero(d);
      for (size_t q = 0; q < quads; ++q, t += 16) {
        a0 = hn::Add(a0, hn::Mul(hn::LoadU(d, t), hn::LoadDup128(d, r + 4 * q)));
      }
      hn::StoreU(a0, d, out);
    }
  }
}

}  // namespace HWY_NAMESPACE
}  // namespace audio_ondelnet
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace audio_ondelnet {

// The tables refer to the kernels of every compiled target, so they have to come after all the
// passes over the code above.
HWY_EXPORT(FindPositiveKernel);
HWY_EXPORT(ZeroBelowKernel);
HWY_EXPORT(DespreadAndWindowKernel);
HWY_EXPORT(RotatedRealPartKernel);
HWY_EXPORT(ToneQuadSumsKernel);

size_t FindPositive(const float* x, size_t begin, size_t n) {
  return HWY_DYNAMIC_DISPATCH(FindPositiveKernel)(x, begin, n);
}

void ZeroBelow(float threshold, float* x, size_t n) {
  HWY_DYNAMIC_DISPATCH(ZeroBelowKernel)(threshold, x, n);
}

void DespreadAndWindow(const float* real, const float* imaginary,
                       const float* code, const float* window, size_t n,
                       float* x_r, float* x_i, float* y_r, float* y_i) {
  HWY_DYNAMIC_DISPATCH(DespreadAndWindowKernel)
  (real, imaginary, code, window, n, x_r, x_i, y_r, y_i);
}

void RotatedRealPart(const float* z_r, const float* z_i, size_t n, float cr,
                     float ci, float* out) {
  HWY_DYNAMIC_DISPATCH(RotatedRealPartKernel)(z_r, z_i, n, cr, ci, out);
}

void ToneQuadSums(const float* grouped, size_t num_groups, size_t quads,
                  const float* r, float* sums) {
  HWY_DYNAMIC_DISPATCH(ToneQuadSumsKernel)(grouped, num_groups, quads, r, sums);
}

}  // namespace audio_ondelnet
#endif  // HWY_ONCE
