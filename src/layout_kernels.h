// The per-processor kernels of the row layouts, chosen once per process.
//
// The portable kernel reads digits eight bytes at a time and runs anywhere;
// faster ones use instructions that not every x86-64 has (SSSE3) and are
// chosen only when the processor reports them. Each kernel decides exactly
// what the portable one decides. A build with LOXBAR_BASELINE_ONLY uses the
// portable kernel alone, so that it can be tested on any machine.
#pragma once

#include <cstdint>

#include "row_layout.h"

namespace loxbar {

// The significands of the eleven numbers of a matched tail layout: the
// digits of each with the point closed up. `begin` is the line's start,
// which no load may reach before.
using TailSignificands = void (*)(const PartLayout& slot, const char* tail, const char* begin,
                                  std::uint64_t* out);

// The word-at-a-time form of one number's significand.
std::uint64_t significand_by_words(const NumberLayout& number, const char* part, const char* begin);

void tail_significands_by_words(const PartLayout& slot, const char* tail, const char* begin,
                                std::uint64_t* out);

// Null where the processor or the build has no such kernel.
TailSignificands ssse3_tail_significands();

}  // namespace loxbar
