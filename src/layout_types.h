// The learned layouts of the two parts of a row, as the learner
// (row_layout.cpp) writes them and the kernels (layout_kernels_*.cpp) read
// them.
//
// Both parts share a byte pattern: a byte matches when it lies from its
// pattern byte to that plus its spread, the learned byte with a spread of 0,
// or any digit where the learned byte was one ('0' with a spread of 9). On
// top of it the head layout knows where the six time fields lie, and the
// tail layout where the eleven values lie and how the vector kernels gather
// their digits.
#pragma once

#include <cstddef>
#include <cstdint>

#include "row_shape.h"

namespace loxbar {

// The bytes of one vector: a part is at least this long, and a value's
// digits and point within this many bytes are gathered by one load.
inline constexpr std::size_t layout_window = 16;
static_assert(layout_window == 16, "the kernels load a window as one 128-bit vector");
// A part is at most this long.
inline constexpr std::size_t max_layout_length = 192;
// The head kernels gather time fields from the line's first two windows.
inline constexpr std::size_t head_vector_reach = 2 * layout_window;

struct BytePattern {
  std::uint32_t length = 0;  // 0 while the slot is empty
  unsigned char pattern[max_layout_length]{};
  unsigned char spread[max_layout_length]{};
};

// One number of a layout: [sign] digits [. digits], offsets from the part's
// start. Its value is the integer digits times 10^fraction_digits plus the
// fraction digits.
struct NumberLayout {
  std::uint8_t start = 0;        // the sign, or the first digit or point
  std::uint8_t integer_end = 0;  // just after the integer digits
  std::uint8_t end = 0;          // just after the number
  std::uint8_t integer_digits = 0;
  std::uint8_t fraction_digits = 0;
  bool negative = false;
  bool point = false;
  bool in_one_window = false;  // its digits and point span at most layout_window bytes
};

// For the shuffles of the SSSE3 and AVX2 kernels: where each of a number's
// digits lies in the window that ends with the number, right-aligned with
// the point left out; no_digit where a digit position is empty.
inline constexpr std::uint8_t no_digit = 0x80;

// For the SSE2 and the word-at-a-time kernels: the window that ends with a
// number (its last digit in the top byte), with the point closed up and only
// its digits' values left: the bytes above the point kept, those below it
// moved up by one byte, each masked to the low nibbles of the digits it holds.
#if defined(__SIZEOF_INT128__)
__extension__ typedef unsigned __int128 Bytes16;
struct PointClosing {
  Bytes16 kept = 0;
  Bytes16 moved_up = 0;
};
#endif

struct HeadLayout {
  BytePattern bytes;  // the six time fields and field 7
  NumberLayout fields[time_fields_per_row]{};
  bool negative_fields = false;
  // Each time field of at most four digits, right-aligned in four bytes,
  // gathered from the line's first head_vector_reach bytes: fields 0-3 from
  // its two halves, then fields 4-5.
  bool fields_in_vectors = false;
  alignas(16) std::uint8_t time_gather[4][layout_window]{};
  // For the word-at-a-time kernel: each time field of at most eight digits
  // is the top bytes of the word loaded at word_offset and shifted up by
  // word_shift bits, masked to its digits' values. When none has more than
  // four, the fields are read in pairs, one word per pair.
  bool fields_in_words = false;
  bool fields_in_pairs = false;
  std::uint8_t word_offsets[time_fields_per_row]{};
  std::uint8_t word_shifts[time_fields_per_row]{};
  std::uint64_t word_digit_values[time_fields_per_row]{};
};

struct TailLayout {
  BytePattern bytes;  // the separators and the eleven values after field 7
  NumberLayout values[values_per_row]{};
  // Whether every value has a gather, and the end of the first, which must
  // lie a window or more from the line's start for the loads.
  bool every_value_in_one_window = false;
  std::uint8_t first_value_end = 0;
  // Each value's 10^-fraction_digits and sign bit, for converting several
  // at once; the entries past the last are a dummy value's.
  alignas(16) double scalings[values_per_row + 1]{};
  alignas(16) std::uint32_t sign_bits[values_per_row + 1]{};
  alignas(16) std::uint8_t digit_gather[values_per_row][layout_window]{};
#if defined(__SIZEOF_INT128__)
  PointClosing point_closing[values_per_row]{};
#endif
};

}  // namespace loxbar
