#include "audiomodem/brisktone_down_converter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "audiomodem/brisktone_half_band_kernels.h"

// The decimation filter is defined with a rounding after every double
// operation; a fused multiply-add would change its float outputs, so no
// compiler may contract: clang is told here, GCC (which contracts C++ even
// in ISO mode where the unit has a fused multiply-add, as on arm64) by the
// build.
#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#endif

namespace audio_ondelnet {

namespace {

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

}  // namespace

struct BrisktoneDownConverter {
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
};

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

BrisktoneDownConverter* CreateBrisktoneDownConverter(
    const BrisktoneDetectorConfig& config) {
  if (!BrisktoneDetectorConfigValid(config)) return nullptr;
  BrisktoneDownConverter* converter = new (std::nothrow) BrisktoneDownConverter;
  if (converter == nullptr) return nullptr;
  converter->setup = ComputeBrisktoneDownConverterSetup(config);
  const int32_t k = converter->setup.num_stages;
  const size_t buffers = static_cast<size_t>(k > 0 ? k : 1);
  converter->oscillator_table = new (std::nothrow) Float2[kSinePeriod]();
  converter->indices = new (std::nothrow) uint32_t[kBrisktoneChunkSize]();
  converter->mono = new (std::nothrow) float[kBrisktoneChunkSize]();
  converter->mixer = new (std::nothrow) Double2[kStageCapacity]();
  converter->stages = new (std::nothrow) Double2[buffers * kStageCapacity]();
  converter->stage_counts = new (std::nothrow) int32_t[buffers]();
  if (converter->oscillator_table == nullptr || converter->indices == nullptr ||
      converter->mono == nullptr || converter->mixer == nullptr ||
      converter->stages == nullptr || converter->stage_counts == nullptr) {
    DestroyBrisktoneDownConverter(converter);
    return nullptr;
  }
  // The table sin(2 pi j / 4096), j < 5120, read at i and i + 1024.
  auto sine = [](int j) {
    return static_cast<float>(std::sin(2.0 * M_PI * j / kSinePeriod));
  };
  for (int j = 0; j < kSinePeriod; ++j) {
    converter->oscillator_table[j] =
        Float2{sine(j + kSinePeriod / 4), sine(j)};
  }
  return converter;
}

void DestroyBrisktoneDownConverter(BrisktoneDownConverter* converter) {
  if (converter == nullptr) return;
  delete[] converter->oscillator_table;
  delete[] converter->indices;
  delete[] converter->mono;
  delete[] converter->mixer;
  delete[] converter->stages;
  delete[] converter->stage_counts;
  delete converter;
}

const BrisktoneDownConverterSetup& GetBrisktoneDownConverterSetup(
    const BrisktoneDownConverter* converter) {
  return converter->setup;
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
void Mix(BrisktoneDownConverter* state, const int16_t* samples, int channels,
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

// Runs at least this long go to the wide kernels (a call and a few lane
// permutes per vector); shorter ones, such as the fractional decimator's at
// 44.1 kHz (four or five outputs between single steps), cost less here.
constexpr int32_t kWideRun = 8;

inline void WideRun(const Double2* in, int32_t n, Double2* out) {
  BrisktoneHalfBandRunToDoubles(reinterpret_cast<const double*>(in), n,
                                reinterpret_cast<double*>(out));
}
inline void WideRun(const Double2* in, int32_t n, float* out) {
  BrisktoneHalfBandRunToFloats(reinterpret_cast<const double*>(in), n, out);
}

// Outputs j < |n| of a stride-2 run: H of in[2 j] .. in[2 j + 6].
template <typename Out>
inline void HalfBandRun(const Double2* in, Out* out, int32_t n) {
  if (n >= kWideRun) {
    WideRun(in, n, out);
    return;
  }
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
int32_t RunFractionalStage(BrisktoneDownConverter* state, Out* out,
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

void FeedBrisktoneDownConverter(BrisktoneDownConverter* converter,
                                const int16_t* samples, int channels,
                                int first, int num_frames) {
  Mix(converter, samples, channels, first, num_frames);
  const int32_t k = converter->setup.num_stages;
  if (k == 0) return;
  Double2* stage = converter->stages;  // input of stage 1
  int32_t* counts = converter->stage_counts;
  counts[0] += RunFractionalStage(converter, stage + counts[0],
                                  kStageCapacity - counts[0]);
  for (int32_t s = 1; s < k; ++s) {
    Double2* next = stage + kStageCapacity;
    counts[s] += RunHalfBandStage(stage, &counts[s - 1], next + counts[s],
                                  kStageCapacity - counts[s]);
    stage = next;
  }
}

int32_t DrainBrisktoneDownConverter(BrisktoneDownConverter* converter,
                                    float* out, int32_t room) {
  const int32_t k = converter->setup.num_stages;
  if (k == 0) return RunFractionalStage(converter, out, room);
  Double2* last = converter->stages +
                  static_cast<size_t>(k - 1) * kStageCapacity;
  return RunHalfBandStage(last, &converter->stage_counts[k - 1], out, room);
}

}  // namespace audio_ondelnet
