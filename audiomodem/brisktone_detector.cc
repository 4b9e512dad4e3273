#include "audiomodem/brisktone_detector.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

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
// The NCO reads sin(2 pi j / 4096) at j = phase >> 20 and the cosine 1024
// entries further on, so the table runs a quarter period past a full one.
constexpr int kSinePeriod = 4096;
constexpr int kSineTableSize = kSinePeriod + kSinePeriod / 4;
constexpr int kPhaseShift = 20;
constexpr double kHalfBandInner = 0.573159168;
constexpr double kHalfBandOuter = 0.063684352;

// The filter buffers hold complex samples as pairs of doubles (re, im) whose
// values are floats: every stage output is rounded to float, as the filter
// definition asks, and widened once when stored, so that the next stage reads
// its inputs without converting them. Both parts go through the same
// instructions as paired doubles.
typedef double Double2 __attribute__((vector_size(16)));
typedef float Float2 __attribute__((vector_size(8)));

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

// Complex samples are interleaved floats (re, im) throughout: x[2 i] and
// x[2 i + 1] are the parts of sample i.

// In-place forward transform, natural order in, digit-reversed order out:
// one radix-2 stage first when log2 n is odd, then radix-4 stages.
// |twiddles| holds exp(-2 pi i k / n) for k = 0 .. n - 1. Unscaled.
void ForwardTransform(float* x, int n, const float* twiddles) {
  int len = n;
  if (Log2(n) % 2 == 1) {
    const int half = n / 2;
    for (int j = 0; j < half; ++j) {
      float* p0 = x + 2 * j;
      float* p1 = x + 2 * (j + half);
      const float ar = p0[0], ai = p0[1], br = p1[0], bi = p1[1];
      const float wr = twiddles[2 * j], wi = twiddles[2 * j + 1];
      p0[0] = ar + br;
      p0[1] = ai + bi;
      const float dr = ar - br, di = ai - bi;
      p1[0] = dr * wr - di * wi;
      p1[1] = dr * wi + di * wr;
    }
    len = half;
  }
  for (; len >= 4; len /= 4) {
    const int q = len / 4;
    const int stride = n / len;
    for (int base = 0; base < n; base += len) {
      for (int j = 0; j < q; ++j) {
        float* p0 = x + 2 * (base + j);
        float* p1 = p0 + 2 * q;
        float* p2 = p1 + 2 * q;
        float* p3 = p2 + 2 * q;
        const float t0r = p0[0] + p2[0], t0i = p0[1] + p2[1];
        const float t1r = p0[0] - p2[0], t1i = p0[1] - p2[1];
        const float t2r = p1[0] + p3[0], t2i = p1[1] + p3[1];
        const float t3r = p1[0] - p3[0], t3i = p1[1] - p3[1];
        // y0 = t0 + t2, y1 = t1 - i t3, y2 = t0 - t2, y3 = t1 + i t3.
        const float y1r = t1r + t3i, y1i = t1i - t3r;
        const float y2r = t0r - t2r, y2i = t0i - t2i;
        const float y3r = t1r - t3i, y3i = t1i + t3r;
        p0[0] = t0r + t2r;
        p0[1] = t0i + t2i;
        const float* w1 = twiddles + 2 * (j * stride);
        const float* w2 = twiddles + 2 * (2 * j * stride);
        const float* w3 = twiddles + 2 * (3 * j * stride);
        p1[0] = y1r * w1[0] - y1i * w1[1];
        p1[1] = y1r * w1[1] + y1i * w1[0];
        p2[0] = y2r * w2[0] - y2i * w2[1];
        p2[1] = y2r * w2[1] + y2i * w2[0];
        p3[0] = y3r * w3[0] - y3i * w3[1];
        p3[1] = y3r * w3[1] + y3i * w3[0];
      }
    }
  }
}

// In-place inverse of ForwardTransform without the 1/n: digit-reversed
// order in, natural order out. The stages run in reverse order, each one
// undoing its forward butterfly with conjugate twiddles.
void InverseTransform(float* x, int n, const float* twiddles) {
  const bool radix2_first = Log2(n) % 2 == 1;
  const int radix4_top = radix2_first ? n / 2 : n;
  for (int len = 4; len <= radix4_top; len *= 4) {
    const int q = len / 4;
    const int stride = n / len;
    for (int base = 0; base < n; base += len) {
      for (int j = 0; j < q; ++j) {
        float* p0 = x + 2 * (base + j);
        float* p1 = p0 + 2 * q;
        float* p2 = p1 + 2 * q;
        float* p3 = p2 + 2 * q;
        const float* w1 = twiddles + 2 * (j * stride);
        const float* w2 = twiddles + 2 * (2 * j * stride);
        const float* w3 = twiddles + 2 * (3 * j * stride);
        // u_r = y_r * conj(w^r).
        const float u0r = p0[0], u0i = p0[1];
        const float u1r = p1[0] * w1[0] + p1[1] * w1[1];
        const float u1i = p1[1] * w1[0] - p1[0] * w1[1];
        const float u2r = p2[0] * w2[0] + p2[1] * w2[1];
        const float u2i = p2[1] * w2[0] - p2[0] * w2[1];
        const float u3r = p3[0] * w3[0] + p3[1] * w3[1];
        const float u3i = p3[1] * w3[0] - p3[0] * w3[1];
        // a_m = sum_r u_r i^(r m).
        const float s02r = u0r + u2r, s02i = u0i + u2i;
        const float d02r = u0r - u2r, d02i = u0i - u2i;
        const float s13r = u1r + u3r, s13i = u1i + u3i;
        const float d13r = u1r - u3r, d13i = u1i - u3i;
        p0[0] = s02r + s13r;
        p0[1] = s02i + s13i;
        p1[0] = d02r - d13i;  // u0 + i u1 - u2 - i u3
        p1[1] = d02i + d13r;
        p2[0] = s02r - s13r;
        p2[1] = s02i - s13i;
        p3[0] = d02r + d13i;  // u0 - i u1 - u2 + i u3
        p3[1] = d02i - d13r;
      }
    }
  }
  if (radix2_first) {
    const int half = n / 2;
    for (int j = 0; j < half; ++j) {
      float* p0 = x + 2 * j;
      float* p1 = x + 2 * (j + half);
      const float wr = twiddles[2 * j], wi = twiddles[2 * j + 1];
      const float ur = p1[0] * wr + p1[1] * wi;
      const float ui = p1[1] * wr - p1[0] * wi;
      const float ar = p0[0], ai = p0[1];
      p0[0] = ar + ur;
      p0[1] = ai + ui;
      p1[0] = ar - ur;
      p1[1] = ai - ui;
    }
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
  int32_t block_size = 0;        // N
  float* window = nullptr;       // N, sin(pi (i + 1) / (N + 1))
  float* spectrum = nullptr;     // N complex: conj(transform(t)) / N, in
                                 // the transform's output order
  float* twiddles = nullptr;     // N complex: exp(-2 pi i k / N)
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
};

struct BrisktoneStreamState {
  BrisktoneDownConverterSetup setup = {};
  uint32_t phase = 0;               // NCO phase, 2^32 per cycle
  float* sine_table = nullptr;      // kSineTableSize, sin(2 pi j / 4096)
  Double2 mixer[kBrisktoneChunkSize] = {};  // mixed input
  int32_t mixer_count = 0;
  Double2* stages = nullptr;        // k buffers of kBrisktoneChunkSize
  int32_t* stage_counts = nullptr;  // samples held per stage buffer
  uint64_t accumulator = 0;         // fractional decimator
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
  filter->window = NewArray<float>(n);
  filter->spectrum = NewArray<float>(2 * n);
  filter->twiddles = NewArray<float>(2 * n);
  if (filter->window == nullptr || filter->spectrum == nullptr ||
      filter->twiddles == nullptr) {
    DestroyBrisktoneMatchedFilter(filter);
    return nullptr;
  }
  for (int32_t i = 0; i < n; ++i) {
    filter->window[i] =
        static_cast<float>(std::sin(M_PI * (i + 1) / (n + 1.0)));
    const double angle = -2.0 * M_PI * i / n;
    filter->twiddles[2 * i] = static_cast<float>(std::cos(angle));
    filter->twiddles[2 * i + 1] = static_cast<float>(std::sin(angle));
  }
  float* spectrum = filter->spectrum;
  for (int32_t i = 0; i < n; ++i) {
    spectrum[2 * i] = config.code_template[i];
    spectrum[2 * i + 1] = 0.0f;
  }
  ForwardTransform(spectrum, n, filter->twiddles);
  // Conjugated once here, so each block needs a plain product.
  for (int32_t i = 0; i < n; ++i) {
    spectrum[2 * i] = spectrum[2 * i] / static_cast<float>(n);
    spectrum[2 * i + 1] = -spectrum[2 * i + 1] / static_cast<float>(n);
  }
  return filter;
}

void DestroyBrisktoneMatchedFilter(BrisktoneMatchedFilter* filter) {
  if (filter == nullptr) return;
  delete[] filter->window;
  delete[] filter->spectrum;
  delete[] filter->twiddles;
  delete filter;
}

void CorrelateBrisktoneBlock(const BrisktoneMatchedFilter* filter,
                             const std::complex<float>* block,
                             std::complex<float>* scratch,
                             std::complex<float>* r) {
  const int32_t n = filter->block_size;
  const float* in = reinterpret_cast<const float*>(block);
  float* x = reinterpret_cast<float*>(scratch);
  for (int32_t i = 0; i < n; ++i) {
    x[2 * i] = in[2 * i] * filter->window[i];
    x[2 * i + 1] = in[2 * i + 1] * filter->window[i];
  }
  ForwardTransform(x, n, filter->twiddles);
  const float* t = filter->spectrum;
  for (int32_t i = 0; i < n; ++i) {
    const float xr = x[2 * i], xi = x[2 * i + 1];
    x[2 * i] = xr * t[2 * i] - xi * t[2 * i + 1];
    x[2 * i + 1] = xr * t[2 * i + 1] + xi * t[2 * i];
  }
  InverseTransform(x, n, filter->twiddles);
  if (r != scratch) std::copy(scratch, scratch + n, r);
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
  if (tracker->bins == nullptr || tracker->scores == nullptr ||
      tracker->accumulator == nullptr) {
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
  delete tracker;
}

float UpdateBrisktonePeakTracker(BrisktonePeakTracker* tracker,
                                 const std::complex<float>* r) {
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
  // so among equal powers the first bin stays).
  const float* x = reinterpret_cast<const float*>(r);
  double total = 0.0;
  int32_t weakest = 0;
  for (int32_t m = 0; m < n; ++m) {
    const float power = x[2 * m] * x[2 * m] + x[2 * m + 1] * x[2 * m + 1];
    total += power;
    if (power > scores[weakest]) {
      scores[weakest] = power;
      bins[weakest] = static_cast<int16_t>(m);
      for (int32_t e = 0; e < p; ++e) {
        if (scores[e] < scores[weakest] ||
            (scores[e] == scores[weakest] && bins[e] > bins[weakest])) {
          weakest = e;
        }
      }
    }
  }

  const float mean = static_cast<float>(total / n) + 1e-12f;
  for (int32_t e = 0; e < p; ++e) {
    scores[e] = scores[e] / mean;
    Spread(accumulator, n, bins[e], s, scores[e]);
  }
  float best = 0.0f;
  for (int32_t m = 0; m < n; ++m) best = std::max(best, accumulator[m]);
  tracker->row = (tracker->row + 1) % tracker->history_blocks;
  return best / static_cast<float>(tracker->history_blocks);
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
  state->sine_table = NewArray<float>(kSineTableSize);
  state->stages = NewArray<Double2>(static_cast<size_t>(k > 0 ? k : 1) *
                                    kBrisktoneChunkSize);
  state->stage_counts = NewArray<int32_t>(k > 0 ? k : 1);
  state->block = NewArray<float>(2 * config.block_size);
  state->scratch = NewArray<float>(2 * config.block_size);
  state->tracker = CreateBrisktonePeakTracker(
      config.block_size, config.history_blocks, config.peaks_per_block,
      config.peak_spread);
  if (state->sine_table == nullptr || state->stages == nullptr ||
      state->stage_counts == nullptr || state->block == nullptr ||
      state->scratch == nullptr || state->tracker == nullptr) {
    DestroyBrisktoneStreamState(state);
    return nullptr;
  }
  for (int j = 0; j < kSineTableSize; ++j) {
    state->sine_table[j] =
        static_cast<float>(std::sin(2.0 * M_PI * j / kSinePeriod));
  }
  return state;
}

void DestroyBrisktoneStreamState(BrisktoneStreamState* state) {
  if (state == nullptr) return;
  delete[] state->sine_table;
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

// Mixes |num_frames| frames of |samples| starting at frame |first| into the
// mixer buffer, which must have room for them.
void Mix(BrisktoneStreamState* state, const int16_t* samples, int channels,
         int first, int num_frames) {
  Double2* out = state->mixer + state->mixer_count;
  const float* table = state->sine_table;
  const uint32_t increment = state->setup.phase_increment;
  uint32_t phase = state->phase;
  for (int t = 0; t < num_frames; ++t) {
    int32_t v;
    if (channels == 1) {
      v = samples[first + t];
    } else {
      const int16_t* frame = samples + static_cast<size_t>(first + t) * channels;
      v = (static_cast<int32_t>(frame[0]) + frame[1]) / 2;
    }
    const float x = static_cast<float>(v);
    const uint32_t i = phase >> kPhaseShift;
    const Float2 mixed = {x * table[i + kSinePeriod / 4], x * table[i]};
    out[t] = __builtin_convertvector(mixed, Double2);
    phase += increment;
  }
  state->phase = phase;
  state->mixer_count += num_frames;
}

// Stage 0: the fractional decimator from the mixer into |out| (room for
// |room| samples). Each output advances the read position by one, and by one
// more whenever the accumulator passes a.
template <typename Out>
int32_t RunFractionalStage(BrisktoneStreamState* state, Out* out,
                           int32_t room) {
  const Double2* in = state->mixer;
  const int32_t m = state->mixer_count;
  const uint64_t a = state->setup.a;
  const uint64_t b = state->setup.b;
  uint64_t acc = state->accumulator;
  int32_t i = 0;
  int32_t produced = 0;
  while (i + kFilterTaps <= m && produced < room) {
    acc += b;
    StoreOutput(out, produced, HalfBandComplex(in + i));
    ++produced;
    ++i;
    if (acc >= a) {
      acc -= a;
      ++i;
    }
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
  for (int32_t j = 0; j < produced; ++j) {
    StoreOutput(out, j, HalfBandComplex(in + 2 * j));
  }
  DropFront(in, in_count, 2 * produced);
  return produced;
}

// Runs the fractional decimator and the half-band stages once each, in
// order; the last one writes into the code block. Returns the samples it
// wrote there.
int32_t RunStages(BrisktoneStreamState* state) {
  const int32_t k = state->setup.num_stages;
  float* block = state->block + 2 * (state->block_size - state->missing);
  if (k == 0) {
    const int32_t produced = RunFractionalStage(state, block, state->missing);
    state->missing -= produced;
    return produced;
  }
  Double2* stage = state->stages;  // buffer of stage 1
  state->stage_counts[0] += RunFractionalStage(
      state, stage + state->stage_counts[0],
      kBrisktoneChunkSize - state->stage_counts[0]);
  for (int32_t s = 1; s < k; ++s) {
    Double2* next = stage + kBrisktoneChunkSize;
    state->stage_counts[s] += RunHalfBandStage(
        stage, &state->stage_counts[s - 1], next + state->stage_counts[s],
        kBrisktoneChunkSize - state->stage_counts[s]);
    stage = next;
  }
  const int32_t produced = RunHalfBandStage(
      stage, &state->stage_counts[k - 1], block, state->missing);
  state->missing -= produced;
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
  float score = 0.0f;
  int position = 0;
  for (;;) {
    const int take =
        std::min(kBrisktoneChunkSize - state->mixer_count, frames - position);
    if (take > 0) Mix(state, samples, num_channels_, position, take);
    position += take;
    const int32_t produced = RunStages(state);
    if (state->missing == 0) {
      std::complex<float>* scratch =
          reinterpret_cast<std::complex<float>*>(state->scratch);
      CorrelateBrisktoneBlock(
          filter_, reinterpret_cast<const std::complex<float>*>(state->block),
          scratch, scratch);
      const float block_score = UpdateBrisktonePeakTracker(state->tracker, scratch);
      state->last_block_score = block_score;
      ++state->blocks_completed;
      score = std::max(score, block_score);
      state->missing = state->block_size;
    }
    // With the block never left full, the last stage always has room, so a
    // pass that neither takes input nor produces means everything is drained.
    if (produced == 0 && (position == frames || take == 0)) break;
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
