// Logging and fatal checks for libondel.
//
// LOG(severity) << ...;   severity is INFO, WARNING, ERROR or FATAL.
// VLOG(level) << ...;     verbose message, written only while level is at most
//                         the verbosity set with SetVerboseLevel (0 at start).
// CHECK(cond)             fatal "Check failed: cond " when cond is false.
// CHECK_EQ/NE/LT/LE/GT/GE(a, b)
//                         fatal "Check failed: a == b (va vs. vb) ".
// CHECK_NOTNULL(p)        returns p; fatal "'p' Must be non NULL" when null.
//
// Every message becomes one line "<file base name>:<line> <text>\n", written
// to the Android log with the tag "native" and mirrored to standard error as
// "native : <line>". Priorities: FATAL 7, ERROR 6, WARNING 5, INFO 4,
// verbose level 1 -> 3, verbose level 2 and higher -> 2. A fatal message is
// followed by "terminating.\n" at priority 7 and the process aborts. Checks
// are always on; they are never compiled out.
#ifndef AUDIO_DSP_LOGGING_H_
#define AUDIO_DSP_LOGGING_H_

#include <memory>
#include <sstream>
#include <string>

namespace audio_dsp {

// Severities; verbose messages use the negated verbose level.
enum LogSeverity : int {
  LOG_SEVERITY_INFO = 0,
  LOG_SEVERITY_WARNING = 1,
  LOG_SEVERITY_ERROR = 2,
  LOG_SEVERITY_FATAL = 3,
};

// Sets the highest verbose level that VLOG writes.
void SetVerboseLevel(int level);
int GetVerboseLevel();

// Android log priority of a severity (verbose levels as negative values).
int AndroidPriorityForSeverity(int severity);

// One message under construction; written when it is destroyed.
class LogMessage {
 public:
  LogMessage(const char* file, int line, int severity);
  ~LogMessage();
  LogMessage(const LogMessage&) = delete;
  LogMessage& operator=(const LogMessage&) = delete;

  std::ostream& stream() { return stream_; }

 protected:
  void Flush();

  const char* file_;          // source file path as given by __FILE__
  int line_;                  // source line
  int severity_;              // LogSeverity or negated verbose level
  std::ostringstream stream_;  // message text
  bool flushed_ = false;      // already written
};

// A fatal message: written, followed by "terminating.", then abort().
class LogMessageFatal : public LogMessage {
 public:
  LogMessageFatal(const char* file, int line);
  LogMessageFatal(const char* file, int line, const std::string& text);
  [[noreturn]] ~LogMessageFatal();
};

namespace internal {

// Turns a stream expression into void so it can stand in a conditional.
struct Voidify {
  void operator&(std::ostream&) {}
};

template <typename A, typename B>
std::unique_ptr<std::string> MakeCheckOpString(const A& a, const B& b,
                                               const char* text) {
  std::ostringstream out;
  out << "Check failed: " << text << " (" << a << " vs. " << b << ") ";
  return std::make_unique<std::string>(out.str());
}

#define AUDIO_DSP_DEFINE_CHECK_OP_IMPL(name, op)                           \
  template <typename A, typename B>                                        \
  inline std::unique_ptr<std::string> Check##name##Impl(                   \
      const A& a, const B& b, const char* text) {                          \
    if (a op b) return nullptr;                                            \
    return MakeCheckOpString(a, b, text);                                  \
  }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"
AUDIO_DSP_DEFINE_CHECK_OP_IMPL(EQ, ==)
AUDIO_DSP_DEFINE_CHECK_OP_IMPL(NE, !=)
AUDIO_DSP_DEFINE_CHECK_OP_IMPL(LE, <=)
AUDIO_DSP_DEFINE_CHECK_OP_IMPL(LT, <)
AUDIO_DSP_DEFINE_CHECK_OP_IMPL(GE, >=)
AUDIO_DSP_DEFINE_CHECK_OP_IMPL(GT, >)
#pragma GCC diagnostic pop
#undef AUDIO_DSP_DEFINE_CHECK_OP_IMPL

template <typename T>
T CheckNotNull(const char* file, int line, const char* text, T&& value) {
  if (value == nullptr) LogMessageFatal(file, line, text);
  return std::forward<T>(value);
}

}  // namespace internal
}  // namespace audio_dsp

#define LOG(severity)                                           \
  ::audio_dsp::LogMessage(__FILE__, __LINE__,                   \
                          ::audio_dsp::LOG_SEVERITY_##severity) \
      .stream()

#define VLOG(level)                                          \
  (::audio_dsp::GetVerboseLevel() < (level))                 \
      ? (void)0                                              \
      : ::audio_dsp::internal::Voidify() &                   \
            ::audio_dsp::LogMessage(__FILE__, __LINE__, -(level)).stream()

#define CHECK(condition)                                         \
  (condition) ? (void)0                                          \
              : ::audio_dsp::internal::Voidify() &               \
                    ::audio_dsp::LogMessageFatal(__FILE__, __LINE__) \
                            .stream()                            \
                        << "Check failed: " #condition " "

#define AUDIO_DSP_CHECK_OP(name, op, a, b)                                   \
  while (std::unique_ptr<std::string> audio_dsp_check_result =               \
             ::audio_dsp::internal::Check##name##Impl((a), (b),              \
                                                      #a " " #op " " #b))    \
  ::audio_dsp::LogMessageFatal(__FILE__, __LINE__, *audio_dsp_check_result)  \
      .stream()

#define CHECK_EQ(a, b) AUDIO_DSP_CHECK_OP(EQ, ==, a, b)
#define CHECK_NE(a, b) AUDIO_DSP_CHECK_OP(NE, !=, a, b)
#define CHECK_LE(a, b) AUDIO_DSP_CHECK_OP(LE, <=, a, b)
#define CHECK_LT(a, b) AUDIO_DSP_CHECK_OP(LT, <, a, b)
#define CHECK_GE(a, b) AUDIO_DSP_CHECK_OP(GE, >=, a, b)
#define CHECK_GT(a, b) AUDIO_DSP_CHECK_OP(GT, >, a, b)

#define CHECK_NOTNULL(value)                          \
  ::audio_dsp::internal::CheckNotNull(__FILE__, __LINE__, \
                                      "'" #value "' Must be non NULL", (value))

#endif  // AUDIO_DSP_LOGGING_H_
