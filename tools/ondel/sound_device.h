// Sound cards through the system's sound server, for `ondel listen`, `play`
// and `devices`.
//
// Two back ends: PulseAudio's own protocol (which PipeWire also serves, as
// pipewire-pulse), and plain ALSA for machines without a sound server. A
// device is named as `ondel devices` lists it: "pulse:NAME" or "alsa:NAME"
// for one back end, or a bare NAME or index, which goes to the sound server
// when one answers and to ALSA otherwise. An empty name is the default
// device.
//
// Rates: the device's own rate wins. The rate asked for is passed on, but a
// stream does not make the server resample (near-ultrasound suffers in its
// resamplers, and the modem's receivers and encoders take any rate); the
// caller reads rate() and follows it. Only audio of a fixed rate (a file
// played) asks the server to convert. Samples are floats on the 16-bit scale (+-32768),
// interleaved, as the modem's decoders take them.
//
// Blocking: Read and Write wait at most about 0.1 s, so a caller can check
// for Ctrl-C between calls. Neither object is thread-safe.
#ifndef TOOLS_ONDEL_SOUND_DEVICE_H_
#define TOOLS_ONDEL_SOUND_DEVICE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ondel {

struct SoundRequest {
  std::string device;  // "" for the default device
  int rate = 48000;    // asked for; the device may give another
  int channels = 1;
  // True: the stream runs at the device's rate whatever |rate| is; false:
  // at |rate|, converted by the server (or ALSA's plug layer) if need be.
  bool device_rate = true;
  // How much audio the server holds before handing it over (capture) or
  // queues ahead of the speaker (playback), s.
  double latency = 0.02;
  // Name of the program's stream as the server's mixers show it.
  std::string stream_name = "ondel";
};

class SoundInput {
 public:
  virtual ~SoundInput() = default;
  // Appends what arrived (up to about 0.1 s of waiting) to |samples|; an
  // empty append is no error. False with |error| set once the device or the
  // sound server is gone; every later call fails too.
  virtual bool Read(std::vector<float>* samples, std::string* error) = 0;
  int rate() const { return rate_; }
  int channels() const { return channels_; }
  // The device as the back end names it, and its description.
  const std::string& name() const { return name_; }
  const std::string& description() const { return description_; }
  // Times audio was lost because it was not read in time (server or device
  // buffer overflows); the stream goes on behind each.
  int64_t overruns() const { return overruns_; }
  // Notes on what the server did with the stream (moved it, found a
  // processing filter in the way), for the user; cleared when taken.
  std::vector<std::string> TakeNotices() { return std::move(notices_); }

 protected:
  int rate_ = 0;
  int channels_ = 0;
  std::string name_;
  std::string description_;
  int64_t overruns_ = 0;
  std::vector<std::string> notices_;
};

class SoundOutput {
 public:
  virtual ~SoundOutput() = default;
  // Queues |samples| (interleaved) for the speaker, waiting for room; may
  // take only part: |*taken| says how many samples (a whole number of
  // frames). False with |error| set once the device or server is gone.
  virtual bool Write(const float* samples, size_t count, size_t* taken,
                     std::string* error) = 0;
  // Waits (about 0.1 s at most) for what was queued to be played: true in
  // |*done| once it has been. False with |error| set as Write.
  virtual bool Drain(bool* done, std::string* error) = 0;
  int rate() const { return rate_; }
  int channels() const { return channels_; }
  const std::string& name() const { return name_; }
  const std::string& description() const { return description_; }
  // Times the speaker ran dry while audio was still to come.
  int64_t underruns() const { return underruns_; }

 protected:
  int rate_ = 0;
  int channels_ = 0;
  std::string name_;
  std::string description_;
  int64_t underruns_ = 0;
};

struct SoundDeviceInfo {
  std::string backend;  // "pulse" or "alsa"
  int index = 0;        // what --device takes besides the name
  std::string name;
  std::string description;
  bool input = false;
  bool is_default = false;
  int rate = 0;  // the device's own rate; 0 when it takes several
  int channels = 0;
  // Set for a capture device the server filters (echo cancellation and the
  // like): near-ultrasound does not survive it.
  std::string processing;
  std::string monitor_of;  // a sink whose output this input records
};

// Null with |error| set when the device cannot be opened; the message lists
// the devices there are when the name matches none.
std::unique_ptr<SoundInput> OpenSoundInput(const SoundRequest& request, std::string* error);
std::unique_ptr<SoundOutput> OpenSoundOutput(const SoundRequest& request, std::string* error);

// Every device of every back end that answers; false with |error| set when
// none does. |notes| gets what a back end that did not answer said.
bool ListSoundDevices(std::vector<SoundDeviceInfo>* devices, std::vector<std::string>* notes,
                      std::string* error);

// "input devices: 0 loop.monitor (Monitor of Null Output), ..." for error
// messages; |input| chooses inputs or outputs.
std::string DeviceListText(const std::vector<SoundDeviceInfo>& devices, bool input);

}  // namespace ondel

#endif  // TOOLS_ONDEL_SOUND_DEVICE_H_
