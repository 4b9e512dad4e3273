// Host-only facts about the property stand-in, for tests and tools. Device
// code never includes this header.
//
// Store: one regular file per property in a directory, the file named after
// the property and holding the value's bytes (no terminator, no newline).
// The directory is the one named by the environment variable
// ANDROID_PROPERTY_DIR, or "/dev/__properties__" when it is unset, so that a
// program run inside a device root keeps its properties inside that root.
// Every property persists across runs; a test that simulates a reboot removes
// the files it wants forgotten.
//
// Property names: 1 to 255 bytes of [A-Za-z0-9._-], not starting with '.'.
// Values: at most 91 bytes; a longer file is read as its first 91 bytes.
#ifndef PLATFORM_HOST_HOST_PROPERTY_STORE_H_
#define PLATFORM_HOST_HOST_PROPERTY_STORE_H_

#define HOST_PROPERTY_DIR_ENV "ANDROID_PROPERTY_DIR"
#define HOST_PROPERTY_DEFAULT_DIR "/dev/__properties__"

#endif  // PLATFORM_HOST_HOST_PROPERTY_STORE_H_
