#include "audiomodem/brisktone_down_converter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "audiomodem/brisktone_half_band_kernels.h"
#include "audiomodem/brisktone_mixer_kernels.h"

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

typedef float Float4 __attribute__((vector_size(16)));
typedef int32_t Int4 __attribute__((vector_size(16)));
typedef uint32_t UInt4 __attribute__((vector_size(16)));

constexpr int kFilterTaps = 7;
// The mixer and every stage buffer hold one chunk and what a stage keeps
// back (at most kFilterTaps - 1 samples, plus one for the parity of the
// first).
constexpr int kStageCapacity = kBrisktoneChunkSize + 8;
// A buffer's positions run to kBufferCapacity: consumed samples are moved
// out only once the first held one lies past kCompactFrom, so that a
// buffer always has room for kStageCapacity samples from its first.
constexpr int kBufferCapacity = 4 * kStageCapacity;
constexpr int kCompactFrom = kBufferCapacity - 2 * kStageCapacity;
// Floats per parity.
constexpr int kHalfCapacity = kBufferCapacity;
// The NCO reads sin(2 pi j / 4096) at j = phase >> 20 and the cosine 1024
// entries further on.
constexpr int kSinePeriod = 4096;
constexpr double kHalfBandInner = 0.573159168;
constexpr double kHalfBandOuter = 0.063684352;

// A stage's input: complex samples at positions begin .. end - 1, stored
// as (re, im) pairs of floats split by the parity of the position, so that
// the stride-2 filter runs read at unit stride: sample p is pair p / 2 of
// half[p % 2]. Values are floats, as every stage output is rounded to float
// by the filter definition.
struct PhaseBuffer {
  float* half[2] = {};
  int32_t begin = 0;
  int32_t end = 0;
};

// The pairs a run from position |i| reads: those of i's own parity from i
// on, and those of the other parity from i + 1 on, each pointer placed so
// that the kernels' e[j], o[j + 1] are positions i + 2 j and i + 2 j + 3.
inline const float* Same(const PhaseBuffer& b, int32_t i) {
  return b.half[i & 1] + 2 * (i >> 1);
}
inline const float* Other(const PhaseBuffer& b, int32_t i) {
  return b.half[(i & 1) ^ 1] + 2 * ((i >> 1) + (i & 1));
}
// Output pointers for outputs written from position |q| on: output j as
// pair j / 2 of (j even ? out0 : out1).
inline float* Out0(PhaseBuffer* b, int32_t q) { return b->half[q & 1] + 2 * (q >> 1); }
inline float* Out1(PhaseBuffer* b, int32_t q) {
  return b->half[(q & 1) ^ 1] + 2 * ((q >> 1) + (q & 1));
}

// BrisktoneHalfBand of both parts of the samples from position |i| on,
// stored at |out|.
inline void HalfBandAt(const PhaseBuffer& in, int32_t i, float* out) {
  const float* e = Same(in, i);
  const float* o = Other(in, i);
  for (int c = 0; c < 2; ++c) {
    const double x0 = e[c], x2 = e[2 + c], x3 = o[2 + c], x4 = e[4 + c];
    const double x6 = e[6 + c];
    out[c] = static_cast<float>(x3 + kHalfBandInner * (x2 + x4) -
                                kHalfBandOuter * (x0 + x6));
  }
}

// The code block: outputs stored in order as (re, im) pairs.
struct BlockSink {
  float* pairs;
};

// One output, filtering the samples from position |i| on, stored as output
// |q| of |out|.
inline void SingleOutput(const PhaseBuffer& in, int32_t i, PhaseBuffer* out,
                         int32_t q) {
  HalfBandAt(in, i, out->half[q & 1] + 2 * (q >> 1));
}
inline void SingleOutput(const PhaseBuffer& in, int32_t i, BlockSink out,
                         int32_t q) {
  HalfBandAt(in, i, out.pairs + 2 * q);
}

// Outputs j < |n| of a stride-2 run (H of the samples from i + 2 j on),
// stored from output |q| on.
inline void HalfBandRun(const PhaseBuffer& in, int32_t i, int32_t n,
                        PhaseBuffer* out, int32_t q) {
  BrisktoneHalfBandRunSplit(Same(in, i), Other(in, i), n, Out0(out, q),
                            Out1(out, q));
}
inline void HalfBandRun(const PhaseBuffer& in, int32_t i, int32_t n,
                        BlockSink out, int32_t q) {
  BrisktoneHalfBandRun(Same(in, i), Other(in, i), n, out.pairs + 2 * q);
}

// Runs this short (such as the fractional decimator's at 44.1 kHz, four or
// five outputs between single steps) cost less here than a kernel call.
constexpr int32_t kWideRun = 8;

template <typename Out>
inline void Run(const PhaseBuffer& in, int32_t i, int32_t n, Out out,
                int32_t q) {
  if (n >= kWideRun) {
    HalfBandRun(in, i, n, out, q);
    return;
  }
  for (int32_t j = 0; j < n; ++j) SingleOutput(in, i + 2 * j, out, q + j);
}

// Drops the consumed samples before position |b->begin| once it passes
// kCompactFrom, keeping the parity of every position (an odd begin becomes
// 1).
void Compact(PhaseBuffer* b) {
  if (b->begin <= kCompactFrom) return;
  const int32_t shift = b->begin >> 1;
  const int32_t entries = ((b->end + 1) >> 1) - shift;
  if (entries > 0) {
    for (int parity = 0; parity < 2; ++parity) {
      float* v = b->half[parity];
      std::memmove(v, v + 2 * shift, 2 * sizeof(float) * entries);
    }
  }
  b->begin -= 2 * shift;
  b->end -= 2 * shift;
}

inline int32_t Held(const PhaseBuffer& b) { return b.end - b.begin; }

}  // namespace

struct BrisktoneDownConverter {
  BrisktoneDownConverterSetup setup = {};
  uint32_t phase = 0;           // NCO phase, 2^32 per cycle
  // The NCO's reads of the sine table, side by side: pair i holds
  // {sin(2 pi (i + 1024) / 4096), sin(2 pi i / 4096)}, the cosine and sine
  // of phase i.
  float* oscillator = nullptr;  // 2 kSinePeriod + 2
  // The same values for two samples a read at this converter's increment:
  // the quarter-turn step table (32 KiB) where the sine table has the
  // symmetry, as it has with a correctly rounded sine, else the whole-turn
  // one (128 KiB).
  float* steps = nullptr;
  bool quarter_steps = false;
  float* mono = nullptr;        // kBrisktoneChunkSize, scratch: downmix
  float* storage = nullptr;     // every buffer's parts
  PhaseBuffer mixer;            // mixed input, stage 0's input
  PhaseBuffer* stages = nullptr;  // k buffers: input of stage s + 1
  uint64_t accumulator = 0;     // fractional decimator, < a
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
  // The mixer's, and the stages' (one even without stages: the fractional
  // stage's outputs pass through it on their way into the block).
  const size_t buffers = static_cast<size_t>(k > 0 ? k : 1) + 1;
  // One pair more than the table: the mixer's 16-byte reads of the last.
  converter->oscillator = new (std::nothrow) float[2 * kSinePeriod + 2]();
  converter->mono = new (std::nothrow) float[kBrisktoneChunkSize]();
  converter->storage =
      new (std::nothrow) float[buffers * 2 * kHalfCapacity]();
  converter->stages = new (std::nothrow) PhaseBuffer[k > 0 ? k : 1];
  if (converter->oscillator == nullptr ||
      converter->mono == nullptr || converter->storage == nullptr ||
      converter->stages == nullptr) {
    DestroyBrisktoneDownConverter(converter);
    return nullptr;
  }
  float* next = converter->storage;
  auto place = [&next](PhaseBuffer* b) {
    for (int parity = 0; parity < 2; ++parity) {
      b->half[parity] = next;
      next += kHalfCapacity;
    }
  };
  place(&converter->mixer);
  for (int32_t s = 0; s < (k > 0 ? k : 1); ++s) place(&converter->stages[s]);
  // The table sin(2 pi j / 4096), j < 5120, read at i and i + 1024.
  auto sine = [](int j) {
    return static_cast<float>(std::sin(2.0 * M_PI * j / kSinePeriod));
  };
  for (int j = 0; j < kSinePeriod; ++j) {
    converter->oscillator[2 * j] = sine(j + kSinePeriod / 4);
    converter->oscillator[2 * j + 1] = sine(j);
  }
  converter->quarter_steps =
      BrisktoneOscillatorHasQuarterSymmetry(converter->oscillator);
  converter->steps = new (std::nothrow)
      float[converter->quarter_steps ? kBrisktoneQuarterStepTableFloats
                                     : kBrisktoneWholeStepTableFloats];
  if (converter->steps == nullptr) {
    DestroyBrisktoneDownConverter(converter);
    return nullptr;
  }
  FillBrisktoneStepTable(converter->oscillator,
                         converter->setup.phase_increment,
                         converter->quarter_steps, converter->steps);
  return converter;
}

void DestroyBrisktoneDownConverter(BrisktoneDownConverter* converter) {
  if (converter == nullptr) return;
  delete[] converter->oscillator;
  delete[] converter->steps;
  delete[] converter->mono;
  delete[] converter->storage;
  delete[] converter->stages;
  delete converter;
}

const BrisktoneDownConverterSetup& GetBrisktoneDownConverterSetup(
    const BrisktoneDownConverter* converter) {
  return converter->setup;
}

namespace {

// Mixes |num_frames| (at most kBrisktoneChunkSize) frames of |samples|
// starting at frame |first| into the mixer buffer, which must have room for
// them: x * cos and x * sin as float products, which are exactly rounded
// like the double product of a 16-bit value and a float.
void Mix(BrisktoneDownConverter* state, const int16_t* samples, int channels,
         int first, int num_frames) {
  const uint32_t increment = state->setup.phase_increment;
  PhaseBuffer* mixer = &state->mixer;
  const int32_t q = mixer->end;
  const BrisktoneMixOutput out = {{Out0(mixer, q), Out1(mixer, q)}};
  const BrisktoneOscillatorTables tables = {state->oscillator, state->steps,
                                             state->quarter_steps};
  if (channels == 1) {
    BrisktoneMixRun(samples + first, num_frames, state->phase, increment,
                    tables, out);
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
    BrisktoneMixRunFloats(mono, num_frames, state->phase, increment, tables,
                          out);
  }
  state->phase += static_cast<uint32_t>(num_frames) * increment;
  mixer->end += num_frames;
}

// Stage 0: the fractional decimator from the mixer into |out| from output
// |q| on (room for |room| samples), in one kernel call: each output
// advances the read position by one, and by one more whenever the
// accumulator passes a.
int32_t RunFractionalStage(BrisktoneDownConverter* state, PhaseBuffer* out,
                           int32_t q, int32_t room) {
  PhaseBuffer* in = &state->mixer;
  BrisktoneFractionalPass pass = {
      {in->half[0], in->half[1]}, in->begin, in->end,
      {out->half[0], out->half[1]}, q, room,
      state->accumulator, state->setup.a, state->setup.b};
  const int32_t produced = BrisktoneFractionalPassSplit(&pass);
  state->accumulator = pass.accumulator;
  in->begin = pass.begin;
  Compact(in);
  return produced;
}

// A half-band stage from |in| into |out| from output |q| on (room for
// |room| samples): output j filters the samples from in->begin + 2 j on.
template <typename Out>
int32_t RunHalfBandStage(PhaseBuffer* in, Out out, int32_t q, int32_t room) {
  const int32_t m = in->end - in->begin;
  if (m < kFilterTaps) return 0;
  const int32_t produced = std::min((m - kFilterTaps) / 2 + 1, room);
  Run(*in, in->begin, produced, out, q);
  in->begin += 2 * produced;
  Compact(in);
  return produced;
}

}  // namespace

void FeedBrisktoneDownConverter(BrisktoneDownConverter* converter,
                                const int16_t* samples, int channels,
                                int first, int num_frames) {
  Mix(converter, samples, channels, first, num_frames);
  const int32_t k = converter->setup.num_stages;
  if (k == 0) return;
  PhaseBuffer* stage = converter->stages;  // input of stage 1
  stage->end += RunFractionalStage(converter, stage, stage->end,
                                   kStageCapacity - Held(*stage));
  for (int32_t s = 1; s < k; ++s) {
    PhaseBuffer* next = stage + 1;
    next->end += RunHalfBandStage(stage, next, next->end,
                                  kStageCapacity - Held(*next));
    stage = next;
  }
}

int32_t DrainBrisktoneDownConverter(BrisktoneDownConverter* converter,
                                    float* out_pairs, int32_t room) {
  const int32_t k = converter->setup.num_stages;
  const BlockSink out = {out_pairs};
  if (k == 0) {
    // Never more outputs than the mixer holds samples, which the stage
    // buffer has room for.
    PhaseBuffer* through = &converter->stages[0];
    through->begin = 0;
    through->end = 0;
    const int32_t produced = RunFractionalStage(
        converter, through, 0, std::min(room, kStageCapacity));
    for (int32_t j = 0; j < produced; ++j) {
      std::memcpy(out_pairs + 2 * j, Out0(through, j), 2 * sizeof(float));
    }
    return produced;
  }
  return RunHalfBandStage(&converter->stages[k - 1], out, 0, room);
}

}  // namespace audio_ondelnet
