// Token check bytes.
//
// A protected token on the air is laid out as
//   byte 0 .. n-1   the n = num_message_bytes message bytes, in order
//   byte n          high-order byte of the CRC
//   byte n+1        low-order byte of the CRC
// The CRC is the CRC-16/KERMIT value of the message bytes: polynomial 0x1021
// processed bit-reflected (right-shifting register, XOR with 0x8408), initial
// value 0, reflected input and output, no final XOR; "123456789" gives 0x2189.
// It is stored most significant byte first, unlike the KERMIT protocol.
#ifndef AUDIO_ONDELNET_CRC16_CODER_H_
#define AUDIO_ONDELNET_CRC16_CODER_H_

#include <cstdint>
#include <vector>

namespace audio_ondelnet {

struct Crc16CoderParams {
  int32_t num_message_bytes = 0;  // message bytes in front of the check bytes
};

// Appends and verifies the two check bytes of a token. Stateless apart from
// its parameters; every method is a pure function of its arguments.
class Crc16Coder {
 public:
  // Fatal unless params.num_message_bytes > 0.
  explicit Crc16Coder(const Crc16CoderParams& params);

  // num_message_bytes + 2.
  int BytesInToken() const;

  // CRC of the first num_message_bytes bytes; whatever follows is ignored, so
  // a whole token may be passed. Fatal when |bytes| is shorter.
  uint16_t ComputeCrc(const std::vector<uint8_t>& bytes) const;

  // Appends the high and then the low CRC byte. |message| must be non-null
  // and hold exactly num_message_bytes bytes (fatal otherwise).
  void AddCrc(std::vector<uint8_t>* message) const;

  // True when the last two bytes of |token| (high byte first) are the CRC of
  // its message bytes. |token| must hold exactly BytesInToken() bytes.
  bool CheckCrc(const std::vector<uint8_t>& token) const;

 private:
  Crc16CoderParams params_;  // copy of the construction parameters
};

}  // namespace audio_ondelnet

#endif  // AUDIO_ONDELNET_CRC16_CODER_H_
