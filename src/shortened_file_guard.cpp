#include "shortened_file_guard.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

namespace loxbar {
namespace {

// One registered mapping. The owner writes start and length under a sequence
// count that is odd while they change, so the handler, which may run on any
// thread, never pairs the start of one mapping with the length of another.
// A length of 0 matches no address.
struct Slot {
  std::atomic<bool> taken{false};
  std::atomic<std::uint64_t> sequence{0};
  std::atomic<std::uintptr_t> start{0};
  std::atomic<std::size_t> length{0};
  std::atomic<bool> faulted{false};
};

static_assert(std::atomic<bool>::is_always_lock_free &&
                  std::atomic<std::uint64_t>::is_always_lock_free &&
                  std::atomic<std::uintptr_t>::is_always_lock_free &&
                  std::atomic<std::size_t>::is_always_lock_free,
              "the signal handler may only touch lock-free atomics");

// As many reads at once as one process could sensibly run. When all are
// taken, a further read goes unwatched: a file shortened under it ends the
// process as it would without the guard, and nothing else changes.
constexpr int slot_count = 64;
Slot slots[slot_count];

// Both written once, before the handler is installed.
struct sigaction previous_action {};
std::uintptr_t page_size = 4096;

void publish(Slot& slot, std::uintptr_t start, std::size_t length) {
  const std::uint64_t sequence = slot.sequence.load(std::memory_order_relaxed);
  slot.sequence.store(sequence + 1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  slot.start.store(start, std::memory_order_relaxed);
  slot.length.store(length, std::memory_order_relaxed);
  slot.sequence.store(sequence + 2, std::memory_order_release);
}

// A registered mapping as the handler read it: start and length of one and
// the same registration.
struct Watched {
  Slot* slot = nullptr;
  std::uintptr_t start = 0;
  std::size_t length = 0;
};

// The registered mapping that holds `address`; its slot is nullptr if none.
Watched watched_holding(std::uintptr_t address) {
  for (Slot& slot : slots) {
    const std::uint64_t before = slot.sequence.load(std::memory_order_acquire);
    if (before % 2 != 0) continue;  // being changed: not a mapping being read
    const std::uintptr_t start = slot.start.load(std::memory_order_relaxed);
    const std::size_t length = slot.length.load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    if (slot.sequence.load(std::memory_order_relaxed) != before) continue;
    if (address >= start && address - start < length) return {&slot, start, length};
  }
  return {};
}

// Puts zero pages in place of the mapping from the page that holds
// `address` to its end. The faulting access is then repeated and reads 0.
bool zero_from(const Watched& mapping, std::uintptr_t address) {
  const std::uintptr_t page = address & ~(page_size - 1);
  const std::size_t rest = mapping.length - (page - mapping.start);
  void* zeros = mmap(reinterpret_cast<void*>(page), rest, PROT_READ,
                     MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return zeros != MAP_FAILED;
}

// Hands the signal on as if this handler had never been installed.
void forward(int signal, siginfo_t* info, void* context) {
  if ((previous_action.sa_flags & SA_SIGINFO) != 0) {
    previous_action.sa_sigaction(signal, info, context);
    return;
  }
  const auto handler = previous_action.sa_handler;
  const bool sent = info->si_code <= 0;  // by kill or raise, not by a fault
  if (handler == SIG_IGN && sent) return;
  if (handler == SIG_DFL || handler == SIG_IGN) {
    // The system does not ignore a fault either. With the default action
    // back, a fault recurs when this returns; a sent signal is raised again
    // and arrives when this returns, the signal being blocked until then.
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    sigaction(SIGBUS, &default_action, nullptr);
    if (sent) raise(SIGBUS);
    return;
  }
  handler(signal);
}

void on_bus_error(int signal, siginfo_t* info, void* context) {
  const int saved_errno = errno;
  // Only a page past the end of its file; alignment and hardware memory
  // faults are never ours.
  if (info->si_code == BUS_ADRERR) {
    const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    if (const Watched mapping = watched_holding(address);
        mapping.slot != nullptr && zero_from(mapping, address)) {
      mapping.slot->faulted.store(true, std::memory_order_relaxed);
      errno = saved_errno;
      return;
    }
  }
  errno = saved_errno;
  forward(signal, info, context);
}

bool install_handler() {
  if (const long size = sysconf(_SC_PAGESIZE); size > 0) page_size = static_cast<std::uintptr_t>(size);
  struct sigaction action {};
  action.sa_sigaction = on_bus_error;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  return sigaction(SIGBUS, &action, &previous_action) == 0;
}

bool handler_installed() {
  static const bool installed = install_handler();
  return installed;
}

}  // namespace

bool ShortenedFileGuard::watch(const void* start, std::size_t length) {
  stop();
  if (!handler_installed()) return false;
  for (int i = 0; i < slot_count; ++i) {
    bool expected = false;
    if (!slots[i].taken.compare_exchange_strong(expected, true, std::memory_order_acquire)) continue;
    slots[i].faulted.store(false, std::memory_order_relaxed);
    publish(slots[i], reinterpret_cast<std::uintptr_t>(start), length);
    slot_ = i;
    return true;
  }
  return false;
}

bool ShortenedFileGuard::shortened() const {
  return slot_ >= 0 && slots[slot_].faulted.load(std::memory_order_relaxed);
}

void ShortenedFileGuard::stop() {
  if (slot_ < 0) return;
  publish(slots[slot_], 0, 0);
  slots[slot_].taken.store(false, std::memory_order_release);
  slot_ = -1;
}

}  // namespace loxbar
