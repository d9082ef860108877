// Row layouts: what the reader learns from a scanned row to read the next
// ones without scanning.
//
// Files written with fixed-width columns repeat byte patterns: each number
// sits at the same offset with the same numbers of digits, points and signs.
// A part of a row whose bytes have exactly the classes of a learned one
// (a digit wherever the learned row had a digit, every other byte equal to the
// learned byte) splits into the same fields with the same digit runs, so its
// numbers are converted straight from their known offsets, by the same exact
// fast step the scanner uses. A row that matches no layout, or a number the
// fast step cannot decide, goes to the scanner.
//
// A row is learned in two parts, which change independently: the head (the
// six time fields and field 7) and the tail (the separators and the eleven
// values after field 7). Widths change as magnitudes grow through a file
// (an hour of two digits, a position of five), so each part keeps several
// layouts and learns a new one over the least recently used. A learning
// costs more than a match saves, and on files whose rows repeat little or
// never it would not pay: learning is funded by the work that rows read
// through layouts saved, so it stops there, while a file whose layout has
// served many rows relearns at once when its widths change. A layout is
// learned from the numbers as the scanner wrote them down (WrittenNumber).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "layout_kernels.h"
#include "layout_types.h"
#include "numeric.h"

namespace loxbar {

inline constexpr std::size_t layouts_per_part = 4;

// Off only in benchmark builds (LOXBAR_LAYOUTS=OFF), which scan every row.
#if defined(LOXBAR_NO_LAYOUTS)
inline constexpr bool layouts_on = false;
#else
inline constexpr bool layouts_on = true;
#endif

// A reader starts with this many learnings funded per part, for the first
// rows, each with the miss of the row it learns from.
inline constexpr std::uint32_t funded_first_learnings = 8;
// With no budget left, one row in this many is learned all the same, so a
// file whose rows begin to repeat late is still read by layouts.
inline constexpr std::uint32_t rows_per_retry = 1024;

// Where `recent` points while a part is not tried (row_layout.cpp): a slot
// that stays empty.
inline constexpr std::size_t closed_gate = layouts_per_part;

// The layouts of one part and the policy that decides when to learn.
// `recent` points into `slots`, so the slots are never copied.
template <typename Layout>
struct LayoutSlots {
  LayoutSlots() = default;
  LayoutSlots(const LayoutSlots&) = delete;
  LayoutSlots& operator=(const LayoutSlots&) = delete;

  Layout slots[layouts_per_part + 1];  // the last is closed_gate's
  std::uint64_t last_used[layouts_per_part]{};  // stamps of the clock
  // The slot that matched last, tried first, or closed_gate's: a pointer,
  // which every row loads, rather than an index it would scale.
  Layout* recent = slots;
  std::uint64_t clock = 0;    // counts matches, for least-recently-used
  // The work that rows read by layouts saved, in units of about one
  // instruction, less what learning spent (row_layout.cpp prices both).
  // Capped when spent, not when earned, which comes to the same and costs
  // a matched row one addition; 64 bits do not overflow.
  std::uint64_t budget = 0;
  // What a row read by a layout earns: the work it saved against the way
  // the kernel set reads the part otherwise.
  std::uint32_t match_saves = 0;
  std::uint32_t rows_since_learning = 0;
};

// Whether to try the kernel set's reading of a part by its byte classes
// (HeadByClasses, TailByClasses) on a part no layout read: a part it reads
// earns credit, one it declines (a shape it leaves to the scanner) costs
// more, and with no credit left it is tried once every rows_per_retry rows.
struct ClassReads {
  std::uint32_t credit = 0;
  std::uint32_t rows_since_try = 0;
};

struct RowLayouts {
  explicit RowLayouts(const KernelSet& chosen);
  const KernelSet kernels;
  LayoutSlots<HeadLayout> head;
  LayoutSlots<TailLayout> tail;
  ClassReads head_classes;
  ClassReads tail_classes;
  // Rows still to read without trying or learning either part's layouts:
  // both are closed, and neither is due for a retry before then.
  std::uint32_t rows_at_rest = 0;
};

// What the scanner found in a row's two parts.
struct ScannedHead {
  WrittenNumber fields[time_fields_per_row];
};
struct ScannedTail {
  WrittenNumber values[values_per_row];
};

// The head of [begin, end) by a learned layout: stores the six time fields
// and returns the end of field 7, or nullptr when no layout matches.
const char* read_head_by_layout(RowLayouts& layouts, const char* begin, const char* end, std::int32_t* time);

// The tail [tail, end) by a learned layout: writes the eleven values to
// `out` and returns true, or returns false when no layout matches or the
// bytes changed under it; `out` then holds no row.
bool read_tail_by_layout(RowLayouts& layouts, const char* begin, const char* tail, const char* end, float* out);

// The row [begin, end) by the layouts that read each part last, when both
// parts match them: the time fields in `time`, the values in `out` and true,
// as read_head_by_layout and read_tail_by_layout would have read it; else
// false, nothing earned, `time` and `out` holding no row. Unlike
// those, it never tries another slot: it serves the line walk's guess at
// where a line ends (line_walk.cpp), which the match confirms, since no
// learned byte is a line feed.
bool read_row_by_recent_layouts(RowLayouts& layouts, const char* begin, const char* end, std::int32_t* time,
                                float* out);

// A tail read by its classes saves about 500 instructions of the scan on
// the shortest form; one they decline spends 150 (a byte no plain number
// holds) to 900 (a value too long, found after all eleven are classified).
// A head read so saves about 340 of the scan's 610, and a decline spends up
// to 100: priced alike, to keep one rule. Credit is kept for at most 64
// declines.
inline constexpr std::uint32_t class_read_earns = 1;
inline constexpr std::uint32_t class_decline_costs = 3;
inline constexpr std::uint32_t class_credit_cap = 64 * class_decline_costs;

inline bool classes_pay(const ClassReads& classes) { return classes.credit >= class_decline_costs; }
inline void earn_class_read(ClassReads& classes) {
  classes.credit = std::min(classes.credit + class_read_earns, class_credit_cap);
}
inline void charge_class_decline(ClassReads& classes) { classes.credit -= class_decline_costs; }

// `read()` while the classes pay, or false.
template <typename Read>
[[gnu::always_inline]] inline bool while_classes_pay(ClassReads& classes, Read read) {
  if (!classes_pay(classes)) {
    if (++classes.rows_since_try < rows_per_retry) return false;
    classes.rows_since_try = 0;
    classes.credit = class_decline_costs;
  }
  if (read()) {
    earn_class_read(classes);
    return true;
  }
  charge_class_decline(classes);
  return false;
}

// The two below are defined here so that both of the row reader's loops
// have them inline: out of line, each cost a row about 20 instructions.

// The head of [begin, end) by the kernel set's byte classes, while they
// pay: as read_head_by_layout, nullptr for the scanner to read it.
[[gnu::always_inline]] inline const char* read_head_by_classes(RowLayouts& layouts, const char* begin,
                                                               const char* end, std::int32_t* time) {
  const HeadByClasses read = layouts.kernels.head_by_classes;
  if (read == nullptr) return nullptr;
  const char* tail = nullptr;
  while_classes_pay(layouts.head_classes, [&] { return (tail = read(begin, end, time)) != nullptr; });
  return tail;
}

// The tail [tail, end) of the line starting at `begin` by the kernel set's
// byte classes, while they pay: true with the eleven values in `out`, false
// for the scanner to read it.
[[gnu::always_inline]] inline bool read_tail_by_classes(RowLayouts& layouts, const char* begin, const char* tail,
                                                        const char* end, float* out) {
  const TailByClasses read = layouts.kernels.tail_by_classes;
  if (read == nullptr) return false;
  return while_classes_pay(layouts.tail_classes, [&] { return read(begin, tail, end, out); });
}

// Whether read_row_by_classes may be called: the kernel set has a
// row_by_classes and the classes of both parts pay.
inline bool row_classes_pay(const RowLayouts& layouts) {
  return classes_pay(layouts.tail_classes) && classes_pay(layouts.head_classes) &&
         layouts.kernels.row_by_classes != nullptr;
}

// The row of the line that starts at `begin` by the kernel set's
// row_by_classes, its line feed looked for before `limit`, each part's
// classes earning and paying as read_head_by_classes and
// read_tail_by_classes would have them.
[[gnu::always_inline]] inline ClassifiedRow read_row_by_classes(RowLayouts& layouts, const char* begin,
                                                                const char* limit, std::int32_t* time, float* out) {
  const ClassifiedRow row = layouts.kernels.row_by_classes(begin, limit, time, out);
  // A head they declined is tried again by read_head_by_classes, which
  // charges it, once the walk has found the line.
  if (row.tail != nullptr) earn_class_read(layouts.head_classes);
  if (row.feed_at != 0) {
    earn_class_read(layouts.tail_classes);
  } else if (row.tail_declined) {
    charge_class_decline(layouts.tail_classes);
  }
  return row;
}

// Whether the part of the row about to be scanned (the head of the line
// [begin, end), the tail [tail, end)) should be offered to learn from, so
// that the scanner writes its numbers down. A yes spends learning budget.
bool wants_head_lesson(RowLayouts& layouts);
bool wants_tail_lesson(RowLayouts& layouts, const char* tail, const char* end);

// After a row whose parts no layout read and neither is to learn from: if
// both parts are closed, the layouts rest until the next retry is due
// (rows_at_rest).
void rest_while_closed(RowLayouts& layouts);

// Offer the parts of a row that the scanner accepted: the head [begin, tail)
// and the tail [tail, end), `tail` being the end of field 7.
void learn_head(RowLayouts& layouts, const char* begin, const char* tail, const ScannedHead& scanned);
void learn_tail(RowLayouts& layouts, const char* tail, const char* end, const ScannedTail& scanned);

}  // namespace loxbar
