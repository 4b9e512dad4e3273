// Private to the host TEE internal API: the live handles of one kind
// (objects, operations). A handle a trusted application passes in must be
// one of them and carry the kind's magic, else the instance panics, as a
// stale or forged handle would corrupt memory otherwise.
#ifndef PLATFORM_HOST_TEE_INTERNAL_TEE_HANDLES_H_
#define PLATFORM_HOST_TEE_INTERNAL_TEE_HANDLES_H_

#include <cstdint>
#include <mutex>
#include <set>

#include "tee_internal_api.h"

namespace tee_host {

template <typename T, uint32_t kMagic>
class LiveHandles {
 public:
  // The handles of this kind; never destroyed, so that handles stay
  // checkable while the process exits.
  static LiveHandles& All() {
    static LiveHandles* live = new LiveHandles;
    return *live;
  }

  void Add(T* handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    live_.insert(handle);
  }
  void Remove(T* handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    live_.erase(handle);
  }
  // `handle` when it is live, else a panic.
  T* Check(T* handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (handle == nullptr || live_.count(handle) == 0 || handle->magic != kMagic)
      TEE_Panic(TEE_ERROR_BAD_PARAMETERS);
    return handle;
  }

 private:
  std::mutex mutex_;
  std::set<T*> live_;
};

}  // namespace tee_host

#endif  // PLATFORM_HOST_TEE_INTERNAL_TEE_HANDLES_H_
