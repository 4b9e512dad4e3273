#include "audiomodem/brisktone_detector.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

// The decimation filter is defined with a rounding after every double
// operation; a fused multiply-add would change its float outputs, so no
// compiler may contract (GCC does not in ISO mode; clang would by default).
#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#endif

namespace audio_ondelnet {

// Generated once from the rule in the header (direct transforms in double
// precision, rounded to float); brisktone_detector_test.cc recomputes it.
const float kBrisktoneCodeTemplate[kBrisktoneBlockSize] = {
    -1.0f, -1.76865721f, -1.01780534f, -0.269432127f, -0.96185714f, -1.87719309f,
    -1.08046949f, 0.700923741f, 1.05092335f, -0.283217371f, -1.02247095f, -0.0328854099f,
    0.983174741f, 0.351670861f, -0.921308994f, -0.775919735f, 0.796119988f, 1.83923614f,
    1.19266391f, -0.21962367f, -0.971132159f, -0.936730444f, -0.954675198f, -1.26701891f,
    -1.13283336f, -0.113662161f, 0.917927504f, 0.697646797f, -0.683823645f, -1.70558584f,
    -1.27730691f, 0.0129098464f, 0.905729353f, 1.06017768f, 0.999946415f, 1.02254689f,
    1.01069975f, 1.00274336f, 1.04121399f, 0.646053374f, -0.555966318f, -1.71744919f,
    -1.44732785f, 0.11607901f, 1.08516681f, 0.326223344f, -0.871510506f, -0.652698457f,
    0.654517591f, 1.01570928f, -0.32194069f, -1.74863219f, -1.54309845f, -0.0639491007f,
    0.976011097f, 0.64963913f, -0.508431494f, -1.42960227f, -1.38421261f, -0.341952115f,
    0.808651507f, 0.799154758f, -0.44059822f, -1.18825138f, -0.0243632384f, 1.84129214f,
    1.89048767f, -0.0348785445f, -1.29192865f, -0.32714057f, 1.01801801f, 0.538422287f,
    -0.818298817f, -0.697793126f, 0.640613973f, 0.836717308f, -0.458919019f, -0.975105226f,
    0.242708907f, 1.14338636f, 0.0950023159f, -1.47763109f, -1.57008433f, -0.710399091f,
    -0.602202237f, -1.19704378f, -1.28084195f, -0.88183701f, -0.883371174f, -0.953182161f,
    -0.0501870923f, 1.36694193f, 1.6947459f, 0.631729901f, -0.554411888f, -1.08194792f,
    -1.19723785f, -0.844824791f, 0.232860535f, 1.08631921f, 0.352634996f, -1.32274854f,
    -1.7989068f, -0.764020562f, -0.264638096f, -1.22125745f, -1.84176815f, -0.726564646f,
    0.763334751f, 0.948452294f, 0.593906581f, 1.11642647f, 1.71754205f, 0.814112246f,
    -0.798427761f, -0.916765392f, 0.430801362f, 0.971612036f, -0.120533541f, -1.01194048f,
    -0.268245935f, 1.05518425f, 1.39283991f, 0.985417008f, 0.903186917f, 0.99610585f,
    0.315493554f, -1.00971437f, -1.68569791f, -1.00937402f, 0.258847356f, 0.992860794f,
    1.02711833f, 0.995669663f, 1.17123675f, 1.02961028f, 0.144734234f, -0.94238925f,
    -1.32756281f, -1.0301162f, -0.8739236f, -1.00391352f, -0.533214033f, 0.82962513f,
    1.81345618f, 1.19111598f, -0.348676741f, -1.0329349f, -0.290106893f, 0.85668087f,
    1.37511611f, 1.113837f, 0.28752768f, -0.805105805f, -1.50397265f, -1.1914171f,
    -0.118051328f, 0.854966819f, 1.25949204f, 1.11910927f, 0.399400085f, -0.732458293f,
    -1.45375943f, -1.1803118f, -0.628187537f, -0.820093632f, -1.37754834f, -1.20600903f,
    -0.571372747f, -0.737234175f, -1.55617845f, -1.40815187f, 0.0502822287f, 1.05280387f,
    0.417270929f, -0.756817162f, -1.09908748f, -0.966365039f, -1.16886711f, -1.22640264f,
    -0.398615152f, 0.720988393f, 1.13224614f, 1.01593268f, 1.05444109f, 1.09681702f,
    0.826732755f, 0.789569736f, 1.32163084f, 1.41966259f, 0.27594614f, -0.939818323f,
    -0.617088675f, 0.659580171f, 0.900015354f, -0.298020869f, -1.40920639f, -1.38166964f,
    -0.589817643f, 0.42512545f, 1.37884974f, 1.53182256f, 0.387906313f, -0.90573138f,
    -0.696124732f, 0.592026651f, 0.915168703f, -0.242866233f, -1.2589711f, -1.1939503f,
    -0.976429999f, -1.14312732f, -0.730640888f, 0.502117097f, 0.962532818f, -0.167536318f,
    -1.13904786f, -0.236128643f, 1.42375612f, 1.68320262f, 0.714191794f, 0.430306584f,
    1.2544812f, 1.63488173f, 0.65649426f, -0.665494382f, -0.936243534f, 0.00851415098f,
    1.23191094f, 1.61946881f, 0.737105131f, -0.601277947f, -0.94612509f, 0.0503941439f,
    1.12733328f, 1.24986255f, 0.975368559f, 1.06592536f, 0.925036371f, -0.126631767f,
    -1.04510367f, -0.397048652f, 1.14911973f, 1.65986812f, 0.917919517f, 0.514384389f,
    1.05397069f, 1.40054178f, 0.963592768f, 0.658474386f, 1.02308786f, 1.2798264f,
    0.988485932f, 0.841326296f, 0.999902248f, 0.443792731f,
};

namespace {

constexpr int kMaxHistoryBlocks = 64;
constexpr int kMaxPeaksPerBlock = 64;
constexpr int kMaxBlockSize = 2048;
constexpr int kFilterTaps = 7;
// The mixer and every stage buffer hold one chunk and what a stage keeps
// back (at most kFilterTaps - 1 samples).
constexpr int kStageCapacity = kBrisktoneChunkSize + 8;
static_assert(kBrisktoneChunkSize % 8 == 0, "the table positions go in eights");
// The NCO reads sin(2 pi j / 4096) at j = phase >> 20 and the cosine 1024
// entries further on, so its table (5120 entries) runs a quarter period past
// a full one; the two reads are stored side by side per phase.
constexpr int kSinePeriod = 4096;
constexpr int kPhaseShift = 20;
constexpr double kHalfBandInner = 0.573159168;
constexpr double kHalfBandOuter = 0.063684352;

// The filter buffers hold complex samples as pairs of doubles (re, im) whose
// values are floats: every stage output is rounded to float, as the filter
// definition asks, and widened once when stored, so that the next stage reads
// its inputs without converting them. Both parts go through the same
// instructions as paired doubles.
typedef double Double2 __attribute__((vector_size(16)));
typedef double Double4 __attribute__((vector_size(32)));
typedef float Float2 __attribute__((vector_size(8)));
typedef float Float4 __attribute__((vector_size(16)));
typedef int16_t Short4 __attribute__((vector_size(8)));
typedef int16_t Short8 __attribute__((vector_size(16)));
typedef int32_t Int4 __attribute__((vector_size(16)));
typedef uint32_t UInt4 __attribute__((vector_size(16)));

// BrisktoneHalfBand of both parts of x[0] .. x[6], rounded to float.
inline Float2 HalfBandComplex(const Double2* x) {
  const Double2 y =
      x[3] + kHalfBandInner * (x[2] + x[4]) - kHalfBandOuter * (x[0] + x[6]);
  return __builtin_convertvector(y, Float2);
}

// Stores output |j| of a stage: widened into the next stage's buffer, or as
// two floats into the code block.
inline void StoreOutput(Double2* out, int32_t j, Float2 v) {
  out[j] = __builtin_convertvector(v, Double2);
}
inline void StoreOutput(float* out, int32_t j, Float2 v) {
  std::memcpy(out + 2 * j, &v, sizeof(v));
}

bool IsPowerOfTwo(int32_t n) { return n > 0 && (n & (n - 1)) == 0; }

int Log2(int32_t n) {
  int bits = 0;
  while ((1 << bits) < n) ++bits;
  return bits;
}

template <typename T>
T* NewArray(size_t n) {
  return new (std::nothrow) T[n]();
}

// The transform pair works on split arrays (real parts, imaginary parts) so
// that its butterflies run four at a time on float vectors; the butterfly is
// one template for vectors and for the scalar remainder, so both compute the
// same values.

template <typename T>
inline T Load(const float* p);
template <>
inline float Load<float>(const float* p) {
  return *p;
}
template <>
inline Float4 Load<Float4>(const float* p) {
  Float4 v;
  std::memcpy(&v, p, sizeof(v));
  return v;
}
inline void Store(float* p, float v) { *p = v; }
inline void Store(float* p, Float4 v) { std::memcpy(p, &v, sizeof(v)); }

// Twiddles of one stage for butterfly j: w^j, w^2j, w^3j (radix 4) or w^j
// (radix 2), w = exp(-2 pi i / len), each as q real parts then q imaginary
// parts.
struct StageTwiddles {
  const float* w;  // 6 q floats (radix 4) or 2 q floats (radix 2)
  int q;           // butterflies per sub-transform
};

// Radix-4 decimation in frequency: y_r = sum_m a_m (-i)^(r m), stored at
// slot r after multiplying by w^(r j).
template <typename T>
inline void ForwardRadix4(float* re, float* im, int i0, int j,
                          const StageTwiddles& t) {
  const int q = t.q;
  const int i1 = i0 + q, i2 = i1 + q, i3 = i2 + q;
  const T a0r = Load<T>(re + i0), a0i = Load<T>(im + i0);
  const T a1r = Load<T>(re + i1), a1i = Load<T>(im + i1);
  const T a2r = Load<T>(re + i2), a2i = Load<T>(im + i2);
  const T a3r = Load<T>(re + i3), a3i = Load<T>(im + i3);
  const T t0r = a0r + a2r, t0i = a0i + a2i;
  const T t1r = a0r - a2r, t1i = a0i - a2i;
  const T t2r = a1r + a3r, t2i = a1i + a3i;
  const T t3r = a1r - a3r, t3i = a1i - a3i;
  // y1 = t1 - i t3, y2 = t0 - t2, y3 = t1 + i t3.
  const T y1r = t1r + t3i, y1i = t1i - t3r;
  const T y2r = t0r - t2r, y2i = t0i - t2i;
  const T y3r = t1r - t3i, y3i = t1i + t3r;
  const T w1r = Load<T>(t.w + j), w1i = Load<T>(t.w + q + j);
  const T w2r = Load<T>(t.w + 2 * q + j), w2i = Load<T>(t.w + 3 * q + j);
  const T w3r = Load<T>(t.w + 4 * q + j), w3i = Load<T>(t.w + 5 * q + j);
  Store(re + i0, t0r + t2r);
  Store(im + i0, t0i + t2i);
  Store(re + i1, y1r * w1r - y1i * w1i);
  Store(im + i1, y1r * w1i + y1i * w1r);
  Store(re + i2, y2r * w2r - y2i * w2i);
  Store(im + i2, y2r * w2i + y2i * w2r);
  Store(re + i3, y3r * w3r - y3i * w3i);
  Store(im + i3, y3r * w3i + y3i * w3r);
}

// Undoes ForwardRadix4 (times 4): u_r = y_r conj(w^(r j)), a_m = sum_r u_r
// i^(r m).
template <typename T>
inline void InverseRadix4(float* re, float* im, int i0, int j,
                          const StageTwiddles& t) {
  const int q = t.q;
  const int i1 = i0 + q, i2 = i1 + q, i3 = i2 + q;
  const T w1r = Load<T>(t.w + j), w1i = Load<T>(t.w + q + j);
  const T w2r = Load<T>(t.w + 2 * q + j), w2i = Load<T>(t.w + 3 * q + j);
  const T w3r = Load<T>(t.w + 4 * q + j), w3i = Load<T>(t.w + 5 * q + j);
  const T y1r = Load<T>(re + i1), y1i = Load<T>(im + i1);
  const T y2r = Load<T>(re + i2), y2i = Load<T>(im + i2);
  const T y3r = Load<T>(re + i3), y3i = Load<T>(im + i3);
  const T u0r = Load<T>(re + i0), u0i = Load<T>(im + i0);
  const T u1r = y1r * w1r + y1i * w1i, u1i = y1i * w1r - y1r * w1i;
  const T u2r = y2r * w2r + y2i * w2i, u2i = y2i * w2r - y2r * w2i;
  const T u3r = y3r * w3r + y3i * w3i, u3i = y3i * w3r - y3r * w3i;
  const T s02r = u0r + u2r, s02i = u0i + u2i;
  const T d02r = u0r - u2r, d02i = u0i - u2i;
  const T s13r = u1r + u3r, s13i = u1i + u3i;
  const T d13r = u1r - u3r, d13i = u1i - u3i;
  Store(re + i0, s02r + s13r);
  Store(im + i0, s02i + s13i);
  Store(re + i1, d02r - d13i);  // u0 + i u1 - u2 - i u3
  Store(im + i1, d02i + d13r);
  Store(re + i2, s02r - s13r);
  Store(im + i2, s02i - s13i);
  Store(re + i3, d02r + d13i);  // u0 - i u1 - u2 + i u3
  Store(im + i3, d02i - d13r);
}

template <typename T>
inline void ForwardRadix2(float* re, float* im, int j, const StageTwiddles& t) {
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
inline void InverseRadix2(float* re, float* im, int j, const StageTwiddles& t) {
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

// Runs |butterfly| for j = 0 .. q - 1, four at a time while it can.
template <typename Vector, typename Scalar>
inline void ForEachButterfly(int q, Vector vector, Scalar scalar) {
  int j = 0;
  for (; j + 4 <= q; j += 4) vector(j);
  for (; j < q; ++j) scalar(j);
}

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
    ForEachButterfly(
        t.q, [&](int j) { ForwardRadix2<Float4>(re, im, j, t); },
        [&](int j) { ForwardRadix2<float>(re, im, j, t); });
    len = n / 2;
  }
  for (; len >= (last_stage ? 4 : 16); len /= 4) {
    const StageTwiddles t = {twiddles + plan.offset[stage++], len / 4};
    for (int base = 0; base < n; base += len) {
      ForEachButterfly(
          t.q, [&](int j) { ForwardRadix4<Float4>(re, im, base + j, j, t); },
          [&](int j) { ForwardRadix4<float>(re, im, base + j, j, t); });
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
    for (int base = 0; base < n; base += len) {
      ForEachButterfly(
          t.q, [&](int j) { InverseRadix4<Float4>(re, im, base + j, j, t); },
          [&](int j) { InverseRadix4<float>(re, im, base + j, j, t); });
    }
  }
  if (plan.radix2_first) {
    const StageTwiddles t = {twiddles + plan.offset[0], n / 2};
    ForEachButterfly(
        t.q, [&](int j) { InverseRadix2<Float4>(re, im, j, t); },
        [&](int j) { InverseRadix2<float>(re, im, j, t); });
  }
}

// 4 x 4 transpose: row r of the input becomes lane r of every output.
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

// x *= t for the complex vectors x = (xr, xi) and t read from |tr|, |ti|.
inline void MultiplyBy(const float* tr, const float* ti, Float4& xr,
                       Float4& xi) {
  const Float4 r = Load<Float4>(tr), i = Load<Float4>(ti);
  const Float4 pr = xr * r - xi * i;
  xi = xr * i + xi * r;
  xr = pr;
}

// The middle of the correlation for every 16 samples: the forward
// transform's last stage (four length-4 butterflies, one per lane after a
// transpose), the product with the spectrum |sr|, |si| (stored in that lane
// order) and the inverse transform's first stage, then back. The butterflies
// are those of ForwardRadix4 and InverseRadix4 at j = 0, whose twiddles are
// exp(0) = 1 and are left out (which can only change the sign of a zero).
void TransformMiddle(int n, const float* sr, const float* si, float* re,
                     float* im) {
  for (int b = 0; b < n; b += 16) {
    Float4 a0r = Load<Float4>(re + b), a1r = Load<Float4>(re + b + 4);
    Float4 a2r = Load<Float4>(re + b + 8), a3r = Load<Float4>(re + b + 12);
    Float4 a0i = Load<Float4>(im + b), a1i = Load<Float4>(im + b + 4);
    Float4 a2i = Load<Float4>(im + b + 8), a3i = Load<Float4>(im + b + 12);
    Transpose(a0r, a1r, a2r, a3r);
    Transpose(a0i, a1i, a2i, a3i);
    const Float4 t0r = a0r + a2r, t0i = a0i + a2i;
    const Float4 t1r = a0r - a2r, t1i = a0i - a2i;
    const Float4 t2r = a1r + a3r, t2i = a1i + a3i;
    const Float4 t3r = a1r - a3r, t3i = a1i - a3i;
    Float4 y0r = t0r + t2r, y0i = t0i + t2i;
    Float4 y1r = t1r + t3i, y1i = t1i - t3r;
    Float4 y2r = t0r - t2r, y2i = t0i - t2i;
    Float4 y3r = t1r - t3i, y3i = t1i + t3r;
    MultiplyBy(sr + b, si + b, y0r, y0i);
    MultiplyBy(sr + b + 4, si + b + 4, y1r, y1i);
    MultiplyBy(sr + b + 8, si + b + 8, y2r, y2i);
    MultiplyBy(sr + b + 12, si + b + 12, y3r, y3i);
    const Float4 s02r = y0r + y2r, s02i = y0i + y2i;
    const Float4 d02r = y0r - y2r, d02i = y0i - y2i;
    const Float4 s13r = y1r + y3r, s13i = y1i + y3i;
    const Float4 d13r = y1r - y3r, d13i = y1i - y3i;
    Float4 u0r = s02r + s13r, u0i = s02i + s13i;
    Float4 u1r = d02r - d13i, u1i = d02i + d13r;
    Float4 u2r = s02r - s13r, u2i = s02i - s13i;
    Float4 u3r = d02r + d13i, u3i = d02i - d13r;
    Transpose(u0r, u1r, u2r, u3r);
    Transpose(u0i, u1i, u2i, u3i);
    Store(re + b, u0r);
    Store(re + b + 4, u1r);
    Store(re + b + 8, u2r);
    Store(re + b + 12, u3r);
    Store(im + b, u0i);
    Store(im + b + 4, u1i);
    Store(im + b + 8, u2i);
    Store(im + b + 12, u3i);
  }
}

bool PeakTrackerSizesValid(int32_t block_size, int32_t history_blocks,
                           int32_t peaks_per_block, int32_t peak_spread) {
  return block_size >= 1 && block_size <= kMaxBlockSize &&
         history_blocks >= 1 && history_blocks <= kMaxHistoryBlocks &&
         peaks_per_block >= 1 && peaks_per_block <= kMaxPeaksPerBlock &&
         peak_spread >= 0 && peak_spread < block_size / 2;
}

// Adds |v| to the accumulator at |bin| and at the |spread| bins on each
// side, wrapping around the block.
void Spread(float* accumulator, int32_t n, int32_t bin, int32_t spread,
            float v) {
  accumulator[bin] += v;
  for (int32_t d = 1; d <= spread; ++d) {
    accumulator[(bin + d) % n] += v;
    accumulator[(bin - d + n) % n] += v;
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
};

struct BrisktonePeakTracker {
  int32_t block_size = 0;        // N
  int32_t history_blocks = 0;    // R
  int32_t peaks_per_block = 0;   // P
  int32_t peak_spread = 0;       // S
  int16_t* bins = nullptr;       // R x P kept bins
  float* scores = nullptr;       // R x P their normalised powers
  int32_t row = 0;               // row replaced by the next block
  float* accumulator = nullptr;  // N, sum of the spread scores of all rows
  float* power = nullptr;        // N, scratch: this block's powers
};

struct BrisktoneStreamState {
  BrisktoneDownConverterSetup setup = {};
  uint32_t phase = 0;               // NCO phase, 2^32 per cycle
  // The NCO's reads of the sine table, side by side: entry i holds
  // {sin(2 pi (i + 1024) / 4096), sin(2 pi i / 4096)} as floats, the cosine
  // and sine of phase i.
  Float2* oscillator_table = nullptr;  // kSinePeriod pairs
  uint32_t* indices = nullptr;      // kBrisktoneChunkSize, scratch: table reads
  float* mono = nullptr;            // kBrisktoneChunkSize, scratch: downmix
  Double2* mixer = nullptr;         // kStageCapacity, mixed input
  int32_t mixer_count = 0;
  Double2* stages = nullptr;        // k buffers of kStageCapacity
  int32_t* stage_counts = nullptr;  // samples held per stage buffer
  uint64_t accumulator = 0;         // fractional decimator, < a
  int32_t block_size = 0;           // N
  float* block = nullptr;           // N complex, the code period being filled
  int32_t missing = 0;              // samples the block still lacks
  float* scratch = nullptr;         // N complex, correlation workspace
  BrisktonePeakTracker* tracker = nullptr;
  int64_t blocks_completed = 0;
  float last_block_score = 0.0f;
};

BrisktoneDetectorConfig MakeBrisktoneDetectorConfig(int32_t sample_rate) {
  BrisktoneDetectorConfig config;
  config.sample_rate = sample_rate;
  config.center_frequency = kBrisktoneCenterFrequency;
  config.input_rate = static_cast<int64_t>(sample_rate) * kBrisktoneRateUnits;
  config.output_rate = kBrisktoneOutputRate;
  config.history_blocks = 1;
  config.peaks_per_block = 1;
  config.peak_spread = 0;
  config.block_size = kBrisktoneBlockSize;
  config.code_template = kBrisktoneCodeTemplate;
  return config;
}

bool BrisktoneDetectorConfigValid(const BrisktoneDetectorConfig& config) {
  if (config.sample_rate < 1) return false;
  if (!(config.center_frequency >= 0.0f &&
        config.center_frequency <=
            static_cast<float>(config.sample_rate / 2))) {
    return false;
  }
  if (config.output_rate <= 0 || config.output_rate > config.input_rate) {
    return false;
  }
  if (!PeakTrackerSizesValid(config.block_size, config.history_blocks,
                             config.peaks_per_block, config.peak_spread)) {
    return false;
  }
  // The radix-4 transform pair only handles powers of two.
  return IsPowerOfTwo(config.block_size) && config.code_template != nullptr;
}

BrisktoneDownConverterSetup ComputeBrisktoneDownConverterSetup(
    const BrisktoneDetectorConfig& config) {
  BrisktoneDownConverterSetup setup;
  const float cycles_per_sample =
      -config.center_frequency / static_cast<float>(config.sample_rate);
  const double fraction = static_cast<double>(cycles_per_sample) -
                          std::floor(static_cast<double>(cycles_per_sample));
  const double increment = fraction * 4294967296.0;
  setup.phase_increment =
      increment > 4294967295.0 ? 0u : static_cast<uint32_t>(increment);
  uint64_t a = static_cast<uint64_t>(config.output_rate);
  const uint64_t input_rate = static_cast<uint64_t>(config.input_rate);
  int32_t stages = 0;
  while (2 * a < input_rate) {
    a *= 2;
    ++stages;
  }
  setup.num_stages = stages;
  setup.a = a;
  setup.b = input_rate - a;
  return setup;
}

float BrisktoneHalfBand(const float* x, int stride) {
  const double x0 = x[0];
  const double x2 = x[2 * stride];
  const double x3 = x[3 * stride];
  const double x4 = x[4 * stride];
  const double x6 = x[6 * stride];
  return static_cast<float>(x3 + kHalfBandInner * (x2 + x4) -
                            kHalfBandOuter * (x0 + x6));
}

BrisktoneMatchedFilter* CreateBrisktoneMatchedFilter(
    const BrisktoneDetectorConfig& config) {
  if (!BrisktoneDetectorConfigValid(config)) return nullptr;
  const int32_t n = config.block_size;
  BrisktoneMatchedFilter* filter = new (std::nothrow) BrisktoneMatchedFilter;
  if (filter == nullptr) return nullptr;
  filter->block_size = n;
  filter->plan = MakeTransformPlan(n);
  filter->window = NewArray<float>(n);
  filter->spectrum_re = NewArray<float>(n);
  filter->spectrum_im = NewArray<float>(n);
  filter->twiddles = NewArray<float>(TwiddleTableSize(filter->plan));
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
  ForwardTransform(filter->plan, filter->twiddles, filter->spectrum_re,
                   filter->spectrum_im);
  // Conjugated once here, so each block needs a plain product.
  for (int32_t i = 0; i < n; ++i) {
    filter->spectrum_re[i] = filter->spectrum_re[i] / static_cast<float>(n);
    filter->spectrum_im[i] = -filter->spectrum_im[i] / static_cast<float>(n);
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
  delete filter;
}

namespace {

// The correlation of the interleaved |block| into the split arrays |re| and
// |im| (N each).
void Correlate(const BrisktoneMatchedFilter* filter, const float* block,
               float* re, float* im) {
  const int32_t n = filter->block_size;
  const float* window = filter->window;
  int32_t i = 0;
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

}  // namespace

void CorrelateBrisktoneBlock(const BrisktoneMatchedFilter* filter,
                             const std::complex<float>* block,
                             std::complex<float>* scratch,
                             std::complex<float>* r) {
  const int32_t n = filter->block_size;
  float* re = reinterpret_cast<float*>(scratch);
  float* im = re + n;
  Correlate(filter, reinterpret_cast<const float*>(block), re, im);
  for (int32_t m = 0; m < n; ++m) r[m] = std::complex<float>(re[m], im[m]);
}

BrisktonePeakTracker* CreateBrisktonePeakTracker(int32_t block_size,
                                                 int32_t history_blocks,
                                                 int32_t peaks_per_block,
                                                 int32_t peak_spread) {
  if (!PeakTrackerSizesValid(block_size, history_blocks, peaks_per_block,
                             peak_spread)) {
    return nullptr;
  }
  BrisktonePeakTracker* tracker = new (std::nothrow) BrisktonePeakTracker;
  if (tracker == nullptr) return nullptr;
  tracker->block_size = block_size;
  tracker->history_blocks = history_blocks;
  tracker->peaks_per_block = peaks_per_block;
  tracker->peak_spread = peak_spread;
  const size_t entries = static_cast<size_t>(history_blocks) * peaks_per_block;
  tracker->bins = NewArray<int16_t>(entries);
  tracker->scores = NewArray<float>(entries);
  tracker->accumulator = NewArray<float>(block_size);
  tracker->power = NewArray<float>(block_size);
  if (tracker->bins == nullptr || tracker->scores == nullptr ||
      tracker->accumulator == nullptr || tracker->power == nullptr) {
    DestroyBrisktonePeakTracker(tracker);
    return nullptr;
  }
  return tracker;
}

void DestroyBrisktonePeakTracker(BrisktonePeakTracker* tracker) {
  if (tracker == nullptr) return;
  delete[] tracker->bins;
  delete[] tracker->scores;
  delete[] tracker->accumulator;
  delete[] tracker->power;
  delete tracker;
}

namespace {

// The largest of |start| and x[0] .. x[n - 1], four lanes at a time (the
// values are finite, so the order does not matter).
float MaxOf(const float* x, int32_t n, float start) {
  Float4 lanes = {start, start, start, start};
  int32_t m = 0;
  for (; m + 4 <= n; m += 4) {
    Float4 v;
    std::memcpy(&v, x + m, sizeof(v));
    lanes = lanes < v ? v : lanes;
  }
  float best = start;
  for (int e = 0; e < 4; ++e) best = std::max(best, lanes[e]);
  for (; m < n; ++m) best = std::max(best, x[m]);
  return best;
}

// The peak tracker's update from the correlation r[m] = re[m * stride] +
// i im[m * stride].
float TrackPeaks(BrisktonePeakTracker* tracker, const float* re,
                 const float* im, int stride) {
  const int32_t n = tracker->block_size;
  const int32_t p = tracker->peaks_per_block;
  const int32_t s = tracker->peak_spread;
  int16_t* bins = tracker->bins + static_cast<size_t>(tracker->row) * p;
  float* scores = tracker->scores + static_cast<size_t>(tracker->row) * p;
  float* accumulator = tracker->accumulator;

  // Forget the block that this row held.
  for (int32_t e = 0; e < p; ++e) {
    Spread(accumulator, n, bins[e], s, -scores[e]);
    bins[e] = 0;
    scores[e] = 0.0f;
  }

  // The P strongest powers; a power enters only when it beats the weakest
  // kept one, which is replaced (of equal weakest ones the later bin goes,
  // so among equal powers the first bin stays). The total is summed in
  // double precision over four interleaved partial sums.
  float* power = tracker->power;
  Double2 t01 = {0.0, 0.0}, t23 = {0.0, 0.0};
  int32_t m = 0;
  if (stride == 1) {
    for (; m + 4 <= n; m += 4) {
      Float4 xr, xi;
      std::memcpy(&xr, re + m, sizeof(xr));
      std::memcpy(&xi, im + m, sizeof(xi));
      const Float4 v = xr * xr + xi * xi;
      std::memcpy(power + m, &v, sizeof(v));
      const Double4 d = __builtin_convertvector(v, Double4);
      t01 += __builtin_shufflevector(d, d, 0, 1);
      t23 += __builtin_shufflevector(d, d, 2, 3);
    }
  } else {
    for (; m + 4 <= n; m += 4) {
      for (int32_t e = 0; e < 4; ++e) {
        const float xr = re[(m + e) * stride], xi = im[(m + e) * stride];
        power[m + e] = xr * xr + xi * xi;
      }
      t01 += Double2{power[m], power[m + 1]};
      t23 += Double2{power[m + 2], power[m + 3]};
    }
  }
  for (; m < n; ++m) {
    const float xr = re[m * stride], xi = im[m * stride];
    power[m] = xr * xr + xi * xi;
    t01[0] += power[m];
  }
  const double total = (t01[0] + t01[1]) + (t23[0] + t23[1]);
  if (p == 1) {
    // The strongest power, at its first bin, when it beats the empty entry.
    const float best = MaxOf(power, n, 0.0f);
    if (best > 0.0f) {
      int32_t bin = 0;
      while (power[bin] != best) ++bin;
      scores[0] = best;
      bins[0] = static_cast<int16_t>(bin);
    }
  } else {
    int32_t weakest = 0;
    for (m = 0; m < n; ++m) {
      if (power[m] > scores[weakest]) {
        scores[weakest] = power[m];
        bins[weakest] = static_cast<int16_t>(m);
        for (int32_t e = 0; e < p; ++e) {
          if (scores[e] < scores[weakest] ||
              (scores[e] == scores[weakest] && bins[e] > bins[weakest])) {
            weakest = e;
          }
        }
      }
    }
  }

  const float mean = static_cast<float>(total / n) + 1e-12f;
  for (int32_t e = 0; e < p; ++e) {
    scores[e] = scores[e] / mean;
    Spread(accumulator, n, bins[e], s, scores[e]);
  }
  const float best = MaxOf(accumulator, n, 0.0f);
  tracker->row = (tracker->row + 1) % tracker->history_blocks;
  return best / static_cast<float>(tracker->history_blocks);
}

}  // namespace

float UpdateBrisktonePeakTracker(BrisktonePeakTracker* tracker,
                                 const std::complex<float>* r) {
  const float* x = reinterpret_cast<const float*>(r);
  return TrackPeaks(tracker, x, x + 1, 2);
}

BrisktoneStreamState* CreateBrisktoneStreamState(
    const BrisktoneDetectorConfig& config) {
  if (!BrisktoneDetectorConfigValid(config)) return nullptr;
  BrisktoneStreamState* state = new (std::nothrow) BrisktoneStreamState;
  if (state == nullptr) return nullptr;
  state->setup = ComputeBrisktoneDownConverterSetup(config);
  state->block_size = config.block_size;
  state->missing = config.block_size;
  const int32_t k = state->setup.num_stages;
  state->oscillator_table = NewArray<Float2>(kSinePeriod);
  state->indices = NewArray<uint32_t>(kBrisktoneChunkSize);
  state->mono = NewArray<float>(kBrisktoneChunkSize);
  state->mixer = NewArray<Double2>(kStageCapacity);
  state->stages = NewArray<Double2>(static_cast<size_t>(k > 0 ? k : 1) *
                                    kStageCapacity);
  state->stage_counts = NewArray<int32_t>(k > 0 ? k : 1);
  state->block = NewArray<float>(2 * config.block_size);
  state->scratch = NewArray<float>(2 * config.block_size);
  state->tracker = CreateBrisktonePeakTracker(
      config.block_size, config.history_blocks, config.peaks_per_block,
      config.peak_spread);
  if (state->oscillator_table == nullptr || state->indices == nullptr ||
      state->mono == nullptr || state->mixer == nullptr ||
      state->stages == nullptr || state->stage_counts == nullptr ||
      state->block == nullptr || state->scratch == nullptr ||
      state->tracker == nullptr) {
    DestroyBrisktoneStreamState(state);
    return nullptr;
  }
  // The table sin(2 pi j / 4096), j < 5120, read at i and i + 1024.
  auto sine = [](int j) {
    return static_cast<float>(std::sin(2.0 * M_PI * j / kSinePeriod));
  };
  for (int j = 0; j < kSinePeriod; ++j) {
    state->oscillator_table[j] = Float2{sine(j + kSinePeriod / 4), sine(j)};
  }
  return state;
}

void DestroyBrisktoneStreamState(BrisktoneStreamState* state) {
  if (state == nullptr) return;
  delete[] state->oscillator_table;
  delete[] state->indices;
  delete[] state->mono;
  delete[] state->mixer;
  delete[] state->stages;
  delete[] state->stage_counts;
  delete[] state->block;
  delete[] state->scratch;
  DestroyBrisktonePeakTracker(state->tracker);
  delete state;
}

namespace {

// Removes the first |n| of the |*count| samples of |buffer|.
void DropFront(Double2* buffer, int32_t* count, int32_t n) {
  if (n <= 0) return;
  const int32_t rest = *count - n;
  if (rest > 0) std::memmove(buffer, buffer + n, sizeof(Double2) * rest);
  *count = rest;
}

// Oscillator entries |i| and |j| side by side (read as one 8-byte value
// each, which compilers load straight into the two halves of a register).
inline Float4 OscillatorPair(const Float2* oscillator, uint32_t i, uint32_t j) {
  double lo, hi;
  std::memcpy(&lo, oscillator + i, sizeof(lo));
  std::memcpy(&hi, oscillator + j, sizeof(hi));
  const Double2 both = {lo, hi};
  Float4 pair;
  std::memcpy(&pair, &both, sizeof(pair));
  return pair;
}

// Four input samples as floats.
inline Float4 LoadSamples(const int16_t* in) {
  Short4 s;
  std::memcpy(&s, in, sizeof(s));
  // Sign-extended by moving each sample to the upper half of a lane.
  const Short8 spread = __builtin_shufflevector(s, s, 0, 0, 1, 1, 2, 2, 3, 3);
  Int4 wide;
  std::memcpy(&wide, &spread, sizeof(wide));
  return __builtin_convertvector(wide >> 16, Float4);
}
inline Float4 LoadSamples(const float* in) {
  Float4 v;
  std::memcpy(&v, in, sizeof(v));
  return v;
}

// out[t] = (x[t] cos, x[t] sin) at the table positions |indices|, rounded
// to float and widened, for t < |n|.
template <typename Sample>
void MixProducts(const Float2* oscillator, const uint32_t* indices,
                 const Sample* in, int n, Double2* out) {
  int t = 0;
#pragma GCC unroll 2
  for (; t + 4 <= n; t += 4) {
    const Float4 x = LoadSamples(in + t);
    const Float4 c01 = OscillatorPair(oscillator, indices[t], indices[t + 1]);
    const Float4 c23 =
        OscillatorPair(oscillator, indices[t + 2], indices[t + 3]);
    const Double4 p01 = __builtin_convertvector(
        __builtin_shufflevector(x, x, 0, 0, 1, 1) * c01, Double4);
    const Double4 p23 = __builtin_convertvector(
        __builtin_shufflevector(x, x, 2, 2, 3, 3) * c23, Double4);
    out[t] = __builtin_shufflevector(p01, p01, 0, 1);
    out[t + 1] = __builtin_shufflevector(p01, p01, 2, 3);
    out[t + 2] = __builtin_shufflevector(p23, p23, 0, 1);
    out[t + 3] = __builtin_shufflevector(p23, p23, 2, 3);
  }
  for (; t < n; ++t) {
    const float x = in[t];
    out[t] = __builtin_convertvector(x * oscillator[indices[t]], Double2);
  }
}

// Mixes |num_frames| (at most kBrisktoneChunkSize) frames of |samples|
// starting at frame |first| into the mixer buffer, which must have room for
// them. The table positions are worked out in a pass of their own, four at a
// time; the products then follow four samples at a time: x * cos and x * sin
// as float products, which are exactly rounded like the double product of a
// 16-bit value and a float.
void Mix(BrisktoneStreamState* state, const int16_t* samples, int channels,
         int first, int num_frames) {
  const uint32_t increment = state->setup.phase_increment;
  const uint32_t phase = state->phase;
  uint32_t* indices = state->indices;
  UInt4 phases = {phase, phase + increment, phase + 2 * increment,
                  phase + 3 * increment};
  const uint32_t step = 4 * increment;
  for (int t = 0; t < num_frames; t += 8) {  // the scratch holds a chunk
    const UInt4 v0 = phases >> kPhaseShift;
    const UInt4 v1 = (phases + step) >> kPhaseShift;
    std::memcpy(indices + t, &v0, sizeof(v0));
    std::memcpy(indices + t + 4, &v1, sizeof(v1));
    phases += 2 * step;
  }
  state->phase = phase + static_cast<uint32_t>(num_frames) * increment;
  Double2* out = state->mixer + state->mixer_count;
  if (channels == 1) {
    MixProducts(state->oscillator_table, indices, samples + first, num_frames,
                out);
  } else {
    float* mono = state->mono;
    const int16_t* frame = samples + static_cast<size_t>(first) * channels;
    int t = 0;
    if (channels == 2) {
      for (; t + 4 <= num_frames; t += 4, frame += 8) {
        // Each lane holds a frame: left in the low half, right in the high.
        Int4 v;
        std::memcpy(&v, frame, sizeof(v));
        const Int4 left = reinterpret_cast<Int4>(
                              reinterpret_cast<UInt4>(v) << 16) >> 16;
        const Int4 right = v >> 16;
        const Float4 mean = __builtin_convertvector((left + right) / 2, Float4);
        std::memcpy(mono + t, &mean, sizeof(mean));
      }
    }
    for (; t < num_frames; ++t, frame += channels) {
      mono[t] = static_cast<float>(
          (static_cast<int32_t>(frame[0]) + frame[1]) / 2);
    }
    MixProducts(state->oscillator_table, indices, mono, num_frames, out);
  }
  state->mixer_count += num_frames;
}

// Hides where |p| points from the optimiser. On x86 the stage loops run
// faster reading every input from memory (two-operand instructions make a
// value kept in a register for the next output cost a copy) than carrying
// inputs from output to output, which the optimiser would otherwise do.
template <typename T>
inline const T* Opaque(const T* p) {
#if defined(__x86_64__) || defined(__i386__)
  __asm__("" : "+r"(p));
#endif
  return p;
}

// Outputs j < |n| of a stride-2 run: H of in[2 j] .. in[2 j + 6].
template <typename Out>
inline void HalfBandRun(const Double2* in, Out* out, int32_t n) {
  int32_t j = 0;
  for (; j + 4 <= n; j += 4) {
    const Double2* x = Opaque(in + 2 * j);
    StoreOutput(out, j, HalfBandComplex(x));
    StoreOutput(out, j + 1, HalfBandComplex(Opaque(x + 2)));
    StoreOutput(out, j + 2, HalfBandComplex(Opaque(x + 4)));
    StoreOutput(out, j + 3, HalfBandComplex(Opaque(x + 6)));
  }
  for (; j < n; ++j) StoreOutput(out, j, HalfBandComplex(in + 2 * j));
}

// Stage 0: the fractional decimator from the mixer into |out| (room for
// |room| samples). Each output advances the read position by one, and by one
// more whenever the accumulator passes a. With d = a - b that extra step
// comes whenever the accumulator holds at least d (it then loses d), so
// the outputs fall into stride-2 runs of accumulator / d outputs, each
// followed by a single stride-1 output (which adds b).
template <typename Out>
int32_t RunFractionalStage(BrisktoneStreamState* state, Out* out,
                           int32_t room) {
  const Double2* in = state->mixer;
  const int32_t m = state->mixer_count;
  const uint64_t a = state->setup.a;
  const uint64_t b = state->setup.b;
  const uint64_t d = a - b;  // b <= a by the choice of a
  uint64_t acc = state->accumulator;
  // Stride-2 outputs before the next single step (unbounded when d is 0).
  // After a single step the accumulator lies in [b, a), where the run is
  // b / d or one more: no division on the way.
  uint64_t run = d == 0 ? UINT64_MAX : acc / d;
  const uint64_t short_run = d == 0 ? 0 : b / d;
  const uint64_t long_run_from = (short_run + 1) * d;  // <= b + d = a
  int32_t i = 0;
  int32_t produced = 0;
  while (i + kFilterTaps <= m && produced < room) {
    const int32_t fit =
        std::min((m - kFilterTaps - i) / 2 + 1, room - produced);
    const int32_t n = run < static_cast<uint64_t>(fit)
                          ? static_cast<int32_t>(run) : fit;
    HalfBandRun(in + i, out + produced, n);
    produced += n;
    i += 2 * n;
    acc -= static_cast<uint64_t>(n) * d;
    run -= static_cast<uint64_t>(n);
    if (run > 0) break;  // out of input or room
    if (i + kFilterTaps > m || produced == room) break;
    StoreOutput(out, produced, HalfBandComplex(in + i));
    ++produced;
    acc += b;
    ++i;
    run = short_run + (acc >= long_run_from ? 1 : 0);
  }
  state->accumulator = acc;
  DropFront(state->mixer, &state->mixer_count, i);
  return produced;
}

// A half-band stage from |in| into |out| (room for |room| samples): output j
// filters in[2 j] .. in[2 j + 6].
template <typename Out>
int32_t RunHalfBandStage(Double2* in, int32_t* in_count, Out* out,
                         int32_t room) {
  const int32_t m = *in_count;
  if (m < kFilterTaps) return 0;
  const int32_t produced = std::min((m - kFilterTaps) / 2 + 1, room);
  HalfBandRun(in, out, produced);
  DropFront(in, in_count, 2 * produced);
  return produced;
}

}  // namespace

BrisktoneDetector::BrisktoneDetector(BrisktoneMatchedFilter* filter,
                                     BrisktoneStreamState* state,
                                     int num_channels)
    : filter_(filter), state_(state), num_channels_(num_channels) {}

BrisktoneDetector::~BrisktoneDetector() {
  DestroyBrisktoneStreamState(state_);
  DestroyBrisktoneMatchedFilter(filter_);
}

bool BrisktoneDetector::Detect(const int16_t* samples, int count) {
  if (samples == nullptr || count < 1) return false;
  // A trailing partial frame is dropped rather than read past the block.
  const int frames = count / num_channels_;
  BrisktoneStreamState* state = state_;
  const int32_t k = state->setup.num_stages;
  const int32_t n = state->block_size;
  float score = 0.0f;
  // Every pass mixes a chunk and runs each stage until it lacks input; the
  // buffers hold a whole chunk's worth, so only the code block limits a
  // stage, and a call ends with nothing left that could be filtered.
  for (int position = 0; position < frames;) {
    const int take = std::min(kBrisktoneChunkSize, frames - position);
    Mix(state, samples, num_channels_, position, take);
    position += take;
    Double2* stage = state->stages;  // input of stage 1
    if (k > 0) {
      state->stage_counts[0] += RunFractionalStage(
          state, stage + state->stage_counts[0],
          kStageCapacity - state->stage_counts[0]);
      for (int32_t s = 1; s < k; ++s) {
        Double2* next = stage + kStageCapacity;
        state->stage_counts[s] += RunHalfBandStage(
            stage, &state->stage_counts[s - 1], next + state->stage_counts[s],
            kStageCapacity - state->stage_counts[s]);
        stage = next;
      }
    }
    for (;;) {
      float* block = state->block + 2 * (n - state->missing);
      state->missing -=
          k == 0 ? RunFractionalStage(state, block, state->missing)
                 : RunHalfBandStage(stage, &state->stage_counts[k - 1], block,
                                    state->missing);
      if (state->missing > 0) break;
      float* re = state->scratch;
      float* im = state->scratch + n;
      Correlate(filter_, state->block, re, im);
      const float block_score = TrackPeaks(state->tracker, re, im, 1);
      state->last_block_score = block_score;
      ++state->blocks_completed;
      score = std::max(score, block_score);
      state->missing = n;
    }
  }
  return score > kBrisktoneDetectionThreshold;
}

void BrisktoneDetector::Reset() {}

const BrisktoneDownConverterSetup& BrisktoneDetector::setup() const {
  return state_->setup;
}

int64_t BrisktoneDetector::blocks_completed() const {
  return state_->blocks_completed;
}

float BrisktoneDetector::last_block_score() const {
  return state_->last_block_score;
}

std::unique_ptr<BrisktoneDetector> MakeBrisktoneDetector(int32_t sample_rate,
                                                         int num_channels) {
  const BrisktoneDetectorConfig config = MakeBrisktoneDetectorConfig(sample_rate);
  if (!BrisktoneDetectorConfigValid(config)) return nullptr;
  BrisktoneMatchedFilter* filter = CreateBrisktoneMatchedFilter(config);
  BrisktoneStreamState* state =
      filter != nullptr ? CreateBrisktoneStreamState(config) : nullptr;
  BrisktoneDetector* detector =
      state != nullptr ? new (std::nothrow) BrisktoneDetector(
                             filter, state, std::max(num_channels, 1))
                       : nullptr;
  if (detector == nullptr) {
    DestroyBrisktoneStreamState(state);
    DestroyBrisktoneMatchedFilter(filter);
    return nullptr;
  }
  return std::unique_ptr<BrisktoneDetector>(detector);
}

}  // namespace audio_ondelnet
