// The registry of kernel sets and the one choice among them per process.
//
// A build with LOXBAR_BASELINE_ONLY registers the x86-64 baseline set (and
// the portable one), as on a processor without SSSE3; one with
// LOXBAR_PORTABLE_ONLY the portable set alone, as on a processor that is
// not x86-64.
#include "layout_kernels.h"

namespace loxbar {
namespace {

constexpr const KernelSet* registry[] = {
#if defined(__x86_64__) && !defined(LOXBAR_PORTABLE_ONLY)
#if !defined(LOXBAR_BASELINE_ONLY)
    &avx2_kernels,
    &ssse3_kernels,
#endif
    &sse2_kernels,
#endif
    &portable_kernels,
};

// The portable set is last and always supported.
const KernelSet& first_supported() {
  for (const KernelSet* set : registry) {
    if (set->supported()) return *set;
  }
  return portable_kernels;
}

#if defined(LOXBAR_TEST_HOOKS)
const KernelSet* forced = nullptr;
#endif

}  // namespace

std::span<const KernelSet* const> kernel_sets() { return registry; }

const KernelSet& chosen_kernel_set() {
  static const KernelSet& chosen = first_supported();
#if defined(LOXBAR_TEST_HOOKS)
  if (forced != nullptr) return *forced;
#endif
  return chosen;
}

#if defined(LOXBAR_TEST_HOOKS)
bool force_kernel_set(std::string_view name) {
  if (name.empty()) {
    forced = nullptr;
    return true;
  }
  for (const KernelSet* set : registry) {
    if (set->name == name && set->supported()) {
      forced = set;
      return true;
    }
  }
  return false;
}
#endif

}  // namespace loxbar
