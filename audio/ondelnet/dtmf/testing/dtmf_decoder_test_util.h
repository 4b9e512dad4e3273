// Test support for the DTMF receiver tests: encoder audio at 16-bit PCM
// scale and block-wise feeding.
#ifndef AUDIO_ONDELNET_DTMF_TESTING_DTMF_DECODER_TEST_UTIL_H_
#define AUDIO_ONDELNET_DTMF_TESTING_DTMF_DECODER_TEST_UTIL_H_

#include <algorithm>
#include <cstdint>
#include <vector>

#include "audio/ondelnet/dtmf/dtmf_decoder.h"
#include "audio/ondelnet/dtmf/dtmf_encoder.h"

namespace audio_ondelnet {

// One token from an encoder with |params|, scaled like captured 16-bit PCM.
inline std::vector<float> EncodeTokenAsPcm(const std::vector<uint8_t>& bytes,
                                           const DtmfEncoderParams& params) {
  DtmfEncoder encoder(params);
  std::vector<float> audio;
  encoder.Encode(bytes, &audio);
  for (float& v : audio) v *= 20000.0f;
  return audio;
}

// Hands |audio| to the decoder in blocks of |block| interleaved samples (the
// last one shorter).
inline void FeedInBlocks(DtmfDecoder* decoder, const std::vector<float>& audio,
                         size_t block) {
  for (size_t pos = 0; pos < audio.size(); pos += block) {
    const size_t n = std::min(block, audio.size() - pos);
    decoder->ProcessSamples(
        std::vector<float>(audio.begin() + pos, audio.begin() + pos + n));
  }
}

}  // namespace audio_ondelnet

#endif  // AUDIO_ONDELNET_DTMF_TESTING_DTMF_DECODER_TEST_UTIL_H_
