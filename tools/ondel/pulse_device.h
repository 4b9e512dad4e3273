// The PulseAudio back end of sound_device.h: PulseAudio's native protocol,
// which PipeWire serves too (pipewire-pulse). One connection per object, on
// a main loop of its own that Read and Write turn, so nothing runs behind
// the caller's back and a server that goes away is seen at the next call.
//
// Capture asks the server for the source's own rate (no resampling), marks
// the stream as audio production and suppresses the echo-cancel filter that
// PulseAudio would otherwise put in front of phone-like streams, and sets
// the stream's own volume to 100 %.
#ifndef TOOLS_ONDEL_PULSE_DEVICE_H_
#define TOOLS_ONDEL_PULSE_DEVICE_H_

#include <memory>
#include <string>
#include <vector>

#include "tools/ondel/sound_device.h"

namespace ondel {

// Null with |error| set; |*no_server| is true when no server answered (the
// caller may then try ALSA).
std::unique_ptr<SoundInput> OpenPulseInput(const SoundRequest& request, bool* no_server,
                                           std::string* error);
std::unique_ptr<SoundOutput> OpenPulseOutput(const SoundRequest& request, bool* no_server,
                                             std::string* error);

// Appends the server's sources and sinks; false with |error| set when no
// server answered.
bool ListPulseDevices(std::vector<SoundDeviceInfo>* devices, std::string* error);

}  // namespace ondel

#endif  // TOOLS_ONDEL_PULSE_DEVICE_H_
