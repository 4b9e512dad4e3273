// The transmit side of the audio modem behind one front: a DSSS or a DTMF
// engine, chosen at construction.
//
// Encode takes the message bytes only. When asked for 2 check bytes it
// appends the token CRC (high byte first, see crc16_coder.h) before handing
// the token to the engine, so message size + check bytes must equal the
// engine's token length.
#ifndef AUDIOMODEM_AUDIO_MODEM_ENCODER_H_
#define AUDIOMODEM_AUDIO_MODEM_ENCODER_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "audio/ondelnet/dtmf/dtmf_encoder.h"
#include "audio/ondelnet/ondelnet_encoder.h"

namespace audio_ondelnet {

class AudioModemEncoder {
 public:
  enum EncoderType : int32_t {
    kDsss = 0,
    kDtmf = 1,
  };

  // Takes ownership of the engine; a null engine is fatal.
  explicit AudioModemEncoder(std::unique_ptr<DsssEncoder> dsss_encoder);
  explicit AudioModemEncoder(std::unique_ptr<DtmfEncoder> dtmf_encoder);
  AudioModemEncoder(const AudioModemEncoder&) = delete;
  AudioModemEncoder& operator=(const AudioModemEncoder&) = delete;
  virtual ~AudioModemEncoder();

  // Encodes the message |token_bytes| with |num_crc_check_bytes| check bytes
  // (0 or 2) into |samples| at GetBroadcastSampleRate(). Refusals are logged
  // at error level and leave |samples| untouched: sizes that do not add up to
  // the token length, a negative or unsupported check byte count. An engine
  // refusal leaves |samples| empty. Success shows as non-empty |samples|.
  void Encode(const std::vector<uint8_t>& token_bytes,
              std::vector<float>* samples, int num_crc_check_bytes);

  // The fade-in to be played ahead of the encoded |samples|; empty for DTMF.
  void MakeStartTransition(const std::vector<float>& samples,
                           std::vector<float>* transition);

  // Hz of what Encode and MakeStartTransition produce.
  float GetBroadcastSampleRate() const;

  EncoderType type() const { return type_; }
  // Bytes per token on the air, check bytes included.
  int token_length_bytes() const { return token_length_bytes_; }

 private:
  std::unique_ptr<DsssEncoder> dsss_encoder_;  // set for kDsss only
  std::unique_ptr<DtmfEncoder> dtmf_encoder_;  // set for kDtmf only
  EncoderType type_;                           // which engine is set
  int32_t token_length_bytes_;                 // bytes per token, CRC included
};

}  // namespace audio_ondelnet

#endif  // AUDIOMODEM_AUDIO_MODEM_ENCODER_H_
