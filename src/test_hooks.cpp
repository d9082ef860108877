// The counters and the rescan hook of test builds (test_hooks.h).
#include "test_hooks.h"

#include <atomic>

namespace loxbar {
namespace {

// Indexed by a Seen value; Seen::count only sizes the array and is no valid index.
std::atomic<std::uint64_t> counts[static_cast<std::size_t>(Seen::count)];
std::atomic<bool> rests{true};

}  // namespace

RescanHook before_rescan = nullptr;

// Relaxed order keeps concurrent increments exact but orders no other memory.
void see(Seen what) { counts[static_cast<std::size_t>(what)].fetch_add(1, std::memory_order_relaxed); }

std::uint64_t seen_count(Seen what) { return counts[static_cast<std::size_t>(what)].load(std::memory_order_relaxed); }

bool rests_allowed() { return rests.load(std::memory_order_relaxed); }
void allow_rests(bool allowed) { rests.store(allowed, std::memory_order_relaxed); }

// Clears counter by counter, so the set is no snapshot if other threads still count.
void reset_seen() {
  for (auto& count : counts) count.store(0, std::memory_order_relaxed);
}

}  // namespace loxbar
