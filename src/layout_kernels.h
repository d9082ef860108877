// The kernel sets that read rows by learned layouts, and their registry.
//
// A kernel set is a table of three functions, and of what they read: one
// matches a part's bytes against a layout's pattern, one reads a matched
// head's time fields, one converts a matched tail's values. A set may have
// two more, which read a head and a tail that no layout read by their byte
// classes, or leave them to the scanner, and a third that reads both and
// finds the line's end with them, for the rows the line walk reads while
// the layouts rest. Each set lives in a unit of its own
// (layout_kernels_<name>.cpp) and decides exactly what the portable set
// and the scanner decide. The registry lists every set built for this processor family,
// the portable one always among them; the reader takes the first the
// processor supports, chosen once per process. Test builds may force
// another, and every caller may pass a set of its own to a row reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "bytes.h"
#include "layout_types.h"
#include "test_hooks.h"

namespace loxbar {

// Whether [part, part + bytes.length) matches the pattern. The length is at
// least layout_window.
using MatchesPattern = bool (*)(const char* part, const BytePattern& bytes);

// The six time fields of a matched head layout, without their signs, from a
// line of at least head_vector_reach bytes.
using HeadTimes = void (*)(const HeadLayout& layout, const char* begin, std::int32_t* time);

// The eleven values of a matched tail layout, each converted by the fast
// step into out[k]. Returns the values the fast step declined, bit k for
// value k, which the caller scans. `begin` is the line's start, which no
// load may reach before.
using TailValues = std::uint32_t (*)(const TailLayout& layout, const char* tail, const char* begin, float* out);

// The six time fields of a head that no layout read, found and converted
// by the kernel's own means: the end of field 7 with the fields in `time`
// when the kernel decided them exactly as the scanner would, or nullptr
// (`time` holding no row) for the scanner to read the head of the line
// [begin, end).
using HeadByClasses = const char* (*)(const char* begin, const char* end, std::int32_t* time);

// The eleven values of a tail that no layout read, found and converted by
// the kernel's own means: true with them in `out` when the kernel decided
// every value exactly as the scanner would, false (`out` holding no row)
// for the scanner to read the tail. `begin` is the line's start.
using TailByClasses = bool (*)(const char* begin, const char* tail, const char* end, float* out);

// How far a set's row_by_classes read the row of a line: the end of field 7
// once it read the head (nullptr when it did not), and the line feed's
// offset from there once it read the tail too (else 0, since a line feed
// there leaves no tail to read). `tail_declined` says that it found the
// line's end and the tail is one tail_by_classes declines. Two words, which
// a call returns in registers.
struct ClassifiedRow {
  const char* tail = nullptr;
  std::uint32_t feed_at = 0;
  bool tail_declined = false;
  const char* feed() const { return feed_at != 0 ? tail + feed_at : nullptr; }
};

// The row of the line that starts at `begin`, its line feed looked for in
// [begin, limit): the head and the tail of that line (its bytes less a
// final carriage return) read as head_by_classes and tail_by_classes read
// them, the line's end found in the same pass over its bytes, the time
// fields into `time` and the values into `out`. The head goes unread when
// head_by_classes would decline it, or when the line's first 64 bytes hold
// a line feed or pass `limit`; the tail when the 128 bytes from its start
// hold no line feed or pass `limit`.
using RowByClasses = ClassifiedRow (*)(const char* begin, const char* limit, std::int32_t* time, float* out);

// What of a tail layout a set's tail_values reads besides its numbers: a
// learning is dear, and learns only what its kernels read.
struct TailReads {
  bool digit_gathers;  // the shuffles' gathers
  bool point_closings;  // the word kernel's masks
};

struct KernelSet {
  std::string_view name;
  bool (*supported)();  // whether this processor runs the set
  MatchesPattern matches;
  HeadTimes head_times;
  TailValues tail_values;
  HeadByClasses head_by_classes;  // nullptr in sets without one
  TailByClasses tail_by_classes;  // likewise
  RowByClasses row_by_classes;  // likewise, in sets with both
  TailReads tail_reads;
};

// Every set built in, the fastest first and the portable one last.
std::span<const KernelSet* const> kernel_sets();

// The first set of the registry the processor supports, found once; in a
// test build, the one forced instead.
const KernelSet& chosen_kernel_set();

#if defined(LOXBAR_TEST_HOOKS)
// Forces the set named `name` (it must be supported) for readers made from
// now on; an empty name goes back to the processor's choice.
bool force_kernel_set(std::string_view name);
#endif

// The portable kernels, which the vector sets call for the layouts their
// vectors do not cover.
bool matches_by_bytes(const char* part, const BytePattern& bytes);
void head_times_by_words(const HeadLayout& layout, const char* begin, std::int32_t* time);
std::uint32_t tail_values_by_words(const TailLayout& layout, const char* tail, const char* begin, float* out);

// The six time fields from their words, word(k) holding field k's digit
// values in its top bytes and zeros below: in pairs when no field has more
// than four digits, the first of a pair moved to the low four bytes and the
// second kept in the high four, one word of two groups of four digits.
template <typename Word>
inline void time_fields_from_words(Word word, bool in_pairs, std::int32_t* time) {
  if (in_pairs) {
    see(Seen::time_fields_in_pairs);
    for (std::size_t k = 0; k < time_fields_per_row; k += 2) {
      const std::uint64_t groups = four_digit_groups(word(k) >> 32 | word(k + 1));
      time[k] = static_cast<std::int32_t>(groups & 0xFFFFFFFFU);
      time[k + 1] = static_cast<std::int32_t>(groups >> 32);
    }
    return;
  }
  for (std::size_t k = 0; k < time_fields_per_row; ++k) time[k] = static_cast<std::int32_t>(eight_digits_value(word(k)));
}

// Whether every value of a tail layout lies within the window that ends
// with it, and those windows within the line.
bool values_fit_windows(const TailLayout& layout, const char* tail, const char* begin);

extern const KernelSet portable_kernels;
#if defined(__x86_64__)
extern const KernelSet sse2_kernels;
extern const KernelSet ssse3_kernels;
extern const KernelSet avx2_kernels;
#endif

}  // namespace loxbar
