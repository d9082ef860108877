// What a data row holds: six integer time fields, a seventh field that must
// be present and is ignored, and eleven decimal values, in this order.
#pragma once

#include <cstddef>

namespace loxbar {

inline constexpr std::size_t time_fields_per_row = 6;
inline constexpr std::size_t values_per_row = 11;

}  // namespace loxbar
