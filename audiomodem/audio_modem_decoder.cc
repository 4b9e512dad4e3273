/*
 * Routes each call to the one engine set at construction, with type_ choosing the branch. Samples
 * go in through ProcessSamples, and GetDecodedTokens later pulls the candidates out through
 * GetEngineTokens, then verifies and strips their CRC. When no candidate passes, it may turn to
 * ListCrcPassingToken, which needs the decode results that GetEngineTokens saved from the same
 * query. CrcListDecoder decides whether that second path is open.
 */
#include "audiomodem/audio_modem_decoder.h"

#include <cmath>
#include <utility>

#include "audio/dsp/logging.h"
#include "audio/ondelnet/crc16_coder.h"
#include "audio/ondelnet/ondelnet_params.h"

namespace audio_ondelnet {

namespace {

// Truncation toward zero. Values from 16-bit audio are always in range; the
// limits only keep other input from overflowing the conversion.
int16_t TruncateToPcm16(float x) {
  // NaN compares false with both limits below, so without this test it would reach the cast, where
  // the result is undefined.
  if (std::isnan(x)) return 0;
  if (x >= 32767.0f) return 32767;
  if (x <= -32768.0f) return -32768;
  return static_cast<int16_t>(x);
}

}  // namespace

// The parameter is null once moved from, so the token length is read through the member. That
// works because dsss_decoder_ is declared before token_length_bytes_ and is therefore initialized
// first. The null check runs before either dereference.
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
      // Init takes the rate first and the channel count second, the reverse of the DSSS call.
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
      // Resizing a member lets later blocks of the same or smaller size reuse the allocation.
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

// Appends to |tokens| without clearing it; GetDecodedTokens passes an empty list.
bool AudioModemDecoder::GetEngineTokens(
    std::vector<std::vector<uint8_t>>* tokens, DecodeResults* group) {
  switch (type_) {
    case kDsss:
    case kBrisktone: {
      DecodeResults own;
      // The engine needs somewhere to write even when the caller wants no group; |own| then serves
      // and is discarded on return.
      DecodeResults* results = group != nullptr ? group : &own;
      const bool found = type_ == kDsss ? dsss_decoder_->GetToken(results)
                                        : brisktone_decoder_->GetToken(results);
      for (const TokenCandidate& candidate : results->token_candidates) {
        tokens->push_back(candidate.bytes);
      }
      // A decoded group counts for a caller that lists its tokens: the
      // selector may have found no combination with one spacer where a
      // likely token still passes its CRC.
      return found || (group != nullptr && !group->slot_scores.empty());
    }
    case kDtmf: {
      // |group| is not filled for DTMF. CrcListDecoder returns null for this type, so
      // GetDecodedTokens passes none.
      const DtmfDecodeResults results = dtmf_decoder_->GetToken();
      if (results.token_candidates.empty()) return false;
      for (const TokenCandidate& candidate : results.token_candidates) {
        tokens->push_back(candidate.bytes);
      }
      return true;
    }
  }
  return false;
}

bool AudioModemDecoder::GetDecodedTokens(
    std::vector<std::vector<uint8_t>>* decode_results, int num_message_bytes,
    int num_crc_check_bytes) {
  CHECK(decode_results);
  // Summed in 64 bits so that values near the int range are refused rather
  // than overflow into a match.
  if (static_cast<int64_t>(num_message_bytes) + num_crc_check_bytes !=
      token_length_bytes_) {
    LOG(ERROR)
        << "num_message_bytes and num_crc_check_bytes do not add to correct value";
    return false;
  }
  // The sum test alone lets some bad splits through: with 8-byte tokens, 0 + 8 gets this far and
  // is refused here, and 9 + -1 is refused by the next test.
  if (num_message_bytes <= 0) {
    LOG(ERROR) << "num_message_bytes must be positive";
    return false;
  }
  if (num_crc_check_bytes < 0) {
    LOG(ERROR) << "num_crc_check_bytes must be non-negative";
    return false;
  }
  decode_results->clear();
  std::vector<std::vector<uint8_t>> tokens;
  // Stays null for DTMF, with the option off, or without a 2-byte CRC. GetEngineTokens then gets
  // no group, and its result rests on the engine's own answer.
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
    for (std::vector<uint8_t>& token : tokens) {
      if (!crc.CheckCrc(token)) continue;
      // Drops the two check bytes, so an 8-byte token leaves 6 message bytes.
      token.resize(token.size() - 2);
      decode_results->push_back(std::move(token));
    }
    // List decoding: only when every candidate failed, and only the first
    // listed token that passes, so the list adds at most one token.
    std::vector<uint8_t> listed;
    if (decode_results->empty() && list_decoder != nullptr &&
        ListCrcPassingToken(group, num_message_bytes, &listed)) {
      // ListCrcPassingToken leaves the check bytes on, so they are stripped here as for the
      // candidates above.
      listed.resize(listed.size() - 2);
      decode_results->push_back(std::move(listed));
    }
    // Judged by what passed the CRC, because a group without candidates also gets this far.
    return !decode_results->empty();
  }
  // Reached only after the engine has found tokens. A 7 + 1 split on a stream with nothing to find
  // returns false earlier, without this log line.
  if (num_crc_check_bytes != 0) {
    LOG(ERROR) << "Unsupported value for num_crc_check_bytes";
    return false;
  }
  *decode_results = std::move(tokens);
  return true;
}

// Also callable without GetDecodedTokens, so it looks up the list decoder and checks the message
// length itself.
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
    // The length is compared first, so the CRC is computed only over tokens of the expected size,
    // for example 8 bytes for a 6-byte message.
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
  // dsss is still null for DTMF, so the null test must come before the option is read.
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
      // Goes to the gate object, whereas Initialize and GetMaxSafeInputSize reach past it to the
      // inner decoder.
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
      // The limit depends on the stream format: 3 s of 48 kHz mono less a token of 17 frames of
      // 2032 samples gives 144000 - 34544 = 109456.
      return brisktone_decoder_->dsss_decoder()->GetMaxSafeInputSize();
    case kDtmf:
      return dtmf_decoder_->GetMaxSafeInputSize();
  }
  // Reached only if type_ holds none of the three enumerators.
  return 0;
}

}  // namespace audio_ondelnet
