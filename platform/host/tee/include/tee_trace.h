// Trace facility of the host trusted OS. Every line names the calling
// function: "E/TA <func>:<line> <message>" (I/ for info, D/ for debug), one
// trailing newline of the message is dropped. Lines go to the standard error
// stream of the trusted application's process, and are appended to the file
// named by TEE_HOST_TRACE_FILE when that variable is set. TEE_HOST_TRACE_LEVEL
// (1 error, 2 info, 3 debug; default 2) drops the levels above it. Host tests
// can capture lines with tee_host_trace.h.
#ifndef PLATFORM_HOST_TEE_TEE_TRACE_H_
#define PLATFORM_HOST_TEE_TEE_TRACE_H_

#ifdef __cplusplus
extern "C" {
#endif

#define TEE_TRACE_ERROR 1
#define TEE_TRACE_INFO 2
#define TEE_TRACE_DEBUG 3

void tee_trace_printf(int level, const char* func, int line, const char* fmt,
                      ...) __attribute__((format(printf, 4, 5)));

#ifdef __cplusplus
}  // extern "C"
#endif

#define EMSG(...) tee_trace_printf(TEE_TRACE_ERROR, __func__, __LINE__, __VA_ARGS__)
#define IMSG(...) tee_trace_printf(TEE_TRACE_INFO, __func__, __LINE__, __VA_ARGS__)
#define DMSG(...) tee_trace_printf(TEE_TRACE_DEBUG, __func__, __LINE__, __VA_ARGS__)

#endif  // PLATFORM_HOST_TEE_TEE_TRACE_H_
