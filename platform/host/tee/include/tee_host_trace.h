// Host-only hook of the trace facility: lets tests capture trace lines.
#ifndef PLATFORM_HOST_TEE_TEE_HOST_TRACE_H_
#define PLATFORM_HOST_TEE_TEE_HOST_TRACE_H_

#ifdef __cplusplus
extern "C" {
#endif

// Receives each trace line that passes the level filter: the level
// (TEE_TRACE_*), the calling function's name and the formatted message
// without its trailing newline.
typedef void (*tee_host_trace_sink)(int level, const char* func,
                                    const char* message, void* user);

// Installs a sink (NULL restores the default output). While a sink is
// installed, lines go to it only, whatever the level setting.
void tee_host_set_trace_sink(tee_host_trace_sink sink, void* user);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // PLATFORM_HOST_TEE_TEE_HOST_TRACE_H_
