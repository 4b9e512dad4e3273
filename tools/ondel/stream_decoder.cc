#include "tools/ondel/stream_decoder.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "audio/ondelnet/crc16_coder.h"
#include "audiomodem/audio_modem_factory.h"

namespace ondel {

using audio_ondelnet::AudioModemDecoder;

StreamDecoder::StreamDecoder(const ModemOptions& options, int rate, int channels)
    : options_(options),
      rate_(rate),
      channels_(channels),
      token_seconds_(TokenSeconds(options)) {
  // The params are built with a rate and channel count of 1 just to read their history length in
  // tokens. With 3 tokens of 1 s, the history is 3 s.
  history_seconds_ = token_seconds_ * (options.modem == Modem::kDsss
                                           ? DsssDecoder(options, 1, 1).buffer_duration_in_tokens
                                           : DtmfDecoder(options, 1, 1).buffer_duration_in_tokens);
  const int frames = SymbolsPerToken(options);
  frame_seconds_ = token_seconds_ / frames;
  if (options.modem == Modem::kDsss) {
    // Behind the gate, time is the stream's: a recording decoded faster than
    // real time must see the gate hold as long as it would live.
    audio_ondelnet::BrisktoneClock clock = [this] {
      // Frame 72000 at 48000 Hz reads as 1.5 s. The lambda holds this object's address, so the
      // object must not be moved while the decoder exists.
      return std::chrono::system_clock::time_point(std::chrono::microseconds(
          static_cast<int64_t>(1e6 * static_cast<double>(frames_) / rate_)));
    };
    decoder_ = audio_ondelnet::MakeDsssAudioModemDecoder(
        DsssDecoder(options, static_cast<float>(rate), channels), clock);
  } else {
    decoder_ = audio_ondelnet::MakeDtmfAudioModemDecoder(
        DtmfDecoder(options, static_cast<float>(rate), channels));
  }
  // Four queries per token: 12000 frames for a 1 s token at 48000 Hz. The minimum of 1 matters,
  // since with 0 Process would feed empty pieces and never advance.
  query_interval_ = std::max<int64_t>(1, std::llround(token_seconds_ * rate / 4));
  const size_t safe = static_cast<size_t>(std::max(decoder_->GetMaxSafeInputSize(), channels));
  // Rounded down to whole frames so the channels stay aligned: a limit of 1025 samples in stereo
  // becomes 1024. It is also capped at one query interval.
  block_samples_ = std::min<size_t>(safe - safe % channels,
                                    static_cast<size_t>(query_interval_) * channels);
  if (block_samples_ == 0) block_samples_ = static_cast<size_t>(channels);
}

StreamDecoder::~StreamDecoder() = default;

// The count since the last query carries over between calls, so the spacing of queries does not
// depend on how the caller cuts the stream. The input must hold whole frames, as Feed advances the
// clock by count / channels_.
void StreamDecoder::Process(const std::vector<float>& samples,
                            std::vector<DecodedToken>* tokens) {
  size_t done = 0;
  while (done < samples.size()) {
    // Up to the next query, and never more than the engine takes safely.
    const size_t until_query =
        static_cast<size_t>(query_interval_ - frames_since_query_) * channels_;
    const size_t count = std::min({samples.size() - done, block_samples_, until_query});
    Feed(samples.data() + done, count);
    done += count;
    if (frames_since_query_ >= query_interval_) Query(false, tokens);
  }
}

void StreamDecoder::Finish(std::vector<DecodedToken>* tokens) { Query(true, tokens); }

void StreamDecoder::SetQueryInterval(double seconds) {
  query_interval_ = std::max<int64_t>(1, std::llround(seconds * rate_));
  block_samples_ = std::min<size_t>(
      std::max<size_t>(block_samples_, static_cast<size_t>(channels_)),
      static_cast<size_t>(query_interval_) * static_cast<size_t>(channels_));
}

void StreamDecoder::Feed(const float* samples, size_t count) {
  const int64_t frames = static_cast<int64_t>(count) / channels_;
  if (decoder_->type() == AudioModemDecoder::kBrisktone) {
    pcm_.resize(count);
    for (size_t i = 0; i < count; ++i) {
      pcm_[i] = static_cast<int16_t>(std::clamp(samples[i], -32768.0f, 32767.0f));
    }
    frames_ += frames;
    decoder_->ProcessSamplesWithBrisktone(pcm_.data(), static_cast<int>(count));
  } else {
    chunk_.assign(samples, samples + count);
    decoder_->ProcessSamples(chunk_);
    frames_ += frames;
  }
  frames_since_query_ += frames;
}

double StreamDecoder::GlobalTime(double dsss_time, double heard_at) const {
  if (decoder_->type() != AudioModemDecoder::kBrisktone) return dsss_time;
  return decoder_->brisktone_decoder()->StreamSeconds(dsss_time, heard_at);
}

void StreamDecoder::Candidates(std::vector<Candidate>* candidates) {
  candidates->clear();
  switch (decoder_->type()) {
    case AudioModemDecoder::kDsss:
    case AudioModemDecoder::kBrisktone: {
      audio_ondelnet::DecodeResults results;
      const bool found = decoder_->type() == AudioModemDecoder::kDsss
                             ? decoder_->dsss_decoder()->GetToken(&results)
                             : decoder_->brisktone_decoder()->GetToken(&results);
      if (!found) return;
      if (keep_frame_starts_) {
        for (size_t i = 0; i < results.times.size() && i < results.scores.size(); ++i) {
          frame_starts_.push_back(
              {GlobalTime(results.times[i], results.times[i]), results.scores[i]});
        }
      }
      for (const auto& c : results.token_candidates) {
        if (c.start_symbol_index < 0 ||
            static_cast<size_t>(c.start_symbol_index) >= results.times.size()) {
          continue;
        }
        // A token whose first frames have left the history still folds into
        // its bytes, but its start is then put where a next repetition
        // would begin. Only starts with the token's frames behind them in
        // the group (a few may be missed in noise) are real.
        const double start = results.times[c.start_symbol_index];
        if (results.times.back() < start + token_seconds_ - 3 * frame_seconds_) continue;
        candidates->push_back(
            {decoder_->DsssCandidateSeconds(results, c), c.score, c.bytes,
             decoder_->DsssSnrDb(results, c)});
      }
      AddListedToken(results, candidates);
      return;
    }
    case AudioModemDecoder::kDtmf: {
      auto* dtmf = decoder_->dtmf_decoder();
      const audio_ondelnet::DtmfDecodeResults results = dtmf->GetToken();
      // Slot keys count symbols from the start of the kept history; its
      // offset within a symbol is not published, so times are exact to
      // within one symbol.
      const double base = dtmf->tone_strength_buffer(0).NumDiscarded();
      for (const auto& c : results.token_candidates) {
        const double index =
            base + static_cast<double>(c.start_symbol_index) * dtmf->samples_per_symbol();
        candidates->push_back({index / dtmf->decimated_sample_rate(), c.score, c.bytes,
                               std::numeric_limits<float>::quiet_NaN()});
      }
      return;
    }
  }
}

void StreamDecoder::AddListedToken(const audio_ondelnet::DecodeResults& group,
                                   std::vector<Candidate>* candidates) {
  if (options_.crc_bytes != 2 || candidates->empty()) return;
  const Candidate* best = nullptr;
  for (const Candidate& c : *candidates) {
    if (static_cast<int>(c.bytes.size()) != TokenBytes(options_)) continue;
    // One candidate of the right length with a good CRC makes the list search needless.
    if (Make(c).crc != CrcStatus::kFailed) return;
    if (best == nullptr || c.score > best->score) best = &c;
  }
  // Every candidate failed its CRC: the list's token (if the option is on)
  // takes the place and time of the best of them.
  std::vector<uint8_t> token;
  if (!decoder_->ListCrcPassingToken(group, TokenBytes(options_) - 2, &token)) return;
  // Copied before the push_back, which may reallocate the vector that best points into. The failed
  // original stays in front; Query holds it, accepts this one and then drops the held failure at
  // the same time.
  Candidate listed = *best;
  listed.bytes = std::move(token);
  candidates->push_back(std::move(listed));
}

bool StreamDecoder::Reported(const Candidate& candidate) const {
  const bool dtmf = decoder_->type() == AudioModemDecoder::kDtmf;
  for (const ReportedToken& r : reported_) {
    const double apart = std::fabs(r.time - candidate.time);
    if (apart < token_seconds_ / 2) return true;
    // The DTMF decoder folds its history by the token period and dates a
    // token by the first slot its spacer's column holds; when noise drops
    // that slot from a later query, the same token comes back whole periods
    // later, with its bytes or, misread, with a failing CRC.
    if (!dtmf || apart > history_seconds_) continue;
    const double periods = apart / token_seconds_;
    if (std::fabs(periods - std::round(periods)) * token_seconds_ > frame_seconds_ / 2) continue;
    if (candidate.bytes == r.bytes || Make(candidate).crc == CrcStatus::kFailed) return true;
  }
  return false;
}

DecodedToken StreamDecoder::Make(const Candidate& candidate) const {
  DecodedToken token;
  token.time = candidate.time;
  token.score = candidate.score;
  token.snr_db = candidate.snr_db;
  token.on_air = candidate.bytes;
  token.message = candidate.bytes;
  if (options_.crc_bytes == 2) {
    audio_ondelnet::Crc16CoderParams params;
    params.num_message_bytes = static_cast<int>(candidate.bytes.size()) - 2;
    const audio_ondelnet::Crc16Coder crc(params);
    token.crc = crc.CheckCrc(candidate.bytes) ? CrcStatus::kOk : CrcStatus::kFailed;
    token.message.resize(candidate.bytes.size() - 2);
  }
  return token;
}

void StreamDecoder::Query(bool final, std::vector<DecodedToken>* tokens) {
  frames_since_query_ = 0;
  const double now = seconds();
  std::vector<Candidate> candidates;
  Candidates(&candidates);
  const size_t first_new = tokens->size();
  for (const Candidate& c : candidates) {
    // Only tokens heard to their end; the CRC bytes come last.
    if (c.time + token_seconds_ > now + 1e-3 && !final) continue;
    if (static_cast<int>(c.bytes.size()) != TokenBytes(options_)) continue;
    if (Reported(c)) continue;
    DecodedToken token = Make(c);
    if (token.crc == CrcStatus::kFailed) {
      bool held = false;
      for (Candidate& f : failed_) {
        if (std::fabs(f.time - c.time) < token_seconds_ / 2) {
          if (c.score > f.score) f = c;
          held = true;
        }
      }
      if (!held) failed_.push_back(c);
      continue;
    }
    reported_.push_back({c.time, c.bytes});
    tokens->push_back(std::move(token));
  }
  // Failures that no later query decoded better.
  for (auto it = failed_.begin(); it != failed_.end();) {
    if (Reported(*it)) {
      it = failed_.erase(it);
    } else if (final || it->time + history_seconds_ < now) {
      reported_.push_back({it->time, it->bytes});
      tokens->push_back(Make(*it));
      it = failed_.erase(it);
    } else {
      ++it;
    }
  }
  std::sort(tokens->begin() + first_new, tokens->end(),
            [](const DecodedToken& a, const DecodedToken& b) { return a.time < b.time; });
  // Starts that can no longer come back from the history.
  const double keep = history_seconds_ + 2 * token_seconds_;
  while (!reported_.empty() && reported_.front().time < now - keep) reported_.pop_front();
}

// A tenth of a second, 4410 frames at 44100 Hz. The minimum of 1 keeps loops that step by this
// size moving at very low rates.
int64_t DecodeBlockFrames(int rate) { return std::max<int64_t>(1, rate / 10); }

std::vector<DecodedToken> DecodeAll(const ModemOptions& options, int rate, int channels,
                                    const std::vector<float>& samples) {
  StreamDecoder decoder(options, rate, channels);
  std::vector<DecodedToken> tokens;
  const size_t block = static_cast<size_t>(DecodeBlockFrames(rate)) * channels;
  std::vector<float> chunk;
  // The last chunk is cut to what remains. Empty input skips the loop, and Finish still runs its
  // final query.
  for (size_t i = 0; i < samples.size(); i += block) {
    chunk.assign(samples.begin() + static_cast<std::ptrdiff_t>(i),
                 samples.begin() + static_cast<std::ptrdiff_t>(std::min(samples.size(), i + block)));
    decoder.Process(chunk, &tokens);
  }
  decoder.Finish(&tokens);
  return tokens;
}

}  // namespace ondel
