// What the x86-64 kernel sets share: the vector steps they are built from,
// inlined into each set's kernels, and the kernels one set lends another.
//
// Every x86 unit is compiled for the x86-64 baseline; a function that uses
// later instructions says so by a target attribute, and the helpers here are
// local to each unit and always inlined, so no unit can pick up another's
// SSSE3 or AVX2 copy of shared code.
#pragma once

#if defined(__x86_64__)

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "layout_kernels.h"
#include "numeric.h"
#include "test_hooks.h"

#define LOXBAR_INLINE inline __attribute__((always_inline))
#define LOXBAR_SSSE3 __attribute__((target("ssse3")))
// Every processor with AVX2 has BMI1, BMI2 and POPCNT too, and the AVX2
// set checks for all four: its bit scans, counts and shifts are one
// instruction each.
#define LOXBAR_AVX2 __attribute__((target("avx2,bmi,bmi2,popcnt")))

namespace loxbar {

// Lent by the SSE2 set to the SSSE3 one, and by the SSSE3 set to the AVX2 one.
bool matches_by_vectors_of_16(const char* part, const BytePattern& bytes);
std::uint32_t tail_values_sse2(const TailLayout& layout, const char* tail, const char* begin, float* out);
LOXBAR_SSSE3 void head_times_ssse3(const HeadLayout& layout, const char* begin, std::int32_t* time);

namespace {

LOXBAR_INLINE __m128i load16(const void* at) { return _mm_loadu_si128(static_cast<const __m128i*>(at)); }

// The start of value k's window, which holds its digits and point.
LOXBAR_INLINE const char* value_window(const TailLayout& layout, const char* tail, std::size_t k) {
  return tail + layout.values[k].end - layout_window;
}

// near_float_halfway on four 32-bit words, each the low half of a double:
// all ones in the lanes whose double is near a float halfway point. The
// unsigned comparison is made signed by moving both sides down by 2^31.
LOXBAR_INLINE __m128i near_halfway(__m128i low_halves) {
  constexpr std::uint32_t shift = 0x80000000U;
  const __m128i low = _mm_and_si128(low_halves, _mm_set1_epi32(static_cast<int>(float_halfway_mask)));
  const __m128i from_window =
      _mm_sub_epi32(low, _mm_set1_epi32(static_cast<int>(float_halfway_bits - fast_step_error_ulps + shift)));
  return _mm_cmplt_epi32(from_window, _mm_set1_epi32(static_cast<int>(2 * fast_step_error_ulps + 1 + shift)));
}

// The weights that join two neighbouring groups of four digits, packed to
// 16 bits each, into eight: the first by 10000, the second by 1, as one
// 32-bit lane for a multiply-add.
inline constexpr int group_pair_weights = 1 << 16 | 10000;

// Two values' digit groups (four 32-bit lanes each, the most significant
// first) joined into their upper and lower eight digits: [upper a, lower a,
// upper b, lower b].
LOXBAR_INLINE __m128i upper_and_lower_halves(__m128i groups_a, __m128i groups_b) {
  return _mm_madd_epi16(_mm_packs_epi32(groups_a, groups_b), _mm_set1_epi32(group_pair_weights));
}

// The weights that sum digits in groups of four: a pair's tens and ones,
// then a pair of pairs' hundreds and ones.
LOXBAR_INLINE __m128i pair_weights() { return _mm_setr_epi8(10, 1, 10, 1, 10, 1, 10, 1, 10, 1, 10, 1, 10, 1, 10, 1); }
LOXBAR_INLINE __m128i pair_of_pairs_weights() { return _mm_setr_epi16(100, 1, 100, 1, 100, 1, 100, 1); }

// Digit values (0 to 9 in each byte, most significant first) summed in
// groups of four: four 32-bit values.
LOXBAR_SSSE3 LOXBAR_INLINE __m128i sum_groups_of_four(__m128i digits) {
  return _mm_madd_epi16(_mm_maddubs_epi16(digits, pair_weights()), pair_of_pairs_weights());
}

// With SSSE3: value k's digits gathered, right-aligned, by one shuffle.
LOXBAR_SSSE3 LOXBAR_INLINE __m128i digit_groups_ssse3(const TailLayout& layout, const char* tail, std::size_t k) {
  const __m128i digits = _mm_sub_epi8(load16(value_window(layout, tail, k)), _mm_set1_epi8('0'));
  return sum_groups_of_four(_mm_shuffle_epi8(digits, load16(layout.digit_gather[k])));
}

}  // namespace
}  // namespace loxbar

#endif  // __x86_64__
