// The two buffers a call fills and hands to NumPy: one time stamp per row and
// the row's eleven values.
#pragma once

#include <cstddef>
#include <cstdint>

#include "growable_buffer.h"
#include "row_shape.h"

namespace loxbar {

// Declared so that the value buffer is released before the time column.
struct RowBuffers {
  GrowableBuffer<std::int64_t> times;  // milliseconds since 1970-01-01, one per row
  GrowableBuffer<float> values;        // values_per_row per row, in row order

  std::size_t row_count() const { return times.size(); }
  void return_unused_pages() {
    times.return_unused_pages();
    values.return_unused_pages();
  }
};

}  // namespace loxbar
