// DSSS token receiver.
//
// The decoder takes blocks of interleaved float samples at the microphone's
// rate, mixes the channels down (their sum), shifts the carrier to zero
// frequency, resamples to the modem's complex baseband and smooths it, keeps
// a bounded history and scores every baseband position for the presence of
// the spreading code. GetToken then picks the frame starts that repeat at the
// frame period, demodulates the symbol of each such frame with Doppler and
// phase correction, and lets the token selector choose the most likely
// tokens.
//
// Streaming contract: ProcessSamples consumes the whole block; nothing of
// the audio is returned. The history is bounded by max_buffer_samples()
// samples at the received rate: older whole frames of baseband data and
// scores are dropped as needed, and a block that alone exceeds the bound
// restarts the stream and keeps only its last max_buffer_samples() frames.
// Blocks of at most GetMaxSafeInputSize() interleaved samples never cut a
// token at the block boundary. No step depends on the overall amplitude
// scale. Positions reported by GetToken count from the last Initialize.
//
// Life cycle: construct (not initialised; ProcessSamples, GetToken and
// DetectBroadcaster only log an error) -> Initialize (may be called again at
// any time to restart) -> ProcessSamples / GetToken / DetectBroadcaster /
// WipeInternalData in any order.
//
// Threads: one object is used by one thread at a time (its calls share
// scratch buffers and history); distinct objects share no mutable state, so
// different objects may run on different threads at once.
#ifndef AUDIO_ONDELNET_ONDELNET_DECODER_H_
#define AUDIO_ONDELNET_ONDELNET_DECODER_H_

#include <complex>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "audio/dsp/rational_factor_resampler.h"
#include "audio/dsp/signal_vector_util.h"
#include "audio/ondelnet/acquisition_scorer.h"
#include "audio/ondelnet/frame_period_tracker.h"
#include "audio/ondelnet/dtmf/token_selector.h"
#include "audio/ondelnet/ondelnet_params.h"
#include "audio/ondelnet/ondelnet_util.h"
#include "audio/ondelnet/stream_buffer.h"
#include "audio/ondelnet/symbol_wave_coder.h"
#include "audio/ondelnet/token_list_decoder.h"
#include "audio/ondelnet/token_symbol_converter.h"

namespace audio_ondelnet {

// What GetToken found.
struct DecodeResults {
  // Best first, as the token selector returns them, with their bytes filled
  // and start_symbol_index an index into |times| and |scores|: the frame
  // start where the token's start symbol was found.
  std::vector<TokenCandidate> token_candidates;
  // Seconds since Initialize of every frame start of the decoded group.
  std::vector<float> times;
  // Smoothed acquisition score at each of those frame starts.
  std::vector<float> scores;
  // Frame index within the group -> summed symbol scores of that index.
  std::map<int32_t, std::vector<float>> slot_scores;
  // The table the token selector folded the slot scores into.
  Eigen::MatrixXf scores_table;
};

class DsssDecoder {
 public:
  // Takes ownership of |symbol_wave_coder| (fatal when null), which fixes the
  // waveform; |params| fixes the receiver's choices. Invalid parameters are
  // fatal in the components built from them. Not initialised afterwards.
  DsssDecoder(std::unique_ptr<SymbolWaveCoder> symbol_wave_coder,
              const DsssDecoderParams& params);
  virtual ~DsssDecoder();
  DsssDecoder(const DsssDecoder&) = delete;
  DsssDecoder& operator=(const DsssDecoder&) = delete;

  // Starts a new stream of |num_channels| (>= 1) interleaved channels at
  // |received_sample_rate| (> 0) Hz; anything else is fatal.
  void Initialize(int num_channels, float received_sample_rate);

  // The same, with the stream's baseband positions starting at
  // |first_baseband_position| (>= 0) instead of 0, as a stream that has run
  // that long would have them (reported times grow by the same offset).
  // Positions are 64-bit, so decoding never stops; this lets a test decode
  // across a counter limit without days of audio.
  void Initialize(int num_channels, float received_sample_rate,
                  int64_t first_baseband_position);

  // Consumes a block of interleaved samples (num_channels() per frame; for
  // more than one channel the length must be a multiple of it, else fatal).
  void ProcessSamples(const std::vector<float>& received_samples);

  // Searches the whole history for tokens. Returns true when at least one
  // candidate was found; fills |decode_results| (required) whenever the
  // decoder is initialised.
  bool GetToken(DecodeResults* decode_results);

  // The message bytes of the likeliest tokens of the group that GetToken
  // put into |results| (its slot scores), likeliest first, for a caller that
  // checks each (receiver_options.crc_list_decoding; see
  // token_list_decoder.h). Replaces |tokens| (required); empty when the
  // group does not look like one token.
  void ListLikelyTokens(const DecodeResults& results,
                        std::vector<std::vector<uint8_t>>* tokens) const;

  // True when the normalised broadcaster score of the last detection window
  // reaches the broadcaster threshold.
  bool DetectBroadcaster();

  // Replaces the receiver options of params(); takes effect from the next
  // GetToken on. The stream and its history stay.
  void SetReceiverOptions(const ReceiverOptions& options);

  // Overwrites all audio-derived data held with zeros; stream positions,
  // counters and the oscillator stay. Allowed before Initialize.
  void WipeInternalData();

  // Interleaved samples one ProcessSamples call can take without cutting a
  // token: (max_buffer_samples() - token_samples()) * num_channels().
  int GetMaxSafeInputSize() const;

  // Copies the saved mono input (the last 30 s) into |dest|. Only with
  // save_received_samples; otherwise logs an error and leaves |dest| alone.
  void GetReceivedSamples(std::vector<float>* dest) const;

  // Construction and stream figures, for callers and tests.
  const SymbolWaveCoder& symbol_wave_coder() const {
    return *symbol_wave_coder_;
  }
  const DsssDecoderParams& params() const { return params_; }
  float max_frequency_offset() const { return max_frequency_offset_; }
  const std::vector<float>& acquisition_frequencies() const {
    return acquisition_frequencies_;
  }
  const std::vector<float>& demodulation_frequencies() const {
    return demodulation_frequencies_;
  }
  const ComplexMatrix& demodulation_phasors() const {
    return demodulation_phasors_;
  }
  int phasor_decimation() const { return phasor_decimation_; }
  int extended_size() const { return extended_size_; }
  int pad_before() const { return pad_before_; }
  int baseband_frame_size() const { return baseband_frame_size_; }
  float baseband_sample_rate() const { return baseband_sample_rate_; }
  int max_buffer_samples() const { return max_buffer_samples_; }
  int token_samples() const { return token_samples_; }
  int num_channels() const { return num_channels_; }
  float received_sample_rate() const { return received_sample_rate_; }
  int64_t num_received_samples() const { return num_received_samples_; }
  const AcquisitionScorer& acquisition_scorer() const {
    return *acquisition_scorer_;
  }
  // Held history: baseband samples, acquisition scores, cached frames.
  int baseband_buffer_size() const { return baseband_buffers_[0].Size(); }
  int acquisition_scores_size() const { return acquisition_scores_.Size(); }
  int64_t baseband_num_discarded() const {
    return baseband_buffers_[0].NumDiscarded();
  }
  int symbol_score_cache_size() const {
    return static_cast<int>(symbol_score_cache_.size());
  }
  int received_samples_size() const { return received_samples_.Size(); }

  // Symbol scores of one extended frame of extended_size() baseband samples
  // whose central frame starts pad_before() samples in: despread, estimate
  // the Doppler shift on the decimated window, correct frequency and carrier
  // phase, and project the real part on every symbol tone. Works in the
  // decoder's scratch space, so calls must not overlap.
  void ComputeSymbolScores(Span<const float> baseband_real_extended_frame,
                           Span<const float> baseband_imaginary_extended_frame,
                           std::vector<float>* symbol_scores) const;

 private:
  // Mixes, resamples, filters and appends one mono block.
  void AddMonoSamples(const float* samples, int num_samples);
  // The frame period tracker, built on first use.
  FramePeriodTracker& FrameTracker();
  // Scores the baseband samples not yet scored.
  void UpdateAcquisitionScores();
  // Symbol scores of the frame starting at index |t| of the baseband
  // buffers, from the cache or computed; null when the history does not
  // hold the whole extended frame yet.
  const std::vector<float>* GetSymbolScores(int t);
  // The steps of ComputeSymbolScores, each on the scratch arrays below.
  // Despreads the extended frame (E samples of each part) into despread_*
  // and averages its windowed copy into decimated_.
  void DespreadAndDecimate(const float* real, const float* imaginary) const;
  // Index into demodulation_frequencies_ of the Doppler shift that fits
  // decimated_ best.
  int FindDopplerIndex() const;
  // Central frame of despread_* corrected for the shift of demodulation
  // frequency |doppler_index| and for the carrier phase; its real part into
  // real_part_.
  void CorrectCentralFrame(int doppler_index) const;
  // The correcting oscillator of demodulation frequency |doppler_index|
  // over a frame (F real parts, then F imaginary parts), made on first use.
  const std::vector<float>& CorrectionPhasors(int doppler_index) const;
  // real_part_ projected on every symbol tone.
  void ProjectOnTones(std::vector<float>* symbol_scores) const;

  std::unique_ptr<SymbolWaveCoder> symbol_wave_coder_;
  DsssDecoderParams params_;
  TokenSelector token_selector_;
  std::unique_ptr<TokenSymbolConverter> token_symbol_converter_;
  int baseband_frame_size_;       // F, baseband samples per frame
  float baseband_sample_rate_;    // Hz, sample_rate / decimation factor
  float max_frequency_offset_;    // cycles per frame covered by the search
  std::vector<float> acquisition_frequencies_;  // cycles per frame
  int phasor_decimation_;         // q, averaging factor of the Doppler search
  int extended_size_;             // E, samples of an extended frame
  int pad_before_;                // samples taken before a frame
  std::vector<float> padded_code_;               // E code samples
  std::vector<float> demodulation_frequencies_;  // cycles per frame
  ComplexMatrix demodulation_phasors_;           // K x (E / q)
  std::vector<float> extended_window_;           // E, sin(i pi / E)
  std::vector<float> tones_;  // baseband tones, alphabet x F, row-major
  std::vector<float> grouped_tones_;  // the same as ToneQuadSums reads them
  StreamBuffer<float> received_samples_;  // saved mono input, if asked for
  std::complex<float> oscillator_step_;    // down-conversion step per sample
  std::complex<float> oscillator_phasor_;  // current oscillator value
  std::unique_ptr<audio_dsp::RationalFactorResampler<std::complex<float>>>
      baseband_resampler_;
  audio_dsp::FirFilter<std::complex<float>> baseband_filter_;
  StreamBuffer<float> baseband_buffers_[2];  // real, imaginary baseband
  std::unique_ptr<AcquisitionScorer> acquisition_scorer_;
  StreamBuffer<float> acquisition_scores_;   // one per baseband position
  // Absolute frame start -> symbol scores of that frame.
  std::map<int64_t, std::vector<float>> symbol_score_cache_;
  // Smoothing and grouping under Doppler; built when the option is first
  // used (receiver_options.track_frame_period).
  std::unique_ptr<FramePeriodTracker> frame_period_tracker_;
  int64_t num_received_samples_;  // mono samples accepted since Initialize
  int num_scored_samples_;        // baseband samples given to the scorer
  int max_buffer_samples_;        // longest history, received-rate samples
  int token_samples_;             // one token at the received rate
  float received_sample_rate_;    // Hz
  float resampling_ratio_;        // received rate / baseband rate
  int num_channels_;              // interleaved channels per frame
  bool initialized_;              // Initialize has been called

  // Scratch space reused by every block, so streaming does not allocate
  // once the block sizes have been seen.
  std::vector<float> mono_;
  std::vector<std::complex<float>> mixed_;
  std::vector<std::complex<float>> baseband_;
  std::vector<float> baseband_part_;
  std::vector<float> new_scores_;
  std::vector<float> smoothed_scores_;
  std::vector<float> smoothing_along_;    // scratch of the peak filter
  std::vector<double> smoothing_totals_;  // scratch of the peak filter
  std::vector<float> tracked_scores_;  // raw scores for the tracker
  std::vector<int> peak_times_;        // peaks, and the same on the grid
  std::vector<int> grid_times_;        // of the tracked frame period
  std::vector<float> frame_peaks_;     // raw peak of each group member
  std::vector<int> frame_indices_;     // frame index of each group member
  std::vector<bool> signal_frames_;    // members that give symbol scores
  // Demodulation scratch of ComputeSymbolScores, sized at construction.
  // Mutable: it holds nothing between calls.
  mutable std::vector<float> despread_real_;       // E, despread frame
  mutable std::vector<float> despread_imaginary_;  // E
  mutable std::vector<float> windowed_real_;       // E, times the window
  mutable std::vector<float> windowed_imaginary_;  // E
  mutable std::vector<std::complex<float>> decimated_;  // E / q block means
  mutable Eigen::VectorXcf doppler_products_;  // phasor rows times decimated_
  mutable std::vector<float> corrected_real_;       // F, Doppler corrected
  mutable std::vector<float> corrected_imaginary_;  // F
  mutable std::vector<float> real_part_;  // F, after the phase correction
  mutable std::vector<float> tone_quad_sums_;  // ToneQuadSums output
  // CorrectionPhasors of each demodulation frequency (empty until used).
  mutable std::vector<std::vector<float>> correction_phasors_;
};

}  // namespace audio_ondelnet

#endif  // AUDIO_ONDELNET_ONDELNET_DECODER_H_
