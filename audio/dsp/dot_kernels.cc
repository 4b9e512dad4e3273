/*
 * Computes dot products and filter runs over complex samples with kernels built for each
 * instruction set, behind public functions that pick the kernel for the running processor. The
 * resampling run inlines the dot product, so the choice is made once per run and not once per
 * output. Vector and scalar branches add the same terms in the same order, and products and sums
 * stay separate operations because a fused multiply-add rounds differently. The kernels keep no
 * state between calls; a resampling run carries its position and phase through the caller's
 * pointers.
 */
#include "audio/dsp/dot_kernels.h"

#include <complex>
#include <cstdint>

// Compiles this file once per instruction set (see audio/dsp/simd.h).
#undef HWY_TARGET_INCLUDE
// foreach_target.h includes this path again for each target, so it must name this file, and that
// header must come before highway.h.
#define HWY_TARGET_INCLUDE "audio/dsp/dot_kernels.cc"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace audio_dsp {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Sums parts in blocks of eight, then at most one block of four, then at most one sample. For
// count = 7 there are 14 parts: 0 to 7, 8 to 11, then 12 and 13. Loads are unaligned, so neither
// pointer needs vector alignment, and a count of zero gives zero.
HWY_INLINE std::complex<float> InlinePairedDot(
    const float* c, const std::complex<float>* samples, int64_t count) {
  // complex<float> is two floats, real part first.
  const float* x = reinterpret_cast<const float*>(samples);
  const int64_t num_parts = 2 * count;
  int64_t t = 0;
  float s[4] = {0.0f, 0.0f, 0.0f, 0.0f};  // p_l + p_{l+4}
#if HWY_TARGET == HWY_SCALAR
  // The scalar target has no four-lane vectors, so an array stands in for the eight lanes and
  // keeps the same rounding.
  float p[8] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
  for (; t + 8 <= num_parts; t += 8) {
    for (int l = 0; l < 8; ++l) p[l] += c[t + l] * x[t + l];
  }
  if (t + 4 <= num_parts) {
    for (int l = 0; l < 4; ++l) p[l] += c[t + l] * x[t + l];
    t += 4;
  }
  for (int l = 0; l < 4; ++l) s[l] = p[l] + p[l + 4];
#else
  const hn::FixedTag<float, 4> d4;
#if HWY_TARGET == HWY_AVX2 || HWY_TARGET == HWY_AVX3 || \
    HWY_TARGET == HWY_AVX3_DL
  // One vector of eight holds all eight partial sums.
  const hn::FixedTag<float, 8> d8;
  auto sum = hn::Zero(d8);
  for (; t + 8 <= num_parts; t += 8) {
    sum = hn::Add(sum, hn::Mul(hn::LoadU(d8, c + t), hn::LoadU(d8, x + t)));
  }
  // The lower half holds p_0 to p_3, the same sums that sum0 holds in the branch with two vectors
  // of four.
  auto sum0 = hn::LowerHalf(d4, sum);
  const auto sum1 = hn::UpperHalf(d4, sum);
#else
  auto sum0 = hn::Zero(d4);
  auto sum1 = hn::Zero(d4);
  for (; t + 8 <= num_parts; t += 8) {
    sum0 = hn::Add(sum0, hn::Mul(hn::LoadU(d4, c + t), hn::LoadU(d4, x + t)));
    sum1 = hn::Add(sum1, hn::Mul(hn::LoadU(d4, c + t + 4),
                                 hn::LoadU(d4, x + t + 4)));
  }
#endif
  // This block must join p_0 to p_3 before the halves are combined; adding it afterwards would
  // change the rounding.
  if (t + 4 <= num_parts) {
    sum0 = hn::Add(sum0, hn::Mul(hn::LoadU(d4, c + t), hn::LoadU(d4, x + t)));
    t += 4;
  }
  hn::StoreU(hn::Add(sum0, sum1), d4, s);
#endif
  // Even lanes hold real parts and odd lanes imaginary parts.
  float real = s[0] + s[2];
  float imaginary = s[1] + s[3];
  for (; t < num_parts; t += 2) {
    real += c[t] * x[t];
    imaginary += c[t + 1] * x[t + 1];
  }
  return {real, imaginary};
}

std::complex<float> PairedDotKernel(const float* c,
                                    const std::complex<float>* samples,
                                    int64_t count) {
  return InlinePairedDot(c, samples, count);
}

// Each output uses the filter selected by the phase on the window starting at the position. With
// steps 1 and 2 and denominator 5, starting from zero, the phases run 0, 2, 4, 1 and the positions
// 0, 1, 2, 4, the last one including a carry.
int64_t PairedDotRunKernel(const float* paired_filters, int64_t num_taps,
                           const std::complex<float>* input, int64_t end,
                           int32_t integer_step, int32_t fractional_step,
                           int32_t denominator, int64_t* position,
                           int32_t* phase, std::complex<float>* output) {
  int64_t q = *position;
  int32_t p = *phase;
  int64_t k = 0;
  while (q < end) {
    output[k++] = InlinePairedDot(paired_filters + p * 2 * num_taps, input + q,
                                  num_taps);
    q += integer_step;
    p += fractional_step;
    // One subtraction is enough only while the phase and fractional_step are both below the
    // denominator.
    if (p >= denominator) {
      p -= denominator;
      ++q;
    }
  }
  *position = q;
  *phase = p;
  return k;
}

void ComplexFirRunKernel(const std::complex<float>* taps, int num_taps,
                         const std::complex<float>* input, int64_t begin,
                         int64_t end, std::complex<float>* output) {
  const int held = num_taps - 1;
  // Exclusive end of the outputs still to be computed; both loops move it down towards begin.
  int64_t n = end;
#if HWY_TARGET != HWY_SCALAR
  const hn::ScalableTag<float> d;
  const int64_t per_vector = static_cast<int64_t>(hn::Lanes(d) / 2);
  const float* in = reinterpret_cast<const float*>(input);
  float* out = reinterpret_cast<float*>(output);
  // x h_k for the samples from m - k on, both parts of a sample in a pair of
  // lanes: A = x h_r, B = (x with its parts swapped) h_i; the real lane takes
  // A - B, the imaginary lane A + B.
  auto product = [&](int64_t m, int k) {
    const auto x = hn::LoadU(d, in + 2 * (m - k));
    const auto a = hn::Mul(x, hn::Set(d, taps[k].real()));
    const auto b = hn::Mul(hn::Shuffle2301(x), hn::Set(d, taps[k].imag()));
    return hn::OddEven(hn::Add(a, b), hn::Sub(a, b));
  };
  // Whole vectors of outputs from the end back; each block reads only
  // samples below the blocks already written.
  while (n - per_vector >= begin) {
    const int64_t m = n - per_vector;
    // Starts with the oldest sample and adds towards the newest, which gives the innermost bracket
    // first. The store has to wait for the complete sum, since in place the block overwrites
    // samples that it reads itself.
    auto sum = product(m, held);
    for (int k = held - 1; k >= 0; --k) sum = hn::Add(product(m, k), sum);
    hn::StoreU(sum, d, out + 2 * m);
    n = m;
  }
#endif
  for (--n; n >= begin; --n) {
    const std::complex<float>* x = input + n;
    // Written out because the library's complex product may add special handling of NaN and
    // infinity. The imaginary terms are in the opposite order to the vector code, which does not
    // alter the rounded sum.
    auto multiply = [](std::complex<float> a, std::complex<float> b) {
      return std::complex<float>(a.real() * b.real() - a.imag() * b.imag(),
                                 a.real() * b.imag() + a.imag() * b.real());
    };
    std::complex<float> sum = multiply(x[-held], taps[held]);
    for (int k = held - 1; k >= 0; --k) {
      const std::complex<float> p = multiply(x[-k], taps[k]);
      sum = std::complex<float>(p.real() + sum.real(), p.imag() + sum.imag());
    }
    output[n] = sum;
  }
}

}  // namespace HWY_NAMESPACE
}  // namespace audio_dsp
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace audio_dsp {

// Each export builds the table of per-target kernels from which the dispatch below selects.
HWY_EXPORT(PairedDotKernel);
HWY_EXPORT(PairedDotRunKernel);
HWY_EXPORT(ComplexFirRunKernel);

std::complex<float> PairedDot(const float* paired_coefficients,
                              const std::complex<float>* samples,
                              int64_t count) {
  return HWY_DYNAMIC_DISPATCH(PairedDotKernel)(paired_coefficients, samples,
                                               count);
}

int64_t PairedDotRun(const float* paired_filters, int64_t num_taps,
                     const std::complex<float>* input, int64_t end,
                     int32_t integer_step, int32_t fractional_step,
                     int32_t denominator, int64_t* position, int32_t* phase,
                     std::complex<float>* output) {
  return HWY_DYNAMIC_DISPATCH(PairedDotRunKernel)(
      paired_filters, num_taps, input, end, integer_step, fractional_step,
      denominator, position, phase, output);
}

void ComplexFirRun(const std::complex<float>* taps, int num_taps,
                   const std::complex<float>* input, int64_t begin,
                   int64_t end, std::complex<float>* output) {
  HWY_DYNAMIC_DISPATCH(ComplexFirRunKernel)
  (taps, num_taps, input, begin, end, output);
}

}  // namespace audio_dsp
#endif  // HWY_ONCE
