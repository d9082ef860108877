// The AVX2 kernel set: each value's digits gathered by one shuffle and four
// values converted at a time; patterns compared 32 bytes at a time; time
// fields as in the SSSE3 set.
#include "layout_kernels_x86.h"

#if defined(__x86_64__)

namespace loxbar {
namespace {

// Values k .. k + 3 by the fast step of convert_fast_in_range, four doubles
// per operation, with the same error bound and halfway test. Returns the
// four floats, signed, and in `near` bit i for value k + i when it must be
// scanned.
LOXBAR_AVX2 LOXBAR_INLINE __m128 convert_four(const TailLayout& layout, std::size_t k, const __m128i* groups,
                                              unsigned& near) {
  // The halves of values k and k+1, then of k+2 and k+3; then the four
  // uppers and the four lowers.
  const __m128 first = _mm_castsi128_ps(upper_and_lower_halves(groups[0], groups[1]));
  const __m128 second = _mm_castsi128_ps(upper_and_lower_halves(groups[2], groups[3]));
  const __m128i upper = _mm_castps_si128(_mm_shuffle_ps(first, second, _MM_SHUFFLE(2, 0, 2, 0)));
  const __m128i lower = _mm_castps_si128(_mm_shuffle_ps(first, second, _MM_SHUFFLE(3, 1, 3, 1)));
  const __m256d significands =
      _mm256_add_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(upper), _mm256_set1_pd(1e8)), _mm256_cvtepi32_pd(lower));
  const __m256d value = _mm256_mul_pd(significands, _mm256_loadu_pd(&layout.scalings[k]));

  // The four doubles' low halves side by side.
  const __m128 halves = _mm_castpd_ps(_mm256_castpd256_pd128(value));
  const __m128 high_halves = _mm_castpd_ps(_mm256_extractf128_pd(value, 1));
  const __m128i low_halves = _mm_castps_si128(_mm_shuffle_ps(halves, high_halves, _MM_SHUFFLE(2, 0, 2, 0)));
  near = static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(near_halfway(low_halves))));
  return _mm_xor_ps(_mm256_cvtpd_ps(value), _mm_load_ps(reinterpret_cast<const float*>(&layout.sign_bits[k])));
}

// The digits gathered by shuffles; the last three values are converted
// beside a copy of the last.
LOXBAR_AVX2 std::uint32_t tail_values_avx2(const TailLayout& layout, const char* tail, const char* begin, float* out) {
  static_assert(values_per_row == 11, "two fours and a three");
  if (!values_fit_windows(layout, tail, begin)) return tail_values_by_words(layout, tail, begin, out);
  see(Seen::tail_by_avx2);
  __m128i groups[values_per_row + 1];
  for (std::size_t k = 0; k < values_per_row; ++k) groups[k] = digit_groups_ssse3(layout, tail, k);
  groups[values_per_row] = groups[values_per_row - 1];
  unsigned near[3] = {};
  _mm_storeu_ps(out, convert_four(layout, 0, groups, near[0]));
  _mm_storeu_ps(out + 4, convert_four(layout, 4, groups + 4, near[1]));
  const __m128 rest = convert_four(layout, 8, groups + 8, near[2]);
  _mm_storel_pi(reinterpret_cast<__m64*>(out + 8), rest);
  _mm_store_ss(out + 10, _mm_movehl_ps(rest, rest));
  return near[0] | near[1] << 4 | (near[2] & 7U) << 8;
}

// As matches_by_vectors_of_16, 32 bytes at a time; the last 32 are compared
// ending at the end, overlapping.
LOXBAR_AVX2 bool matches_by_vectors_of_32(const char* part, const BytePattern& bytes) {
  constexpr std::size_t width = 2 * layout_window;
  const std::size_t length = bytes.length;
  if (length < width) return matches_by_vectors_of_16(part, bytes);
  see(Seen::matched_by_32);
  const auto at = [](const void* p) { return static_cast<const __m256i*>(p); };
  __m256i any = _mm256_setzero_si256();
  for (std::size_t offset = 0;; offset += width) {
    if (offset + width > length) offset = length - width;
    const __m256i distance =
        _mm256_sub_epi8(_mm256_loadu_si256(at(part + offset)), _mm256_loadu_si256(at(bytes.pattern + offset)));
    any = _mm256_or_si256(any, _mm256_subs_epu8(distance, _mm256_loadu_si256(at(bytes.spread + offset))));
    if (offset + width == length) break;
  }
  return _mm256_testz_si256(any, any) != 0;
}

bool has_avx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

}  // namespace

const KernelSet avx2_kernels{"avx2", has_avx2, matches_by_vectors_of_32, head_times_ssse3, tail_values_avx2,
                              // It falls back to the word kernel only for tails whose values do
                              // not fit windows, which that kernel reads without point closings.
                              {.digit_gathers = true, .point_closings = false}};

}  // namespace loxbar

#endif  // __x86_64__
