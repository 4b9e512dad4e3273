// Test support: the DSSS waveform the brisktone detector is tuned to, and
// tokens in it as 16-bit audio.
//
// The detector's blocks last 256 / 6047.2441 s = 42.333 ms, one period of a
// 127-chip code at 3000 chips per second: 16 samples per chip at 48 kHz.
// With the carrier rounded to whole cycles per frame (783 per 2032 samples)
// the waveform sits exactly on the detector's 18496.0625 Hz. The library's
// default waveform (15 samples per chip at 44.1 kHz) has the same carrier
// but 2% longer code periods, which the detector still hears, with less
// margin.
#ifndef AUDIOMODEM_TESTING_BRISKTONE_WAVEFORM_H_
#define AUDIOMODEM_TESTING_BRISKTONE_WAVEFORM_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "audio/ondelnet/ondelnet_encoder.h"
#include "audio/ondelnet/ondelnet_params.h"
#include "audio/ondelnet/symbol_wave_coder.h"

namespace audio_ondelnet {

inline SymbolWaveCoderParams BrisktoneWaveformParams() {
  SymbolWaveCoderParams params;
  params.sample_rate = 48000.0f;
  params.upsampling_factor = 16;
  params.baseband_decimation_factor = 4;
  return params;
}

// |bytes| (a whole token) in that waveform, played at |rate| Hz, as 16-bit
// samples with the encoder's peak of half scale.
inline std::vector<int16_t> EncodeBrisktoneToken(
    const std::vector<uint8_t>& bytes, float rate) {
  DsssEncoderParams params;
  params.broadcast_sample_rate = rate;
  DsssEncoder encoder(
      std::make_unique<SymbolWaveCoder>(BrisktoneWaveformParams()), params);
  std::vector<float> samples;
  encoder.Encode(bytes, &samples);
  std::vector<int16_t> pcm;
  pcm.reserve(samples.size());
  for (float v : samples) pcm.push_back(static_cast<int16_t>(v * 32767.0f));
  return pcm;
}

}  // namespace audio_ondelnet

#endif  // AUDIOMODEM_TESTING_BRISKTONE_WAVEFORM_H_
