#include "header.h"

namespace loxbar {

bool scan_header_line(HeaderState& state, std::string_view line) {
  // "END_OBJECT" holds "OBJECT", so the closing keyword is tested first and a
  // line holding both counts as closing only. A line changes one count by one.
  if (line.find("END_OBJECT") != std::string_view::npos) {
    ++state.end_object_count;
  } else if (line.find("OBJECT") != std::string_view::npos) {
    ++state.object_count;
  }
  return header_ended(state);
}

}  // namespace loxbar
