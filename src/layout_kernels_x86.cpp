// The x86 kernels: with SSSE3, a number's digits gathered, right-aligned, by
// one shuffle and summed by multiply-adds; with AVX2, layouts matched 32
// bytes at a time. Only the functions marked with a target attribute use
// these instructions; anything inlined from a header and emitted out
// of line here is compiled for the baseline, so no other code can pick up an
// SSSE3 copy of it.
#include "layout_kernels.h"

#if defined(__x86_64__) && defined(__GNUC__) && !defined(LOXBAR_BASELINE_ONLY)
#include <immintrin.h>

namespace loxbar {
namespace {

#define LOXBAR_SSSE3 __attribute__((target("ssse3")))
#define LOXBAR_AVX2 __attribute__((target("avx2")))

LOXBAR_SSSE3 __m128i load16(const void* at) { return _mm_loadu_si128(static_cast<const __m128i*>(at)); }

// Digit values (0 to 9 in each byte, most significant first) summed in
// groups of four: four 32-bit values.
LOXBAR_SSSE3 __m128i sum_groups_of_four(__m128i digits) {
  const __m128i tens = _mm_setr_epi8(10, 1, 10, 1, 10, 1, 10, 1, 10, 1, 10, 1, 10, 1, 10, 1);
  const __m128i hundreds = _mm_setr_epi16(100, 1, 100, 1, 100, 1, 100, 1);
  return _mm_madd_epi16(_mm_maddubs_epi16(digits, tens), hundreds);
}

LOXBAR_SSSE3 void tail_significands_ssse3(const PartLayout& slot, const char* tail, const char* begin,
                                          std::uint64_t* out) {
  if (!values_fit_sixteen_bytes(slot, tail, begin)) {
    tail_significands_by_words(slot, tail, begin, out);
    return;
  }
  const __m128i zeros = _mm_set1_epi8('0');
  const __m128i ten_thousands = _mm_setr_epi16(10000, 1, 10000, 1, 10000, 1, 10000, 1);
  for (std::size_t k = 0; k < values_per_row; ++k) {
    __m128i x = _mm_sub_epi8(load16(tail + slot.numbers[k].end - 16), zeros);
    x = sum_groups_of_four(_mm_shuffle_epi8(x, load16(slot.digit_gather[k])));
    x = _mm_madd_epi16(_mm_packs_epi32(x, x), ten_thousands);  // the upper and the lower eight digits
    const auto halves = static_cast<std::uint64_t>(_mm_cvtsi128_si64(x));
    out[k] = (halves & 0xFFFFFFFFU) * 100000000U + (halves >> 32);
  }
}

// Time fields gathered from the two halves of the line's first 32 bytes.
LOXBAR_SSSE3 __m128i gather_time_fields(__m128i low, __m128i high, const std::uint8_t (*masks)[16]) {
  return sum_groups_of_four(
      _mm_or_si128(_mm_shuffle_epi8(low, load16(masks[0])), _mm_shuffle_epi8(high, load16(masks[1]))));
}

LOXBAR_SSSE3 void head_times_ssse3(const PartLayout& slot, const char* begin, std::int32_t* time) {
  if (!slot.time_fields_in_vectors) {
    head_times_by_words(slot, begin, time);
    return;
  }
  const __m128i zeros = _mm_set1_epi8('0');
  const __m128i low = _mm_sub_epi8(load16(begin), zeros);
  const __m128i high = _mm_sub_epi8(load16(begin + 16), zeros);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(time), gather_time_fields(low, high, &slot.time_gather[0]));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(time + 4), gather_time_fields(low, high, &slot.time_gather[2]));
}

// Each 32 bytes must equal the learned ones, or be digits where those were;
// the last 32 are compared ending at the end, overlapping.
LOXBAR_AVX2 bool matches_by_vectors_of_32(const char* part, const PartLayout& layout) {
  const std::size_t length = layout.length;
  if (length < 32) return matches_by_vectors_of_16(part, layout);
  const __m256i zero = _mm256_set1_epi8('0'), nine = _mm256_set1_epi8(9);
  const auto at = [](const void* p) { return static_cast<const __m256i*>(p); };
  __m256i all = _mm256_set1_epi8(-1);
  for (std::size_t offset = 0;; offset += 32) {
    if (offset + 32 > length) offset = length - 32;
    const __m256i x = _mm256_loadu_si256(at(part + offset));
    const __m256i value = _mm256_sub_epi8(x, zero);
    const __m256i digit = _mm256_cmpeq_epi8(_mm256_min_epu8(value, nine), value);
    const __m256i equal = _mm256_cmpeq_epi8(x, _mm256_loadu_si256(at(layout.pattern + offset)));
    all = _mm256_and_si256(all, _mm256_or_si256(equal, _mm256_and_si256(digit, _mm256_loadu_si256(at(layout.digit_mask + offset)))));
    if (offset + 32 == length) break;
  }
  return _mm256_movemask_epi8(all) == -1;
}

}  // namespace

void choose_x86_kernels(LayoutKernels& kernels) {
  __builtin_cpu_init();
  if (__builtin_cpu_supports("ssse3")) {
    kernels.tail_significands = tail_significands_ssse3;
    kernels.head_times = head_times_ssse3;
  }
  if (__builtin_cpu_supports("avx2")) kernels.matches = matches_by_vectors_of_32;
}

}  // namespace loxbar

#else

namespace loxbar {
void choose_x86_kernels(LayoutKernels&) {}
}  // namespace loxbar

#endif
