// Audio in and out of the `ondel` tool: any file libsndfile reads or writes,
// or raw interleaved PCM on a pipe.
//
// Samples are floats on the 16-bit scale (full scale is +-32768), as the
// modem's decoders take them. Readers deliver blocks, so a long recording or
// a live pipe is never held whole; every block is checked for non-finite
// samples.
#ifndef TOOLS_ONDEL_AUDIO_IO_H_
#define TOOLS_ONDEL_AUDIO_IO_H_

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace ondel {

// Raw PCM sample formats on pipes.
enum class RawFormat { kS16, kS32, kF32 };

// Parses "s16le", "s32le" or "f32le"; false for anything else.
bool ParseRawFormat(const std::string& name, RawFormat* format);

struct RawInput {
  RawFormat format = RawFormat::kS16;
  int rate = 0;
  int channels = 1;
};

class AudioReader {
 public:
  virtual ~AudioReader() = default;
  // Reads up to |frames| frames into |samples| (resized to what was read,
  // interleaved). 0 frames at the end of the stream. False with |error| set
  // for an unreadable or non-finite stretch.
  virtual bool Read(int64_t frames, std::vector<float>* samples,
                    std::string* error) = 0;
  int rate() const { return rate_; }
  int channels() const { return channels_; }
  // Frames in the stream, or -1 when not known (pipes).
  int64_t frames() const { return frames_; }
  // Non-empty when the file is shorter than its header says: what exists
  // is still delivered, and the caller reports this after using it.
  const std::string& truncation() const { return truncation_; }

 protected:
  int rate_ = 0;
  int channels_ = 0;
  int64_t frames_ = -1;
  std::string truncation_;
};

// Opens |path| with libsndfile, or standard input as raw PCM of |raw| when
// |path| is "-" (|raw| must then give the rate). Null with |error| set when
// the file cannot be read as audio.
std::unique_ptr<AudioReader> OpenAudio(const std::string& path, const RawInput& raw,
                                       std::string* error);

// Reads all of |path| (at most |max_seconds|); false with |error| set.
bool ReadAllAudio(const std::string& path, const RawInput& raw, std::vector<float>* samples,
                  int* rate, int* channels, std::string* error,
                  double max_seconds = 3600.0);

// Writes |samples| (16-bit scale, interleaved) to |path|; the container
// follows the extension (.wav, .flac, .ogg, .aiff, ...). |subtype| is
// "pcm16", "pcm24", "float" or "" (pcm16, or the container's own for
// compressed ones). "-" writes raw s16le to standard output. Samples beyond
// full scale are limited to it for integer formats. False with |error| set.
bool WriteAudio(const std::string& path, int rate, int channels,
                const std::vector<float>& samples, const std::string& subtype,
                std::string* error);

}  // namespace ondel

#endif  // TOOLS_ONDEL_AUDIO_IO_H_
