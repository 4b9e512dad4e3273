/*
 * Puts three receive engines behind one set of calls: the constructor sets one engine pointer and
 * type_, and the forwarding methods switch on type_ so that the two null pointers are not touched.
 * Samples go straight to the engine, except that brisktone input is first converted into the
 * scratch buffer pcm_. A query checks the message and check byte split, lets the engine search its
 * history, turns each candidate into bytes, start time, score and SNR, and then filters by CRC.
 * Only when no candidate passes does it fall back to the engine's list of likely tokens.
 * Initialize has to come before samples, since it gives the engine its rate and channel count.
 */
#include "audiomodem/audio_modem_decoder.h"

#include <cmath>
#include <limits>
#include <utility>

#include "audio/dsp/logging.h"
#include "audio/ondelnet/crc16_coder.h"
#include "audio/ondelnet/ondelnet_params.h"
#include "audio/ondelnet/token_snr.h"

namespace audio_ondelnet {

namespace {

// Truncation toward zero. Values from 16-bit audio are always in range; the
// limits only keep other input from overflowing the conversion.
int16_t TruncateToPcm16(float x) {
  // NaN fails both comparisons below and would reach the cast, where converting it is undefined
  // behaviour.
  if (std::isnan(x)) return 0;
  if (x >= 32767.0f) return 32767;
  if (x <= -32768.0f) return -32768;
  return static_cast<int16_t>(x);
}

}  // namespace

// The token length is read through the member because the parameter has already been moved from.
// This relies on the header declaring the engine pointers before token_length_bytes_, as members
// are initialised in declaration order.
AudioModemDecoder::AudioModemDecoder(std::unique_ptr<DsssDecoder> dsss_decoder)
    : dsss_decoder_(std::move(CHECK_NOTNULL(dsss_decoder))),
      type_(kDsss),
      token_length_bytes_(TokenLengthInBytes(
          dsss_decoder_->params().symbols_in_token,
          dsss_decoder_->symbol_wave_coder().params().bits_per_symbol)) {}

AudioModemDecoder::AudioModemDecoder(
    std::unique_ptr<BrisktoneDecoder> brisktone_decoder)
    : brisktone_decoder_(std::move(CHECK_NOTNULL(brisktone_decoder))),
      type_(kBrisktone),
      token_length_bytes_(brisktone_decoder_->GetTokenLengthBytes()) {}

AudioModemDecoder::AudioModemDecoder(std::unique_ptr<DtmfDecoder> dtmf_decoder)
    : dtmf_decoder_(std::move(CHECK_NOTNULL(dtmf_decoder))),
      type_(kDtmf),
      token_length_bytes_(dtmf_decoder_->params().bytes_in_token) {}

AudioModemDecoder::~AudioModemDecoder() = default;

void AudioModemDecoder::Initialize(int num_channels,
                                   float received_sample_rate) {
  switch (type_) {
    case kDsss:
      dsss_decoder_->Initialize(num_channels, received_sample_rate);
      break;
    case kBrisktone:
      brisktone_decoder_->dsss_decoder()->Initialize(num_channels,
                                                     received_sample_rate);
      break;
    case kDtmf:
      // The DTMF engine takes the rate first and the channel count second, the reverse of the DSSS
      // call. Both are arithmetic types, so swapped arguments would still compile.
      dtmf_decoder_->Init(received_sample_rate, num_channels);
      break;
  }
}

void AudioModemDecoder::ProcessSamples(const std::vector<float>& samples) {
  switch (type_) {
    case kDsss:
      dsss_decoder_->ProcessSamples(samples);
      break;
    case kBrisktone:
      pcm_.resize(samples.size());
      for (size_t i = 0; i < samples.size(); ++i) {
        pcm_[i] = TruncateToPcm16(samples[i]);
      }
      brisktone_decoder_->ProcessSamples(pcm_.data(),
                                         static_cast<int>(pcm_.size()));
      break;
    case kDtmf:
      dtmf_decoder_->ProcessSamples(samples);
      break;
  }
}

void AudioModemDecoder::ProcessSamplesWithBrisktone(const int16_t* samples,
                                                    int count) {
  if (type_ == kBrisktone) brisktone_decoder_->ProcessSamples(samples, count);
}

const DsssDecoder* AudioModemDecoder::Dsss() const {
  if (type_ == kDsss) return dsss_decoder_.get();
  if (type_ == kBrisktone) return brisktone_decoder_->dsss_decoder();
  return nullptr;
}

// Finds when the candidate's token began by looking up its start slot's time, then stepping back
// whole token periods while too little of a token follows that time. Callers must have a DSSS
// engine and a group with at least one time, because front() and back() are read unchecked.
double AudioModemDecoder::DsssTokenStart(const DecodeResults& group,
                                         const TokenCandidate& candidate,
                                         int32_t* first_key) const {
  const DsssDecoder* dsss = Dsss();
  const SymbolWaveCoder& coder = dsss->symbol_wave_coder();
  const double frame = static_cast<double>(coder.frame_size()) / coder.params().sample_rate;
  // A token on the air lasts one frame more than its data symbols, or two more with a parity
  // symbol: 16 symbols take 17 or 18 frames. The same count is used for the time and SNR of a
  // candidate, so the three places must agree.
  const int frames =
      dsss->params().symbols_in_token + (dsss->params().use_parity_symbol ? 2 : 1);
  const double period = frames * frame;
  // A negative start index is read as slot 0, and one past the recorded times falls back to the
  // group's first time.
  const size_t index = static_cast<size_t>(std::max(0, candidate.start_symbol_index));
  double start = index < group.times.size() ? group.times[index] : group.times.front();
  // The group's slots count frames from its first frame start.
  const auto key = [&](double t) {
    // Rounding to the nearest frame absorbs timing jitter of less than half a frame: 3.1 frames
    // after the first time gives key 3.
    return static_cast<int32_t>(std::lround((t - group.times.front()) / frame));
  };
  // A token whose first frames have left the history still folds into its
  // bytes, but the selector then puts its start where a next repetition
  // would begin, past the token's frames (the group may have lost a few of
  // the token's first frames too); the token heard is the one before.
  while (group.times.back() < start + period - 3 * frame &&
         start - period >= group.times.front() - period / 2) {
    // With 17-frame tokens, times from 0 to 20 frames and a start at 18, the last time 20 is below
    // 18 + 17 - 3 = 32, and 18 - 17 = 1 is not below -8.5, so the start becomes 1. Then 20 is not
    // below 15 and the loop ends. The half period of slack lets a start fall before the first time
    // when early frames were lost.
    start -= period;
  }
  // Taken after the moves back, so the key can be negative; a start 7 frames before the first time
  // gives -7.
  if (first_key != nullptr) *first_key = key(start);
  return start;
}

double AudioModemDecoder::DsssCandidateSeconds(const DecodeResults& group,
                                               const TokenCandidate& candidate) const {
  const DsssDecoder* dsss = Dsss();
  // Protects the unchecked reads in DsssTokenStart.
  if (dsss == nullptr || group.times.empty()) return 0.0;
  const double start = DsssTokenStart(group, candidate, nullptr);
  if (type_ != kBrisktone) return start;
  // Placed by the stretch through the gate that heard the token's last frame.
  const SymbolWaveCoder& coder = dsss->symbol_wave_coder();
  const double frame = static_cast<double>(coder.frame_size()) / coder.params().sample_rate;
  const int frames =
      dsss->params().symbols_in_token + (dsss->params().use_parity_symbol ? 2 : 1);
  // The inner decoder's clock runs only on audio the gate let through, so its times must be mapped
  // to the whole stream. The second argument is the start of the token's last frame: start plus 16
  // frames for a 17-frame token.
  return brisktone_decoder_->StreamSeconds(start, start + (frames - 1) * frame);
}

float AudioModemDecoder::DsssSnrDb(const DecodeResults& group,
                                   const TokenCandidate& candidate) const {
  const DsssDecoder* dsss = Dsss();
  if (dsss == nullptr || group.times.empty()) return std::numeric_limits<float>::quiet_NaN();
  const SymbolWaveCoder& coder = dsss->symbol_wave_coder();
  const int frames =
      dsss->params().symbols_in_token + (dsss->params().use_parity_symbol ? 2 : 1);
  int32_t key = 0;
  DsssTokenStart(group, candidate, &key);
  // The coder's frame size is at its own rate, while the gain needs the samples actually received
  // per frame: 2000 samples at 40000 Hz become 2400 at 48000 Hz.
  const double frame_samples = static_cast<double>(coder.frame_size()) *
                               dsss->received_sample_rate() / coder.params().sample_rate;
  return EstimateSnrDb(group.slot_scores, key, frames,
                       DsssSnrGainDb(std::llround(frame_samples), dsss->received_sample_rate()));
}

bool AudioModemDecoder::GetEngineTokens(
    std::vector<DecodedTokenDetails>* tokens, DecodeResults* group) {
  switch (type_) {
    case kDsss:
    case kBrisktone: {
      DecodeResults own;
      // The caller's group is used when given, so that the scores remain available for list
      // decoding after this call; otherwise a local one serves.
      DecodeResults* results = group != nullptr ? group : &own;
      const bool found = type_ == kDsss ? dsss_decoder_->GetToken(results)
                                        : brisktone_decoder_->GetToken(results);
      for (const TokenCandidate& candidate : results->token_candidates) {
        // The values follow the field order of DecodedTokenDetails: bytes, seconds, score, snr_db.
        tokens->push_back({candidate.bytes, DsssCandidateSeconds(*results, candidate),
                           candidate.score, DsssSnrDb(*results, candidate)});
      }
      // A decoded group counts for a caller that lists its tokens: the
      // selector may have found no combination with one spacer where a
      // likely token still passes its CRC.
      return found || (group != nullptr && !group->slot_scores.empty());
    }
    case kDtmf: {
      const DtmfDecodeResults results = dtmf_decoder_->GetToken();
      if (results.token_candidates.empty()) return false;
      // Slot keys count symbols from the start of the kept history; its
      // offset within a symbol is not published, so times are exact to
      // within one symbol.
      const double base = dtmf_decoder_->tone_strength_buffer(0).NumDiscarded();
      for (const TokenCandidate& candidate : results.token_candidates) {
        // Discarded history is added back to get a position in the whole stream. With 1000 values
        // discarded, start symbol 3, 50 samples per symbol and a decimated rate of 500 Hz, the
        // start is (1000 + 150) / 500 = 2.3 s.
        const double index = base + static_cast<double>(candidate.start_symbol_index) *
                                        dtmf_decoder_->samples_per_symbol();
        tokens->push_back({candidate.bytes, index / dtmf_decoder_->decimated_sample_rate(),
                           candidate.score, std::numeric_limits<float>::quiet_NaN()});
      }
      return true;
    }
  }
  return false;
}

// FindTokens adds nothing to details when it returns false, so after such a result the caller's
// list is empty.
bool AudioModemDecoder::GetDecodedTokens(
    std::vector<std::vector<uint8_t>>* decode_results, int num_message_bytes,
    int num_crc_check_bytes) {
  CHECK(decode_results);
  if (!TokenSplitAccepted(num_message_bytes, num_crc_check_bytes)) return false;
  decode_results->clear();
  std::vector<DecodedTokenDetails> details;
  const bool found = FindTokens(&details, num_message_bytes, num_crc_check_bytes);
  for (DecodedTokenDetails& d : details) decode_results->push_back(std::move(d.bytes));
  return found;
}

bool AudioModemDecoder::GetDecodedTokenDetails(
    std::vector<DecodedTokenDetails>* decode_results, int num_message_bytes,
    int num_crc_check_bytes) {
  CHECK(decode_results);
  if (!TokenSplitAccepted(num_message_bytes, num_crc_check_bytes)) return false;
  decode_results->clear();
  return FindTokens(decode_results, num_message_bytes, num_crc_check_bytes);
}

bool AudioModemDecoder::TokenSplitAccepted(int num_message_bytes,
                                           int num_crc_check_bytes) const {
  // Summed in 64 bits so that values near the int range are refused rather
  // than overflow into a match.
  if (static_cast<int64_t>(num_message_bytes) + num_crc_check_bytes !=
      token_length_bytes_) {
    LOG(ERROR)
        << "num_message_bytes and num_crc_check_bytes do not add to correct value";
    return false;
  }
  // A matching sum is not enough: for an 8-byte token, 0 + 8 and 9 - 1 both reach this point and
  // are refused here and below.
  if (num_message_bytes <= 0) {
    LOG(ERROR) << "num_message_bytes must be positive";
    return false;
  }
  if (num_crc_check_bytes < 0) {
    LOG(ERROR) << "num_crc_check_bytes must be non-negative";
    return false;
  }
  return true;
}

// Expects an empty decode_results: its emptiness decides both whether list decoding is tried and
// what the CRC branch returns.
bool AudioModemDecoder::FindTokens(std::vector<DecodedTokenDetails>* decode_results,
                                   int num_message_bytes, int num_crc_check_bytes) {
  std::vector<DecodedTokenDetails> tokens;
  // Stays null without a 2-byte CRC, since nothing could then pick a token from the list. A
  // non-null value also makes GetEngineTokens accept a group that has scores but no candidates.
  DsssDecoder* const list_decoder =
      num_crc_check_bytes == 2 ? CrcListDecoder() : nullptr;
  DecodeResults group;
  if (!GetEngineTokens(&tokens, list_decoder != nullptr ? &group : nullptr)) {
    return false;
  }
  if (num_crc_check_bytes == 2) {
    Crc16CoderParams crc_params;
    crc_params.num_message_bytes = num_message_bytes;
    const Crc16Coder crc(crc_params);
    for (DecodedTokenDetails& token : tokens) {
      if (!crc.CheckCrc(token.bytes)) continue;
      // The check bytes go only after CheckCrc has read them; an 8-byte token leaves 6 message
      // bytes.
      token.bytes.resize(token.bytes.size() - 2);
      decode_results->push_back(std::move(token));
    }
    // List decoding: only when every candidate failed, and only the first
    // listed token that passes, so the list adds at most one token; it
    // takes the time and score of the group's best candidate.
    std::vector<uint8_t> listed;
    if (decode_results->empty() && list_decoder != nullptr &&
        ListCrcPassingToken(group, num_message_bytes, &listed)) {
      listed.resize(listed.size() - 2);
      // Without a candidate the list gives no start: NaN.
      DecodedTokenDetails token;
      token.seconds = std::numeric_limits<double>::quiet_NaN();
      token.snr_db = std::numeric_limits<float>::quiet_NaN();
      // The front token is still intact here: tokens are moved out only when they pass, and then
      // this branch is not entered. The copy replaces the NaN defaults, so the listed bytes must
      // be assigned after it.
      if (!tokens.empty()) token = tokens.front();
      token.bytes = std::move(listed);
      decode_results->push_back(std::move(token));
    }
    return !decode_results->empty();
  }
  // Counts such as 1 pass TokenSplitAccepted and are refused only here, once the engine has found
  // something.
  if (num_crc_check_bytes != 0) {
    LOG(ERROR) << "Unsupported value for num_crc_check_bytes";
    return false;
  }
  *decode_results = std::move(tokens);
  return true;
}

bool AudioModemDecoder::ListCrcPassingToken(const DecodeResults& group,
                                            int num_message_bytes,
                                            std::vector<uint8_t>* token) {
  CHECK(token);
  DsssDecoder* const list_decoder = CrcListDecoder();
  if (list_decoder == nullptr || num_message_bytes <= 0) return false;
  Crc16CoderParams crc_params;
  crc_params.num_message_bytes = num_message_bytes;
  const Crc16Coder crc(crc_params);
  std::vector<std::vector<uint8_t>> likely_tokens;
  list_decoder->ListLikelyTokens(group, &likely_tokens);
  for (std::vector<uint8_t>& likely : likely_tokens) {
    // The length is compared before the CRC, so an entry that is not message plus 2 bytes is
    // skipped. The first match in list order wins.
    if (static_cast<int>(likely.size()) != num_message_bytes + 2 ||
        !crc.CheckCrc(likely)) {
      continue;
    }
    *token = std::move(likely);
    return true;
  }
  return false;
}

DsssDecoder* AudioModemDecoder::CrcListDecoder() {
  DsssDecoder* dsss = nullptr;
  if (type_ == kDsss) dsss = dsss_decoder_.get();
  if (type_ == kBrisktone) dsss = brisktone_decoder_->dsss_decoder();
  // The null test comes first because a DTMF engine leaves dsss null.
  if (dsss == nullptr || !dsss->params().receiver_options.crc_list_decoding) {
    return nullptr;
  }
  return dsss;
}

bool AudioModemDecoder::DetectBroadcaster() {
  switch (type_) {
    case kDsss:
      return dsss_decoder_->DetectBroadcaster();
    case kBrisktone:
      return brisktone_decoder_->DetectBroadcaster();
    case kDtmf:
      return false;
  }
  return false;
}

void AudioModemDecoder::WipeInternalData() {
  switch (type_) {
    case kDsss:
      dsss_decoder_->WipeInternalData();
      break;
    case kBrisktone:
      brisktone_decoder_->WipeInternalData();
      break;
    case kDtmf:
      dtmf_decoder_->WipeInternalData();
      break;
  }
}

int AudioModemDecoder::GetMaxSafeInputSize() const {
  switch (type_) {
    case kDsss:
      return dsss_decoder_->GetMaxSafeInputSize();
    case kBrisktone:
      // For 48 kHz mono brisktone this is 3 s of history less one 17-frame token: 144000 - 17 *
      // 2032 = 109456 samples.
      return brisktone_decoder_->dsss_decoder()->GetMaxSafeInputSize();
    case kDtmf:
      return dtmf_decoder_->GetMaxSafeInputSize();
  }
  return 0;
}

}  // namespace audio_ondelnet
