#include "audiomodem/brisktone_detector.h"

#include <algorithm>
#include <new>

namespace audio_ondelnet {

struct BrisktoneStreamState {
  BrisktoneDownConverter* converter = nullptr;
  int32_t block_size = 0;           // N
  float* block = nullptr;           // N complex, the code period being filled
  int32_t missing = 0;              // samples the block still lacks
  float* scratch = nullptr;         // N complex, correlation workspace
  float* power = nullptr;           // N, the block's correlation powers
  BrisktonePeakTracker* tracker = nullptr;
  int64_t blocks_completed = 0;
  float last_block_score = 0.0f;
};

BrisktoneStreamState* CreateBrisktoneStreamState(
    const BrisktoneDetectorConfig& config) {
  if (!BrisktoneDetectorConfigValid(config)) return nullptr;
  BrisktoneStreamState* state = new (std::nothrow) BrisktoneStreamState;
  if (state == nullptr) return nullptr;
  state->block_size = config.block_size;
  state->missing = config.block_size;
  state->converter = CreateBrisktoneDownConverter(config);
  state->block = new (std::nothrow) float[2 * config.block_size]();
  state->scratch = new (std::nothrow) float[2 * config.block_size]();
  state->power = new (std::nothrow) float[config.block_size]();
  state->tracker = CreateBrisktonePeakTracker(
      config.block_size, config.history_blocks, config.peaks_per_block,
      config.peak_spread);
  if (state->converter == nullptr || state->block == nullptr ||
      state->scratch == nullptr || state->power == nullptr ||
      state->tracker == nullptr) {
    DestroyBrisktoneStreamState(state);
    return nullptr;
  }
  return state;
}

void DestroyBrisktoneStreamState(BrisktoneStreamState* state) {
  if (state == nullptr) return;
  DestroyBrisktoneDownConverter(state->converter);
  delete[] state->block;
  delete[] state->scratch;
  delete[] state->power;
  DestroyBrisktonePeakTracker(state->tracker);
  delete state;
}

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
  const int32_t n = state->block_size;
  float score = 0.0f;
  // Every pass mixes a chunk and runs each stage until it lacks input; the
  // buffers hold a whole chunk's worth, so only the code block limits a
  // stage, and a call ends with nothing left that could be filtered.
  for (int position = 0; position < frames;) {
    const int take = std::min(kBrisktoneChunkSize, frames - position);
    // The next chunk's samples asked for while this one is mixed and
    // filtered: a recording read for the first time would otherwise stall
    // the mixer on every chunk's first cache lines.
    const int next = std::min(kBrisktoneChunkSize, frames - position - take);
    const char* ahead = reinterpret_cast<const char*>(
        samples + static_cast<size_t>(position + take) * num_channels_);
    const size_t ahead_bytes =
        static_cast<size_t>(next) * num_channels_ * sizeof(int16_t);
    // (Unrolled: the loop's own instructions would outnumber the hints.)
#if defined(__clang__)
#pragma clang loop unroll_count(8)
#else
#pragma GCC unroll 8
#endif
    for (size_t b = 0; b < ahead_bytes; b += 64) __builtin_prefetch(ahead + b);
    FeedBrisktoneDownConverter(state->converter, samples, num_channels_,
                               position, take);
    position += take;
    for (;;) {
      float* block = state->block + 2 * (n - state->missing);
      state->missing -=
          DrainBrisktoneDownConverter(state->converter, block, state->missing);
      if (state->missing > 0) break;
      const BrisktonePowers powers = CorrelateBrisktoneBlockPowers(
          filter_, state->block, state->scratch, state->power);
      const float block_score = UpdateBrisktonePeakTrackerPowers(
          state->tracker, powers, state->power);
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
  return GetBrisktoneDownConverterSetup(state_->converter);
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
