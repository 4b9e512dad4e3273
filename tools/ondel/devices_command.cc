// `ondel devices`: the sound cards `listen` and `play` can use.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "CLI/CLI.hpp"
#include "tools/ondel/commands.h"
#include "tools/ondel/sound_device.h"

namespace ondel {
namespace {

void PrintGroup(const std::vector<SoundDeviceInfo>& devices, const std::string& backend,
                bool input) {
  bool header = false;
  for (const SoundDeviceInfo& d : devices) {
    if (d.backend != backend || d.input != input) continue;
    if (!header) {
      std::printf("%s %s devices:\n", backend == "pulse" ? "Sound server (PulseAudio/PipeWire)" : "ALSA",
                  input ? "input" : "output");
      header = true;
    }
    std::string format;
    if (d.rate > 0) format = std::to_string(d.rate) + " Hz, " + std::to_string(d.channels) + " ch";
    std::string notes;
    if (!d.monitor_of.empty()) notes += "  [what " + d.monitor_of + " plays]";
    if (!d.processing.empty()) notes += "  [filtered: " + d.processing + ", not for tokens]";
    std::printf("  %s %3d  %-28s %-32s %s%s\n", d.is_default ? "*" : " ", d.index,
                ((backend == "alsa" ? "alsa:" : "") + d.name).c_str(), d.description.c_str(),
                format.c_str(), notes.c_str());
  }
}

int RunDevices() {
  std::vector<SoundDeviceInfo> devices;
  std::vector<std::string> notes;
  std::string error;
  const bool ok = ListSoundDevices(&devices, &notes, &error);
  for (const char* backend : {"pulse", "alsa"}) {
    for (bool input : {true, false}) PrintGroup(devices, backend, input);
  }
  for (const std::string& note : notes) std::fprintf(stderr, "ondel devices: %s\n", note.c_str());
  if (!ok) {
    std::fprintf(stderr, "ondel devices: %s\n", error.c_str());
    return 1;
  }
  std::fprintf(stderr,
               "ondel devices: * marks the default; --device takes the name or the index "
               "(alsa:NAME or alsa:INDEX for ALSA's)\n");
  return 0;
}

}  // namespace

CommandRunner AddDevicesCommand(CLI::App* app) {
  app->add_subcommand("devices", "the sound cards listen and play can use");
  return [] { return RunDevices(); };
}

}  // namespace ondel
