// The portable kernel set: bytes compared one at a time, digits read eight
// at a time from 64-bit words. It runs on any processor, and the vector sets
// fall back to it for layouts their vectors do not cover.
#include <cstddef>

#include "bytes.h"
#include "layout_kernels.h"
#include "numeric.h"
#include "test_hooks.h"

namespace loxbar {
namespace {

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

bool always() { return true; }

}  // namespace

// A byte's distance above its pattern byte is at most its spread exactly
// when it matches.
bool matches_by_bytes(const char* part, const BytePattern& bytes) {
  see(Seen::matched_by_bytes);
  for (std::size_t i = 0; i < bytes.length; ++i) {
    if (static_cast<unsigned char>(static_cast<unsigned char>(part[i]) - bytes.pattern[i]) > bytes.spread[i]) {
      return false;
    }
  }
  return true;
}

bool values_fit_windows(const TailLayout& layout, const char* tail, const char* begin) {
  return layout.every_value_in_one_window &&
         static_cast<std::size_t>(tail - begin) + layout.first_value_end >= layout_window;
}

std::uint32_t tail_values_by_words(const TailLayout& layout, const char* tail, const char* begin, float* out) {
  see(Seen::tail_by_words);
  std::uint64_t significands[values_per_row];
#if defined(__SIZEOF_INT128__)
  if (words_are_little_endian && values_fit_windows(layout, tail, begin)) {
    for (std::size_t k = 0; k < values_per_row; ++k) {
      const char* window_end = tail + layout.values[k].end;
      const Bytes16 bytes = Bytes16{load8(window_end - 8)} << 64 | load8(window_end - layout_window);
      const PointClosing& closing = layout.point_closing[k];
      const Bytes16 closed = (bytes & closing.kept) | (bytes << 8 & closing.moved_up);
      significands[k] = eight_digits_value(static_cast<std::uint64_t>(closed)) * powers_of_ten_u64[8] +
                        eight_digits_value(static_cast<std::uint64_t>(closed >> 64));
    }
  } else
#endif
  {
    for (std::size_t k = 0; k < values_per_row; ++k) significands[k] = significand_by_words(layout.values[k], tail, begin);
  }
  std::uint32_t declined = 0;
  for (std::size_t k = 0; k < values_per_row; ++k) {
    // A layout's powers lie within -19 .. 0.
    const int power = -static_cast<int>(layout.values[k].fraction_digits);
    declined |= static_cast<std::uint32_t>(!convert_fast_in_range(significands[k], power, layout.values[k].negative, out[k])) << k;
  }
  return declined;
}

void head_times_by_words(const HeadLayout& layout, const char* begin, std::int32_t* time) {
  see(Seen::head_by_words);
  const auto word = [&](std::size_t k) {
    return load8(begin + layout.word_offsets[k]) << layout.word_shifts[k] & layout.word_digit_values[k];
  };
  if (layout.fields_in_words) {
    time_fields_from_words(word, layout.fields_in_pairs, time);
    return;
  }
  for (std::size_t k = 0; k < time_fields_per_row; ++k) {
    time[k] = static_cast<std::int32_t>(integer_digits_value(layout.fields[k], begin, begin));
  }
}

const KernelSet portable_kernels{"portable", always, matches_by_bytes, head_times_by_words, tail_values_by_words,
                                   nullptr, nullptr, nullptr,
                                   {.digit_gathers = false, .point_closings = true}};

}  // namespace loxbar
