#include "audio/ondelnet/dtmf/dtmf_decoder.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <utility>

#include "audio/dsp/logging.h"
#include "audio/dsp/sample_guard.h"
#include "audio/ondelnet/compute_buffer_truncation.h"
#include "audio/ondelnet/dtmf/tone_kernels.h"

namespace audio_ondelnet {
namespace {

// Bound on the resampler's rate-ratio denominator.
constexpr int kMaxResamplingDenominator = 2000;
// Speed of sound for the Doppler widening of the tone filters, m/s.
constexpr double kSpeedOfSound = 340.0;
// Keeps the acquisition score finite where the weaker tones are silent.
constexpr float kNoiseFloor = 1e-12f;
// Every encoded symbol fades out at its end and the next fades in, so a
// tone that two equal symbols share dips between their centres: to 0.06 to
// 0.2 of its level in the open, to 0.45 in reverberant rooms (0.75 at most
// for a single pair). A tone pair held on (music's sustained chords) keeps
// 0.8 or more. Candidates whose repeated symbols keep more than this share
// on average, over at least kMinHeldEvidence tone dips, were never sent.
// Plans whose window does not fade (edges above kFadedEdge of its peak) are
// not checked.
constexpr double kHeldThroughRatio = 0.75;
constexpr int kMinHeldEvidence = 4;
constexpr float kFadedEdge = 0.25f;

// Nearest integer, halves away from zero, saturated to the int range so that
// absurd rates or durations cannot overflow the conversion.
int NearestInt(float x) {
  const float rounded = std::round(x);
  if (!(rounded < 2147483648.0f)) return std::numeric_limits<int>::max();
  if (!(rounded > -2147483648.0f)) return std::numeric_limits<int>::min();
  return static_cast<int>(rounded);
}

TokenSelectorParams MakeTokenSelectorParams(const DtmfDecoderParams& params) {
  TokenSelectorParams selector;
  selector.alphabet_size = static_cast<int>(params.symbol_table.size());
  selector.spacer = params.spacer_symbol;
  selector.symbols_in_token = GetSymbolsInToken(params);
  selector.use_parity_symbol = params.use_parity_symbol;
  selector.max_candidates_rank = params.max_candidates_rank;
  selector.max_candidates_to_return =
      params.max_candidates_per_decode_token_call;
  selector.token_threshold_factor = params.token_threshold_factor;
  return selector;
}

}  // namespace

DtmfDecoder::DtmfDecoder(const DtmfDecoderParams& params)
    : params_(params),
      converter_(static_cast<int>(params.symbol_table.size()),
                 params.spacer_symbol, params.bytes_in_token),
      token_selector_(MakeTokenSelectorParams(params)) {
  ValidateDtmfEncoderParams(params_);
  CHECK_GE(params.max_meters_per_second, 0.0);
  CHECK_GT(params.max_buffer_duration_in_seconds, 0.0);
  CHECK_GE(params.tone_normalization_params.window_size, 0.0);
  CHECK_GE(params.tone_normalization_params.cross_frequency_weight, 0.0);
  CHECK_GE(params.tone_normalization_params.division_floor, 0.0);
  CHECK_GT(params.noise_estimate_filter_order, 0);
  CHECK_GT(params.noise_estimate_filter_stddev, 0.0);
  CHECK_GE(params.acquisition_threshold, 0.0);
  CHECK_GT(params.max_candidates_rank, 0);
  CHECK_GT(params.max_candidates_per_decode_token_call, 0);
  CHECK_GE(params.token_threshold_factor, 0);

  num_frequencies_ = static_cast<int32_t>(params_.tone_frequencies.size());
  frame_size_ = GetFrameSize(params_);
  samples_per_symbol_ = frame_size_ / params_.baseband_decimation_factor;
  symbol_duration_ = static_cast<float>(frame_size_) / params_.sample_rate;
  decimated_sample_rate_ =
      params_.sample_rate /
      static_cast<float>(params_.baseband_decimation_factor);

  // Smoothing width: a share of the symbol rate plus the largest Doppler
  // shift of the highest tone.
  const float max_frequency = *std::max_element(
      params_.tone_frequencies.begin(), params_.tone_frequencies.end());
  const float max_doppler_product =
      max_frequency * params_.max_meters_per_second;
  tone_filter_bandwidth_ = static_cast<float>(
      0.594 / static_cast<double>(symbol_duration_) +
      static_cast<double>(max_doppler_product) / kSpeedOfSound);

  tone_filters_.reserve(num_frequencies_);
  for (float tone : params_.tone_frequencies) {
    tone_filters_.emplace_back(params_.baseband_decimation_factor,
                               params_.sample_rate, tone,
                               tone_filter_bandwidth_);
  }
  // The sine window (the encoder's default) and envelopes that start and end
  // low fade every symbol in and out.
  const std::vector<float>& window = params_.window_samples;
  symbols_fade_ =
      window.empty() || std::min(window.front(), window.back()) <=
                            kFadedEdge * *std::max_element(window.begin(), window.end());
  tone_strength_buffers_.resize(num_frequencies_);
  tone_strength_buffer_size_ = 0;
  peak_rows_ = HistoryRows(num_frequencies_);
  score_rows_ = HistoryRows(num_frequencies_);
}

DtmfDecoder::~DtmfDecoder() = default;

void DtmfDecoder::Init(float received_sample_rate, int num_channels) {
  Init(received_sample_rate, num_channels, 0);
}

void DtmfDecoder::Init(float received_sample_rate, int num_channels,
                       int64_t first_position) {
  CHECK_GE(first_position, 0);
  CHECK_GT(received_sample_rate, 0.0);
  CHECK_GE(num_channels, 1);
  received_sample_rate_ = received_sample_rate;
  num_channels_ = num_channels;
  resampling_ratio_ = received_sample_rate_ / decimated_sample_rate_;

  const int token_period = token_selector_.symbol_period();
  token_samples_ =
      NearestInt(received_sample_rate_ * static_cast<float>(token_period) *
                 symbol_duration_);
  max_buffer_samples_ = NearestInt(received_sample_rate_ *
                                   params_.max_buffer_duration_in_seconds);

  if (received_sample_rate_ == params_.sample_rate) {
    received_resampler_.reset();
  } else {
    received_resampler_ =
        std::make_unique<audio_dsp::RationalFactorResampler<float>>(
            audio_dsp::DefaultResamplingKernel(
                static_cast<double>(received_sample_rate_),
                static_cast<double>(params_.sample_rate)),
            kMaxResamplingDenominator);
    CHECK(received_resampler_->Valid())
        << "Failed to initialize RationalFactorResampler.";
  }

  tone_strength_buffer_size_ = 0;
  analysis_valid_ = false;
  for (ToneStrengthFilter& filter : tone_filters_) filter.Reset();
  for (StreamBuffer<float>& buffer : tone_strength_buffers_) {
    buffer.Restart(first_position);
  }
  initialized_ = true;
}

void DtmfDecoder::ProcessSamples(const std::vector<float>& received_samples) {
  if (!initialized_) {
    LOG(ERROR) << "ProcessSamples() called before call to Init().";
    return;
  }
  ProcessBlock(Span<const float>(received_samples));
}

void DtmfDecoder::ProcessBlock(Span<const float> received_samples) {
  if (received_samples.empty()) return;

  const size_t channels = static_cast<size_t>(num_channels_);
  const int num_frames = static_cast<int>(std::min<size_t>(
      received_samples.size() / channels, std::numeric_limits<int>::max()));
  const int buffered = static_cast<int>(std::ceil(
      static_cast<float>(tone_strength_buffer_size_ + 1) * resampling_ratio_));
  int input_samples_to_skip = 0;
  int buffer_samples_to_skip = 0;
  ComputeBufferTruncation(num_frames, buffered, token_samples_,
                          max_buffer_samples_, &input_samples_to_skip,
                          &buffer_samples_to_skip);

  if (input_samples_to_skip > 0) {
    // The block alone exceeds the bound: restart and keep only its tail.
    Init(received_sample_rate_, num_channels_);
    const size_t skip = static_cast<size_t>(input_samples_to_skip) * channels;
    ProcessBlock(
        received_samples.subspan(skip, received_samples.size() - skip));
    return;
  }

  if (buffer_samples_to_skip > 0) {
    // Drop whole symbols so that the symbol timing of the rest stays put.
    int drop = static_cast<int>(std::ceil(
        static_cast<float>(buffer_samples_to_skip) / resampling_ratio_));
    const int symbols =
        drop / samples_per_symbol_ + (drop % samples_per_symbol_ != 0);
    drop = static_cast<int>(
        std::min<int64_t>(static_cast<int64_t>(samples_per_symbol_) * symbols,
                          tone_strength_buffer_size_));
    tone_strength_buffer_size_ -= drop;
    for (StreamBuffer<float>& buffer : tone_strength_buffers_) {
      buffer.Advance(drop);
    }
  }

  FilterBlock(received_samples);
}

void DtmfDecoder::FilterBlock(Span<const float> received_samples) {
  // The mono signal, with samples that are no audio made silence before
  // any filter state sees them. Mono input that is all audio (the usual
  // case) is used in place.
  const float* in = received_samples.data();
  bool in_mono = true;  // mono_ holds the signal
  if (num_channels_ > 1) {
    CHECK_EQ(received_samples.size() % num_channels_, 0);
    const size_t channels = static_cast<size_t>(num_channels_);
    const size_t frames = received_samples.size() / channels;
    const float scale = static_cast<float>(num_channels_);
    mono_.resize(frames);
    for (size_t f = 0; f < frames; ++f, in += channels) {
      float sum = 0.0f;
      for (size_t c = 0; c < channels; ++c) sum += in[c];
      mono_[f] = sum / scale;
    }
    audio_dsp::GuardSamples(mono_.data(), mono_.size(), mono_.data());
  } else if (!audio_dsp::AllSamplesGood(in, received_samples.size())) {
    mono_.resize(received_samples.size());
    audio_dsp::GuardSamples(in, mono_.size(), mono_.data());
  } else {
    in_mono = false;
  }
  Span<const float> block = in_mono ? Span<const float>(mono_)
                                    : received_samples;
  if (received_resampler_) {
    if (!in_mono) mono_.assign(received_samples.begin(), received_samples.end());
    received_resampler_->ProcessSamples(mono_, &resampled_);
    block = Span<const float>(resampled_);
  }

  for (int i = 0; i < num_frequencies_; ++i) {
    tone_filters_[i].ProcessSamples(block, &tone_output_);
    tone_strength_buffers_[i].AddSamples(tone_output_);
    if (i == 0) {
      tone_strength_buffer_size_ += static_cast<int32_t>(tone_output_.size());
    }
    CHECK_EQ(tone_strength_buffers_[i].Size(), tone_strength_buffer_size_);
  }
}

DtmfDecodeResults DtmfDecoder::GetToken() {
  DtmfDecodeResults results;
  if (!initialized_) {
    LOG(ERROR) << "GetToken() called before call to Init().";
    return results;
  }
  if (tone_strength_buffer_size_ == 0) return results;

  UpdateToneScores();
  const ToneScores tone_scores(score_rows_.row(0), num_frequencies_,
                               tone_strength_buffer_size_,
                               Eigen::OuterStride<>(score_rows_.stride()));
  ComputeAcquisitionScores(tone_scores, &acquisition_scores_);
  const int phase = EstimateSymbolPhase(acquisition_scores_);
  std::map<int, std::vector<float>> slot_scores;
  ComputeSlotScores(tone_scores, acquisition_scores_, phase, &slot_scores);

  std::vector<TokenCandidate> candidates;
  token_selector_.SelectTokens(slot_scores, &results.scores_table, &candidates);
  for (TokenCandidate& candidate : candidates) {
    candidate.bytes = converter_.SymbolsToBytes(candidate.symbols);
    // A symbol string whose value needs more bytes than a token holds was
    // never sent.
    if (static_cast<int>(candidate.bytes.size()) != params_.bytes_in_token) continue;
    // Nor was one whose repeated symbols are a tone pair held through.
    if (symbols_fade_ && HeldThrough(candidate, slot_scores, phase)) continue;
    results.token_candidates.push_back(std::move(candidate));
  }
  return results;
}

bool DtmfDecoder::HeldThrough(
    const TokenCandidate& candidate,
    const std::map<int, std::vector<float>>& slot_scores, int phase) const {
  const int period = token_selector_.symbol_period();
  const int n = samples_per_symbol_;
  const int length = tone_strength_buffer_size_;
  // The symbol at each position of the period, the spacer first.
  std::vector<int> sequence = {params_.spacer_symbol};
  sequence.insert(sequence.end(), candidate.symbols.begin(), candidate.symbols.end());
  if (params_.use_parity_symbol) {
    sequence.push_back(ComputeParitySymbol(static_cast<int>(params_.symbol_table.size()),
                                           candidate.symbols));
  }
  // Whether |symbol| is the best of the slot with |key|.
  const auto best_in = [&](int key, int symbol) {
    const auto it = slot_scores.find(key);
    if (it == slot_scores.end()) return false;
    const std::vector<float>& scores = it->second;
    return std::max_element(scores.begin(), scores.end()) - scores.begin() == symbol;
  };
  double sum = 0.0;
  int count = 0;
  int most_pairs = 0;  // of one stretch
  for (int64_t first = candidate.start_symbol_index;; first += period) {
    const int64_t first_t = phase + first * n;
    if (first_t >= length) break;
    int pairs = 0;
    for (int j = 1; j + 1 < static_cast<int>(sequence.size()); ++j) {
      const int symbol = sequence[j];
      if (sequence[j + 1] != symbol) continue;
      const int64_t key = first + j;
      const int64_t t = phase + key * n;
      if (t + n >= length) break;
      if (!best_in(static_cast<int>(key), symbol) ||
          !best_in(static_cast<int>(key + 1), symbol)) {
        continue;
      }
      ++pairs;
      for (int tone : params_.symbol_table[symbol]) {
        const float* s = tone_strength_buffers_[tone].GetSpan(0).data();
        const float centre = std::min(s[t], s[t + n]);
        const float dip = *std::min_element(s + t, s + t + n + 1);
        if (!(centre > 0.0f)) continue;
        sum += dip / centre;
        ++count;
      }
    }
    most_pairs = std::max(most_pairs, pairs);
  }
  // A run of three or more equal symbols (the all-zero token has eight) of
  // which no stretch of the history shows most pairs as adjacent slots that
  // hold the symbol was stitched together by the folding from scattered
  // slots, as a chord's come; a sent token shows them in its own stretch.
  int longest = 1, all_pairs = 0;
  for (size_t j = 1, run = 1; j < sequence.size(); ++j) {
    run = sequence[j] == sequence[j - 1] ? run + 1 : 1;
    all_pairs += run > 1;
    longest = std::max(longest, static_cast<int>(run));
  }
  if (longest >= 3 && 2 * most_pairs < all_pairs) return true;
  if (count < kMinHeldEvidence) return false;
  return sum / count > kHeldThroughRatio;
}

void DtmfDecoder::SetReceiverOptions(const ReceiverOptions& options) {
  params_.receiver_options = options;
  // Cached instants were scored with the old options.
  analysis_valid_ = false;
}

void DtmfDecoder::WipeInternalData() {
  for (StreamBuffer<float>& buffer : tone_strength_buffers_) buffer.Wipe();
  // The scratch vectors hold captured audio or values derived from it too;
  // zero all of their storage.
  peak_rows_.Wipe();
  score_rows_.Wipe();
  instant_rows_.Wipe();
  analysis_valid_ = false;
  first_.setZero();
  second_.setZero();
  total_.setZero();
  for (std::vector<float>* scratch :
       {&mono_, &resampled_, &tone_output_, &window_output_, &strongest_,
        &acquisition_scores_, &top_lists_, &noise_}) {
    scratch->resize(scratch->capacity());
    std::fill(scratch->begin(), scratch->end(), 0.0f);
    scratch->clear();
  }
  if (initialized_) {
    Init(received_sample_rate_, num_channels_);
  } else {
    for (StreamBuffer<float>& buffer : tone_strength_buffers_) buffer.Clear();
    tone_strength_buffer_size_ = 0;
  }
}

int DtmfDecoder::GetMaxSafeInputSize() const {
  // Saturated rather than wrapped for absurd durations and channel counts.
  const int64_t size =
      (static_cast<int64_t>(max_buffer_samples_) - token_samples_) *
      num_channels_;
  return static_cast<int>(
      std::min<int64_t>(size, std::numeric_limits<int>::max()));
}

int DtmfDecoder::max_filter_window_size() const {
  const float window = params_.tone_normalization_params.window_size *
                       static_cast<float>(samples_per_symbol_);
  // Any window beyond the int range already spans the whole history.
  if (!(window < 2147483648.0f)) return std::numeric_limits<int>::max();
  return static_cast<int>(window);
}

float DtmfDecoder::noise_filter_sigma() const {
  return static_cast<float>(samples_per_symbol_) *
         params_.noise_estimate_filter_stddev;
}

void DtmfDecoder::HistoryRows::Resize(int length) {
  if (offset_ + length > stride_) {
    // Move the rows back to the start of their storage, widening it by half
    // when they no longer fit, so that dropping and appending go on for a
    // while without moving anything.
    const int keep = std::min(length_, length);
    const int roomy = static_cast<int>(
        std::min<int64_t>(static_cast<int64_t>(length) + length / 2,
                          std::numeric_limits<int>::max()));
    if (roomy > stride_) {
      const int stride = roomy;
      std::vector<float> data(static_cast<size_t>(rows_) * stride);
      for (int r = 0; r < rows_; ++r) {
        std::copy(row(r), row(r) + keep,
                  data.data() + static_cast<size_t>(r) * stride);
      }
      data_.swap(data);
      stride_ = stride;
    } else {
      for (int r = 0; r < rows_; ++r) {
        float* start = data_.data() + static_cast<size_t>(r) * stride_;
        std::copy(start + offset_, start + offset_ + keep, start);
      }
    }
    offset_ = 0;
  }
  length_ = length;
}

void DtmfDecoder::HistoryRows::DropFront(int count) {
  CHECK_LE(count, length_);
  if (count <= 0) return;
  offset_ += count;
  length_ -= count;
}

void DtmfDecoder::HistoryRows::Wipe() {
  std::fill(data_.begin(), data_.end(), 0.0f);
}

void DtmfDecoder::UpdateToneScores() {
  const int length = tone_strength_buffer_size_;
  const int64_t base = tone_strength_buffers_[0].NumDiscarded();
  // An instant's values depend on the strengths within its peak-level
  // window, clipped to the history. They stay valid while that clipped
  // window is the same stretch of the stream: away from a start that has
  // moved, and away from the previous end unless nothing was added.
  int64_t reuse_begin = 0;
  int64_t reuse_end = 0;
  if (analysis_valid_ && base >= analysis_base_) {
    const int64_t shift = base - analysis_base_;
    const int64_t cached = analysis_end_ - analysis_base_;
    const int64_t w = max_filter_window_size();
    const int64_t h = (w - 1) / 2;
    reuse_begin = shift > 0 ? std::max<int64_t>(w - 1 - h, 0) : 0;
    reuse_end =
        base + length == analysis_end_ ? cached - shift : cached - shift - h;
    reuse_end = std::min<int64_t>(reuse_end, length);
    if (reuse_end <= reuse_begin) reuse_begin = reuse_end = 0;
    const int drop = static_cast<int>(std::min(shift, cached));
    peak_rows_.DropFront(drop);
    score_rows_.DropFront(drop);
    instant_rows_.DropFront(drop);
  }
  peak_rows_.Resize(length);
  score_rows_.Resize(length);
  instant_rows_.Resize(length);
  if (reuse_end > reuse_begin) {
    ScoreInstants(0, static_cast<int>(reuse_begin));
    ScoreInstants(static_cast<int>(reuse_end), length);
  } else {
    ScoreInstants(0, length);
  }
  analysis_valid_ = true;
  analysis_base_ = base;
  analysis_end_ = base + length;
}

namespace {

// Row t of the tone scores of one tone: its strength over its peak level,
// blended with the strongest tone's peak level, plus the floor.
// The divisors go to |scores| first; the division then runs vectorised.
void NormalizeRow(const float* strengths, const float* peaks,
                  const float* strongest, int length, float weight, float floor,
                  float* scores) {
  BlendTowardsStrongest(peaks, strongest, length, weight, floor, scores);
  Eigen::Map<Eigen::ArrayXf> out(scores, length);
  out = Eigen::Map<const Eigen::ArrayXf>(strengths, length) / out;
}

}  // namespace

void DtmfDecoder::ScoreInstants(int begin, int end) {
  if (end <= begin) return;
  const int length = tone_strength_buffer_size_;
  const int count = end - begin;
  const int window = max_filter_window_size();
  const int64_t w = window;
  const int64_t h = (w - 1) / 2;
  // The strengths that the windows of [begin, end) reach, clipped to the
  // history: filtering only them gives the same maxima as filtering all.
  const int64_t input_begin = std::max<int64_t>(begin + h - w + 1, 0);
  const int64_t input_end = std::min<int64_t>(end + h, length);
  const int input_count = static_cast<int>(input_end - input_begin);
  const int offset = static_cast<int>(begin - input_begin);

  // Step 1: peak levels, the strongest of them, tone scores.
  window_output_.resize(input_count);
  for (int f = 0; f < num_frequencies_; ++f) {
    const float* strengths = tone_strength_buffers_[f].GetSpan(0).data();
    MaxFilter(strengths + input_begin, input_count, window,
              window_output_.data());
    std::copy(window_output_.begin() + offset,
              window_output_.begin() + offset + count,
              peak_rows_.row(f) + begin);
  }
  strongest_.resize(count);
  Eigen::Map<Eigen::ArrayXf> strongest(strongest_.data(), count);
  strongest =
      Eigen::Map<const Eigen::ArrayXf>(peak_rows_.row(0) + begin, count);
  for (int f = 1; f < num_frequencies_; ++f) {
    strongest = strongest.max(
        Eigen::Map<const Eigen::ArrayXf>(peak_rows_.row(f) + begin, count));
  }
  const ToneNormalizationParams& norm = params_.tone_normalization_params;
  // The common level: every tone divided by the strongest peak level.
  const float weight = params_.receiver_options.dtmf_common_tone_level
                           ? 1.0f
                           : norm.cross_frequency_weight;
  for (int f = 0; f < num_frequencies_; ++f) {
    NormalizeRow(tone_strength_buffers_[f].GetSpan(0).data() + begin,
                 peak_rows_.row(f) + begin, strongest_.data(), count,
                 weight, norm.division_floor,
                 score_rows_.row(f) + begin);
  }

  // Step 2, per instant: top, the num_top-th largest tone score, and the
  // mean of the k others. The tones_per_symbol strongest tones are the
  // signal, the others the noise reference. A plan with no tone left over
  // (never a standard one) gets a noise reference of 0; one with more tones
  // per symbol than tones takes its weakest tone as the top.
  //
  // The k others are all scores but the num_top largest, so their sum is
  // the column's total less the largest values; the total is formed in
  // double, where the sum of a handful of floats is exact or within 1e-16 of
  // it, far below the float noise mean's own rounding.
  const int num_top = std::min(params_.tones_per_symbol, num_frequencies_);
  const int k = num_frequencies_ - num_top;
  const double kd = static_cast<double>(k);
  float* top = instant_rows_.row(0) + begin;
  float* noise = instant_rows_.row(1) + begin;
  if (num_top == 2) {
    // The standard plans, in vectorised passes over the rows: the largest
    // and second largest score of each instant, and the column totals.
    first_.setConstant(count, -std::numeric_limits<float>::infinity());
    second_.setConstant(count, -std::numeric_limits<float>::infinity());
    total_.setZero(count);
    for (int f = 0; f < num_frequencies_; ++f) {
      const Eigen::Map<const Eigen::ArrayXf> row(score_rows_.row(f) + begin,
                                                 count);
      second_ = second_.max(first_.min(row));
      first_ = first_.max(row);
      total_ += row.cast<double>();
    }
    Eigen::Map<Eigen::ArrayXf>(top, count) = second_;
    if (k > 0) {
      Eigen::Map<Eigen::ArrayXf>(noise, count) =
          ((total_ - first_.cast<double>() - second_.cast<double>()) / kd)
              .cast<float>();
    } else {
      std::fill(noise, noise + count, 0.0f);
    }
  } else {
    top_lists_.resize(num_top);
    for (int t = 0; t < count; ++t) {
      std::fill(top_lists_.begin(), top_lists_.end(),
                -std::numeric_limits<float>::infinity());
      double total = 0.0;
      for (int f = 0; f < num_frequencies_; ++f) {
        float carry = score_rows_.row(f)[begin + t];
        total += carry;
        // Insert into the descending list of the largest values so far.
        for (float& listed : top_lists_) {
          const float larger = std::max(listed, carry);
          carry = std::min(listed, carry);
          listed = larger;
        }
      }
      for (float listed : top_lists_) total -= listed;
      top[t] = top_lists_.back();
      noise[t] = k > 0 ? static_cast<float>(total / kd) : 0.0f;
    }
  }
}

void DtmfDecoder::ComputeAcquisitionScores(
    const ToneScores& tone_scores, std::vector<float>* acquisition_scores) {
  CHECK_EQ(tone_scores.rows(), num_frequencies_);
  CHECK_EQ(tone_scores.cols(), tone_strength_buffer_size_);
  const int length = tone_strength_buffer_size_;
  const float* top = instant_rows_.row(0);
  noise_.assign(instant_rows_.row(1), instant_rows_.row(1) + length);
  GammaFilter noise_filter(decimated_sample_rate_,
                           params_.noise_estimate_filter_order,
                           noise_filter_sigma());
  SmoothWithDelayCompensation(&noise_, &noise_filter);

  acquisition_scores->resize(length);
  for (int t = 0; t < length; ++t) {
    (*acquisition_scores)[t] = top[t] / (noise_[t] + kNoiseFloor);
  }
}

int DtmfDecoder::EstimateSymbolPhase(
    const std::vector<float>& acquisition_scores) const {
  const int n = samples_per_symbol_;
  const int periods = static_cast<int>(acquisition_scores.size()) / n;
  std::vector<float> folded(n, 0.0f);
  for (int p = 0; p < periods; ++p) {
    const float* row = acquisition_scores.data() + static_cast<size_t>(p) * n;
    for (int i = 0; i < n; ++i) folded[i] += row[i];
  }
  const double step_angle = 2.0 * M_PI / n;
  const std::complex<double> step = std::polar(1.0, step_angle);
  std::complex<double> phasor(1.0, 0.0);
  std::complex<double> z(0.0, 0.0);
  for (int i = 0; i < n; ++i) {
    z += static_cast<double>(folded[i]) * phasor;
    phasor *= step;
  }
  const long rounded =
      std::lround(std::atan2(z.imag(), z.real()) * n / (2.0 * M_PI));
  int phase = static_cast<int>(rounded % n);
  if (phase < 0) phase += n;
  return phase;
}

void DtmfDecoder::ComputeSlotScores(
    const ToneScores& tone_scores, const std::vector<float>& acquisition_scores,
    int phase, std::map<int, std::vector<float>>* slot_scores) const {
  CHECK_EQ(tone_scores.rows(), num_frequencies_);
  CHECK_EQ(tone_scores.cols(), tone_strength_buffer_size_);
  CHECK_EQ(acquisition_scores.size(), tone_strength_buffer_size_);
  const int length = tone_strength_buffer_size_;
  const int n = samples_per_symbol_;
  const size_t alphabet_size = params_.symbol_table.size();
  std::vector<float> tones(num_frequencies_);

  slot_scores->clear();
  int key = 0;
  for (int64_t t = phase; t < length; t += n, ++key) {
    // A single weak slot between two strong neighbours still counts.
    float strength = acquisition_scores[t];
    if (t - n > 0 && t + n < length) {
      strength = std::max(strength, std::min(acquisition_scores[t - n],
                                             acquisition_scores[t + n]));
    }
    // Not reaching the threshold, NaN included, leaves the slot unscored.
    if (!(strength >= params_.acquisition_threshold)) continue;

    for (int f = 0; f < num_frequencies_; ++f) {
      const float score = tone_scores(f, t);
      tones[f] = score > 0.0f ? score : 0.0f;
    }
    // A symbol is only as strong as its weakest tone.
    std::vector<float>& scores = (*slot_scores)[key];
    scores.resize(alphabet_size);
    for (size_t s = 0; s < alphabet_size; ++s) {
      const std::vector<int32_t>& symbol_tones = params_.symbol_table[s];
      float weakest = tones[symbol_tones[0]];
      for (size_t j = 1; j < symbol_tones.size(); ++j) {
        weakest = std::min(weakest, tones[symbol_tones[j]]);
      }
      scores[s] = weakest;
    }
  }
}

}  // namespace audio_ondelnet
