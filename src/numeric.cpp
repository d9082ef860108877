// The number scanners of numeric.h: the syntax scan into a Decimal, the
// exact fast step, and the exact conversion for what the fast step cannot
// decide.
#include "numeric.h"

#include <charconv>
#include <limits>
#include <string_view>

#include "bytes.h"
#include "test_hooks.h"

namespace loxbar {
namespace {

constexpr char lower_ascii(char c) { return static_cast<char>(c | 0x20); }

// Exponent digits stop counting here: a larger exponent cannot change a
// result short of a text with hundreds of millions of digits.
constexpr std::int64_t exponent_cap = std::int64_t{1} << 28;

constexpr std::int64_t max_kept_digits = max_u64_decimal_digits;

constexpr std::uint32_t quiet_nan_bits = 0x7FC00000U;
constexpr std::uint32_t infinity_bits = 0x7F800000U;

// Reads one optional sign.
[[gnu::always_inline]] inline const char* scan_sign(const char* p, const char* end, bool& negative) {
  const char c = p < end ? *p : '\0';
  negative = c == '-';
  return p + static_cast<int>(is_sign(c));
}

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
    bits = infinity_bits;
    p += 8;
  } else if (matches_word(p, end, "inf")) {
    bits = infinity_bits;
    p += 3;
  } else if (matches_word(p, end, "nan")) {
    bits = quiet_nan_bits;
    p += 3;
  } else {
    return nullptr;
  }
  out = with_sign(std::bit_cast<float>(bits), negative);
  return p;
}

// What the syntax scan learns of a number: its value is significand *
// 10^power, the point closed up. Past 19 written digits the significand may
// have wrapped around. How it was written is kept for WrittenNumber; where
// nobody asks, the compiler drops it.
struct Decimal {
  std::uint64_t significand = 0;
  std::int64_t power = 0;
  std::int64_t written_digits = 0;
  std::int64_t fraction_digits = 0;
  bool point = false;
  bool exponent = false;
};

// The digits from p, with the point left out, after any leading zeros.
std::int64_t count_significant_digits(const char* p, const char* end) {
  while (p < end && (*p == '0' || *p == '.')) ++p;
  std::int64_t count = 0;
  for (; p < end; ++p) count += is_digit(*p) ? 1 : 0;
  return count;
}

// A run of digits from p, byte by byte, each appended to `value`.
const char* append_digit_bytes(const char* p, const char* end, std::uint64_t& value) {
  for (; p < end && is_digit(*p); ++p) value = value * 10 + digit_value(*p);
  return p;
}

// A run of fraction digits from p, each appended to `value`, wrapping past
// 2^64 as digit by digit would. While eight bytes remain before `end`, a
// word's leading digits are counted and joined at once, with no branch on
// how many there are: fractions are where lengths vary most from number to
// number (up to 17 digits in a float written as its shortest double), and a
// loop that stops after a varying number of digits mispredicts. Two shifts
// by 32 - 4 * count make the shift of 64 an empty run needs. The integer
// digits, fewer and of steadier counts, stay a byte loop.
[[gnu::always_inline]] inline const char* scan_fraction_digits(const char* p, const char* end, std::uint64_t& value) {
  if constexpr (words_are_little_endian) {
    while (end - p >= 8) {
      const std::uint64_t word = load8(p);
      const unsigned count = leading_digit_count(word);
      const unsigned shift = 32 - 4 * count;
      value = value * powers_of_ten_u64[count] + eight_digits_value((word & low_nibbles) << shift << shift);
      p += count;
      if (count < 8) return p;
    }
  }
  return append_digit_bytes(p, end, value);
}

// Integer digits, then an optional point and fraction digits; at least one
// digit in all. Returns the position after them, or nullptr. Every digit is
// added to the significand; leading zeros leave it at zero, so it is exact
// up to 19 significant digits however many zeros lead.
[[gnu::always_inline]] inline const char* scan_significand(const char* p, const char* end, Decimal& d) {
  const char* start = p;
  std::uint64_t value = 0;
  p = append_digit_bytes(p, end, value);
  const auto integer_digits = p - start;
  std::ptrdiff_t fraction_digits = 0;
  d.point = p < end && *p == '.';
  if (d.point) {
    const char* fraction = ++p;
    p = scan_fraction_digits(p, end, value);
    fraction_digits = p - fraction;
  }
  if (integer_digits + fraction_digits == 0) return nullptr;
  d.significand = value;
  d.power = -fraction_digits;
  d.written_digits = integer_digits + fraction_digits;
  d.fraction_digits = fraction_digits;
  return p;
}

// An optional exponent: 'e' or 'E', an optional sign, one or more digits.
[[gnu::always_inline]] inline const char* scan_exponent(const char* p, const char* end, Decimal& d) {
  if (p == end || lower_ascii(*p) != 'e') return p;
  bool negative = false;
  p = scan_sign(p + 1, end, negative);
  const char* digits = p;
  std::int64_t written = 0;
  for (; p < end && is_digit(*p); ++p) {
    if (written < exponent_cap) written = written * 10 + digit_value(*p);
  }
  if (p == digits) return nullptr;
  d.exponent = true;
  d.power += negative ? -written : written;
  return p;
}

// The number of decimal digits of a non-zero value.
std::int64_t decimal_digits(std::uint64_t value) {
  std::int64_t digits = 0;
  for (; value != 0; value /= 10) ++digits;
  return digits;
}

// The exact conversion, for long, huge or tiny numbers, its value signed at
// `out`; returns `last`. The bytes have passed the syntax scan and carry no
// sign; `leading_power` is the power of ten of the first significant digit.
// std::from_chars rounds correctly for any length but reports overflow and
// underflow without a value; the magnitude tells which of the two it was.
[[gnu::noinline]] const char* convert_exact(const char* first, const char* last, std::int64_t leading_power,
                                            bool negative, float& out) {
  float value = 0.0F;
  const auto result = std::from_chars(first, last, value, std::chars_format::general);
  if (result.ec == std::errc::result_out_of_range) {
    value = leading_power >= 0 ? std::numeric_limits<float>::infinity() : 0.0F;
  }
  // The sign applies last, so "-1e-50" gives negative zero.
  out = with_sign(value, negative);
  return last;
}

// A number of at most 19 significant digits, scanned from first to last:
// the fast step, else the exact conversion. The slow paths are calls that
// end the scan, so that the fast path keeps nothing across a call.
[[gnu::always_inline]] inline const char* convert_scanned(const char* first, const char* last, std::uint64_t significand,
                                                          std::int64_t power, bool negative, float& out) {
  if (significand == 0) {
    out = with_sign(0.0F, negative);  // a zero significand is zero whatever the exponent
    return last;
  }
  if (power_in_fast_range(power) && convert_fast_in_range(significand, static_cast<int>(power), negative, out)) {
    return last;
  }
  return convert_exact(first, last, decimal_digits(significand) - 1 + power, negative, out);
}

// A number of more than 19 written digits, from first to last, scanned
// again: leading zeros may leave few enough significant digits for the
// fast step; otherwise the significand may have wrapped and only the exact
// conversion can be used.
[[gnu::noinline]] const char* convert_long(const char* first, const char* last, bool negative, float& out) {
  Decimal d;
  const char* digits_end = scan_significand(first, last, d);
  scan_exponent(digits_end, last, d);
  const std::int64_t significant_digits = count_significant_digits(first, digits_end);
  if (significant_digits <= max_kept_digits) {
    return convert_scanned(first, last, d.significand, d.power, negative, out);
  }
  return convert_exact(first, last, significant_digits - 1 + d.power, negative, out);
}

// A scanned number's conversion: the fast step where it can decide, else
// the exact conversion.
[[gnu::always_inline]] inline const char* convert_decimal(const char* unsigned_start, const char* last, const Decimal& d,
                                                          bool negative, float& out) {
  if (d.written_digits > max_kept_digits) return convert_long(unsigned_start, last, negative, out);
  return convert_scanned(unsigned_start, last, d.significand, d.power, negative, out);
}

// [sign] digits: the value saturates just past the range, so that any number
// of digits is safe.
template <bool report>
const char* scan_i32_as(const char* p, const char* end, std::int32_t& out, WrittenNumber* written) {
  const char* start = p;
  bool negative = false;
  p = scan_sign(p, end, negative);
  const char* digits = p;
  constexpr std::uint64_t beyond = std::uint64_t{1} << 31;  // |INT32_MIN|
  std::uint64_t value = 0;
  for (; p < end && is_digit(*p); ++p) {
    value = value * 10 + digit_value(*p);
    if (value > beyond) value = beyond + 1;
  }
  if (p == digits || value > (negative ? beyond : beyond - 1)) return nullptr;
  out = negative ? static_cast<std::int32_t>(-static_cast<std::int64_t>(value))
                 : static_cast<std::int32_t>(value);
  if constexpr (report) {
    *written = {start, p, static_cast<std::uint32_t>(p - digits), 0, digits != start, negative, false, true};
  }
  return p;
}

template <bool report>
[[gnu::always_inline]] inline const char* scan_f32_as(const char* p, const char* end, float& out,
                                                      WrittenNumber* written) {
  const char* start = p;
  bool negative = false;
  p = scan_sign(p, end, negative);
  const char* unsigned_start = p;
  Decimal d;
  // With no digit at all it can only be a word; trying the digits first
  // spares every number a test of its first byte.
  p = scan_significand(p, end, d);
  if (p == nullptr) {
    p = scan_special(unsigned_start, end, negative, out);
    if constexpr (report) *written = {start, p, 0, 0, unsigned_start != start, negative, false, false};
    return p;
  }
  p = scan_exponent(p, end, d);
  if (p == nullptr) return nullptr;
  if constexpr (report) {
    const auto fraction_digits = static_cast<std::uint32_t>(d.fraction_digits);
    *written = {start, p, static_cast<std::uint32_t>(d.written_digits) - fraction_digits, fraction_digits,
                unsigned_start != start, negative, d.point, !d.exponent};
  }
  return convert_decimal(unsigned_start, p, d, negative, out);
}

// What a field's usual shape leaves, out of line and by the general scan's
// code: a value the fast step leaves undecided, and a field scanned again
// from its start. The scanned parts come as values, so that the caller
// keeps nothing in memory for them.
[[gnu::noinline]] const char* convert_apart(const char* unsigned_start, const char* last, std::uint64_t significand,
                                            std::int64_t power, bool negative, float& out) {
  return convert_scanned(unsigned_start, last, significand, power, negative, out);
}

[[gnu::noinline]] const char* scan_f32_apart(const char* p, const char* end, float& out) {
  return scan_f32_as<false>(p, end, out, nullptr);
}

// One value of a run of fields, `p` before `end`, by the general scan's
// parts without its tests for rare shapes. The usual shape (an optional
// sign, digits with at most one point among them, up to 19 digits) goes
// straight to the fast step: a zero significand needs no test of its own,
// since the fast step gives it exactly, and without an exponent the power
// is in the fast step's range. An exponent is read inline too, as it is
// common in some files. A field without digits after the sign (a word, no
// number) or with more than 19 is scanned again from its start.
[[gnu::always_inline]] inline const char* scan_field_value(const char* p, const char* end, float& out) {
  bool negative = false;
  const char* unsigned_start = scan_sign(p, end, negative);
  Decimal d;
  const char* stop = scan_significand(unsigned_start, end, d);
  if (stop == nullptr || d.written_digits > max_kept_digits) return scan_f32_apart(p, end, out);
  if (stop != end && lower_ascii(*stop) == 'e') {
    stop = scan_exponent(stop, end, d);
    if (stop == nullptr) return nullptr;
    return convert_scanned(unsigned_start, stop, d.significand, d.power, negative, out);
  }
  if (!convert_fast_in_range(d.significand, static_cast<int>(d.power), negative, out)) {
    return convert_apart(unsigned_start, stop, d.significand, d.power, negative, out);
  }
  see(Seen::value_by_plain_scan);
  return stop;
}

}  // namespace

// One loop for the whole run, its own function so that the cursor, the end
// and the output stay in registers.
[[gnu::noinline]] const char* scan_f32_fields(const char* p, const char* end, std::size_t count, float* out,
                                              std::size_t& read) {
  float* const first = out;
  float* const last = out + count;
  p = skip_separators(p, end);
  for (; out != last && p != end; ++out) {
    const char* stop = scan_field_value(p, end, *out);
    if (stop == nullptr || (stop != end && !is_separator(*stop))) break;
    // The byte at `stop` is known to be a separator unless it is the end.
    p = stop == end ? end : skip_separators(stop + 1, end);
  }
  read = static_cast<std::size_t>(out - first);
  return p;
}

const char* scan_i32(const char* p, const char* end, std::int32_t& out) {
  return scan_i32_as<false>(p, end, out, nullptr);
}

const char* scan_i32(const char* p, const char* end, std::int32_t& out, WrittenNumber& written) {
  return scan_i32_as<true>(p, end, out, &written);
}

const char* scan_f32(const char* p, const char* end, float& out) { return scan_f32_as<false>(p, end, out, nullptr); }

const char* scan_f32(const char* p, const char* end, float& out, WrittenNumber& written) {
  return scan_f32_as<true>(p, end, out, &written);
}

}  // namespace loxbar
