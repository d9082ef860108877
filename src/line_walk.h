// Walking the mapped bytes line by line.
//
// A line is a maximal run of bytes without a line feed, less one final
// carriage return. Empty lines are skipped but counted, so line numbers count
// every line of the file from 1. Non-empty lines go to the header rule while
// the header lasts and to the row reader after it.
#pragma once

#include <string_view>

#include "mapped_file.h"
#include "rows.h"
#include "status.h"

namespace loxbar {

// Walks `content` (any bytes, bounded by its size) into `rows`. Returns the
// first reader error, or the end-of-input error that fits.
Status walk_content(std::string_view content, std::string_view path, RowReader& rows);

inline Status walk_lines(const MappedFile& file, std::string_view path, RowReader& rows) {
  return walk_content(file.content(), path, rows);
}

}  // namespace loxbar
