#include "audio/dsp/dot_kernels.h"

#include <complex>
#include <cstdint>

// Compiles this file once per instruction set (see audio/dsp/simd.h).
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "audio/dsp/dot_kernels.cc"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace audio_dsp {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

std::complex<float> PairedDotKernel(const float* c,
                                    const std::complex<float>* samples,
                                    int64_t count) {
  // complex<float> is two floats, real part first.
  const float* x = reinterpret_cast<const float*>(samples);
  const int64_t num_parts = 2 * count;
  int64_t t = 0;
  float s[4] = {0.0f, 0.0f, 0.0f, 0.0f};  // p_l + p_{l+4}
#if HWY_TARGET == HWY_SCALAR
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
  if (t + 4 <= num_parts) {
    sum0 = hn::Add(sum0, hn::Mul(hn::LoadU(d4, c + t), hn::LoadU(d4, x + t)));
    t += 4;
  }
  hn::StoreU(hn::Add(sum0, sum1), d4, s);
#endif
  float real = s[0] + s[2];
  float imaginary = s[1] + s[3];
  for (; t < num_parts; t += 2) {
    real += c[t] * x[t];
    imaginary += c[t + 1] * x[t + 1];
  }
  return {real, imaginary};
}

int64_t PairedDotRunKernel(const float* paired_filters, int64_t num_taps,
                           const std::complex<float>* input, int64_t end,
                           int32_t integer_step, int32_t fractional_step,
                           int32_t denominator, int64_t* position,
                           int32_t* phase, std::complex<float>* output) {
  int64_t q = *position;
  int32_t p = *phase;
  int64_t k = 0;
  while (q < end) {
    output[k++] = PairedDotKernel(paired_filters + p * 2 * num_taps, input + q,
                                  num_taps);
    q += integer_step;
    p += fractional_step;
    if (p >= denominator) {
      p -= denominator;
      ++q;
    }
  }
  *position = q;
  *phase = p;
  return k;
}

}  // namespace HWY_NAMESPACE
}  // namespace audio_dsp
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace audio_dsp {

HWY_EXPORT(PairedDotKernel);
HWY_EXPORT(PairedDotRunKernel);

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

}  // namespace audio_dsp
#endif  // HWY_ONCE
