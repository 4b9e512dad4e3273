// One token to audio, with the start transition in front, on the 16-bit
// scale: what the application plays.
#ifndef TOOLS_ONDEL_TOKEN_ENCODER_H_
#define TOOLS_ONDEL_TOKEN_ENCODER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "tools/ondel/modem_options.h"

namespace ondel {

// Encodes |message| (MessageBytes(options) bytes; the CRC is added) at
// |rate| Hz. False with |error| set when the message does not fit the
// options or the options or rate are unusable.
bool EncodeToken(const ModemOptions& options, const std::vector<uint8_t>& message,
                 int rate, std::vector<float>* samples, std::string* error);

// What `ondel encode` writes: |silence| s, the token |repeat| times with
// |gap| s between, |silence| s, at |rate| Hz (DTMF is synthesised at its
// plan's 44.1 kHz and resampled). False with |error| set as EncodeToken.
bool EncodeBroadcast(const ModemOptions& options, const std::vector<uint8_t>& message,
                     int rate, double silence, int repeat, double gap,
                     std::vector<float>* audio, double* token_seconds, std::string* error);

// A sample on the 16-bit scale as a 16-bit integer, rounded to nearest and
// clipped: how every 16-bit output of the tool and the WebAssembly build is
// made, so their PCM agrees bit for bit.
int16_t ToPcm16(float v);

}  // namespace ondel

#endif  // TOOLS_ONDEL_TOKEN_ENCODER_H_
