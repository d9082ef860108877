// Learning row layouts from scanned rows, and the policy of matching them:
// which slots are tried in which order, when to learn, which slot a new
// layout replaces. The kernels that compare and convert live in the kernel
// sets (layout_kernels.h).
#include "row_layout.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <type_traits>

#include "bytes.h"
#include "test_hooks.h"

namespace loxbar {
namespace {

// What a part's row read by a layout saves against scanning it, and what a
// learning costs, in units of about one instruction. Measured with callgrind
// on 20,000-30,000 rows of each of bench/generate_sts.py's profiles (AVX2
// kernels, GCC 12 -O2 with LTO), by builds with one part's layouts off and
// builds that learn from every scanned part: a head read by a layout saved
// 530-640, a tail 1,400-1,650; a learning cost about 1,500 (head) and 3,000
// (tail), the scan that writes the numbers down included. The costs are
// priced lower, at 1,000 and 2,500: with learning priced as measured, more
// rows of the width-changing profile were scanned instead, and a scan in a
// build with layouts costs more than in one without (the scanner's
// functions are not all inlined there), so that profile took 1.24x the
// instructions of layouts off, against 1.03x at these prices; there a
// head learning pays only when a match is priced at 600 rather than 520.
// (Measured before tail learnings left out what their kernels do not read,
// which made them cheaper still.)
//
// A row that every slot failed costs a miss: few instructions, but in wall
// time on a part whose widths change every few rows, trying slots that
// mostly fail and learning layouts that serve a row or two cost 5-25% more
// than scanning alone (Skylake-SP, layouts against a build without them),
// where callgrind counted 8% less. A miss is priced so that runs of about
// three rows per layout do not pay; a part whose budget cannot pay for one
// is not tried (its gate is closed), which costs a row two tests that always
// go the same way, until a retry has learned again: a layout just learned is
// tried first, and the rows it reads earn what opens the gate.
//
// Where the kernel set reads a part by its classes, a part no layout reads
// costs that reading, not a scan: a head read by a layout saves about 90
// against it, a tail about 500 (AVX2, the shortest form and the fixed-width
// day). And a slot tried in vain costs its compare and, unless the slots
// take turns in a pattern the processor learns, a mispredicted branch: the
// shortest form, whose field 7 changes length at random, took four times
// the branch misses of a build without layouts, 1.04x its time for as many
// instructions. Priced at 85 a failed try, its heads close and are read by
// their classes (1.01x); so are those of a file whose gaps change every row,
// where a row tries two slots in vain.
struct Prices {
  std::uint32_t match_saves;
  std::uint32_t match_saves_over_classes;
  std::uint32_t learning_costs;
  std::uint32_t miss_costs;
  std::uint32_t failed_try_costs = 85;
  // What is saved beyond this many learnings' worth, each with its miss, is
  // not kept: a file that stops repeating has that much to learn with
  // before learning stops.
  std::uint32_t learnings_kept = 16;

  constexpr std::uint32_t learning_with_miss() const { return learning_costs + miss_costs; }
  constexpr std::uint32_t first_budget() const { return funded_first_learnings * learning_with_miss(); }
  constexpr std::uint32_t cap() const { return learnings_kept * learning_with_miss(); }
  constexpr std::uint32_t saves(bool by_classes) const { return by_classes ? match_saves_over_classes : match_saves; }
};
template <typename Layout>
constexpr Prices prices = {};
template <>
constexpr Prices prices<HeadLayout> = {
    .match_saves = 600, .match_saves_over_classes = 90, .learning_costs = 1000, .miss_costs = 1000};
template <>
constexpr Prices prices<TailLayout> = {
    .match_saves = 1400, .match_saves_over_classes = 500, .learning_costs = 2500, .miss_costs = 1000};
constexpr bool keeps_enough(const Prices& price) {
  return price.learnings_kept >= layouts_per_part && price.learnings_kept >= funded_first_learnings;
}
static_assert(keeps_enough(prices<HeadLayout>) && keeps_enough(prices<TailLayout>),
              "a well-used part can relearn every slot at once, and keeps its first budget");

// The longest numbers a layout takes: nine digits always fit a time field,
// and a value's significand must fit 64 bits.
constexpr unsigned max_time_digits = 9;
constexpr unsigned max_value_digits = max_u64_decimal_digits;

// ---- matching ----

// A row read by a layout earns budget for learning.
template <typename Layout>
void earn(LayoutSlots<Layout>& layouts) {
  layouts.budget += layouts.match_saves;
}

// Failed tries are charged once a row's tries are over, and at most what
// the budget holds: a budget wrapped below zero would fund learning for
// good.
template <typename Layout>
void charge_failed_tries(LayoutSlots<Layout>& layouts, std::uint32_t failed) {
  const std::uint64_t cost = std::uint64_t{failed} * prices<Layout>.failed_try_costs;
  layouts.budget = layouts.budget > cost ? layouts.budget - cost : 0;
}

template <typename Layout>
constexpr Seen untried = std::is_same_v<Layout, HeadLayout> ? Seen::head_untried : Seen::tail_untried;

// The slots other than the one that matched last, when it did not match: the
// gate is checked here, so that a row the recent slot reads pays nothing for
// it. A slot that takes over is stamped, so the stamps keep the order of use
// and the slot in use is never the least recently used.
template <typename Layout, typename Try>
bool try_other_slots(LayoutSlots<Layout>& layouts, Try try_slot) {
  constexpr std::uint32_t miss = prices<Layout>.miss_costs;
  if (layouts.budget < miss) {
    layouts.recent = &layouts.slots[closed_gate];
    see(untried<Layout>);
    return false;
  }
  std::uint32_t failed = layouts.recent->bytes.length != 0 ? 1 : 0;
  for (std::size_t index = 0; index < layouts_per_part; ++index) {
    Layout& slot = layouts.slots[index];
    if (&slot == layouts.recent || slot.bytes.length == 0) continue;
    if (try_slot(slot)) {
      layouts.recent = &slot;
      layouts.last_used[index] = ++layouts.clock;
      earn(layouts);
      charge_failed_tries(layouts, failed);
      return true;
    }
    ++failed;
  }
  layouts.budget -= miss;
  charge_failed_tries(layouts, failed);
  return false;
}

// The slot that matched last first; with the gate closed that is the empty
// one, so a row costs two tests that always go the same way.
template <typename Layout, typename Try>
bool try_slots(LayoutSlots<Layout>& layouts, Try try_slot) {
  Layout& recent = *layouts.recent;
  if (recent.bytes.length != 0 && try_slot(recent)) {
    earn(layouts);
    return true;
  }
  return try_other_slots(layouts, try_slot);
}

// Value k by the scanner, for a value the fast step declined. The bytes may
// have changed since the match (the mapping is shared): unless the scan ends
// where the value ended, the row is not read by this layout.
bool rescan_value(const TailLayout& layout, const char* tail, std::size_t k, float* out) {
  see(Seen::value_rescanned);
  about_to_rescan(tail);
  const NumberLayout& value = layout.values[k];
  return parse_f32_field({tail + value.start, static_cast<std::size_t>(value.end - value.start)}, out[k]);
}

// ---- learning ----

// Whether to learn from the row about to be scanned: while the budget pays
// for it, and then once every rows_per_retry rows. A part that `learnable`
// says cannot be learned spends nothing, and a retry waits for one that
// can; `learnable` is asked only then, so a row whose part is not tried
// pays for no more than the count.
template <typename Layout, typename Learnable>
bool wants_to_learn(LayoutSlots<Layout>& layouts, Learnable learnable) {
  constexpr Prices price = prices<Layout>;
  constexpr std::uint32_t cost = price.learning_costs;
  if (layouts.budget > price.cap()) layouts.budget = price.cap();
  if (layouts.budget >= cost) {
    if (!learnable()) return false;
    layouts.budget -= cost;
    return true;
  }
  if (++layouts.rows_since_learning < rows_per_retry) return false;
  if (!learnable()) {
    layouts.rows_since_learning = rows_per_retry - 1;
    return false;
  }
  layouts.rows_since_learning = 0;
  return true;
}

template <typename Layout>
bool is_closed(const LayoutSlots<Layout>& layouts) {
  return layouts.recent == &layouts.slots[closed_gate];
}

}  // namespace

// With both parts closed nothing changes until a retry, so the rows before
// the next one are read without a look at the layouts; their counts
// towards the retry are made at once.
void rest_while_closed(RowLayouts& layouts) {
  if (!is_closed(layouts.head) || !is_closed(layouts.tail) || !rests_allowed()) return;
  const std::uint32_t rows = rows_per_retry - 1 -
                             std::max(layouts.head.rows_since_learning, layouts.tail.rows_since_learning);
  layouts.head.rows_since_learning += rows;
  layouts.tail.rows_since_learning += rows;
  layouts.rows_at_rest = rows;
}

namespace {

bool learnable_length(const char* part, const char* end) {
  const auto length = static_cast<std::size_t>(end - part);
  return words_are_little_endian && length >= layout_window && length <= max_layout_length;
}

// The slot to learn into: an empty one, else the least recently used.
template <typename Layout>
std::size_t victim(const LayoutSlots<Layout>& layouts) {
  std::size_t oldest = 0;
  for (std::size_t k = 0; k < layouts_per_part; ++k) {
    if (layouts.slots[k].bytes.length == 0) return k;
    if (layouts.last_used[k] < layouts.last_used[oldest]) oldest = k;
  }
  return oldest;
}

// The number as the scanner wrote it down, at offsets from `part`; false
// unless it is plain and of 1 to max_digits digits.
bool learn_number(const char* part, const WrittenNumber& written, unsigned max_digits, NumberLayout& number) {
  const unsigned digits = written.integer_digits + written.fraction_digits;
  if (!written.plain || digits == 0 || digits > max_digits) return false;
  number.start = static_cast<std::uint8_t>(written.start - part);
  number.integer_end = static_cast<std::uint8_t>(number.start + (written.has_sign ? 1U : 0U) + written.integer_digits);
  number.end = static_cast<std::uint8_t>(written.end - part);
  number.integer_digits = static_cast<std::uint8_t>(written.integer_digits);
  number.fraction_digits = static_cast<std::uint8_t>(written.fraction_digits);
  number.negative = written.negative;
  number.point = written.point;
  number.in_one_window = static_cast<std::size_t>(number.end - (number.integer_end - number.integer_digits)) <= layout_window;
  return true;
}

// False, the pattern left empty, for a part that holds a line feed: the
// walk takes a match for proof that a line holds none (line_walk.cpp). A
// line the walk found has none, but the shared mapping may have changed
// since, and a caller may hand a row any bytes.
bool learn_pattern(BytePattern& bytes, const char* part, const char* end) {
  const auto length = static_cast<std::size_t>(end - part);
  for (std::size_t k = 0; k < length; ++k) {
    const bool digit = is_digit(part[k]);
    bytes.pattern[k] = static_cast<unsigned char>(digit ? '0' : part[k]);
    bytes.spread[k] = digit ? 9 : 0;
  }
  // The copy is checked, not the part, whose bytes may change meanwhile.
  if (std::memchr(bytes.pattern, '\n', length) != nullptr) return false;
  bytes.length = static_cast<std::uint32_t>(length);
  return true;
}

// The lanes [0, count) of the window, as the bytes of its half `half`
// (lanes 8 half .. 8 half + 7), the low byte first.
constexpr std::uint64_t lanes_below(unsigned count, unsigned half) {
  const unsigned in_half = count <= 8 * half ? 0 : count - 8 * half;
  return in_half >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * in_half)) - 1;
}

// Lane i of the gathered vector holds the digit that stands
// layout_window - 1 - i places from the number's end, not counting the point:
// byte i of the window, or byte i - 1 in the lanes the point's byte pushes
// down (those left of the fraction digits), or no_digit left of the digits.
// Eight lanes at a time, a learning being as dear as it is (learned on a
// little-endian machine only, see learnable_length).
void learn_digit_gather(const NumberLayout& number, std::uint8_t* gather) {
  if (!number.in_one_window) return;
  constexpr std::uint64_t identity[2] = {0x0706050403020100ULL, 0x0F0E0D0C0B0A0908ULL};
  constexpr std::uint64_t ones = 0x0101010101010101ULL;
  constexpr std::uint64_t high_bits = ones * 0x80;
  const unsigned digits = number.integer_digits + number.fraction_digits;
  const auto empty_lanes = static_cast<unsigned>(layout_window - digits);
  const auto pushed_lanes = number.point ? static_cast<unsigned>(layout_window - number.fraction_digits) : 0U;
  for (unsigned half = 0; half < 2; ++half) {
    const std::uint64_t empty = lanes_below(empty_lanes, half);
    // Each byte less one where pushed, with its top bit set so that no
    // borrow crosses into the next lane.
    const std::uint64_t lanes = ((identity[half] | high_bits) - (ones & lanes_below(pushed_lanes, half))) & ~high_bits;
    const std::uint64_t word = (lanes & ~empty) | (ones * no_digit & empty);
    std::memcpy(gather + 8 * half, &word, sizeof word);
  }
}

#if defined(__SIZEOF_INT128__)
void learn_point_closing(const NumberLayout& number, PointClosing& closing) {
  if (!number.in_one_window) return;
  const unsigned digits = number.integer_digits + number.fraction_digits;
  Bytes16 nibbles = 0;
  for (unsigned byte = 0; byte < layout_window; ++byte) nibbles = nibbles << 8 | 0x0F;
  const Bytes16 digit_values = nibbles & ~Bytes16{0} << (8U * (layout_window - digits));
  Bytes16 above_point = ~Bytes16{0};  // all of it when there is no point
  Bytes16 below_point = 0;
  if (number.point) {
    const unsigned point = layout_window - 1U - number.fraction_digits;  // its byte in the window
    above_point = point == layout_window - 1 ? 0 : ~Bytes16{0} << (8U * (point + 1U));
    below_point = (Bytes16{1} << (8U * point)) - 1U;
  }
  closing.kept = above_point & digit_values;
  closing.moved_up = below_point << 8 & digit_values;
}
#endif

void learn_value_gathers(const RowLayouts& layouts, TailLayout& layout) {
  layout.every_value_in_one_window = true;
  layout.first_value_end = layout.values[0].end;
  for (std::size_t k = 0; k < values_per_row; ++k) {
    const NumberLayout& number = layout.values[k];
#if defined(__SIZEOF_INT128__)
    if (layouts.kernels.tail_reads.point_closings) learn_point_closing(number, layout.point_closing[k]);
#endif
    layout.scalings[k] = double_power_of_ten(-static_cast<int>(number.fraction_digits));
    layout.sign_bits[k] = number.negative ? 0x80000000U : 0U;
    layout.every_value_in_one_window &= number.in_one_window;
    if (layouts.kernels.tail_reads.digit_gathers) learn_digit_gather(number, layout.digit_gather[k]);
  }
  layout.scalings[values_per_row] = 1.0;  // the dummy that fills the last value's vector
}

// Time field k of at most four digits goes to bytes 4k .. 4k+3 of the
// gathered fields (4k-16 .. for fields 4 and 5), from the line's first
// head_vector_reach bytes: each gather has one mask for either window.
void learn_time_gather(HeadLayout& layout) {
  constexpr unsigned digits_per_field = 4;
  std::memset(layout.time_gather, no_digit, sizeof layout.time_gather);
  layout.fields_in_vectors = true;
  for (unsigned k = 0; k < time_fields_per_row; ++k) {
    const NumberLayout& number = layout.fields[k];
    if (number.integer_digits > digits_per_field || number.integer_end > head_vector_reach) {
      layout.fields_in_vectors = false;
      return;
    }
    std::uint8_t(*masks)[layout_window] = &layout.time_gather[k < 4 ? 0 : 2];
    for (unsigned from_end = 0; from_end < number.integer_digits; ++from_end) {
      const unsigned at = number.integer_end - 1U - from_end;
      const unsigned lane = (k % 4) * digits_per_field + digits_per_field - 1U - from_end;
      masks[at / layout_window][lane] = static_cast<std::uint8_t>(at % layout_window);
    }
  }
}

// The same fields as words: the eight bytes that end with each, loaded from
// the line's start when the field ends within its first eight bytes.
void learn_time_words(HeadLayout& layout) {
  layout.fields_in_words = true;
  layout.fields_in_pairs = true;
  for (unsigned k = 0; k < time_fields_per_row; ++k) {
    const NumberLayout& number = layout.fields[k];
    layout.fields_in_pairs &= number.integer_digits <= 4;
    if (number.integer_digits > 8) {
      layout.fields_in_words = false;
      return;
    }
    const unsigned ends_at = number.integer_end;
    layout.word_offsets[k] = static_cast<std::uint8_t>(ends_at >= 8 ? ends_at - 8 : 0);
    layout.word_shifts[k] = static_cast<std::uint8_t>(ends_at >= 8 ? 0 : 8 * (8 - ends_at));
    layout.word_digit_values[k] = low_nibbles & ~std::uint64_t{0} << (8U * (8U - number.integer_digits));
  }
}

}  // namespace

RowLayouts::RowLayouts(const KernelSet& chosen) : kernels(chosen) {
  head.budget = prices<HeadLayout>.first_budget();
  tail.budget = prices<TailLayout>.first_budget();
  head.match_saves = prices<HeadLayout>.saves(kernels.head_by_classes != nullptr);
  tail.match_saves = prices<TailLayout>.saves(kernels.tail_by_classes != nullptr);
  head_classes.credit = class_credit_cap;
  tail_classes.credit = class_credit_cap;
}

namespace {

// Each part by one layout, as the slots try it and as the walk's guess at a
// line's end does. Forced inline: called from two places, GCC 12 kept both
// out of line, which cost the fixed-width day 15% more instructions a row.

// The head of [begin, end) by one layout: the end of field 7 with the time
// fields in `time`, or nullptr when the bytes do not match.
[[gnu::always_inline]] inline const char* read_head_with(const KernelSet& kernels, const HeadLayout& layout,
                                                         const char* begin, const char* end, std::int32_t* time) {
  if (static_cast<std::size_t>(end - begin) < layout.bytes.length) return nullptr;
  // Field 7 must end where it ended in the learned row.
  const char* tail = begin + layout.bytes.length;
  if ((tail != end && !is_separator(*tail)) || !kernels.matches(begin, layout.bytes)) return nullptr;
  if (static_cast<std::size_t>(end - begin) >= head_vector_reach) {
    kernels.head_times(layout, begin, time);
  } else {
    head_times_by_words(layout, begin, time);
  }
  if (layout.negative_fields) {
    for (std::size_t k = 0; k < time_fields_per_row; ++k) {
      if (layout.fields[k].negative) time[k] = -time[k];
    }
  }
  return tail;
}

// The tail [tail, end) by one layout, as read_tail_by_layout.
[[gnu::always_inline]] inline bool read_tail_with(const KernelSet& kernels, const TailLayout& layout,
                                                  const char* begin, const char* tail, const char* end, float* out) {
  if (static_cast<std::size_t>(end - tail) != layout.bytes.length || !kernels.matches(tail, layout.bytes)) {
    return false;
  }
  for (std::uint32_t declined = kernels.tail_values(layout, tail, begin, out); declined != 0;
       declined &= declined - 1) {
    if (!rescan_value(layout, tail, static_cast<std::size_t>(std::countr_zero(declined)), out)) {
      see(Seen::layout_read_abandoned);
      return false;
    }
  }
  return true;
}

}  // namespace

const char* read_head_by_layout(RowLayouts& layouts, const char* begin, const char* end, std::int32_t* time) {
  const char* tail = nullptr;
  const bool matched = try_slots(layouts.head, [&](const HeadLayout& layout) {
    tail = read_head_with(layouts.kernels, layout, begin, end, time);
    return tail != nullptr;
  });
  if (matched) see(Seen::head_by_layout);
  return matched ? tail : nullptr;
}

bool read_tail_by_layout(RowLayouts& layouts, const char* begin, const char* tail, const char* end, float* out) {
  const bool matched = try_slots(layouts.tail, [&](const TailLayout& layout) {
    return read_tail_with(layouts.kernels, layout, begin, tail, end, out);
  });
  if (matched) see(Seen::tail_by_layout);
  return matched;
}

bool read_row_by_recent_layouts(RowLayouts& layouts, const char* begin, const char* end, std::int32_t* time,
                                float* out) {
  const HeadLayout& head = *layouts.head.recent;
  const TailLayout& tail_layout = *layouts.tail.recent;
  if (head.bytes.length == 0 || tail_layout.bytes.length == 0) return false;
  const char* tail = read_head_with(layouts.kernels, head, begin, end, time);
  if (tail == nullptr || !read_tail_with(layouts.kernels, tail_layout, begin, tail, end, out)) return false;
  earn(layouts.head);
  earn(layouts.tail);
  see(Seen::head_by_layout);
  see(Seen::tail_by_layout);
  see(Seen::row_by_recent_layouts);
  return true;
}

// The head's learnable length is known only once it is scanned, and
// learn_head checks it.
bool wants_head_lesson(RowLayouts& layouts) {
  return wants_to_learn(layouts.head, [] { return true; });
}

bool wants_tail_lesson(RowLayouts& layouts, const char* tail, const char* end) {
  return wants_to_learn(layouts.tail, [&] { return learnable_length(tail, end); });
}

void learn_head(RowLayouts& layouts, const char* begin, const char* tail, const ScannedHead& scanned) {
  if (!learnable_length(begin, tail)) return;
  const std::size_t index = victim(layouts.head);
  HeadLayout& layout = layouts.head.slots[index];
  layout.bytes.length = 0;
  layout.negative_fields = false;
  for (std::size_t k = 0; k < time_fields_per_row; ++k) {
    if (!learn_number(begin, scanned.fields[k], max_time_digits, layout.fields[k])) return;
    layout.negative_fields |= layout.fields[k].negative;
  }
  learn_time_gather(layout);
  learn_time_words(layout);
  if (!learn_pattern(layout.bytes, begin, tail)) return;
  layouts.head.last_used[index] = ++layouts.head.clock;
  layouts.head.recent = &layout;
  see(Seen::head_taught);
}

void learn_tail(RowLayouts& layouts, const char* tail, const char* end, const ScannedTail& scanned) {
  const std::size_t index = victim(layouts.tail);
  TailLayout& layout = layouts.tail.slots[index];
  layout.bytes.length = 0;
  for (std::size_t k = 0; k < values_per_row; ++k) {
    if (!learn_number(tail, scanned.values[k], max_value_digits, layout.values[k])) return;
  }
  learn_value_gathers(layouts, layout);
  if (!learn_pattern(layout.bytes, tail, end)) return;
  layouts.tail.last_used[index] = ++layouts.tail.clock;
  layouts.tail.recent = &layout;
  see(Seen::tail_taught);
}

}  // namespace loxbar
