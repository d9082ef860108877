#include "rows.h"

#include <array>
#include <string>

#include "numeric.h"
#include "timestamp.h"

namespace loxbar {
namespace {

constexpr std::array<std::string_view, 6> time_field_names = {
    "year", "doy", "hour", "minute", "second", "millisecond",
};

const char* skip_separators(const char* p, const char* end) {
  while (p < end && is_separator(*p)) ++p;
  return p;
}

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
  const char* stop = start;
  while (stop < end && !is_separator(*stop)) ++stop;
  cursor = static_cast<std::size_t>(stop - begin);
  if (start == stop) return std::nullopt;
  return std::string_view(start, static_cast<std::size_t>(stop - start));
}

Status parse_data_row(std::string_view line, std::uint64_t line_number, std::string_view path,
                      RowBuffers& rows) {
  const char* const begin = line.data();
  const char* const end = begin + line.size();
  const char* p = begin;

  // Each number is scanned where it lies; the scan also finds the field's end.
  std::array<std::int32_t, 6> time{};
  for (std::size_t i = 0; i < time.size(); ++i) {
    p = skip_separators(p, end);
    const char* stop = p == end ? nullptr : scan_i32(p, end, time[i]);
    if (stop == nullptr || !ends_field(stop, end)) {
      return time_field_error(line, static_cast<std::size_t>(p - begin), line_number, path,
                              time_field_names[i]);
    }
    p = stop;
  }

  std::size_t cursor = static_cast<std::size_t>(p - begin);
  if (!next_field(line, cursor)) return line_error(path, line_number, "missing field 7");
  p = begin + cursor;

  // Values go straight into the buffer; a row that fails later leaves some
  // behind, which is harmless since any failure discards both buffers.
  const bool room_for_row = rows.values.has_room(values_per_row);
  for (std::size_t i = 0; i < values_per_row; ++i) {
    p = skip_separators(p, end);
    if (p == end) return line_error(path, line_number, "missing data field");
    float value = 0.0F;
    const char* stop = scan_f32(p, end, value);
    if (stop == nullptr || !ends_field(stop, end)) {
      return line_error(path, line_number, "bad data field");
    }
    if (room_for_row) {
      rows.values.push_unchecked(value);
    } else if (!rows.values.push(value)) {
      return out_of_memory("grow", rows.row_count());
    }
    p = stop;
  }

  if (skip_separators(p, end) != end) return line_error(path, line_number, "too many fields");

  if (!rows.times.push(epoch_milliseconds(time[0], time[1], time[2], time[3], time[4], time[5]))) {
    return out_of_memory("grow", rows.row_count());
  }
  return {};
}

}  // namespace loxbar
