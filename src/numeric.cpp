#include "numeric.h"

#include <bit>
#include <charconv>
#include <limits>
#include <string>

namespace loxbar {
namespace {

constexpr bool is_digit(char c) { return static_cast<unsigned char>(c - '0') < 10; }
constexpr unsigned digit_value(char c) { return static_cast<unsigned char>(c - '0'); }
constexpr char lower_ascii(char c) { return static_cast<char>(c | 0x20); }

// Exponent digits stop counting here: a larger exponent cannot change a
// result short of a text with hundreds of millions of digits.
constexpr std::int64_t exponent_cap = std::int64_t{1} << 28;

// A significand of up to 19 digits fits in 64 bits.
constexpr int max_fast_digits = 19;

// 10^0 .. 10^22 are exact in double precision.
constexpr double exact_powers_of_ten[] = {
    1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22,
};
constexpr int max_exact_power = 22;
constexpr std::uint64_t max_exact_double_integer = std::uint64_t{1} << 53;

constexpr std::uint32_t quiet_nan_bits = 0x7FC00000U;
constexpr std::uint32_t sign_bit = 0x80000000U;

// Matches `word` at p, ignoring ASCII case.
bool matches_word(const char* p, const char* end, std::string_view word) {
  if (static_cast<std::size_t>(end - p) < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (lower_ascii(p[i]) != word[i]) return false;
  }
  return true;
}

// "nan", "inf" or "infinity" after the sign. The longer word is tried first,
// so "infinit" stops after "inf" and the caller sees the leftover bytes.
const char* scan_special(const char* p, const char* end, bool negative, float& out) {
  std::uint32_t bits = 0;
  if (matches_word(p, end, "infinity")) {
    bits = std::bit_cast<std::uint32_t>(std::numeric_limits<float>::infinity());
    p += 8;
  } else if (matches_word(p, end, "inf")) {
    bits = std::bit_cast<std::uint32_t>(std::numeric_limits<float>::infinity());
    p += 3;
  } else if (matches_word(p, end, "nan")) {
    bits = quiet_nan_bits;
    p += 3;
  } else {
    return nullptr;
  }
  out = std::bit_cast<float>(negative ? bits | sign_bit : bits);
  return p;
}

// What the syntax scan learns about a significand and exponent.
struct Decimal {
  std::uint64_t significand = 0;  // its first max_fast_digits significant digits
  std::int64_t exponent = 0;      // value = significand * 10^exponent when !truncated
  bool truncated = false;         // significant digits were left out of `significand`
  std::int64_t leading_power = 0; // the power of ten of the first non-zero digit
};

// A double that lies exactly halfway between two neighbouring floats. Only
// normal floats can reach it here (the fast path stays within 1e-22 ..
// 2^53 * 1e22), where the halfway bit is bit 28 of the double's fraction.
constexpr bool is_float_halfway(double d) {
  return (std::bit_cast<std::uint64_t>(d) & 0x1FFFFFFFU) == 0x10000000U;
}

// Clinger's fast path: with an exact significand and an exact power of ten the
// double result is correctly rounded, and rounding it again to float gives the
// same as rounding once, unless the double sits exactly on a float halfway
// point. Returns false for everything it cannot decide.
bool convert_fast(const Decimal& d, float& out) {
  if (d.truncated || d.significand > max_exact_double_integer) return false;
  if (d.exponent < -max_exact_power || d.exponent > max_exact_power) return false;
  const auto w = static_cast<double>(d.significand);
  const double value = d.exponent < 0 ? w / exact_powers_of_ten[-d.exponent]
                                      : w * exact_powers_of_ten[d.exponent];
  if (is_float_halfway(value)) return false;
  out = static_cast<float>(value);
  return true;
}

// The exact conversion, for long, huge or tiny numbers. The bytes have passed
// the syntax scan and carry no sign. std::from_chars rounds correctly for any
// length but reports overflow and underflow without a value; the magnitude
// tells which of the two it was.
float convert_exact(const char* first, const char* last, const Decimal& d) {
  float value = 0.0F;
  const auto result = std::from_chars(first, last, value, std::chars_format::general);
  if (result.ec == std::errc::result_out_of_range) {
    return d.leading_power >= 0 ? std::numeric_limits<float>::infinity() : 0.0F;
  }
  return value;
}

}  // namespace

const char* scan_i32(const char* p, const char* end, std::int32_t& out) {
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) {
    negative = *p == '-';
    ++p;
  }
  const char* digits = p;
  constexpr std::uint64_t beyond = std::uint64_t{1} << 31;  // |INT32_MIN|
  std::uint64_t value = 0;
  while (p < end && is_digit(*p)) {
    // Saturate just past the range so that any number of digits is safe.
    value = value * 10 + digit_value(*p);
    if (value > beyond) value = beyond + 1;
    ++p;
  }
  if (p == digits || value > (negative ? beyond : beyond - 1)) return nullptr;
  out = negative ? static_cast<std::int32_t>(-static_cast<std::int64_t>(value))
                 : static_cast<std::int32_t>(value);
  return p;
}

const char* scan_f32(const char* p, const char* end, float& out) {
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) {
    negative = *p == '-';
    ++p;
  }
  if (p < end && !is_digit(*p) && *p != '.') return scan_special(p, end, negative, out);

  const char* unsigned_start = p;
  Decimal d;
  int kept = 0;          // significant digits held in d.significand
  bool seen_nonzero = false;

  const char* integer_digits = p;
  while (p < end && is_digit(*p)) {
    const unsigned digit = digit_value(*p);
    if (seen_nonzero || digit != 0) {
      if (!seen_nonzero) {
        seen_nonzero = true;
        d.leading_power = -static_cast<std::int64_t>(p - integer_digits);  // fixed up below
      }
      if (kept < max_fast_digits) {
        d.significand = d.significand * 10 + digit;
        ++kept;
      } else {
        d.truncated = true;
        ++d.exponent;
      }
    }
    ++p;
  }
  const std::int64_t integer_count = p - integer_digits;
  if (seen_nonzero) d.leading_power += integer_count - 1;

  std::int64_t fraction_count = 0;
  if (p < end && *p == '.') {
    ++p;
    const char* fraction_digits = p;
    while (p < end && is_digit(*p)) {
      const unsigned digit = digit_value(*p);
      if (!seen_nonzero && digit != 0) {
        seen_nonzero = true;
        d.leading_power = -(p - fraction_digits) - 1;
      }
      if (seen_nonzero && kept >= max_fast_digits) {
        d.truncated = true;
      } else {
        // Leading zeros shift the point as any kept digit does.
        d.significand = d.significand * 10 + digit;
        if (seen_nonzero) ++kept;
        --d.exponent;
      }
      ++p;
    }
    fraction_count = p - fraction_digits;
  }
  if (integer_count + fraction_count == 0) return nullptr;

  if (p < end && lower_ascii(*p) == 'e') {
    ++p;
    bool exponent_negative = false;
    if (p < end && (*p == '+' || *p == '-')) {
      exponent_negative = *p == '-';
      ++p;
    }
    const char* exponent_digits = p;
    std::int64_t written = 0;
    while (p < end && is_digit(*p)) {
      if (written < exponent_cap) written = written * 10 + digit_value(*p);
      ++p;
    }
    if (p == exponent_digits) return nullptr;
    if (exponent_negative) written = -written;
    d.exponent += written;
    d.leading_power += written;
  }

  float magnitude = 0.0F;
  if (!seen_nonzero) {
    magnitude = 0.0F;  // a zero significand is zero whatever the exponent
  } else if (!convert_fast(d, magnitude)) {
    magnitude = convert_exact(unsigned_start, p, d);
  }
  // The sign applies last, so "-0" and "-1e-50" give negative zero.
  out = negative ? -magnitude : magnitude;
  return p;
}

Status parse_i32_required(std::optional<std::string_view> field, std::uint64_t line,
                          std::string_view path, std::string_view name, std::int32_t& out) {
  if (!field) return line_error(path, line, std::string("missing ").append(name));
  const char* end = field->data() + field->size();
  if (scan_i32(field->data(), end, out) != end) {
    return line_error(path, line, std::string("bad ").append(name));
  }
  return {};
}

bool parse_f32_field(std::string_view text, float& out) {
  const char* end = text.data() + text.size();
  return scan_f32(text.data(), end, out) == end;
}

}  // namespace loxbar
