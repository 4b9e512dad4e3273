// Standard output of the `ondel` tool: the results (token lines, JSON, raw
// PCM) that a user pipes on. None of it may be lost silently.
#ifndef TOOLS_ONDEL_OUTPUT_H_
#define TOOLS_ONDEL_OUTPUT_H_

#include <cstddef>
#include <string>

namespace ondel {

// Writes |size| bytes to standard output and flushes them. A reader that
// closed the pipe (`ondel decode x.wav | head -1`) ends the program at once
// and quietly, as SIGPIPE does by default (the status a shell shows as 141),
// also when the parent started it with SIGPIPE ignored. Any other failure (a
// full disk, /dev/full) returns false with |error| naming the cause; the
// caller then ends with status 1.
bool WriteOutput(const void* data, size_t size, std::string* error);
inline bool WriteOutput(const std::string& text, std::string* error) {
  return WriteOutput(text.data(), text.size(), error);
}

}  // namespace ondel

#endif  // TOOLS_ONDEL_OUTPUT_H_
