// Host stand-in for the Android system property calls that device code uses,
// written from their documented contract.
#ifndef PLATFORM_HOST_SYS_SYSTEM_PROPERTIES_H_
#define PLATFORM_HOST_SYS_SYSTEM_PROPERTIES_H_

#ifdef __cplusplus
extern "C" {
#endif

// Size of a value buffer: at most 91 characters and the terminator.
#define PROP_VALUE_MAX 92

// Copies the value of |name| into |value| (PROP_VALUE_MAX bytes) and returns
// its length. A missing property reads as the empty string (length 0).
int __system_property_get(const char* name, char* value);

// Sets |key| to |value|. Returns 0 on success and -1 when the name is not
// valid, the value is longer than 91 characters, the property is read-only
// ("ro." and already set) or the store cannot be written.
int __system_property_set(const char* key, const char* value);

#ifdef __cplusplus
}
#endif

#endif  // PLATFORM_HOST_SYS_SYSTEM_PROPERTIES_H_
