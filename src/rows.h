// Data rows: splitting a line into fields, validating them in order and
// appending the results to the two buffers that become the result arrays.
//
// A row is six integer time fields, a seventh field that must be present and
// is ignored, and eleven decimals. The first failing check ends the call.
// The row reader keeps what it learned of earlier rows' layouts (row_layout.h)
// and reads rows that repeat one without scanning them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "growable_buffer.h"
#include "row_layout.h"
#include "status.h"

namespace loxbar {

inline constexpr std::uint64_t bytes_per_row_estimate = 96;
inline constexpr std::size_t fallback_row_estimate = 2'800'000;

// Declared so that the value buffer is released before the time column.
struct RowBuffers {
  GrowableBuffer<std::int64_t> times;  // milliseconds since 1970-01-01, one per row
  GrowableBuffer<float> values;        // values_per_row per row, in row order

  std::size_t row_count() const { return times.size(); }
  void return_unused_pages() {
    times.return_unused_pages();
    values.return_unused_pages();
  }
};

// The next field at or after `cursor`, which moves past it; none at the end.
std::optional<std::string_view> next_field(std::string_view line, std::size_t& cursor);

class RowReader {
 public:
  // `path` words the messages; it must outlive the reader.
  explicit RowReader(std::string_view path) : path_(path) {}

  // Reserves room for one row per bytes_per_row_estimate bytes of the file,
  // or for fallback_row_estimate rows when its size is unknown.
  Status reserve(std::optional<std::uint64_t> file_size);

  // Parses one data line (without its line ending) and appends its row.
  Status parse_data_row(std::string_view line, std::uint64_t line_number);

  RowBuffers& buffers() { return rows_; }
  std::size_t row_count() const { return rows_.row_count(); }

 private:
  Status scan_head(std::string_view line, std::uint64_t line_number, std::int32_t* time,
                   const char*& tail);
  Status scan_tail(std::string_view line, std::uint64_t line_number, const char* tail, float* out);

  std::string_view path_;
  RowBuffers rows_;
  RowLayouts layouts_;
};

}  // namespace loxbar
