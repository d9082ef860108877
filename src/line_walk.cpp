// The line walk of line_walk.h: lines found within the content's bounds,
// the header rule until it ends, then one row per non-empty line.
//
// Lines are found by memchr, but for a guess that saves the search on files
// of fixed-width columns. There a row ends where the row before ended, and
// most are read by the layouts that read that row. So after a row that
// layouts read, the walk guesses that the next line is as long: when a line
// feed lies there and those layouts read the guessed line, their match has
// seen every byte of it, none a line feed (no learned byte is one), so the
// line does end there. And while the layouts rest, the kernel set's byte
// classes may read a row whole and find where its line ends on the way.
// Otherwise memchr finds the line as usual.
#include "line_walk.h"

#include <cstdint>
#include <cstring>

#include "header.h"

namespace loxbar {
namespace {

// From `p` on, the lines that end `reach` (at least 1) bytes on, as the
// last did, while the layouts that read it read them; returns where the
// first line they do not read starts. Out of line, and entered only after a
// row that layouts read: inlined, or tried before every search, it cost the
// files whose rows layouts seldom read 1.5-5% more instructions a row.
[[gnu::noinline]] const char* read_rows_of_reach(const char* p, const char* end, std::size_t reach,
                                                 RowReader& rows, std::uint64_t& line_number) {
  while (reach < static_cast<std::size_t>(end - p) && p[reach] == '\n') {
    const std::size_t length = p[reach - 1] == '\r' ? reach - 1 : reach;
    if (!rows.read_row_by_recent_layouts(std::string_view(p, length))) break;
    ++line_number;
    p += reach + 1;
  }
  return p;
}

// The line that starts at `p`: its bytes less a final carriage return, and
// the line feed that ends it, nullptr for a last line without one.
struct Line {
  std::string_view bytes;
  const char* feed;
};

inline Line line_at(const char* p, const char* end) {
  const auto* feed = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
  std::size_t length = static_cast<std::size_t>((feed != nullptr ? feed : end) - p);
  if (length != 0 && p[length - 1] == '\r') --length;
  return {std::string_view(p, length), feed};
}

// From `p` on, the rows read while the layouts rest, in a loop of their
// own: in the walk's, the tests for the layouts and for the guess cost
// these rows about 17 instructions each. Where the kernel set's byte
// classes read a row whole, they find where its line ends as well, and
// memchr is spared; a row they do not read goes on from what they did
// once memchr has found the line. Moves `p` past the rows.
[[gnu::noinline]] Status read_rows_at_rest(const char*& p, const char* end, RowReader& rows,
                                           std::uint64_t& line_number) {
  while (p < end && rows.rows_at_rest() != 0) {
    ++line_number;
    RowStart start;
    const RowStart* started = nullptr;
    if (rows.row_classes_pay()) {
      if (const char* feed = rows.read_row_at_rest_by_classes(p, end, start); feed != nullptr) {
        p = feed + 1;
        continue;
      }
      started = &start;
    }
    const Line line = line_at(p, end);
    if (!line.bytes.empty()) {
      if (Status status = rows.parse_row_at_rest(line.bytes, line_number, started); !status.ok()) return status;
    }
    p = line.feed != nullptr ? line.feed + 1 : end;
  }
  return {};
}

}  // namespace

Status walk_content(std::string_view content, std::string_view path, RowReader& rows) {
  HeaderState header;
  bool in_header = true;
  std::uint64_t line_number = 0;

  const char* p = content.data();
  const char* const end = p + content.size();
  while (p < end) {
    const Line line = line_at(p, end);
    ++line_number;

    const char* row_by_layouts = nullptr;  // the line's start, when layouts read it
    if (!line.bytes.empty()) {
      if (in_header) {
        in_header = !scan_header_line(header, line.bytes);
      } else {
        if (Status status = rows.parse_data_row(line.bytes, line_number); !status.ok()) return status;
        row_by_layouts = rows.take_row_by_layouts();
      }
    }
    if (line.feed == nullptr) break;  // a final line feed adds no line
    p = line.feed + 1;
    if (row_by_layouts != nullptr) {
      p = read_rows_of_reach(p, end, static_cast<std::size_t>(line.feed - row_by_layouts), rows, line_number);
    } else if (rows.rows_at_rest() != 0) {
      if (Status status = read_rows_at_rest(p, end, rows, line_number); !status.ok()) return status;
    }
  }

  if (in_header) return file_error(path, "header END_OBJECT not found");
  if (rows.row_count() == 0) return file_error(path, "no data rows found");
  return {};
}

}  // namespace loxbar
