// Test support: collects the error-level lines written through the logging
// facility while an ErrorLog object lives. Only one may be alive at a time,
// because it owns the host log sink.
#ifndef AUDIO_ONDELNET_TESTING_ERROR_LOG_H_
#define AUDIO_ONDELNET_TESTING_ERROR_LOG_H_

#include <string>
#include <vector>

#include "host_log_sink.h"

namespace audio_ondelnet {
class ErrorLog {
 public:
  ErrorLog() { HostLogSetSink(&Collect, this); }
  ~ErrorLog() { HostLogSetSink(nullptr, nullptr); }
  ErrorLog(const ErrorLog&) = delete;
  ErrorLog& operator=(const ErrorLog&) = delete;

  // Each line as written: "<file>:<line> <message>\n".
  const std::vector<std::string>& lines() const { return lines_; }

 private:
  static constexpr int kErrorPriority = 6;  // Android log priority of ERROR

  static void Collect(int /*buffer*/, int priority, const char* /*tag*/,
                      const char* text, void* context) {
    if (priority == kErrorPriority) {
      static_cast<ErrorLog*>(context)->lines_.push_back(text);
    }
  }

  std::vector<std::string> lines_;  // collected error lines, in order
};

}  // namespace audio_ondelnet

#endif  // AUDIO_ONDELNET_TESTING_ERROR_LOG_H_
