// What test builds (LOXBAR_TEST_HOOKS) let tests see and do inside the
// reader: count which path read each part of a row and which kernels ran,
// and step in between a layout's match and the rescan of a value it
// declined. In other builds every hook is empty and costs nothing.
#pragma once

#include <cstddef>
#include <cstdint>

namespace loxbar {

enum class Seen : unsigned {
  head_by_layout,  // a head read by a learned layout
  head_taught,     // a scanned head that taught a layout
  head_scanned,    // a head read by the scanner
  head_by_fields,  // a scanned head the in-place scan left to the field-by-field path
  head_untried,    // a head whose layouts were not tried: learning did not pay there
  row_at_rest,     // a row whose parts were both untried, read without a look at the layouts
  tail_by_layout,
  tail_taught,
  tail_scanned,
  tail_untried,
  value_rescanned,       // a value a layout kernel declined, scanned where it lies
  layout_read_abandoned, // a layout match whose rescan failed: the scanner reads the row
  matched_by_bytes,      // the kernels that ran, one count per call
  matched_by_16,
  matched_by_32,
  tail_by_words,
  tail_by_sse2,
  tail_by_avx2,
  tail_by_classes,  // a tail no layout read, read by its byte classes
  tail_ends_nine_and_six,  // a tail whose classes listed its value ends nine and six (layout_kernels_avx2.cpp)
  head_by_words,
  head_by_ssse3,
  head_by_classes,  // a head no layout read, read by its byte classes
  time_fields_in_pairs,  // a head's time fields converted two to a word
  time_fields_in_fours,  // a head's time fields converted four to a vector
  value_by_plain_scan,  // a scanned value the plain shape's fast path decided
  row_by_recent_layouts,  // a row read where the line walk guessed it ends
  row_in_rest_loop,  // a row at rest that the line walk read in its loop for them
  row_by_classes,  // a row at rest read with its line's end by its byte classes
  count,
};

inline constexpr const char* seen_names[] = {
    "head_by_layout", "head_taught", "head_scanned", "head_by_fields", "head_untried", "row_at_rest", "tail_by_layout",
    "tail_taught", "tail_scanned", "tail_untried", "value_rescanned", "layout_read_abandoned", "matched_by_bytes",
    "matched_by_16", "matched_by_32", "tail_by_words", "tail_by_sse2", "tail_by_avx2", "tail_by_classes",
    "tail_ends_nine_and_six", "head_by_words", "head_by_ssse3", "head_by_classes", "time_fields_in_pairs",
    "time_fields_in_fours", "value_by_plain_scan", "row_by_recent_layouts", "row_in_rest_loop",
    "row_by_classes",
};
static_assert(sizeof seen_names / sizeof seen_names[0] == static_cast<std::size_t>(Seen::count));

#if defined(LOXBAR_TEST_HOOKS)
void see(Seen what);
std::uint64_t seen_count(Seen what);
void reset_seen();
// Called with a row's tail just before a value of it is rescanned.
using RescanHook = void (*)(const char* tail);
extern RescanHook before_rescan;
inline void about_to_rescan(const char* tail) {
  if (before_rescan != nullptr) before_rescan(tail);
}
// Whether readers may rest their layouts (row_layout.h): tests switch the
// rests off to see that they change nothing but the work.
bool rests_allowed();
void allow_rests(bool allowed);
#else
inline void see(Seen) {}
inline void about_to_rescan(const char*) {}
constexpr bool rests_allowed() { return true; }
#endif

}  // namespace loxbar
