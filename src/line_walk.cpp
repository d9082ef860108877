// The line walk of line_walk.h: lines found by memchr within the content's
// bounds, the header rule until it ends, then one row per non-empty line.
#include "line_walk.h"

#include <cstdint>
#include <cstring>

#include "header.h"

namespace loxbar {

Status walk_content(std::string_view content, std::string_view path, RowReader& rows) {
  HeaderState header;
  bool in_header = true;
  std::uint64_t line_number = 0;

  const char* p = content.data();
  const char* const end = p + content.size();
  while (p < end) {
    const auto* feed = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    const char* line_end = feed != nullptr ? feed : end;
    ++line_number;

    std::size_t length = static_cast<std::size_t>(line_end - p);
    if (length != 0 && p[length - 1] == '\r') --length;
    if (length != 0) {
      const std::string_view line(p, length);
      if (in_header) {
        in_header = !scan_header_line(header, line);
      } else if (Status status = rows.parse_data_row(line, line_number); !status.ok()) {
        return status;
      }
    }
    if (feed == nullptr) break;  // a final line feed adds no line
    p = feed + 1;
  }

  if (in_header) return file_error(path, "header END_OBJECT not found");
  if (rows.row_count() == 0) return file_error(path, "no data rows found");
  return {};
}

}  // namespace loxbar
