#include "row_layout.h"

#include "fast_scan.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace loxbar {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Whether [part, part + length) matches the learned bytes, sixteen at a
// time; the last sixteen are compared ending at the end, overlapping.
template <std::size_t count>
bool matches_pattern(const char* part, const PartLayout<count>& layout) {
  const std::size_t length = layout.length;
#if defined(__SSE2__)
  const __m128i zero = _mm_set1_epi8('0'), nine = _mm_set1_epi8(9);
  const auto load = [](const char* at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  };
  const auto same16 = [&](std::size_t offset) {
    const __m128i x = load(part + offset);
    const __m128i digit_value = _mm_sub_epi8(x, zero);
    const __m128i digit = _mm_cmpeq_epi8(_mm_min_epu8(digit_value, nine), digit_value);
    const __m128i equal = _mm_cmpeq_epi8(x, load(layout.pattern + offset));
    return _mm_or_si128(equal, _mm_and_si128(digit, load(layout.digit_mask + offset)));
  };
  __m128i all = _mm_set1_epi8(-1);
  std::size_t offset = 0;
  for (; offset + 16 <= length; offset += 16) all = _mm_and_si128(all, same16(offset));
  if (offset != length) all = _mm_and_si128(all, same16(length - 16));
  return _mm_movemask_epi8(all) == 0xFFFF;
#else
  for (std::size_t i = 0; i < length; ++i) {
    if (part[i] != layout.pattern[i] && !(layout.digit_mask[i] != 0 && is_digit(part[i]))) {
      return false;
    }
  }
  return true;
#endif
}

// Learns one number "[-]digits[.digits]" of one to eight digits (integers:
// one to seven, no point) at p, which must end at a separator or at `end`.
const char* learn_number(const char* part, const char* p, const char* end, bool integer,
                         NumberLayout& number) {
  number = {};
  if (p < end && *p == '-') {
    number.negative = true;
    ++p;
  }
  number.start = static_cast<std::uint8_t>(p - part);
  const char* digits = p;
  while (p < end && is_digit(*p)) ++p;
  const auto integer_digits = static_cast<std::size_t>(p - digits);
  std::size_t fraction_digits = 0;
  if (!integer && p < end && *p == '.') {
    number.has_point = true;
    const char* fraction = ++p;
    while (p < end && is_digit(*p)) ++p;
    fraction_digits = static_cast<std::size_t>(p - fraction);
  }
  const std::size_t total = integer_digits + fraction_digits;
  if (total == 0 || total > (integer ? 7U : 8U) || (p < end && !is_separator(*p))) return nullptr;
  number.integer_digits = static_cast<std::uint8_t>(integer_digits);
  number.fraction_digits = static_cast<std::uint8_t>(fraction_digits);
  return p;
}

template <std::size_t count>
void store_pattern(PartLayout<count>& layout, const char* part, std::size_t length) {
  for (std::size_t k = 0; k < length; ++k) {
    layout.pattern[k] = part[k];
    layout.digit_mask[k] = is_digit(part[k]) ? '\xFF' : '\0';
  }
  for (NumberLayout& number : layout.numbers) {
    const std::size_t last_load = number.start + (number.has_point ? number.integer_digits + 1U : 0U);
    number.within_part = last_load + 8 <= length;
  }
  layout.length = static_cast<std::uint32_t>(length);
  layout.valid = true;
}

bool learnable_length(std::size_t length) { return length >= 16 && length <= max_layout_length; }

// Learns the layout's numbers, one after another from the start of the part
// [part, end); returns the end of the last, or nullptr if one is not plain.
template <std::size_t count>
const char* learn_numbers(PartLayout<count>& layout, const char* part, const char* end,
                          bool integers) {
  layout.valid = false;
  // The conversions read words as little-endian byte strings.
  if (!fast::enabled || !learnable_length(static_cast<std::size_t>(end - part))) return nullptr;
  const char* p = part;
  for (NumberLayout& number : layout.numbers) {
    p = fast::skip_separators(p, end);
    p = p < end ? learn_number(part, p, end, integers, number) : nullptr;
    if (p == nullptr) return nullptr;
  }
  return p;
}

// The digit bytes of the number a layout describes, the point closed up.
inline std::uint64_t digits_at(const NumberLayout& number, const char* part, const char* begin,
                               const char* end) {
  const char* at = part + number.start;
  const char* after_point = at + number.integer_digits + 1;
  if (number.within_part) {
    const std::uint64_t word = fast::load8(at);
    return number.has_point ? fast::close_point(word, number.integer_digits, fast::load8(after_point))
                            : word;
  }
  const std::uint64_t word = fast::load8_until(at, begin, end);
  if (!number.has_point) return word;
  return fast::close_point(word, number.integer_digits, fast::load8_until(after_point, begin, end));
}

}  // namespace

void learn_head_layout(PartLayout<6>& head, const char* begin, const char* tail) {
  // Field 7 is whatever follows the time fields up to `tail`; the pattern
  // keeps its bytes.
  if (learn_numbers(head, begin, tail, true) != nullptr) {
    store_pattern(head, begin, static_cast<std::size_t>(tail - begin));
  }
}

void learn_tail_layout(PartLayout<values_per_row>& layout, const char* tail, const char* end) {
  const char* last = learn_numbers(layout, tail, end, false);
  if (last != nullptr && fast::skip_separators(last, end) == end) {
    store_pattern(layout, tail, static_cast<std::size_t>(end - tail));
  }
}

const char* read_head_by_layout(const PartLayout<6>& head, const char* begin, const char* end,
                                std::int32_t* time) {
  if (static_cast<std::size_t>(end - begin) < head.length) return nullptr;
  const char* tail = begin + head.length;
  // Field 7 must end where it ended in the learned row.
  if ((tail != end && !is_separator(*tail)) || !matches_pattern(begin, head)) return nullptr;
  for (std::size_t k = 0; k < 6; ++k) {
    const NumberLayout& number = head.numbers[k];
    const auto value = static_cast<std::int32_t>(
        fast::digits_value(digits_at(number, begin, begin, end), number.integer_digits));
    time[k] = number.negative ? -value : value;
  }
  return tail;
}

bool read_tail_by_layout(const PartLayout<values_per_row>& layout, const char* begin,
                         const char* tail, const char* end, float* out) {
  if (static_cast<std::size_t>(end - tail) != layout.length || !matches_pattern(tail, layout)) {
    return false;
  }
  for (std::size_t k = 0; k < values_per_row; ++k) {
    const NumberLayout& number = layout.numbers[k];
    const unsigned digits = number.integer_digits + number.fraction_digits;
    if (!fast::convert_short(digits_at(number, tail, begin, end), digits, number.fraction_digits,
                             number.negative, out[k])) {
      return false;
    }
  }
  return true;
}

}  // namespace loxbar
