// The AVX2 kernel set: each value's digits gathered by one shuffle and four
// values converted at a time; patterns compared 32 bytes at a time; time
// fields as in the SSSE3 set; and heads and tails that no layout reads read
// by their byte classes, their numbers converted by the layouts' steps.
#include "layout_kernels_x86.h"

#include <algorithm>
#include <array>
#include <bit>

#include "bytes.h"

#if defined(__x86_64__)

namespace loxbar {
namespace {

// Four values' upper and lower eight digits, values k .. k + 3 in order.
struct Halves {
  __m128i upper;
  __m128i lower;
};

// The halves of four values whose digit groups are a vector each.
struct GroupVectors {
  const __m128i* groups;
  LOXBAR_AVX2 LOXBAR_INLINE Halves halves(std::size_t k) const {
    // The halves of values k and k+1, then of k+2 and k+3; then the four
    // uppers and the four lowers.
    const __m128 first = _mm_castsi128_ps(upper_and_lower_halves(groups[k], groups[k + 1]));
    const __m128 second = _mm_castsi128_ps(upper_and_lower_halves(groups[k + 2], groups[k + 3]));
    return {_mm_castps_si128(_mm_shuffle_ps(first, second, _MM_SHUFFLE(2, 0, 2, 0))),
            _mm_castps_si128(_mm_shuffle_ps(first, second, _MM_SHUFFLE(3, 1, 3, 1)))};
  }
};

// The halves of four values whose digit groups are two to a vector, value
// k's in the low half and k + 1's in the high: one pack and one
// multiply-add join all four, each half of the vector on its own, into
// [upper k, lower k, upper k+2, lower k+2 | upper k+1, lower k+1, upper
// k+3, lower k+3], which one permute puts in order.
struct GroupPairs {
  const __m256i* pairs;
  LOXBAR_AVX2 LOXBAR_INLINE Halves halves(std::size_t k) const {
    const __m256i joined = _mm256_madd_epi16(_mm256_packs_epi32(pairs[k / 2], pairs[k / 2 + 1]),
                                             _mm256_set1_epi32(group_pair_weights));
    const __m256i ordered = _mm256_permutevar8x32_epi32(joined, _mm256_setr_epi32(0, 4, 2, 6, 1, 5, 3, 7));
    return {_mm256_castsi256_si128(ordered), _mm256_extracti128_si256(ordered, 1)};
  }
};

// Values k .. k + 3 by the fast step of convert_fast_in_range, four doubles
// per operation, with the same error bound and halfway test. Returns the
// four floats, signed, and in `near` bit i for value k + i when it must be
// scanned.
LOXBAR_AVX2 LOXBAR_INLINE __m128 convert_four(__m256d scalings, __m128 sign_bits, Halves halves, unsigned& near) {
  const __m256d significands = _mm256_add_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(halves.upper), _mm256_set1_pd(1e8)),
                                             _mm256_cvtepi32_pd(halves.lower));
  const __m256d value = _mm256_mul_pd(significands, scalings);

  // The four doubles' low halves side by side.
  const __m128 low = _mm_castpd_ps(_mm256_castpd256_pd128(value));
  const __m128 high = _mm_castpd_ps(_mm256_extractf128_pd(value, 1));
  const __m128i low_halves = _mm_castps_si128(_mm_shuffle_ps(low, high, _MM_SHUFFLE(2, 0, 2, 0)));
  near = static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(near_halfway(low_halves))));
  return _mm_xor_ps(_mm256_cvtpd_ps(value), sign_bits);
}

// The scalings and sign bits of a layout's values k .. k + 3.
struct LayoutScalings {
  const TailLayout& layout;
  LOXBAR_AVX2 LOXBAR_INLINE __m256d scalings(std::size_t k) const { return _mm256_loadu_pd(&layout.scalings[k]); }
  LOXBAR_AVX2 LOXBAR_INLINE __m128 sign_bits(std::size_t k) const {
    return _mm_load_ps(reinterpret_cast<const float*>(&layout.sign_bits[k]));
  }
};

// Eleven values from their digit groups (with a twelfth that fills the last
// vector), their halves as `groups` gives them and the scalings and sign
// bits as `scaled` does, four at a time. Returns the values the fast step
// declined, bit k for value k.
template <typename Scaled, typename Groups>
LOXBAR_AVX2 LOXBAR_INLINE std::uint32_t convert_eleven(const Scaled& scaled, const Groups& groups, float* out) {
  unsigned near[3] = {};
  _mm_storeu_ps(out, convert_four(scaled.scalings(0), scaled.sign_bits(0), groups.halves(0), near[0]));
  _mm_storeu_ps(out + 4, convert_four(scaled.scalings(4), scaled.sign_bits(4), groups.halves(4), near[1]));
  const __m128 rest = convert_four(scaled.scalings(8), scaled.sign_bits(8), groups.halves(8), near[2]);
  _mm_storel_pi(reinterpret_cast<__m64*>(out + 8), rest);
  _mm_store_ss(out + 10, _mm_movehl_ps(rest, rest));
  return near[0] | near[1] << 4 | (near[2] & 7U) << 8;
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
  return convert_eleven(LayoutScalings{layout}, GroupVectors{groups}, out);
}

// ---- tails read by their byte classes ----

// The longest tail read this way: each of its classes fits two 64-bit
// words.
constexpr std::size_t max_classified_tail = 128;

// A value right-aligned in its window, above the window's last separator
// in lane `separator`, with its point in lane `point` (16 when it has
// none): shapes[point][separator] holds the gather that moves the lanes
// above the separator right-aligned with the point left out, as
// learn_digit_gather does for a layout, and the value's scaling,
// 10^-fraction_digits, in the gather's cache line. Lane 0, which no value
// of at most 15 bytes reaches, takes the field's first byte instead, where
// its sign is if it has one.
struct alignas(32) Shape {
  std::uint8_t gather[layout_window];
  double scaling;
};

struct ShapeTables {
  Shape shapes[layout_window + 1][layout_window];
};

constexpr ShapeTables make_shape_tables() {
  ShapeTables tables{};
  for (unsigned point = 0; point <= layout_window; ++point) {
    const unsigned fraction_digits = point == layout_window ? 0 : layout_window - 1 - point;
    for (unsigned separator = 0; separator < layout_window; ++separator) {
      Shape& shape = tables.shapes[point][separator];
      shape.scaling = double_power_of_ten(-static_cast<int>(fraction_digits));
      for (unsigned lane = 0; lane < layout_window; ++lane) {
        // Lanes up to the point take the lane below, closing the point up.
        const bool pushed = point != layout_window && lane <= point;
        const unsigned from = pushed ? lane - 1 : lane;
        const bool in_value = from > separator && from < layout_window;
        shape.gather[lane] = in_value ? static_cast<std::uint8_t>(from) : no_digit;
      }
      if (shape.gather[0] != no_digit) throw "a value reaches lane 0";
      shape.gather[0] = static_cast<std::uint8_t>(std::min<std::size_t>(separator + 1, layout_window - 1));
    }
  }
  return tables;
}
constexpr ShapeTables shape_tables = make_shape_tables();

// What the row needs of its tail's byte classes, bit i for byte i of the
// tail, as two words each.
struct TailBits {
  std::uint64_t field_ends[2];  // the last byte of every field
  // Bytes no plain number holds, signs not at a field's start, and the
  // last bytes of fields without a digit.
  std::uint64_t misplaced[2];
};

// The classes of 32 bytes, bit i for byte i. Only spaces and tabs count as
// separators here: the other separators are among the bytes no plain
// number holds, so that a row with one goes to the scanner.
struct ClassMasks {
  std::uint64_t separators;
  std::uint64_t signs;
  std::uint64_t points;
  std::uint64_t others;
};

LOXBAR_AVX2 LOXBAR_INLINE __m256i each(char c) { return _mm256_set1_epi8(c); }
LOXBAR_AVX2 LOXBAR_INLINE std::uint64_t bits32(__m256i lanes) {
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(lanes));
}

// A sign is '+' (0x2B) or '-' (0x2D): 0x2B plus 0 or 2.
LOXBAR_AVX2 LOXBAR_INLINE __m256i sign_lanes32(__m256i bytes) {
  return _mm256_cmpeq_epi8(_mm256_and_si256(_mm256_sub_epi8(bytes, each('+')), each(static_cast<char>(0xFD))),
                           _mm256_setzero_si256());
}

LOXBAR_AVX2 LOXBAR_INLINE __m256i digit_lanes32(__m256i bytes) {
  const __m256i digits = _mm256_sub_epi8(bytes, each('0'));
  return _mm256_cmpeq_epi8(_mm256_min_epu8(digits, each(9)), digits);
}

// A tail byte's class as the bits that the entries of its low nibble and
// of its high nibble share, looked up by two shuffles: a sign sets the top
// bit and a point the one below it, which a byte's mask reads directly;
// digits, spaces and tabs set others, and any other byte none. Spaces and
// tabs have a bit each: one bit for both would mark 0x00 and ')' as well.
enum TailClass : std::uint8_t {
  tail_sign = 0x80,
  tail_point = 0x40,
  tail_digit = 0x01,
  tail_space = 0x02,
  tail_tab = 0x04,
};

constexpr std::uint8_t tail_class(unsigned byte) {
  const auto c = static_cast<char>(byte);
  if (is_digit(c)) return tail_digit;
  if (c == '.') return tail_point;
  if (is_sign(c)) return tail_sign;
  if (c == ' ') return tail_space;
  if (c == '\t') return tail_tab;
  return 0;
}

// Both tables twice, one for each half of a 256-bit shuffle.
struct NibbleClasses {
  alignas(32) std::uint8_t low[32];
  alignas(32) std::uint8_t high[32];
};

constexpr NibbleClasses make_nibble_classes() {
  NibbleClasses tables{};
  for (unsigned byte = 0; byte < 0x80; ++byte) {
    tables.low[byte & 15U] |= tail_class(byte);
    tables.high[byte >> 4] |= tail_class(byte);
  }
  for (unsigned byte = 0; byte < 0x100; ++byte) {
    // A shuffle gives zero for an index with its top bit set.
    const std::uint8_t low = byte < 0x80 ? tables.low[byte & 15U] : 0;
    if ((low & tables.high[byte >> 4]) != tail_class(byte)) throw "a class no pair of nibbles tells apart";
  }
  for (unsigned nibble = 0; nibble < 16; ++nibble) {
    tables.low[16 + nibble] = tables.low[nibble];
    tables.high[16 + nibble] = tables.high[nibble];
  }
  return tables;
}
constexpr NibbleClasses nibble_classes = make_nibble_classes();

// Lanes of bytes at or below the space, one signed compare. GCC turns a
// compare with a constant into a minimum and an equality, one instruction
// more; the empty asm hides the constant from it.
template <typename Vector>
LOXBAR_AVX2 LOXBAR_INLINE Vector at_most_space(Vector bytes) {
  if constexpr (sizeof(Vector) == 32) {
    __m256i above = _mm256_set1_epi8(' ' + 1);
    asm("" : "+x"(above));
    return _mm256_cmpgt_epi8(above, bytes);
  } else {
    __m128i above = _mm_set1_epi8(' ' + 1);
    asm("" : "+x"(above));
    return _mm_cmpgt_epi8(above, bytes);
  }
}

// Separators are found as the bytes at or below the space: the others
// among them (controls, and bytes of 0x80 and above) have no class and
// send the row to the scanner.
LOXBAR_AVX2 LOXBAR_INLINE ClassMasks classify32(__m256i bytes) {
  const __m256i low = _mm256_load_si256(reinterpret_cast<const __m256i*>(nibble_classes.low));
  const __m256i high = _mm256_load_si256(reinterpret_cast<const __m256i*>(nibble_classes.high));
  const __m256i high_nibbles = _mm256_and_si256(_mm256_srli_epi16(bytes, 4), each(0x0F));
  const __m256i classes = _mm256_and_si256(_mm256_shuffle_epi8(low, bytes), _mm256_shuffle_epi8(high, high_nibbles));
  const __m256i separator = at_most_space(bytes);
  return {bits32(separator), bits32(classes), bits32(_mm256_slli_epi16(classes, 1)),
          bits32(_mm256_cmpeq_epi8(classes, _mm256_setzero_si256()))};
}

// Masks of two pieces as one: `second`'s bits moved up by `shift`. Bytes
// that the pieces share have the same bits in both.
LOXBAR_AVX2 LOXBAR_INLINE ClassMasks joined(const ClassMasks& first, const ClassMasks& second, unsigned shift) {
  return {first.separators | second.separators << shift, first.signs | second.signs << shift,
          first.points | second.points << shift, first.others | second.others << shift};
}

LOXBAR_AVX2 LOXBAR_INLINE ClassMasks moved_down(const ClassMasks& masks, unsigned shift) {
  return {masks.separators >> shift, masks.signs >> shift, masks.points >> shift, masks.others >> shift};
}

LOXBAR_AVX2 LOXBAR_INLINE __m256i load32(const char* at) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}

LOXBAR_AVX2 LOXBAR_INLINE ClassMasks piece_at(const char* tail, std::size_t offset) {
  return classify32(load32(tail + offset));
}

// Nonzero when a field is longer than a value's window or holds a second
// point, neither of which the windows read: `fields` has a bit for each
// byte of a field and `points` one for each point, `words` holds the
// tail's classes, two words each. Tested once for the tail, not in each
// value's window: 0.965x the instructions a row on the shortest form and
// on the changing widths.
LOXBAR_AVX2 LOXBAR_INLINE std::uint64_t unfit_fields(const std::uint64_t* fields, const std::uint64_t* points,
                                                     const ClassMasks* words) {
  // Bits that begin a run of a window's length of field bytes: each step
  // doubles the run a bit must lead, the high word's bits carried down
  // into the low.
  std::uint64_t low = fields[0];
  std::uint64_t high = fields[1];
  for (unsigned run = 1; run < layout_window; run *= 2) {
    low &= low >> run | high << (64 - run);
    high &= high >> run;
  }
  // From the byte after each point a carry runs up through the digits and
  // signs, and stops at the next point or separator: a point when the
  // field holds two. The carry crosses from the low word into the high.
  const std::uint64_t after[2] = {points[0] << 1, points[1] << 1 | points[0] >> 63};
  const std::uint64_t runs[2] = {~(points[0] | words[0].separators), ~(points[1] | words[1].separators)};
  unsigned long long sums[2] = {};
  _addcarry_u64(_addcarry_u64(0, runs[0], after[0] & runs[0], &sums[0]), runs[1], after[1] & runs[1], &sums[1]);
  const std::uint64_t second_points = ((sums[0] | after[0]) & points[0]) | ((sums[1] | after[1]) & points[1]);
  return low | high | second_points;
}

// The tail's classes as two words, each from two pieces of 32 bytes, no
// load passing the end. A tail of up to 64 bytes takes the pieces at its
// start and at its end; a longer one the two at its start, and for its
// bytes past 64 the two pieces that end it, moved down to their place, the
// shift bringing in zeros past the end. The tail has 32 to 128 bytes.
LOXBAR_AVX2 LOXBAR_INLINE void tail_words(const char* tail, std::size_t length, ClassMasks* words) {
  if (length <= 64) {
    words[0] = joined(piece_at(tail, 0), piece_at(tail, length - 32), static_cast<unsigned>(length) - 32);
    words[1] = {};
  } else {
    words[0] = joined(piece_at(tail, 0), piece_at(tail, 32), 32);
    words[1] = moved_down(joined(piece_at(tail, length - 64), piece_at(tail, length - 32), 32),
                          128 - static_cast<unsigned>(length));
  }
}

// What the row needs of the tail's classes, `words`, from the tail's
// `length` bytes alone: a loader may have classified bytes past them too.
// Those are left out where they could count, in the fields, the points and
// the bytes found misplaced one by one; elsewhere the bits of a byte reach
// only the bytes after it, through shifts up and carries.
LOXBAR_AVX2 LOXBAR_INLINE TailBits tail_bits(const ClassMasks* words, std::size_t length) {
  const std::uint64_t inside[2] = {_bzhi_u64(~std::uint64_t{0}, static_cast<unsigned>(length)),
                                   _bzhi_u64(~std::uint64_t{0}, static_cast<unsigned>(std::max<std::size_t>(length, 64) - 64))};
  const std::uint64_t fields[2] = {~words[0].separators & inside[0], ~words[1].separators & inside[1]};
  const std::uint64_t points[2] = {words[0].points & inside[0], words[1].points & inside[1]};
  const std::uint64_t starts[2] = {fields[0] & ~(fields[0] << 1), fields[1] & ~(fields[1] << 1 | fields[0] >> 63)};
  TailBits bits{};
  bits.field_ends[0] = fields[0] & ~(fields[0] >> 1 | fields[1] << 63);
  bits.field_ends[1] = fields[1] & ~(fields[1] >> 1);
  bits.misplaced[0] = (words[0].others | (words[0].signs & ~starts[0])) & inside[0];
  bits.misplaced[1] = (words[1].others | (words[1].signs & ~starts[1])) & inside[1];
  // With every sign at a field's start, a field without a digit ends with
  // its sign, or with a point that follows a separator or a sign. The byte
  // before the tail counts as a separator.
  const std::uint64_t leads[2] = {words[0].separators | words[0].signs, words[1].separators | words[1].signs};
  const std::uint64_t after_leads[2] = {leads[0] << 1 | 1U, leads[1] << 1 | leads[0] >> 63};
  bits.misplaced[0] |= bits.field_ends[0] & (words[0].signs | (points[0] & after_leads[0]));
  bits.misplaced[1] |= bits.field_ends[1] & (words[1].signs | (points[1] & after_leads[1]));
  bits.misplaced[0] |= unfit_fields(fields, points, words);
  return bits;
}

// The scalings of values read by their classes, each with its value's
// sign, so that the product is the signed value: multiplying and rounding
// are the same for either sign, and the halfway test reads only the
// product's low bits. The twelfth, a dummy, is zero; only it is set here,
// since zeroing the whole array took a string store of twelve words a
// row, though the loop writes the other eleven.
struct ShapeScalings {
  alignas(32) double scalings_of[values_per_row + 1];
  ShapeScalings() { scalings_of[values_per_row] = 0; }
  LOXBAR_AVX2 LOXBAR_INLINE __m256d scalings(std::size_t k) const { return _mm256_load_pd(&scalings_of[k]); }
  LOXBAR_AVX2 LOXBAR_INLINE __m128 sign_bits(std::size_t) const { return _mm_setzero_ps(); }
};

// The offsets of the first `count` set bits of `word`, plus `offset`, to
// `ends`; past the last set bit, 64 + offset.
template <std::size_t count>
LOXBAR_AVX2 LOXBAR_INLINE void list_ends(std::uint64_t word, std::uint8_t* ends, unsigned offset) {
#pragma GCC unroll values_per_row
  for (std::size_t k = 0; k < count; ++k) {
    ends[k] = static_cast<std::uint8_t>(static_cast<unsigned>(std::countr_zero(word)) + offset);
    word &= word - 1;
  }
}

// The shape of a window's value from its lanes that hold a point, `point`
// (one at most, as no field holds two), and its last separator, the
// window's lanes counted from `first` in both. A value without a point
// takes lane 16 for it, where the scan stops, so that no branch depends on
// the shape. The entry's offset is formed by two shifts and an address
// computation, which both loads from it scale by 8: GCC builds the two
// indexes of shapes[][] in four instructions.
LOXBAR_AVX2 LOXBAR_INLINE const Shape& window_shape(std::uint32_t point, std::uint64_t last_separator, unsigned first) {
  static_assert(sizeof(Shape) == 32 && sizeof(ShapeTables::shapes[0]) == 16 * sizeof(Shape));
  const std::uint64_t point_lane = _tzcnt_u64(std::uint64_t{point} | std::uint64_t{1} << (first + layout_window));
  const std::uint64_t eighths = (point_lane << 6) + (last_separator << 2) - first * ((1U << 6) + (1U << 2));
  return *reinterpret_cast<const Shape*>(reinterpret_cast<const char*>(shape_tables.shapes) + eighths * 8);
}

// A window's value's scaling with its sign, `sign` the sign bit.
LOXBAR_AVX2 LOXBAR_INLINE double signed_scaling(const Shape& shape, std::uint64_t sign) {
  return std::bit_cast<double>(std::bit_cast<std::uint64_t>(shape.scaling) | sign);
}

// The weights that sum a window's gathered digits in groups of four, as
// pair_weights do, with lane 0 weighed by nothing: it holds the field's
// first byte, not a digit of the value.
LOXBAR_INLINE __m128i weights_after_lane_0() {
  return _mm_setr_epi8(0, 1, 10, 1, 10, 1, 10, 1, 10, 1, 10, 1, 10, 1, 10, 1);
}

// The 16 bytes at `low` and those at `high` as one vector; with `alone`,
// those at `low` twice.
LOXBAR_AVX2 LOXBAR_INLINE __m256i side_by_side(const void* low, const void* high, bool alone) {
  const __m128i first = load16(low);
  return alone ? _mm256_broadcastsi128_si256(first)
               : _mm256_inserti128_si256(_mm256_castsi128_si256(first), load16(high), 1);
}

// The tail of `length` bytes from `tail` when it is eleven plain numbers
// (an optional sign, digits with at most one point, at most 15 bytes) apart
// by spaces and tabs, each converted by the fast step: each value's window
// is classified and its digits gathered by a shuffle built from its shape,
// and the eleven are converted together. False, with `out` holding no row,
// for any other tail, which the scanner reads. `words` are its classes.
LOXBAR_AVX2 LOXBAR_INLINE bool tail_from_words(const char* begin, const char* tail, std::size_t length,
                                                const ClassMasks* words, float* out) {
  const TailBits bits = tail_bits(words, length);
  std::uint64_t low = bits.field_ends[0];
  std::uint64_t high = bits.field_ends[1];
  const auto in_low = static_cast<std::size_t>(std::popcount(low));
  const bool eleven = in_low + static_cast<std::size_t>(std::popcount(high)) == values_per_row;
  if ((bits.misplaced[0] | bits.misplaced[1]) != 0 || !eleven) return false;

  // The values' last bytes as offsets from the tail, the low word's first;
  // the high word's overwrite the low word's surplus. Each word lists as many
  // as it may hold, not as many as it does: eleven each, or, when the low
  // word holds five to nine, nine and six. Tails of 65 to 128 bytes mostly
  // do (the shortest form's eight, the changing widths' six to eight):
  // 0.986x the instructions a row on both, 0.98x the time on the shortest
  // form, 0.994x on the changing widths. The low word's are listed as they
  // stand, with no addition: a value's window starts 15 bytes before its
  // last byte, an offset the loads take for free (0.99x the instructions a
  // row on both).
  std::uint8_t lasts[2 * values_per_row];
  if (in_low - 5 <= 4) {
    see(Seen::tail_ends_nine_and_six);
    list_ends<9>(low, lasts, 0);
    list_ends<6>(high, lasts + in_low, 64);
  } else {
    list_ends<values_per_row>(low, lasts, 0);
    list_ends<values_per_row>(high, lasts + in_low, 64);
  }
  constexpr std::size_t window_before_last = layout_window - 1;
  // The first window reaches back from the first value's last byte.
  if (tail + lasts[0] < begin + window_before_last) return false;

  __m256i pairs[(values_per_row + 1) / 2];
  ShapeScalings scaled;
  // Two values a vector, value k's window in the low half and k + 1's in
  // the high, the eleventh beside a copy of itself that gives the twelfth
  // group: every test is by lane, so one compare, mask, shuffle and sum
  // serve both. Unrolled, each value's last byte is a fixed slot and its
  // tests are scheduled across values.
#pragma GCC unroll values_per_row
  for (std::size_t k = 0; k < values_per_row; k += 2) {
    const bool alone = k + 1 == values_per_row;
    const __m256i windows = side_by_side(tail + lasts[k] - window_before_last,
                                         tail + lasts[alone ? k : k + 1] - window_before_last, alone);
    // Every byte is a digit, a point, a sign at a field's start or a
    // separator, and only separators lie at or below the space: a value's
    // lanes lie above its window's last separator, which the window holds,
    // no field being longer than 15 bytes.
    const auto separators = static_cast<std::uint32_t>(_mm256_movemask_epi8(at_most_space(windows)));
    const auto points = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(windows, each('.'))));
    // The highest bit's index, one bit scan of a 64-bit word, so that it
    // indexes the tables as it stands: GCC widens a scan written in C++,
    // 11 instructions a row more. The high window's separators are the
    // highest bits, so its scan needs no mask; its lanes count from 16.
    std::uint64_t last_separator[2];
    asm("bsr %1, %0" : "=r"(last_separator[0]) : "r"(std::uint64_t{(separators & 0xFFFFU) | 1U}) : "cc");
    asm("bsr %1, %0" : "=r"(last_separator[1]) : "r"(std::uint64_t{separators | 1U << layout_window}) : "cc");
    // The lanes above the last separator. The low window's reach into the
    // high one's, whose points lie in lanes 16 and up, where window_shape's
    // scan stops.
    const std::uint32_t value[2] = {0xFFFEU << last_separator[0], 0xFFFEU << last_separator[1]};
    const Shape& low_shape = window_shape(points & value[0], last_separator[0], 0);
    const Shape& high_shape = window_shape(points & value[1], last_separator[1], layout_window);
    const __m256i gathered = _mm256_shuffle_epi8(windows, side_by_side(low_shape.gather, high_shape.gather, alone));
    // Lane 0 of each half holds the field's first byte, the only one that
    // may be a sign: bits 0 and 16 of the minus lanes are the two values'.
    const auto minus = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(gathered, each('-'))));
    // Each byte less '0', saturated: the sign, the point and the lanes
    // outside the value, all below '0' or zero, give zeros; lane 0, which
    // may hold a digit, is weighed by nothing.
    const __m256i digits = _mm256_subs_epu8(gathered, each('0'));
    pairs[k / 2] = _mm256_madd_epi16(_mm256_maddubs_epi16(digits, _mm256_broadcastsi128_si256(weights_after_lane_0())),
                                     _mm256_broadcastsi128_si256(pair_of_pairs_weights()));
    scaled.scalings_of[k] = signed_scaling(low_shape, std::uint64_t{minus} << 63);
    if (!alone) {
      scaled.scalings_of[k + 1] = signed_scaling(high_shape, std::uint64_t{minus} << 47 & std::uint64_t{1} << 63);
    }
  }
  if (convert_eleven(scaled, GroupPairs{pairs}, out) != 0) return false;
  see(Seen::tail_by_classes);
  return true;
}

// The tail [tail, end), as tail_from_words reads it.
LOXBAR_AVX2 bool tail_by_classes_avx2(const char* begin, const char* tail, const char* end, float* out) {
  const auto length = static_cast<std::size_t>(end - tail);
  if (length < 2 * layout_window || length > max_classified_tail) return false;
  ClassMasks words[2];
  tail_words(tail, length, words);
  return tail_from_words(begin, tail, length, words, out);
}

// ---- heads read by their byte classes ----

// A head read this way lies within the line's first 64 bytes, as the six
// time fields and field 7 of the rows users write do by far.
constexpr std::size_t classified_head = 64;

// For each low nibble, the one separator byte with that nibble, or zero
// where none has it (only the zero byte, which is none, has nibble 0 and
// value 0; the space takes that nibble). Built from is_separator, so that
// the set of separators stays written once.
struct SeparatorsByNibble {
  alignas(32) char bytes[32];
};

constexpr SeparatorsByNibble make_separators_by_nibble() {
  SeparatorsByNibble table{};
  for (unsigned byte = 1; byte < 0x80; ++byte) {
    if (!is_separator(static_cast<char>(byte))) continue;
    // Two separators sharing a nibble could not both be looked up.
    if (table.bytes[byte & 15U] != 0) throw "two separators share a low nibble";
    table.bytes[byte & 15U] = table.bytes[16 + (byte & 15U)] = static_cast<char>(byte);
  }
  return table;
}
constexpr SeparatorsByNibble separators_by_nibble = make_separators_by_nibble();

// Lanes that hold a separator: a byte equal to the separator of its low
// nibble. A byte of 0x80 or above looks up zero, and is none.
LOXBAR_AVX2 LOXBAR_INLINE __m256i separator_lanes32(__m256i bytes) {
  const __m256i table = _mm256_load_si256(reinterpret_cast<const __m256i*>(separators_by_nibble.bytes));
  return _mm256_cmpeq_epi8(_mm256_shuffle_epi8(table, bytes), bytes);
}

LOXBAR_AVX2 LOXBAR_INLINE std::uint64_t bits64(__m256i low, __m256i high) { return bits32(low) | bits32(high) << 32; }

// The line feeds among 64 bytes.
LOXBAR_AVX2 LOXBAR_INLINE std::uint64_t feeds_in(__m256i low, __m256i high) {
  return bits64(_mm256_cmpeq_epi8(low, each('\n')), _mm256_cmpeq_epi8(high, each('\n')));
}

// Bits set where a run of more than `n` (a power of two) set bits of
// `bits` begins: each step doubles the run a bit must lead, the last adds
// one.
template <unsigned n>
constexpr std::uint64_t runs_over(std::uint64_t bits) {
  for (unsigned run = 1; run < n; run *= 2) bits &= bits >> run;
  return bits & bits >> 1;
}

// The six time fields, none with more than four digits, converted four to a
// vector: the four bytes that end each field, in a 32-bit lane each. Below
// a field lies a separator, a sign, or where the line begins, which the
// load fills with zeros, so its digits are the run of digit bytes that
// ends the lane: a byte counts when it and every byte above it in its lane
// are digits. They are then summed as the tails' groups of four. The
// fields' signs are left to the caller.
LOXBAR_AVX2 LOXBAR_INLINE void four_digit_time_fields(const char* begin, const unsigned* last, std::int32_t* time) {
  const auto word = [&](std::size_t k) {
    // From the third field on, a field ends at byte 4 or later, each field
    // before it having a byte and a separator: its four bytes lie in the
    // line, and need no test of where it begins (0.91x the instructions a
    // head on the changing widths).
    if (k >= 2) {
      int bytes;
      std::memcpy(&bytes, begin + last[k] - 3, sizeof bytes);
      return bytes;
    }
    return static_cast<int>(load8_ending_at(begin + last[k] + 1, begin) >> 32);
  };
  const __m256i words = _mm256_setr_epi32(word(0), word(1), word(2), word(3), word(4), word(5), 0, 0);
  // Each byte that is no digit spread down over the bytes below it.
  __m256i left_out = _mm256_xor_si256(digit_lanes32(words), _mm256_set1_epi8(-1));
  left_out = _mm256_or_si256(left_out, _mm256_srli_epi32(left_out, 8));
  left_out = _mm256_or_si256(left_out, _mm256_srli_epi32(left_out, 16));
  const __m256i digits = _mm256_andnot_si256(left_out, _mm256_sub_epi8(words, each('0')));
  const __m256i values = _mm256_madd_epi16(_mm256_maddubs_epi16(digits, _mm256_broadcastsi128_si256(pair_weights())),
                                           _mm256_broadcastsi128_si256(pair_of_pairs_weights()));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(time), _mm256_castsi256_si128(values));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(time + 4), _mm256_extracti128_si256(values, 1));
}

// Each field's first byte, from the bits that start fields. Only signed
// fields and fields of more than four digits need them, so the usual head
// leaves them unfound: 0.87x the instructions a head on the changing widths.
LOXBAR_AVX2 LOXBAR_INLINE std::array<unsigned, time_fields_per_row> field_firsts(std::uint64_t starts) {
  std::array<unsigned, time_fields_per_row> first;
  for (unsigned& f : first) {
    f = static_cast<unsigned>(std::countr_zero(starts));
    starts &= starts - 1;
  }
  return first;
}

// The six time fields from where the classes found them, field k the digits
// that end at last[k], after its sign, if any: four to a vector when none
// has more than four digits (about 0.8x the instructions a head on the
// changing widths), else each from the word that ends with it, as a
// layout's are. `starts` has a bit for the first byte of every field,
// `digit_bytes` one for every digit of the fields, `leading_signs` and
// `minus` one for each sign and minus. False, with `time` holding no row,
// when a field has more than eight digits, which no word holds.
template <bool with_signs>
LOXBAR_AVX2 LOXBAR_INLINE bool convert_time_fields(const char* begin, std::uint64_t starts, const unsigned* last,
                                                   std::uint64_t digit_bytes, std::uint64_t leading_signs,
                                                   std::uint64_t minus, std::int32_t* time) {
  if (runs_over<4>(digit_bytes) == 0) {
    see(Seen::time_fields_in_fours);
    four_digit_time_fields(begin, last, time);
  } else {
    if (runs_over<8>(digit_bytes) != 0) return false;
    const auto first = field_firsts(starts);
    const auto word = [&](std::size_t k) {
      unsigned digits = last[k] + 1 - first[k];
      if constexpr (with_signs) digits -= static_cast<unsigned>(leading_signs >> first[k] & 1U);
      return top_digits(load8_ending_at(begin + last[k] + 1, begin), digits);
    };
    time_fields_from_words(word, false, time);
  }
  if constexpr (with_signs) {
    const auto first = field_firsts(starts);
    for (std::size_t k = 0; k < time_fields_per_row; ++k) {
      if ((minus >> first[k] & 1U) != 0) time[k] = -time[k];
    }
  }
  return true;
}

// The head of the line at `begin` when its six time fields are each an
// optional sign and one to eight digits, and they and field 7 lie within
// the line's first 64 bytes: the fields split where the scanner splits
// them, by the same separators. nullptr for any other head, which the
// scanner reads. The caller knows the 64 bytes to lie in the line, or with
// `find_feed` knows them to be readable, and they are then made sure to
// hold no line feed.
template <bool find_feed>
LOXBAR_AVX2 LOXBAR_INLINE const char* head_in_window(const char* begin, std::int32_t* time) {
  constexpr unsigned fields = time_fields_per_row + 1;
  const __m256i low = load32(begin);
  const __m256i high = load32(begin + 32);
  if (find_feed && feeds_in(low, high) != 0) return nullptr;
  const std::uint64_t in_fields = ~bits64(separator_lanes32(low), separator_lanes32(high));
  const std::uint64_t starts = in_fields & ~(in_fields << 1);
  // A field whose last byte is the window's may go on past it.
  const std::uint64_t ends = in_fields & ~(in_fields >> 1);
  unsigned last[fields];
  std::uint64_t e = ends;
  for (unsigned& l : last) {
    l = static_cast<unsigned>(std::countr_zero(e));
    e &= e - 1;
  }
  // Fewer than seven fields leave 64 here.
  if (last[fields - 1] >= classified_head - 1) return nullptr;
  // Only separators lie between the sixth field's end and field 7's start.
  const std::uint64_t time_bytes = in_fields & _bzhi_u64(~std::uint64_t{0}, last[fields - 2] + 1);
  // Within the time fields every byte is a digit, but a sign that starts a
  // field and does not end it; signs are rare, and looked for only when a
  // byte is not a digit.
  const std::uint64_t not_digits = time_bytes & ~bits64(digit_lanes32(low), digit_lanes32(high));
  if (not_digits == 0) {
    if (!convert_time_fields<false>(begin, starts, last, time_bytes, 0, 0, time)) return nullptr;
  } else {
    const std::uint64_t leading_signs = bits64(sign_lanes32(low), sign_lanes32(high)) & starts & ~ends;
    if ((not_digits & ~leading_signs) != 0) return nullptr;
    const std::uint64_t minus = bits64(_mm256_cmpeq_epi8(low, each('-')), _mm256_cmpeq_epi8(high, each('-')));
    if (!convert_time_fields<true>(begin, starts, last, time_bytes & ~leading_signs, leading_signs, minus, time)) {
      return nullptr;
    }
  }
  see(Seen::head_by_classes);
  return begin + last[fields - 1] + 1;
}

// The head of [begin, end), as head_in_window reads it.
LOXBAR_AVX2 const char* head_by_classes_avx2(const char* begin, const char* end, std::int32_t* time) {
  if (static_cast<std::size_t>(end - begin) < classified_head) return nullptr;
  return head_in_window<false>(begin, time);
}

// The head of a row read whole, in a function of its own. Inlined into
// row_by_classes_avx2 it saved 21 instructions a row, but the row took 1.2
// times as long on an AMD EPYC (Zen 5), with its code aligned or not.
[[gnu::noinline]] LOXBAR_AVX2 const char* head_of_whole_row(const char* begin, std::int32_t* time) {
  return head_in_window<true>(begin, time);
}

// The head in the line's first 64 bytes, then the tail in the 128 bytes
// from its start: a line feed found there ends the line, which is then
// read as tail_by_classes reads it. The walk does without memchr for these
// rows and the tail is classified from pieces it loads for the search:
// against memchr and the two part readers, 0.98x the time a row on the
// shortest form and 0.96-0.97x on the changing widths, on an Intel Xeon
// with the head inlined and on an AMD EPYC with it out of line.
LOXBAR_AVX2 ClassifiedRow row_by_classes_avx2(const char* begin, const char* limit, std::int32_t* time,
                                              float* out) {
  ClassifiedRow row;
  if (static_cast<std::size_t>(limit - begin) < classified_head) return row;
  const char* const tail = head_of_whole_row(begin, time);
  if (tail == nullptr) return row;
  row.tail = tail;
  if (static_cast<std::size_t>(limit - tail) < max_classified_tail) return row;
  const __m256i pieces[4] = {load32(tail), load32(tail + 32), load32(tail + 64), load32(tail + 96)};
  const std::uint64_t feeds[2] = {feeds_in(pieces[0], pieces[1]), feeds_in(pieces[2], pieces[3])};
  // A line feed further on (a tail of 128 bytes, the longest the classes
  // read, among them) is left to the walk's search.
  if ((feeds[0] | feeds[1]) == 0) return row;
  const auto at = feeds[0] != 0 ? static_cast<std::size_t>(std::countr_zero(feeds[0]))
                                : 64 + static_cast<std::size_t>(std::countr_zero(feeds[1]));
  const std::size_t length = at != 0 && tail[at - 1] == '\r' ? at - 1 : at;
  const ClassMasks words[2] = {joined(classify32(pieces[0]), classify32(pieces[1]), 32),
                               joined(classify32(pieces[2]), classify32(pieces[3]), 32)};
  if (length < 2 * layout_window || !tail_from_words(begin, tail, length, words, out)) {
    row.tail_declined = true;
    return row;
  }
  see(Seen::row_by_classes);
  row.feed_at = static_cast<std::uint32_t>(at);
  return row;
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
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
         __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
}

}  // namespace

const KernelSet avx2_kernels{"avx2", has_avx2, matches_by_vectors_of_32, head_times_ssse3, tail_values_avx2,
                              head_by_classes_avx2, tail_by_classes_avx2, row_by_classes_avx2,
                              // It falls back to the word kernel only for tails whose values do
                              // not fit windows, which that kernel reads without point closings.
                              {.digit_gathers = true, .point_closings = false}};

}  // namespace loxbar

#endif  // __x86_64__
