// Eight bytes at a time: the fast paths of the row parser.
//
// Each helper either decides a case exactly as the byte-at-a-time scanners of
// numeric.h and rows.h would, or declines (returns nullptr) and leaves it to
// them. None reads a byte outside the line [begin, end): the mapping is
// shared, and the line's end is the only bound that holds.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "rows.h"

namespace loxbar::fast {

inline constexpr bool enabled = std::endian::native == std::endian::little;

inline constexpr std::uint64_t ones = 0x0101010101010101ULL;
inline constexpr std::uint64_t high_bits = 0x8080808080808080ULL;

inline std::uint64_t load8(const char* p) {
  std::uint64_t word = 0;
  std::memcpy(&word, p, sizeof word);
  return word;
}

// 0x80 in each byte that is not an ASCII digit, exactly: masking the top bit
// before the add keeps carries from crossing into the next byte.
constexpr std::uint64_t non_digit_flags(std::uint64_t word) {
  const std::uint64_t t = word ^ (ones * '0');  // digits become 0..9
  return (((t & ~high_bits) + ones * (0x80 - 10)) | t) & high_bits;
}

// The number of leading digit bytes, 0 to 8 (byte 0 is the first character).
constexpr unsigned leading_digits(std::uint64_t word) {
  const std::uint64_t flags = non_digit_flags(word);
  return flags == 0 ? 8U : static_cast<unsigned>(std::countr_zero(flags)) / 8U;
}

// The value of the first `count` (1 to 8) bytes, which are digits. Shifting
// them to the top leaves zeros in front; masking keeps each digit's value.
// Each multiply then joins neighbouring lanes: a*10+b, then ab*100+cd, then
// abcd*10000+efgh, with the sum landing in the upper half of the wider lane.
constexpr std::uint32_t digits_value(std::uint64_t word, unsigned count) {
  std::uint64_t x = (word << (8U * (8U - count))) & 0x0F0F0F0F0F0F0F0FULL;
  x = (x * ((10U << 8) + 1)) >> 8 & 0x00FF00FF00FF00FFULL;
  x = (x * ((100U << 16) + 1)) >> 16 & 0x0000FFFF0000FFFFULL;
  return static_cast<std::uint32_t>((x * ((std::uint64_t{10000} << 32) + 1)) >> 32);
}

// Skips spaces eight at a time, then any other separators one at a time.
inline const char* skip_separators(const char* p, const char* end) {
  if constexpr (enabled) {
    while (end - p >= 8) {
      const std::uint64_t other = load8(p) ^ (ones * ' ');
      if (other != 0) {
        p += std::countr_zero(other) / 8;
        if (static_cast<unsigned char>(*p) > ' ') return p;  // the usual case: a field
        break;
      }
      p += 8;
    }
  }
  while (p < end && is_separator(*p)) ++p;
  return p;
}

// Skips the bytes of a field: eight at a time to the first byte <= 0x20, then
// one at a time (a byte <= 0x20 need not be a separator).
inline const char* skip_field(const char* p, const char* end) {
  if constexpr (enabled) {
    while (end - p >= 8) {
      const std::uint64_t word = load8(p);
      const std::uint64_t low = ~(((word & ~high_bits) + ones * (0x80 - 0x21)) | word) & high_bits;
      if (low != 0) {
        p += std::countr_zero(low) / 8;
        break;
      }
      p += 8;
    }
  }
  while (p < end && !is_separator(*p)) ++p;
  return p;
}

// Eight bytes from p, with spaces in place of any at or past `end`. Near the
// end it loads the eight bytes that end at `end` instead, when the line is
// that long, so it never reads outside [begin, end).
inline std::uint64_t load8_until(const char* p, const char* begin, const char* end) {
  const std::ptrdiff_t left = end - p;
  if (left >= 8) return load8(p);
  const std::uint64_t spaces = ones * ' ';
  if (left <= 0) return spaces;
  const auto kept = static_cast<unsigned>(left) * 8U;  // 8 to 56 bits
  if (end - begin >= 8) return (load8(end - 8) >> (64U - kept)) | (spaces << kept);
  std::uint64_t word = spaces;
  std::memcpy(&word, p, static_cast<std::size_t>(left));
  return word;
}

// How many bytes from its start a short-number scan may read: a sign, eight
// digits, a point, eight digits and the byte after them. Where at least this
// many remain in the line, the scans below skip every bound check.
inline constexpr std::ptrdiff_t scan_reach = 19;

// The two ways of reading: unchecked, where scan_reach bytes remain, and
// bounded by the line's end, near it.
struct Unbounded {
  std::uint64_t word_at(const char* p) const { return load8(p); }
  bool ends_field(const char* p) const { return is_separator(*p); }
  bool has_byte(const char*) const { return true; }
};
struct Bounded {
  const char* begin;
  const char* end;
  std::uint64_t word_at(const char* p) const { return load8_until(p, begin, end); }
  bool ends_field(const char* p) const { return p == end || is_separator(*p); }
  bool has_byte(const char* p) const { return p < end; }
};

// A short integer (one to seven digits after an optional sign) that ends at
// a separator or at the line's end.
template <typename Reader>
const char* scan_i32_short(const char* p, const Reader& line, std::int32_t& out) {
  const bool negative = *p == '-';
  p += (negative || *p == '+') ? 1 : 0;
  const std::uint64_t word = line.word_at(p);
  const unsigned count = leading_digits(word);
  if (count == 0 || count == 8 || !line.ends_field(p + count)) return nullptr;
  const auto value = static_cast<std::int32_t>(digits_value(word, count));
  out = negative ? -value : value;
  return p + count;
}

inline constexpr double exact_powers_of_ten[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8};

// The digits before a point (the first `integer_count` bytes of one word)
// followed by those after it (another word, loaded just past the point).
constexpr std::uint64_t close_point(std::uint64_t integer_word, unsigned integer_count,
                                    std::uint64_t fraction_word) {
  const unsigned integer_bits = integer_count * 8U;  // 0 to 56
  return (integer_word & ((std::uint64_t{1} << integer_bits) - 1)) | (fraction_word << integer_bits);
}

// The float nearest digits / 10^fraction, for `count` (1 to 8) digit bytes:
// fewer than 10^8 in the significand, so one double division is exact in its
// operands and correctly rounded, and rounding that to float rounds once
// unless the double lies exactly halfway between two floats, which is
// declined.
inline bool convert_short(std::uint64_t digits, unsigned count, unsigned fraction, bool negative,
                          float& out) {
  const double value = digits_value(digits, count) / exact_powers_of_ten[fraction];
  if ((std::bit_cast<std::uint64_t>(value) & 0x1FFFFFFFU) == 0x10000000U) return false;
  const auto magnitude = static_cast<float>(value);
  out = negative ? -magnitude : magnitude;
  return true;
}

// A plain decimal of at most eight digits with an optional point (no
// exponent) that ends at a separator or at the line's end; everything else
// is declined.
template <typename Reader>
const char* scan_f32_short(const char* p, const Reader& line, float& out) {
  const bool negative = *p == '-';
  p += (negative || *p == '+') ? 1 : 0;
  const std::uint64_t integer_word = line.word_at(p);
  const unsigned integer_count = leading_digits(integer_word);
  if (integer_count == 8) return nullptr;
  std::uint64_t digits = integer_word;
  unsigned fraction_count = 0;
  p += integer_count;
  if (line.has_byte(p) && *p == '.') {
    ++p;
    const std::uint64_t fraction_word = line.word_at(p);
    fraction_count = leading_digits(fraction_word);
    if (integer_count + fraction_count > 8 || fraction_count == 8) return nullptr;
    digits = close_point(integer_word, integer_count, fraction_word);
    p += fraction_count;
  }
  const unsigned count = integer_count + fraction_count;
  if (count == 0 || !line.ends_field(p)) return nullptr;
  return convert_short(digits, count, fraction_count, negative, out) ? p : nullptr;
}

// Either scan at p, choosing the unchecked reader where the line allows it.
template <typename Scan>
const char* scan_short(const char* p, const char* begin, const char* end, Scan scan) {
  if (end - p >= scan_reach) return scan(p, Unbounded{});
  return scan(p, Bounded{begin, end});
}

}  // namespace loxbar::fast
