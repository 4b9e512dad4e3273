// Panic, heap accounting, memory helpers, random numbers and the trace
// facility of the host TEE internal API.
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "tee_host_runtime.h"
#include "tee_host_trace.h"
#include "tee_internal_api.h"

namespace tee_host {
namespace {

// Every TEE_Malloc block starts with this header, so TEE_Free knows the size
// to wipe and to give back to the heap account. Kept 16 bytes so that the
// caller's part stays 16-byte aligned.
struct BlockHeader {
  // Bytes the caller asked for, without the header; heap_in_use is charged and credited with this
  // same figure.
  uint64_t size;
  // Holds kBlockMagic while the block is live; TEE_Free sets it to zero before releasing the
  // block.
  uint64_t magic;
};
constexpr uint64_t kBlockMagic = 0x7465656d616c6c6fULL;

std::mutex heap_mutex;
// Stays at UINT64_MAX, in effect no limit, until SetHeapLimit is called.
uint64_t heap_limit = UINT64_MAX;
uint64_t heap_in_use = 0;

// The entry call's client shared memory (tee_host_shared_memory_set).
constexpr size_t kMaxSharedRegions = TEE_NUM_PARAMS;
// Only the first shared_region_count entries are in use; later ones may be left over from an
// earlier call.
tee_host_shared_region shared_regions[kMaxSharedRegions];
size_t shared_region_count = 0;

tee_host_trace_sink trace_sink = nullptr;
void* trace_user = nullptr;

// Steps back one header from the caller's pointer, so it accepts only a pointer that TEE_Malloc or
// TEE_Realloc returned. A wrong magic ends the process through TEE_Panic.
BlockHeader* HeaderOf(void* buffer) {
  BlockHeader* h = static_cast<BlockHeader*>(buffer) - 1;
  if (h->magic != kBlockMagic) TEE_Panic(TEE_ERROR_BAD_PARAMETERS);
  return h;
}

// Reads the environment on each call, so a change takes effect at the next trace line. Text that
// is not a number counts as level 0.
int TraceLevelSetting() {
  const char* v = getenv("TEE_HOST_TRACE_LEVEL");
  if (v == nullptr || *v == '\0') return TEE_TRACE_INFO;
  return atoi(v);
}

}  // namespace

// Existing blocks stay valid when the new limit is below the current use; TEE_Malloc then returns
// null until enough has been freed.
void SetHeapLimit(uint32_t bytes) {
  std::lock_guard<std::mutex> lock(heap_mutex);
  heap_limit = bytes;
}

uint64_t HeapInUse() {
  std::lock_guard<std::mutex> lock(heap_mutex);
  return heap_in_use;
}

}  // namespace tee_host

using tee_host::BlockHeader;

extern "C" {

// Does not return: callers such as HeaderOf and TEE_GenerateRandom rely on that and have no error
// path after it.
void TEE_Panic(TEE_Result panic_code) {
  fprintf(stderr, "E/TA panic: trusted application panicked with code 0x%x\n",
          panic_code);
  fflush(stderr);
  abort();
}

// Charges the account first, under the lock, so that concurrent callers cannot pass the limit
// together, then allocates outside it. A size of 0 still yields a non-null pointer that must be
// freed.
void* TEE_Malloc(uint32_t size, uint32_t hint) {
  {
    std::lock_guard<std::mutex> lock(tee_host::heap_mutex);
    // The sum is 64-bit, so adding a 32-bit size to the count does not wrap.
    if (tee_host::heap_in_use + size > tee_host::heap_limit) return nullptr;
    tee_host::heap_in_use += size;
  }
  void* raw = malloc(sizeof(BlockHeader) + size);
  if (raw == nullptr) {
    std::lock_guard<std::mutex> lock(tee_host::heap_mutex);
    // Gives the charge back, as no block exists for TEE_Free to credit later.
    tee_host::heap_in_use -= size;
    return nullptr;
  }
  BlockHeader* h = static_cast<BlockHeader*>(raw);
  h->size = size;
  h->magic = tee_host::kBlockMagic;
  void* p = h + 1;
  if ((hint & TEE_MALLOC_NO_FILL) == 0) memset(p, 0, size);
  return p;
}

// Always moves to a new block, and both blocks are charged until the old one is freed: growing 3
// bytes to 6 needs room for 9. On failure the old block is untouched and still the caller's.
void* TEE_Realloc(void* buffer, uint32_t new_size) {
  if (buffer == nullptr) return TEE_Malloc(new_size, 0);
  BlockHeader* h = tee_host::HeaderOf(buffer);
  void* p = TEE_Malloc(new_size, 0);
  if (p == nullptr) return nullptr;
  memcpy(p, buffer, h->size < new_size ? h->size : new_size);
  TEE_Free(buffer);
  return p;
}

void TEE_Free(void* buffer) {
  if (buffer == nullptr) return;
  BlockHeader* h = tee_host::HeaderOf(buffer);
  uint64_t size = h->size;
  // OPENSSL_cleanse is used because a plain memset just before free may be optimised away.
  OPENSSL_cleanse(buffer, size);  // heap blocks often held key material
  h->magic = 0;
  free(h);
  std::lock_guard<std::mutex> lock(tee_host::heap_mutex);
  tee_host::heap_in_use -= size;
}

void TEE_MemMove(void* dest, const void* src, uint32_t size) {
  if (size != 0) memmove(dest, src, size);
}

int32_t TEE_MemCompare(const void* buffer1, const void* buffer2,
                       uint32_t size) {
  if (size == 0) return 0;
  int r = memcmp(buffer1, buffer2, size);
  // memcmp promises only a sign, so the result is reduced to exactly -1, 0 or 1.
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

void TEE_MemFill(void* buffer, uint32_t x, uint32_t size) {
  if (size != 0) memset(buffer, static_cast<int>(x & 0xFF), size);
}

void TEE_GenerateRandom(void* randomBuffer, uint32_t randomBufferLen) {
  if (randomBufferLen == 0) return;
  // There is no result to return, so a null buffer or a failing generator ends the process instead
  // of leaving the buffer without random bytes.
  if (randomBuffer == nullptr) TEE_Panic(TEE_ERROR_BAD_PARAMETERS);
  if (RAND_priv_bytes(static_cast<unsigned char*>(randomBuffer),
                      static_cast<int>(randomBufferLen)) != 1) {
    TEE_Panic(TEE_ERROR_GENERIC);
  }
}

TEE_Result TEE_RandomAddEntropy(const void* buffer, uint32_t length) {
  if (length == 0) return TEE_SUCCESS;
  if (buffer == nullptr) return TEE_ERROR_BAD_PARAMETERS;
  // Counted as no entropy: the caller's bytes may be anything, they only
  // stir the generator's state.
  RAND_add(buffer, static_cast<int>(length), 0.0);
  return TEE_SUCCESS;
}

// Replaces the whole table. A count of 0 clears it without reading regions, which may then be
// null; entries beyond the table's capacity are dropped.
void tee_host_shared_memory_set(const tee_host_shared_region* regions, size_t count) {
  if (count > tee_host::kMaxSharedRegions) count = tee_host::kMaxSharedRegions;
  for (size_t i = 0; i < count; ++i) tee_host::shared_regions[i] = regions[i];
  tee_host::shared_region_count = count;
}

// Tests half-open ranges for overlap, so one shared byte is enough. An empty range counts as one
// byte, which gives a zero-length buffer a definite answer.
bool tee_host_is_shared_memory(const void* buffer, size_t size) {
  const uintptr_t begin = reinterpret_cast<uintptr_t>(buffer);
  const uintptr_t end = begin + (size == 0 ? 1 : size);
  for (size_t i = 0; i < tee_host::shared_region_count; ++i) {
    const tee_host_shared_region& r = tee_host::shared_regions[i];
    if (r.buffer == nullptr) continue;
    const uintptr_t rb = reinterpret_cast<uintptr_t>(r.buffer);
    const uintptr_t re = rb + (r.size == 0 ? 1 : r.size);
    if (begin < re && rb < end) return true;
  }
  return false;
}

void tee_host_set_trace_sink(tee_host_trace_sink sink, void* user) {
  tee_host::trace_sink = sink;
  tee_host::trace_user = user;
}

// An installed sink receives every level and replaces both stderr and the trace file; the level
// setting filters only when there is no sink.
void tee_trace_printf(int level, const char* func, int line, const char* fmt,
                      ...) {
  if (tee_host::trace_sink == nullptr && level > tee_host::TraceLevelSetting())
    return;
  char message[1024];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(message, sizeof(message), fmt, ap);
  va_end(ap);
  if (n < 0) return;
  // Measured from the buffer, since n is the untruncated length: a 3000-character message gives n
  // = 3000 but leaves 1023 characters here.
  size_t len = strlen(message);
  if (len > 0 && message[len - 1] == '\n') message[--len] = '\0';
  if (tee_host::trace_sink != nullptr) {
    tee_host::trace_sink(level, func, message, tee_host::trace_user);
    return;
  }
  const char tag = level == TEE_TRACE_ERROR ? 'E'
                   : level == TEE_TRACE_INFO ? 'I'
                                             : 'D';
  fprintf(stderr, "%c/TA %s:%d %s\n", tag, func, line, message);
  const char* path = getenv("TEE_HOST_TRACE_FILE");
  if (path != nullptr && *path != '\0') {
    // Opened and closed for each line, so every line is handed to the system at once; a file that
    // cannot be opened is skipped silently.
    FILE* f = fopen(path, "a");
    if (f != nullptr) {
      fprintf(f, "%c/TA %s:%d %s\n", tag, func, line, message);
      fclose(f);
    }
  }
}

}  // extern "C"
