/*
 * Scores each frame position of a baseband stream against a code: chunk correlations are combined
 * through phasors into one power per frequency, and the largest power is divided by a smoothed
 * noise level. ComputeScores works in batches, passing samples through FillWindows,
 * ComputeBatchPowers, FinishBatch and CompactWindows; ComputeScoresDirect does the same one
 * position at a time through ScoreNextShift. Both share the sample windows, the noise state and
 * rings indexed by absolute position, so a stream can span several calls until Reset.
 * GetBroadcasterScore afterwards sums the stored powers over several frames.
 */
#include "audio/ondelnet/acquisition_scorer.h"

#include <algorithm>
#include <cmath>

#include "audio/dsp/logging.h"
#include "audio/ondelnet/acquisition_kernels.h"
#include "audio/ondelnet/ondelnet_util.h"

namespace audio_ondelnet {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Coefficient and delay of the two cascaded one-pole filters that smooth the
// noise level with a width of sigma samples.
struct NoiseSmootherSetup {
  float alpha;
  // Lag of the smoothed noise, in positions; the peak power is held back by as many before the
  // division.
  int delay;
};

// Solves for the pole d of each filter from x = sigma^2 / 24. For sigma = 24, x is 24, r is 7 and
// d is 0.75, which gives alpha = 0.25 and a delay of 2 * 0.75 / 0.25 = 6 positions, the lag of
// both filters together.
NoiseSmootherSetup SetUpNoiseSmoother(float sigma) {
  // A non-positive width would divide by zero below.
  CHECK_GT(sigma, 0.0f);
  const double x = static_cast<double>(sigma) * sigma / 24.0;
  const double r = std::sqrt(2.0 * x + 1.0);
  const double d = (1.0 - r) / x + 1.0;
  // The delay is r - 1; clamp it so that an absurd width ends in the ring's
  // size check instead of an integer overflow.
  const double delay = std::min(std::round(2.0 * d / (1.0 - d)), 2e9);
  return {static_cast<float>(1.0 - d), static_cast<int>(delay)};
}

// The delay needs one slot more than its length, because the newest maximum is stored before the
// one noise_delay_ positions back is read. The cap at 2^30 + 1 keeps the result within an int.
int RingMinSize(int noise_delay, int detection_window_size,
                int noise_init_length) {
  const long long delay_slots = static_cast<long long>(noise_delay) + 1;
  return static_cast<int>(std::min<long long>(
      std::max<long long>({delay_slots, detection_window_size,
                           noise_init_length}),
      (1LL << 30) + 1));
}

}  // namespace

// Members are initialised in their order of declaration, so the window size, noise delay and
// start-up length must be declared before the rings, whose size is computed from them.
AcquisitionScorer::AcquisitionScorer(const std::vector<float>& code,
                                     const std::vector<float>& frequencies,
                                     int num_chunks,
                                     int detection_window_length,
                                     float noise_smoothing_width)
    : frame_size_(static_cast<int>(code.size())),
      num_frequencies_(static_cast<int>(frequencies.size())),
      num_chunks_(num_chunks),
      detection_window_size_(
          std::max(2 * frame_size_ - 1, detection_window_length)),
      detection_num_frames_(0),
      detection_num_shifts_(0),
      chunk_size_(0),
      last_chunk_size_(0),
      code_(code),
      num_shifts_scored_(0),
      first_shift_(0),
      read_position_(0),
      write_position_(0),
      noise_delay_(SetUpNoiseSmoother(noise_smoothing_width).delay),
      noise_alpha_(SetUpNoiseSmoother(noise_smoothing_width).alpha),
      noise_stage1_(0.0f),
      noise_level_(0.0f),
      noise_init_length_(std::max(noise_delay_, 10)),
      frame_maxima_(RingMinSize(noise_delay_, detection_window_size_,
                                noise_init_length_)),
      frame_power_sums_(frame_maxima_.Capacity()) {
  CHECK_GT(num_chunks_, 0);
  // An empty code leaves no frame to score (and nothing to divide by below).
  CHECK_GT(frame_size_, 0);
  // A frame of 100 and a window of 450 give (450 - 100 + 1) / 100 = 3 frames and 450 - 300 + 1 =
  // 151 shifts. The window is at least 2F - 1 long, so there is at least one frame, and the
  // rounding down leaves between F and 2F - 1 shifts.
  detection_num_frames_ =
      (detection_window_size_ - frame_size_ + 1) / frame_size_;
  detection_num_shifts_ =
      detection_window_size_ - frame_size_ * detection_num_frames_ + 1;
  CHECK_GE(detection_num_frames_, 1);
  CHECK_GE(detection_num_shifts_, frame_size_);

  // Rounding up makes the last chunk the short one: 10 samples in 4 chunks give 3, 3, 3 and 1. In
  // 6 chunks of 2 the last would get 10 - 10 = 0 samples, which the check below refuses.
  chunk_size_ = static_cast<int>(std::ceil(static_cast<float>(frame_size_) /
                                           static_cast<float>(num_chunks_)));
  last_chunk_size_ = frame_size_ - (num_chunks_ - 1) * chunk_size_;
  // With too many chunks for the frame the last one would be empty or of
  // negative length; such a set-up cannot be scored as intended.
  CHECK_GT(last_chunk_size_, 0);

  ComplexMatrix phasors;
  ComputePhasorMatrix(frequencies, num_chunks_, &phasors,
                      2.0 * kPi / num_chunks_);
  // Row k starts at k * num_chunks_ in both arrays, the layout ScoreFrame and the batch kernel
  // index by.
  phasor_real_.resize(num_frequencies_ * num_chunks_);
  phasor_imaginary_.resize(num_frequencies_ * num_chunks_);
  for (int k = 0; k < num_frequencies_; ++k) {
    for (int u = 0; u < num_chunks_; ++u) {
      phasor_real_[k * num_chunks_ + u] = phasors(k, u).real();
      phasor_imaginary_[k * num_chunks_ + u] = phasors(k, u).imag();
    }
  }

  // A grid symmetric about zero (as GenerateFrequencies makes it) has
  // exactly conjugate phasor rows in pairs, which the batched form exploits.
  symmetric_grid_ = true;
  for (int k = 0; k < num_frequencies_ && symmetric_grid_; ++k) {
    // With an odd count the middle row is its own partner, so its frequency must be zero to pass.
    // The comparisons are exact because the paired kernel reads only the partner's phasors and
    // derives row k from them; a nearly symmetric grid would get wrong powers.
    const int partner = num_frequencies_ - 1 - k;
    symmetric_grid_ = frequencies[k] == -frequencies[partner];
    for (int u = 0; u < num_chunks_ && symmetric_grid_; ++u) {
      symmetric_grid_ = phasor_real_[k * num_chunks_ + u] ==
                            phasor_real_[partner * num_chunks_ + u] &&
                        phasor_imaginary_[k * num_chunks_ + u] ==
                            -phasor_imaginary_[partner * num_chunks_ + u];
    }
  }

  // The kernel's shortcut for this row never reads its phasors, so each must equal 1 + 0i exactly.
  unit_middle_row_ = symmetric_grid_ && num_frequencies_ % 2 == 1;
  const int middle = num_frequencies_ / 2;
  for (int u = 0; u < num_chunks_ && unit_middle_row_; ++u) {
    unit_middle_row_ = phasor_real_[middle * num_chunks_ + u] == 1.0f &&
                       phasor_imaginary_[middle * num_chunks_ + u] == 0.0f;
  }

  // F - 1 + kBatchSize samples hold exactly kBatchSize frame positions. The extra tile is readable
  // slack, since the kernel loads whole tiles past the last position.
  const int window_size = frame_size_ - 1 + kBatchSize + kMaxScorerTile;
  real_window_.assign(window_size, 0.0f);
  imaginary_window_.assign(window_size, 0.0f);
  chunk_correlations_.assign(2 * num_chunks_, 0.0f);
  tile_correlations_.assign(2 * num_chunks_ * kMaxScorerTile, 0.0f);
  // One row of kBatchStride powers per frequency; a row must have room for the batch rounded up to
  // a whole tile.
  batch_powers_.assign(kBatchStride * num_frequencies_, 0.0f);
  batch_power_sums_.assign(kBatchStride, 0.0f);
  batch_power_maxima_.assign(kBatchStride, 0.0f);
  frame_powers_.assign(num_frequencies_, 0.0f);
  // The cast comes before the multiplication so that rows times capacity is not computed in int.
  frame_scores_.assign(static_cast<size_t>(num_frequencies_) * ring_capacity(),
                       0.0f);
  Reset();
}

// Starts a new stream whose first frame position has the given absolute number. Samples still
// waiting in the windows are dropped by zeroing the positions. The noise stages need no clearing,
// because FinishShift overwrites both at the end of the start-up before it uses them.
void AcquisitionScorer::Reset(int64_t first_position) {
  CHECK_GE(first_position, 0);
  num_shifts_scored_ = first_position;
  first_shift_ = first_position;
  read_position_ = 0;
  write_position_ = 0;
  std::fill(frame_scores_.begin(), frame_scores_.end(), 0.0f);
  std::fill(frame_maxima_.begin(), frame_maxima_.end(), 0.0f);
  std::fill(frame_power_sums_.begin(), frame_power_sums_.end(), 0.0f);
}

// Zeroes the held samples and stored powers but leaves the positions and the shift count alone;
// restarting the stream is Reset's job.
void AcquisitionScorer::Wipe() {
  std::fill(real_window_.begin(), real_window_.end(), 0.0f);
  std::fill(imaginary_window_.begin(), imaginary_window_.end(), 0.0f);
  std::fill(frame_scores_.begin(), frame_scores_.end(), 0.0f);
  std::fill(frame_maxima_.begin(), frame_maxima_.end(), 0.0f);
  std::fill(frame_power_sums_.begin(), frame_power_sums_.end(), 0.0f);
}

// Computes the powers of a single frame. It uses chunk_correlations_ as scratch, real parts in the
// first M entries and imaginary parts in the next M, and leaves the rings and noise state
// untouched.
void AcquisitionScorer::ScoreFrame(Span<const float> baseband_frame_real,
                                   Span<const float> baseband_frame_imaginary,
                                   std::vector<float>* output) {
  CHECK(baseband_frame_real.size() == static_cast<size_t>(frame_size_));
  CHECK(baseband_frame_imaginary.size() == static_cast<size_t>(frame_size_));
  CHECK(output);
  const int m = num_chunks_;
  for (int u = 0; u < m; ++u) {
    const int offset = u * chunk_size_;
    const int length = u < m - 1 ? chunk_size_ : last_chunk_size_;
    float re = 0.0f;
    float im = 0.0f;
    for (int j = offset; j < offset + length; ++j) {
      re += baseband_frame_real[j] * code_[j];
      im += baseband_frame_imaginary[j] * code_[j];
    }
    chunk_correlations_[u] = re;
    chunk_correlations_[m + u] = im;
  }
  output->resize(num_frequencies_);
  for (int k = 0; k < num_frequencies_; ++k) {
    const float* pr = &phasor_real_[k * m];
    const float* pi = &phasor_imaginary_[k * m];
    float yr = 0.0f;
    float yi = 0.0f;
    for (int u = 0; u < m; ++u) {
      const float cr = chunk_correlations_[u];
      const float ci = chunk_correlations_[m + u];
      // Complex product of phasor and chunk sum: a phasor of i turns 3 + 4i into -4 + 3i. Only the
      // total over the chunks is squared, so chunks that the phasors bring into phase reinforce
      // each other.
      yr += pr[u] * cr - pi[u] * ci;
      yi += pr[u] * ci + pi[u] * cr;
    }
    (*output)[k] = yr * yr + yi * yi;
  }
}

// Needs a full frame at read_position_. The shift count advances here through FinishShift, but
// moving read_position_ on is left to the caller.
float AcquisitionScorer::ScoreNextShift() {
  CHECK_GE(write_position_, read_position_ + frame_size_);
  ScoreFrame(Span<const float>(real_window_.data() + read_position_,
                               frame_size_),
             Span<const float>(imaginary_window_.data() + read_position_,
                               frame_size_),
             &frame_powers_);
  float power_sum = 0.0f;
  for (float p : frame_powers_) power_sum += p;
  const float power_max =
      frame_powers_.empty()
          ? 0.0f
          : *std::max_element(frame_powers_.begin(), frame_powers_.end());
  // Must come before FinishShift, which advances the number that selects the ring column.
  StoreFramePowers(num_shifts_scored_, frame_powers_.data());
  return FinishShift(power_sum, power_max);
}

void AcquisitionScorer::StoreFramePowers(int64_t n, const float* powers) {
  const int column = RingColumn(n);
  for (int k = 0; k < num_frequencies_; ++k) RingRow(k)[column] = powers[k];
}

void AcquisitionScorer::StoreBatchPowers(int64_t first, int count) {
  for (int k = 0; k < num_frequencies_; ++k) {
    const float* powers = &batch_powers_[k * kBatchStride];
    float* row = RingRow(k);
    // The run may wrap around the end of the ring once.
    for (int done = 0; done < count;) {
      const int column = RingColumn(first + done);
      // In a ring of 1024 columns, 10 positions from column 1020 are copied as a run of 4 and then
      // a run of 6 from column 0.
      const int run = std::min(count - done, ring_capacity() - column);
      std::copy(powers + done, powers + done + run, row + column);
      done += run;
    }
  }
}

// Records one position's sum and maximum and returns its score, which is 0 until the noise level
// exists. Callers drop the result while no more than noise_delay_ positions have been scored,
// because the delayed maximum would then lie before the stream.
float AcquisitionScorer::FinishShift(float power_sum, float power_max) {
  const int64_t n = num_shifts_scored_;
  const int64_t since_reset = n - first_shift_;
  const int k_count = num_frequencies_;
  frame_maxima_[n] = power_max;
  frame_power_sums_[n] = power_sum;

  float score = 0.0f;
  if (since_reset >= noise_init_length_ - 1) {
    if (since_reset == noise_init_length_ - 1) {
      // The mean power of the first positions; each position's sum was
      // formed over its K powers in frequency order.
      float total = 0.0f;
      for (int i = 0; i < noise_init_length_; ++i) {
        total += frame_power_sums_[first_shift_ + i];
      }
      const float noise = total / static_cast<float>(noise_init_length_ *
                                                      k_count);
      // Both stages start at the same mean, so the cascade begins settled instead of climbing from
      // zero.
      noise_stage1_ = noise;
      noise_level_ = noise;
    } else {
      const float mean = power_sum / static_cast<float>(k_count);
      // The second stage follows the value the first has just reached, so these two lines cannot
      // be swapped.
      noise_stage1_ += noise_alpha_ * (mean - noise_stage1_);
      noise_level_ += noise_alpha_ * (noise_stage1_ - noise_level_);
    }
    // The maximum from noise_delay_ positions ago lines up with the lagging noise level. The small
    // constant makes silence score 0 instead of dividing zero by zero.
    score = frame_maxima_[n - noise_delay_] / (noise_level_ + 1e-12f);
  }
  num_shifts_scored_ = n + 1;
  return score;
}

void AcquisitionScorer::FinishBatch(int count,
                                    std::vector<float>* acquisition_scores) {
  const float* sums = batch_power_sums_.data();
  const float* maxima = batch_power_maxima_.data();
  int b = 0;
  // The noise start-up, position by position.
  for (; b < count && ShiftsSinceReset() < noise_init_length_; ++b) {
    const float score = FinishShift(sums[b], maxima[b]);
    if (ShiftsSinceReset() > noise_delay_) {
      acquisition_scores->push_back(score);
    }
  }
  if (b == count) return;
  // Past it, FinishShift's smoothing step with the state in registers: the
  // same operations in the same order, and every score is kept (the noise
  // delay is at most the start-up length).
  const size_t old_size = acquisition_scores->size();
  // Appends rather than overwrites, because one ComputeScores call may finish several batches.
  acquisition_scores->resize(old_size + static_cast<size_t>(count - b));
  float* out = acquisition_scores->data() + old_size;
  const float divisor = static_cast<float>(num_frequencies_);
  const float alpha = noise_alpha_;
  const int delay = noise_delay_;
  float stage1 = noise_stage1_;
  float level = noise_level_;
  int64_t n = num_shifts_scored_;
  for (; b < count; ++b, ++n) {
    // Stored before the delayed read below, since a small smoothing width can round the delay to 0
    // and then both touch the same entry.
    frame_maxima_[n] = maxima[b];
    frame_power_sums_[n] = sums[b];
    const float mean = sums[b] / divisor;
    stage1 += alpha * (mean - stage1);
    level += alpha * (stage1 - level);
    *out++ = frame_maxima_[n - delay] / (level + 1e-12f);
  }
  // Written back so that the next batch, or a call of FinishShift, continues from here.
  noise_stage1_ = stage1;
  noise_level_ = level;
  num_shifts_scored_ = n;
}

// Number of complete frames in the windows: for a frame of 100, 99 samples hold none, 100 hold one
// and 150 hold 51.
int AcquisitionScorer::HeldFrames() const {
  return std::max(0, write_position_ - read_position_ - frame_size_ + 1);
}

// Appends as many samples as fit and advances consumed by that number. The two spans must be
// equally long, which the callers check, as the count is taken from the real one.
void AcquisitionScorer::FillWindows(Span<const float> real,
                                    Span<const float> imaginary,
                                    size_t* consumed) {
  // Leaves out the slack at the end of the windows, which only the kernel's whole tiles read.
  const int capacity = frame_size_ - 1 + kBatchSize;
  const size_t count = std::min(real.size() - *consumed,
                                static_cast<size_t>(capacity - write_position_));
  std::copy(real.data() + *consumed, real.data() + *consumed + count,
            real_window_.data() + write_position_);
  std::copy(imaginary.data() + *consumed,
            imaginary.data() + *consumed + count,
            imaginary_window_.data() + write_position_);
  write_position_ += static_cast<int>(count);
  *consumed += count;
}

// Moves the unread samples to the front. At most F - 1 remain after scoring, so the next fill has
// room for at least kBatchSize samples and the callers' loops make progress. The ranges may
// overlap, which std::copy allows when copying towards the front.
void AcquisitionScorer::CompactWindows() {
  if (read_position_ == 0) return;
  std::copy(real_window_.data() + read_position_,
            real_window_.data() + write_position_, real_window_.data());
  std::copy(imaginary_window_.data() + read_position_,
            imaginary_window_.data() + write_position_,
            imaginary_window_.data());
  write_position_ -= read_position_;
  read_position_ = 0;
}

// Returns whether the powers already lie in the ring; on false the caller must copy them there
// with StoreBatchPowers.
bool AcquisitionScorer::ComputeBatchPowers(int count) {
  // The kernel writes whole tiles, so up to kMaxScorerTile - 1 columns past
  // the batch. Into the ring directly when the batch does not wrap around
  // its end and those columns hold positions older than any the broadcaster
  // score reads; else into scratch, which StoreBatchPowers copies.
  const int column = RingColumn(num_shifts_scored_);
  // Rounds the batch up to whole tiles: 100 positions take 128 columns.
  const int tiles_end =
      column + (count + kMaxScorerTile - 1) / kMaxScorerTile * kMaxScorerTile;
  const bool into_ring =
      tiles_end <= ring_capacity() &&
      ring_capacity() - detection_window_size_ >= kMaxScorerTile;
  ScorerBatch batch;
  batch.real = real_window_.data() + read_position_;
  batch.imaginary = imaginary_window_.data() + read_position_;
  batch.count = count;
  batch.code = code_.data();
  batch.num_chunks = num_chunks_;
  batch.chunk_size = chunk_size_;
  batch.last_chunk_size = last_chunk_size_;
  batch.num_frequencies = num_frequencies_;
  batch.phasor_real = phasor_real_.data();
  batch.phasor_imaginary = phasor_imaginary_.data();
  batch.symmetric_grid = symmetric_grid_;
  batch.unit_middle_row = unit_middle_row_;
  batch.tile = tile_correlations_.data();
  batch.powers = into_ring ? RingRow(0) + column : batch_powers_.data();
  // The kernel writes frequency k at k * stride, so a stride of one ring row puts each frequency
  // in its own row at the same column.
  batch.stride = into_ring ? ring_capacity() : kBatchStride;
  // Sums and maxima go to scratch in both cases; FinishBatch enters them into their rings position
  // by position.
  batch.power_sums = batch_power_sums_.data();
  batch.power_maxima = batch_power_maxima_.data();
  ComputeScorerBatch(batch);
  return into_ring;
}

// Replaces the output with the scores this input completes; an unfinished frame waits for the next
// call. After a Reset, 200 samples with a frame of 100 and a delay of 6 complete 101 positions and
// give 95 scores.
void AcquisitionScorer::ComputeScores(Span<const float> baseband_real_signal,
                                      Span<const float> baseband_imaginary_signal,
                                      std::vector<float>* acquisition_scores) {
  if (baseband_real_signal.size() != baseband_imaginary_signal.size()) {
    LOG(WARNING) << "Baseband signal size mismatch: "
                 << baseband_real_signal.size() << " vs. "
                 << baseband_imaginary_signal.size();
  }
  CHECK(baseband_real_signal.size() == baseband_imaginary_signal.size());
  CHECK(acquisition_scores);
  acquisition_scores->clear();
  size_t consumed = 0;
  while (consumed < baseband_real_signal.size()) {
    FillWindows(baseband_real_signal, baseband_imaginary_signal, &consumed);
    const int count = HeldFrames();
    if (count > 0) {
      const bool stored = ComputeBatchPowers(count);
      // Taken before FinishBatch advances the count, as the copy below needs the batch's first
      // position.
      const int64_t first = num_shifts_scored_;
      FinishBatch(count, acquisition_scores);
      // Only the broadcaster score reads the stored powers, and not before
      // this call returns.
      if (!stored) StoreBatchPowers(first, count);
      read_position_ += count;
    }
    CompactWindows();
  }
}

void AcquisitionScorer::ComputeScoresDirect(
    Span<const float> baseband_real_signal,
    Span<const float> baseband_imaginary_signal,
    std::vector<float>* acquisition_scores) {
  CHECK(baseband_real_signal.size() == baseband_imaginary_signal.size());
  CHECK(acquisition_scores);
  acquisition_scores->clear();
  size_t consumed = 0;
  while (consumed < baseband_real_signal.size()) {
    FillWindows(baseband_real_signal, baseband_imaginary_signal, &consumed);
    while (write_position_ >= read_position_ + frame_size_) {
      const float score = ScoreNextShift();
      // ScoreNextShift has already counted this position, so the comparison matches the one in
      // FinishBatch.
      if (ShiftsSinceReset() > noise_delay_) {
        acquisition_scores->push_back(score);
      }
      ++read_position_;
    }
    CompactWindows();
  }
}

// For each shift and frequency, adds the powers of frames spaced one frame length apart and keeps
// the largest sum. It reads only the rings and leaves the stream state unchanged.
float AcquisitionScorer::GetBroadcasterScore(bool normalize) const {
  const int64_t n = num_shifts_scored_;
  const int f_size = frame_size_;
  // The oldest position read lies W - F + 1 back. For a frame of 100 and a window of 450 that is 1
  // + 150 + 2 * 100 = 351 positions, so 350 scored positions still return 0.
  if (ShiftsSinceReset() + f_size <= detection_window_size_) return 0.0f;
  const int k_count = num_frequencies_;
  float best = 0.0f;
  float total = 0.0f;
  std::vector<float> sums(k_count);
  for (int s = 0; s < detection_num_shifts_; ++s) {
    std::fill(sums.begin(), sums.end(), 0.0f);
    for (int f = 0; f < detection_num_frames_; ++f) {
      const int column = RingColumn(n - 1 - s - f * f_size);
      for (int k = 0; k < k_count; ++k) sums[k] += RingRow(k)[column];
    }
    for (int k = 0; k < k_count; ++k) {
      best = std::max(best, sums[k]);
      total += sums[k];
    }
  }
  if (!normalize) return best;
  // Mean over the visited positions of the power summed over all frequencies. If 3 frames and 5
  // frequencies had equal powers p, best would be 3p and this 5p, a score of 0.6.
  float denominator =
      total / static_cast<float>(detection_num_shifts_ * detection_num_frames_);
  // Keeps silence from dividing by zero.
  if (denominator < 1e-12f) denominator = 1e-12f;
  return best / denominator;
}

}  // namespace audio_ondelnet
