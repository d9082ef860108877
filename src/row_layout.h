// Row layouts, learned from one row and reused for the next.
//
// Files written with fixed-width columns repeat the same byte pattern in
// every row: each number sits at the same offset with the same numbers of
// digits, points and signs. A part of a row whose bytes have exactly the
// classes of the learned one (every digit where the learned row had a digit,
// every other byte equal to the learned byte) splits into the same fields
// with the same digit runs, so its numbers are converted straight from their
// known offsets without scanning. Any difference, or any spelling a layout
// does not cover, leaves the row to the ordinary parser, which then learns
// from it.
//
// A row is learned in two parts, which change independently: the head (the
// six time fields and field 7) and the tail (the separators and the eleven
// values after field 7).
#pragma once

#include <cstddef>
#include <cstdint>

#include "rows.h"

namespace loxbar {

// A part must be at least 16 and at most this many bytes long to be learned.
inline constexpr std::size_t max_layout_length = 128;

struct NumberLayout {
  std::uint8_t start;            // offset of its first digit or point, after any sign
  std::uint8_t integer_digits;   // digits before the point
  std::uint8_t fraction_digits;  // digits after it
  bool negative;
  bool has_point;
  bool within_part;  // its eight-byte loads lie inside the part: no bound checks
};

template <std::size_t count>
struct PartLayout {
  bool valid = false;
  std::uint32_t length = 0;
  // The learned bytes, and where they were digits: a byte matches when it
  // equals the learned one, or when both are digits.
  char pattern[max_layout_length]{};
  char digit_mask[max_layout_length]{};  // 0xFF where the learned byte was a digit
  NumberLayout numbers[count]{};
  // Rows read by this layout since it was learned, and the back-off for files
  // whose rows do not repeat: rows left before the next try, and the wait.
  std::uint64_t uses = 0;
  std::uint32_t rows_until_next_try = 0;
  std::uint32_t wait = 1;
};

struct RowLayout {
  PartLayout<6> head;                // [line start, end of field 7)
  PartLayout<values_per_row> tail;   // [end of field 7, line end)
};

// Learn from a row that the ordinary parser accepted; `tail` is the end of
// its field 7 within the line [begin, end).
void learn_head_layout(PartLayout<6>& head, const char* begin, const char* tail);
void learn_tail_layout(PartLayout<values_per_row>& tail_layout, const char* tail, const char* end);

// When the line's head matches, stores the six time fields and returns the
// end of field 7; else nullptr.
const char* read_head_by_layout(const PartLayout<6>& head, const char* begin, const char* end,
                                std::int32_t* time);

// When [tail, end) matches, writes the eleven values to `out` and returns
// true; else false, having written nothing that counts.
bool read_tail_by_layout(const PartLayout<values_per_row>& layout, const char* begin,
                         const char* tail, const char* end, float* out);

}  // namespace loxbar
