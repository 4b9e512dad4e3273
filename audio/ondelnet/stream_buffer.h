// A first-in, first-out sample buffer that remembers its position in the
// stream, and the read-only view type it hands out.
//
// The receivers append every block of new data with AddSamples and drop old
// history with Advance. Element i of the buffer is stream position
// NumDiscarded() + i, so an index found in the buffer converts to an absolute
// position however much history has been dropped before. Positions are 64-bit:
// a receiver runs for months, past any 32-bit count of samples.
//
// Cost and memory: Advance only moves a start mark. The dropped elements stay
// in the storage as a dead prefix until they outnumber the elements held, or
// until an append would otherwise reallocate, and then go with one move of
// the held elements; so each call costs, on average, a move of at most as
// many elements as it drops. The dead prefix never exceeds the elements held,
// and the storage never exceeds twice the largest held size plus the largest
// append, so a buffer whose size is bounded by its owner stops allocating
// once it has reached that size.
#ifndef AUDIO_ONDELNET_STREAM_BUFFER_H_
#define AUDIO_ONDELNET_STREAM_BUFFER_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <type_traits>
#include <vector>

#include "audio/dsp/logging.h"

namespace audio_ondelnet {

// A non-owning view of a contiguous run of elements (pointer and length).
// T may be const-qualified. An empty view may have a null pointer.
template <typename T>
class Span {
 public:
  using value_type = typename std::remove_cv<T>::type;
  using iterator = T*;

  Span() = default;
  Span(T* data, size_t size) : data_(data), size_(size) {}
  // Views the whole vector; valid until the vector changes.
  template <typename U>
  Span(const std::vector<U>& v) : data_(v.data()), size_(v.size()) {}  // NOLINT
  template <typename U>
  Span(std::vector<U>& v) : data_(v.data()), size_(v.size()) {}  // NOLINT
  // A view of a mutable span is also a read-only view.
  template <typename U>
  Span(const Span<U>& other)  // NOLINT
      : data_(other.data()), size_(other.size()) {}

  T* data() const { return data_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T* begin() const { return data_; }
  T* end() const { return data_ + size_; }
  T& operator[](size_t i) const { return data_[i]; }

  // The |count| elements starting at |offset|. Fatal when they do not lie
  // inside this view.
  Span subspan(size_t offset, size_t count) const {
    CHECK_LE(offset, size_);
    CHECK_LE(count, size_ - offset);
    return Span(count == 0 ? nullptr : data_ + offset, count);
  }

  // Copies the viewed elements.
  std::vector<value_type> ToVector() const {
    return std::vector<value_type>(begin(), end());
  }

 private:
  T* data_ = nullptr;  // first element, null for an empty view
  size_t size_ = 0;    // number of elements
};

template <typename T>
class StreamBuffer {
 public:
  StreamBuffer() = default;

  // Appends the elements [first, last) at the end.
  template <typename InputIt>
  void AddSamples(InputIt first, InputIt last) {
    buffer_.Append(first, last);
  }
  // Appends every element of |samples| (a vector, span or other range).
  template <typename Range>
  void AddSamples(const Range& samples) {
    AddSamples(std::begin(samples), std::end(samples));
  }

  // Drops the |num_samples| oldest elements and counts them as discarded.
  // Requires 0 <= num_samples <= Size(). Usually only moves the start; the
  // kept elements move once as many have been dropped as are kept.
  void Advance(int num_samples) {
    CHECK_GE(num_samples, 0);
    CHECK_LE(num_samples, static_cast<int>(buffer_.size()));
    if (num_samples == 0) return;
    buffer_.DropFront(static_cast<size_t>(num_samples));
    num_discarded_ += num_samples;
  }

  // A read-only view of the elements from index |offset| to the end; empty
  // (with a null pointer) when offset >= Size(). Requires offset >= 0. Valid
  // until the next call that changes the buffer.
  Span<const T> GetSpan(int offset) const {
    CHECK_GE(offset, 0);
    if (offset >= Size()) return Span<const T>();
    return Span<const T>(buffer_.data() + offset, buffer_.size() - offset);
  }

  // Number of elements held.
  int Size() const { return static_cast<int>(buffer_.size()); }

  // Elements removed by Advance since construction or the last Clear (plus
  // the start position given to Restart); the stream position of element 0.
  int64_t NumDiscarded() const { return num_discarded_; }

  // Back to the start state: empty, nothing discarded.
  void Clear() { Restart(0); }

  // Empty, with |position| (>= 0) elements counted as discarded: the next
  // element appended is stream position |position|. Lets a test start a
  // stream where a long run would be, e.g. just below a counter limit.
  void Restart(int64_t position) {
    CHECK_GE(position, 0);
    buffer_.clear();
    num_discarded_ = position;
  }

  // Overwrites every element held with a value-initialised one; the size and
  // the stream position stay. Dropped elements still in the storage are
  // overwritten too, so no old data survives a wipe.
  void Wipe() { buffer_.Wipe(); }

 private:
  // The held elements: the tail of a vector whose first |begin_| elements
  // are dropped ones not yet removed. Removing them waits until they
  // outnumber the held elements or would be copied by a reallocation, so
  // that each removal moves at most as many elements as were dropped since
  // the last one (or as a reallocation would have copied).
  class Buffer {
   public:
    size_t size() const { return storage_.size() - begin_; }
    const T* data() const { return storage_.data() + begin_; }

    template <typename InputIt>
    void Append(InputIt first, InputIt last) {
      using Category = typename std::iterator_traits<InputIt>::iterator_category;
      // A single-pass range cannot be measured first; the vector then grows
      // by itself.
      if constexpr (std::is_base_of<std::forward_iterator_tag,
                                    Category>::value) {
        MakeRoom(static_cast<size_t>(std::distance(first, last)));
      }
      storage_.insert(storage_.end(), first, last);
    }

    // Requires n <= size().
    void DropFront(size_t n) {
      begin_ += n;
      if (begin_ > size()) Compact();
    }

    void clear() {
      storage_.clear();
      begin_ = 0;
    }

    void Wipe() { std::fill(storage_.begin(), storage_.end(), T()); }

   private:
    // Moves the held elements to the front of the storage.
    void Compact() {
      if (begin_ == 0) return;
      std::move(storage_.begin() + begin_, storage_.end(), storage_.begin());
      storage_.erase(storage_.end() - begin_, storage_.end());
      begin_ = 0;
    }

    // Makes room for |n| more elements. When the storage is full, the dead
    // prefix goes first; then the storage grows, if need be, to twice what
    // it must hold, so that a dead prefix as large as the held elements fits
    // again and the next removal is due to Advance, not to the next append.
    void MakeRoom(size_t n) {
      if (storage_.size() + n <= storage_.capacity()) return;
      Compact();
      const size_t needed = storage_.size() + n;
      if (2 * needed > storage_.capacity()) storage_.reserve(2 * needed);
    }

    std::vector<T> storage_;  // dropped elements, then the held ones
    size_t begin_ = 0;        // dropped elements at the front of storage_
  };

  Buffer buffer_;          // element 0 is the oldest sample held
  int64_t num_discarded_ = 0;  // samples dropped from the front so far
};

}  // namespace audio_ondelnet

#endif  // AUDIO_ONDELNET_STREAM_BUFFER_H_
