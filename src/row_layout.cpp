#include "row_layout.h"

#include <bit>
#include <cstring>

#include "bytes.h"
#include "layout_kernels.h"
#include "numeric.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace loxbar {
namespace {

constexpr std::size_t min_layout_length = 16;
constexpr std::uint32_t budget_cap = 64;
// With no budget left, one row in this many is learned all the same, so a
// file whose rows begin to repeat late is still read by layouts.
constexpr std::uint32_t rows_per_retry = 1024;
// The longest numbers a layout takes: nine digits always fit a time field,
// nineteen a 64-bit significand.
constexpr unsigned max_time_digits = 9;
constexpr unsigned max_value_digits = 19;

// A row read by a layout earns budget for learning.
void earn(PartLayouts& layouts) {
  if (layouts.budget < budget_cap) ++layouts.budget;
}

// The slots in the order to try them: the one that matched last first. Only
// a slot that takes over from it is stamped, so the stamps keep the order of
// use and the slot in use is never the least recently used.
template <typename Try>
bool try_slots(PartLayouts& layouts, Try try_slot) {
  PartLayout& recent = layouts.slots[layouts.recent];
  if (recent.length != 0 && try_slot(recent)) {
    earn(layouts);
    return true;
  }
  for (std::size_t k = 1; k < layouts_per_part; ++k) {
    const std::size_t index = (layouts.recent + k) % layouts_per_part;
    PartLayout& slot = layouts.slots[index];
    if (slot.length != 0 && try_slot(slot)) {
      layouts.recent = index;
      slot.last_used = ++layouts.clock;
      earn(layouts);
      return true;
    }
  }
  return false;
}

std::uint64_t integer_digits_value(const NumberLayout& number, const char* part, const char* begin) {
  return digit_run_value(part + number.integer_end, number.integer_digits, begin);
}

// [sign] digits [. digits], the point closed up: the caller gives it the
// power -fraction_digits.
std::uint64_t significand_by_words(const NumberLayout& number, const char* part, const char* begin) {
  std::uint64_t value = integer_digits_value(number, part, begin);
  if (number.fraction_digits != 0) {
    value = value * powers_of_ten_u64[number.fraction_digits] +
            digit_run_value(part + number.end, number.fraction_digits, begin);
  }
  return value;
}

// Learns "[sign]digits[.digits]" at p, which must end at a separator or at
// `end`; time fields have no point.
const char* learn_number(const char* part, const char* p, const char* end, bool time_field,
                         NumberLayout& number) {
  number = {};
  number.start = static_cast<std::uint8_t>(p - part);
  if (p < end && (*p == '-' || *p == '+')) number.negative = *p++ == '-';
  const char* digits = p;
  while (p < end && is_digit(*p)) ++p;
  number.integer_end = static_cast<std::uint8_t>(p - part);
  number.integer_digits = static_cast<std::uint8_t>(p - digits);
  if (!time_field && p < end && *p == '.') {
    const char* fraction = ++p;
    while (p < end && is_digit(*p)) ++p;
    number.fraction_digits = static_cast<std::uint8_t>(p - fraction);
  }
  number.end = static_cast<std::uint8_t>(p - part);
  const unsigned total = number.integer_digits + number.fraction_digits;
  if (total == 0 || total > (time_field ? max_time_digits : max_value_digits)) return nullptr;
  if (p < end && !is_separator(*p)) return nullptr;
  const auto span = static_cast<std::size_t>(number.end - (number.integer_end - number.integer_digits));
  number.in_one_vector = span <= max_vector_digits;
  return p;
}

// A point takes the one byte between the integer and the fraction digits.
bool has_point(const NumberLayout& number) {
  return number.end - number.integer_end > number.fraction_digits;
}

// Lane i of the gathered vector holds the digit that stands 15 - i places
// from the number's end, not counting the point.
void learn_digit_gather(const NumberLayout& number, std::uint8_t* gather) {
  if (!number.in_one_vector) return;
  const unsigned digits = number.integer_digits + number.fraction_digits;
  const bool point = has_point(number);
  for (unsigned lane = 0; lane < max_vector_digits; ++lane) {
    const unsigned from_end = max_vector_digits - 1 - lane;
    const unsigned skip = point && from_end >= number.fraction_digits ? 1 : 0;
    gather[lane] = from_end < digits ? static_cast<std::uint8_t>(15 - from_end - skip) : no_digit;
  }
}

#if defined(__SIZEOF_INT128__)
void learn_point_closing(const NumberLayout& number, PointClosing& closing) {
  if (!number.in_one_vector) return;
  const unsigned digits = number.integer_digits + number.fraction_digits;
  Bytes16 nibbles = 0;
  for (unsigned byte = 0; byte < max_vector_digits; ++byte) nibbles = nibbles << 8 | 0x0F;
  const Bytes16 digit_values = nibbles & ~Bytes16{0} << (8U * (max_vector_digits - digits));
  Bytes16 above_point = ~Bytes16{0};  // all of it when there is no point
  Bytes16 below_point = 0;
  if (has_point(number)) {
    const unsigned point = max_vector_digits - 1U - number.fraction_digits;  // its byte in the sixteen
    above_point = point == 15 ? 0 : ~Bytes16{0} << (8U * (point + 1U));
    below_point = (Bytes16{1} << (8U * point)) - 1U;
  }
  closing.kept = above_point & digit_values;
  closing.moved_up = below_point << 8 & digit_values;
}
#endif

void learn_tail_gathers(PartLayout& slot) {
  slot.every_number_in_one_vector = true;
  slot.first_number_end = slot.numbers[0].end;
  for (std::size_t k = 0; k < values_per_row; ++k) {
#if defined(__SIZEOF_INT128__)
    learn_point_closing(slot.numbers[k], slot.point_closing[k]);
#endif
    slot.scalings[k] = double_power_of_ten(-static_cast<int>(slot.numbers[k].fraction_digits));
    slot.sign_bits[k] = slot.numbers[k].negative ? 0x80000000U : 0U;
    slot.every_number_in_one_vector &= slot.numbers[k].in_one_vector;
    learn_digit_gather(slot.numbers[k], slot.digit_gather[k]);
  }
  slot.scalings[values_per_row] = 1.0;  // the dummy that fills the last value's vector
}

// Time field k of at most four digits goes to bytes 4k .. 4k+3 of the
// gathered fields (4k-16 .. for fields 4 and 5), from the line's first 32
// bytes: each gather has one mask for either half of them.
void learn_time_gather(PartLayout& slot) {
  constexpr unsigned digits_per_field = 4;
  std::memset(slot.time_gather, no_digit, sizeof slot.time_gather);
  slot.time_fields_in_vectors = true;
  for (unsigned k = 0; k < time_fields_per_row; ++k) {
    const NumberLayout& number = slot.numbers[k];
    if (number.integer_digits > digits_per_field || number.integer_end > head_vector_reach) {
      slot.time_fields_in_vectors = false;
      return;
    }
    std::uint8_t(*masks)[16] = &slot.time_gather[k < 4 ? 0 : 2];
    for (unsigned from_end = 0; from_end < number.integer_digits; ++from_end) {
      const unsigned at = number.integer_end - 1U - from_end;
      const unsigned lane = (k % 4) * digits_per_field + digits_per_field - 1U - from_end;
      masks[at / 16][lane] = static_cast<std::uint8_t>(at % 16);
    }
  }
}

// The same fields as words: the eight bytes that end with each, loaded from
// the line's start when the field ends within its first eight bytes.
void learn_time_words(PartLayout& slot) {
  slot.time_fields_in_words = true;
  slot.time_fields_in_pairs = true;
  for (unsigned k = 0; k < time_fields_per_row; ++k) {
    const NumberLayout& number = slot.numbers[k];
    slot.time_fields_in_pairs &= number.integer_digits <= 4;
    if (number.integer_digits > 8) {
      slot.time_fields_in_words = false;
      return;
    }
    const unsigned ends_at = number.integer_end;
    slot.word_offsets[k] = static_cast<std::uint8_t>(ends_at >= 8 ? ends_at - 8 : 0);
    slot.word_shifts[k] = static_cast<std::uint8_t>(ends_at >= 8 ? 0 : 8 * (8 - ends_at));
    slot.word_digit_values[k] = low_nibbles & ~std::uint64_t{0} << (8U * (8U - number.integer_digits));
  }
}

// Learns `count` numbers one after another from the start of [part, end)
// into `layout`; returns the end of the last, or nullptr if one is not plain.
const char* learn_numbers(PartLayout& layout, std::size_t count, const char* part, const char* end,
                          bool time_fields) {
  const char* p = part;
  for (std::size_t k = 0; k < count && p != nullptr; ++k) {
    p = skip_separators(p, end);
    p = p < end ? learn_number(part, p, end, time_fields, layout.numbers[k]) : nullptr;
  }
  return p;
}

bool learnable_length(const char* part, const char* end) {
  const auto length = static_cast<std::size_t>(end - part);
  return words_are_little_endian && length >= min_layout_length && length <= max_layout_length;
}

// Whether to learn from the row just scanned: while the budget lasts, and
// then once every rows_per_retry rows.
bool wants_to_learn(PartLayouts& layouts) {
  if (layouts.budget != 0) {
    --layouts.budget;
    return true;
  }
  if (++layouts.rows_since_learning < rows_per_retry) return false;
  layouts.rows_since_learning = 0;
  return true;
}

// The slot to learn into: an empty one, else the least recently used.
PartLayout& victim(PartLayouts& layouts) {
  PartLayout* oldest = &layouts.slots[0];
  for (PartLayout& slot : layouts.slots) {
    if (slot.length == 0) return slot;
    if (slot.last_used < oldest->last_used) oldest = &slot;
  }
  return *oldest;
}

// Learns [part, end) as a part of `count` numbers into the victim slot.
template <typename Check>
void learn_part(PartLayouts& layouts, std::size_t count, const char* part, const char* end,
                bool time_fields, Check rest_is_valid) {
  if (!learnable_length(part, end) || !wants_to_learn(layouts)) return;
  PartLayout& slot = victim(layouts);
  slot.length = 0;
  const char* last = learn_numbers(slot, count, part, end, time_fields);
  if (last == nullptr || !rest_is_valid(last)) return;
  const auto length = static_cast<std::size_t>(end - part);
  for (std::size_t k = 0; k < length; ++k) {
    const bool digit = is_digit(part[k]);
    slot.pattern[k] = static_cast<unsigned char>(digit ? '0' : part[k]);
    slot.spread[k] = digit ? 9 : 0;
  }
  if (time_fields) {
    slot.negative_time_fields = false;
    for (std::size_t k = 0; k < count; ++k) slot.negative_time_fields |= slot.numbers[k].negative;
    learn_time_gather(slot);
    learn_time_words(slot);
  } else {
    learn_tail_gathers(slot);
  }
  slot.length = static_cast<std::uint32_t>(length);
  slot.last_used = ++layouts.clock;
}

LayoutKernels choose_kernels() {
  LayoutKernels kernels{tail_values_by_words, head_times_by_words, matches_by_vectors_of_16};
  choose_x86_kernels(kernels);
  return kernels;
}

// Chosen once, when the module is loaded; the choice never changes.
const LayoutKernels kernels = choose_kernels();

// Value k by the scanner, for the values the fast step declined.
void scan_value(const PartLayout& slot, const char* tail, std::size_t k, float* out) {
  const NumberLayout& number = slot.numbers[k];
  scan_f32(tail + number.start, tail + number.end, out[k]);
}

}  // namespace

// Sixteen bytes at a time; the last sixteen are compared ending at the end,
// overlapping. A byte's distance above its pattern byte, less its spread
// with saturation, is zero exactly when it matches.
bool matches_by_vectors_of_16(const char* part, const PartLayout& layout) {
  const std::size_t length = layout.length;
#if defined(__SSE2__)
  const auto load = [](const void* at) { return _mm_loadu_si128(static_cast<const __m128i*>(at)); };
  const auto beyond = [&](std::size_t offset) {
    return _mm_subs_epu8(_mm_sub_epi8(load(part + offset), load(layout.pattern + offset)), load(layout.spread + offset));
  };
  __m128i any = beyond(length - 16);
  for (std::size_t offset = 0; offset + 16 < length; offset += 16) any = _mm_or_si128(any, beyond(offset));
  return _mm_movemask_epi8(_mm_cmpeq_epi8(any, _mm_setzero_si128())) == 0xFFFF;
#else
  for (std::size_t i = 0; i < length; ++i) {
    if (static_cast<unsigned char>(static_cast<unsigned char>(part[i]) - layout.pattern[i]) > layout.spread[i]) return false;
  }
  return true;
#endif
}

bool values_fit_sixteen_bytes(const PartLayout& slot, const char* tail, const char* begin) {
  return slot.every_number_in_one_vector && tail - begin + slot.first_number_end >= 16;
}

std::uint32_t tail_values_by_words(const PartLayout& slot, const char* tail, const char* begin, float* out) {
  std::uint64_t significands[values_per_row];
#if defined(__SIZEOF_INT128__)
  if (values_fit_sixteen_bytes(slot, tail, begin)) {
    for (std::size_t k = 0; k < values_per_row; ++k) {
      const Bytes16 bytes = Bytes16{load8(tail + slot.numbers[k].end - 8)} << 64 | load8(tail + slot.numbers[k].end - 16);
      const PointClosing& closing = slot.point_closing[k];
      const Bytes16 closed = (bytes & closing.kept) | (bytes << 8 & closing.moved_up);
      significands[k] = eight_digits_value(static_cast<std::uint64_t>(closed)) * std::uint64_t{100000000} +
                        eight_digits_value(static_cast<std::uint64_t>(closed >> 64));
    }
  } else
#endif
  {
    for (std::size_t k = 0; k < values_per_row; ++k) significands[k] = significand_by_words(slot.numbers[k], tail, begin);
  }
  std::uint32_t declined = 0;
  for (std::size_t k = 0; k < values_per_row; ++k) {
    // A layout's powers lie within -19 .. 0.
    const int power = -static_cast<int>(slot.numbers[k].fraction_digits);
    declined |= static_cast<std::uint32_t>(!convert_fast_in_range(significands[k], power, slot.numbers[k].negative, out[k])) << k;
  }
  return declined;
}

void head_times_by_words(const PartLayout& slot, const char* begin, std::int32_t* time) {
  const auto word = [&](std::size_t k) {
    return load8(begin + slot.word_offsets[k]) << slot.word_shifts[k] & slot.word_digit_values[k];
  };
  if (slot.time_fields_in_pairs) {
    // The first field of a pair moved to the low four bytes, the second kept
    // in the high four: one word of two groups of four digits.
    for (std::size_t k = 0; k < time_fields_per_row; k += 2) {
      const std::uint64_t groups = four_digit_groups(word(k) >> 32 | word(k + 1));
      time[k] = static_cast<std::int32_t>(groups & 0xFFFFFFFFU);
      time[k + 1] = static_cast<std::int32_t>(groups >> 32);
    }
    return;
  }
  if (slot.time_fields_in_words) {
    for (std::size_t k = 0; k < time_fields_per_row; ++k) {
      time[k] = static_cast<std::int32_t>(eight_digits_value(word(k)));
    }
    return;
  }
  for (std::size_t k = 0; k < time_fields_per_row; ++k) {
    time[k] = static_cast<std::int32_t>(integer_digits_value(slot.numbers[k], begin, begin));
  }
}

const char* read_head_by_layout(PartLayouts& head, const char* begin, const char* end,
                                std::int32_t* time) {
  const char* tail = nullptr;
  const bool matched = try_slots(head, [&](const PartLayout& slot) {
    if (static_cast<std::size_t>(end - begin) < slot.length) return false;
    // Field 7 must end where it ended in the learned row.
    tail = begin + slot.length;
    if ((tail != end && !is_separator(*tail)) || !kernels.matches(begin, slot)) return false;
    if (static_cast<std::size_t>(end - begin) >= head_vector_reach) {
      kernels.head_times(slot, begin, time);
    } else {
      head_times_by_words(slot, begin, time);
    }
    if (slot.negative_time_fields) {
      for (std::size_t k = 0; k < time_fields_per_row; ++k) {
        if (slot.numbers[k].negative) time[k] = -time[k];
      }
    }
    return true;
  });
  return matched ? tail : nullptr;
}

bool read_tail_by_layout(PartLayouts& tail_layouts, const char* begin, const char* tail,
                         const char* end, float* out) {
  return try_slots(tail_layouts, [&](const PartLayout& slot) {
    if (static_cast<std::size_t>(end - tail) != slot.length || !kernels.matches(tail, slot)) return false;
    for (std::uint32_t declined = kernels.tail_values(slot, tail, begin, out); declined != 0; declined &= declined - 1) {
      scan_value(slot, tail, static_cast<std::size_t>(std::countr_zero(declined)), out);
    }
    return true;
  });
}

void offer_head(PartLayouts& head, const char* begin, const char* tail) {
  learn_part(head, time_fields_per_row, begin, tail, true,
             [&](const char* last) { return skip_separators(last, tail) < tail; });
}

void offer_tail(PartLayouts& tail_layouts, const char* tail, const char* end) {
  learn_part(tail_layouts, values_per_row, tail, end, false,
             [&](const char* last) { return skip_separators(last, end) == end; });
}

}  // namespace loxbar
