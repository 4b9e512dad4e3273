/*
 * Turns received audio into token candidates. ProcessSamples() mixes the carrier down to zero
 * frequency, resamples and filters the result into two baseband buffers (real and imaginary) and
 * extends a running history of acquisition scores. GetToken() smooths that history, groups its
 * peaks into trains of frame starts, demodulates the frames of one group and passes their symbol
 * scores to the token selector. Buffers and score history share one index origin, so whatever is
 * dropped from the front of one must be dropped from the others. Initialize() has to run before
 * either call, and again for a new stream.
 */
#include "audio/ondelnet/ondelnet_decoder.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "audio/dsp/box_filter.h"
#include "audio/dsp/logging.h"
#include "audio/dsp/sample_guard.h"
#include "audio/ondelnet/compute_buffer_truncation.h"
#include "audio/ondelnet/decoder_kernels.h"
#include "audio/ondelnet/decoding_group.h"
#include "audio/ondelnet/signal_frame_selector.h"

namespace audio_ondelnet {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kSpeedOfSound = 340.0;  // m/s
// Upper bound on the history kept when save_received_samples is set. At 48000 samples per second
// it is 1440000 mono samples.
constexpr float kSavedSecondsOfInput = 30.0f;
constexpr int kResamplerMaxDenominator = 2000;
// Half the width of a correlation peak, baseband samples (a chip is 5).
constexpr int kPeakHalfWidth = 2;

// x rounded to the nearest integer, halves away from zero.
int Nearest(float x) { return static_cast<int>(std::round(x)); }

// The last symbol of the alphabet serves as the spacer: with an alphabet of 33 it is symbol 32.
// ListLikelyTokens() passes the same value, so both must change together.
TokenSelectorParams MakeTokenSelectorParams(const SymbolWaveCoder& coder,
                                            const DsssDecoderParams& params) {
  TokenSelectorParams selector;
  selector.alphabet_size = coder.alphabet_size();
  selector.spacer = coder.alphabet_size() - 1;
  selector.symbols_in_token = params.symbols_in_token;
  selector.use_parity_symbol = params.use_parity_symbol;
  selector.max_candidates_rank = params.max_candidates_rank;
  selector.max_candidates_to_return = params.max_candidates_to_return;
  return selector;
}

std::vector<std::complex<float>> BasebandFilterTaps(
    const SymbolWaveCoder& coder, const DsssDecoderParams& params) {
  if (params.upper_sideband_only) {
    const SymbolWaveCoderParams& wave = coder.params();
    const int samples_per_chip =
        wave.upsampling_factor / wave.baseband_decimation_factor;
    return DesignSidebandFilter(params.sideband_filter_num_taps,
                                params.sideband_filter_margin,
                                static_cast<float>(samples_per_chip));
  }
  // A three-tap low-pass whose taps sum to 1, so a constant signal passes at full level while one
  // alternating in sign from sample to sample cancels.
  return {{0.25f, 0.0f}, {0.5f, 0.0f}, {0.25f, 0.0f}};
}

// Runs inside the initializer list because other initializers there dereference the coder; a check
// in the constructor body would come too late.
const SymbolWaveCoder& CheckedCoder(const SymbolWaveCoder* symbol_wave_coder) {
  return *CHECK_NOTNULL(symbol_wave_coder);
}

}  // namespace

// Prepares everything that depends only on the coder and the parameters: tone tables, windows,
// phasors and scratch. Whatever depends on the received rate waits for Initialize(), and
// initialized_ stays false until then.
DsssDecoder::DsssDecoder(std::unique_ptr<SymbolWaveCoder> symbol_wave_coder,
                         const DsssDecoderParams& params)
    : symbol_wave_coder_(std::move(symbol_wave_coder)),
      params_(params),
      token_selector_(
          MakeTokenSelectorParams(CheckedCoder(symbol_wave_coder_.get()), params)),
      token_symbol_converter_(std::make_unique<TokenSymbolConverter>(
          symbol_wave_coder_->params().bits_per_symbol)),
      baseband_frame_size_(symbol_wave_coder_->frame_size() /
                           symbol_wave_coder_->params()
                               .baseband_decimation_factor),
      baseband_sample_rate_(
          symbol_wave_coder_->params().sample_rate /
          static_cast<float>(
              symbol_wave_coder_->params().baseband_decimation_factor)),
      max_frequency_offset_(0.0f),
      phasor_decimation_(1),
      extended_size_(0),
      pad_before_(0),
      oscillator_step_(1.0f, 0.0f),
      oscillator_phasor_(1.0f, 0.0f),
      baseband_filter_(BasebandFilterTaps(*symbol_wave_coder_, params)),
      num_received_samples_(0),
      num_scored_samples_(0),
      max_buffer_samples_(0),
      token_samples_(0),
      received_sample_rate_(0.0f),
      resampling_ratio_(0.0f),
      num_channels_(0),
      initialized_(false) {
  const SymbolWaveCoder& coder = *symbol_wave_coder_;
  const int f = baseband_frame_size_;

  // Largest Doppler offset in cycles per frame, the unit of both frequency grids: the carrier's
  // cycles per frame times speed over the speed of sound. A carrier of 1000 cycles per frame at
  // 3.4 m/s gives 10.
  max_frequency_offset_ = static_cast<float>(coder.carrier_cycles_per_frame()) *
                          params_.max_meters_per_second /
                          static_cast<float>(kSpeedOfSound);

  GenerateFrequencies(params_.acquisition_frequency_step,
                      max_frequency_offset_, &acquisition_frequencies_);
  acquisition_scorer_ = std::make_unique<AcquisitionScorer>(
      coder.baseband_code(), acquisition_frequencies_,
      params_.acquisition_num_chunks,
      Nearest(baseband_sample_rate_ * params_.acquisition_window_duration),
      static_cast<float>(params_.noise_smoothing_width));

  // Average the despread window so that the Doppler search sees at least
  // 16 samples per cycle of the largest offset.
  phasor_decimation_ = std::max(
      1, static_cast<int>(std::ceil(
             static_cast<double>(f) /
             std::max(1.0, 16.0 * static_cast<double>(max_frequency_offset_)))));
  const int q = phasor_decimation_;
  // The frame is extended on both sides and the total rounded up to a multiple of q, so
  // DespreadAndDecimate() has no leftover samples. With f = 635, a fraction of 0.25 and q = 20,
  // extension is 159, the minimum 953 and the extended size 960; 162 samples go before the frame
  // and the other 163 after it.
  const int extension = static_cast<int>(
      std::ceil(static_cast<float>(f) * params_.frame_extension_fraction));
  const int minimum_extended = f + 2 * extension;
  extended_size_ = (minimum_extended + q - 1) / q * q;
  pad_before_ = (extended_size_ - f) / 2;

  // Padded to the extended size with the same split, so that code and extended frame can be
  // multiplied index by index.
  PadSignal(coder.baseband_code(), pad_before_,
            extended_size_ - f - pad_before_, &padded_code_);
  // The symbol tones, one contiguous row per symbol.
  const Eigen::MatrixXf& tones = coder.baseband_tones();
  // The copies below and ProjectOnTones() index by the alphabet size and f without further checks,
  // so a table of another shape must end here.
  CHECK_EQ(tones.rows(), coder.alphabet_size());
  CHECK_EQ(tones.cols(), f);
  tones_.resize(static_cast<size_t>(tones.rows()) * f);
  for (int s = 0; s < tones.rows(); ++s) {
    for (int n = 0; n < f; ++n) tones_[static_cast<size_t>(s) * f + n] = tones(s, n);
  }
  // The same in groups of four tones (zero tones fill the last), piece by
  // piece of four samples, as ToneQuadSums reads them.
  const size_t groups = (static_cast<size_t>(tones.rows()) + 3) / 4;
  // Only whole fours are grouped. For f = 635 that is 158 pieces covering 632 samples;
  // ProjectOnTones() adds the last three from tones_.
  const size_t quads = static_cast<size_t>(f / 4);
  // Each piece of a group takes 16 floats, four tones of four samples, and each group yields 16
  // partial sums, four per tone.
  grouped_tones_.assign(groups * quads * 16, 0.0f);
  tone_quad_sums_.assign(groups * 16, 0.0f);
  for (int s = 0; s < tones.rows(); ++s) {
    for (size_t q = 0; q < quads; ++q) {
      for (int l = 0; l < 4; ++l) {
        // Here q counts pieces and hides the decimation q outside. For s = 5, q = 2, l = 3 and 158
        // pieces the index is (158 + 2) * 16 + 4 + 3 = 2567, which holds sample 11 of tone 5.
        grouped_tones_[((s / 4) * quads + q) * 16 + (s % 4) * 4 + l] =
            tones(s, static_cast<int>(4 * q) + l);
      }
    }
  }

  // Half a sine period: zero at the first sample and largest in the middle, so the ends of the
  // extended frame weigh little in the Doppler search.
  extended_window_.resize(extended_size_);
  for (int i = 0; i < extended_size_; ++i) {
    extended_window_[i] =
        static_cast<float>(std::sin(i * kPi / extended_size_));
  }
  GenerateFrequencies(params_.demodulation_frequency_step,
                      max_frequency_offset_, &demodulation_frequencies_);
  // The length e / q must equal that of decimated_, since FindDopplerIndex() multiplies the two.
  ComputePhasorMatrix(demodulation_frequencies_, extended_size_ / q,
                      &demodulation_phasors_, -2.0 * kPi / (f / q));
  // One empty vector per frequency; CorrectionPhasors() takes empty to mean not computed yet. The
  // outer vector keeps this size, so references into it stay valid.
  correction_phasors_.resize(demodulation_frequencies_.size());

  // Demodulation scratch at its final sizes, so that no frame allocates.
  despread_real_.resize(extended_size_);
  despread_imaginary_.resize(extended_size_);
  windowed_real_.resize(extended_size_);
  windowed_imaginary_.resize(extended_size_);
  decimated_.resize(extended_size_ / q);
  doppler_products_.resize(demodulation_phasors_.rows());
  corrected_real_.resize(f);
  corrected_imaginary_.resize(f);
  real_part_.resize(f);
}

DsssDecoder::~DsssDecoder() = default;

void DsssDecoder::Initialize(int num_channels, float received_sample_rate) {
  Initialize(num_channels, received_sample_rate, 0);
}

// Starts a stream and may be called again to start another. first_baseband_position is the
// absolute position given to the first baseband sample; absolute positions feed the times in the
// results and the keys of the symbol score cache.
void DsssDecoder::Initialize(int num_channels, float received_sample_rate,
                             int64_t first_baseband_position) {
  CHECK_GE(first_baseband_position, 0);
  // Callers always pass at least one channel; zero would divide by zero
  // later.
  CHECK_GE(num_channels, 1);
  // Built first so that a rate the resampler cannot serve (not positive, or
  // not a number) ends here, before any rate-derived size is computed.
  baseband_resampler_ =
      std::make_unique<audio_dsp::RationalFactorResampler<std::complex<float>>>(
          audio_dsp::DefaultResamplingKernel(received_sample_rate,
                                             baseband_sample_rate_),
          kResamplerMaxDenominator);
  CHECK(baseband_resampler_->Valid())
      << "Failed to initialize RationalFactorResampler.";
  const SymbolWaveCoder& coder = *symbol_wave_coder_;
  const SymbolWaveCoderParams& wave = coder.params();
  num_channels_ = num_channels;
  received_sample_rate_ = received_sample_rate;
  // Received samples per baseband sample; ProcessSamples() uses it to convert lengths between the
  // two rates.
  resampling_ratio_ = received_sample_rate / baseband_sample_rate_;

  max_buffer_samples_ =
      Nearest(received_sample_rate * params_.max_buffer_duration_in_seconds);
  const int symbols_per_token =
      params_.symbols_in_token + 1 + (params_.use_parity_symbol ? 1 : 0);
  // One token in received samples per channel. With 10 symbols in a token and a parity symbol
  // there are 12 frames; at 0.1 s each and 48000 samples per second that makes 57600.
  token_samples_ = Nearest(
      received_sample_rate * static_cast<float>(symbols_per_token) *
      (static_cast<float>(coder.frame_size()) / wave.sample_rate));

  const float carrier_frequency =
      static_cast<float>(coder.carrier_cycles_per_frame()) * wave.sample_rate /
      static_cast<float>(coder.frame_size());
  // Phase step per received sample, negative so that the product with the signal moves the carrier
  // down to zero frequency. AddMonoSamples() multiplies by this step instead of calling sine and
  // cosine for each sample.
  const float theta = static_cast<float>(
      -2.0 * kPi * carrier_frequency / static_cast<double>(received_sample_rate));
  oscillator_step_ = std::complex<float>(std::cos(theta), std::sin(theta));
  oscillator_phasor_ = std::complex<float>(1.0f, 0.0f);

  baseband_filter_.Reset();
  received_samples_.Clear();


  // Buffers, scorer and score history restart from one position, because GetToken() uses an index
  // found in the scores directly as an index into the buffers.
  baseband_buffers_[0].Restart(first_baseband_position);
  baseband_buffers_[1].Restart(first_baseband_position);
  acquisition_scorer_->Reset(first_baseband_position);
  acquisition_scores_.Restart(first_baseband_position);
  // Keys are absolute positions, so entries of an earlier stream could otherwise be returned for
  // frames of this one.
  symbol_score_cache_.clear();
  num_scored_samples_ = 0;
  num_received_samples_ = 0;
  initialized_ = true;
}

// Takes interleaved samples of all channels. Old history is trimmed first, then the block is
// mixed, buffered and scored, so the bound is applied before the buffers grow.
void DsssDecoder::ProcessSamples(const std::vector<float>& received_samples) {
  if (!initialized_) {
    LOG(ERROR) << "ProcessSamples() called before call to Initialize().";
    return;
  }
  // An empty block changes nothing, not even the history bound.
  if (received_samples.empty()) return;

  const int input_frames =
      static_cast<int>(received_samples.size()) / num_channels_;
  // Length of the score history in received samples per channel, the unit
  // ComputeBufferTruncation() is given for its other arguments. The extra sample and the rounding
  // up keep the estimate from falling short.
  const int buffered = static_cast<int>(std::ceil(
      static_cast<float>(acquisition_scores_.Size() + 1) * resampling_ratio_));
  int input_frames_to_skip = 0;
  int buffered_samples_to_skip = 0;
  ComputeBufferTruncation(input_frames, buffered, token_samples_,
                          max_buffer_samples_, &input_frames_to_skip,
                          &buffered_samples_to_skip);
  // Whole input frames times the channel count, so the kept tail begins again at the first
  // channel.
  const int input_samples_to_skip = input_frames_to_skip * num_channels_;
  int baseband_samples_to_skip = static_cast<int>(std::ceil(
      static_cast<float>(buffered_samples_to_skip) / resampling_ratio_));

  if (input_samples_to_skip >= 1) {
    // The block alone exceeds the history bound: restart and keep its tail.
    WipeInternalData();
    // Initialize() has to follow the wipe: num_scored_samples_, the oscillator and the resampler
    // are not touched by WipeInternalData() and would still belong to the old stream.
    Initialize(num_channels_, received_sample_rate_);
    const std::vector<float> tail(
        received_samples.begin() + input_samples_to_skip,
        received_samples.end());
    ProcessSamples(tail);
    return;
  }
  if (baseband_samples_to_skip > 0) {
    // Drop whole frames so that frame starts keep their phase in the
    // buffers.
    const int f = baseband_frame_size_;
    // Rounded up: with f = 635, a request for 700 samples becomes 1270. The minimum after it keeps
    // the drop within the scores held.
    baseband_samples_to_skip = (baseband_samples_to_skip + f - 1) / f * f;
    baseband_samples_to_skip =
        std::min(baseband_samples_to_skip, acquisition_scores_.Size());
    // This is an index from the front of the buffers, so it moves down with them. All four then
    // drop the same amount, which keeps equal indices at equal moments.
    num_scored_samples_ -= baseband_samples_to_skip;
    baseband_buffers_[0].Advance(baseband_samples_to_skip);
    baseband_buffers_[1].Advance(baseband_samples_to_skip);
    acquisition_scores_.Advance(baseband_samples_to_skip);
    // A frame start needs pad_before_ samples ahead of it. Entries below this key belong to frames
    // that have lost some of those samples; a frame exactly at the key still has them all and
    // stays.
    const int64_t oldest_key =
        baseband_buffers_[0].NumDiscarded() + pad_before_;
    symbol_score_cache_.erase(symbol_score_cache_.begin(),
                              symbol_score_cache_.lower_bound(oldest_key));
  }

  if (num_channels_ < 2) {
    AddMonoSamples(received_samples.data(),
                   static_cast<int>(received_samples.size()));
  } else {
    // An incomplete last frame is fatal, as it would shift the channels of what follows.
    CHECK(received_samples.size() % num_channels_ == 0);
    mono_.resize(input_frames);
    const float* frame = received_samples.data();
    for (int j = 0; j < input_frames; ++j, frame += num_channels_) {
      // Channels are added, not averaged: two equal channels give twice the amplitude of one.
      float sum = frame[0];
      for (int c = 1; c < num_channels_; ++c) sum += frame[c];
      mono_[j] = sum;
    }
    AddMonoSamples(mono_.data(), input_frames);
  }
  UpdateAcquisitionScores();
}

// Carries one mono block through oscillator, resampler and filter. All three keep state between
// calls, so blocks must arrive in stream order.
void DsssDecoder::AddMonoSamples(const float* samples, int num_samples) {
  if (num_samples == 0) return;
  num_received_samples_ += num_samples;
  if (params_.save_received_samples) {
    // The oldest samples make room for the new block. One that is longer than the bound by itself
    // empties the history and is stored whole.
    const int excess = num_samples + received_samples_.Size() -
                       Nearest(received_sample_rate_ * kSavedSecondsOfInput);
    if (excess > 0) {
      received_samples_.Advance(std::min(excess, received_samples_.Size()));
    }
    received_samples_.AddSamples(samples, samples + num_samples);
  }

  // Down-conversion: one complex multiplication per sample, then the
  // oscillator is put back on the unit circle once per block. Samples that
  // are no audio become silence here, before any state sees them.
  mixed_.resize(num_samples);
  // The oscillator is held in two local floats; pi is its imaginary part here, not the number kPi.
  float pr = oscillator_phasor_.real();
  float pi = oscillator_phasor_.imag();
  const float sr = oscillator_step_.real();
  const float si = oscillator_step_.imag();
  for (int i = 0; i < num_samples; ++i) {
    const float v = audio_dsp::GuardSample(samples[i]);
    mixed_[i] = std::complex<float>(v * pr, v * pi);
    // Kept aside because the next line still needs the old real part.
    const float next_r = pr * sr - pi * si;
    pi = pr * si + pi * sr;
    pr = next_r;
  }
  // Rounding in the repeated products lets the length creep away from 1, which would slowly scale
  // the signal. Dividing by it corrects the length and leaves the phase alone.
  const float magnitude = std::hypot(pr, pi);
  oscillator_phasor_ = std::complex<float>(pr / magnitude, pi / magnitude);

  baseband_resampler_->ProcessSamples(mixed_, &baseband_);
  baseband_filter_.Filter(baseband_, &baseband_);

  // The resampler decides how many baseband samples a block gives. Both buffers receive the same
  // n, so they stay equally long.
  const size_t n = baseband_.size();
  baseband_part_.resize(n);
  for (size_t i = 0; i < n; ++i) baseband_part_[i] = baseband_[i].real();
  baseband_buffers_[0].AddSamples(baseband_part_);
  for (size_t i = 0; i < n; ++i) baseband_part_[i] = baseband_[i].imag();
  baseband_buffers_[1].AddSamples(baseband_part_);
}

// Scores only what was added since the last call: num_scored_samples_ marks where the new part
// begins and then moves to the end of the buffers.
void DsssDecoder::UpdateAcquisitionScores() {
  acquisition_scorer_->ComputeScores(
      baseband_buffers_[0].GetSpan(num_scored_samples_),
      baseband_buffers_[1].GetSpan(num_scored_samples_), &new_scores_);
  num_scored_samples_ = baseband_buffers_[0].Size();
  acquisition_scores_.AddSamples(new_scores_);
}

// Returns true only when at least one candidate was found. Results are left untouched when
// Initialize() has not run; any later failure leaves them cleared or filled only as far as
// decoding got.
bool DsssDecoder::GetToken(DecodeResults* decode_results) {
  CHECK(decode_results);
  if (!initialized_) {
    LOG(ERROR) << "GetToken() called before call to Initialize().";
    return false;
  }
  const int f = baseband_frame_size_;
  const Span<const float> scores = acquisition_scores_.GetSpan(0);
  const bool track = params_.receiver_options.track_frame_period;
  float drift = 0.0f;
  if (track) {
    tracked_scores_.assign(scores.begin(), scores.end());
    drift = FrameTracker().Smooth(tracked_scores_, &smoothed_scores_);
  } else {
    // Straight from the score history into the smoothed copy.
    smoothed_scores_.resize(scores.size());
    audio_dsp::PeriodicBoxFilter(scores.data(), static_cast<int>(scores.size()),
                                 f, params_.peak_filter_shift_width,
                                 params_.peak_filter_frame_width,
                                 smoothed_scores_.data(), &smoothing_along_,
                                 &smoothing_totals_);
  }
  // The smoothed values are sums over the box, not means, so the threshold per score is multiplied
  // by the box area: widths 3 and 9 with a threshold of 0.1 give 2.7.
  const float threshold =
      static_cast<float>(params_.peak_filter_shift_width *
                         params_.peak_filter_frame_width) *
      params_.peak_threshold;
  ZeroBelow(threshold, smoothed_scores_.data(), smoothed_scores_.size());

  decode_results->token_candidates.clear();
  decode_results->times.clear();
  decode_results->scores.clear();
  decode_results->slot_scores.clear();
  decode_results->scores_table.setZero();

  // Under frame period tracking the groups hold frame starts moved onto the
  // nominal grid; original() maps them back to buffer indices.
  peak_times_ = FindPeaks(smoothed_scores_);
  grid_times_ = peak_times_;
  if (track) {
    // FrameTracker() above has already created the tracker. With origin 0 for all peaks the order
    // of the times is kept, which the binary search in original() relies on.
    for (int& t : grid_times_) t = frame_period_tracker_->Warp(t, 0, drift);
  }
  const auto original = [this, track](int t) {
    if (!track) return t;
    // t has to be one of grid_times_, as the times of a group are; the two lists are parallel, so
    // the position found leads to the buffer index.
    const auto it = std::lower_bound(grid_times_.begin(), grid_times_.end(), t);
    return peak_times_[it - grid_times_.begin()];
  };
  std::vector<DecodingGroup> groups;
  for (size_t i = 0; i < grid_times_.size(); ++i) {
    const int p = grid_times_[i];
    // Scores are looked up by buffer index; the warped time serves for grouping alone.
    const float score = smoothed_scores_[peak_times_[i]];
    bool added = false;
    // A peak joins the first group that accepts it, so the order in which groups were opened
    // matters.
    for (DecodingGroup& group : groups) {
      if (group.TryAdd(p, score)) {
        added = true;
        break;
      }
    }
    if (!added) {
      groups.emplace_back(p, score, params_.group_time_tolerance, f,
                          params_.group_max_gap);
    }
  }
  if (groups.empty()) return false;

  const int symbol_period =
      params_.symbols_in_token + 1 + (params_.use_parity_symbol ? 1 : 0);
  const DecodingGroup* chosen = nullptr;
  float best_score = 0.0f;
  for (const DecodingGroup& group : groups) {
    // Groups that cover every symbol phase of a token come first, even ahead of higher scores. The
    // strict comparison gives ties to the earlier group and passes over groups with a score of 0.
    if (group.score() > best_score && group.CoversAllPhases(symbol_period)) {
      chosen = &group;
      best_score = group.score();
    }
  }
  // Without a complete group the best of the others is taken. best_score is still 0 here, since it
  // changes only together with chosen.
  if (chosen == nullptr) {
    for (const DecodingGroup& group : groups) {
      if (group.score() > best_score) {
        chosen = &group;
        best_score = group.score();
      }
    }
  }
  if (chosen == nullptr) return false;

  const int64_t num_discarded = baseband_buffers_[0].NumDiscarded();
  for (int t : chosen->times()) {
    // Buffer index plus discarded samples is the absolute position. Index 500 after 9500 discarded
    // samples, at 5000 samples per second, gives 2 s.
    decode_results->times.push_back(
        static_cast<float>(original(t) + num_discarded) /
        baseband_sample_rate_);
    decode_results->scores.push_back(smoothed_scores_[original(t)]);
  }
  // Optionally only the frames that carry the signal give symbol scores
  // (signal_frame_selector.h); the group's times and scores stay whole.
  const std::vector<int>& members = chosen->times();
  signal_frames_.assign(members.size(), true);
  if (params_.receiver_options.select_signal_frames) {
    frame_peaks_.clear();
    frame_indices_.clear();
    for (int t : members) {
      frame_indices_.push_back(chosen->FrameIndex(t));
      // Peaks come from the unsmoothed scores: smoothing sums neighbouring frames, which would
      // blur the difference between a frame with signal and one without. Both lists follow the
      // order of members, as the flags do.
      frame_peaks_.push_back(LocalPeak(scores.data(),
                                       static_cast<int>(scores.size()),
                                       original(t), kPeakHalfWidth));
    }
    SelectSignalFrames(frame_indices_, frame_peaks_, symbol_period,
                       &signal_frames_);
  }
  for (size_t m = 0; m < members.size(); ++m) {
    if (!signal_frames_[m]) continue;
    const int t = members[m];
    const std::vector<float>* symbol_scores = GetSymbolScores(original(t));
    // Frames too close to either end of the buffers have no symbol scores and leave their slot as
    // it is.
    if (symbol_scores == nullptr) continue;
    // Slot number counted in frame periods from the start of the group. Rounding absorbs small
    // timing errors: 1272 samples at a period of 635 is 2.003, slot 2.
    const int k = Nearest(static_cast<float>(t - chosen->start_time()) /
                          static_cast<float>(chosen->period()));
    std::vector<float>& slot = decode_results->slot_scores[k];
    if (slot.empty()) {
      slot = *symbol_scores;
    } else {
      // Several frames that round to the same slot add up.
      for (size_t s = 0; s < slot.size(); ++s) slot[s] += (*symbol_scores)[s];
    }
  }

  token_selector_.SelectTokens(decode_results->slot_scores,
                               &decode_results->scores_table,
                               &decode_results->token_candidates);
  for (TokenCandidate& candidate : decode_results->token_candidates) {
    token_symbol_converter_->SymbolsToBytes(candidate.symbols,
                                            &candidate.bytes);
    candidate.start_symbol_index =
        chosen->FindTimeIndex(candidate.start_symbol_index);
  }
  return !decode_results->token_candidates.empty();
}

// Works from the slot scores that GetToken() left in results and replaces the contents of tokens,
// one byte string per symbol sequence.
void DsssDecoder::ListLikelyTokens(
    const DecodeResults& results,
    std::vector<std::vector<uint8_t>>* tokens) const {
  CHECK(tokens);
  const int alphabet = symbol_wave_coder_->alphabet_size();
  std::vector<std::vector<int32_t>> symbols;
  // The namespace is spelled out because the member function of the same name would hide the free
  // one.
  audio_ondelnet::ListLikelyTokens(results.slot_scores, alphabet, alphabet - 1,
                                   params_.symbols_in_token,
                                   params_.use_parity_symbol, TokenListParams(),
                                   &symbols);
  tokens->resize(symbols.size());
  for (size_t i = 0; i < symbols.size(); ++i) {
    token_symbol_converter_->SymbolsToBytes(symbols[i], &(*tokens)[i]);
  }
}

// Built on first use and kept, since it depends only on values fixed in the constructor.
FramePeriodTracker& DsssDecoder::FrameTracker() {
  if (frame_period_tracker_ == nullptr) {
    // Drift of the largest relative speed searched, with a margin of a
    // tenth, on a grid of half a sample.
    const float max_drift =
        1.1f * static_cast<float>(baseband_frame_size_) *
        max_frequency_offset_ /
        static_cast<float>(symbol_wave_coder_->carrier_cycles_per_frame());
    // For f = 635 and 1 m/s max_drift is 1.1 * 635 / 340, about 2.05 samples per frame;
    // half-sample steps round that up to a grid from -2.5 to 2.5.
    frame_period_tracker_ = std::make_unique<FramePeriodTracker>(
        baseband_frame_size_, params_.peak_filter_shift_width,
        params_.peak_filter_frame_width, max_drift, 0.5f);
  }
  return *frame_period_tracker_;
}

// GetToken() reads the options on each call, so a change applies from the next one. Cached symbol
// scores stay valid because demodulation does not use these options.
void DsssDecoder::SetReceiverOptions(const ReceiverOptions& options) {
  params_.receiver_options = options;
}

const std::vector<float>* DsssDecoder::GetSymbolScores(int t) {
  // The absolute position remains the same when the buffers advance, so repeated GetToken() calls
  // demodulate a frame just once.
  const int64_t key = baseband_buffers_[0].NumDiscarded() + t;
  const auto cached = symbol_score_cache_.find(key);
  if (cached != symbol_score_cache_.end()) return &cached->second;
  const int start = t - pad_before_;
  // The whole extended frame must be buffered: with pad_before_ = 162, a start at t = 100 would
  // begin at -62. The null result is not cached, so a frame at the end is tried again once more
  // samples have arrived.
  if (start < 0 || start + extended_size_ > baseband_buffers_[0].Size()) {
    return nullptr;
  }
  std::vector<float> symbol_scores;
  ComputeSymbolScores(
      baseband_buffers_[0].GetSpan(start).subspan(0, extended_size_),
      baseband_buffers_[1].GetSpan(start).subspan(0, extended_size_),
      &symbol_scores);
  return &symbol_score_cache_.emplace(key, std::move(symbol_scores))
              .first->second;
}

// Despreads, finds the Doppler shift, removes it and projects on the tones. The steps pass data
// through member scratch arrays, each reading what the one before wrote, so the order is fixed
// and, despite const, calls on one decoder must not overlap.
void DsssDecoder::ComputeSymbolScores(
    Span<const float> baseband_real_extended_frame,
    Span<const float> baseband_imaginary_extended_frame,
    std::vector<float>* symbol_scores) const {
  CHECK(symbol_scores);
  const size_t extended_size = extended_size_;
  CHECK(baseband_real_extended_frame.size() == extended_size);
  CHECK(baseband_imaginary_extended_frame.size() == extended_size);
  DespreadAndDecimate(baseband_real_extended_frame.data(),
                      baseband_imaginary_extended_frame.data());
  CorrectCentralFrame(FindDopplerIndex());
  ProjectOnTones(symbol_scores);
}

void DsssDecoder::DespreadAndDecimate(const float* real,
                                      const float* imaginary) const {
  const int e = extended_size_;
  const int q = phasor_decimation_;
  // Despread, and window for the Doppler search, real and imaginary parts in
  // separate arrays.
  DespreadAndWindow(real, imaginary, padded_code_.data(),
                    extended_window_.data(), static_cast<size_t>(e),
                    despread_real_.data(), despread_imaginary_.data(),
                    windowed_real_.data(), windowed_imaginary_.data());
  const float* y_r = windowed_real_.data();
  const float* y_i = windowed_imaginary_.data();
  // Means of blocks of q windowed samples, each block summed in order.
  const float divisor = static_cast<float>(q);
  // The extended size is a multiple of q, so the blocks use every sample: 960 samples at q = 20
  // become 48 means.
  for (int j = 0; j < e / q; ++j) {
    float sum_r = 0.0f, sum_i = 0.0f;
    for (int i = j * q; i < (j + 1) * q; ++i) {
      sum_r += y_r[i];
      sum_i += y_i[i];
    }
    decimated_[j] = std::complex<float>(sum_r / divisor, sum_i / divisor);
  }
}

// The result also indexes demodulation_frequencies_, from which the phasor matrix was built.
int DsssDecoder::FindDopplerIndex() const {
  // The products stay in held storage so demodulation allocates nothing.
  return FindBestFrequency(demodulation_phasors_, decimated_,
                           &doppler_products_);
}

// Returns f real parts followed by f imaginary parts, computed the first time a frequency is
// chosen.
const std::vector<float>& DsssDecoder::CorrectionPhasors(
    int doppler_index) const {
  std::vector<float>& phasors = correction_phasors_[doppler_index];
  if (!phasors.empty()) return phasors;
  // The oscillator runs in double precision, one step per sample; only its
  // float values are used, so they are kept per frequency.
  const int f = baseband_frame_size_;
  // Frequencies are in cycles per frame, so dividing by f gives the step per sample; the minus
  // sign turns against the shift.
  const double omega =
      -2.0 * kPi * demodulation_frequencies_[doppler_index] / f;
  const double step_r = std::cos(omega);
  const double step_i = std::sin(omega);
  double pr = 1.0, pi = 0.0;
  phasors.resize(2 * static_cast<size_t>(f));
  for (int n = 0; n < f; ++n) {
    phasors[n] = static_cast<float>(pr);
    phasors[f + n] = static_cast<float>(pi);
    const double next_r = pr * step_r - pi * step_i;
    pi = pr * step_i + pi * step_r;
    pr = next_r;
  }
  return phasors;
}

void DsssDecoder::CorrectCentralFrame(int doppler_index) const {
  const int f = baseband_frame_size_;
  // Remove the Doppler shift: independent products (vectorised), then the
  // two sums in sample order.
  const std::vector<float>& phasors = CorrectionPhasors(doppler_index);
  const float* p_r = phasors.data();
  const float* p_i = phasors.data() + f;
  // Skips the extension, which only served the Doppler search; the unwindowed samples are used so
  // that the tones keep their shape.
  const float* x_r = despread_real_.data() + pad_before_;
  const float* x_i = despread_imaginary_.data() + pad_before_;
  float* z_r = corrected_real_.data();
  float* z_i = corrected_imaginary_.data();
  for (int n = 0; n < f; ++n) {
    z_r[n] = x_r[n] * p_r[n] - x_i[n] * p_i[n];
    z_i[n] = x_r[n] * p_i[n] + x_i[n] * p_r[n];
  }
  float sum_r = 0.0f, sum_i = 0.0f;
  for (int n = 0; n < f; ++n) {
    sum_r += z_r[n];
    sum_i += z_i[n];
  }

  // The despread pilot is the frame's mean: its angle is the carrier phase.
  // Rotating by it puts the symbol's tone on the real axis.
  float theta = std::atan2(sum_i, sum_r);
  // With a quadrature carrier the symbol lies a quarter turn from the pilot. A pilot at 30 degrees
  // then means turning back by 120 degrees, not 30.
  if (symbol_wave_coder_->params().use_quadrature_carrier) {
    theta = static_cast<float>(static_cast<double>(theta) + kPi / 2.0);
  }
  const float cr = std::cos(-theta);
  const float ci = std::sin(-theta);
  RotatedRealPart(z_r, z_i, static_cast<size_t>(f), cr, ci, real_part_.data());
}

void DsssDecoder::ProjectOnTones(std::vector<float>* symbol_scores) const {
  const int f = baseband_frame_size_;
  const float* real_part = real_part_.data();
  const int alphabet = symbol_wave_coder_->alphabet_size();
  symbol_scores->resize(alphabet);
  // Four interleaved partial sums per tone (sums of the samples n = l mod 4,
  // l = 0..3), on the vector unit four tones at a time, then
  // (p0 + p1) + (p2 + p3) and the samples past the last whole four.
  const int vector_end = f - f % 4;
  ToneQuadSums(grouped_tones_.data(), tone_quad_sums_.size() / 16,
               static_cast<size_t>(vector_end / 4), real_part,
               tone_quad_sums_.data());
  for (int s = 0; s < alphabet; ++s) {
    // Four partial sums per tone in symbol order: tone 5 uses entries 20 to 23. The zero tones
    // that fill the last group are computed but not read.
    const float* lane = &tone_quad_sums_[4 * static_cast<size_t>(s)];
    const float* tone = &tones_[static_cast<size_t>(s) * f];
    float sum = (lane[0] + lane[1]) + (lane[2] + lane[3]);
    for (int n = vector_end; n < f; ++n) sum += tone[n] * real_part[n];
    (*symbol_scores)[s] = sum;
  }
}

// Uses the acquisition scorer alone, so it needs no earlier GetToken() call. A score equal to the
// threshold counts as detected.
bool DsssDecoder::DetectBroadcaster() {
  if (!initialized_) {
    LOG(ERROR) << "DetectBroadcaster() called before call to Initialize().";
    return false;
  }
  return acquisition_scorer_->GetBroadcasterScore(/*normalize=*/true) >=
         params_.broadcaster_threshold;
}

void DsssDecoder::WipeInternalData() {
  received_samples_.Wipe();
  baseband_buffers_[0].Wipe();
  baseband_buffers_[1].Wipe();
  acquisition_scores_.Wipe();
  baseband_filter_.Reset();
  acquisition_scorer_->Wipe();
  symbol_score_cache_.clear();
}

// The history bound less one token, counted over all channels. A bound of 384000 and a token of
// 57600 leave 326400 per channel, or 652800 for stereo. Before Initialize() the result is 0.
int DsssDecoder::GetMaxSafeInputSize() const {
  return (max_buffer_samples_ - token_samples_) * num_channels_;
}

// Gives the mono sum at the received rate, as it was before guarding and mixing. When saving is
// off, dest keeps its contents.
void DsssDecoder::GetReceivedSamples(std::vector<float>* dest) const {
  CHECK(dest);
  if (!params_.save_received_samples) {
    LOG(ERROR)
        << "GetReceivedSamples() called but save_received_samples is false.";
    return;
  }
  const Span<const float> saved = received_samples_.GetSpan(0);
  dest->assign(saved.begin(), saved.end());
}

}  // namespace audio_ondelnet
