#include "tools/ondel/audio_io.h"

#include <sys/stat.h>

#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <sstream>

#include "tools/ondel/token_encoder.h"

namespace ondel {
namespace {

constexpr float kFullScale = 32768.0f;

// The first non-finite sample of a block, reported by its frame.
bool CheckFinite(const std::vector<float>& samples, int channels, int64_t first_frame,
                 int rate, std::string* error) {
  // The index counts single samples, so it is divided by the channels: in stereo, sample 5 of a
  // block starting at frame 65536 belongs to frame 65538.
  for (size_t i = 0; i < samples.size(); ++i) {
    if (!std::isfinite(samples[i])) {
      const int64_t frame = first_frame + static_cast<int64_t>(i) / channels;
      std::ostringstream message;
      message << "non-finite sample (" << samples[i] << ") at frame " << frame << " ("
              << static_cast<double>(frame) / rate << " s); the input is not usable audio";
      *error = message.str();
      return false;
    }
  }
  return true;
}

// libsndfile opens a WAV or AIFF file whose data chunk is shorter than its
// header announces and reads what is there; its log says so as
// "data : <announced> (should be <present>)". Announced sizes near 2^31 or
// 2^32 are the placeholders of recorders that wrote to a pipe, not damage.
std::string DataChunkShortfall(SNDFILE* file, const std::string& path) {
  // Zeroed and passed one byte short, so the text stays terminated for the string search.
  char log[8192] = {0};
  sf_command(file, SFC_GET_LOG_INFO, log, sizeof(log) - 1);
  const char* line = std::strstr(log, "data : ");
  if (line == nullptr) return "";
  unsigned long long announced = 0;
  unsigned long long present = 0;
  if (std::sscanf(line, "data : %llu (should be %llu)", &announced, &present) != 2) return "";
  // A log line without "should be" fails the scan above and counts as complete; only a real
  // shortfall below the placeholder sizes gets this far.
  if (announced <= present || announced >= 0x7fff0000ULL) return "";
  std::ostringstream message;
  message << path << ": truncated: the header announces " << announced
          << " bytes of samples, the file holds " << present;
  return message.str();
}

// Owns the libsndfile handle from construction on and closes it in the destructor.
class SndfileReader : public AudioReader {
 public:
  SndfileReader(SNDFILE* file, const SF_INFO& info, std::string path)
      : file_(file), path_(std::move(path)) {
    rate_ = info.samplerate;
    channels_ = info.channels;
    frames_ = info.frames;
    // Integer formats come normalised to +-1; float files as stored, which
    // for ordinary recordings is +-1 too.
    sf_command(file_, SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);
    truncation_ = DataChunkShortfall(file_, path_);
  }
  ~SndfileReader() override { sf_close(file_); }

  // An early end of the data is not an error here: it is recorded in truncation_ and the call
  // returns true with an empty block. A shortfall already found by the constructor is kept.
  // position_ advances only after the finite check, so that check can name the right frame.
  bool Read(int64_t frames, std::vector<float>* samples, std::string* error) override {
    samples->resize(static_cast<size_t>(frames) * channels_);
    const sf_count_t got = sf_readf_float(file_, samples->data(), frames);
    if (got < 0 || sf_error(file_) != SF_ERR_NO_ERROR) {
      *error = path_ + ": " + sf_strerror(file_);
      return false;
    }
    samples->resize(static_cast<size_t>(got) * channels_);
    if (got == 0 && frames_ > 0 && position_ < frames_ && truncation_.empty()) {
      std::ostringstream message;
      message << path_ << ": truncated: the header announces " << frames_
              << " frames, the data ends after " << position_;
      truncation_ = message.str();
    }
    // Undoes the normalisation: a 16-bit sample of 16384 arrives as 0.5 and leaves as 16384 again.
    for (float& v : *samples) v *= kFullScale;
    if (!CheckFinite(*samples, channels_, position_, rate_, error)) return false;
    position_ += got;
    return true;
  }

 private:
  SNDFILE* file_;
  std::string path_;
  int64_t position_ = 0;
};

// Decodes headerless little-endian samples from a stream that it does not own and never closes.
class RawReader : public AudioReader {
 public:
  RawReader(FILE* file, const RawInput& raw) : file_(file), format_(raw.format) {
    rate_ = raw.rate;
    channels_ = raw.channels;
  }

  // The inner loop stops short of a full block only at the end of the stream or on an error. If
  // the stream ends inside a frame, the whole frames are delivered first and the rest is carried,
  // so the next call reports it. With 4-byte frames, 10 remaining bytes give 2 frames, and the
  // next call fails with 2 of 4 bytes.
  bool Read(int64_t frames, std::vector<float>* samples, std::string* error) override {
    const size_t width = format_ == RawFormat::kS16 ? 2 : 4;
    const size_t frame_bytes = width * channels_;
    bytes_.resize(static_cast<size_t>(frames) * frame_bytes + carry_.size());
    std::copy(carry_.begin(), carry_.end(), bytes_.begin());
    size_t have = carry_.size();
    carry_.clear();
    // A pipe delivers what it has; keep reading until the block is full or
    // the writer is done.
    while (have < bytes_.size()) {
      const size_t n = std::fread(bytes_.data() + have, 1, bytes_.size() - have, file_);
      if (n == 0) break;
      have += n;
    }
    if (std::ferror(file_)) {
      *error = std::string("reading standard input: ") + std::strerror(errno);
      return false;
    }
    const size_t whole = have / frame_bytes;
    if (whole == 0 && have > 0) {
      std::ostringstream message;
      message << "standard input ends inside a frame (" << have << " of " << frame_bytes
              << " bytes); the stream is truncated or not of the given format";
      *error = message.str();
      return false;
    }
    carry_.assign(bytes_.begin() + whole * frame_bytes, bytes_.begin() + have);
    samples->resize(whole * channels_);
    for (size_t i = 0; i < samples->size(); ++i) {
      const uint8_t* p = bytes_.data() + i * width;
      if (format_ == RawFormat::kS16) {
        (*samples)[i] = static_cast<int16_t>(p[0] | (p[1] << 8));
      } else {
        // Assembled byte by byte, so the result does not depend on the host's byte order. The cast
        // keeps the top byte from shifting into the sign bit of an int.
        uint32_t u = p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
        // Dividing by 65536 maps the 32-bit range onto the 16-bit scale: -2^31 becomes -32768.
        if (format_ == RawFormat::kS32) {
          int32_t s;
          std::memcpy(&s, &u, 4);
          (*samples)[i] = static_cast<float>(s) / 65536.0f;
        } else {
          float f;
          std::memcpy(&f, &u, 4);
          (*samples)[i] = f * kFullScale;
        }
      }
    }
    if (!CheckFinite(*samples, channels_, position_, rate_, error)) return false;
    position_ += static_cast<int64_t>(whole);
    return true;
  }

 private:
  FILE* file_;
  RawFormat format_;
  std::vector<uint8_t> bytes_;
  std::vector<uint8_t> carry_;  // a partial frame kept for the next read
  int64_t position_ = 0;
};

}  // namespace

// Matches the exact lower-case names and leaves |format| untouched for others.
bool ParseRawFormat(const std::string& name, RawFormat* format) {
  if (name == "s16le") *format = RawFormat::kS16;
  else if (name == "s32le") *format = RawFormat::kS32;
  else if (name == "f32le") *format = RawFormat::kF32;
  else return false;
  return true;
}

std::unique_ptr<AudioReader> OpenAudio(const std::string& path, const RawInput& raw,
                                       std::string* error) {
  if (path == "-") {
    if (raw.rate <= 0 || raw.channels < 1 || raw.channels > 16) {
      *error = "raw input on standard input needs --rate (Hz) and 1 to 16 --channels";
      return nullptr;
    }
    return std::make_unique<RawReader>(stdin, raw);
  }
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    *error = path + ": a folder, not an audio file";
    return nullptr;
  }
  SF_INFO info;
  std::memset(&info, 0, sizeof(info));
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) {
    FILE* probe = std::fopen(path.c_str(), "rb");
    if (probe == nullptr) {
      *error = path + ": " + std::strerror(errno);
      return nullptr;
    }
    std::fseek(probe, 0, SEEK_END);
    const long size = std::ftell(probe);
    std::fclose(probe);
    if (size == 0) {
      *error = path + ": empty file, not audio";
    } else {
      *error = path + ": not an audio file libsndfile can read (" + sf_strerror(nullptr) + ")";
    }
    return nullptr;
  }
  if (info.channels < 1 || info.channels > 16 || info.samplerate <= 0) {
    std::ostringstream message;
    message << path << ": " << info.channels << " channels at " << info.samplerate
            << " Hz; 1 to 16 channels at a positive rate are supported";
    *error = message.str();
    sf_close(file);
    return nullptr;
  }
  return std::make_unique<SndfileReader>(file, info, path);
}

// Sets |rate| and |channels| as soon as the input opens, and appends block by block. After a
// failure |samples| may hold the part read so far. Unlike Read, it treats truncated input as an
// error.
bool ReadAllAudio(const std::string& path, const RawInput& raw, std::vector<float>* samples,
                  int* rate, int* channels, std::string* error, double max_seconds) {
  std::unique_ptr<AudioReader> reader = OpenAudio(path, raw, error);
  if (reader == nullptr) return false;
  *rate = reader->rate();
  *channels = reader->channels();
  samples->clear();
  const int64_t limit = static_cast<int64_t>(max_seconds * reader->rate());
  std::vector<float> block;
  int64_t frames = 0;
  while (true) {
    if (!reader->Read(65536, &block, error)) return false;
    // Truncation is asked for only at the end, because Read may discover it just there.
    if (block.empty()) {
      if (!reader->truncation().empty()) {
        *error = reader->truncation();
        return false;
      }
      break;
    }
    // Counted before the block is appended, so |samples| never exceeds the limit; input of exactly
    // |max_seconds| passes.
    frames += static_cast<int64_t>(block.size()) / reader->channels();
    if (frames > limit) {
      std::ostringstream message;
      message << path << ": longer than " << max_seconds << " s, the limit of this command";
      *error = message.str();
      return false;
    }
    samples->insert(samples->end(), block.begin(), block.end());
  }
  return true;
}

// For "-" the output is bare 16-bit little-endian samples; rate, channels and subtype are not used
// there. For a file, the extension picks the container and |subtype| the sample format.
bool WriteAudio(const std::string& path, int rate, int channels,
                const std::vector<float>& samples, const std::string& subtype,
                std::string* error) {
  if (path == "-") {
    std::vector<uint8_t> bytes(samples.size() * 2);
    for (size_t i = 0; i < samples.size(); ++i) {
      const uint16_t v = static_cast<uint16_t>(ToPcm16(samples[i]));
      bytes[2 * i] = v & 0xff;
      bytes[2 * i + 1] = v >> 8;
    }
    // Flushing here brings out write errors that buffering would otherwise hide until exit.
    if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() ||
        std::fflush(stdout) != 0) {
      *error = std::string("writing standard output: ") + std::strerror(errno);
      return false;
    }
    return true;
  }
  // Takes what follows the last dot, so "out.WAV" becomes "wav" below. A path without a dot gives
  // an empty extension, which is refused.
  std::string extension = path.substr(path.find_last_of('.') == std::string::npos
                                          ? path.size()
                                          : path.find_last_of('.') + 1);
  std::transform(extension.begin(), extension.end(), extension.begin(), ::tolower);
  int major = 0;
  int sub = SF_FORMAT_PCM_16;
  if (extension == "wav") major = SF_FORMAT_WAV;
  else if (extension == "flac") major = SF_FORMAT_FLAC;
  else if (extension == "ogg") { major = SF_FORMAT_OGG; sub = SF_FORMAT_VORBIS; }
  else if (extension == "aiff" || extension == "aif") major = SF_FORMAT_AIFF;
  else if (extension == "au") major = SF_FORMAT_AU;
  else if (extension == "caf") major = SF_FORMAT_CAF;
  else if (extension == "w64") major = SF_FORMAT_W64;
  else {
    *error = path + ": unknown audio extension; use .wav, .flac, .ogg, .aiff, .au, .caf or .w64, "
                    "or - for raw s16le on standard output";
    return false;
  }
  // An empty subtype or "pcm16" keeps the container's choice from above, so .ogg stays Vorbis.
  if (subtype == "pcm24") sub = SF_FORMAT_PCM_24;
  else if (subtype == "float") sub = SF_FORMAT_FLOAT;
  else if (!subtype.empty() && subtype != "pcm16") {
    *error = "unknown sample format '" + subtype + "'; use pcm16, pcm24 or float";
    return false;
  }
  SF_INFO info;
  std::memset(&info, 0, sizeof(info));
  info.samplerate = rate;
  info.channels = channels;
  info.format = major | sub;
  // Refuses pairs such as FLAC with float before the file is created.
  if (!sf_format_check(&info)) {
    *error = path + ": the container does not take that sample format";
    return false;
  }
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (file == nullptr) {
    *error = path + ": " + sf_strerror(nullptr);
    return false;
  }
  std::vector<float> scaled(samples.size());
  const bool integer = sub != SF_FORMAT_FLOAT;
  for (size_t i = 0; i < samples.size(); ++i) {
    // Integer formats are clipped: 40000 becomes 1.22 and is cut to just below 1. Float files keep
    // such peaks.
    float v = samples[i] / kFullScale;
    if (integer) v = std::clamp(v, -1.0f, 32767.0f / 32768.0f);
    scaled[i] = v;
  }
  // Scaled ourselves: libsndfile's float-to-int conversion would not clip.
  sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  const sf_count_t frames = static_cast<sf_count_t>(samples.size()) / channels;
  const sf_count_t written = sf_writef_float(file, scaled.data(), frames);
  const bool ok = written == frames;
  if (!ok) *error = path + ": " + sf_strerror(file);
  // Closing completes the file and can fail by itself. It runs after a failed write too, but then
  // the earlier message is kept.
  if (sf_close(file) != 0 && ok) {
    *error = path + ": could not finish writing";
    return false;
  }
  return ok;
}

}  // namespace ondel
