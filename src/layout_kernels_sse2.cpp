// The x86-64 baseline kernel set (SSE2, which every x86-64 has): patterns
// compared sixteen bytes at a time; each value's window has the point closed
// up by masks and a byte shift, its digits are summed by multiply-adds, and
// the values are converted two at a time. Time fields are read by words.
#include "layout_kernels_x86.h"

#if defined(__x86_64__)

namespace loxbar {
namespace {

// Values k and k + 1 from their digits summed in groups of four (four 32-bit
// lanes each, the most significant first): the fast step of
// convert_fast_in_range two at a time, with the same error bound and
// halfway test. The significand is joined from its upper and lower eight
// digits in double precision: the product by 10^8 is exact, and only the sum
// rounds, as the scalar step's conversion of a 64-bit significand does.
// Returns the two floats, signed, in the low lanes, and in `near` bit 0 for
// value k and bit 2 for value k + 1 when it must be scanned.
LOXBAR_INLINE __m128 convert_two(const TailLayout& layout, std::size_t k, __m128i groups_k, __m128i groups_next,
                                 std::uint32_t& near) {
  // The uppers before the lowers.
  const __m128i ordered = _mm_shuffle_epi32(upper_and_lower_halves(groups_k, groups_next), _MM_SHUFFLE(3, 1, 2, 0));
  const __m128d upper = _mm_cvtepi32_pd(ordered);
  const __m128d lower = _mm_cvtepi32_pd(_mm_unpackhi_epi64(ordered, ordered));
  const __m128d significands = _mm_add_pd(_mm_mul_pd(upper, _mm_set1_pd(1e8)), lower);
  const __m128d value = _mm_mul_pd(significands, _mm_load_pd(&layout.scalings[k]));

  // Lanes 0 and 2 are the two doubles' low halves.
  near = static_cast<std::uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(near_halfway(_mm_castpd_si128(value))))) & 5U;

  const __m128 signs = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&layout.sign_bits[k])));
  return _mm_xor_ps(_mm_cvtpd_ps(value), signs);
}

// The eleven values, two at a time, from their digit groups; the last is
// converted beside a copy of itself. The values to scan are collected as
// bit 2k for value k, and gathered into bit k only in the rare row that has
// one.
LOXBAR_INLINE std::uint32_t values_from_groups(const TailLayout& layout, const __m128i* groups, float* out) {
  std::uint32_t spread = 0;
  for (std::size_t k = 0; k + 1 < values_per_row; k += 2) {
    std::uint32_t near = 0;
    _mm_storel_pi(reinterpret_cast<__m64*>(out + k), convert_two(layout, k, groups[k], groups[k + 1], near));
    spread |= near << (2 * k);
  }
  constexpr std::size_t last = values_per_row - 1;
  std::uint32_t near = 0;
  _mm_store_ss(out + last, convert_two(layout, last, groups[last], groups[last], near));
  spread |= (near & 1U) << (2 * last);
  if (spread == 0) return 0;
  std::uint32_t declined = 0;
  for (std::size_t k = 0; k < values_per_row; ++k) declined |= (spread >> (2 * k) & 1U) << k;
  return declined;
}

// Value k's window with the point closed up, its digits summed by 16-bit
// multiplies.
LOXBAR_INLINE __m128i digit_groups_sse2(const TailLayout& layout, const char* tail, std::size_t k) {
  const __m128i bytes = load16(value_window(layout, tail, k));
  const PointClosing& closing = layout.point_closing[k];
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

bool always() { return true; }

}  // namespace

// Sixteen bytes at a time; the last sixteen are compared ending at the end,
// overlapping. A byte's distance above its pattern byte, less its spread
// with saturation, is zero exactly when it matches.
bool matches_by_vectors_of_16(const char* part, const BytePattern& bytes) {
  see(Seen::matched_by_16);
  const std::size_t length = bytes.length;
  const auto beyond = [&](std::size_t offset) {
    return _mm_subs_epu8(_mm_sub_epi8(load16(part + offset), load16(bytes.pattern + offset)), load16(bytes.spread + offset));
  };
  __m128i any = beyond(length - layout_window);
  for (std::size_t offset = 0; offset + layout_window < length; offset += layout_window) {
    any = _mm_or_si128(any, beyond(offset));
  }
  return _mm_movemask_epi8(_mm_cmpeq_epi8(any, _mm_setzero_si128())) == 0xFFFF;
}

std::uint32_t tail_values_sse2(const TailLayout& layout, const char* tail, const char* begin, float* out) {
  if (!values_fit_windows(layout, tail, begin)) return tail_values_by_words(layout, tail, begin, out);
  see(Seen::tail_by_sse2);
  __m128i groups[values_per_row];
  for (std::size_t k = 0; k < values_per_row; ++k) groups[k] = digit_groups_sse2(layout, tail, k);
  return values_from_groups(layout, groups, out);
}

const KernelSet sse2_kernels{"sse2", always, matches_by_vectors_of_16, head_times_by_words, tail_values_sse2,
                              nullptr, nullptr, nullptr,
                              {.digit_gathers = false, .point_closings = true}};

}  // namespace loxbar

#endif  // __x86_64__
