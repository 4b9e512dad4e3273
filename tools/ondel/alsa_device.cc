#include "tools/ondel/alsa_device.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cstdint>

namespace ondel {
namespace {

// alsa-lib prints its own lines for what its return codes already say
// (a machine without card 0 gets eight of them for "default"); the
// messages here name the device and the reason once.
void Quiet(const char*, int, const char*, int, const char*, ...) {}

std::string AlsaError(const std::string& what, int code) {
  return what + " (" + snd_strerror(code) + ")";
}

// An open PCM of either direction, 16- or 32-bit interleaved.
class AlsaPcm {
 public:
  ~AlsaPcm() {
    if (pcm_ != nullptr) snd_pcm_close(pcm_);
  }

  bool Open(const SoundRequest& request, snd_pcm_stream_t direction, std::string* name,
            int* rate, int* channels, std::string* error) {
    *name = request.device.empty() ? "default" : request.device;
    snd_lib_error_set_handler(Quiet);
    int r = snd_pcm_open(&pcm_, name->c_str(), direction, 0);
    if (r < 0) {
      pcm_ = nullptr;
      *error = AlsaError("ALSA cannot open the device '" + *name + "'", r);
      return false;
    }
    snd_pcm_hw_params_t* hw;
    snd_pcm_hw_params_alloca(&hw);
    snd_pcm_hw_params_any(pcm_, hw);
    // The hardware's rate unless the audio has a fixed one: no resampling
    // in ALSA's plug layer.
    snd_pcm_hw_params_set_rate_resample(pcm_, hw, request.device_rate ? 0 : 1);
    if ((r = snd_pcm_hw_params_set_access(pcm_, hw, SND_PCM_ACCESS_RW_INTERLEAVED)) < 0) {
      *error = AlsaError("the device '" + *name + "' takes no interleaved samples", r);
      return false;
    }
    format_ = SND_PCM_FORMAT_S16;
    if (snd_pcm_hw_params_set_format(pcm_, hw, format_) < 0) {
      format_ = SND_PCM_FORMAT_S32;
      if ((r = snd_pcm_hw_params_set_format(pcm_, hw, format_)) < 0) {
        *error = AlsaError("the device '" + *name + "' takes neither 16- nor 32-bit samples", r);
        return false;
      }
    }
    unsigned int c = static_cast<unsigned int>(request.channels);
    if ((r = snd_pcm_hw_params_set_channels_near(pcm_, hw, &c)) < 0) {
      *error = AlsaError("the device '" + *name + "' refused the channel count", r);
      return false;
    }
    unsigned int hz = static_cast<unsigned int>(request.rate);
    if ((r = snd_pcm_hw_params_set_rate_near(pcm_, hw, &hz, nullptr)) < 0) {
      *error = AlsaError("the device '" + *name + "' refused the rate", r);
      return false;
    }
    // Periods of the latency asked for, four of them in the buffer (at
    // least 0.2 s, so a busy machine does not overrun at once).
    snd_pcm_uframes_t period = std::max<snd_pcm_uframes_t>(
        16, static_cast<snd_pcm_uframes_t>(request.latency * hz));
    snd_pcm_hw_params_set_period_size_near(pcm_, hw, &period, nullptr);
    snd_pcm_uframes_t buffer = std::max<snd_pcm_uframes_t>(4 * period, hz / 5);
    snd_pcm_hw_params_set_buffer_size_near(pcm_, hw, &buffer);
    if ((r = snd_pcm_hw_params(pcm_, hw)) < 0) {
      *error = AlsaError("the device '" + *name + "' refused the settings", r);
      return false;
    }
    *rate = static_cast<int>(hz);
    *channels = static_cast<int>(c);
    channels_ = *channels;
    return true;
  }

  // Waits up to 0.1 s for the device. Returns the frames moved (>= 0), or
  // a negative ALSA error that recovery could not handle; |*xrun| is set
  // when the device ran over or dry and was restarted.
  long Transfer(bool input, float* samples, size_t frames, bool* xrun) {
    *xrun = false;
    int r = snd_pcm_wait(pcm_, 100);
    if (r == 0) return 0;
    if (r < 0) return Recover(r, xrun);
    raw_.resize(frames * static_cast<size_t>(channels_) * 4);
    const bool s16 = format_ == SND_PCM_FORMAT_S16;
    const size_t count = frames * static_cast<size_t>(channels_);
    if (!input) {
      for (size_t i = 0; i < count; ++i) {
        const float v = std::clamp(samples[i], -32768.0f, 32767.0f);
        if (s16) {
          reinterpret_cast<int16_t*>(raw_.data())[i] = static_cast<int16_t>(v);
        } else {
          reinterpret_cast<int32_t*>(raw_.data())[i] = static_cast<int32_t>(v * 65536.0f);
        }
      }
    }
    const snd_pcm_sframes_t n = input ? snd_pcm_readi(pcm_, raw_.data(), frames)
                                      : snd_pcm_writei(pcm_, raw_.data(), frames);
    if (n < 0) return Recover(static_cast<int>(n), xrun);
    if (input) {
      const size_t got = static_cast<size_t>(n) * static_cast<size_t>(channels_);
      for (size_t i = 0; i < got; ++i) {
        samples[i] = s16 ? reinterpret_cast<const int16_t*>(raw_.data())[i]
                         : reinterpret_cast<const int32_t*>(raw_.data())[i] / 65536.0f;
      }
    }
    return static_cast<long>(n);
  }

  // Blocks until the queued audio has played (snd_pcm_drain).
  int Drain() { return snd_pcm_drain(pcm_); }

 private:
  long Recover(int code, bool* xrun) {
    if (code == -EPIPE) *xrun = true;
    const int r = snd_pcm_recover(pcm_, code, 1);
    return r < 0 ? r : 0;
  }

  snd_pcm_t* pcm_ = nullptr;
  snd_pcm_format_t format_ = SND_PCM_FORMAT_S16;
  int channels_ = 1;
  std::vector<uint8_t> raw_;
};

class AlsaInput : public SoundInput {
 public:
  bool Open(const SoundRequest& request, std::string* error) {
    if (!pcm_.Open(request, SND_PCM_STREAM_CAPTURE, &name_, &rate_, &channels_, error)) {
      return false;
    }
    description_ = "ALSA " + name_;
    block_.resize(static_cast<size_t>(rate_ / 20) * static_cast<size_t>(channels_));
    return true;
  }

  bool Read(std::vector<float>* samples, std::string* error) override {
    bool xrun = false;
    const long n = pcm_.Transfer(true, block_.data(), block_.size() / channels_, &xrun);
    overruns_ += xrun;
    if (n < 0) {
      *error = AlsaError("the device " + name_ + " went away", static_cast<int>(n));
      return false;
    }
    samples->insert(samples->end(), block_.begin(), block_.begin() + n * channels_);
    return true;
  }

 private:
  AlsaPcm pcm_;
  std::vector<float> block_;
};

class AlsaOutput : public SoundOutput {
 public:
  bool Open(const SoundRequest& request, std::string* error) {
    if (!pcm_.Open(request, SND_PCM_STREAM_PLAYBACK, &name_, &rate_, &channels_, error)) {
      return false;
    }
    description_ = "ALSA " + name_;
    return true;
  }

  bool Write(const float* samples, size_t count, size_t* taken, std::string* error) override {
    bool xrun = false;
    copy_.assign(samples, samples + std::min(count, static_cast<size_t>(rate_ / 20) * channels_));
    const long n = pcm_.Transfer(false, copy_.data(), copy_.size() / channels_, &xrun);
    underruns_ += xrun;
    *taken = 0;
    if (n < 0) {
      *error = AlsaError("the device " + name_ + " went away", static_cast<int>(n));
      return false;
    }
    *taken = static_cast<size_t>(n) * channels_;
    return true;
  }

  bool Drain(bool* done, std::string* error) override {
    const int r = pcm_.Drain();
    *done = true;
    if (r < 0 && r != -EPIPE) {
      *error = AlsaError("the device " + name_ + " went away", r);
      return false;
    }
    return true;
  }

 private:
  AlsaPcm pcm_;
  std::vector<float> copy_;
};

}  // namespace

std::unique_ptr<SoundInput> OpenAlsaInput(const SoundRequest& request, std::string* error) {
  auto input = std::make_unique<AlsaInput>();
  if (!input->Open(request, error)) return nullptr;
  return input;
}

std::unique_ptr<SoundOutput> OpenAlsaOutput(const SoundRequest& request, std::string* error) {
  auto output = std::make_unique<AlsaOutput>();
  if (!output->Open(request, error)) return nullptr;
  return output;
}

bool ListAlsaDevices(std::vector<SoundDeviceInfo>* devices, std::string* error) {
  void** hints = nullptr;
  snd_lib_error_set_handler(Quiet);
  const int r = snd_device_name_hint(-1, "pcm", &hints);
  if (r < 0) {
    *error = AlsaError("ALSA lists no devices", r);
    return false;
  }
  int index = 0;
  for (void** h = hints; *h != nullptr; ++h) {
    char* name = snd_device_name_get_hint(*h, "NAME");
    char* desc = snd_device_name_get_hint(*h, "DESC");
    char* io = snd_device_name_get_hint(*h, "IOID");  // null: both directions
    if (name != nullptr) {
      std::string description = desc != nullptr ? desc : "";
      std::replace(description.begin(), description.end(), '\n', ' ');
      for (bool input : {true, false}) {
        if (io != nullptr && std::string(io) != (input ? "Input" : "Output")) continue;
        SoundDeviceInfo d;
        d.backend = "alsa";
        d.index = index;
        d.name = name;
        d.description = description;
        d.input = input;
        d.is_default = d.name == "default";
        devices->push_back(d);
      }
      ++index;
    }
    free(name);
    free(desc);
    free(io);
  }
  snd_device_name_free_hint(hints);
  return true;
}

}  // namespace ondel
