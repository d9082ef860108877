// Row layouts: what the reader learns from a scanned row to read the next
// ones without scanning.
//
// Files written with fixed-width columns repeat byte patterns: each number
// sits at the same offset with the same numbers of digits, points and signs.
// A part of a row whose bytes have exactly the classes of a learned one
// (a digit wherever the learned row had a digit, every other byte equal to the
// learned byte) splits into the same fields with the same digit runs, so its
// numbers are converted straight from their known offsets, by the same exact
// fast step the scanner uses. A row that matches no layout, or a number the
// fast step cannot decide, goes to the scanner.
//
// A row is learned in two parts, which change independently: the head (the
// six time fields and field 7) and the tail (the separators and the eleven
// values after field 7). Widths change as magnitudes grow through a file
// (an hour of two digits, a position of five), so each part keeps several
// layouts and learns a new one over the least recently used. Learning costs
// more than it saves on files whose rows never repeat; a budget earned by
// rows read through layouts limits it there, while a file whose layout has
// served many rows relearns at once when its widths change.
#pragma once

#include <cstddef>
#include <cstdint>

namespace loxbar {

inline constexpr std::size_t time_fields_per_row = 6;
inline constexpr std::size_t values_per_row = 11;

// A part must be at least 16 bytes long (one vector) and at most this.
inline constexpr std::size_t max_layout_length = 192;
inline constexpr std::size_t layouts_per_part = 4;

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
  bool in_one_vector = false;  // its digits and point span at most sixteen bytes
};

// For the shuffle of the AVX2 kernel: where each of a number's digits lies
// in the sixteen bytes that end with the number, right-aligned with the
// point left out; 0x80 where a digit position is empty. Numbers whose digits
// and point span more than sixteen bytes have none and take the
// word-at-a-time path.
inline constexpr std::size_t max_vector_digits = 16;
inline constexpr std::uint8_t no_digit = 0x80;

// For the SSE2 and the word-at-a-time kernels: the sixteen bytes that end
// with a number (its last digit in the top byte), with the point closed up
// and only its digits' values left: the bytes above the point kept, those
// below it moved up by one byte, each masked to the low nibbles of the
// digits it holds.
#if defined(__SIZEOF_INT128__)
__extension__ typedef unsigned __int128 Bytes16;
struct PointClosing {
  Bytes16 kept = 0;
  Bytes16 moved_up = 0;
};
#endif

struct PartLayout {
  std::uint32_t length = 0;  // 0 while the slot is empty
  std::uint64_t last_used = 0;
  // A byte matches when it lies from its pattern byte to that plus its
  // spread: the learned byte with a spread of 0, or any digit where the
  // learned byte was one ('0' with a spread of 9).
  unsigned char pattern[max_layout_length]{};
  unsigned char spread[max_layout_length]{};
  NumberLayout numbers[values_per_row]{};
  // Tails: whether every number has a gather, and the end of the first, which
  // must lie sixteen bytes or more from the line's start for the loads.
  bool every_number_in_one_vector = false;
  std::uint8_t first_number_end = 0;
  // Each number's 10^-fraction_digits and sign bit, for converting several
  // at once; the entries past the last are a dummy value's.
  alignas(16) double scalings[values_per_row + 1]{};
  alignas(16) std::uint32_t sign_bits[values_per_row + 1]{};
  alignas(16) std::uint8_t digit_gather[values_per_row][max_vector_digits]{};
#if defined(__SIZEOF_INT128__)
  PointClosing point_closing[values_per_row]{};
#endif
  // Heads: each time field of at most four digits, right-aligned in four
  // bytes, gathered from the line's first 32 bytes: fields 0-3 from its two
  // halves, then fields 4-5.
  bool time_fields_in_vectors = false;
  bool negative_time_fields = false;
  alignas(16) std::uint8_t time_gather[4][16]{};
  // Heads, for the word-at-a-time kernel: each time field of at most eight
  // digits is the top bytes of the word loaded at word_offset and shifted up
  // by word_shift bits, masked to its digits' values. When none has more
  // than four, the fields are read in pairs, one word per pair.
  bool time_fields_in_words = false;
  bool time_fields_in_pairs = false;
  std::uint8_t word_offsets[time_fields_per_row]{};
  std::uint8_t word_shifts[time_fields_per_row]{};
  std::uint64_t word_digit_values[time_fields_per_row]{};
};

// The layouts of one part and the policy that decides when to learn.
struct PartLayouts {
  PartLayout slots[layouts_per_part];
  std::size_t recent = 0;     // the slot that matched last, tried first
  std::uint64_t clock = 0;    // counts matches, for least-recently-used
  std::uint32_t budget = 8;   // learnings allowed before rows must match
  std::uint32_t rows_since_learning = 0;
};

struct RowLayouts {
  PartLayouts head;
  PartLayouts tail;
};

// The head of [begin, end) by a learned layout: stores the six time fields
// and returns the end of field 7, or nullptr when no layout matches.
const char* read_head_by_layout(PartLayouts& head, const char* begin, const char* end,
                                std::int32_t* time);

// The tail [tail, end) by a learned layout: writes the eleven values to
// `out` and returns true, or returns false when no layout matches.
bool read_tail_by_layout(PartLayouts& tail_layouts, const char* begin, const char* tail,
                         const char* end, float* out);

// Offer the parts of a row that the scanner accepted: the head [begin, tail)
// and the tail [tail, end), `tail` being the end of field 7. Whether a part
// is learned is the layouts' own choice.
void offer_head(PartLayouts& head, const char* begin, const char* tail);
void offer_tail(PartLayouts& tail_layouts, const char* tail, const char* end);

}  // namespace loxbar
