// The per-processor kernels of the row layouts, chosen once per process.
//
// The portable kernel reads digits eight bytes at a time and runs anywhere;
// faster ones use instructions that not every x86-64 has (SSSE3, AVX2) and
// are chosen only when the processor reports them. Each kernel decides exactly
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

// The six time fields of a matched head layout, without their signs, from
// a line of at least head_vector_reach bytes.
using HeadTimes = void (*)(const PartLayout& slot, const char* begin, std::int32_t* time);
inline constexpr std::size_t head_vector_reach = 32;

// Whether every value of a tail layout lies within the sixteen bytes that
// end with it, and those bytes within the line.
bool values_fit_sixteen_bytes(const PartLayout& slot, const char* tail, const char* begin);

void tail_significands_by_words(const PartLayout& slot, const char* tail, const char* begin,
                                std::uint64_t* out);

void head_times_by_words(const PartLayout& slot, const char* begin, std::int32_t* time);

// Whether [part, part + layout.length) matches the layout's bytes: equal
// to them, or digits where they were digits. The length is at least 16.
using MatchesLayout = bool (*)(const char* part, const PartLayout& layout);

bool matches_by_vectors_of_16(const char* part, const PartLayout& layout);

struct LayoutKernels {
  TailSignificands tail_significands;
  HeadTimes head_times;
  MatchesLayout matches;
};

// Replaces the kernels for which the processor has faster forms; none in a
// build with LOXBAR_BASELINE_ONLY or off x86-64.
void choose_x86_kernels(LayoutKernels& kernels);

}  // namespace loxbar
