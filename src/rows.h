// Data rows: splitting a line into fields, validating them in order and
// appending the results to the two buffers that become the result arrays.
//
// A row is six integer time fields, a seventh field that must be present and
// is ignored, and eleven decimals. The first failing check ends the call,
// with a message that names the file, the line and the field. The row reader
// keeps what it learned of earlier rows' layouts (row_layout.h) and reads
// rows that repeat one without scanning them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "layout_kernels.h"
#include "row_buffers.h"
#include "row_layout.h"
#include "status.h"
#include "timestamp.h"

namespace loxbar {

inline constexpr std::uint64_t bytes_per_row_estimate = 96;
inline constexpr std::size_t fallback_row_estimate = 2'800'000;

// The next field at or after `cursor`, which moves past it; none at the end.
std::optional<std::string_view> next_field(std::string_view line, std::size_t& cursor);

// A time field, absent when the row ran out of fields: its value, or the
// message "missing {name}" or "bad {name}" for `line` of `path`. With
// `written`, how the field was written as well, for a layout to learn.
Status parse_i32_required(std::optional<std::string_view> field, std::uint64_t line, std::string_view path,
                          std::string_view name, std::int32_t& out, WrittenNumber* written = nullptr);

// What RowReader::read_row_at_rest_by_classes read of a row it did not
// read whole: the time fields, when it read the head.
struct RowStart {
  ClassifiedRow read;
  std::array<std::int32_t, time_fields_per_row> time;
};

class RowReader {
 public:
  // `path` words the messages; it must outlive the reader. The layouts are
  // read by `kernels`, the processor's choice unless a caller names a set.
  explicit RowReader(std::string_view path, const KernelSet& kernels = chosen_kernel_set());
  ~RowReader();
  RowReader(const RowReader&) = delete;
  RowReader& operator=(const RowReader&) = delete;

  // Reserves room for one row per bytes_per_row_estimate bytes of the file,
  // or for fallback_row_estimate rows when its size is unknown.
  Status reserve(std::optional<std::uint64_t> file_size);

  // Parses one data line (without its line ending) and appends its row.
  Status parse_data_row(std::string_view line, std::uint64_t line_number);

  // The rows still to read while the layouts rest. Only while this is not
  // zero, the two below read one of them, as parse_data_row would but with
  // no test for the layouts: the line walk reads them in a loop of their
  // own.
  std::uint32_t rows_at_rest() const { return layouts_on ? layouts_.rows_at_rest : 0; }
  // The row of the line that starts at `begin`, found and read whole by the
  // kernel set's byte classes (read_row_by_classes), its line feed looked
  // for before `limit`: appends it and returns that line feed. Else
  // nullptr, with what the classes read of it in `start`, and the walk
  // finds the line for parse_row_at_rest. Fails no row. Only while
  // row_classes_pay().
  bool row_classes_pay() const { return loxbar::row_classes_pay(layouts_); }
  const char* read_row_at_rest_by_classes(const char* begin, const char* limit, RowStart& start);
  // The row of `line`, going on from what read_row_at_rest_by_classes read
  // of it into `start`, if it was called.
  Status parse_row_at_rest(std::string_view line, std::uint64_t line_number, const RowStart* start);

  // Appends the row of `line` when the layouts that read the last row read
  // it (read_row_by_recent_layouts), and returns true; else appends nothing
  // and returns false, for the line to go to parse_data_row. Fails no row,
  // so it needs no line number.
  bool read_row_by_recent_layouts(std::string_view line);
  // The start of the row parse_data_row read last when layouts read both
  // its parts, else nullptr: only then is the next line worth offering to
  // read_row_by_recent_layouts. Each such row is told once.
  const char* take_row_by_layouts() {
    const char* start = row_by_layouts_;
    row_by_layouts_ = nullptr;
    return start;
  }

  RowBuffers& buffers() { return rows_; }
  std::size_t row_count() const { return rows_.row_count(); }

 private:
  [[gnu::noinline]] Status scan_head_by_fields(std::string_view line, std::uint64_t line_number, std::int32_t* time,
                                               const char*& tail, ScannedHead* scanned) const;
  // With `learn`, the numbers are written down into `scanned` as well.
  template <bool learn>
  Status scan_head(std::string_view line, std::uint64_t line_number, std::int32_t* time, const char*& tail,
                   ScannedHead* scanned);
  // Forced inline: both of the row reader's loops call it, and GCC 12 kept
  // it out of line then, at about 30 instructions a scanned tail.
  template <bool learn>
  [[gnu::always_inline]] inline Status scan_tail(std::string_view line, std::uint64_t line_number, const char* tail,
                                                 float* out, ScannedTail* scanned);
  // parse_data_row, or with `at_rest` parse_row_at_rest.
  template <bool at_rest>
  Status read_data_row(std::string_view line, std::uint64_t line_number, const RowStart* start);
  void count_row_at_rest(bool in_rest_loop);
  Status error(std::uint64_t line_number, std::string_view what) const;
  bool room_for_a_row();
  void append_time(const std::int32_t* time);
  // Either scan, as parse_data_row calls it (rows.cpp).
  Status scan_head_part(std::string_view line, std::uint64_t line_number, std::int32_t* time, const char*& tail,
                        ScannedHead* scanned);
  Status scan_tail_part(std::string_view line, std::uint64_t line_number, const char* tail, float* out,
                        ScannedTail* scanned);

  std::string_view path_;
  RowBuffers rows_;
  // A member, not behind a pointer: every row reaches the layouts, and
  // through a pointer the compiler reloads what it cannot prove unchanged.
  RowLayouts layouts_;
  DayStarts day_starts_;
  const char* row_by_layouts_ = nullptr;
};

}  // namespace loxbar
