// An array that grows by doubling, in memory that free() releases.
//
// The memory is handed to NumPy as it is and freed by its owner object with
// free(); nothing is ever copied out of it. Buffers of 2 MiB or more are
// aligned to 2 MiB and offered to the kernel for huge pages, so that a day
// file's buffers fault in about 700 pages instead of tens of thousands.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace loxbar {

inline constexpr std::size_t huge_page_size = std::size_t{2} << 20;

// At least `bytes` bytes; `bytes` is raised to what was allocated.
inline void* allocate_buffer(std::size_t& bytes) {
  if (bytes < huge_page_size) return std::malloc(bytes);
  if (bytes > std::numeric_limits<std::size_t>::max() - huge_page_size) return nullptr;
  bytes = (bytes + huge_page_size - 1) / huge_page_size * huge_page_size;
  void* memory = std::aligned_alloc(huge_page_size, bytes);
  // Only advice: without transparent huge pages the buffer works the same.
  if (memory != nullptr) (void)madvise(memory, bytes, MADV_HUGEPAGE);
  return memory;
}

template <typename T>
class GrowableBuffer {
 public:
  GrowableBuffer() = default;
  GrowableBuffer(const GrowableBuffer&) = delete;
  GrowableBuffer& operator=(const GrowableBuffer&) = delete;
  ~GrowableBuffer() { std::free(data_); }

  // Room for `count` elements up front; 0 reserves nothing.
  bool reserve(std::size_t count) {
    if (count == 0 || count <= capacity_) return true;
    return move_to_storage(count);
  }

  // Room for `count` more elements: when the buffer is full it grows to
  // twice its capacity, at least 4.
  bool ensure_room(std::size_t count) {
    if (capacity_ - size_ >= count) return true;
    if (capacity_ > std::numeric_limits<std::size_t>::max() / 2 / sizeof(T)) return false;
    return move_to_storage(std::max({std::size_t{4}, capacity_ * 2, size_ + count}));
  }

  // The caller has made room with ensure_room.
  void push_unchecked(T value) { data_[size_++] = value; }
  T* spare() { return data_ + size_; }
  void advance(std::size_t count) { size_ += count; }

  std::size_t size() const { return size_; }
  const T* data() const { return data_; }

  // Gives the pages past the elements back to the kernel, keeping the
  // allocation: a huge page that the last elements reached would otherwise
  // stay resident in full. Touching them again yields zeros.
  void return_unused_pages() {
    if (capacity_ * sizeof(T) < huge_page_size) return;
    static const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto start = reinterpret_cast<std::uintptr_t>(data_);
    const std::uintptr_t used_end = (start + size_ * sizeof(T) + page - 1) / page * page;
    const std::uintptr_t end = start + capacity_ * sizeof(T);
    if (used_end < end) (void)madvise(reinterpret_cast<void*>(used_end), end - used_end, MADV_DONTNEED);
  }

  // Gives up the allocation; the caller frees it with free().
  T* release() {
    T* data = data_;
    data_ = nullptr;
    size_ = capacity_ = 0;
    return data;
  }

 private:
  bool move_to_storage(std::size_t count) {
    if (count > std::numeric_limits<std::size_t>::max() / sizeof(T)) return false;
    std::size_t bytes = count * sizeof(T);
    void* grown = allocate_buffer(bytes);
    if (grown == nullptr) return false;
    if (size_ != 0) std::memcpy(grown, data_, size_ * sizeof(T));
    std::free(data_);
    data_ = static_cast<T*>(grown);
    capacity_ = bytes / sizeof(T);
    return true;
  }

  T* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace loxbar
