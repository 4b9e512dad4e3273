// ondel._ondel: the modem's C++ classes for Python, converted and nothing
// more. The Python package (ondel/__init__.py) gives them Python's habits:
// settings by name, tokens as objects, context managers. Here:
//   - options records (ModemOptions, ChannelParams, SweepSettings) with their
//     fields, and the project's checks of them, which return what is wrong
//     ("" when fine) with the command line's names for the settings;
//   - Decoder: a StreamDecoder that takes numpy arrays of int16, int32,
//     float32 or float64 samples (frames, or frames x channels) and returns
//     tokens as tuples; the GIL is released while it converts and decodes,
//     and a lock keeps one call at a time on one decoder;
//   - the token encoder, the acoustic channel, the sweeps, and the tool's
//     audio files (libsndfile), each as the `ondel` tool uses it.
// Samples cross as float32 on the 16-bit scale (full scale +-32768), the
// modem's own scale; the Python layer scales floats in [-1, 1] to it.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "audio/ondelnet/receiver_options.h"
#include "tools/channel/acoustic_channel.h"
#include "tools/ondel/audio_io.h"
#include "tools/ondel/modem_options.h"
#include "tools/ondel/stream_decoder.h"
#include "tools/ondel/sweep.h"
#include "tools/ondel/token_encoder.h"

namespace py = pybind11;

namespace {

using ondel::DecodedToken;
using ondel::ModemOptions;

// A decoded token as (time, message, on_air, score, crc, snr): crc 0 none,
// 1 ok, 2 failed; snr in dB, or None where the decoder does not measure it
// (DTMF: not finite).
py::object SnrOf(const DecodedToken& token) {
  const double snr = static_cast<double>(token.snr_db);
  return std::isfinite(snr) ? py::object(py::float_(snr)) : py::object(py::none());
}

py::bytes Bytes(const std::vector<uint8_t>& v) {
  return py::bytes(reinterpret_cast<const char*>(v.data()), v.size());
}

py::list TokenTuples(const std::vector<DecodedToken>& tokens) {
  py::list out;
  for (const DecodedToken& t : tokens) {
    const int crc = t.crc == ondel::CrcStatus::kOk ? 1 : t.crc == ondel::CrcStatus::kFailed ? 2 : 0;
    out.append(py::make_tuple(t.time, Bytes(t.message), Bytes(t.on_air),
                              static_cast<double>(t.score), crc, SnrOf(t)));
  }
  return out;
}

// Samples of |array| (dtype and shape checked by the caller: 1-D, or 2-D
// with |channels| columns) appended to |out| on the 16-bit scale, row-major
// (interleaved). Floats are in [-1, 1] and scaled by 32768; int32 is scaled
// down by 65536. Runs without the GIL. Returns the index of the first
// non-finite sample, or -1.
template <typename T>
int64_t Convert(const py::array& array, double scale, std::vector<float>* out) {
  const auto* data = static_cast<const T*>(array.data());
  const int64_t n = static_cast<int64_t>(array.size());
  out->resize(static_cast<size_t>(n));
  float* dst = out->data();
  if constexpr (std::is_floating_point_v<T>) {
    for (int64_t i = 0; i < n; ++i) {
      const T v = data[i];
      if (!std::isfinite(v)) return i;
      dst[i] = static_cast<float>(v * scale);
    }
  } else {
    for (int64_t i = 0; i < n; ++i) dst[i] = static_cast<float>(data[i] * scale);
  }
  return -1;
}

// |array| (any numeric dtype the Python layer allows) to interleaved float
// samples on the 16-bit scale; throws ValueError for a non-finite sample.
void ToSamples(const py::array& input, std::vector<float>* out) {
  const py::dtype dtype = input.dtype();
  int64_t bad = -1;
  // A C-contiguous array of the same dtype (a view's copy when needed).
  const auto contiguous = [&](auto tag) {
    using T = decltype(tag);
    return py::array_t<T, py::array::c_style | py::array::forcecast>::ensure(input);
  };
  if (dtype.is(py::dtype::of<int16_t>())) {
    const py::array a = contiguous(int16_t());
    py::gil_scoped_release release;
    bad = Convert<int16_t>(a, 1.0, out);
  } else if (dtype.is(py::dtype::of<int32_t>())) {
    const py::array a = contiguous(int32_t());
    py::gil_scoped_release release;
    bad = Convert<int32_t>(a, 1.0 / 65536.0, out);
  } else if (dtype.is(py::dtype::of<float>())) {
    const py::array a = contiguous(float());
    py::gil_scoped_release release;
    bad = Convert<float>(a, 32768.0, out);
  } else if (dtype.is(py::dtype::of<double>())) {
    const py::array a = contiguous(double());
    py::gil_scoped_release release;
    bad = Convert<double>(a, 32768.0, out);
  } else {
    throw py::type_error("samples must be int16, int32, float32 or float64, not " +
                         dtype.attr("name").cast<std::string>());
  }
  if (bad >= 0) {
    const int64_t channels = input.ndim() == 2 ? std::max<int64_t>(1, input.shape(1)) : 1;
    throw py::value_error("samples must be finite; frame " + std::to_string(bad / channels) +
                          " holds " + (std::isnan(input.ndim() == 2
                                                      ? input.attr("item")(bad / channels, bad % channels).cast<double>()
                                                      : input.attr("item")(bad).cast<double>())
                                           ? "NaN"
                                           : "an infinity"));
  }
}

// Interleaved float samples (16-bit scale) as a float32 array of frames (1
// channel) or frames x channels, still on the 16-bit scale.
py::array_t<float> ToArray(const std::vector<float>& samples, int channels) {
  const py::ssize_t frames = static_cast<py::ssize_t>(samples.size()) / std::max(1, channels);
  py::array_t<float> out = channels == 1 ? py::array_t<float>(frames)
                                         : py::array_t<float>({frames, static_cast<py::ssize_t>(channels)});
  std::memcpy(out.mutable_data(), samples.data(), sizeof(float) * frames * channels);
  return out;
}

// The tool's audio reader: blocks of a file as float32 arrays.
class AudioFile {
 public:
  explicit AudioFile(const std::string& path) {
    std::string error;
    reader_ = ondel::OpenAudio(path, ondel::RawInput(), &error);
    if (!reader_) throw py::value_error(error);
  }
  // Up to |frames| frames; empty at the end.
  py::array_t<float> Read(int64_t frames) {
    if (!reader_) throw py::value_error("the audio file is closed");
    if (frames < 1) throw py::value_error("frames must be at least 1, not " + std::to_string(frames));
    std::vector<float> samples;
    std::string error;
    bool ok;
    {
      py::gil_scoped_release release;
      ok = reader_->Read(frames, &samples, &error);
    }
    if (!ok) throw py::value_error(error);
    return ToArray(samples, reader_->channels());
  }
  int rate() const { return Get()->rate(); }
  int channels() const { return Get()->channels(); }
  int64_t frames() const { return Get()->frames(); }
  std::string truncation() const { return Get()->truncation(); }
  void Close() { reader_.reset(); }

 private:
  friend class Decoder;
  const ondel::AudioReader* Get() const {
    if (!reader_) throw py::value_error("the audio file is closed");
    return reader_.get();
  }
  std::unique_ptr<ondel::AudioReader> reader_;
};

// A StreamDecoder for Python: one call at a time, the GIL released while it
// works, closed on demand.
class Decoder {
 public:
  Decoder(const ModemOptions& options, int rate, int channels)
      : decoder_(std::make_unique<ondel::StreamDecoder>(options, rate, channels)),
        channels_(channels) {}

  py::list Process(const py::array& samples) {
    std::vector<float> converted;
    ToSamples(samples, &converted);
    std::vector<DecodedToken> tokens;
    {
      py::gil_scoped_release release;
      std::lock_guard<std::mutex> lock(mutex_);
      Open()->Process(converted, &tokens);
    }
    return TokenTuples(tokens);
  }

  // Reads up to |frames| frames of |file| and decodes them, all without the
  // GIL and without a numpy array between: (tokens, frames read), 0 frames
  // at the end of the file.
  py::tuple ProcessFrom(AudioFile& file, int64_t frames) {
    if (!file.reader_) throw py::value_error("the audio file is closed");
    if (file.reader_->channels() != channels_) {
      throw py::value_error("the file has " + std::to_string(file.reader_->channels()) +
                            " channels; this decoder takes " + std::to_string(channels_));
    }
    if (frames < 1) throw py::value_error("frames must be at least 1");
    std::vector<DecodedToken> tokens;
    std::string error;
    bool ok;
    {
      py::gil_scoped_release release;
      std::lock_guard<std::mutex> lock(mutex_);
      ok = file.reader_->Read(frames, &block_, &error);
      if (ok) Open()->Process(block_, &tokens);
    }
    if (!ok) throw py::value_error(error);
    return py::make_tuple(TokenTuples(tokens), block_.size() / channels_);
  }

  py::list Finish() {
    std::vector<DecodedToken> tokens;
    {
      py::gil_scoped_release release;
      std::lock_guard<std::mutex> lock(mutex_);
      Open()->Finish(&tokens);
      finished_ = true;
    }
    return TokenTuples(tokens);
  }

  void Close() {
    py::gil_scoped_release release;
    std::lock_guard<std::mutex> lock(mutex_);
    decoder_.reset();
    closed_ = true;
  }

  // The lock is taken without the GIL: a thread that holds it while
  // decoding needs the GIL back to return.
  double Seconds() {
    py::gil_scoped_release release;
    std::lock_guard<std::mutex> lock(mutex_);
    return decoder_ ? decoder_->seconds() : 0.0;
  }
  bool closed() const { return closed_; }
  bool finished() const { return finished_; }
  int channels() const { return channels_; }

 private:
  ondel::StreamDecoder* Open() {
    if (!decoder_) throw py::value_error("the decoder is closed");
    if (finished_) throw py::value_error("the decoder has finished its stream; make a new one");
    return decoder_.get();
  }

  std::vector<float> block_;  // ProcessFrom's samples
  std::mutex mutex_;  // held by the call using decoder_
  std::unique_ptr<ondel::StreamDecoder> decoder_;
  int channels_;                         // interleaved channels it takes
  std::atomic<bool> finished_{false};    // Finish was called
  std::atomic<bool> closed_{false};      // Close was called
};

py::array_t<float> Encode(const ModemOptions& options, const std::vector<uint8_t>& message,
                          int rate, double silence, int repeat, double gap) {
  std::vector<float> audio;
  double token_seconds = 0;
  std::string error;
  bool ok;
  {
    py::gil_scoped_release release;
    ok = ondel::EncodeBroadcast(options, message, rate, silence, repeat, gap, &audio,
                                &token_seconds, &error);
  }
  if (!ok) throw py::value_error(error);
  return ToArray(audio, 1);
}

py::array_t<float> Channel(const py::array& samples, int rate,
                           const acoustic_channel::ChannelParams& params,
                           const py::object& interferer, int interferer_rate) {
  acoustic_channel::Audio in;
  in.rate = rate;
  in.channels = samples.ndim() == 2 ? static_cast<int>(samples.shape(1)) : 1;
  ToSamples(samples, &in.samples);
  acoustic_channel::Audio other;
  if (!interferer.is_none()) {
    const py::array a = py::array::ensure(interferer);
    other.rate = interferer_rate;
    other.channels = a.ndim() == 2 ? static_cast<int>(a.shape(1)) : 1;
    ToSamples(a, &other.samples);
  }
  acoustic_channel::Audio out;
  {
    py::gil_scoped_release release;
    out = acoustic_channel::ApplyChannel(in, params, other);
  }
  return ToArray(out.samples, out.channels);
}

// A trial as (modem, axis, value, drr, index, seed, message, decoded,
// other_tokens, receiver options' names).
py::tuple TrialTuple(const ondel::Trial& t) {
  return py::make_tuple(ondel::SweepModemName(t.modem), ondel::InfoOf(t.axis).name, t.value,
                        t.drr, t.index, t.seed, Bytes(t.message), t.decoded, t.other_tokens,
                        audio_ondelnet::ReceiverOptionNames(t.receiver));
}

ondel::Trial TrialOf(const py::tuple& tuple) {
  if (tuple.size() < 6) throw py::value_error("a trial is (modem, axis, value, drr, index, seed, ...)");
  ondel::Trial t;
  if (!ondel::ParseSweepModem(tuple[0].cast<std::string>(), &t.modem)) {
    throw py::value_error("unknown sweep modem " + tuple[0].cast<std::string>());
  }
  const std::string axis = tuple[1].cast<std::string>();
  bool found = false;
  for (const ondel::AxisInfo& info : ondel::Axes()) {
    if (axis == info.name) {
      t.axis = info.axis;
      found = true;
    }
  }
  if (!found) throw py::value_error("unknown sweep axis " + axis);
  t.value = tuple[2].cast<double>();
  t.drr = tuple[3].cast<double>();
  t.index = tuple[4].cast<int>();
  t.seed = tuple[5].cast<uint64_t>();
  return t;
}

}  // namespace

PYBIND11_MODULE(_ondel, m) {
  m.doc() = "The modem's C++ classes; use the ondel package, which wraps them.";

  py::class_<ModemOptions>(m, "ModemOptions")
      // The receiver `ondel decode` uses by default: every option.
      .def(py::init([] {
        ModemOptions o;
        o.receiver = ondel::DefaultDecodeReceiver();
        return o;
      }))
      .def_property(
          "modem", [](const ModemOptions& o) { return std::string(ondel::ModemName(o.modem)); },
          [](ModemOptions& o, const std::string& name) {
            if (name == "dsss") o.modem = ondel::Modem::kDsss;
            else if (name == "dtmf") o.modem = ondel::Modem::kDtmf;
            else throw py::value_error("modem must be dsss or dtmf, not " + name);
          })
      .def_readwrite("token_bytes", &ModemOptions::token_bytes)
      .def_readwrite("crc", &ModemOptions::crc_bytes)
      .def_readwrite("parity", &ModemOptions::parity)
      .def_readwrite("brisktone", &ModemOptions::brisktone)
      .def_readwrite("carrier", &ModemOptions::carrier)
      .def_readwrite("chip_samples", &ModemOptions::chip_samples)
      .def_readwrite("code_taps", &ModemOptions::code_taps)
      .def_readwrite("code", &ModemOptions::code_number)
      .def_readwrite("tones", &ModemOptions::tones)
      .def_readwrite("tones_per_symbol", &ModemOptions::tones_per_symbol)
      .def_readwrite("symbol_seconds", &ModemOptions::symbol_seconds)
      .def_property(
          "receiver_options",
          [](const ModemOptions& o) { return audio_ondelnet::ReceiverOptionNames(o.receiver); },
          [](ModemOptions& o, const std::string& names) {
            std::string error;
            if (!audio_ondelnet::ParseReceiverOptions(names, &o.receiver, &error)) {
              throw py::value_error("receiver_options: " + error);
            }
          })
      .def("token_bytes_on_air", &ondel::TokenBytes)
      .def("message_bytes", &ondel::MessageBytes)
      .def("token_seconds", &ondel::TokenSeconds);

  m.def("check_modem_options", &ondel::CheckModemOptions);
  m.def("check_sample_rate", &ondel::CheckSampleRate);
  m.def("supported_rates", &ondel::SupportedRates);
  m.def("decode_block_frames", &ondel::DecodeBlockFrames);
  m.def("receiver_option_words", &audio_ondelnet::KnownReceiverOptionWords);

  py::class_<Decoder>(m, "Decoder")
      .def(py::init<const ModemOptions&, int, int>())
      .def("process", &Decoder::Process)
      .def("process_from", &Decoder::ProcessFrom)
      .def("finish", &Decoder::Finish)
      .def("close", &Decoder::Close)
      .def_property_readonly("seconds", &Decoder::Seconds)
      .def_property_readonly("closed", &Decoder::closed)
      .def_property_readonly("finished", &Decoder::finished)
      .def_property_readonly("channels", &Decoder::channels);

  py::class_<AudioFile>(m, "AudioFile")
      .def(py::init<const std::string&>())
      .def("read", &AudioFile::Read)
      .def("close", &AudioFile::Close)
      .def_property_readonly("rate", &AudioFile::rate)
      .def_property_readonly("channels", &AudioFile::channels)
      .def_property_readonly("frames", &AudioFile::frames)
      .def_property_readonly("truncation", &AudioFile::truncation);

  m.def("write_audio", [](const std::string& path, const py::array& samples, int rate,
                          const std::string& subtype) {
    std::vector<float> converted;
    ToSamples(samples, &converted);
    const int channels = samples.ndim() == 2 ? static_cast<int>(samples.shape(1)) : 1;
    std::string error;
    bool ok;
    {
      py::gil_scoped_release release;
      ok = ondel::WriteAudio(path, rate, channels, converted, subtype, &error);
    }
    if (!ok) throw py::value_error(error);
  });

  m.def("encode", &Encode);

  py::enum_<acoustic_channel::NoiseColour>(m, "NoiseColour")
      .value("white", acoustic_channel::NoiseColour::kWhite)
      .value("pink", acoustic_channel::NoiseColour::kPink)
      .value("brown", acoustic_channel::NoiseColour::kBrown);
  using acoustic_channel::ChannelParams;
  py::class_<ChannelParams>(m, "ChannelParams")
      .def(py::init<>())
      .def_readwrite("seed", &ChannelParams::seed)
      .def_readwrite("pad_before", &ChannelParams::pad_before)
      .def_readwrite("pad_after", &ChannelParams::pad_after)
      .def_readwrite("speed", &ChannelParams::speed)
      .def_readwrite("clock_ppm", &ChannelParams::clock_ppm)
      .def_readwrite("output_rate", &ChannelParams::output_rate)
      .def_readwrite("rt60", &ChannelParams::rt60)
      .def_readwrite("drr_db", &ChannelParams::drr_db)
      .def_readwrite("predelay", &ChannelParams::predelay)
      .def_readwrite("output_channels", &ChannelParams::output_channels)
      .def_readwrite("second_delay", &ChannelParams::second_delay)
      .def_readwrite("second_gain_db", &ChannelParams::second_gain_db)
      .def_readwrite("interferer_db", &ChannelParams::interferer_db)
      .def_readwrite("snr_db", &ChannelParams::snr_db)
      .def_readwrite("noise", &ChannelParams::noise)
      .def_readwrite("gain_db", &ChannelParams::gain_db)
      .def_readwrite("full_scale", &ChannelParams::full_scale)
      .def_readwrite("clip", &ChannelParams::clip);
  m.def("check_channel_params", &acoustic_channel::CheckChannelParams);
  m.def("channel", &Channel);

  using ondel::SweepSettings;
  py::class_<SweepSettings>(m, "SweepSettings")
      .def(py::init<>())
      .def_property(
          "modems",
          [](const SweepSettings& s) {
            std::vector<std::string> names;
            for (ondel::SweepModem modem : s.modems) names.push_back(ondel::SweepModemName(modem));
            return names;
          },
          [](SweepSettings& s, const std::vector<std::string>& names) {
            std::vector<ondel::SweepModem> modems;
            for (const std::string& name : names) {
              ondel::SweepModem modem;
              if (!ondel::ParseSweepModem(name, &modem)) {
                throw py::value_error("modem must be dsss, dtmf or brisktone, not " + name);
              }
              modems.push_back(modem);
            }
            s.modems = modems;
          })
      .def_readwrite("rate", &SweepSettings::rate)
      .def_readwrite("tokens_per_point", &SweepSettings::tokens_per_point)
      .def_readwrite("seed", &SweepSettings::seed)
      .def_readwrite("silence", &SweepSettings::silence)
      .def_readwrite("base", &SweepSettings::base)
      .def_readwrite("echo_drr", &SweepSettings::echo_drr)
      .def_readwrite("jobs", &SweepSettings::jobs)
      .def_property(
          "axes",
          [](const SweepSettings& s) {
            py::list out;
            for (const auto& a : s.axes) out.append(py::make_tuple(ondel::InfoOf(a.first).name, a.second));
            return out;
          },
          [](SweepSettings& s, const std::vector<std::pair<std::string, std::vector<double>>>& axes) {
            s.axes.clear();
            for (const auto& a : axes) {
              bool found = false;
              for (const ondel::AxisInfo& info : ondel::Axes()) {
                if (a.first == info.name) {
                  s.axes.emplace_back(info.axis, a.second);
                  found = true;
                }
              }
              if (!found) {
                std::string known;
                for (const ondel::AxisInfo& info : ondel::Axes()) known += std::string(known.empty() ? "" : ", ") + info.name;
                throw py::value_error("axis must be one of " + known + ", not " + a.first);
              }
            }
          })
      .def_property(
          "receivers",
          [](const SweepSettings& s) {
            std::vector<std::string> names;
            for (const auto& r : s.receivers) names.push_back(audio_ondelnet::ReceiverOptionNames(r));
            return names;
          },
          [](SweepSettings& s, const std::vector<std::string>& lists) {
            std::vector<audio_ondelnet::ReceiverOptions> receivers;
            for (const std::string& list : lists) {
              audio_ondelnet::ReceiverOptions r;
              std::string error;
              if (!audio_ondelnet::ParseReceiverOptions(list, &r, &error)) {
                throw py::value_error("receiver_options: " + error);
              }
              receivers.push_back(r);
            }
            s.receivers = receivers;
          })
      .def("set_interferer",
           [](SweepSettings& s, const std::string& axis, const py::array& samples, int rate) {
             acoustic_channel::Audio audio;
             audio.rate = rate;
             audio.channels = samples.ndim() == 2 ? static_cast<int>(samples.shape(1)) : 1;
             ToSamples(samples, &audio.samples);
             (axis == "music" ? s.music : s.speech) = std::move(audio);
           })
      .def("use_synthetic_music", [](SweepSettings& s, double seconds) {
        s.music = ondel::SyntheticMusic(s.rate, seconds, s.seed);
      });
  m.def("axis_names", [] {
    std::vector<std::pair<std::string, std::string>> out;
    for (const ondel::AxisInfo& info : ondel::Axes()) out.emplace_back(info.name, info.label);
    return out;
  });
  m.def("sweep_recordings", [](const SweepSettings& s) {
    py::list out;
    for (const ondel::Trial& t : ondel::SweepRecordings(s)) out.append(TrialTuple(t));
    return out;
  });
  m.def("run_trial", [](const SweepSettings& s, const py::tuple& trial) {
    const ondel::Trial t = TrialOf(trial);
    std::vector<ondel::Trial> results;
    std::string error;
    bool ok;
    {
      py::gil_scoped_release release;
      ok = ondel::RunTrialReceivers(s, t, &results, &error);
    }
    if (!ok) throw py::value_error(error);
    py::list out;
    for (const ondel::Trial& r : results) out.append(TrialTuple(r));
    return out;
  });
  m.def("run_sweep", [](const SweepSettings& s) {
    std::vector<ondel::Trial> results;
    std::string error;
    bool ok;
    {
      py::gil_scoped_release release;
      ok = ondel::RunSweep(s, &results, nullptr, &error);
    }
    if (!ok) throw py::value_error(error);
    py::list out;
    for (const ondel::Trial& r : results) out.append(TrialTuple(r));
    return out;
  });
}
