#include "rows.h"

#include <algorithm>
#include <array>
#include <string>
#include <type_traits>

#include "fast_scan.h"
#include "numeric.h"
#include "row_layout.h"
#include "timestamp.h"

namespace loxbar {
namespace {

constexpr std::array<std::string_view, 6> time_field_names = {
    "year", "doy", "hour", "minute", "second", "millisecond",
};

using fast::skip_separators;

bool ends_field(const char* p, const char* end) { return p == end || is_separator(*p); }

Status out_of_memory(std::string_view what, std::size_t rows) {
  return Status::no_memory(std::string("could not ").append(what).append(" the row buffers for ")
                               .append(std::to_string(rows)).append(" rows"));
}

// The fast scan rejected the time field that starts at `cursor`; the strict
// parser words the message, so there is one source of truth for it.
Status time_field_error(std::string_view line, std::size_t cursor, std::uint64_t line_number,
                        std::string_view path, std::string_view name) {
  std::int32_t unused = 0;
  Status status = parse_i32_required(next_field(line, cursor), line_number, path, name, unused);
  if (status.ok()) return Status::internal("integer field accepted on its second reading");
  return status;
}

// A number at p (not at the end of the line): the fast path for short
// numbers, else the strict scanner. Returns the field's end, or nullptr if
// the field is not a valid number of its kind.
template <typename Number>
const char* scan_number_field(const char* p, const char* begin, const char* end, Number& out) {
  constexpr bool is_value = std::is_same_v<Number, float>;
  if constexpr (fast::enabled) {
    const char* stop = fast::scan_short(p, begin, end, [&out](const char* q, const auto& line) {
      if constexpr (is_value) return fast::scan_f32_short(q, line, out);
      else return fast::scan_i32_short(q, line, out);
    });
    if (stop != nullptr) return stop;
  }
  const char* stop = nullptr;
  if constexpr (is_value) {
    stop = scan_f32(p, end, out);
  } else {
    stop = scan_i32(p, end, out);
  }
  return stop != nullptr && ends_field(stop, end) ? stop : nullptr;
}

// The six time fields and field 7, scanned. On success `tail` is the end of
// field 7.
Status parse_head(std::string_view line, std::uint64_t line_number, std::string_view path,
                  std::int32_t* time, const char*& tail) {
  const char* const begin = line.data();
  const char* const end = begin + line.size();
  const char* p = begin;
  // Each number is scanned where it lies; the scan also finds the field's end.
  for (std::size_t i = 0; i < time_field_names.size(); ++i) {
    p = skip_separators(p, end);
    const char* stop = p == end ? nullptr : scan_number_field(p, begin, end, time[i]);
    if (stop == nullptr) {
      return time_field_error(line, static_cast<std::size_t>(p - begin), line_number, path,
                              time_field_names[i]);
    }
    p = stop;
  }
  p = skip_separators(p, end);
  if (p == end) return line_error(path, line_number, "missing field 7");
  tail = fast::skip_field(p, end);
  return {};
}

// The eleven values after field 7, scanned and appended.
Status parse_tail(std::string_view line, std::uint64_t line_number, std::string_view path,
                  const char* tail, RowBuffers& rows) {
  const char* const begin = line.data();
  const char* const end = begin + line.size();
  const char* p = tail;
  // Values go straight into the buffer; a row that fails later leaves some
  // behind, which is harmless since any failure discards both buffers.
  const bool room_for_row = rows.values.has_room(values_per_row);
  for (std::size_t i = 0; i < values_per_row; ++i) {
    p = skip_separators(p, end);
    if (p == end) return line_error(path, line_number, "missing data field");
    float value = 0.0F;
    const char* stop = scan_number_field(p, begin, end, value);
    if (stop == nullptr) return line_error(path, line_number, "bad data field");
    if (room_for_row) {
      rows.values.push_unchecked(value);
    } else if (!rows.values.push(value)) {
      return out_of_memory("grow", rows.row_count());
    }
    p = stop;
  }
  if (skip_separators(p, end) != end) return line_error(path, line_number, "too many fields");
  return {};
}

// Learning from a scanned row pays only when later rows repeat its layout.
// After a layout that served rows, the new shape is learned at once; after
// one that served none (or none could be learned), learning waits twice as
// many rows each time, so files whose rows all differ spend almost nothing
// on it.
template <typename Part, typename Learn>
void relearn(Part& part, Learn learn) {
  constexpr std::uint32_t longest_wait = 1024;
  if (part.valid && part.uses != 0) {
    part.wait = 1;
  } else if (part.rows_until_next_try != 0) {
    part.valid = false;  // learned but not repeated: stop checking rows against it
    --part.rows_until_next_try;
    return;
  } else {
    part.wait = std::min(part.wait * 2, longest_wait);
  }
  learn();
  part.uses = 0;
  part.rows_until_next_try = part.wait;
}

}  // namespace

Status reserve_rows(RowBuffers& rows, std::optional<std::uint64_t> file_size) {
  const std::size_t estimate =
      file_size ? static_cast<std::size_t>(*file_size / bytes_per_row_estimate)
                : fallback_row_estimate;
  if (!rows.times.reserve(estimate) || !rows.values.reserve(estimate * values_per_row)) {
    return out_of_memory("reserve", estimate);
  }
  return {};
}

std::optional<std::string_view> next_field(std::string_view line, std::size_t& cursor) {
  const char* begin = line.data();
  const char* end = begin + line.size();
  const char* start = skip_separators(begin + cursor, end);
  const char* stop = fast::skip_field(start, end);
  cursor = static_cast<std::size_t>(stop - begin);
  if (start == stop) return std::nullopt;
  return std::string_view(start, static_cast<std::size_t>(stop - start));
}

Status parse_data_row(std::string_view line, std::uint64_t line_number, std::string_view path,
                      RowBuffers& rows, RowLayout& layout) {
  const char* const begin = line.data();
  const char* const end = begin + line.size();

  std::array<std::int32_t, 6> time{};
  const char* tail = layout.head.valid ? read_head_by_layout(layout.head, begin, end, time.data())
                                       : nullptr;
  const bool head_by_layout = tail != nullptr;
  layout.head.uses += head_by_layout ? 1 : 0;
  if (!head_by_layout) {
    if (Status status = parse_head(line, line_number, path, time.data(), tail); !status.ok()) {
      return status;
    }
  }

  const bool tail_by_layout = layout.tail.valid && rows.values.has_room(values_per_row) &&
                              read_tail_by_layout(layout.tail, begin, tail, end, rows.values.spare());
  if (tail_by_layout) {
    rows.values.advance(values_per_row);
    ++layout.tail.uses;
  } else if (Status status = parse_tail(line, line_number, path, tail, rows); !status.ok()) {
    return status;
  }

  // The row is accepted: whatever part was scanned teaches the layout.
  if (!head_by_layout) relearn(layout.head, [&] { learn_head_layout(layout.head, begin, tail); });
  if (!tail_by_layout) relearn(layout.tail, [&] { learn_tail_layout(layout.tail, tail, end); });

  if (!rows.times.push(epoch_milliseconds(time[0], time[1], time[2], time[3], time[4], time[5]))) {
    return out_of_memory("grow", rows.row_count());
  }
  return {};
}

}  // namespace loxbar
