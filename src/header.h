// Where the header ends.
//
// The header is not interpreted: its lines are only counted as opening
// ("OBJECT") or closing ("END_OBJECT") lines, and it ends with the first line
// after which both counts are equal and not zero. Keywords are byte-exact,
// case-sensitive substrings anywhere in the line.
#pragma once

#include <cstdint>
#include <string_view>

namespace loxbar {

struct HeaderState {
  std::uint64_t object_count = 0;
  std::uint64_t end_object_count = 0;
};

constexpr bool header_ended(const HeaderState& state) {
  return state.object_count != 0 && state.object_count == state.end_object_count;
}

// Counts one header line and tells whether the header ended with it.
bool scan_header_line(HeaderState& state, std::string_view line);

}  // namespace loxbar
