// Scores every frame position of a complex baseband signal for the presence
// of the spreading code.
//
// Each frame of F samples is correlated with the code in M chunks; the chunk
// results are combined by a small discrete Fourier sum over a grid of K
// frequency offsets (cycles per frame), so that a transmitter moving relative
// to the microphone (a slowly rotating carrier phase) still gives a peak. The
// best power over the grid is divided by a running noise level: the mean power
// per frequency bin, smoothed by two cascaded one-pole filters of coefficient
// alpha and aligned in time by their delay D.
//
// Streaming contract of ComputeScores: the input is the real and imaginary
// baseband samples as they arrive, in any block sizes. Scores come out in the
// order of frame positions, one per baseband sample; the first score after
// Reset belongs to the frame starting at the first sample received, and the
// score of the frame starting at sample j is emitted once sample j + F - 1 + D
// has been received (the first D scored positions emit nothing). Between calls
// the scorer keeps the last F - 1 unconsumed samples of each component, the
// powers of recent positions (for the noise delay and the broadcaster window)
// and the smoother state.
//
// Two forms compute the same scores: ComputeScoresDirect applies ScoreFrame to
// every position (about F + 4KM multiply-adds each); ComputeScores scores up
// to 512 positions at once with the vector kernel of acquisition_kernels.h,
// each chunk correlation as a block FIR over a tile of positions (four
// vectors of the widest unit), and the frequency sums of a grid symmetric
// about zero two conjugate rows at a time (half the products). Both sum in
// the same order, so they agree within float rounding (fused multiply-adds
// where the unit has them); the batched scores do not depend on the block
// sizes.
#ifndef AUDIO_ONDELNET_ACQUISITION_SCORER_H_
#define AUDIO_ONDELNET_ACQUISITION_SCORER_H_

#include <cstdint>
#include <vector>

#include "audio/ondelnet/acquisition_kernels.h"
#include "audio/ondelnet/circular_array.h"
#include "audio/ondelnet/stream_buffer.h"

namespace audio_ondelnet {

class AcquisitionScorer {
 public:
  // code: the spreading code at the baseband rate, one value per sample of a
  //   frame; its length is the frame size F (> 0).
  // frequencies: K frequency offsets in cycles per frame.
  // num_chunks: M > 0 chunks per frame; the last chunk must not be empty,
  //   i.e. F > (M - 1) * ceil(F / M).
  // detection_window_length: broadcaster window in samples (raised to 2F - 1).
  // noise_smoothing_width: sigma of the noise smoother in samples (> 0).
  // Invalid arguments are fatal. The scorer starts Reset.
  AcquisitionScorer(const std::vector<float>& code,
                    const std::vector<float>& frequencies, int num_chunks,
                    int detection_window_length, float noise_smoothing_width);
  AcquisitionScorer(const AcquisitionScorer&) = delete;
  AcquisitionScorer& operator=(const AcquisitionScorer&) = delete;

  // Consumes all of the new samples (equal lengths, else fatal) and replaces
  // |acquisition_scores| with the scores that became ready, in position order.
  void ComputeScores(Span<const float> baseband_real_signal,
                     Span<const float> baseband_imaginary_signal,
                     std::vector<float>* acquisition_scores);

  // Same contract and scores as ComputeScores, one ScoreFrame per position.
  // The reference the batched form is measured against.
  void ComputeScoresDirect(Span<const float> baseband_real_signal,
                           Span<const float> baseband_imaginary_signal,
                           std::vector<float>* acquisition_scores);

  // Power per frequency of one frame of F samples: |sum_u P(k,u) c_u|^2 with
  // c_u the correlation of chunk u. |output| is resized to K.
  void ScoreFrame(Span<const float> baseband_frame_real,
                  Span<const float> baseband_frame_imaginary,
                  std::vector<float>* output);

  // Scores the frame at the read position (one full frame must be held),
  // stores its powers, updates the noise level and returns the normalised
  // score of the frame D positions earlier. Does not advance the read
  // position.
  float ScoreNextShift();

  // Broadcaster score over the last detection window: the best power of one
  // frequency summed over the same phase of consecutive frames; divided by the
  // mean of those sums when |normalize|. 0 until more than
  // detection_window_size() - F positions have been scored.
  float GetBroadcasterScore(bool normalize) const;

  // Starts a new stream: counters and held samples to zero, every stored
  // power vector zeroed. The noise smoother is re-initialised once
  // noise_init_length() positions have been scored again.
  void Reset() { Reset(0); }
  // The same, with the position counter starting at |first_position| (>= 0)
  // instead of 0, as if that many positions had been scored before: the
  // scores are the same as after Reset(). Positions are 64-bit, so a stream
  // can run for any time; this lets a test start one next to a limit.
  void Reset(int64_t first_position);

  // Zeroes the held samples and stored powers; counters and positions stay.
  void Wipe();

  int frame_size() const { return frame_size_; }
  int num_frequencies() const { return num_frequencies_; }
  int num_chunks() const { return num_chunks_; }
  int detection_window_size() const { return detection_window_size_; }
  int detection_num_frames() const { return detection_num_frames_; }
  int detection_num_shifts() const { return detection_num_shifts_; }
  int chunk_size() const { return chunk_size_; }
  int last_chunk_size() const { return last_chunk_size_; }
  int noise_delay() const { return noise_delay_; }
  float noise_alpha() const { return noise_alpha_; }
  int noise_init_length() const { return noise_init_length_; }
  // Position counter: first_position of the last Reset plus the positions
  // scored since.
  int64_t num_shifts_scored() const { return num_shifts_scored_; }
  int ring_capacity() const { return frame_maxima_.Capacity(); }

 private:
  // Positions scored per batch of the vector kernel (a multiple of every
  // kernel tile), and the stride of the batch arrays, which hold a partial
  // tile's slack.
  static constexpr int kBatchSize = 512;
  static constexpr int kBatchStride = kBatchSize + kMaxScorerTile;

  // Keeps the sum and the largest of the powers of position
  // num_shifts_scored_ (whose powers the caller stores), runs the noise
  // smoother, advances the counter and returns the score.
  float FinishShift(float power_sum, float power_max);
  // FinishShift for the |count| positions of the batch arrays, appending
  // the scores that ComputeScores returns.
  void FinishBatch(int count, std::vector<float>* acquisition_scores);
  // Stores the K powers of position |n| into the ring.
  void StoreFramePowers(int64_t n, const float* powers);
  // Stores the powers of the |count| positions from |first| held in
  // batch_powers_ into the ring.
  void StoreBatchPowers(int64_t first, int count);
  // Ring row of frequency k, and the column of position n.
  float* RingRow(int k) {
    return frame_scores_.data() + static_cast<size_t>(k) * ring_capacity();
  }
  const float* RingRow(int k) const {
    return frame_scores_.data() + static_cast<size_t>(k) * ring_capacity();
  }
  int RingColumn(int64_t n) const {
    return static_cast<int>(n & (ring_capacity() - 1));
  }
  // Positions scored since the last Reset.
  int64_t ShiftsSinceReset() const { return num_shifts_scored_ - first_shift_; }
  // Powers of the |count| positions starting at read_position_, with their
  // sums and maxima, by the vector kernel: into the ring's columns of those
  // positions when it can (returns true), else into batch_powers_
  // (frequency-major, K rows of kBatchStride positions).
  bool ComputeBatchPowers(int count);
  // Copies input into the windows from |*consumed| on, until the input ends
  // or the windows are full.
  void FillWindows(Span<const float> real, Span<const float> imaginary,
                   size_t* consumed);
  // Moves the unconsumed samples to the front of the windows.
  void CompactWindows();
  int HeldFrames() const;

  int frame_size_;              // F, samples per frame and code length
  int num_frequencies_;         // K
  int num_chunks_;              // M
  int detection_window_size_;   // samples in the broadcaster window
  int detection_num_frames_;    // frames summed per broadcaster phase
  int detection_num_shifts_;    // phases searched by the broadcaster score
  int chunk_size_;              // samples per chunk but the last
  int last_chunk_size_;         // samples in the last chunk
  std::vector<float> code_;     // F code samples; chunk u starts at u * chunk_size_
  std::vector<float> phasor_real_;       // K x M, exp(2 pi i f_k u / M), real
  std::vector<float> phasor_imaginary_;  // K x M, imaginary parts
  bool symmetric_grid_;         // rows k and K - 1 - k are conjugates
  bool unit_middle_row_;        // ScorerBatch::unit_middle_row
  int64_t num_shifts_scored_;   // position counter; ring counter
  int64_t first_shift_;         // the counter's value at the last Reset
  // Unconsumed samples of each component. They hold the last frame plus room
  // for one batch of new samples (F - 1 + kBatchSize), and kMaxScorerTile
  // slack samples that a partial tile may read but whose results are never
  // used.
  std::vector<float> real_window_;
  std::vector<float> imaginary_window_;
  int read_position_;           // start of the next frame to score
  int write_position_;          // where the next input sample goes
  std::vector<float> chunk_correlations_;  // 2 x M scratch of ScoreFrame
  // Scratch of the kernel: chunk correlations of one tile.
  std::vector<float> tile_correlations_;
  std::vector<float> batch_powers_;        // K x kBatchStride scratch
  std::vector<float> batch_power_sums_;    // kBatchStride scratch
  std::vector<float> batch_power_maxima_;  // kBatchStride scratch
  std::vector<float> frame_powers_;        // K scratch of ScoreNextShift
  int noise_delay_;             // D, samples
  float noise_alpha_;           // coefficient of each smoother stage
  float noise_stage1_;          // output of the first smoother stage
  float noise_level_;           // output of the second stage
  int noise_init_length_;       // positions averaged to start the smoother
  CircularArray<float> frame_maxima_;      // largest of each position's powers
  CircularArray<float> frame_power_sums_;  // sum of each position's powers
  // The powers of recent positions, frequency-major: K rows of
  // ring_capacity() positions, position n in column RingColumn(n), so that
  // a batch is stored as K contiguous runs.
  std::vector<float> frame_scores_;
};

}  // namespace audio_ondelnet

#endif  // AUDIO_ONDELNET_ACQUISITION_SCORER_H_
