#include "mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

namespace loxbar {
namespace {

// The system refuses mappings of length 0, so an empty file maps one byte,
// which is never read.
std::size_t mapping_length(std::uint64_t size) {
  return static_cast<std::size_t>(std::max<std::uint64_t>(size, 1));
}

// Kernels without statx answer ENOSYS once; after that only fstat is used.
std::atomic<bool> statx_missing{false};

// The file's size, or the error number of the failed query.
int query_size(int descriptor, std::uint64_t& size) {
  if (!statx_missing.load(std::memory_order_relaxed)) {
    struct statx status {};
    if (statx(descriptor, "", AT_EMPTY_PATH, STATX_SIZE, &status) == 0) {
      size = status.stx_size;
      return 0;
    }
    if (errno != ENOSYS) return errno;
    statx_missing.store(true, std::memory_order_relaxed);
  }
  struct stat status {};
  if (fstat(descriptor, &status) != 0) return errno;
  size = static_cast<std::uint64_t>(status.st_size);
  return 0;
}

// The I/O error of a file that was shortened while it was read.
Status shortened_file_error(std::string_view path) {
  std::string text(path);
  text.append(": the file was shortened while it was being read");
  return Status::io_text(std::move(text));
}

}  // namespace

std::string_view MappedFile::content() const {
  return {start_, static_cast<std::size_t>(size_)};
}

Status MappedFile::check_size_kept(std::string_view path) const {
  if (guard_.shortened()) return shortened_file_error(path);
  std::uint64_t size = 0;
  if (const int error = query_size(descriptor_, size); error != 0) return Status::io_errno(error);
  if (size < size_) return shortened_file_error(path);
  return {};
}

void MappedFile::release() {
  if (start_ != nullptr) {
    guard_.stop();
    munmap(const_cast<char*>(start_), mapping_length(size_));
    start_ = nullptr;
  }
  if (descriptor_ >= 0) {
    close(descriptor_);
    descriptor_ = -1;
  }
  size_ = 0;
}

Status open_mapped(const std::string& path, MappedFile& file,
                   std::optional<std::uint64_t>& estimate_size) {
  if (path.find('\0') != std::string::npos) {
    return Status::io_text("file name contained an unexpected NUL byte");
  }
  int descriptor = -1;
  do {
    // Without O_NONBLOCK a FIFO with no writer would block here, with the
    // interpreter lock held; with it, a FIFO fails at the mapping like any
    // file that cannot be mapped. Regular files are not affected.
    descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (descriptor < 0 && errno == EINTR);
  if (descriptor < 0) return Status::io_errno(errno);
  file.descriptor_ = descriptor;

  // A failure here only costs the better estimate.
  std::uint64_t size = 0;
  estimate_size.reset();
  if (query_size(descriptor, size) == 0) estimate_size = size;

  if (const int error = query_size(descriptor, size); error != 0) {
    file.release();
    return Status::io_errno(error);
  }

  void* start = mmap(nullptr, mapping_length(size), PROT_READ, MAP_SHARED, descriptor, 0);
  if (start == MAP_FAILED) {
    const int error = errno;
    file.release();
    return Status::io_errno(error);
  }
  file.start_ = static_cast<const char*>(start);
  file.size_ = size;
  // Unwatched when no slot is free; see the guard.
  file.guard_.watch(start, mapping_length(size));
  return {};
}

}  // namespace loxbar
