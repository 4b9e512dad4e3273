// Host stand-in for the Android log library: the calls and values that the
// device code uses, written from the documented interface.
#ifndef PLATFORM_HOST_ANDROID_LOG_H_
#define PLATFORM_HOST_ANDROID_LOG_H_

#ifdef __cplusplus
extern "C" {
#endif

typedef enum android_LogPriority {
  ANDROID_LOG_UNKNOWN = 0,
  ANDROID_LOG_DEFAULT = 1,
  ANDROID_LOG_VERBOSE = 2,
  ANDROID_LOG_DEBUG = 3,
  ANDROID_LOG_INFO = 4,
  ANDROID_LOG_WARN = 5,
  ANDROID_LOG_ERROR = 6,
  ANDROID_LOG_FATAL = 7,
  ANDROID_LOG_SILENT = 8,
} android_LogPriority;

typedef enum log_id {
  LOG_ID_MAIN = 0,
  LOG_ID_RADIO = 1,
  LOG_ID_EVENTS = 2,
  LOG_ID_SYSTEM = 3,
  LOG_ID_CRASH = 4,
} log_id_t;

// Writes one message to the main log buffer. Returns a non-negative value on
// success.
int __android_log_write(int prio, const char* tag, const char* text);

// Formats a message and writes it to the given log buffer.
int __android_log_buf_print(int bufID, int prio, const char* tag,
                            const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));

#ifdef __cplusplus
}
#endif

#endif  // PLATFORM_HOST_ANDROID_LOG_H_
