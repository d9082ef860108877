// Data rows: splitting a line into fields, validating them in order and
// appending the results to the two buffers that become the result arrays.
//
// A row is six integer time fields, a seventh field that must be present and
// is ignored, and eleven decimals. The first failing check ends the call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "growable_buffer.h"
#include "status.h"

namespace loxbar {

inline constexpr std::size_t values_per_row = 11;
inline constexpr std::uint64_t bytes_per_row_estimate = 96;
inline constexpr std::size_t fallback_row_estimate = 2'800'000;

// Declared so that the value buffer is released before the time column.
struct RowBuffers {
  GrowableBuffer<std::int64_t> times;  // milliseconds since 1970-01-01, one per row
  GrowableBuffer<float> values;        // values_per_row per row, in row order

  std::size_t row_count() const { return times.size(); }
};

// Reserves room for one row per bytes_per_row_estimate bytes of the file, or
// for fallback_row_estimate rows when its size is unknown.
Status reserve_rows(RowBuffers& rows, std::optional<std::uint64_t> file_size);

// The separators: space, tab, line feed, form feed, carriage return. Not the
// vertical tab and no byte of 0x80 or above.
constexpr bool is_separator(char c) {
  constexpr std::uint64_t mask = (std::uint64_t{1} << ' ') | (std::uint64_t{1} << '\t') |
                                 (std::uint64_t{1} << '\n') | (std::uint64_t{1} << '\f') |
                                 (std::uint64_t{1} << '\r');
  const auto byte = static_cast<unsigned char>(c);
  return byte <= ' ' && ((mask >> byte) & 1U) != 0;
}

// The next field at or after `cursor`, which moves past it; none at the end.
std::optional<std::string_view> next_field(std::string_view line, std::size_t& cursor);

struct RowLayout;

// Parses one data line (without its line ending) and appends its row.
// `layout` carries what was learned of the rows before (row_layout.h).
Status parse_data_row(std::string_view line, std::uint64_t line_number, std::string_view path,
                      RowBuffers& rows, RowLayout& layout);

}  // namespace loxbar
