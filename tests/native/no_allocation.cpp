// Shows that the per-line and per-field paths allocate nothing: malloc and
// friends are wrapped and counted while decimals of every kind are converted
// (the exact path for long and out-of-range texts included) and while a file
// is walked into buffers reserved up front, by both the scanning and the
// learned-layout paths.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "line_walk.h"
#include "numeric.h"
#include "rows.h"

extern "C" void* __libc_malloc(std::size_t);
extern "C" void* __libc_calloc(std::size_t, std::size_t);
extern "C" void* __libc_realloc(void*, std::size_t);

static bool counting = false;
static long allocations = 0;

extern "C" void* malloc(std::size_t n) {
  if (counting) ++allocations;
  return __libc_malloc(n);
}
extern "C" void* calloc(std::size_t n, std::size_t m) {
  if (counting) ++allocations;
  return __libc_calloc(n, m);
}
extern "C" void* realloc(void* p, std::size_t n) {
  if (counting) ++allocations;
  return __libc_realloc(p, n);
}

int main() {
  const std::string long_digits = "1.000000059604644775390625" + std::string(300, '0') + "1";
  const char* texts[] = {
      "1", "-0.5", "275.000000255", "3.4028235e38", "3.4028236e38", "1e-45", "7e-46",
      "1e99999999999999999999", "1e-99999999999999999999", "16777217", "nan", "-Infinity",
      "0.1", "123456789012345678901234567890", long_digits.c_str(), "1e", "0x10",
  };
  // Warm up anything the library sets up once.
  for (const char* text : texts) {
    float value;
    (void)loxbar::scan_f32(text, text + std::strlen(text), value);
  }

  std::string content = "OBJECT\nEND_OBJECT\n";
  for (int i = 0; i < 1000; ++i) {
    // Rows the exact path reads, then fixed-width rows read by their layout.
    content += "  2014 275  0  0  0  22   275.000000255    -4.358     6.284    -9.022  3  "
               "-2478.8164  -1963.0651  -2475.0112   0.0105   0.0105   1e-3  " + long_digits + "\r\n";
  }
  for (int i = 0; i < 1000; ++i) {
    content += "  2014 275  0  0  0  22   275.000000255    -4.358     6.284    -9.022  3  "
               "-2478.8164  -1963.0651  -2475.0112   0.0105   0.0105   0.0105    11.845\n";
  }
  loxbar::RowReader rows("x.sts");
  if (!rows.reserve(1'000'000).ok()) return 2;

  counting = true;
  float sum = 0;
  for (int round = 0; round < 100; ++round) {
    for (const char* text : texts) {
      float value = 0;
      const char* end = text + std::strlen(text);
      if (loxbar::scan_f32(text, end, value) == end) sum += value;
    }
  }
  const loxbar::Status status = loxbar::walk_content(content, "x.sts", rows);
  counting = false;

  std::printf("rows %zu, ok %d, allocations while parsing: %ld (sum %g)\n", rows.row_count(),
              status.ok() ? 1 : 0, allocations, static_cast<double>(sum));
  return status.ok() && rows.row_count() == 2000 && allocations == 0 ? 0 : 1;
}
