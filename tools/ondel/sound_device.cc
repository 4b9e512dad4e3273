/*
 * Chooses between the PulseAudio and ALSA back ends for opening a stream and gathers the devices
 * of both. A requested name first loses its back-end prefix, then goes to PulseAudio, and reaches
 * ALSA only if the prefix asks for it or a bare name finds no server. Capture and playback share
 * that one path through a template. A back end left out of the build is replaced by stubs that
 * fail with a reason, so the choosing code needs no conditionals.
 */
#include "tools/ondel/sound_device.h"

#include "tools/ondel/alsa_device.h"
#include "tools/ondel/pulse_device.h"

namespace ondel {

// A build without a back end's library still answers, with the reason.
#if !defined(ONDEL_HAVE_PULSE)
namespace {
const char kNoPulse[] = "this ondel was built without PulseAudio (libpulse-dev)";
}
// Reporting |*no_server| lets a bare name go on to ALSA, just as when no server runs; a "pulse:"
// name ends here with the message.
std::unique_ptr<SoundInput> OpenPulseInput(const SoundRequest&, bool* no_server,
                                           std::string* error) {
  *no_server = true;
  *error = kNoPulse;
  return nullptr;
}
std::unique_ptr<SoundOutput> OpenPulseOutput(const SoundRequest&, bool* no_server,
                                             std::string* error) {
  *no_server = true;
  *error = kNoPulse;
  return nullptr;
}
bool ListPulseDevices(std::vector<SoundDeviceInfo>*, std::string* error) {
  *error = kNoPulse;
  return false;
}
#endif
#if !defined(ONDEL_HAVE_ALSA)
namespace {
const char kNoAlsa[] = "this ondel was built without ALSA (libasound2-dev)";
}
std::unique_ptr<SoundInput> OpenAlsaInput(const SoundRequest&, std::string* error) {
  *error = kNoAlsa;
  return nullptr;
}
std::unique_ptr<SoundOutput> OpenAlsaOutput(const SoundRequest&, std::string* error) {
  *error = kNoAlsa;
  return nullptr;
}
bool ListAlsaDevices(std::vector<SoundDeviceInfo>*, std::string* error) {
  *error = kNoAlsa;
  return false;
}
#endif

namespace {

enum class Backend { kAny, kPulse, kAlsa };

// Splits "pulse:NAME" and "alsa:NAME"; a bare name goes to any back end.
Backend Split(const std::string& device, std::string* name) {
  // The prefix must stand at the very start: "pulse:7" gives kPulse and "7", while "hw:0" matches
  // neither and stays whole as kAny.
  for (const auto& [prefix, backend] :
       {std::pair<std::string, Backend>{"pulse:", Backend::kPulse}, {"alsa:", Backend::kAlsa}}) {
    if (device.compare(0, prefix.size(), prefix) == 0) {
      *name = device.substr(prefix.size());
      return backend;
    }
  }
  *name = device;
  return Backend::kAny;
}

// ALSA names devices by name; an index is a place in its list.
bool AlsaName(const std::string& wanted, bool input, std::string* name, std::string* error) {
  *name = wanted;
  // Only a name made wholly of digits counts as an index: "2" is looked up, "hw:2" and the empty
  // name pass through unchanged.
  if (wanted.empty() || wanted.find_first_not_of("0123456789") != std::string::npos) return true;
  std::vector<SoundDeviceInfo> devices;
  if (!ListAlsaDevices(&devices, error)) return false;
  for (const SoundDeviceInfo& d : devices) {
    // Comparing as text means that a long run of digits cannot overflow, and that "02" does not
    // match index 2.
    if (d.input == input && std::to_string(d.index) == wanted) {
      *name = d.name;
      return true;
    }
  }
  *error = "no ALSA " + std::string(input ? "input" : "output") + " device " + wanted + "; " +
           DeviceListText(devices, input);
  return false;
}

template <typename Device, typename OpenPulse, typename OpenAlsa>
std::unique_ptr<Device> Open(const SoundRequest& request, bool input, OpenPulse open_pulse,
                             OpenAlsa open_alsa, std::string* error) {
  SoundRequest r = request;
  const Backend backend = Split(request.device, &r.device);
  std::string pulse_error;
  if (backend != Backend::kAlsa) {
    bool no_server = false;
    std::unique_ptr<Device> device = open_pulse(r, &no_server, &pulse_error);
    // A server that answered but refused the request, for instance over an unknown name, ends the
    // search here: its error is the useful one, and ALSA is not tried behind it.
    if (device != nullptr || backend == Backend::kPulse || !no_server) {
      *error = pulse_error;
      return device;
    }
  }
  std::string name;
  if (!AlsaName(r.device, input, &name, error)) return nullptr;
  r.device = name;
  std::unique_ptr<Device> device = open_alsa(r, error);
  // |pulse_error| is empty when "alsa:" skipped the first attempt; otherwise the user sees why
  // both back ends failed.
  if (device == nullptr && !pulse_error.empty()) *error = pulse_error + "; " + *error;
  return device;
}

}  // namespace

std::unique_ptr<SoundInput> OpenSoundInput(const SoundRequest& request, std::string* error) {
  return Open<SoundInput>(request, true, OpenPulseInput, OpenAlsaInput, error);
}

std::unique_ptr<SoundOutput> OpenSoundOutput(const SoundRequest& request, std::string* error) {
  return Open<SoundOutput>(request, false, OpenPulseOutput, OpenAlsaOutput, error);
}

bool ListSoundDevices(std::vector<SoundDeviceInfo>* devices, std::vector<std::string>* notes,
                      std::string* error) {
  std::string pulse_error, alsa_error;
  const bool pulse = ListPulseDevices(devices, &pulse_error);
  // Asked even when PulseAudio has answered, so |devices| holds both lists, PulseAudio's first.
  // One failure only adds a note.
  const bool alsa = ListAlsaDevices(devices, &alsa_error);
  if (!pulse) notes->push_back("PulseAudio/PipeWire: " + pulse_error);
  if (!alsa) notes->push_back("ALSA: " + alsa_error);
  if (!pulse && !alsa) *error = "no sound server answered and ALSA lists no devices";
  return pulse || alsa;
}

std::string DeviceListText(const std::vector<SoundDeviceInfo>& devices, bool input) {
  std::string text = input ? "input devices:" : "output devices:";
  bool any = false;
  for (const SoundDeviceInfo& d : devices) {
    if (d.input != input) continue;
    text += std::string(any ? ", " : " ") + std::to_string(d.index) + " " + d.name;
    if (!d.description.empty()) text += " (" + d.description + ")";
    any = true;
  }
  if (!any) text += " none";
  return text;
}

}  // namespace ondel
