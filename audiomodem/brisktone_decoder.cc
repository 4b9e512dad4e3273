#include "audiomodem/brisktone_decoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "audio/dsp/logging.h"
#include "audio/ondelnet/ondelnet_params.h"

namespace audio_ondelnet {

// The token length is read through the member dsss_decoder_ because the parameter is empty after
// the move; this relies on the member being declared before token_length_bytes_.
BrisktoneDecoder::BrisktoneDecoder(
    std::unique_ptr<DsssDecoder> dsss_decoder,
    std::unique_ptr<BrisktoneDetector> brisktone_detector, BrisktoneClock clock)
    : dsss_decoder_(std::move(CHECK_NOTNULL(dsss_decoder))),
      brisktone_detector_(std::move(CHECK_NOTNULL(brisktone_detector))),
      pre_buffer_(std::make_unique<SampleBuffer>()),
      triggered_(0),
      token_length_bytes_(TokenLengthInBytes(
          dsss_decoder_->params().symbols_in_token,
          dsss_decoder_->symbol_wave_coder().params().bits_per_symbol)),
      has_confirmation_time_(false),
      clock_(clock ? std::move(clock)
                   : BrisktoneClock(&std::chrono::system_clock::now)) {}

BrisktoneDecoder::~BrisktoneDecoder() = default;

int BrisktoneDecoder::SamplesFor(int frames_at_48k) const {
  const int channels = std::max(1, dsss_decoder_->num_channels());
  const double rate = dsss_decoder_->received_sample_rate() > 0
                          ? dsss_decoder_->received_sample_rate()
                          : 48000.0;
  const double frames = std::round(frames_at_48k * rate / 48000.0);
  // Bounded so that a nonsensical rate cannot size the buffer past the int
  // range (384 kHz of 8 channels needs 921600).
  const double limit = (1 << 26) / channels;
  return static_cast<int>(std::min(frames, limit)) * channels;
}

int BrisktoneDecoder::pre_buffer_capacity() const {
  return SamplesFor(kBrisktonePreBufferFrames);
}

void BrisktoneDecoder::PreBuffer(const int16_t* samples, int count) {
  SampleBuffer& buffer = *pre_buffer_;
  // Whole frames only, so that the DSSS decoder never receives a partial
  // one.
  const int32_t capacity = pre_buffer_capacity();
  if (static_cast<int32_t>(buffer.samples.size()) != capacity) {
    buffer.samples.resize(static_cast<size_t>(capacity));
    buffer.count = std::min(buffer.count, capacity);
  }
  const int32_t n_new = std::min(count, capacity);
  const int32_t keep = std::min(capacity - n_new, buffer.count);
  if (keep > 0 && keep < buffer.count) {
    std::memmove(buffer.samples.data(), buffer.samples.data() + (buffer.count - keep),
                 sizeof(int16_t) * keep);
  }
  // A block longer than the buffer leaves its newest samples: the buffer is
  // there to hold the most recent audio for the DSSS decoder.
  std::memcpy(buffer.samples.data() + keep, samples + (count - n_new),
              sizeof(int16_t) * n_new);
  buffer.count = keep + n_new;
}

void BrisktoneDecoder::Forward(const int16_t* samples, int count) {
  const int channels = std::max(1, dsss_decoder_->num_channels());
  int part = std::max(channels, dsss_decoder_->GetMaxSafeInputSize());
  part -= part % channels;
  for (int done = 0; done < count; done += part) {
    const int n = std::min(part, count - done);
    float_samples_.assign(samples + done, samples + done + n);
    dsss_decoder_->ProcessSamples(float_samples_);
  }
}

void BrisktoneDecoder::ProcessSamples(const int16_t* samples, int count) {
  if (samples == nullptr || count < 1) return;
  const int64_t before = dsss_decoder_->num_received_samples();
  received_frames_ += count / std::max(1, dsss_decoder_->num_channels());
  if (triggered_) {
    Forward(samples, count);
  } else if (!brisktone_detector_->Detect(samples, count)) {
    PreBuffer(samples, count);
    return;
  } else {
    triggered_ = 1;
    last_confirmation_time_ = clock_();
    has_confirmation_time_ = true;
    // The newest audio before the block: what the pre-buffer would keep of
    // it beside the block, and at least the lead. The block goes whole, in
    // whole frames (as in the detector, an incomplete last frame is
    // dropped).
    SampleBuffer& buffer = *pre_buffer_;
    const int channels = std::max(1, dsss_decoder_->num_channels());
    const int whole = count - count % channels;
    const int lead = std::min(
        buffer.count,
        std::max(pre_buffer_capacity() - whole, SamplesFor(kBrisktoneMinLeadFrames)));
    Forward(buffer.samples.data() + (buffer.count - lead), lead);
    Forward(samples, whole);
    buffer.count = 0;
  }
  // What the DSSS decoder heard ends where the stream is now.
  const int64_t after = dsss_decoder_->num_received_samples();
  if (after < before) stretches_.clear();  // its stream restarted
  const int64_t heard = after - (after < before ? 0 : before);
  if (heard <= 0) return;
  if (stretches_.empty() ||
      stretches_.back().second - stretches_.back().first != received_frames_ - after) {
    stretches_.emplace_back(after - heard, received_frames_ - heard);
  }
  // Stretches older than the DSSS decoder's history are of no more use.
  const int64_t oldest = after - dsss_decoder_->max_buffer_samples();
  while (stretches_.size() > 1 && stretches_[1].first <= oldest) stretches_.pop_front();
}

double BrisktoneDecoder::StreamSeconds(double dsss_seconds, double heard_at_seconds) const {
  const double rate = dsss_decoder_->received_sample_rate();
  if (stretches_.empty() || !(rate > 0)) return dsss_seconds;
  const int64_t heard = std::llround(heard_at_seconds * rate);
  const std::pair<int64_t, int64_t>* stretch = &stretches_.front();
  for (auto it = stretches_.rbegin(); it != stretches_.rend(); ++it) {
    if (it->first <= heard) {
      stretch = &*it;
      break;
    }
  }
  return dsss_seconds + static_cast<double>(stretch->second - stretch->first) / rate;
}

void BrisktoneDecoder::UpdateGate(bool result) {
  const auto now = clock_();
  if (result) {
    last_confirmation_time_ = now;
    has_confirmation_time_ = true;
    return;
  }
  if (!has_confirmation_time_) return;
  const int64_t elapsed_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(
          now - last_confirmation_time_)
          .count();
  // Elapsed time is cut to whole milliseconds and the comparison is strict: 1000.9 ms counts as
  // 1000 and keeps the gate open, 1001 closes it.
  if (elapsed_ms > kBrisktoneGateHoldMilliseconds) triggered_ = 0;
}

bool BrisktoneDecoder::DetectBroadcaster() {
  if (!triggered_) return false;
  const bool result = dsss_decoder_->DetectBroadcaster();
  UpdateGate(result);
  return result;
}

bool BrisktoneDecoder::GetToken(DecodeResults* decode_results) {
  if (!triggered_) return false;
  const bool result = dsss_decoder_->GetToken(decode_results);
  // A false result may close the gate here; the next query then returns without asking the DSSS
  // decoder.
  UpdateGate(result);
  return result;
}

void BrisktoneDecoder::WipeInternalData() { dsss_decoder_->WipeInternalData(); }

std::vector<int16_t> BrisktoneDecoder::pre_buffer() const {
  return std::vector<int16_t>(pre_buffer_->samples.begin(),
                              pre_buffer_->samples.begin() + pre_buffer_->count);
}

}  // namespace audio_ondelnet
