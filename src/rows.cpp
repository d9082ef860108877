// The row reader: a row's two parts read by learned layouts where one
// matches, else by the kernel set's byte classes where it can, else
// scanned field by field (and offered to learn from); every row message
// worded here, with the path and the line.
#include "rows.h"

#include <array>
#include <string>

#include "bytes.h"
#include "numeric.h"
#include "test_hooks.h"
#include "timestamp.h"

namespace loxbar {
namespace {

// Every row message names its field from this table: the time fields, field
// 7, and any of the values.
constexpr std::size_t seventh_field = time_fields_per_row;
constexpr std::size_t any_value = time_fields_per_row + 1;
constexpr std::array<std::string_view, time_fields_per_row + 2> field_names = {
    "year", "doy", "hour", "minute", "second", "millisecond", "field 7", "data field",
};

std::string missing(std::string_view name) { return std::string("missing ").append(name); }
std::string bad(std::string_view name) { return std::string("bad ").append(name); }

bool ends_field(const char* p, const char* end) { return p == end || is_separator(*p); }

Status out_of_memory(std::string_view what, std::size_t rows) {
  return Status::no_memory(std::string("could not ").append(what).append(" the row buffers for ")
                               .append(std::to_string(rows)).append(" rows"));
}

}  // namespace

std::optional<std::string_view> next_field(std::string_view line, std::size_t& cursor) {
  const char* const begin = line.data();
  const char* const end = begin + line.size();
  const char* start = skip_separators(begin + cursor, end);
  const char* stop = skip_field(start, end);
  cursor = static_cast<std::size_t>(stop - begin);
  if (start == end) return std::nullopt;
  return std::string_view(start, static_cast<std::size_t>(stop - start));
}

Status parse_i32_required(std::optional<std::string_view> field, std::uint64_t line, std::string_view path,
                          std::string_view name, std::int32_t& out, WrittenNumber* written) {
  if (!field) return line_error(path, line, missing(name));
  const char* const end = field->data() + field->size();
  const char* stop = written != nullptr ? scan_i32(field->data(), end, out, *written)
                                        : scan_i32(field->data(), end, out);
  if (stop != end) return line_error(path, line, bad(name));
  return {};
}

RowReader::RowReader(std::string_view path, const KernelSet& kernels)
    : path_(path), layouts_(kernels) {}

RowReader::~RowReader() = default;

Status RowReader::error(std::uint64_t line_number, std::string_view what) const {
  return line_error(path_, line_number, what);
}

Status RowReader::reserve(std::optional<std::uint64_t> file_size) {
  const std::size_t estimate =
      file_size ? static_cast<std::size_t>(*file_size / bytes_per_row_estimate) : fallback_row_estimate;
  if (!rows_.times.reserve(estimate) || !rows_.values.reserve(estimate * values_per_row)) {
    return out_of_memory("reserve", estimate);
  }
  return {};
}

// The six time fields and field 7, field by field: each found, then
// converted by parse_i32_required, which words the message of the first
// that fails. On success `tail` is the end of field 7.
Status RowReader::scan_head_by_fields(std::string_view line, std::uint64_t line_number, std::int32_t* time,
                                      const char*& tail, ScannedHead* scanned) const {
  see(Seen::head_by_fields);
  std::size_t cursor = 0;
  for (std::size_t i = 0; i < time_fields_per_row; ++i) {
    Status status = parse_i32_required(next_field(line, cursor), line_number, path_, field_names[i], time[i],
                                       scanned != nullptr ? &scanned->fields[i] : nullptr);
    if (!status.ok()) return status;
  }
  if (!next_field(line, cursor)) return error(line_number, missing(field_names[seventh_field]));
  tail = line.data() + cursor;
  return {};
}

// The same, faster: each integer is scanned where it lies, as the values
// are, since a field is valid exactly when the scan stops at its end, so no
// loop finds the end first. A head this scan does not accept goes field by
// field, which finds and words the failure (or, should the shared mapping
// have changed meanwhile, reads the head as it now is).
template <bool learn>
Status RowReader::scan_head(std::string_view line, std::uint64_t line_number, std::int32_t* time,
                            const char*& tail, ScannedHead* scanned) {
  const char* const end = line.data() + line.size();
  const char* p = line.data();
  for (std::size_t i = 0; i < time_fields_per_row; ++i) {
    p = skip_separators(p, end);
    const char* stop = p == end ? nullptr
                       : learn  ? scan_i32(p, end, time[i], scanned->fields[i])
                                : scan_i32(p, end, time[i]);
    if (stop == nullptr || !ends_field(stop, end)) {
      return scan_head_by_fields(line, line_number, time, tail, scanned);
    }
    // The byte at `stop` is known to be a separator unless it is the end.
    p = stop == end ? end : stop + 1;
  }
  p = skip_separators(p, end);
  if (p == end) return scan_head_by_fields(line, line_number, time, tail, scanned);
  tail = skip_field(p, end);
  return {};
}

// The eleven values after field 7, scanned into `out`. Each number is
// scanned where it lies; the scan also finds the field's end. Without a
// lesson to write down, one loop of the number scanner reads them all.
template <bool learn>
Status RowReader::scan_tail(std::string_view line, std::uint64_t line_number, const char* tail, float* out,
                            ScannedTail* scanned) {
  const char* const end = line.data() + line.size();
  if constexpr (!learn) {
    std::size_t read = 0;
    const char* p = scan_f32_fields(tail, end, values_per_row, out, read);
    if (read < values_per_row) {
      return error(line_number, p == end ? missing(field_names[any_value]) : bad(field_names[any_value]));
    }
    if (p != end) return error(line_number, "too many fields");
  } else {
    const char* p = skip_separators(tail, end);
    for (std::size_t i = 0; i < values_per_row; ++i) {
      if (p == end) return error(line_number, missing(field_names[any_value]));
      const char* stop = scan_f32(p, end, out[i], scanned->values[i]);
      if (stop == nullptr || !ends_field(stop, end)) return error(line_number, bad(field_names[any_value]));
      // The byte at `stop` is known to be a separator unless it is the end.
      p = stop == end ? end : skip_separators(stop + 1, end);
    }
    if (p != end) return error(line_number, "too many fields");
  }
  return {};
}

// A part scanned, and written down when `scanned` is given. parse_data_row
// calls each scan from one place: with the two forms called there directly,
// GCC 12 inlined otherwise and the fixed-width day, which scans few rows,
// ran 10% more instructions a row; forcing these out of line cost every
// profile 1-2.5%.
Status RowReader::scan_head_part(std::string_view line, std::uint64_t line_number, std::int32_t* time,
                                 const char*& tail, ScannedHead* scanned) {
  return scanned != nullptr ? scan_head<true>(line, line_number, time, tail, scanned)
                            : scan_head<false>(line, line_number, time, tail, nullptr);
}

Status RowReader::scan_tail_part(std::string_view line, std::uint64_t line_number, const char* tail, float* out,
                                 ScannedTail* scanned) {
  return scanned != nullptr ? scan_tail<true>(line, line_number, tail, out, scanned)
                            : scan_tail<false>(line, line_number, tail, out, nullptr);
}

// Room for one more row in both buffers, which may grow them.
inline bool RowReader::room_for_a_row() {
  return rows_.times.ensure_room(1) && rows_.values.ensure_room(values_per_row);
}

// The room for it is ensured.
inline void RowReader::append_time(const std::int32_t* time) {
  const std::int64_t day_start = day_starts_.of(time[0], time[1]);
  rows_.times.push_unchecked(day_start + milliseconds_into_day(time[2], time[3], time[4], time[5]));
}

Status RowReader::parse_data_row(std::string_view line, std::uint64_t line_number) {
  return read_data_row<false>(line, line_number, nullptr);
}

Status RowReader::parse_row_at_rest(std::string_view line, std::uint64_t line_number, const RowStart* start) {
  return read_data_row<true>(line, line_number, start);
}

// A row read while the layouts rest, as in a build without them.
inline void RowReader::count_row_at_rest(bool in_rest_loop) {
  --layouts_.rows_at_rest;
  see(Seen::row_at_rest);
  see(Seen::head_untried);
  see(Seen::tail_untried);
  if (in_rest_loop) see(Seen::row_in_rest_loop);
}

const char* RowReader::read_row_at_rest_by_classes(const char* begin, const char* limit, RowStart& start) {
  // A failure to grow is left for parse_row_at_rest to word.
  if (!room_for_a_row()) return nullptr;
  start.read = read_row_by_classes(layouts_, begin, limit, start.time.data(), rows_.values.spare());
  if (start.read.feed_at == 0) return nullptr;
  count_row_at_rest(true);
  rows_.values.advance(values_per_row);
  append_time(start.time.data());
  return start.read.feed();
}

template <bool at_rest>
[[gnu::always_inline]] inline Status RowReader::read_data_row(std::string_view line, std::uint64_t line_number,
                                                              const RowStart* start) {
  if (!room_for_a_row()) return out_of_memory("grow", rows_.row_count());
  RowLayouts& layouts = layouts_;
  const char* const begin = line.data();
  const char* const end = begin + line.size();
  bool try_layouts = layouts_on && !at_rest;
  if (layouts_on && (at_rest || layouts.rows_at_rest != 0)) {
    try_layouts = false;
    count_row_at_rest(at_rest);
  }

  std::array<std::int32_t, time_fields_per_row> time{};
  ScannedHead head;
  bool head_lesson = false;
  const char* tail = try_layouts ? read_head_by_layout(layouts, begin, end, time.data()) : nullptr;
  const bool head_by_layout = tail != nullptr;
  // The head the classes read with the walk's search still to come; the
  // shared mapping may since have changed, so it counts only while the line
  // still holds it.
  const bool head_by_classes = at_rest && start != nullptr && start->read.tail != nullptr && start->read.tail <= end;
  if (head_by_classes) {
    tail = start->read.tail;
    time = start->time;
  }
  if (tail == nullptr) {
    head_lesson = try_layouts && wants_head_lesson(layouts);
    if (head_lesson || (tail = read_head_by_classes(layouts, begin, end, time.data())) == nullptr) {
      see(Seen::head_scanned);
      Status status = scan_head_part(line, line_number, time.data(), tail, head_lesson ? &head : nullptr);
      if (!status.ok()) return status;
    }
  }
  // The values go straight into the buffer's room and count once they are
  // all read.
  float* const values = rows_.values.spare();
  ScannedTail scanned_tail;
  bool tail_lesson = false;
  if (!try_layouts || !read_tail_by_layout(layouts, begin, tail, end, values)) {
    tail_lesson = try_layouts && wants_tail_lesson(layouts, tail, end);
    if (try_layouts && !tail_lesson && !head_lesson) rest_while_closed(layouts);
    const bool declined = head_by_classes && start->read.tail_declined;
    if (tail_lesson || declined || !read_tail_by_classes(layouts, begin, tail, end, values)) {
      see(Seen::tail_scanned);
      Status status = scan_tail_part(line, line_number, tail, values, tail_lesson ? &scanned_tail : nullptr);
      if (!status.ok()) return status;
    }
  } else if (head_by_layout) {
    row_by_layouts_ = begin;  // until the walk takes it
  }
  rows_.values.advance(values_per_row);

  // The row is accepted: what was scanned may teach a layout.
  if (head_lesson) learn_head(layouts, begin, tail, head);
  if (tail_lesson) learn_tail(layouts, tail, end, scanned_tail);

  append_time(time.data());
  return {};
}

bool RowReader::read_row_by_recent_layouts(std::string_view line) {
  // A failure to grow is left for parse_data_row to word.
  if (!room_for_a_row()) return false;
  std::array<std::int32_t, time_fields_per_row> time{};
  float* const values = rows_.values.spare();
  if (!loxbar::read_row_by_recent_layouts(layouts_, line.data(), line.data() + line.size(), time.data(), values)) {
    return false;
  }
  rows_.values.advance(values_per_row);
  append_time(time.data());
  return true;
}

}  // namespace loxbar
