/*
 * Turns a message into modem audio on the 16-bit scale. EncodeToken checks options, rate and
 * message length, then encodes the message and puts the start transition before it.
 * EncodeBroadcast calls it once, resamples the result if needed and lays out copies between
 * stretches of silence. Samples stay floats that may exceed the 16-bit range until ToPcm16 clips
 * them.
 */
#include "tools/ondel/token_encoder.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <sstream>

#include "audiomodem/audio_modem_factory.h"
#include "tools/channel/acoustic_channel.h"

namespace ondel {

bool EncodeToken(const ModemOptions& options, const std::vector<uint8_t>& message,
                 int rate, std::vector<float>* samples, std::string* error) {
  *error = CheckModemOptions(options);
  // The rate is checked only against options that passed, so the first problem found is the one
  // reported.
  if (error->empty()) *error = CheckSampleRate(options, rate);
  if (!error->empty()) return false;
  if (static_cast<int>(message.size()) != MessageBytes(options)) {
    std::ostringstream text;
    text << "the token has " << message.size() << " bytes; " << ModemName(options.modem)
         << " with " << TokenBytes(options) << "-byte tokens and " << options.crc_bytes
         << " CRC bytes takes " << MessageBytes(options)
         << " message bytes (see --token-bytes and --crc)";
    *error = text.str();
    return false;
  }
  std::unique_ptr<audio_ondelnet::AudioModemEncoder> encoder =
      options.modem == Modem::kDsss
          ? audio_ondelnet::MakeDsssAudioModemEncoder(DsssEncoder(options, rate))
          : audio_ondelnet::MakeDtmfAudioModemEncoder(DtmfEncoder(options));
  if (encoder == nullptr) {
    *error = "the DTMF window does not fit the symbol duration";
    return false;
  }
  std::vector<float> token;
  encoder->Encode(message, &token, options.crc_bytes);
  if (token.empty()) {
    *error = "the encoder refused the token";
    return false;
  }
  std::vector<float> transition;
  // The transition is derived from the encoded token, so encoding has to come first.
  encoder->MakeStartTransition(token, &transition);
  samples->clear();
  samples->reserve(transition.size() + token.size());
  for (float v : transition) samples->push_back(32768.0f * v);
  for (float v : token) samples->push_back(32768.0f * v);
  // DTMF is produced at its plan's rate; the caller asked for |rate|.
  const float produced = encoder->GetBroadcastSampleRate();
  // Compared after truncation to whole hertz; a mismatch would play the token at the wrong pitch
  // and speed.
  if (static_cast<int>(produced) != rate) {
    std::ostringstream text;
    text << "the " << ModemName(options.modem) << " encoder produces " << produced
         << " Hz, not " << rate << " Hz";
    *error = text.str();
    return false;
  }
  return true;
}

// |token_seconds| covers one copy with its start transition, without silence or gaps.
bool EncodeBroadcast(const ModemOptions& options, const std::vector<uint8_t>& message,
                     int rate, double silence, int repeat, double gap,
                     std::vector<float>* audio, double* token_seconds, std::string* error) {
  const int synthesis_rate = options.modem == Modem::kDtmf ? 44100 : rate;
  std::vector<float> token;
  if (!EncodeToken(options, message, synthesis_rate, &token, error)) return false;
  // EncodeToken saw only the synthesis rate, so the output rate needs its own check.
  if (!(*error = CheckSampleRate(options, rate)).empty()) return false;
  if (synthesis_rate != rate) {
    // Input samples per output sample: 44100 to 22050 Hz gives step 2, and 88200 samples become
    // 44100.
    const double step = static_cast<double>(synthesis_rate) / rate;
    token = acoustic_channel::ResampleByStep(
        token, step, static_cast<int64_t>(static_cast<double>(token.size()) / step));
  }
  audio->clear();
  const size_t quiet = static_cast<size_t>(silence * rate);
  audio->insert(audio->end(), quiet, 0.0f);
  for (int i = 0; i < repeat; ++i) {
    // Gaps go only between copies: three repeats have two gaps.
    if (i > 0) audio->insert(audio->end(), static_cast<size_t>(gap * rate), 0.0f);
    audio->insert(audio->end(), token.begin(), token.end());
  }
  audio->insert(audio->end(), quiet, 0.0f);
  *token_seconds = static_cast<double>(token.size()) / rate;
  return true;
}

int16_t ToPcm16(float v) {
  const float r = std::nearbyint(v);
  // Clamping comes before the cast because converting an out-of-range float to int16_t is
  // undefined; 40000 becomes 32767.
  return static_cast<int16_t>(std::clamp(r, -32768.0f, 32767.0f));
}

}  // namespace ondel
