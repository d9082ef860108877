// The SSSE3 kernel: one number's digits gathered, right-aligned, by one
// shuffle, and summed by three multiply-adds. Only the functions marked with
// the target attribute use SSSE3; anything inlined from a header and emitted
// out of line here is compiled for the baseline, so no other code can pick
// up an SSSE3 copy of it.
#include "layout_kernels.h"

#if defined(__x86_64__) && defined(__GNUC__) && !defined(LOXBAR_BASELINE_ONLY)
#include <immintrin.h>

namespace loxbar {
namespace {

__attribute__((target("ssse3"))) void tail_significands_ssse3(const PartLayout& slot, const char* tail,
                                                              const char* begin, std::uint64_t* out) {
  const __m128i zeros = _mm_set1_epi8('0');
  const __m128i tens = _mm_setr_epi8(10, 1, 10, 1, 10, 1, 10, 1, 10, 1, 10, 1, 10, 1, 10, 1);
  const __m128i hundreds = _mm_setr_epi16(100, 1, 100, 1, 100, 1, 100, 1);
  const __m128i ten_thousands = _mm_setr_epi16(10000, 1, 10000, 1, 10000, 1, 10000, 1);
  for (std::size_t k = 0; k < values_per_row; ++k) {
    const NumberLayout& number = slot.numbers[k];
    const char* stop = tail + number.end;
    if (stop - begin < 16 || !number.in_one_vector) {
      out[k] = significand_by_words(number, tail, begin);
      continue;
    }
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(stop - 16));
    x = _mm_sub_epi8(x, zeros);
    x = _mm_shuffle_epi8(x, _mm_load_si128(reinterpret_cast<const __m128i*>(slot.digit_gather[k])));
    x = _mm_maddubs_epi16(x, tens);            // pairs of digits
    x = _mm_madd_epi16(x, hundreds);           // groups of four
    x = _mm_packs_epi32(x, x);                 // each below 10^4
    x = _mm_madd_epi16(x, ten_thousands);      // the upper and the lower eight digits
    const auto halves = static_cast<std::uint64_t>(_mm_cvtsi128_si64(x));
    out[k] = (halves & 0xFFFFFFFFU) * 100000000U + (halves >> 32);
  }
}

}  // namespace

TailSignificands ssse3_tail_significands() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("ssse3") ? tail_significands_ssse3 : nullptr;
}

}  // namespace loxbar

#else

namespace loxbar {
TailSignificands ssse3_tail_significands() { return nullptr; }
}  // namespace loxbar

#endif
