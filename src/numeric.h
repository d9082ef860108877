// Converting one field's bytes to a number.
//
// Integers are signed 32-bit with one optional sign and ASCII digits only.
// Decimals are rounded once, directly from the written decimal to the nearest
// binary32 (ties to even), however many digits the text has. Nothing here
// depends on the locale, copies the text or allocates; a failure is a value
// (nullptr), and the row reader words the message.
//
// A decimal goes through three steps: its syntax is read into a Decimal, the
// one exact fast step converts it when it can, and an exact conversion takes
// everything else. The row layouts call the same fast step for the numbers
// they find without scanning.
//
// The scan_* forms read from `p` and stop at the first byte that cannot
// continue the number, never at or past `end`. They return that position, or
// nullptr when the bytes before it are not a number. A field is valid exactly
// when the scan stops at the field's end, which lets the row parser find a
// field's end and its value in one pass. The forms with a WrittenNumber also
// say how the number was written, for the row layouts to learn from.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace loxbar {

// 10^-22 .. 10^22, each the nearest double: 10^0 .. 10^22 are exact, the
// negative powers are not.
inline constexpr int max_exact_power = 22;
inline constexpr double double_powers_of_ten[2 * max_exact_power + 1] = {
    1e-22, 1e-21, 1e-20, 1e-19, 1e-18, 1e-17, 1e-16, 1e-15, 1e-14, 1e-13, 1e-12, 1e-11,
    1e-10, 1e-9,  1e-8,  1e-7,  1e-6,  1e-5,  1e-4,  1e-3,  1e-2,  1e-1,  1e0,   1e1,
    1e2,   1e3,   1e4,   1e5,   1e6,   1e7,   1e8,   1e9,   1e10,  1e11,  1e12,  1e13,
    1e14,  1e15,  1e16,  1e17,  1e18,  1e19,  1e20,  1e21,  1e22,
};
constexpr double double_power_of_ten(int power) { return double_powers_of_ten[power + max_exact_power]; }

// The sign applies last and by its bit alone, so "-0" is negative zero; as a
// bit operation it costs no branch on data that mixes signs.
constexpr float with_sign(float magnitude, bool negative) {
  return std::bit_cast<float>(std::bit_cast<std::uint32_t>(magnitude) |
                              static_cast<std::uint32_t>(negative) << 31);
}

// The fast step computes significand * 10^power in double precision as a
// product, with at most three roundings: the significand's, when it has more
// than 53 bits, the power's, when it is negative, and the product's. Each is
// off by at most 2^-53 of its result, so the double lies less than three of
// its ulps (and a hair) from the exact value, and a halfway point between
// the two, a double itself, at most three ulps from it. A product rather
// than a quotient by the exact power, whose divide is slow.
inline constexpr std::uint32_t fast_step_error_ulps = 3;

// Rounding that double to float gives the exact value's float unless a float
// halfway point lies between the two. The fast step stays within 1e-22 ..
// 2^64 * 1e22, where every float is normal and every halfway point has bit
// 28 of the double's fraction set and the 28 below it clear; halfway points
// lie far from the powers of two, so one within the error shares the
// double's exponent and differs from it in these low bits alone.
inline constexpr std::uint32_t float_halfway_mask = 0x1FFFFFFFU;
inline constexpr std::uint32_t float_halfway_bits = 0x10000000U;
constexpr bool near_float_halfway(double d) {
  const auto low = static_cast<std::uint32_t>(std::bit_cast<std::uint64_t>(d)) & float_halfway_mask;
  return low - (float_halfway_bits - fast_step_error_ulps) <= 2 * fast_step_error_ulps;
}

// The one exact fast step, for significand * 10^power: the significand and
// the power as doubles, their product, then to float unless a halfway point
// is near. Returns false for what it cannot decide. The caller has checked
// the power's range.
inline bool convert_fast_in_range(std::uint64_t significand, int power, bool negative, float& out) {
  const double value = static_cast<double>(significand) * double_power_of_ten(power);
  if (near_float_halfway(value)) return false;
  out = with_sign(static_cast<float>(value), negative);
  return true;
}

constexpr bool power_in_fast_range(std::int64_t power) {
  return power >= -max_exact_power && power <= max_exact_power;
}

// How a scanned number was written: from `start` to `end`, an optional sign,
// integer digits, an optional point and fraction digits. `plain` when that
// is all, without an exponent and not a word.
// Left uninitialised by its constructor: the reader keeps one per value on
// every scanned row and fills it only when a layout is to learn from it.
struct WrittenNumber {
  const char* start;
  const char* end;
  std::uint32_t integer_digits;
  std::uint32_t fraction_digits;
  bool has_sign;
  bool negative;
  bool point;
  bool plain;
};

const char* scan_i32(const char* p, const char* end, std::int32_t& out);
const char* scan_i32(const char* p, const char* end, std::int32_t& out, WrittenNumber& written);
const char* scan_f32(const char* p, const char* end, float& out);
const char* scan_f32(const char* p, const char* end, float& out, WrittenNumber& written);

// A run of data fields: up to `count` decimals from `p`, each after any
// separators and ending at a separator or at `end`, into `out`, each value
// as scan_f32 gives it. Returns where the run stopped, with `read` the
// number of fields read: after the separators that follow the last one
// when all `count` were read, else at the start of the field that is not
// a decimal, or at `end` when the fields ran out.
const char* scan_f32_fields(const char* p, const char* end, std::size_t count, float* out, std::size_t& read);

// A whole data value: true with the value when the field is a decimal,
// false without a message otherwise (the row words it). By the scan that
// writes the number down, though nobody reads it: the row reader calls that
// form for every tail a layout learns from, so the two share its code.
inline bool parse_f32_field(std::string_view text, float& out) {
  const char* const end = text.data() + text.size();
  WrittenNumber unused;
  return scan_f32(text.data(), end, out, unused) == end;
}

}  // namespace loxbar
