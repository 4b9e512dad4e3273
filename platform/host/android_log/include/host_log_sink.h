// Host-only hooks of the log stand-in, for tests and tools. Device code never
// includes this header.
//
// Where a record goes: to the sink installed with HostLogSetSink if there is
// one; otherwise, when the environment variable ANDROID_LOG_FILE names a file,
// appended to it as one line "<buffer> <priority> <tag>: <text>" (a trailing
// newline of the text is dropped, inner newlines become "\n" escapes);
// otherwise nowhere.
#ifndef PLATFORM_HOST_HOST_LOG_SINK_H_
#define PLATFORM_HOST_HOST_LOG_SINK_H_

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*HostLogSink)(int buffer, int priority, const char* tag,
                            const char* text, void* context);

// Installs |sink| (or removes it with NULL). Not thread-safe against
// concurrent log calls; install before logging starts.
void HostLogSetSink(HostLogSink sink, void* context);

#ifdef __cplusplus
}
#endif

#endif  // PLATFORM_HOST_HOST_LOG_SINK_H_
