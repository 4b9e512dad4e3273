// The service's log: the system log buffer, tag "Provenad".
#ifndef PROVENAD_PROVENAD_LOG_H_
#define PROVENAD_PROVENAD_LOG_H_

#include <android/log.h>

#define PROVENAD_LOG_TAG "Provenad"

// The printf-style format is the first of the variadic arguments, so a call with no arguments does
// not compile, and text from outside belongs behind a "%s" format.
#define PLOGE(...)                                                            \
  __android_log_buf_print(LOG_ID_SYSTEM, ANDROID_LOG_ERROR, PROVENAD_LOG_TAG, \
                          __VA_ARGS__)
#define PLOGD(...)                                                            \
  __android_log_buf_print(LOG_ID_SYSTEM, ANDROID_LOG_DEBUG, PROVENAD_LOG_TAG, \
                          __VA_ARGS__)

#endif  // PROVENAD_PROVENAD_LOG_H_
