// A first-in, first-out sample buffer that remembers its position in the
// stream, and the read-only view type it hands out.
//
// The receivers append every block of new data with AddSamples and drop old
// history with Advance. Element i of the buffer is stream position
// NumDiscarded() + i, so an index found in the buffer converts to an absolute
// position however much history has been dropped before.
//
// Memory: Advance moves the kept samples to the front of the same vector and
// never releases or grows its storage, so a buffer whose size is bounded by
// its owner stays at the storage of its largest size for the whole stream.
#ifndef AUDIO_ONDELNET_STREAM_BUFFER_H_
#define AUDIO_ONDELNET_STREAM_BUFFER_H_

#include <algorithm>
#include <cstddef>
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
    buffer_.insert(buffer_.end(), first, last);
  }
  // Appends every element of |samples| (a vector, span or other range).
  template <typename Range>
  void AddSamples(const Range& samples) {
    AddSamples(std::begin(samples), std::end(samples));
  }

  // Drops the |num_samples| oldest elements and counts them as discarded.
  // Requires 0 <= num_samples <= Size(). Costs one move of the kept elements.
  void Advance(int num_samples) {
    CHECK_GE(num_samples, 0);
    CHECK_LE(num_samples, static_cast<int>(buffer_.size()));
    if (num_samples == 0) return;
    std::move(buffer_.begin() + num_samples, buffer_.end(), buffer_.begin());
    buffer_.resize(buffer_.size() - num_samples);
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

  // Elements removed by Advance since construction or the last Clear; the
  // stream position of element 0.
  int NumDiscarded() const { return num_discarded_; }

  // Back to the start state: empty, nothing discarded.
  void Clear() {
    buffer_.clear();
    num_discarded_ = 0;
  }

  // Overwrites every element held with a value-initialised one; the size and
  // the stream position stay.
  void Wipe() { std::fill(buffer_.begin(), buffer_.end(), T()); }

 private:
  std::vector<T> buffer_;  // element 0 is the oldest sample held
  int num_discarded_ = 0;  // samples dropped from the front so far
};

}  // namespace audio_ondelnet

#endif  // AUDIO_ONDELNET_STREAM_BUFFER_H_
