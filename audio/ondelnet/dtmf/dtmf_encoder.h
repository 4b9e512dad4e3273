// Dual-tone transmitter: one token of bytes becomes one block of mono audio.
//
// A token is sent as frames of GetFrameSize() samples, without gaps: the
// spacer symbol, the message symbols (the token read as one integer, written
// in base alphabet_size - 1 with the spacer value skipped) and, when enabled,
// the parity symbol. A frame is the sum of its symbol's tones, each starting
// at phase 0 with amplitude 1, times the window. The whole block is scaled so
// that its peak magnitude is max_amplitude.
#ifndef AUDIO_ONDELNET_DTMF_DTMF_ENCODER_H_
#define AUDIO_ONDELNET_DTMF_DTMF_ENCODER_H_

#include <cstdint>
#include <vector>

#include "audio/ondelnet/dtmf/byte_symbol_converter.h"
#include "audio/ondelnet/dtmf/dtmf_encoder_params.h"

namespace audio_ondelnet {

class DtmfEncoder {
 public:
  // Copies and validates |params| (fatal on any violation); an unset window
  // becomes the half-sine window.
  explicit DtmfEncoder(const DtmfEncoderParams& params);
  DtmfEncoder(const DtmfEncoder&) = delete;
  DtmfEncoder& operator=(const DtmfEncoder&) = delete;

  // Replaces |audio_samples| with the audio of the token |bytes|, which must
  // hold exactly bytes_in_token bytes (fatal otherwise).
  void Encode(const std::vector<uint8_t>& bytes,
              std::vector<float>* audio_samples) const;

  // As Encode, from the message symbols (no spacer, no parity symbol). The
  // sequence must pass IsValidSymbolSequence and |audio_samples| be non-null.
  void EncodeSymbols(const std::vector<int32_t>& token_message_symbols,
                     std::vector<float>* audio_samples) const;

  // True when |symbols| has the token's symbol count, uses only non-spacer
  // symbols of the alphabet and encodes a value that fits bytes_in_token.
  bool IsValidSymbolSequence(const std::vector<int32_t>& symbols) const;

  // The parameters in use, including the window that was set.
  const DtmfEncoderParams& params() const { return params_; }
  int frame_size() const { return frame_size_; }

 private:
  // Adds the tone |frequency| (Hz), phase 0 at result[0], to the frame_size_
  // samples at |result|.
  void AddTone(float frequency, float* result) const;
  // Writes the windowed frame of |symbol| to the frame_size_ samples at
  // |result|.
  void SynthesizeSymbol(int symbol, float* result) const;

  DtmfEncoderParams params_;       // copy; owns tone list, table and window
  int32_t alphabet_size_;          // symbols in the table, spacer included
  ByteSymbolConverter converter_;  // token bytes <-> message symbols
  int32_t frame_size_;             // samples per symbol frame
};

}  // namespace audio_ondelnet

#endif  // AUDIO_ONDELNET_DTMF_DTMF_ENCODER_H_
