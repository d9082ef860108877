// Surviving a file that another process shortens while it is mapped.
//
// Touching a mapped page that lies wholly past a file's new end raises
// SIGBUS, which would end the interpreter. A guard registers one mapping
// while it is read. A process-wide SIGBUS handler, installed on the first
// registration, maps anonymous zero pages over the rest of a registered
// mapping when a fault lands in it and marks the guard; the read then runs
// on over zeros and its caller asks `shortened()` afterwards. A fault
// anywhere else goes to the handler that was installed before, or to the
// default action. Nothing is added to the reading itself.
#pragma once

#include <cstddef>

namespace loxbar {

class ShortenedFileGuard {
 public:
  ShortenedFileGuard() = default;
  ShortenedFileGuard(const ShortenedFileGuard&) = delete;
  ShortenedFileGuard& operator=(const ShortenedFileGuard&) = delete;
  ~ShortenedFileGuard() { stop(); }

  // Watches the `length` bytes from `start`, the whole of one mapping.
  // Returns false when the mapping could not be registered (every slot is
  // taken, or the handler could not be installed); it is then read unwatched.
  bool watch(const void* start, std::size_t length);

  // Whether a fault inside the mapping has put zeros in place of its tail.
  bool shortened() const;

  // Stops watching; called before the mapping is removed, so that a fault in
  // whatever is mapped there next is never taken for one of ours.
  void stop();

 private:
  int slot_ = -1;
};

}  // namespace loxbar
