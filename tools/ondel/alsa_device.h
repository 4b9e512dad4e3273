// The ALSA back end of sound_device.h, for machines without a sound server
// (a board with a USB microphone). Devices are ALSA's PCM names ("default",
// "hw:1,0", "plughw:1,0", ...). ALSA's own rate conversion is switched off,
// so the rate is one the hardware runs at (the nearest to the one asked);
// the sample format is 16-bit, or 32-bit where the device takes only that.
// An overrun or underrun (xrun) is counted and the stream restarted.
#ifndef TOOLS_ONDEL_ALSA_DEVICE_H_
#define TOOLS_ONDEL_ALSA_DEVICE_H_

#include <memory>
#include <string>
#include <vector>

#include "tools/ondel/sound_device.h"

namespace ondel {

// Null with |error| set. |request.device| "" is ALSA's "default".
std::unique_ptr<SoundInput> OpenAlsaInput(const SoundRequest& request, std::string* error);
std::unique_ptr<SoundOutput> OpenAlsaOutput(const SoundRequest& request, std::string* error);

// Appends the PCM devices ALSA's configuration names (its hints).
bool ListAlsaDevices(std::vector<SoundDeviceInfo>* devices, std::string* error);

}  // namespace ondel

#endif  // TOOLS_ONDEL_ALSA_DEVICE_H_
