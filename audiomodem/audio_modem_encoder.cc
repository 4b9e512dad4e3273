/*
 * Hands each call to the single engine that the constructor installed, choosing it by type_; the
 * other pointer stays null, so type_ must match the pointer that is set. The constructors take the
 * token length from the engine's own parameters, and Encode checks the request against that length
 * before it builds the token and passes it on.
 */
#include "audiomodem/audio_modem_encoder.h"

#include <utility>

#include "audio/dsp/logging.h"
#include "audio/ondelnet/crc16_coder.h"
#include "audio/ondelnet/ondelnet_params.h"

namespace audio_ondelnet {

// The length is read through dsss_encoder_, since the argument is already moved from; this relies
// on the header declaring that member before token_length_bytes_. For example, 16 symbols of 4
// bits make 8 bytes.
AudioModemEncoder::AudioModemEncoder(std::unique_ptr<DsssEncoder> dsss_encoder)
    : dsss_encoder_(std::move(CHECK_NOTNULL(dsss_encoder))),
      type_(kDsss),
      token_length_bytes_(TokenLengthInBytes(
          dsss_encoder_->params().symbols_in_token,
          dsss_encoder_->symbol_wave_coder().params().bits_per_symbol)) {}

AudioModemEncoder::AudioModemEncoder(std::unique_ptr<DtmfEncoder> dtmf_encoder)
    : dtmf_encoder_(std::move(CHECK_NOTNULL(dtmf_encoder))),
      type_(kDtmf),
      token_length_bytes_(dtmf_encoder_->params().bytes_in_token) {}

AudioModemEncoder::~AudioModemEncoder() = default;

void AudioModemEncoder::Encode(const std::vector<uint8_t>& token_bytes,
                               std::vector<float>* samples,
                               int num_crc_check_bytes) {
  CHECK(samples);
  // Summed in 64 bits: a check byte count near the int range from the caller
  // must be refused, not overflow.
  if (static_cast<int64_t>(token_bytes.size()) + num_crc_check_bytes !=
      token_length_bytes_) {
    LOG(ERROR)
        << "token_bytes.size() and num_crc_check_bytes do not add to correct value";
    return;
  }
  // A negative count can pass the sum check, as 9 message bytes and -1 do for a token of 8, so it
  // needs its own refusal.
  if (num_crc_check_bytes < 0) {
    LOG(ERROR) << "num_crc_check_bytes must be non-negative";
    return;
  }
  std::vector<uint8_t> token = token_bytes;
  if (num_crc_check_bytes == 2) {
    Crc16CoderParams crc_params;
    crc_params.num_message_bytes = static_cast<int32_t>(token_bytes.size());
    Crc16Coder(crc_params).AddCrc(&token);
  } else if (num_crc_check_bytes != 0) {
    // Reached by counts such as 1 or 8 whose sum is right; returning here keeps the engine from
    // getting a token that is too short.
    LOG(ERROR) << "Unsupported value for num_crc_check_bytes";
    return;
  }
  switch (type_) {
    case kDsss:
      dsss_encoder_->Encode(token, samples);
      break;
    case kDtmf:
      dtmf_encoder_->Encode(token, samples);
      break;
  }
}

void AudioModemEncoder::MakeStartTransition(const std::vector<float>& samples,
                                            std::vector<float>* transition) {
  CHECK(transition);
  switch (type_) {
    case kDsss:
      dsss_encoder_->MakeStartTransition(samples, transition);
      break;
    case kDtmf:
      transition->clear();  // a DTMF token needs no lead-in
      break;
  }
}

float AudioModemEncoder::GetBroadcastSampleRate() const {
  switch (type_) {
    case kDsss:
      return dsss_encoder_->params().broadcast_sample_rate;
    case kDtmf:
      return dtmf_encoder_->params().sample_rate;
  }
  return 0.0f;
}

}  // namespace audio_ondelnet
