// DSSS encoder: the audio of one token.
//
// A token of symbols_in_token data symbols goes on the air as one frame of
// the start symbol, one frame per data symbol and, with use_parity_symbol, one
// frame of the parity symbol (ComputeParitySymbol over the data symbols), each
// frame the waveform the SymbolWaveCoder stores for it. With
// upper_sideband_only only the band from the carrier frequency up to half the
// sample rate is kept. The whole token, taken as one period of a periodic
// signal, is then resampled through its spectrum from the coder's sample rate
// to broadcast_sample_rate, giving
//   roundf(broadcast_sample_rate / sample_rate * frames * frame_size)
// samples, and scaled so that its peak |sample| is max_amplitude.
//
// The start transition is the end of the token faded in, for playing ahead of
// it: its last sample is the token's last sample, so transition + token sound
// like the junction of two repetitions of the token.
//
// Resampling and band limiting are linear in the frames, so the encoder
// precomputes every symbol's spectrum at its construction and assembles a
// token's spectrum from them; the resampled samples come from one fast
// inverse transform on a finer grid and a short interpolation kernel. The
// result equals the direct whole-token computation within float rounding.
// Parameter sets whose tables would exceed a memory budget (wide alphabets)
// use the direct computation.
//
// Not thread-safe: calls share scratch buffers, so one caller at a time.
#ifndef AUDIO_ONDELNET_ONDELNET_ENCODER_H_
#define AUDIO_ONDELNET_ONDELNET_ENCODER_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "audio/ondelnet/ondelnet_params.h"
#include "audio/ondelnet/symbol_wave_coder.h"
#include "audio/ondelnet/token_symbol_converter.h"

namespace audio_ondelnet {

class DsssEncoder {
 public:
  // Takes ownership of symbol_wave_coder. Fatal checks, in this order: a
  // null coder, params.broadcast_sample_rate > 0, and a bits_per_symbol the
  // TokenSymbolConverter accepts (1, 2, 4, 8).
  DsssEncoder(std::unique_ptr<SymbolWaveCoder> symbol_wave_coder,
              const DsssEncoderParams& params);
  ~DsssEncoder();
  DsssEncoder(const DsssEncoder&) = delete;
  DsssEncoder& operator=(const DsssEncoder&) = delete;

  // Encodes the token bytes (CRC included when the caller added one):
  // BytesToSymbols, then EncodeSymbols.
  bool Encode(const std::vector<uint8_t>& bytes,
              std::vector<float>* samples) const;

  // Encodes symbols_in_token data symbols into *samples. Refuses (error log
  // line, false, *samples untouched) a wrong symbol count or a null output.
  // Symbols outside the coder's alphabet are a fatal check.
  bool EncodeSymbols(const std::vector<int32_t>& symbols,
                     std::vector<float>* samples) const;

  // Writes round(broadcast_sample_rate * transition_duration) samples to
  // *transition: the last samples of `samples` (repeated cyclically when the
  // transition is longer), sample i weighted by (i + 1) / (n + 1). Refuses
  // (error log line, false, *transition untouched) an empty input, a null
  // output, or a length beyond the int range.
  bool MakeStartTransition(const std::vector<float>& samples,
                           std::vector<float>* transition) const;

  const DsssEncoderParams& params() const { return params_; }
  const SymbolWaveCoder& symbol_wave_coder() const {
    return *symbol_wave_coder_;
  }

 private:
  class Synthesizer;

  // Whole-token processing straight through the spectrum utilities; used
  // when no Synthesizer was built.
  void ResampleDirectly(std::vector<float>* signal) const;

  std::unique_ptr<SymbolWaveCoder> symbol_wave_coder_;  // the waveform set
  std::unique_ptr<TokenSymbolConverter> token_symbol_converter_;  // bytes ->
                                                                  // symbols
  DsssEncoderParams params_;  // copy of the constructor argument
  bool resample_;             // band limiting or a rate change is needed
  std::unique_ptr<Synthesizer> synthesizer_;  // fast path, or null
  mutable std::vector<int32_t> frame_symbols_;  // scratch: symbols of a token
};

}  // namespace audio_ondelnet

#endif  // AUDIO_ONDELNET_ONDELNET_ENCODER_H_
