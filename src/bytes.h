// Byte classes and the word-at-a-time reads every stage of the reader uses.
//
// Every read is bounded by an explicit end: the mapping is shared, so another
// process may change any byte, and no sentinel can be trusted. Words are
// loaded with memcpy, never past the bounds the caller gives.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace loxbar {

// The field separators: space, tab, line feed, form feed, carriage return.
// Not the vertical tab and no byte of 0x80 or above.
constexpr bool is_separator(char c) {
  constexpr std::uint64_t mask = (std::uint64_t{1} << ' ') | (std::uint64_t{1} << '\t') |
                                 (std::uint64_t{1} << '\n') | (std::uint64_t{1} << '\f') |
                                 (std::uint64_t{1} << '\r');
  const auto byte = static_cast<unsigned char>(c);
  return byte <= ' ' && ((mask >> byte) & 1U) != 0;
}

constexpr bool is_digit(char c) { return static_cast<unsigned char>(c - '0') < 10; }
constexpr bool is_sign(char c) { return c == '+' || c == '-'; }
constexpr unsigned digit_value(char c) { return static_cast<unsigned char>(c - '0'); }

inline const char* skip_separators(const char* p, const char* end) {
  while (p < end && is_separator(*p)) ++p;
  return p;
}

inline const char* skip_field(const char* p, const char* end) {
  while (p < end && !is_separator(*p)) ++p;
  return p;
}

// Words are read as little-endian byte strings: the first byte is the lowest.
inline constexpr bool words_are_little_endian = std::endian::native == std::endian::little;

inline std::uint64_t load8(const char* p) {
  std::uint64_t word = 0;
  std::memcpy(&word, p, sizeof word);
  return word;
}

inline constexpr std::uint64_t low_nibbles = 0x0F0F0F0F0F0F0F0FULL;

// Eight digit values (0 to 9, one per byte, the first byte the most
// significant) as the values of their two groups of four, in the low and
// the high 32 bits. Each multiply joins neighbouring lanes: a*10+b, then
// ab*100+cd, the sum landing in the upper half of the wider lane.
constexpr std::uint64_t four_digit_groups(std::uint64_t x) {
  x = (x * ((10U << 8) + 1)) >> 8 & 0x00FF00FF00FF00FFULL;
  return (x * ((100U << 16) + 1)) >> 16 & 0x0000FFFF0000FFFFULL;
}

// The value of eight digit values: their groups of four joined as
// abcd*10000+efgh.
constexpr std::uint32_t eight_digits_value(std::uint64_t x) {
  return static_cast<std::uint32_t>((four_digit_groups(x) * ((std::uint64_t{10000} << 32) + 1)) >> 32);
}

// The digit values of the top `count` bytes (1 to 8) of `word`, its lower
// bytes cleared.
constexpr std::uint64_t top_digits(std::uint64_t word, unsigned count) {
  return word & low_nibbles & (~std::uint64_t{0} << (8U * (8U - count)));
}

// The value of the digits in the top `count` bytes (1 to 8) of `word`, whose
// lower bytes are ignored.
constexpr std::uint32_t top_digits_value(std::uint64_t word, unsigned count) {
  return eight_digits_value(top_digits(word, count));
}

// The eight bytes that end at `stop`, never reaching before `begin`: when
// fewer than eight lie in [begin, stop), the word is loaded from `begin` and
// shifted so that the byte before `stop` is still its top byte (the bytes
// shifted in are zero). `stop - begin` must be at least 1, and the range
// [begin, begin + 8) must be readable when it is less than 8.
inline std::uint64_t load8_ending_at(const char* stop, const char* begin) {
  const std::ptrdiff_t before = stop - begin;
  if (before >= 8) return load8(stop - 8);
  return load8(begin) << (8U * static_cast<unsigned>(8 - before));
}

// How many of `word`'s bytes, from the first, are digits (0 to 8). A byte is a
// digit when its high nibble is 3 and stays 3 with 6 added. Adding 6 to a
// byte of 0xFA or above carries into the next byte, but that byte lies
// after a non-digit and does not count.
constexpr unsigned leading_digit_count(std::uint64_t word) {
  constexpr std::uint64_t high_nibbles = ~low_nibbles;
  constexpr std::uint64_t threes = 0x3030303030303030ULL;
  const std::uint64_t off = ((word ^ threes) | ((word + 0x0606060606060606ULL) ^ threes)) & high_nibbles;
  return static_cast<unsigned>(std::countr_zero(off)) / 8U;
}

// Every decimal of this many digits fits in 64 bits (10^19 - 1 < 2^64).
inline constexpr unsigned max_u64_decimal_digits = 19;

// 10^0 .. 10^19, the powers a 64-bit significand of up to 19 digits needs.
inline constexpr std::uint64_t powers_of_ten_u64[max_u64_decimal_digits + 1] = {
    1ULL, 10ULL, 100ULL, 1000ULL, 10000ULL, 100000ULL, 1000000ULL, 10000000ULL, 100000000ULL,
    1000000000ULL, 10000000000ULL, 100000000000ULL, 1000000000000ULL, 10000000000000ULL,
    100000000000000ULL, 1000000000000000ULL, 10000000000000000ULL, 100000000000000000ULL,
    1000000000000000000ULL, 10000000000000000000ULL,
};

// The value of the `count` (0 to 19) digit bytes that end at `stop`, eight at
// a time from the end. The caller knows they are digits; `begin` bounds the
// loads as for load8_ending_at, and [begin, begin + 8) must be readable.
inline std::uint64_t digit_run_value(const char* stop, unsigned count, const char* begin) {
  std::uint64_t value = 0;
  std::uint64_t scale = 1;
  while (count >= 8) {
    value += top_digits_value(load8_ending_at(stop, begin), 8) * scale;
    scale *= 100000000ULL;
    stop -= 8;
    count -= 8;
  }
  if (count != 0) value += top_digits_value(load8_ending_at(stop, begin), count) * scale;
  return value;
}

}  // namespace loxbar
