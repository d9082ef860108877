// The SSSE3 kernel set, for x86-64 processors without AVX2: the time fields
// gathered from the line's first two windows by shuffles; patterns and
// values as in the baseline set.
#include "layout_kernels_x86.h"

#if defined(__x86_64__)

namespace loxbar {
namespace {

// Time fields gathered from the two halves of the line's first
// head_vector_reach bytes.
LOXBAR_SSSE3 LOXBAR_INLINE __m128i gather_time_fields(__m128i low, __m128i high, const std::uint8_t (*masks)[layout_window]) {
  return sum_groups_of_four(
      _mm_or_si128(_mm_shuffle_epi8(low, load16(masks[0])), _mm_shuffle_epi8(high, load16(masks[1]))));
}

bool has_ssse3() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("ssse3");
}

}  // namespace

LOXBAR_SSSE3 void head_times_ssse3(const HeadLayout& layout, const char* begin, std::int32_t* time) {
  if (!layout.fields_in_vectors) {
    head_times_by_words(layout, begin, time);
    return;
  }
  see(Seen::head_by_ssse3);
  const __m128i zeros = _mm_set1_epi8('0');
  const __m128i low = _mm_sub_epi8(load16(begin), zeros);
  const __m128i high = _mm_sub_epi8(load16(begin + layout_window), zeros);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(time), gather_time_fields(low, high, &layout.time_gather[0]));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(time + 4), gather_time_fields(low, high, &layout.time_gather[2]));
}

const KernelSet ssse3_kernels{"ssse3", has_ssse3, matches_by_vectors_of_16, head_times_ssse3, tail_values_sse2,
                               nullptr, nullptr, nullptr,
                               {.digit_gathers = false, .point_closings = true}};

}  // namespace loxbar

#endif  // __x86_64__
