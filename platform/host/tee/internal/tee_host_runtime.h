// Settings of the host TEE internal API that the trusted OS makes when it
// loads an application (and that tests make directly).
#ifndef PLATFORM_HOST_TEE_INTERNAL_TEE_HOST_RUNTIME_H_
#define PLATFORM_HOST_TEE_INTERNAL_TEE_HOST_RUNTIME_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "tee_internal_api.h"
#include "tee_uuid.h"

namespace tee_host {

// Largest number of bytes TEE_Malloc hands out at a time (the TA's heap).
// The default is unbounded.
void SetHeapLimit(uint32_t bytes);
// Bytes currently allocated through TEE_Malloc.
uint64_t HeapInUse();

// Root directory of the secure storages and the application whose objects
// are accessed: objects live in <root>/<storage>/<uuid>/, <storage> being
// "ree" (TEE_STORAGE_PRIVATE and TEE_STORAGE_PRIVATE_REE) or "rpmb". The
// default root is TEE_HOST_STORAGE_DIR, else the build tree's default.
void SetStorageRoot(const std::string& root);
void SetStorageOwner(const TEE_UUID& uuid);

}  // namespace tee_host

// Client shared memory of the entry call in progress: the memref buffers
// that the trusted OS hands to the TA. The trusted OS registers them before
// each entry call and clears them (count 0) after it; the internal API asks
// whether a buffer lies in them, to refuse what a TA must not take from
// memory the client can change under it. Exported from every TA image,
// which carries its own copy of the internal API.
extern "C" {
struct tee_host_shared_region {
  const void* buffer;
  size_t size;
};
__attribute__((visibility("default"))) void tee_host_shared_memory_set(
    const struct tee_host_shared_region* regions, size_t count);
// True when [buffer, buffer + size) overlaps a registered region (a zero
// size asks about the byte at buffer).
bool tee_host_is_shared_memory(const void* buffer, size_t size);
}

namespace tee_host {

}  // namespace tee_host

#endif  // PLATFORM_HOST_TEE_INTERNAL_TEE_HOST_RUNTIME_H_
