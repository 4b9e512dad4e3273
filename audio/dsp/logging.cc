/*
 * Writes log messages to the Android log and to standard error, and ends the process after a fatal
 * one. A message collects text in its stream, and its destructor calls Flush, which adds the file
 * and line and passes the result to Write under a mutex shared by all threads.
 */
#include "audio/dsp/logging.h"

#include <android/log.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace audio_dsp {
namespace {

constexpr char kTag[] = "native";

std::atomic<int> g_verbose_level{0};
// Keeps the log line and its standard-error mirror together when several
// threads log at once.
std::mutex g_write_mutex;

const char* BaseName(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

void Write(int priority, const std::string& line) {
  std::lock_guard<std::mutex> lock(g_write_mutex);
  __android_log_write(priority, kTag, line.c_str());
  std::fprintf(stderr, "%s : %s", kTag, line.c_str());
  std::fflush(stderr);
}

}  // namespace

void SetVerboseLevel(int level) { g_verbose_level.store(level); }
int GetVerboseLevel() { return g_verbose_level.load(); }

int AndroidPriorityForSeverity(int severity) {
  switch (severity) {
    case LOG_SEVERITY_FATAL:
      return ANDROID_LOG_FATAL;
    case LOG_SEVERITY_ERROR:
      return ANDROID_LOG_ERROR;
    case LOG_SEVERITY_WARNING:
      return ANDROID_LOG_WARN;
    case LOG_SEVERITY_INFO:
      return ANDROID_LOG_INFO;
    // Verbose level 1 arrives as -1 and maps to debug; -2 and lower map to verbose.
    default:
      return severity == -1 ? ANDROID_LOG_DEBUG : ANDROID_LOG_VERBOSE;
  }
}

LogMessage::LogMessage(const char* file, int line, int severity)
    : file_(file), line_(line), severity_(severity) {}

// LOG(FATAL) builds a plain LogMessage, so the abort has to happen here as well as in
// LogMessageFatal.
LogMessage::~LogMessage() {
  Flush();
  if (severity_ == LOG_SEVERITY_FATAL) {
    Write(ANDROID_LOG_FATAL, "terminating.\n");
    std::abort();
  }
}

void LogMessage::Flush() {
  if (flushed_) return;
  flushed_ = true;
  // "%s:%i %s\n" from the base name, the line and the text.
  char prefix[512];
  // Only the prefix is bounded: snprintf cuts it at 511 characters, while the text in stream_
  // keeps its full length.
  std::snprintf(prefix, sizeof(prefix), "%s:%i ", BaseName(file_), line_);
  Write(AndroidPriorityForSeverity(severity_),
        prefix + stream_.str() + "\n");
}

LogMessageFatal::LogMessageFatal(const char* file, int line)
    : LogMessage(file, line, LOG_SEVERITY_FATAL) {}

LogMessageFatal::LogMessageFatal(const char* file, int line,
                                 const std::string& text)
    : LogMessage(file, line, LOG_SEVERITY_FATAL) {
  stream_ << text;
}

// The abort keeps the base destructor from running, so this one has to flush the message itself.
LogMessageFatal::~LogMessageFatal() {
  Flush();
  Write(ANDROID_LOG_FATAL, "terminating.\n");
  std::abort();
}

}  // namespace audio_dsp
