/*
 * Computes a 16-bit check value bit by bit, without a lookup table, and uses it to extend a
 * message or to verify a finished token. AddCrc and CheckCrc share ComputeCrc, so both sides cover
 * the same leading bytes.
 */
#include "audio/ondelnet/crc16_coder.h"

#include "audio/dsp/logging.h"

namespace audio_ondelnet {

namespace {
constexpr uint16_t kReflectedPolynomial = 0x8408;  // 0x1021 bit-reversed
}  // namespace

Crc16Coder::Crc16Coder(const Crc16CoderParams& params) : params_(params) {
  CHECK(params_.num_message_bytes > 0);
}

int Crc16Coder::BytesInToken() const { return params_.num_message_bytes + 2; }

uint16_t Crc16Coder::ComputeCrc(const std::vector<uint8_t>& bytes) const {
  CHECK(static_cast<int>(bytes.size()) >= params_.num_message_bytes);
  uint16_t crc = 0;
  for (int i = 0; i < params_.num_message_bytes; ++i) {
    crc ^= bytes[i];
    for (int bit = 0; bit < 8; ++bit) {
      // The bit shifted out decides whether the polynomial is folded in. A single byte 0x01 goes
      // 0x8408, 0x4204, 0x2102, 0x1081, 0x8C48, 0x4624, 0x2312 and ends at 0x1189.
      crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ kReflectedPolynomial)
                      : static_cast<uint16_t>(crc >> 1);
    }
  }
  return crc;
}

void Crc16Coder::AddCrc(std::vector<uint8_t>* message) const {
  CHECK(message);
  CHECK(static_cast<int>(message->size()) == params_.num_message_bytes);
  const uint16_t crc = ComputeCrc(*message);
  message->push_back(static_cast<uint8_t>((crc >> 8) & 0xFF));
  message->push_back(static_cast<uint8_t>(crc & 0xFF));
}

bool Crc16Coder::CheckCrc(const std::vector<uint8_t>& token) const {
  CHECK(static_cast<int>(token.size()) == BytesInToken());
  const int n = params_.num_message_bytes;
  const uint16_t stored = static_cast<uint16_t>((token[n] << 8) + token[n + 1]);
  // The whole token may be passed because ComputeCrc stops before the two check bytes.
  return stored == ComputeCrc(token);
}

}  // namespace audio_ondelnet
