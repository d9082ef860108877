#include "shortened_file_guard.h"

#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <utility>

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

std::uintptr_t page_size = 4096;  // written before the first installation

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

// Something may replace the SIGBUS action after loxbar installed its own:
// faulthandler enabled late, or enabled before and disabled after (which
// puts back what it found), Python's signal module, a native library. So
// every registration checks that one of loxbar's handlers is installed and
// otherwise installs one on top of what it finds. Each installation is a
// distinct function with its own chained action, the one it was put on
// top of: when a handler further down puts back the action it had found
// (one of ours) and raises again, the function the system calls is the one
// under it, which hands the signal further down. One handler per level is
// what makes every level forward as if loxbar had never been there.
constexpr int level_count = 16;

using SignalHandler = void (*)(int, siginfo_t*, void*);

// chained_actions[level] is written once, before the handler of that level
// is first installed and before levels_made counts it.
struct sigaction chained_actions[level_count];
std::atomic<int> levels_made{0};
std::mutex installing;

bool same_mask(const sigset_t& a, const sigset_t& b) {
  for (int signal = 1; signal < NSIG; ++signal) {
    if (sigismember(&a, signal) != sigismember(&b, signal)) return false;
  }
  return true;
}

bool same_action(const struct sigaction& a, const struct sigaction& b) {
  const bool handlers_match = (a.sa_flags & SA_SIGINFO) != 0 ? a.sa_sigaction == b.sa_sigaction
                                                             : a.sa_handler == b.sa_handler;
  return a.sa_flags == b.sa_flags && handlers_match && same_mask(a.sa_mask, b.sa_mask);
}

// Runs `handler` as the system would run the action it belongs to: with the
// action's mask blocked as well, SIGBUS itself unblocked for SA_NODEFER,
// and the default action back first for SA_RESETHAND.
template <typename Handler>
void run_as_delivered(const struct sigaction& action, Handler handler) {
  if ((static_cast<unsigned>(action.sa_flags) & SA_RESETHAND) != 0) {
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    sigaction(SIGBUS, &default_action, nullptr);
  }
  sigset_t saved;
  pthread_sigmask(SIG_BLOCK, &action.sa_mask, &saved);
  if ((action.sa_flags & SA_NODEFER) != 0) {
    sigset_t own;
    sigemptyset(&own);
    sigaddset(&own, SIGBUS);
    pthread_sigmask(SIG_UNBLOCK, &own, nullptr);
  }
  handler();
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
}

// Hands the signal on to the action that was installed before this level.
void forward(const struct sigaction& action, int signal, siginfo_t* info, void* context) {
  if ((action.sa_flags & SA_SIGINFO) != 0) {
    run_as_delivered(action, [&] { action.sa_sigaction(signal, info, context); });
    return;
  }
  const auto handler = action.sa_handler;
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
  run_as_delivered(action, [&] { handler(signal); });
}

void handle_bus_error(int level, int signal, siginfo_t* info, void* context) {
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
  forward(chained_actions[level], signal, info, context);
}

template <int level>
void on_bus_error(int signal, siginfo_t* info, void* context) {
  handle_bus_error(level, signal, info, context);
}

template <std::size_t... levels>
constexpr std::array<SignalHandler, sizeof...(levels)> make_handlers(std::index_sequence<levels...>) {
  return {on_bus_error<static_cast<int>(levels)>...};
}

constexpr std::array<SignalHandler, level_count> handlers =
    make_handlers(std::make_index_sequence<level_count>{});

bool is_ours(const struct sigaction& action) {
  if ((action.sa_flags & SA_SIGINFO) == 0) return false;
  const int made = levels_made.load(std::memory_order_acquire);
  for (int level = 0; level < made; ++level) {
    if (action.sa_sigaction == handlers[static_cast<std::size_t>(level)]) return true;
  }
  return false;
}

// The level whose handler chains to `action`: one made before for the same
// action (an action put back again and again costs no new level), else a
// new one; -1 when every level is taken.
int level_chaining_to(const struct sigaction& action) {
  const int made = levels_made.load(std::memory_order_relaxed);
  for (int level = 0; level < made; ++level) {
    if (same_action(chained_actions[level], action)) return level;
  }
  if (made == level_count) return -1;
  chained_actions[made] = action;
  levels_made.store(made + 1, std::memory_order_release);
  return made;
}

// Installs a handler on top of `current`, the action found installed.
// Called with `installing` held, so no other registration races it; code
// that changes the action from another thread at this very moment is lost
// under it, as it would be under any other handler installed then.
bool install_over(const struct sigaction& current) {
  if (levels_made.load(std::memory_order_relaxed) == 0) {
    if (const long size = sysconf(_SC_PAGESIZE); size > 0) page_size = static_cast<std::uintptr_t>(size);
  }
  const int level = level_chaining_to(current);
  if (level < 0) return false;
  struct sigaction action {};
  action.sa_sigaction = handlers[static_cast<std::size_t>(level)];
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  return sigaction(SIGBUS, &action, nullptr) == 0;
}

// Whether one of loxbar's handlers is the process's SIGBUS action, after
// putting one there if something else had replaced it. One query when
// nothing has.
bool handler_on_top() {
  struct sigaction current {};
  if (sigaction(SIGBUS, nullptr, &current) != 0) return false;
  if (is_ours(current)) return true;
  const std::lock_guard lock(installing);
  if (sigaction(SIGBUS, nullptr, &current) != 0) return false;
  return is_ours(current) || install_over(current);
}

}  // namespace

bool ShortenedFileGuard::watch(const void* start, std::size_t length) {
  stop();
  if (!handler_on_top()) return false;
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
