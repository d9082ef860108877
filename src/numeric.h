// Converting one field's bytes to a number.
//
// Integers are signed 32-bit with one optional sign and ASCII digits only.
// Decimals are rounded once, directly from the written decimal to the nearest
// binary32 (ties to even), however many digits the text has. Nothing here
// depends on the locale, copies the text or allocates, except the message of
// a failed integer field.
//
// The scan_* forms read from `p` and stop at the first byte that cannot
// continue the number, never at or past `end`. They return that position, or
// nullptr when the bytes before it are not a number. A field is valid exactly
// when the scan stops at the field's end, which lets the row parser find a
// field's end and its value in one pass.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "status.h"

namespace loxbar {

const char* scan_i32(const char* p, const char* end, std::int32_t& out);
const char* scan_f32(const char* p, const char* end, float& out);

// A time field. `field` is absent when the row ran out of fields; `line`,
// `path` and `name` only word the message.
Status parse_i32_required(std::optional<std::string_view> field, std::uint64_t line,
                          std::string_view path, std::string_view name, std::int32_t& out);

// A data value; a failure carries no message, the row parser words it.
bool parse_f32_field(std::string_view text, float& out);

}  // namespace loxbar
