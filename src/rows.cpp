#include "rows.h"

#include <array>
#include <string>

#include "bytes.h"
#include "numeric.h"
#include "timestamp.h"

namespace loxbar {
namespace {

constexpr std::array<std::string_view, time_fields_per_row> time_field_names = {
    "year", "doy", "hour", "minute", "second", "millisecond",
};

bool ends_field(const char* p, const char* end) { return p == end || is_separator(*p); }

Status out_of_memory(std::string_view what, std::size_t rows) {
  return Status::no_memory(std::string("could not ").append(what).append(" the row buffers for ")
                               .append(std::to_string(rows)).append(" rows"));
}

}  // namespace

Status RowReader::reserve(std::optional<std::uint64_t> file_size) {
  const std::size_t estimate =
      file_size ? static_cast<std::size_t>(*file_size / bytes_per_row_estimate) : fallback_row_estimate;
  if (!rows_.times.reserve(estimate) || !rows_.values.reserve(estimate * values_per_row)) {
    return out_of_memory("reserve", estimate);
  }
  return {};
}

std::optional<std::string_view> next_field(std::string_view line, std::size_t& cursor) {
  const char* begin = line.data();
  const char* end = begin + line.size();
  const char* start = skip_separators(begin + cursor, end);
  const char* stop = skip_field(start, end);
  cursor = static_cast<std::size_t>(stop - begin);
  if (start == stop) return std::nullopt;
  return std::string_view(start, static_cast<std::size_t>(stop - start));
}

// The six time fields and field 7, scanned. On success `tail` is the end of
// field 7.
Status RowReader::scan_head(std::string_view line, std::uint64_t line_number, std::int32_t* time,
                            const char*& tail) {
  std::size_t cursor = 0;
  for (std::size_t i = 0; i < time_fields_per_row; ++i) {
    Status status = parse_i32_required(next_field(line, cursor), line_number, path_, time_field_names[i], time[i]);
    if (!status.ok()) return status;
  }
  if (!next_field(line, cursor)) return line_error(path_, line_number, "missing field 7");
  tail = line.data() + cursor;
  return {};
}

// The eleven values after field 7, scanned into `out`. Each number is
// scanned where it lies; the scan also finds the field's end.
Status RowReader::scan_tail(std::string_view line, std::uint64_t line_number, const char* tail, float* out) {
  const char* const end = line.data() + line.size();
  const char* p = skip_separators(tail, end);
  for (std::size_t i = 0; i < values_per_row; ++i) {
    if (p == end) return line_error(path_, line_number, "missing data field");
    const char* stop = scan_f32(p, end, out[i]);
    if (stop == nullptr || !ends_field(stop, end)) return line_error(path_, line_number, "bad data field");
    // The byte at `stop` is known to be a separator unless it is the end.
    p = stop == end ? end : skip_separators(stop + 1, end);
  }
  if (p != end) return line_error(path_, line_number, "too many fields");
  return {};
}

Status RowReader::parse_data_row(std::string_view line, std::uint64_t line_number) {
  if (!rows_.times.ensure_room(1) || !rows_.values.ensure_room(values_per_row)) {
    return out_of_memory("grow", rows_.row_count());
  }
  const char* const begin = line.data();
  const char* const end = begin + line.size();

  std::array<std::int32_t, time_fields_per_row> time{};
  const char* tail = read_head_by_layout(layouts_.head, begin, end, time.data());
  const bool head_by_layout = tail != nullptr;
  if (!head_by_layout) {
    if (Status status = scan_head(line, line_number, time.data(), tail); !status.ok()) return status;
  }
  // The values go straight into the buffer's room and count once they are
  // all read.
  float* const values = rows_.values.spare();
  const bool tail_by_layout = read_tail_by_layout(layouts_.tail, begin, tail, end, values);
  if (!tail_by_layout) {
    if (Status status = scan_tail(line, line_number, tail, values); !status.ok()) return status;
  }
  rows_.values.advance(values_per_row);

  // The row is accepted: what was scanned may teach a layout.
  if (!head_by_layout) offer_head(layouts_.head, begin, tail);
  if (!tail_by_layout) offer_tail(layouts_.tail, tail, end);

  rows_.times.push_unchecked(epoch_milliseconds(time[0], time[1], time[2], time[3], time[4], time[5]));
  return {};
}

}  // namespace loxbar
