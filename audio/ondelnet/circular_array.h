// A ring of slots addressed by an ever-increasing counter.
//
// The number of slots is a power of two, so index i resolves to slot
// (i AND (Capacity() - 1)) on the two's-complement value: index -1 is the last
// slot and index Capacity() is slot 0 again. The ring never moves data; its
// owner keeps its own write counter and reads older entries back by
// subtracting from it.
#ifndef AUDIO_ONDELNET_CIRCULAR_ARRAY_H_
#define AUDIO_ONDELNET_CIRCULAR_ARRAY_H_

#include <cstdint>
#include <vector>

#include "audio/dsp/logging.h"

namespace audio_ondelnet {

namespace internal {

// -1 for 0, else the number of right shifts by one bit that bring n to <= 1.
inline int FloorLog2(uint32_t n) {
  if (n == 0) return -1;
  int log = 0;
  while (n > 1) {
    n >>= 1;
    ++log;
  }
  return log;
}

// FloorLog2(n), plus one when n is not a power of two.
inline int CeilLog2(uint32_t n) {
  return FloorLog2(n) + ((n & (n - 1)) != 0 ? 1 : 0);
}

}  // namespace internal

template <typename T>
class CircularArray {
 public:
  using iterator = typename std::vector<T>::iterator;
  using const_iterator = typename std::vector<T>::const_iterator;

  // A ring of the smallest power of two of slots that is >= min_size, each
  // value-initialised. Requires min_size <= 2^30. A min_size of 1 or less
  // (never asked for by the receivers) gives a single slot.
  explicit CircularArray(int min_size)
      : capacity_(ComputeCapacity(min_size)),
        mask_(capacity_ - 1),
        slots_(capacity_) {}

  // The slot that |index| resolves to.
  T& operator[](int64_t index) { return slots_[index & mask_]; }
  const T& operator[](int64_t index) const { return slots_[index & mask_]; }

  // Number of slots, a power of two.
  int Capacity() const { return capacity_; }

  // All slots in storage order (slot 0 first), e.g. to reset every slot.
  iterator begin() { return slots_.begin(); }
  iterator end() { return slots_.end(); }
  const_iterator begin() const { return slots_.begin(); }
  const_iterator end() const { return slots_.end(); }

 private:
  static int ComputeCapacity(int min_size) {
    CHECK_LE(min_size, 1 << 30);
    if (min_size <= 1) return 1;
    return 1 << internal::CeilLog2(static_cast<uint32_t>(min_size));
  }

  int capacity_;          // number of slots, a power of two
  int64_t mask_;          // capacity_ - 1
  std::vector<T> slots_;  // capacity_ slots
};

}  // namespace audio_ondelnet

#endif  // AUDIO_ONDELNET_CIRCULAR_ARRAY_H_
