// The per-processor kernels of the row layouts, chosen once per process.
//
// The portable kernels read digits eight bytes at a time and run anywhere.
// On x86-64 the tail is read by vectors: with SSE2, which every x86-64 has,
// or with AVX2 where the processor reports it; SSSE3 reads the head and
// AVX2 matches layouts.
// Every kernel decides exactly what the portable ones decide. A build with
// LOXBAR_BASELINE_ONLY uses what any x86-64 runs (SSE2); one with
// LOXBAR_PORTABLE_ONLY uses the portable kernels alone, as other processors
// do, so that both can be tested on any machine.
#pragma once

#include <cstdint>

#include "row_layout.h"

namespace loxbar {

// The eleven values of a matched tail layout, each converted by the fast
// step into out[k]. Returns the values the fast step declined, bit k for
// value k, which the caller scans. `begin` is the line's start, which no load
// may reach before.
using TailValues = std::uint32_t (*)(const PartLayout& slot, const char* tail, const char* begin, float* out);

// The six time fields of a matched head layout, without their signs, from
// a line of at least head_vector_reach bytes.
using HeadTimes = void (*)(const PartLayout& slot, const char* begin, std::int32_t* time);
inline constexpr std::size_t head_vector_reach = 32;

// Whether every value of a tail layout lies within the sixteen bytes that
// end with it, and those bytes within the line.
bool values_fit_sixteen_bytes(const PartLayout& slot, const char* tail, const char* begin);

std::uint32_t tail_values_by_words(const PartLayout& slot, const char* tail, const char* begin, float* out);

void head_times_by_words(const PartLayout& slot, const char* begin, std::int32_t* time);

// Whether [part, part + layout.length) matches the layout's bytes: equal
// to them, or digits where they were digits. The length is at least 16.
using MatchesLayout = bool (*)(const char* part, const PartLayout& layout);

bool matches_by_vectors_of_16(const char* part, const PartLayout& layout);

struct LayoutKernels {
  TailValues tail_values;
  HeadTimes head_times;
  MatchesLayout matches;
};

// Replaces the kernels for which the processor has faster forms: the SSE2
// tail alone in a build with LOXBAR_BASELINE_ONLY, none in one with
// LOXBAR_PORTABLE_ONLY or off x86-64.
void choose_x86_kernels(LayoutKernels& kernels);

}  // namespace loxbar
