// Host stand-in for the Android log library.
#include <android/log.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "host_log_sink.h"

namespace {

// Turns the log calls into records and hands each to the installed sink, or else appends it as a
// line to a file named by the environment. Both log functions end in Emit, which holds g_mutex
// from reading the sink pair until delivery. Threads of one process therefore cannot mix their
// records, and a sink is not paired with another sink's context.
std::mutex g_mutex;
HostLogSink g_sink = nullptr;
void* g_context = nullptr;

int Emit(int buffer, int prio, const char* tag, const char* text) {
  if (tag == nullptr) tag = "";
  if (text == nullptr) text = "";
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_sink != nullptr) {
    // The sink runs with g_mutex held and std::mutex is not recursive, so it must not log or call
    // HostLogSetSink.
    g_sink(buffer, prio, tag, text, g_context);
    return 1;
  }
  const char* path = std::getenv("ANDROID_LOG_FILE");
  if (path == nullptr || *path == '\0') return 1;
  std::string line = std::to_string(buffer) + " " + std::to_string(prio) +
                     " " + tag + ": ";
  std::string body(text);
  if (!body.empty() && body.back() == '\n') body.pop_back();
  for (char c : body) {
    if (c == '\n') {
      line += "\\n";
    } else {
      line += c;
    }
  }
  line += '\n';
  FILE* f = std::fopen(path, "a");
  if (f == nullptr) return -1;
  std::fwrite(line.data(), 1, line.size(), f);
  std::fclose(f);
  return 1;
}

}  // namespace

extern "C" void HostLogSetSink(HostLogSink sink, void* context) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_sink = sink;
  g_context = context;
}

extern "C" int __android_log_write(int prio, const char* tag,
                                   const char* text) {
  return Emit(LOG_ID_MAIN, prio, tag, text);
}

extern "C" int __android_log_buf_print(int bufID, int prio, const char* tag,
                                       const char* fmt, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  // Longer messages are cut to 1023 bytes and the terminator.
  std::vsnprintf(buf, sizeof(buf), fmt, ap);
  va_end(ap);
  return Emit(bufID, prio, tag, buf);
}
