// Surviving a file that another process shortens while it is mapped.
//
// Touching a mapped page that lies wholly past a file's new end raises
// SIGBUS, which would end the interpreter. A guard registers one mapping
// while it is read. A process-wide SIGBUS handler maps anonymous zero pages
// over the rest of a registered mapping when a fault lands in it and marks
// the guard; the read then runs on over zeros and its caller asks
// `shortened()` afterwards. Every registration first checks that the
// handler is still the process's SIGBUS action and, if something installed
// another one since, installs it again on top of that one. A fault anywhere
// else goes to the action the handler was installed over, as the system
// would have delivered it. Nothing is added to the reading itself.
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
  // taken, or the handler could not be installed, which includes every one
  // of its levels being taken by another action installed over it); it is
  // then read unwatched.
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
