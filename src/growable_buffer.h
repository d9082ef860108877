// A malloc'd array that grows by doubling.
//
// The memory comes from malloc so that it can be handed to NumPy as it is and
// freed by its owner object with free(); nothing is ever copied out of it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <limits>

namespace loxbar {

template <typename T>
class GrowableBuffer {
 public:
  GrowableBuffer() = default;
  GrowableBuffer(const GrowableBuffer&) = delete;
  GrowableBuffer& operator=(const GrowableBuffer&) = delete;
  ~GrowableBuffer() { std::free(data_); }

  // Allocates room for `count` elements up front; 0 reserves nothing.
  bool reserve(std::size_t count) {
    if (count == 0 || count <= capacity_) return true;
    return resize_storage(count);
  }

  // When the buffer is full it grows to twice its capacity, at least 4.
  bool push(T value) {
    if (size_ == capacity_ && !grow()) return false;
    data_[size_++] = value;
    return true;
  }

  // Room for `count` more elements without growing.
  bool has_room(std::size_t count) const { return capacity_ - size_ >= count; }
  // The caller has checked has_room(1).
  void push_unchecked(T value) { data_[size_++] = value; }
  // The free space after the elements, and taking `count` of it in; the
  // caller has checked has_room(count).
  T* spare() { return data_ + size_; }
  void advance(std::size_t count) { size_ += count; }

  std::size_t size() const { return size_; }
  const T* data() const { return data_; }

  // Gives up the allocation; the caller frees it with free().
  T* release() {
    T* data = data_;
    data_ = nullptr;
    size_ = capacity_ = 0;
    return data;
  }

 private:
  bool grow() {
    if (capacity_ > std::numeric_limits<std::size_t>::max() / 2 / sizeof(T)) return false;
    return resize_storage(std::max<std::size_t>(4, capacity_ * 2));
  }

  bool resize_storage(std::size_t count) {
    if (count > std::numeric_limits<std::size_t>::max() / sizeof(T)) return false;
    void* grown = std::realloc(data_, count * sizeof(T));
    if (grown == nullptr) return false;
    data_ = static_cast<T*>(grown);
    capacity_ = count;
    return true;
  }

  T* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace loxbar
