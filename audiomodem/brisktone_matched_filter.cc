#include "audiomodem/brisktone_matched_filter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

#include "audiomodem/brisktone_power_kernels.h"

// Compiles the transform pair once per instruction set, its butterflies on
// vectors as wide as the unit's; HWY_DYNAMIC_DISPATCH picks the widest the
// processor has on the first call. Every lane computes the same float
// operations in the same order, so every unit gives the same bits.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "audiomodem/brisktone_matched_filter.cc"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"

// The correlation values are part of the detector's defined output (its
// scores); a fused multiply-add would change them, so no compiler may
// contract: clang is told here, GCC (which contracts C++ even in ISO mode
// where the unit has a fused multiply-add, as on arm64) by the build.
#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#endif

#ifndef AUDIOMODEM_BRISKTONE_MATCHED_FILTER_SHARED_
#define AUDIOMODEM_BRISKTONE_MATCHED_FILTER_SHARED_
namespace audio_ondelnet {
namespace {

int Log2(int32_t n) {
  int bits = 0;
  while ((1 << bits) < n) ++bits;
  return bits;
}

// Twiddles of one stage for butterfly j: w^j, w^2j, w^3j (radix 4) or w^j
// (radix 2), w = exp(-2 pi i / len), each as q real parts then q imaginary
// parts.
struct StageTwiddles {
  const float* w;  // 6 q floats (radix 4) or 2 q floats (radix 2)
  int q;           // butterflies per sub-transform
};

// The stage plan of an n-point transform (n a power of two): one radix-2
// stage first when log2 n is odd, then radix-4 stages of lengths
// top, top / 4, ..., 4. Stage s of the plan uses twiddles[offset[s] ..].
struct TransformPlan {
  int n = 0;
  bool radix2_first = false;
  int num_radix4 = 0;
  int offset[16] = {};  // radix-2 stage (if any) first, then radix-4 stages
};

TransformPlan MakeTransformPlan(int n) {
  TransformPlan plan;
  plan.n = n;
  plan.radix2_first = Log2(n) % 2 == 1;
  int stage = 0, offset = 0;
  int len = n;
  if (plan.radix2_first) {
    plan.offset[stage++] = offset;
    offset += n;  // n / 2 complex twiddles
    len = n / 2;
  }
  for (; len >= 4; len /= 4) {
    plan.offset[stage++] = offset;
    offset += 6 * (len / 4);
    ++plan.num_radix4;
  }
  return plan;
}

// Floats of the twiddle table for |plan|.
int TwiddleTableSize(const TransformPlan& plan) {
  int size = plan.radix2_first ? plan.n : 0;
  int len = plan.radix2_first ? plan.n / 2 : plan.n;
  for (; len >= 4; len /= 4) size += 6 * (len / 4);
  return size;
}

void FillTwiddles(const TransformPlan& plan, float* table) {
  int stage = 0;
  int len = plan.n;
  if (plan.radix2_first) {
    const int q = plan.n / 2;
    float* w = table + plan.offset[stage++];
    for (int j = 0; j < q; ++j) {
      const double angle = -2.0 * M_PI * j / plan.n;
      w[j] = static_cast<float>(std::cos(angle));
      w[q + j] = static_cast<float>(std::sin(angle));
    }
    len = q;
  }
  for (; len >= 4; len /= 4) {
    const int q = len / 4;
    float* w = table + plan.offset[stage++];
    for (int r = 1; r <= 3; ++r) {
      for (int j = 0; j < q; ++j) {
        const double angle = -2.0 * M_PI * r * j / len;
        w[2 * (r - 1) * q + j] = static_cast<float>(std::cos(angle));
        w[(2 * r - 1) * q + j] = static_cast<float>(std::sin(angle));
      }
    }
  }
}

}  // namespace

struct BrisktoneMatchedFilter {
  int32_t block_size = 0;          // N
  TransformPlan plan;              // stages of the N-point transform pair
  float* window = nullptr;         // N, sin(pi (i + 1) / (N + 1))
  float* spectrum_re = nullptr;    // N: conj(transform(t)) / N, in the
  float* spectrum_im = nullptr;    // N  transform's output order
  float* twiddles = nullptr;       // TwiddleTableSize(plan)
  // Whether the correlation runs TransformMiddle (N a multiple of 16); the
  // spectrum is then stored in its lane order: entry b + 4 k + g holds
  // output k of butterfly g of the 16 samples from b.
  bool middle = false;
  // For N = 256 on units with vectors of sixteen (Correlate256): the
  // spectrum once more, entry 64 s + 16 k + 4 c + g holding output k of
  // butterfly g of the 16 samples from 64 s + 16 c.
  float* spectrum64_re = nullptr;  // N, or null when N is not 256
  float* spectrum64_im = nullptr;
};

}  // namespace audio_ondelnet
#endif  // AUDIOMODEM_BRISKTONE_MATCHED_FILTER_SHARED_

HWY_BEFORE_NAMESPACE();
namespace audio_ondelnet {
namespace HWY_NAMESPACE {
namespace {

typedef float Float4 __attribute__((vector_size(16)));
// The widest float vector of this unit (four lanes where it has no wider,
// or where its width is only known at run time).
#if HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_AVX3_DL
constexpr int kWide = 16;
#elif HWY_TARGET == HWY_AVX2
constexpr int kWide = 8;
#else
constexpr int kWide = 4;
#endif
typedef float FloatW __attribute__((vector_size(4 * kWide)));

// The transform pair works on split arrays (real parts, imaginary parts) so
// that its butterflies run many at a time on float vectors; the butterfly is
// one template for vectors and for the scalar remainder, so all compute the
// same values.

template <typename T>
inline T Load(const float* p) {
  T v;
  std::memcpy(&v, p, sizeof(v));
  return v;
}
template <typename T>
inline void Store(float* p, T v) {
  std::memcpy(p, &v, sizeof(v));
}

typedef float Float8 __attribute__((vector_size(32)));

// The butterflies' data and twiddle accesses. With kSecond 0 a vector is
// read and written where it lies; otherwise (eight lanes only) its halves
// are the four floats at p and at p + kSecond, two sub-transforms side by
// side, which share their twiddles.
template <typename T, int kSecond>
inline T LoadData(const float* p) {
  if constexpr (kSecond == 0) {
    return Load<T>(p);
  } else {
    return __builtin_shufflevector(Load<Float4>(p), Load<Float4>(p + kSecond),
                                   0, 1, 2, 3, 4, 5, 6, 7);
  }
}
template <typename T, int kSecond>
inline T LoadTwiddle(const float* p) {
  if constexpr (kSecond == 0) {
    return Load<T>(p);
  } else {
    const Float4 w = Load<Float4>(p);
    return __builtin_shufflevector(w, w, 0, 1, 2, 3, 4, 5, 6, 7);
  }
}
template <int kSecond, typename T>
inline void StoreData(float* p, T v) {
  if constexpr (kSecond == 0) {
    Store(p, v);
  } else {
    Store(p, __builtin_shufflevector(v, v, 0, 1, 2, 3));
    Store(p + kSecond, __builtin_shufflevector(v, v, 4, 5, 6, 7));
  }
}

// Radix-4 decimation in frequency: y_r = sum_m a_m (-i)^(r m), stored at
// slot r after multiplying by w^(r j).
template <typename T, int kSecond = 0>
inline void ForwardRadix4(float* re, float* im, int i0, int j,
                          const StageTwiddles t) {
  const int q = t.q;
  const int i1 = i0 + q, i2 = i1 + q, i3 = i2 + q;
  const T a0r = LoadData<T, kSecond>(re + i0), a0i = LoadData<T, kSecond>(im + i0);
  const T a1r = LoadData<T, kSecond>(re + i1), a1i = LoadData<T, kSecond>(im + i1);
  const T a2r = LoadData<T, kSecond>(re + i2), a2i = LoadData<T, kSecond>(im + i2);
  const T a3r = LoadData<T, kSecond>(re + i3), a3i = LoadData<T, kSecond>(im + i3);
  const T t0r = a0r + a2r, t0i = a0i + a2i;
  const T t1r = a0r - a2r, t1i = a0i - a2i;
  const T t2r = a1r + a3r, t2i = a1i + a3i;
  const T t3r = a1r - a3r, t3i = a1i - a3i;
  // y1 = t1 - i t3, y2 = t0 - t2, y3 = t1 + i t3.
  const T y1r = t1r + t3i, y1i = t1i - t3r;
  const T y2r = t0r - t2r, y2i = t0i - t2i;
  const T y3r = t1r - t3i, y3i = t1i + t3r;
  const T w1r = LoadTwiddle<T, kSecond>(t.w + j), w1i = LoadTwiddle<T, kSecond>(t.w + q + j);
  const T w2r = LoadTwiddle<T, kSecond>(t.w + 2 * q + j), w2i = LoadTwiddle<T, kSecond>(t.w + 3 * q + j);
  const T w3r = LoadTwiddle<T, kSecond>(t.w + 4 * q + j), w3i = LoadTwiddle<T, kSecond>(t.w + 5 * q + j);
  StoreData<kSecond>(re + i0, t0r + t2r);
  StoreData<kSecond>(im + i0, t0i + t2i);
  StoreData<kSecond>(re + i1, y1r * w1r - y1i * w1i);
  StoreData<kSecond>(im + i1, y1r * w1i + y1i * w1r);
  StoreData<kSecond>(re + i2, y2r * w2r - y2i * w2i);
  StoreData<kSecond>(im + i2, y2r * w2i + y2i * w2r);
  StoreData<kSecond>(re + i3, y3r * w3r - y3i * w3i);
  StoreData<kSecond>(im + i3, y3r * w3i + y3i * w3r);
}

// Undoes ForwardRadix4 (times 4): u_r = y_r conj(w^(r j)), a_m = sum_r u_r
// i^(r m).
template <typename T, int kSecond = 0>
inline void InverseRadix4(float* re, float* im, int i0, int j,
                          const StageTwiddles t) {
  const int q = t.q;
  const int i1 = i0 + q, i2 = i1 + q, i3 = i2 + q;
  const T w1r = LoadTwiddle<T, kSecond>(t.w + j), w1i = LoadTwiddle<T, kSecond>(t.w + q + j);
  const T w2r = LoadTwiddle<T, kSecond>(t.w + 2 * q + j), w2i = LoadTwiddle<T, kSecond>(t.w + 3 * q + j);
  const T w3r = LoadTwiddle<T, kSecond>(t.w + 4 * q + j), w3i = LoadTwiddle<T, kSecond>(t.w + 5 * q + j);
  const T y1r = LoadData<T, kSecond>(re + i1), y1i = LoadData<T, kSecond>(im + i1);
  const T y2r = LoadData<T, kSecond>(re + i2), y2i = LoadData<T, kSecond>(im + i2);
  const T y3r = LoadData<T, kSecond>(re + i3), y3i = LoadData<T, kSecond>(im + i3);
  const T u0r = LoadData<T, kSecond>(re + i0), u0i = LoadData<T, kSecond>(im + i0);
  const T u1r = y1r * w1r + y1i * w1i, u1i = y1i * w1r - y1r * w1i;
  const T u2r = y2r * w2r + y2i * w2i, u2i = y2i * w2r - y2r * w2i;
  const T u3r = y3r * w3r + y3i * w3i, u3i = y3i * w3r - y3r * w3i;
  const T s02r = u0r + u2r, s02i = u0i + u2i;
  const T d02r = u0r - u2r, d02i = u0i - u2i;
  const T s13r = u1r + u3r, s13i = u1i + u3i;
  const T d13r = u1r - u3r, d13i = u1i - u3i;
  StoreData<kSecond>(re + i0, s02r + s13r);
  StoreData<kSecond>(im + i0, s02i + s13i);
  StoreData<kSecond>(re + i1, d02r - d13i);  // u0 + i u1 - u2 - i u3
  StoreData<kSecond>(im + i1, d02i + d13r);
  StoreData<kSecond>(re + i2, s02r - s13r);
  StoreData<kSecond>(im + i2, s02i - s13i);
  StoreData<kSecond>(re + i3, d02r + d13i);  // u0 - i u1 - u2 + i u3
  StoreData<kSecond>(im + i3, d02i - d13r);
}

template <typename T>
inline void ForwardRadix2(float* re, float* im, int j, const StageTwiddles t) {
  const int q = t.q;
  const T ar = Load<T>(re + j), ai = Load<T>(im + j);
  const T br = Load<T>(re + j + q), bi = Load<T>(im + j + q);
  const T wr = Load<T>(t.w + j), wi = Load<T>(t.w + q + j);
  Store(re + j, ar + br);
  Store(im + j, ai + bi);
  const T dr = ar - br, di = ai - bi;
  Store(re + j + q, dr * wr - di * wi);
  Store(im + j + q, dr * wi + di * wr);
}

template <typename T>
inline void InverseRadix2(float* re, float* im, int j, const StageTwiddles t) {
  const int q = t.q;
  const T wr = Load<T>(t.w + j), wi = Load<T>(t.w + q + j);
  const T br = Load<T>(re + j + q), bi = Load<T>(im + j + q);
  const T ur = br * wr + bi * wi, ui = bi * wr - br * wi;
  const T ar = Load<T>(re + j), ai = Load<T>(im + j);
  Store(re + j, ar + ur);
  Store(im + j, ai + ui);
  Store(re + j + q, ar - ur);
  Store(im + j + q, ai - ui);
}

// The butterflies of one stage, called with a lane type.
struct Radix4Forward {
  float* re;
  float* im;
  int base;
  const StageTwiddles t;
  template <typename T>
  void operator()(T, int j) const { ForwardRadix4<T>(re, im, base + j, j, t); }
};
struct Radix4Inverse {
  float* re;
  float* im;
  int base;
  const StageTwiddles t;
  template <typename T>
  void operator()(T, int j) const { InverseRadix4<T>(re, im, base + j, j, t); }
};
struct Radix2Forward {
  float* re;
  float* im;
  const StageTwiddles t;
  template <typename T>
  void operator()(T, int j) const { ForwardRadix2<T>(re, im, j, t); }
};
struct Radix2Inverse {
  float* re;
  float* im;
  const StageTwiddles t;
  template <typename T>
  void operator()(T, int j) const { InverseRadix2<T>(re, im, j, t); }
};

// Runs |butterfly| for j = 0 .. q - 1, as many at a time as it can. The
// butterfly and its twiddles are copies: the stores (through memcpy, which
// may alias anything) would otherwise make the compiler reload every
// pointer and size from memory after each one.
template <typename Butterfly>
inline void ForEachButterfly(int q, const Butterfly butterfly) {
  int j = 0;
  if (kWide > 4) {
    for (; j + kWide <= q; j += kWide) butterfly(FloatW{}, j);
  }
  for (; j + 4 <= q; j += 4) butterfly(Float4{}, j);
  for (; j < q; ++j) butterfly(0.0f, j);
}

// Whether a stage of length |len| runs its sub-transforms two at a time
// (on units with vectors of eight or more): those of length 16 have four
// butterflies each, half of a vector of eight.
[[maybe_unused]] inline bool PairedStage(int n, int len) {
  return len == 16 && n % 32 == 0;
}

// In-place forward transform, natural order in, digit-reversed order out.
// Unscaled. With |last_stage| false the final radix-4 stage (length 4) is
// left to the caller.
void ForwardTransform(const TransformPlan& plan, const float* twiddles,
                      float* re, float* im, bool last_stage = true) {
  const int n = plan.n;
  int stage = 0;
  int len = n;
  if (plan.radix2_first) {
    const StageTwiddles t = {twiddles + plan.offset[stage++], n / 2};
    ForEachButterfly(t.q, Radix2Forward{re, im, t});
    len = n / 2;
  }
  for (; len >= (last_stage ? 4 : 16); len /= 4) {
    const StageTwiddles t = {twiddles + plan.offset[stage++], len / 4};
    if constexpr (kWide >= 8) {
      if (PairedStage(n, len)) {
        for (int base = 0; base < n; base += 2 * len) {
          ForwardRadix4<Float8, 16>(re, im, base, 0, t);
        }
        continue;
      }
    }
    for (int base = 0; base < n; base += len) {
      ForEachButterfly(t.q, Radix4Forward{re, im, base, t});
    }
  }
}

// In-place inverse of ForwardTransform without the 1/n: digit-reversed
// order in, natural order out. The stages run in reverse order; with
// |first_stage| false the caller has done the first one (length 4).
void InverseTransform(const TransformPlan& plan, const float* twiddles,
                      float* re, float* im, bool first_stage = true) {
  const int n = plan.n;
  const int first_radix4 = plan.radix2_first ? 1 : 0;
  for (int s = plan.num_radix4 - (first_stage ? 1 : 2); s >= 0; --s) {
    const int len = (plan.radix2_first ? n / 2 : n) >> (2 * s);
    const StageTwiddles t = {twiddles + plan.offset[first_radix4 + s], len / 4};
    if constexpr (kWide >= 8) {
      if (PairedStage(n, len)) {
        for (int base = 0; base < n; base += 2 * len) {
          InverseRadix4<Float8, 16>(re, im, base, 0, t);
        }
        continue;
      }
    }
    for (int base = 0; base < n; base += len) {
      ForEachButterfly(t.q, Radix4Inverse{re, im, base, t});
    }
  }
  if (plan.radix2_first) {
    const StageTwiddles t = {twiddles + plan.offset[0], n / 2};
    ForEachButterfly(t.q, Radix2Inverse{re, im, t});
  }
}

// 4 x 4 transpose: row r of the input becomes lane r of every output (in
// each half of eight lanes on its own).
inline void Transpose(Float4& v0, Float4& v1, Float4& v2, Float4& v3) {
  const Float4 t0 = __builtin_shufflevector(v0, v1, 0, 4, 1, 5);
  const Float4 t1 = __builtin_shufflevector(v0, v1, 2, 6, 3, 7);
  const Float4 t2 = __builtin_shufflevector(v2, v3, 0, 4, 1, 5);
  const Float4 t3 = __builtin_shufflevector(v2, v3, 2, 6, 3, 7);
  v0 = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
  v1 = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
  v2 = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
  v3 = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
}
[[maybe_unused]] inline void Transpose(Float8& v0, Float8& v1, Float8& v2,
                                       Float8& v3) {
  const Float8 t0 = __builtin_shufflevector(v0, v1, 0, 8, 1, 9, 4, 12, 5, 13);
  const Float8 t1 = __builtin_shufflevector(v0, v1, 2, 10, 3, 11, 6, 14, 7, 15);
  const Float8 t2 = __builtin_shufflevector(v2, v3, 0, 8, 1, 9, 4, 12, 5, 13);
  const Float8 t3 = __builtin_shufflevector(v2, v3, 2, 10, 3, 11, 6, 14, 7, 15);
  v0 = __builtin_shufflevector(t0, t2, 0, 1, 8, 9, 4, 5, 12, 13);
  v1 = __builtin_shufflevector(t0, t2, 2, 3, 10, 11, 6, 7, 14, 15);
  v2 = __builtin_shufflevector(t1, t3, 0, 1, 8, 9, 4, 5, 12, 13);
  v3 = __builtin_shufflevector(t1, t3, 2, 3, 10, 11, 6, 7, 14, 15);
}

// x *= t for the complex vectors x = (xr, xi) and t read from |tr|, |ti|.
template <typename T, int kSecond>
inline void MultiplyBy(const float* tr, const float* ti, T& xr, T& xi) {
  const T r = LoadData<T, kSecond>(tr), i = LoadData<T, kSecond>(ti);
  const T pr = xr * r - xi * i;
  xi = xr * i + xi * r;
  xr = pr;
}

// The middle of the correlation for the 16 samples from |b| (and, with
// eight lanes, those from b + kSecond alongside): the forward transform's
// last stage (four length-4 butterflies, one per lane after a transpose),
// the product with the spectrum |sr|, |si| (stored in that lane order) and
// the inverse transform's first stage, then back. The butterflies are
// those of ForwardRadix4 and InverseRadix4 at j = 0, whose twiddles are
// exp(0) = 1 and are left out (which can only change the sign of a zero).
template <typename T, int kSecond>
inline void MiddleGroup(const float* sr, const float* si, float* re,
                        float* im, int b) {
  T a0r = LoadData<T, kSecond>(re + b), a1r = LoadData<T, kSecond>(re + b + 4);
  T a2r = LoadData<T, kSecond>(re + b + 8);
  T a3r = LoadData<T, kSecond>(re + b + 12);
  T a0i = LoadData<T, kSecond>(im + b), a1i = LoadData<T, kSecond>(im + b + 4);
  T a2i = LoadData<T, kSecond>(im + b + 8);
  T a3i = LoadData<T, kSecond>(im + b + 12);
  Transpose(a0r, a1r, a2r, a3r);
  Transpose(a0i, a1i, a2i, a3i);
  const T t0r = a0r + a2r, t0i = a0i + a2i;
  const T t1r = a0r - a2r, t1i = a0i - a2i;
  const T t2r = a1r + a3r, t2i = a1i + a3i;
  const T t3r = a1r - a3r, t3i = a1i - a3i;
  T y0r = t0r + t2r, y0i = t0i + t2i;
  T y1r = t1r + t3i, y1i = t1i - t3r;
  T y2r = t0r - t2r, y2i = t0i - t2i;
  T y3r = t1r - t3i, y3i = t1i + t3r;
  MultiplyBy<T, kSecond>(sr + b, si + b, y0r, y0i);
  MultiplyBy<T, kSecond>(sr + b + 4, si + b + 4, y1r, y1i);
  MultiplyBy<T, kSecond>(sr + b + 8, si + b + 8, y2r, y2i);
  MultiplyBy<T, kSecond>(sr + b + 12, si + b + 12, y3r, y3i);
  const T s02r = y0r + y2r, s02i = y0i + y2i;
  const T d02r = y0r - y2r, d02i = y0i - y2i;
  const T s13r = y1r + y3r, s13i = y1i + y3i;
  const T d13r = y1r - y3r, d13i = y1i - y3i;
  T u0r = s02r + s13r, u0i = s02i + s13i;
  T u1r = d02r - d13i, u1i = d02i + d13r;
  T u2r = s02r - s13r, u2i = s02i - s13i;
  T u3r = d02r + d13i, u3i = d02i - d13r;
  Transpose(u0r, u1r, u2r, u3r);
  Transpose(u0i, u1i, u2i, u3i);
  StoreData<kSecond>(re + b, u0r);
  StoreData<kSecond>(re + b + 4, u1r);
  StoreData<kSecond>(re + b + 8, u2r);
  StoreData<kSecond>(re + b + 12, u3r);
  StoreData<kSecond>(im + b, u0i);
  StoreData<kSecond>(im + b + 4, u1i);
  StoreData<kSecond>(im + b + 8, u2i);
  StoreData<kSecond>(im + b + 12, u3i);
}

// Every 16 samples' middle; two groups a vector of eight where it can.
void TransformMiddle(int n, const float* sr, const float* si, float* re,
                     float* im) {
  int b = 0;
  if constexpr (kWide >= 8) {
    for (; b + 32 <= n; b += 32) MiddleGroup<Float8, 16>(sr, si, re, im, b);
  }
  for (; b < n; b += 16) MiddleGroup<Float4, 0>(sr, si, re, im, b);
}

// Windowed samples 0 .. (the last whole vector) split into real and
// imaginary parts, a vector of V a step; returns how many.
template <typename V>
int32_t SplitWindowed(const float* block, const float* window, int32_t n,
                      float* re, float* im) {
  constexpr int kLanes = sizeof(V) / sizeof(float);
  int32_t i = 0;
  for (; i + kLanes <= n; i += kLanes) {
    const V v0 = Load<V>(block + 2 * i);
    const V v1 = Load<V>(block + 2 * i + kLanes);
    const V w = Load<V>(window + i);
    if constexpr (kLanes == 8) {
      Store(re + i,
            __builtin_shufflevector(v0, v1, 0, 2, 4, 6, 8, 10, 12, 14) * w);
      Store(im + i,
            __builtin_shufflevector(v0, v1, 1, 3, 5, 7, 9, 11, 13, 15) * w);
    } else {
      Store(re + i, __builtin_shufflevector(v0, v1, 0, 2, 4, 6, 8, 10, 12, 14,
                                            16, 18, 20, 22, 24, 26, 28, 30) *
                        w);
      Store(im + i, __builtin_shufflevector(v0, v1, 1, 3, 5, 7, 9, 11, 13, 15,
                                            17, 19, 21, 23, 25, 27, 29, 31) *
                        w);
    }
  }
  return i;
}

#if HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_AVX3_DL
// The correlation of a 256-sample block on vectors of sixteen, in three
// passes over the block instead of nine: the windowing with the forward
// transform's first stage; every 64 samples' remaining stages, product and
// the inverse's stages down to length 64 in registers; the inverse's last
// stage with the powers. The butterflies, product and powers are those of
// the other units, value by value in the same order.
// Its small loops over groups, inputs and twiddles are unrolled by pragma:
// left as loops (GCC at -O2) the Complex arrays live on the stack, every
// step a 64-byte store and reload, and the correlation takes twice as long.

template <typename T>
struct Complex {
  T r, i;
};

// The radix-4 butterflies of ForwardRadix4 and InverseRadix4 on values held
// in registers: a_r becomes output r.
template <typename T>
inline void ForwardSums(Complex<T>* a) {
  const T t0r = a[0].r + a[2].r, t0i = a[0].i + a[2].i;
  const T t1r = a[0].r - a[2].r, t1i = a[0].i - a[2].i;
  const T t2r = a[1].r + a[3].r, t2i = a[1].i + a[3].i;
  const T t3r = a[1].r - a[3].r, t3i = a[1].i - a[3].i;
  a[0] = {t0r + t2r, t0i + t2i};
  a[1] = {t1r + t3i, t1i - t3r};
  a[2] = {t0r - t2r, t0i - t2i};
  a[3] = {t1r - t3i, t1i + t3r};
}
template <typename T>
inline void InverseSums(Complex<T>* u) {
  const T s02r = u[0].r + u[2].r, s02i = u[0].i + u[2].i;
  const T d02r = u[0].r - u[2].r, d02i = u[0].i - u[2].i;
  const T s13r = u[1].r + u[3].r, s13i = u[1].i + u[3].i;
  const T d13r = u[1].r - u[3].r, d13i = u[1].i - u[3].i;
  u[0] = {s02r + s13r, s02i + s13i};
  u[1] = {d02r - d13i, d02i + d13r};
  u[2] = {s02r - s13r, s02i - s13i};
  u[3] = {d02r + d13i, d02i - d13r};
}
// y w and y conj(w).
template <typename T>
inline Complex<T> Times(const Complex<T> y, const T wr, const T wi) {
  return {y.r * wr - y.i * wi, y.r * wi + y.i * wr};
}
template <typename T>
inline Complex<T> TimesConjugate(const Complex<T> y, const T wr, const T wi) {
  return {y.r * wr + y.i * wi, y.i * wr - y.r * wi};
}

// A radix-4 stage's twiddles w^j, w^2j, w^3j (as in StageTwiddles) for the
// sixteen butterflies from j, or (Repeated) for butterflies 0 .. 3 in each
// group of four lanes.
struct Twiddles16 {
  FloatW r[3], i[3];
};
inline Twiddles16 LoadTwiddles16(const float* w, int q, int j) {
  Twiddles16 t;
#pragma GCC unroll 4
  for (int k = 0; k < 3; ++k) {
    t.r[k] = Load<FloatW>(w + 2 * k * q + j);
    t.i[k] = Load<FloatW>(w + (2 * k + 1) * q + j);
  }
  return t;
}
inline FloatW Repeat4(const float* p) {
  return _mm512_broadcast_f32x4(_mm_loadu_ps(p));
}
inline Twiddles16 RepeatedTwiddles16(const float* w) {
  Twiddles16 t;
#pragma GCC unroll 4
  for (int k = 0; k < 3; ++k) {
    t.r[k] = Repeat4(w + 8 * k);
    t.i[k] = Repeat4(w + 8 * k + 4);
  }
  return t;
}
inline void ForwardButterflies(Complex<FloatW>* a, const Twiddles16& t) {
  ForwardSums(a);
#pragma GCC unroll 4
  for (int k = 0; k < 3; ++k) a[k + 1] = Times(a[k + 1], t.r[k], t.i[k]);
}
inline void InverseButterflies(Complex<FloatW>* a, const Twiddles16& t) {
#pragma GCC unroll 4
  for (int k = 0; k < 3; ++k) {
    a[k + 1] = TimesConjugate(a[k + 1], t.r[k], t.i[k]);
  }
  InverseSums(a);
}

// Group c of four lanes of output m is group m of input c.
inline void TransposeGroups(FloatW& v0, FloatW& v1, FloatW& v2, FloatW& v3) {
  const FloatW t0 = __builtin_shufflevector(v0, v1, 0, 1, 2, 3, 8, 9, 10, 11,
                                            16, 17, 18, 19, 24, 25, 26, 27);
  const FloatW t1 = __builtin_shufflevector(v0, v1, 4, 5, 6, 7, 12, 13, 14, 15,
                                            20, 21, 22, 23, 28, 29, 30, 31);
  const FloatW t2 = __builtin_shufflevector(v2, v3, 0, 1, 2, 3, 8, 9, 10, 11,
                                            16, 17, 18, 19, 24, 25, 26, 27);
  const FloatW t3 = __builtin_shufflevector(v2, v3, 4, 5, 6, 7, 12, 13, 14, 15,
                                            20, 21, 22, 23, 28, 29, 30, 31);
  v0 = __builtin_shufflevector(t0, t2, 0, 1, 2, 3, 8, 9, 10, 11, 16, 17, 18,
                               19, 24, 25, 26, 27);
  v1 = __builtin_shufflevector(t1, t3, 0, 1, 2, 3, 8, 9, 10, 11, 16, 17, 18,
                               19, 24, 25, 26, 27);
  v2 = __builtin_shufflevector(t0, t2, 4, 5, 6, 7, 12, 13, 14, 15, 20, 21, 22,
                               23, 28, 29, 30, 31);
  v3 = __builtin_shufflevector(t1, t3, 4, 5, 6, 7, 12, 13, 14, 15, 20, 21, 22,
                               23, 28, 29, 30, 31);
}
// The 4 x 4 transpose of Transpose in each group of four lanes.
inline void TransposeInGroups(FloatW& v0, FloatW& v1, FloatW& v2, FloatW& v3) {
  const FloatW t0 = __builtin_shufflevector(v0, v1, 0, 16, 1, 17, 4, 20, 5, 21,
                                            8, 24, 9, 25, 12, 28, 13, 29);
  const FloatW t1 = __builtin_shufflevector(v0, v1, 2, 18, 3, 19, 6, 22, 7, 23,
                                            10, 26, 11, 27, 14, 30, 15, 31);
  const FloatW t2 = __builtin_shufflevector(v2, v3, 0, 16, 1, 17, 4, 20, 5, 21,
                                            8, 24, 9, 25, 12, 28, 13, 29);
  const FloatW t3 = __builtin_shufflevector(v2, v3, 2, 18, 3, 19, 6, 22, 7, 23,
                                            10, 26, 11, 27, 14, 30, 15, 31);
  v0 = __builtin_shufflevector(t0, t2, 0, 1, 16, 17, 4, 5, 20, 21, 8, 9, 24,
                               25, 12, 13, 28, 29);
  v1 = __builtin_shufflevector(t0, t2, 2, 3, 18, 19, 6, 7, 22, 23, 10, 11, 26,
                               27, 14, 15, 30, 31);
  v2 = __builtin_shufflevector(t1, t3, 0, 1, 16, 17, 4, 5, 20, 21, 8, 9, 24,
                               25, 12, 13, 28, 29);
  v3 = __builtin_shufflevector(t1, t3, 2, 3, 18, 19, 6, 7, 22, 23, 10, 11, 26,
                               27, 14, 15, 30, 31);
}
inline void TransposeGroups(Complex<FloatW>* v) {
  TransposeGroups(v[0].r, v[1].r, v[2].r, v[3].r);
  TransposeGroups(v[0].i, v[1].i, v[2].i, v[3].i);
}
inline void TransposeInGroups(Complex<FloatW>* v) {
  TransposeInGroups(v[0].r, v[1].r, v[2].r, v[3].r);
  TransposeInGroups(v[0].i, v[1].i, v[2].i, v[3].i);
}

// ComputeBrisktonePowers' summary of the 256 powers at |power|, |peak|
// holding their lanes' largest: the same double sums in the same order, the
// strongest bin found from the masks of the equal lanes without a branch.
inline BrisktonePowers SumPowers256(const float* power, const FloatW peak) {
  __m256d total = _mm256_setzero_pd();
  for (int m = 0; m < 256; m += 8) {
    const __m512d v = _mm512_cvtps_pd(_mm256_loadu_ps(power + m));
    total = _mm256_add_pd(total, _mm512_castpd512_pd256(v));
    total = _mm256_add_pd(total, _mm512_extractf64x4_pd(v, 1));
  }
  // The lanes' largest by halves (the powers are finite and not negative
  // zeros, so the order does not matter).
  const float strongest = std::max(0.0f, _mm512_reduce_max_ps(peak));
  const __m512 target = _mm512_set1_ps(strongest);
  int32_t bin = 0;
  for (int w = 3; w >= 0; --w) {
    uint64_t hits = 0;
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) {
      const __m512 v = _mm512_loadu_ps(power + 64 * w + 16 * k);
      hits |= static_cast<uint64_t>(_mm512_cmpeq_ps_mask(v, target)) << (16 * k);
    }
    if (hits != 0) bin = 64 * w + __builtin_ctzll(hits);
  }
  BrisktonePowers result;
  _mm256_storeu_pd(result.partial, total);
  result.strongest = strongest;
  result.strongest_bin = bin;
  return result;
}

// The kGroups x 64 samples from |first| (after the forward stage of length
// 256) from the forward stage of length 64 to the inverse stage of length
// 64. Two groups side by side let the steps of one, each waiting for the
// last, overlap those of the other; four would not fit the registers.
template <int kGroups>
inline void Group64(const BrisktoneMatchedFilter* filter, float* re, float* im,
                    int first) {
  const float* twiddles = filter->twiddles;
  const TransformPlan& plan = filter->plan;
  Complex<FloatW> v[kGroups][4];
#pragma GCC unroll 4
  for (int g = 0; g < kGroups; ++g) {
    const int base = first + 64 * g;
#pragma GCC unroll 4
    for (int m = 0; m < 4; ++m) {
      v[g][m] = {Load<FloatW>(re + base + 16 * m),
                 Load<FloatW>(im + base + 16 * m)};
    }
  }
  const Twiddles16 t64 = LoadTwiddles16(twiddles + plan.offset[1], 16, 0);
  const Twiddles16 t16 = RepeatedTwiddles16(twiddles + plan.offset[2]);
  // v[c]: the length-16 sub-transform from base + 16 c; then group c of
  // v[m] its input m, one butterfly a lane.
#pragma GCC unroll 4
  for (int g = 0; g < kGroups; ++g) ForwardButterflies(v[g], t64);
#pragma GCC unroll 4
  for (int g = 0; g < kGroups; ++g) TransposeGroups(v[g]);
#pragma GCC unroll 4
  for (int g = 0; g < kGroups; ++g) ForwardButterflies(v[g], t16);
  // Lane 4 c + k of v[m]: input m of the length-4 butterfly k of
  // sub-transform c; as in MiddleGroup, its twiddles (all 1) are left out.
#pragma GCC unroll 4
  for (int g = 0; g < kGroups; ++g) TransposeInGroups(v[g]);
#pragma GCC unroll 4
  for (int g = 0; g < kGroups; ++g) ForwardSums(v[g]);
#pragma GCC unroll 4
  for (int g = 0; g < kGroups; ++g) {
    const float* sr = filter->spectrum64_re + first + 64 * g;
    const float* si = filter->spectrum64_im + first + 64 * g;
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) {
      v[g][k] = Times(v[g][k], Load<FloatW>(sr + 16 * k),
                      Load<FloatW>(si + 16 * k));
    }
  }
#pragma GCC unroll 4
  for (int g = 0; g < kGroups; ++g) InverseSums(v[g]);
#pragma GCC unroll 4
  for (int g = 0; g < kGroups; ++g) TransposeInGroups(v[g]);
#pragma GCC unroll 4
  for (int g = 0; g < kGroups; ++g) InverseButterflies(v[g], t16);
#pragma GCC unroll 4
  for (int g = 0; g < kGroups; ++g) TransposeGroups(v[g]);
#pragma GCC unroll 4
  for (int g = 0; g < kGroups; ++g) InverseButterflies(v[g], t64);
#pragma GCC unroll 4
  for (int g = 0; g < kGroups; ++g) {
    const int base = first + 64 * g;
#pragma GCC unroll 4
    for (int m = 0; m < 4; ++m) {
      Store(re + base + 16 * m, v[g][m].r);
      Store(im + base + 16 * m, v[g][m].i);
    }
  }
}

// The correlation of a 256-sample block: r[m] = re[m] + i im[m], or with
// |power| not null only its powers, into power[m], with the summary of
// ComputeBrisktonePowers (re and im then hold intermediate values).
BrisktonePowers Correlate256(const BrisktoneMatchedFilter* filter,
                             const float* block, float* re, float* im,
                             float* power) {
  const float* window = filter->window;
  const float* w256 = filter->twiddles + filter->plan.offset[0];
  for (int j = 0; j < 64; j += 16) {
    Complex<FloatW> a[4];
#pragma GCC unroll 4
    for (int m = 0; m < 4; ++m) {
      const int i = 64 * m + j;
      const FloatW v0 = Load<FloatW>(block + 2 * i);
      const FloatW v1 = Load<FloatW>(block + 2 * i + 16);
      const FloatW w = Load<FloatW>(window + i);
      a[m].r = __builtin_shufflevector(v0, v1, 0, 2, 4, 6, 8, 10, 12, 14, 16,
                                       18, 20, 22, 24, 26, 28, 30) *
               w;
      a[m].i = __builtin_shufflevector(v0, v1, 1, 3, 5, 7, 9, 11, 13, 15, 17,
                                       19, 21, 23, 25, 27, 29, 31) *
               w;
    }
    ForwardButterflies(a, LoadTwiddles16(w256, 64, j));
#pragma GCC unroll 4
    for (int m = 0; m < 4; ++m) {
      Store(re + 64 * m + j, a[m].r);
      Store(im + 64 * m + j, a[m].i);
    }
  }
  for (int base = 0; base < 256; base += 128) Group64<2>(filter, re, im, base);
  FloatW peak = {};
  for (int j = 0; j < 64; j += 16) {
    Complex<FloatW> a[4];
#pragma GCC unroll 4
    for (int m = 0; m < 4; ++m) {
      a[m] = {Load<FloatW>(re + 64 * m + j), Load<FloatW>(im + 64 * m + j)};
    }
    InverseButterflies(a, LoadTwiddles16(w256, 64, j));
#pragma GCC unroll 4
    for (int m = 0; m < 4; ++m) {
      if (power == nullptr) {
        Store(re + 64 * m + j, a[m].r);
        Store(im + 64 * m + j, a[m].i);
      } else {
        const FloatW p = a[m].r * a[m].r + a[m].i * a[m].i;
        Store(power + 64 * m + j, p);
        peak = peak < p ? p : peak;
      }
    }
  }
  BrisktonePowers result = {};
  if (power == nullptr) return result;
  return SumPowers256(power, peak);
}
#endif  // HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_AVX3_DL

}  // namespace

void TransformForward(const TransformPlan* plan, const float* twiddles,
                      float* re, float* im) {
  ForwardTransform(*plan, twiddles, re, im);
}

void CorrelateSplit(const BrisktoneMatchedFilter* filter, const float* block,
                    float* re, float* im) {
  const int32_t n = filter->block_size;
#if HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_AVX3_DL
  if (filter->spectrum64_re != nullptr) {
    Correlate256(filter, block, re, im, nullptr);
    return;
  }
#endif
  const float* window = filter->window;
  int32_t i = 0;
  // The windowed samples split into real and imaginary parts, a unit's
  // widest vector a step.
  if constexpr (kWide > 4) i = SplitWindowed<FloatW>(block, window, n, re, im);
  for (; i + 4 <= n; i += 4) {
    Float4 v0, v1, w;
    std::memcpy(&v0, block + 2 * i, sizeof(v0));
    std::memcpy(&v1, block + 2 * i + 4, sizeof(v1));
    std::memcpy(&w, window + i, sizeof(w));
    const Float4 r = __builtin_shufflevector(v0, v1, 0, 2, 4, 6) * w;
    const Float4 m = __builtin_shufflevector(v0, v1, 1, 3, 5, 7) * w;
    std::memcpy(re + i, &r, sizeof(r));
    std::memcpy(im + i, &m, sizeof(m));
  }
  for (; i < n; ++i) {
    re[i] = block[2 * i] * window[i];
    im[i] = block[2 * i + 1] * window[i];
  }
  const float* tr = filter->spectrum_re;
  const float* ti = filter->spectrum_im;
  if (filter->middle) {
    ForwardTransform(filter->plan, filter->twiddles, re, im, false);
    TransformMiddle(n, tr, ti, re, im);
    InverseTransform(filter->plan, filter->twiddles, re, im, false);
    return;
  }
  ForwardTransform(filter->plan, filter->twiddles, re, im);
  for (i = 0; i < n; ++i) {
    const float xr = re[i], xi = im[i];
    re[i] = xr * tr[i] - xi * ti[i];
    im[i] = xr * ti[i] + xi * tr[i];
  }
  InverseTransform(filter->plan, filter->twiddles, re, im);
}

BrisktonePowers CorrelatePowers(const BrisktoneMatchedFilter* filter,
                                const float* block, float* scratch,
                                float* power) {
  const int32_t n = filter->block_size;
#if HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_AVX3_DL
  if (filter->spectrum64_re != nullptr) {
    return Correlate256(filter, block, scratch, scratch + n, power);
  }
#endif
  CorrelateSplit(filter, block, scratch, scratch + n);
  return ComputeBrisktonePowers(scratch, scratch + n, n, power);
}

}  // namespace HWY_NAMESPACE
}  // namespace audio_ondelnet
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace audio_ondelnet {

HWY_EXPORT(TransformForward);
HWY_EXPORT(CorrelateSplit);
HWY_EXPORT(CorrelatePowers);

BrisktoneMatchedFilter* CreateBrisktoneMatchedFilter(
    const BrisktoneDetectorConfig& config) {
  if (!BrisktoneDetectorConfigValid(config)) return nullptr;
  const int32_t n = config.block_size;
  BrisktoneMatchedFilter* filter = new (std::nothrow) BrisktoneMatchedFilter;
  if (filter == nullptr) return nullptr;
  filter->block_size = n;
  filter->plan = MakeTransformPlan(n);
  filter->window = new (std::nothrow) float[n]();
  filter->spectrum_re = new (std::nothrow) float[n]();
  filter->spectrum_im = new (std::nothrow) float[n]();
  filter->twiddles = new (std::nothrow) float[TwiddleTableSize(filter->plan)]();
  if (filter->window == nullptr || filter->spectrum_re == nullptr ||
      filter->spectrum_im == nullptr || filter->twiddles == nullptr) {
    DestroyBrisktoneMatchedFilter(filter);
    return nullptr;
  }
  FillTwiddles(filter->plan, filter->twiddles);
  for (int32_t i = 0; i < n; ++i) {
    filter->window[i] =
        static_cast<float>(std::sin(M_PI * (i + 1) / (n + 1.0)));
    filter->spectrum_re[i] = config.code_template[i];
  }
  HWY_DYNAMIC_DISPATCH(TransformForward)(&filter->plan, filter->twiddles,
                                         filter->spectrum_re,
                                         filter->spectrum_im);
  // Conjugated once here, so each block needs a plain product.
  for (int32_t i = 0; i < n; ++i) {
    filter->spectrum_re[i] = filter->spectrum_re[i] / static_cast<float>(n);
    filter->spectrum_im[i] = -filter->spectrum_im[i] / static_cast<float>(n);
  }
  if (n == 256) {
    filter->spectrum64_re = new (std::nothrow) float[n];
    filter->spectrum64_im = new (std::nothrow) float[n];
    if (filter->spectrum64_re == nullptr || filter->spectrum64_im == nullptr) {
      DestroyBrisktoneMatchedFilter(filter);
      return nullptr;
    }
    for (int s = 0; s < n; s += 64) {
      for (int k = 0; k < 4; ++k) {
        for (int c = 0; c < 4; ++c) {
          for (int g = 0; g < 4; ++g) {
            const int from = s + 16 * c + 4 * g + k;
            filter->spectrum64_re[s + 16 * k + 4 * c + g] =
                filter->spectrum_re[from];
            filter->spectrum64_im[s + 16 * k + 4 * c + g] =
                filter->spectrum_im[from];
          }
        }
      }
    }
  }
  filter->middle = filter->plan.num_radix4 >= 1 && n % 16 == 0;
  if (filter->middle) {
    for (int32_t b = 0; b < n; b += 16) {
      float r[16], m[16];
      for (int g = 0; g < 4; ++g) {
        for (int k = 0; k < 4; ++k) {
          r[4 * k + g] = filter->spectrum_re[b + 4 * g + k];
          m[4 * k + g] = filter->spectrum_im[b + 4 * g + k];
        }
      }
      std::memcpy(filter->spectrum_re + b, r, sizeof(r));
      std::memcpy(filter->spectrum_im + b, m, sizeof(m));
    }
  }
  return filter;
}

void DestroyBrisktoneMatchedFilter(BrisktoneMatchedFilter* filter) {
  if (filter == nullptr) return;
  delete[] filter->window;
  delete[] filter->spectrum_re;
  delete[] filter->spectrum_im;
  delete[] filter->twiddles;
  delete[] filter->spectrum64_re;
  delete[] filter->spectrum64_im;
  delete filter;
}

void CorrelateBrisktoneBlockSplit(const BrisktoneMatchedFilter* filter,
                                  const float* block, float* re, float* im) {
  HWY_DYNAMIC_DISPATCH(CorrelateSplit)(filter, block, re, im);
}

BrisktonePowers CorrelateBrisktoneBlockPowers(
    const BrisktoneMatchedFilter* filter, const float* block, float* scratch,
    float* power) {
  return HWY_DYNAMIC_DISPATCH(CorrelatePowers)(filter, block, scratch, power);
}

void CorrelateBrisktoneBlock(const BrisktoneMatchedFilter* filter,
                             const std::complex<float>* block,
                             std::complex<float>* scratch,
                             std::complex<float>* r) {
  const int32_t n = filter->block_size;
  float* re = reinterpret_cast<float*>(scratch);
  float* im = re + n;
  CorrelateBrisktoneBlockSplit(filter, reinterpret_cast<const float*>(block),
                               re, im);
  for (int32_t m = 0; m < n; ++m) r[m] = std::complex<float>(re[m], im[m]);
}

}  // namespace audio_ondelnet
#endif  // HWY_ONCE
