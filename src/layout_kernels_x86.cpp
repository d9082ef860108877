// The x86 kernels. The x86-64 baseline has SSE2, so every x86-64 gets the
// vector tail kernel: each value's sixteen bytes have the point closed up by
// masks and a byte shift, their digits are summed by multiply-adds, and the
// values are converted two at a time. With SSSE3 the time fields are
// gathered by shuffles. With AVX2 the tail's digits are gathered by one
// shuffle per value and converted four at a time, and layouts are matched
// 32 bytes at a time.
//
// Only the functions marked with a target attribute use these later
// instructions. This unit is compiled for the baseline, so anything inlined
// from a header and emitted out of line here is baseline code, and no other
// unit can pick up an SSSE3 or AVX2 copy of it.
#include "layout_kernels.h"

#include "numeric.h"

#if defined(__x86_64__) && defined(__GNUC__) && !defined(LOXBAR_PORTABLE_ONLY)
#include <immintrin.h>

namespace loxbar {
namespace {

#define LOXBAR_INLINE inline __attribute__((always_inline))

LOXBAR_INLINE __m128i load16(const void* at) { return _mm_loadu_si128(static_cast<const __m128i*>(at)); }

// The end of value k's sixteen bytes, which hold its digits and point.
LOXBAR_INLINE const char* value_bytes(const PartLayout& slot, const char* tail, std::size_t k) {
  return tail + slot.numbers[k].end - 16;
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

// Two values' digit groups (four 32-bit lanes each, the most significant
// first) joined into their upper and lower eight digits: [upper a, lower a,
// upper b, lower b].
LOXBAR_INLINE __m128i upper_and_lower_halves(__m128i groups_a, __m128i groups_b) {
  return _mm_madd_epi16(_mm_packs_epi32(groups_a, groups_b), _mm_setr_epi16(10000, 1, 10000, 1, 10000, 1, 10000, 1));
}

// Values k and k + 1 from their digits summed in groups of four (four 32-bit
// lanes each, the most significant first): the fast step of
// convert_fast_in_range two at a time, with the same error bound and
// halfway test. The significand is joined from its upper and lower eight
// digits in double precision: the product by 10^8 is exact, and only the sum
// rounds, as the scalar step's conversion of a 64-bit significand does.
// Returns the two floats, signed, in the low lanes, and in `near` bit 0 for
// value k and bit 2 for value k + 1 when it must be scanned.
LOXBAR_INLINE __m128 convert_two(const PartLayout& slot, std::size_t k, __m128i groups_k, __m128i groups_next,
                                 std::uint32_t& near) {
  // The uppers before the lowers.
  const __m128i ordered = _mm_shuffle_epi32(upper_and_lower_halves(groups_k, groups_next), _MM_SHUFFLE(3, 1, 2, 0));
  const __m128d upper = _mm_cvtepi32_pd(ordered);
  const __m128d lower = _mm_cvtepi32_pd(_mm_unpackhi_epi64(ordered, ordered));
  const __m128d significands = _mm_add_pd(_mm_mul_pd(upper, _mm_set1_pd(1e8)), lower);
  const __m128d value = _mm_mul_pd(significands, _mm_load_pd(&slot.scalings[k]));

  // Lanes 0 and 2 are the two doubles' low halves.
  near = static_cast<std::uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(near_halfway(_mm_castpd_si128(value))))) & 5U;

  const __m128 signs = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&slot.sign_bits[k])));
  return _mm_xor_ps(_mm_cvtpd_ps(value), signs);
}

// The eleven values, two at a time, from their digit groups; the last is
// converted beside a copy of itself. The values to scan are collected as
// bit 2k for value k, and gathered into bit k only in the rare row that has
// one.
LOXBAR_INLINE std::uint32_t values_from_groups(const PartLayout& slot, const __m128i* groups, float* out) {
  std::uint32_t spread = 0;
  for (std::size_t k = 0; k + 1 < values_per_row; k += 2) {
    std::uint32_t near = 0;
    _mm_storel_pi(reinterpret_cast<__m64*>(out + k), convert_two(slot, k, groups[k], groups[k + 1], near));
    spread |= near << (2 * k);
  }
  constexpr std::size_t last = values_per_row - 1;
  std::uint32_t near = 0;
  _mm_store_ss(out + last, convert_two(slot, last, groups[last], groups[last], near));
  spread |= (near & 1U) << (2 * last);
  if (spread == 0) return 0;
  std::uint32_t declined = 0;
  for (std::size_t k = 0; k < values_per_row; ++k) declined |= (spread >> (2 * k) & 1U) << k;
  return declined;
}

// The x86-64 baseline: the point closed up by masks and a one-byte shift,
// the digits summed by 16-bit multiplies.
LOXBAR_INLINE __m128i digit_groups_sse2(const PartLayout& slot, const char* tail, std::size_t k) {
  const __m128i bytes = load16(value_bytes(slot, tail, k));
  const PointClosing& closing = slot.point_closing[k];
  const auto mask = [](const Bytes16& m) { return _mm_load_si128(reinterpret_cast<const __m128i*>(&m)); };
  const __m128i digits = _mm_or_si128(_mm_and_si128(bytes, mask(closing.kept)),
                                      _mm_and_si128(_mm_slli_si128(bytes, 1), mask(closing.moved_up)));
  // Each 16-bit lane holds two digits, the more significant in its low byte:
  // the four digits of a group are the low and high bytes of two lanes.
  const __m128i first = _mm_and_si128(digits, _mm_set1_epi16(0xFF));
  const __m128i second = _mm_srli_epi16(digits, 8);
  return _mm_add_epi32(_mm_madd_epi16(first, _mm_setr_epi16(1000, 10, 1000, 10, 1000, 10, 1000, 10)),
                       _mm_madd_epi16(second, _mm_setr_epi16(100, 1, 100, 1, 100, 1, 100, 1)));
}

std::uint32_t tail_values_sse2(const PartLayout& slot, const char* tail, const char* begin, float* out) {
  if (!values_fit_sixteen_bytes(slot, tail, begin)) return tail_values_by_words(slot, tail, begin, out);
  __m128i groups[values_per_row];
  for (std::size_t k = 0; k < values_per_row; ++k) groups[k] = digit_groups_sse2(slot, tail, k);
  return values_from_groups(slot, groups, out);
}

#if !defined(LOXBAR_BASELINE_ONLY)
#define LOXBAR_SSSE3 __attribute__((target("ssse3")))
#define LOXBAR_AVX2 __attribute__((target("avx2")))

// Digit values (0 to 9 in each byte, most significant first) summed in
// groups of four: four 32-bit values.
LOXBAR_SSSE3 LOXBAR_INLINE __m128i sum_groups_of_four(__m128i digits) {
  const __m128i tens = _mm_setr_epi8(10, 1, 10, 1, 10, 1, 10, 1, 10, 1, 10, 1, 10, 1, 10, 1);
  const __m128i hundreds = _mm_setr_epi16(100, 1, 100, 1, 100, 1, 100, 1);
  return _mm_madd_epi16(_mm_maddubs_epi16(digits, tens), hundreds);
}

// With SSSE3: the digits gathered, right-aligned, by one shuffle.
LOXBAR_SSSE3 LOXBAR_INLINE __m128i digit_groups_ssse3(const PartLayout& slot, const char* tail, std::size_t k) {
  const __m128i digits = _mm_sub_epi8(load16(value_bytes(slot, tail, k)), _mm_set1_epi8('0'));
  return sum_groups_of_four(_mm_shuffle_epi8(digits, load16(slot.digit_gather[k])));
}

// With AVX2: values k .. k + 3 by the same fast step as convert_two, four
// doubles per operation. Returns the four floats, signed, and in `near` bit
// i for value k + i when it must be scanned.
LOXBAR_AVX2 LOXBAR_INLINE __m128 convert_four(const PartLayout& slot, std::size_t k, const __m128i* groups,
                                              unsigned& near) {
  // The halves of values k and k+1, then of k+2 and k+3; then the four
  // uppers and the four lowers.
  const __m128 first = _mm_castsi128_ps(upper_and_lower_halves(groups[0], groups[1]));
  const __m128 second = _mm_castsi128_ps(upper_and_lower_halves(groups[2], groups[3]));
  const __m128i upper = _mm_castps_si128(_mm_shuffle_ps(first, second, _MM_SHUFFLE(2, 0, 2, 0)));
  const __m128i lower = _mm_castps_si128(_mm_shuffle_ps(first, second, _MM_SHUFFLE(3, 1, 3, 1)));
  const __m256d significands =
      _mm256_add_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(upper), _mm256_set1_pd(1e8)), _mm256_cvtepi32_pd(lower));
  const __m256d value = _mm256_mul_pd(significands, _mm256_loadu_pd(&slot.scalings[k]));

  // The four doubles' low halves side by side.
  const __m128 halves = _mm_castpd_ps(_mm256_castpd256_pd128(value));
  const __m128 high_halves = _mm_castpd_ps(_mm256_extractf128_pd(value, 1));
  const __m128i low_halves = _mm_castps_si128(_mm_shuffle_ps(halves, high_halves, _MM_SHUFFLE(2, 0, 2, 0)));
  near = static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(near_halfway(low_halves))));
  return _mm_xor_ps(_mm256_cvtpd_ps(value), _mm_load_ps(reinterpret_cast<const float*>(&slot.sign_bits[k])));
}

// The digits gathered as with SSSE3; the last three values are converted
// beside a copy of the last.
LOXBAR_AVX2 std::uint32_t tail_values_avx2(const PartLayout& slot, const char* tail, const char* begin, float* out) {
  static_assert(values_per_row == 11, "two fours and a three");
  if (!values_fit_sixteen_bytes(slot, tail, begin)) return tail_values_by_words(slot, tail, begin, out);
  __m128i groups[values_per_row + 1];
  for (std::size_t k = 0; k < values_per_row; ++k) groups[k] = digit_groups_ssse3(slot, tail, k);
  groups[values_per_row] = groups[values_per_row - 1];
  unsigned near[3] = {};
  _mm_storeu_ps(out, convert_four(slot, 0, groups, near[0]));
  _mm_storeu_ps(out + 4, convert_four(slot, 4, groups + 4, near[1]));
  const __m128 rest = convert_four(slot, 8, groups + 8, near[2]);
  _mm_storel_pi(reinterpret_cast<__m64*>(out + 8), rest);
  _mm_store_ss(out + 10, _mm_movehl_ps(rest, rest));
  return near[0] | near[1] << 4 | (near[2] & 7U) << 8;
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

// As matches_by_vectors_of_16, 32 bytes at a time; the last 32 are compared
// ending at the end, overlapping.
LOXBAR_AVX2 bool matches_by_vectors_of_32(const char* part, const PartLayout& layout) {
  const std::size_t length = layout.length;
  if (length < 32) return matches_by_vectors_of_16(part, layout);
  const auto at = [](const void* p) { return static_cast<const __m256i*>(p); };
  __m256i any = _mm256_setzero_si256();
  for (std::size_t offset = 0;; offset += 32) {
    if (offset + 32 > length) offset = length - 32;
    const __m256i distance =
        _mm256_sub_epi8(_mm256_loadu_si256(at(part + offset)), _mm256_loadu_si256(at(layout.pattern + offset)));
    any = _mm256_or_si256(any, _mm256_subs_epu8(distance, _mm256_loadu_si256(at(layout.spread + offset))));
    if (offset + 32 == length) break;
  }
  return _mm256_testz_si256(any, any) != 0;
}

#endif  // !LOXBAR_BASELINE_ONLY

}  // namespace

void choose_x86_kernels(LayoutKernels& kernels) {
  kernels.tail_values = tail_values_sse2;
#if !defined(LOXBAR_BASELINE_ONLY)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("ssse3")) kernels.head_times = head_times_ssse3;
  if (__builtin_cpu_supports("avx2")) {
    kernels.tail_values = tail_values_avx2;
    kernels.matches = matches_by_vectors_of_32;
  }
#endif
}

}  // namespace loxbar

#else

namespace loxbar {
void choose_x86_kernels(LayoutKernels&) {}
}  // namespace loxbar

#endif
