/*
 * Records from and plays to a PulseAudio server through libpulse's asynchronous interface, made to
 * look blocking. Each stream object owns a connection with its own main loop, and nothing moves
 * unless a call turns that loop: libpulse's callbacks run inside Iterate, on the caller's thread,
 * and so need no locks. Opening connects, lists the devices, picks one by name and then starts a
 * stream on it. After that, recorded audio goes from the read callback into a buffer that Read
 * empties, while Write hands samples over as the server makes room.
 */
#include "tools/ondel/pulse_device.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <utility>

namespace ondel {
namespace {

using Clock = std::chrono::steady_clock;

// Applies separately to reaching the server and to starting a stream. The error messages spell out
// the 5 s, so they must change with it.
constexpr int kConnectSeconds = 5;

// Filters a server may put in a source's path that ruin near-ultrasound.
std::string ProcessingOf(const char* name, const char* driver, const pa_proplist* props) {
  // The server may leave either string null; an empty one matches no filter.
  const std::string n = name != nullptr ? name : "";
  const std::string d = driver != nullptr ? driver : "";
  // A match anywhere in the name or driver will do: a source named "mic.echo-cancel" gives
  // "echo-cancel". The text returned ends up in the notice that PulseInput shows.
  for (const char* filter : {"echo-cancel", "echo_cancel", "noise-suppress", "rnnoise"}) {
    if (n.find(filter) != std::string::npos || d.find(filter) != std::string::npos) {
      return filter;
    }
  }
  // The property can hold several roles in one string, hence the search within it; it is null when
  // the device has none.
  const char* roles = pa_proplist_gets(props, PA_PROP_DEVICE_INTENDED_ROLES);
  if (roles != nullptr && std::strstr(roles, "phone") != nullptr) return "made for calls";
  return "";
}

// What a source and a sink have in common: the server's record of either.
template <typename Info>
SoundDeviceInfo DeviceOf(const Info& info) {
  // Fills only what both kinds of record share. List adds the direction, processing, monitor and
  // default marks.
  SoundDeviceInfo d;
  d.backend = "pulse";
  d.index = static_cast<int>(info.index);
  d.name = info.name;
  d.description = info.description != nullptr ? info.description : "";
  d.rate = static_cast<int>(info.sample_spec.rate);
  d.channels = info.sample_spec.channels;
  return d;
}

// A context on a main loop of its own.
class PulseConnection {
 public:
  // The context is made only in Connect, so the destructor may find it null.
  PulseConnection() : loop_(pa_mainloop_new()) {}
  ~PulseConnection() {
    // The context runs on the loop, so it goes first and the loop last.
    if (context_ != nullptr) {
      pa_context_disconnect(context_);
      pa_context_unref(context_);
    }
    pa_mainloop_free(loop_);
  }
  PulseConnection(const PulseConnection&) = delete;
  PulseConnection& operator=(const PulseConnection&) = delete;

  // Connects to the server libpulse finds (PULSE_SERVER, the user's
  // runtime folder, ...), never starting one.
  bool Connect(bool* no_server, std::string* error) {
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "ondel");
    pa_proplist_sets(props, PA_PROP_APPLICATION_ID, "ondel");
    context_ = pa_context_new_with_proplist(pa_mainloop_get_api(loop_), "ondel", props);
    // The context has its own copy of the properties.
    pa_proplist_free(props);
    *no_server = true;
    // |no_server| is true from here until the context is ready, so each failure in this function
    // reports it. A caller can thus tell a missing server from a later error, such as an unknown
    // device.
    if (context_ == nullptr ||
        pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      *error = std::string("no sound server answered (") + Error() + ")";
      return false;
    }
    const auto deadline = Clock::now() + std::chrono::seconds(kConnectSeconds);
    // The state changes only as Iterate handles the server's answers; without that call the loop
    // would run into the deadline.
    while (pa_context_get_state(context_) != PA_CONTEXT_READY) {
      if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) {
        *error = std::string("no sound server answered (") + Error() + ")";
        return false;
      }
      if (Clock::now() > deadline) {
        *error = "the sound server did not answer within 5 s";
        return false;
      }
      Iterate(100);
    }
    *no_server = false;
    return true;
  }

  // Turns the loop once, waiting up to |ms| for an event.
  void Iterate(int ms) {
    // The timeout is in microseconds: 100 ms are passed as 100000.
    if (pa_mainloop_prepare(loop_, ms * 1000) < 0) return;
    // A signal (Ctrl-C) ends the wait early; the loop takes that as no event.
    if (pa_mainloop_poll(loop_) < 0) return;
    // The callbacks for reading, overflow, underflow and listing run in here.
    pa_mainloop_dispatch(loop_);
  }

  // Runs the loop until |op| is done; false with |error| set if the
  // connection broke first.
  bool Wait(pa_operation* op, std::string* error) {
    // A null operation means that the request could not even be issued. Any other is released
    // here, so callers pass a new operation straight in and keep no reference.
    if (op == nullptr) {
      *error = Error();
      return false;
    }
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING && Good()) Iterate(100);
    pa_operation_unref(op);
    // The loop above also ends when the connection breaks, so the end of the wait alone does not
    // mean success.
    if (!Good()) {
      *error = ServerGone();
      return false;
    }
    return true;
  }

  bool Good() const { return PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)); }
  std::string ServerGone() const {
    return std::string("the sound server went away (") + Error() + ")";
  }
  const char* Error() const {
    return context_ != nullptr ? pa_strerror(pa_context_errno(context_)) : "out of memory";
  }
  pa_context* context() const { return context_; }

  // The server's devices and its default source and sink.
  bool List(std::vector<SoundDeviceInfo>* devices, std::string* error) {
    // Passed to the callbacks as their user pointer: they must be lambdas without captures to
    // serve as C function pointers. It lives on this stack frame, which stays in place while Wait
    // turns the loop.
    struct Lists {
      std::vector<SoundDeviceInfo>* devices;
      std::string default_source, default_sink;
    } lists{devices, "", ""};
    // |devices| may already hold entries; only those added below get a default mark.
    const size_t first = devices->size();
    // The three requests run one after the other, and the first failure skips the rest. Devices
    // that were already appended then stay in the list.
    if (!Wait(pa_context_get_server_info(
                  context_,
                  [](pa_context*, const pa_server_info* info, void* user) {
                    auto* l = static_cast<Lists*>(user);
                    if (info->default_source_name) l->default_source = info->default_source_name;
                    if (info->default_sink_name) l->default_sink = info->default_sink_name;
                  },
                  &lists),
              error) ||
        !Wait(pa_context_get_source_info_list(
                  context_,
                  [](pa_context*, const pa_source_info* info, int eol, void* user) {
                    // A nonzero |eol| marks the end of the list or an error, and there is no
                    // record to read.
                    if (eol != 0 || info == nullptr) return;
                    // The record is valid only during the callback, so its strings are copied.
                    SoundDeviceInfo d = DeviceOf(*info);
                    d.input = true;
                    d.processing = ProcessingOf(info->name, info->driver, info->proplist);
                    if (info->monitor_of_sink_name != nullptr) {
                      d.monitor_of = info->monitor_of_sink_name;
                    }
                    static_cast<Lists*>(user)->devices->push_back(d);
                  },
                  &lists),
              error) ||
        !Wait(pa_context_get_sink_info_list(
                  context_,
                  [](pa_context*, const pa_sink_info* info, int eol, void* user) {
                    if (eol != 0 || info == nullptr) return;
                    SoundDeviceInfo d = DeviceOf(*info);
                    static_cast<Lists*>(user)->devices->push_back(d);
                  },
                  &lists),
              error)) {
      return false;
    }
    for (size_t i = first; i < devices->size(); ++i) {
      SoundDeviceInfo& d = (*devices)[i];
      // Sources and sinks have separate defaults, and the server gives them by name.
      d.is_default = d.name == (d.input ? lists.default_source : lists.default_sink);
    }
    return true;
  }

 private:
  pa_mainloop* loop_;
  pa_context* context_ = nullptr;
};

// The device |wanted| names ("" the default, a name or an index) among
// |devices| of one direction; null with |error| listing them otherwise.
const SoundDeviceInfo* Find(const std::vector<SoundDeviceInfo>& devices, bool input,
                            const std::string& wanted, std::string* error) {
  // Digits alone may be an index or a name. Indexes are compared as text, so "3" finds device 3
  // but "03" does not.
  const bool numeric = !wanted.empty() && wanted.find_first_not_of("0123456789") == std::string::npos;
  for (const SoundDeviceInfo& d : devices) {
    if (d.input != input) continue;
    // An empty |wanted| matches by the default mark alone. The pointer returned points into
    // |devices| and is good only as long as that vector is unchanged.
    if (wanted.empty() ? d.is_default
                       : d.name == wanted || (numeric && std::to_string(d.index) == wanted)) {
      return &d;
    }
  }
  *error = wanted.empty() ? std::string("the sound server has no default ") +
                                (input ? "input" : "output") + " device; "
                          : std::string("no ") + (input ? "input" : "output") + " device '" +
                                wanted + "' on the sound server; ";
  *error += DeviceListText(devices, input);
  return nullptr;
}

// Samples travel as 32-bit floats in the machine's byte order, so neither direction has to swap
// bytes.
pa_sample_spec SampleFormat(const SoundRequest& request) {
  pa_sample_spec format;
  format.format = PA_SAMPLE_FLOAT32NE;
  format.rate = static_cast<uint32_t>(request.rate);
  format.channels = static_cast<uint8_t>(request.channels);
  return format;
}

// The size of |seconds| of audio in whole frames, at least one: 0.25 s at 48000 Hz in stereo is
// 12000 frames of 8 bytes, 96000 bytes.
uint32_t Bytes(const SoundRequest& request, double seconds) {
  return static_cast<uint32_t>(std::max(1.0, seconds * request.rate)) *
         static_cast<uint32_t>(request.channels) * sizeof(float);
}

// Waits for |stream| to be ready; false with |error| set.
bool WaitReady(PulseConnection* connection, pa_stream* stream, std::string* error) {
  const auto deadline = Clock::now() + std::chrono::seconds(kConnectSeconds);
  while (pa_stream_get_state(stream) != PA_STREAM_READY) {
    // The connection is looked at before the stream, as its loss takes the stream with it and is
    // the better explanation.
    if (!connection->Good()) {
      *error = connection->ServerGone();
      return false;
    }
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) {
      *error = std::string("the sound server refused the stream (") + connection->Error() + ")";
      return false;
    }
    if (Clock::now() > deadline) {
      *error = "the sound server did not start the stream within 5 s";
      return false;
    }
    connection->Iterate(100);
  }
  return true;
}

pa_stream* NewStream(PulseConnection* connection, const SoundRequest& request, bool input) {
  const pa_sample_spec format = SampleFormat(request);
  pa_channel_map map;
  // Also yields a map for channel counts that have no standard layout, by filling up with
  // auxiliary channels.
  pa_channel_map_init_extend(&map, format.channels, PA_CHANNEL_MAP_DEFAULT);
  pa_proplist* props = pa_proplist_new();
  // Not a call: module-filter-apply would put echo cancellation in front of
  // a "phone" stream, or of one that asks for it.
  pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, "production");
  if (input) pa_proplist_sets(props, PA_PROP_FILTER_SUPPRESS, "echo-cancel");
  pa_stream* stream =
      pa_stream_new_with_proplist(connection->context(), request.stream_name.c_str(), &format,
                                  &map, props);
  // The stream keeps its own copy of the properties. The stream itself, null on failure, belongs
  // to the caller.
  pa_proplist_free(props);
  return stream;
}

// The callbacks fill |pending_| and count overruns while the loop turns; Read hands the audio on.
// |failure_| keeps the first error until the audio that came before it has been delivered.
class PulseInput : public SoundInput {
 public:
  // May stop at any step with |error| set; the destructor releases whatever was made by then.
  bool Open(const SoundRequest& request, bool* no_server, std::string* error) {
    if (!connection_.Connect(no_server, error)) return false;
    std::vector<SoundDeviceInfo> devices;
    if (!connection_.List(&devices, error)) return false;
    const SoundDeviceInfo* device = Find(devices, true, request.device, error);
    if (device == nullptr) return false;
    // Taken from the record found, so a default or an index turns into a definite name for
    // connecting and for messages.
    name_ = device->name;
    description_ = device->description;
    if (!device->processing.empty()) {
      notices_.push_back("the device " + name_ + " is a filtered source (" + device->processing +
                         "): near-ultrasound does not survive it; choose the device it filters");
    }
    stream_ = NewStream(&connection_, request, true);
    if (stream_ == nullptr) {
      *error = std::string("the sound server refused the stream (") + connection_.Error() + ")";
      return false;
    }
    // Set before connecting, because WaitReady already turns the loop and events may come in
    // during it.
    pa_stream_set_read_callback(stream_, &PulseInput::OnRead, this);
    pa_stream_set_overflow_callback(stream_, &PulseInput::OnOverflow, this);
    pa_stream_set_moved_callback(stream_, &PulseInput::OnMoved, this);
    pa_buffer_attr attr;
    // What the server keeps for a program that does not read: 2 s, and
    // what is older is lost (and counted) rather than heard ever later.
    attr.maxlength = std::max(Bytes(request, 2.0), 4 * Bytes(request, request.latency));
    // The size of the pieces the server sends. With a latency of 0.25 s at 48000 Hz and one
    // channel this is 48000 bytes, and the limit above is the larger of 384000 and 192000. From
    // 0.5 s of latency on, the second term takes over.
    attr.fragsize = Bytes(request, request.latency);
    // These three matter only for playback; the value asks for the server's default.
    attr.tlength = attr.prebuf = attr.minreq = static_cast<uint32_t>(-1);
    // PA_STREAM_FIX_RATE makes the stream run at the device's rate in place of the requested one,
    // which is why the rate is read back below.
    const auto flags = static_cast<pa_stream_flags_t>(
        PA_STREAM_ADJUST_LATENCY | PA_STREAM_START_UNMUTED |
        (request.device_rate ? PA_STREAM_FIX_RATE : 0));
    if (pa_stream_connect_record(stream_, name_.c_str(), &attr, flags) < 0 ||
        !WaitReady(&connection_, stream_, error)) {
      // WaitReady writes its own message; a refused connect call leaves none, so libpulse's error
      // is used.
      if (error->empty()) *error = connection_.Error();
      return false;
    }
    // What the server settled on, not what was asked. CheckForLoss turns frames into seconds with
    // this rate.
    const pa_sample_spec* format = pa_stream_get_sample_spec(stream_);
    rate_ = static_cast<int>(format->rate);
    channels_ = format->channels;
    // The stream's own volume at 100 %: a level restored from an earlier
    // session would scale what the device hears.
    pa_cvolume volume;
    pa_cvolume_set(&volume, format->channels, PA_VOLUME_NORM);
    pa_operation* op = pa_context_set_source_output_volume(
        connection_.context(), pa_stream_get_index(stream_), &volume, nullptr, nullptr);
    // Nobody waits for the result: this gives up only our reference, and a failure to set the
    // volume does not stop the recording.
    if (op != nullptr) pa_operation_unref(op);
    return true;
  }

  // The body runs before |connection_| is destroyed, so the stream is gone before its context and
  // loop.
  ~PulseInput() override {
    if (stream_ != nullptr) {
      pa_stream_disconnect(stream_);
      pa_stream_unref(stream_);
    }
  }

  // Appends what has arrived. It may return true with nothing added after about 100 ms, so that
  // the caller gets control back regularly.
  bool Read(std::vector<float>* samples, std::string* error) override {
    // Waits only if there is nothing to hand over; audio may have come in while Open was still
    // turning the loop.
    if (pending_.empty() && failure_.empty()) connection_.Iterate(100);
    if (failure_.empty() && !connection_.Good()) failure_ = connection_.ServerGone();
    if (failure_.empty() && !PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) {
      failure_ = "the device " + name_ + " went away (" + connection_.Error() + ")";
    }
    // Samples become frames here, and this must come before the buffer is cleared.
    if (!pending_.empty()) CheckForLoss(pending_.size() / static_cast<size_t>(channels_));
    // What arrived before a failure is still handed over.
    samples->insert(samples->end(), pending_.begin(), pending_.end());
    pending_.clear();
    // A failure is reported only when |samples| is empty. A caller that passes in a vector with
    // old contents does not see it until it passes an empty one.
    if (!failure_.empty() && samples->empty()) {
      *error = failure_;
      return false;
    }
    return true;
  }

 private:
  static void OnRead(pa_stream* stream, size_t, void* user) {
    auto* self = static_cast<PulseInput*>(user);
    // One callback may stand for several fragments, so everything readable is taken.
    while (pa_stream_readable_size(stream) > 0) {
      const void* data = nullptr;
      size_t bytes = 0;
      if (pa_stream_peek(stream, &data, &bytes) < 0) {
        self->failure_ = std::string("reading the device failed (") + self->connection_.Error() + ")";
        return;
      }
      // No bytes means that the buffer is empty, with nothing to drop. A null pointer with a size
      // is a hole instead, and a hole must be dropped like data.
      if (bytes == 0) break;
      const size_t count = bytes / sizeof(float);
      if (data == nullptr) {
        // A hole: the server lost audio; silence keeps the stream's time.
        self->pending_.insert(self->pending_.end(), count, 0.0f);
        ++self->overruns_;
      } else {
        const float* f = static_cast<const float*>(data);
        // The server's floats run from -1 to 1, the tool's samples on the 16-bit scale: 0.5
        // becomes 16384.
        for (size_t i = 0; i < count; ++i) self->pending_.push_back(32768.0f * f[i]);
      }
      // Releases the fragment just peeked at; without this the next peek would return the same
      // one.
      pa_stream_drop(stream);
    }
  }
  static void OnOverflow(pa_stream*, void* user) { ++static_cast<PulseInput*>(user)->overruns_; }

  // The server drops what a record stream does not read in time without a
  // word to the client, so a loss shows only as audio missing against the
  // clock: the lag of the audio behind the wall clock, once settled (its
  // least over the last 2.5 s, past any backlog), grown by over 0.2 s on
  // its least of the 10 s before. Clock drift between the card and the
  // computer moves the lag by milliseconds in that time.
  void CheckForLoss(size_t frames) {
    const Clock::time_point now = Clock::now();
    // The clock starts with the first audio, not at Open, so the time taken to start the stream
    // does not count as lag.
    if (frames_ == 0) start_ = now;
    frames_ += static_cast<int64_t>(frames);
    // If the first 4800 frames arrive at 48000 Hz, the lag is 0 - 0.1 = -0.1 s, and it stays near
    // that while audio keeps pace. After a loss of 0.5 s it is near 0.4 s. Once the last 2.5 s
    // hold only such values, the least ones differ by 0.5 s, and one overrun is counted.
    const double lag = std::chrono::duration<double>(now - start_).count() -
                       static_cast<double>(frames_) / rate_;
    lags_.emplace_back(now, lag);
    while (now - lags_.front().first > std::chrono::seconds(12)) lags_.pop_front();
    // 1e9 stands for no entry. The newest entry always falls in the recent window, but the older
    // one stays empty for the first 2.5 s, and nothing is judged until then.
    double settled = 1e9, before = 1e9;
    for (const auto& [time, l] : lags_) {
      double& least = now - time < std::chrono::milliseconds(2500) ? settled : before;
      least = std::min(least, l);
    }
    if (before < 1e9 && settled - before > 0.2) {
      ++overruns_;
      // Without this the older, smaller lags would remain for seconds, and each further call would
      // count the same loss again.
      lags_.clear();
    }
  }
  static void OnMoved(pa_stream* stream, void* user) {
    auto* self = static_cast<PulseInput*>(user);
    const char* to = pa_stream_get_device_name(stream);
    // From now on error messages name the new device. Read has no part in the move; it just goes
    // on with what arrives.
    self->name_ = to != nullptr ? to : "?";
    self->notices_.push_back("the sound server moved the stream to " + self->name_);
  }

  PulseConnection connection_;
  pa_stream* stream_ = nullptr;
  std::vector<float> pending_;  // arrived, not yet read
  std::string failure_;
  Clock::time_point start_;     // first audio
  int64_t frames_ = 0;          // frames since
  std::deque<std::pair<Clock::time_point, double>> lags_;  // s behind the clock
};

// Write and Drain each turn the loop at most once per call, so neither blocks much beyond 100 ms
// and the caller can look for an interrupt in between.
class PulseOutput : public SoundOutput {
 public:
  // Takes the same steps in the same order as PulseInput::Open, but asks for sinks.
  bool Open(const SoundRequest& request, bool* no_server, std::string* error) {
    if (!connection_.Connect(no_server, error)) return false;
    std::vector<SoundDeviceInfo> devices;
    if (!connection_.List(&devices, error)) return false;
    const SoundDeviceInfo* device = Find(devices, false, request.device, error);
    if (device == nullptr) return false;
    name_ = device->name;
    description_ = device->description;
    stream_ = NewStream(&connection_, request, false);
    if (stream_ == nullptr) {
      *error = std::string("the sound server refused the stream (") + connection_.Error() + ")";
      return false;
    }
    pa_stream_set_underflow_callback(stream_, &PulseOutput::OnUnderflow, this);
    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    // The amount of audio the server tries to keep queued. A larger latency bridges longer pauses
    // of the program but delays the sound more.
    attr.tlength = Bytes(request, request.latency);
    // Leaves the start threshold and the smallest request to the server; |fragsize| matters only
    // for recording.
    attr.prebuf = attr.minreq = attr.fragsize = static_cast<uint32_t>(-1);
    const auto flags = static_cast<pa_stream_flags_t>(
        PA_STREAM_ADJUST_LATENCY | PA_STREAM_START_UNMUTED |
        (request.device_rate ? PA_STREAM_FIX_RATE : 0));
    // The first null leaves the stream's volume to the server, the second means that it is not
    // synchronized with another stream.
    if (pa_stream_connect_playback(stream_, name_.c_str(), &attr, flags, nullptr, nullptr) < 0 ||
        !WaitReady(&connection_, stream_, error)) {
      if (error->empty()) *error = connection_.Error();
      return false;
    }
    const pa_sample_spec* format = pa_stream_get_sample_spec(stream_);
    rate_ = static_cast<int>(format->rate);
    channels_ = format->channels;
    return true;
  }

  ~PulseOutput() override {
    // Still set if the caller gave up in the middle of a drain, for example on an interrupt.
    if (drain_ != nullptr) pa_operation_unref(drain_);
    if (stream_ != nullptr) {
      pa_stream_disconnect(stream_);
      pa_stream_unref(stream_);
    }
  }

  // |count| and |taken| are in samples, not frames. Success with nothing taken means that the
  // queue stayed full; the caller offers the same samples again.
  bool Write(const float* samples, size_t count, size_t* taken, std::string* error) override {
    *taken = 0;
    if (!Check(error)) return false;
    size_t room = pa_stream_writable_size(stream_);
    if (room == 0) {
      // Room appears only when the loop handles the server's request for more, so it is turned
      // once and the size asked again. The stream may have failed meanwhile, hence the second
      // check.
      connection_.Iterate(100);
      if (!Check(error)) return false;
      room = pa_stream_writable_size(stream_);
    }
    const size_t frame = static_cast<size_t>(channels_);
    size_t n = std::min(count, room / sizeof(float));
    // Keeps whole frames, or the channels would shift: room for 9 floats on a stereo device gives
    // 8.
    n -= n % frame;
    if (n == 0) return true;
    scratch_.resize(n);
    // The reverse of the scaling in PulseInput: 16384 becomes 0.5.
    for (size_t i = 0; i < n; ++i) scratch_[i] = samples[i] / 32768.0f;
    // With no free function given, libpulse copies the data, so |scratch_| can be overwritten by
    // the next call.
    if (pa_stream_write(stream_, scratch_.data(), n * sizeof(float), nullptr, 0,
                        PA_SEEK_RELATIVE) < 0) {
      *error = std::string("writing to the device failed (") + connection_.Error() + ")";
      return false;
    }
    *taken = n;
    return true;
  }

  // To be called until |done| is true. The first call asks the server to drain, the later ones
  // follow the same operation, kept in |drain_|.
  bool Drain(bool* done, std::string* error) override {
    *done = false;
    if (!Check(error)) return false;
    if (drain_ == nullptr) {
      drain_ = pa_stream_drain(stream_, nullptr, nullptr);
      if (drain_ == nullptr) {
        *error = std::string("the sound server refused to drain (") + connection_.Error() + ")";
        return false;
      }
    }
    if (pa_operation_get_state(drain_) == PA_OPERATION_RUNNING) connection_.Iterate(100);
    if (!Check(error)) return false;
    *done = pa_operation_get_state(drain_) != PA_OPERATION_RUNNING;
    // Clearing |drain_| lets a later call start a new drain, and makes OnUnderflow count again.
    if (*done) {
      pa_operation_unref(drain_);
      drain_ = nullptr;
    }
    return true;
  }

 private:
  // Tells a lost server from a lost device, in that order, since a broken connection ends the
  // stream too.
  bool Check(std::string* error) {
    if (!connection_.Good()) {
      *error = connection_.ServerGone();
      return false;
    }
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) {
      *error = "the device " + name_ + " went away (" + connection_.Error() + ")";
      return false;
    }
    return true;
  }
  static void OnUnderflow(pa_stream*, void* user) {
    auto* self = static_cast<PulseOutput*>(user);
    // Running dry at the end of a drain is the stream ending, not a fault.
    if (self->drain_ == nullptr) ++self->underruns_;
  }

  PulseConnection connection_;
  pa_stream* stream_ = nullptr;
  pa_operation* drain_ = nullptr;
  std::vector<float> scratch_;
};

}  // namespace

// Null on failure with |error| set. |no_server| stays true only if no connection came about; with
// a server that lacks the wanted device it is false.
std::unique_ptr<SoundInput> OpenPulseInput(const SoundRequest& request, bool* no_server,
                                           std::string* error) {
  auto input = std::make_unique<PulseInput>();
  if (!input->Open(request, no_server, error)) return nullptr;
  return input;
}

std::unique_ptr<SoundOutput> OpenPulseOutput(const SoundRequest& request, bool* no_server,
                                             std::string* error) {
  // A failed Open destroys the object on return, which closes the stream and connection it had
  // made.
  auto output = std::make_unique<PulseOutput>();
  if (!output->Open(request, no_server, error)) return nullptr;
  return output;
}

bool ListPulseDevices(std::vector<SoundDeviceInfo>* devices, std::string* error) {
  PulseConnection connection;
  bool no_server = false;
  // Devices are appended to what the list holds. The connection serves this one listing and closes
  // on return; whether a server was missing shows only in |error|.
  return connection.Connect(&no_server, error) && connection.List(devices, error);
}

}  // namespace ondel
