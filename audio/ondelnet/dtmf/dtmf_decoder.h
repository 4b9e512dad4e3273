// Dual-tone token receiver.
//
// Streaming: ProcessSamples takes blocks of interleaved float samples at the
// capture rate, mixes the channels down (their mean), resamples to the plan's
// sample_rate when the capture rate differs, and runs one ToneStrengthFilter
// per tone. The decimated tone strengths (one per baseband_decimation_factor
// samples) go to one history buffer per tone; all buffers always have the
// same length, so an index is the same instant in each of them. The whole
// block is consumed. No step depends on the overall amplitude scale, so
// 16-bit PCM values may be passed unscaled.
//
// History: bounded by max_buffer_samples() samples at the capture rate
// (max_buffer_duration_in_seconds). Old history is dropped in whole symbols,
// so the symbol timing of what is kept does not move; a block that alone
// exceeds the bound restarts the stream and keeps only its last
// max_buffer_samples() frames. Blocks of at most GetMaxSafeInputSize()
// interleaved samples never cut a token at the block boundary.
//
// GetToken analyses the whole retained history without consuming it:
//  1. each tone's strength is divided by its own sliding peak level (window
//     tone_normalization_params.window_size symbols), blended with the
//     strongest tone's peak level, plus a floor;
//  2. the acquisition score of each instant is the tones_per_symbol-th
//     strongest tone over the smoothed mean of the weaker ones;
//  3. the symbol timing is the phase, within one symbol, where the score peaks
//     on average (first Fourier coefficient of the folded score);
//  4. at each symbol slot whose score (or that of both neighbours) reaches
//     acquisition_threshold, every symbol scores the weakest of its tones;
//  5. the token selector folds the slots by the token period and picks the
//     candidates, whose symbols become bytes;
//  6. a candidate whose value needs more bytes than a token is dropped, and
//     so is one whose repeated symbols do not dip between their centres
//     (where every symbol of a fading window falls silent): a tone pair
//     held on, as music's sustained chords are, or whose long run of one
//     symbol the folding stitched from scattered slots. Symbol 0 is the plan's two
//     lowest tones and the all-zero token's CRC is 0, so a held chord on
//     them would otherwise pass as a token with a good CRC.
// A token stays findable until its samples leave the history. Repeated
// searches reuse the analysis of the instants that new and dropped audio did
// not touch; the results are the same as those of a first search.
//
// Life cycle: construct (not initialised; ProcessSamples and GetToken only
// log an error) -> Init (may be called again at any time to restart) ->
// ProcessSamples / GetToken / WipeInternalData in any order.
//
// Threads: one object is used by one thread at a time (its calls share
// scratch buffers and history); distinct objects share no mutable state, so
// different objects may run on different threads at once.
#ifndef AUDIO_ONDELNET_DTMF_DTMF_DECODER_H_
#define AUDIO_ONDELNET_DTMF_DTMF_DECODER_H_

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "Eigen/Core"
#include "audio/dsp/rational_factor_resampler.h"
#include "audio/ondelnet/dtmf/byte_symbol_converter.h"
#include "audio/ondelnet/dtmf/dtmf_encoder_params.h"
#include "audio/ondelnet/dtmf/token_selector.h"
#include "audio/ondelnet/dtmf/tone_strength_filter.h"
#include "audio/ondelnet/receiver_options.h"
#include "audio/ondelnet/stream_buffer.h"

namespace audio_ondelnet {

// Time-frequency normalisation of the tone strengths.
struct ToneNormalizationParams {
  ToneNormalizationParams()
      : window_size(11.0f),
        cross_frequency_weight(0.05f),
        division_floor(1.0f) {}

  float window_size;             // symbols; length of the peak-level window
  float cross_frequency_weight;  // share of the strongest tone's peak level
  float division_floor;          // added to every divisor
};

// The tone plan (shared with the encoder) and the receiver's choices.
struct DtmfDecoderParams : public DtmfEncoderParams {
  DtmfDecoderParams()
      : max_meters_per_second(1.0f),
        max_buffer_duration_in_seconds(3.0f),
        noise_estimate_filter_order(2),
        noise_estimate_filter_stddev(0.2f),
        acquisition_threshold(13.0f),
        max_candidates_rank(6),
        max_candidates_per_decode_token_call(2),
        token_threshold_factor(0.2f) {}

  // m/s; largest relative speed of sender and receiver. Widens the tone
  // filters by the Doppler shift.
  float max_meters_per_second;
  // s of received audio kept as history.
  float max_buffer_duration_in_seconds;
  ToneNormalizationParams tone_normalization_params;
  int32_t noise_estimate_filter_order;  // stages of the noise smoothing
  float noise_estimate_filter_stddev;   // symbols; width of that smoothing
  float acquisition_threshold;  // minimum score of a slot that is scored
  int32_t max_candidates_rank;  // token selector's max_candidates_rank
  // Token selector's max_candidates_to_return.
  int32_t max_candidates_per_decode_token_call;
  float token_threshold_factor;  // token selector's threshold factor
  ReceiverOptions receiver_options;  // all off; dtmf_common_tone_level
};

// What GetToken found.
struct DtmfDecodeResults {
  // Best first, with their bytes filled (exactly bytes_in_token each).
  std::vector<TokenCandidate> token_candidates;
  // The folded and pruned table the token selector left (alphabet rows,
  // token period columns); untouched when there was no history.
  Eigen::MatrixXf scores_table;
};

class DtmfDecoder {
 public:
  // Copies and validates |params|; every violation is fatal. Not initialised
  // afterwards.
  explicit DtmfDecoder(const DtmfDecoderParams& params);
  virtual ~DtmfDecoder();
  DtmfDecoder(const DtmfDecoder&) = delete;
  DtmfDecoder& operator=(const DtmfDecoder&) = delete;

  // Starts a new stream of |num_channels| (>= 1) interleaved channels at
  // |received_sample_rate| (> 0) Hz: empty history, reset filters, a fresh
  // resampler. Fatal on bad arguments.
  void Init(float received_sample_rate, int num_channels);

  // The same, with the tone strength positions (one per decimated sample)
  // starting at |first_position| (>= 0) instead of 0, as a stream that has
  // run that long would have them. Positions are 64-bit, so decoding never
  // stops; this lets a test decode across a counter limit without days of
  // audio.
  void Init(float received_sample_rate, int num_channels,
            int64_t first_position);

  // Consumes a block of interleaved samples, num_channels() per frame; for
  // more than one channel its length must be a multiple of that (fatal
  // otherwise).
  void ProcessSamples(const std::vector<float>& received_samples);

  // The tokens visible in the retained history, best first.
  DtmfDecodeResults GetToken();

  // Replaces the receiver options of params(); the next GetToken analyses
  // the whole history with them. The stream and its history stay.
  void SetReceiverOptions(const ReceiverOptions& options);

  // Overwrites all audio-derived data held with zeros and restarts the
  // stream with the same rate and channel count. Before the first Init it
  // only clears what is held and the decoder stays uninitialised.
  void WipeInternalData();

  // Interleaved samples one ProcessSamples call can take without dropping
  // input that a token may need: (max_buffer_samples() - token_samples()) *
  // num_channels(). 0 before the first Init.
  int GetMaxSafeInputSize() const;

  // Construction and stream figures, for callers and tests.
  const DtmfDecoderParams& params() const { return params_; }
  int num_frequencies() const { return num_frequencies_; }
  int frame_size() const { return frame_size_; }
  int samples_per_symbol() const { return samples_per_symbol_; }
  float symbol_duration() const { return symbol_duration_; }
  float decimated_sample_rate() const { return decimated_sample_rate_; }
  float tone_filter_bandwidth() const { return tone_filter_bandwidth_; }
  // Decimated samples of the peak-level window of GetToken.
  int max_filter_window_size() const;
  // Decimated samples; the standard deviation of the noise smoothing.
  float noise_filter_sigma() const;
  float received_sample_rate() const { return received_sample_rate_; }
  int num_channels() const { return num_channels_; }
  float resampling_ratio() const { return resampling_ratio_; }
  int token_samples() const { return token_samples_; }
  int max_buffer_samples() const { return max_buffer_samples_; }
  bool has_resampler() const { return received_resampler_ != nullptr; }
  bool initialized() const { return initialized_; }
  const std::vector<ToneStrengthFilter>& tone_filters() const {
    return tone_filters_;
  }
  // Decimated tone strengths held for tone |i|.
  const StreamBuffer<float>& tone_strength_buffer(int i) const {
    return tone_strength_buffers_.at(i);
  }
  int tone_strength_buffer_size() const { return tone_strength_buffer_size_; }

 private:
  // Bounds the history for one block (restarting on a block that alone is
  // too long), then filters it.
  void ProcessBlock(Span<const float> received_samples);
  // Down-mixes, resamples and filters one block whose history has already
  // been bounded.
  void FilterBlock(Span<const float> received_samples);
  // Per-instant values of the analysis, one row per tone, aligned with the
  // tone-strength buffers. Rows keep a common stride so that new instants
  // can be appended and old ones dropped without re-laying out the rows.
  class HistoryRows {
   public:
    explicit HistoryRows(int rows) : rows_(rows) {}
    // Keeps the first min(length(), length) values of every row.
    void Resize(int length);
    // Drops the first |count| (<= length()) values of every row; nothing
    // moves until a later Resize runs out of room.
    void DropFront(int count);
    // Overwrites all storage with zeros; the length stays.
    void Wipe();
    float* row(int r) {
      return data_.data() + static_cast<size_t>(r) * stride_ + offset_;
    }
    const float* row(int r) const {
      return data_.data() + static_cast<size_t>(r) * stride_ + offset_;
    }
    int length() const { return length_; }
    // Distance between the starts of two rows.
    int stride() const { return stride_; }

   private:
    int rows_;                 // number of rows
    int length_ = 0;           // values per row
    int offset_ = 0;           // start of every row within its storage
    int stride_ = 0;           // storage per row, >= offset_ + length_
    std::vector<float> data_;  // rows_ x stride_
  };
  // Tones x instants view of the tone scores.
  using ToneScores =
      Eigen::Map<const Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic,
                                     Eigen::RowMajor>,
                 0, Eigen::OuterStride<>>;

  // Steps 1 and the per-instant part of 2 of GetToken: peak levels, tone
  // scores, top tone and unsmoothed noise of every instant. Instants whose
  // inputs have not changed since the last call keep their values (the
  // results are the same bits as a full recomputation).
  void UpdateToneScores();
  // The same for the instants [begin, end) of the current history.
  void ScoreInstants(int begin, int end);
  // Step 2: acquisition score of every instant.
  void ComputeAcquisitionScores(const ToneScores& tone_scores,
                                std::vector<float>* acquisition_scores);
  // Step 3: instant within a symbol where the acquisition score peaks.
  int EstimateSymbolPhase(const std::vector<float>& acquisition_scores) const;
  // Step 4: per-symbol scores of every slot that is strong enough.
  void ComputeSlotScores(const ToneScores& tone_scores,
                         const std::vector<float>& acquisition_scores,
                         int phase,
                         std::map<int, std::vector<float>>* slot_scores) const;

  // Whether the repeated symbols of |candidate| (one found with |phase|
  // among |slot_scores|) are a tone pair that sounds on through the slot
  // boundaries, where every encoded symbol falls silent before the next, or
  // a long run of them that no stretch of the history holds as a run.
  bool HeldThrough(const TokenCandidate& candidate,
                   const std::map<int, std::vector<float>>& slot_scores, int phase) const;

  DtmfDecoderParams params_;           // copy of the configuration
  ByteSymbolConverter converter_;      // message symbols -> token bytes
  TokenSelector token_selector_;       // slot scores -> candidates
  int32_t num_frequencies_;            // tones in the plan
  int32_t frame_size_;                 // samples per symbol at sample_rate
  int32_t samples_per_symbol_;         // decimated samples per symbol
  float symbol_duration_;              // s
  float decimated_sample_rate_;        // Hz of the tone strengths
  float tone_filter_bandwidth_;        // Hz, -3 dB of the tone smoothing
  float received_sample_rate_ = 0.0f;  // Hz, set by Init
  int32_t num_channels_ = 0;           // interleaved channels, set by Init
  float resampling_ratio_ = 0.0f;      // received samples per decimated one
  int32_t token_samples_ = 0;          // one token at the received rate
  int32_t max_buffer_samples_ = 0;     // history bound at the received rate
  // Capture rate -> sample_rate; null when the rates are equal.
  std::unique_ptr<audio_dsp::RationalFactorResampler<float>>
      received_resampler_;
  std::vector<ToneStrengthFilter> tone_filters_;            // one per tone
  std::vector<StreamBuffer<float>> tone_strength_buffers_;  // one per tone
  int32_t tone_strength_buffer_size_ = 0;  // common length of the buffers
  bool symbols_fade_ = true;  // the window fades each symbol in and out
  bool initialized_ = false;               // Init has been called

  // Scratch reused across blocks so that streaming does not allocate once
  // the largest block size has been seen.
  std::vector<float> mono_;         // down-mixed block
  std::vector<float> resampled_;    // block at sample_rate
  std::vector<float> tone_output_;  // one tone's new strengths
  // State of GetToken, kept so that repeated searches over a full history
  // do not allocate and recompute only what new or dropped audio changed.
  HistoryRows peak_rows_{0};     // sliding peak level per tone and instant
  HistoryRows score_rows_{0};    // tone scores per tone and instant
  HistoryRows instant_rows_{2};  // row 0: top tone score, row 1: noise mean
  bool analysis_valid_ = false;  // the rows describe the current stream
  int64_t analysis_base_ = 0;    // stream position of their instant 0
  int64_t analysis_end_ = 0;     // stream position after their last instant
  std::vector<float> window_output_;       // its peak levels
  std::vector<float> strongest_;           // largest peak level per instant
  std::vector<float> top_lists_;           // largest tone scores so far
  Eigen::ArrayXf first_;                   // largest tone score per instant
  Eigen::ArrayXf second_;                  // second largest per instant
  Eigen::ArrayXd total_;                   // sum of the tone scores
  std::vector<float> noise_;               // smoothed noise per instant
  std::vector<float> acquisition_scores_;  // per instant
};

}  // namespace audio_ondelnet

#endif  // AUDIO_ONDELNET_DTMF_DTMF_DECODER_H_
