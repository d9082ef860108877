// Every input through every kernel set the processor runs: each set's rows
// must equal the separately written model's (tests/fuzz/model.h, which
// converts with strtof_l) and so each other's, bit for bit. The inputs look
// like the files users have: fixed-width columns whose widths change through
// a day, rows written the shortest way by scripts, values next to float
// halfway points, each repeated so that layouts read them.
//
// Built with LOXBAR_TEST_HOOKS it also forces a row's bytes to change
// between a layout's match and the rescan of a value it declined: the row
// must then be read again by the scanner, giving that row's values or its
// error, never memory the reader did not write.
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "layout_kernels.h"
#include "line_walk.h"
#include "model.h"
#include "rows.h"
#include "test_hooks.h"

namespace {

int failures = 0;

void check(bool ok, const std::string& what) {
  if (!ok) {
    ++failures;
    std::fprintf(stderr, "FAILED: %s\n", what.c_str());
  }
}

std::uint32_t bits_of(float f) {
  std::uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

const std::string header = "OBJECT = FILE\n  DATA = x\nEND_OBJECT = FILE\n";

// Fixed-width columns: hours, minutes and milliseconds padded to their
// widths, positions that gain an integer digit a third of the way through.
std::string fixed_width_day(int rows) {
  std::string content = header;
  for (int i = 0; i < rows; ++i) {
    const long position = 5000 + i * 7L;  // 4 digits, then 5
    char line[256];
    std::snprintf(line, sizeof line, "%5d %3d %2d %2d %2d %3d  275.%09d %9.3f %9.3f %9.3f %3d %11.4f %11.4f %11.4f %8.4f %8.4f %8.4f %9.3f\n",
                  2014, 275, i / 900 % 24, i / 15 % 60, i % 60, i * 31 % 1000, i, 12.5 + i % 97, -135.089 - i % 13,
                  977.136 + i % 7, 3, static_cast<double>(position) + 0.1234, -1963.0651 - i % 5,
                  static_cast<double>(-position) - 0.5, 0.0105, 0.0097 + (i % 3) * 0.0001, 0.0110, 1134.565 + i % 11);
    content += line;
  }
  return content;
}

// Rows written the shortest way: each value the shortest text that rounds
// back to its float, time fields unpadded.
// Rows written the shortest way, one space apart, or with one to three
// spaces between fields changing from field to field and row to row, as
// some writers pad: then no two heads have one layout.
std::string shortest_rows(int rows, bool changing_gaps = false) {
  std::string content = header;
  unsigned gaps = 12345;
  const auto gap = [&] {
    gaps = gaps * 1103515245U + 12345U;
    return std::string(changing_gaps ? 1 + (gaps >> 16) % 3 : 1, ' ');
  };
  for (int i = 0; i < rows; ++i) {
    content += "2014" + gap() + "275" + gap() + std::to_string(i / 3600) + gap() + std::to_string(i / 60 % 60) + gap() +
               std::to_string(i % 60) + gap() + std::to_string(i * 31 % 1000) + gap() + "x";
    for (int k = 0; k < 11; ++k) {
      char text[32];
      const float value = static_cast<float>(i * (k + 1)) * 0.37F - 500.0F / static_cast<float>(k + 1);
      const auto result = std::to_chars(text, text + sizeof text, value);
      content += gap() + std::string(text, result.ptr);
    }
    content += "\n";
  }
  return content;
}

// Values at, beside and a little way from float halfway points, each row
// written three times, so that the layouts read exactly what the scanner
// read first.
std::string near_halfway_rows() {
  const char* texts[] = {"9999999.50000000", "9999999.50000001", "9999999.49999999", "8388609.50000000",
                         "-8388608.50000001", "15.21781778335571290", "232.4884109497070313",
                         "-3347.815551757812498", "61.51244163513183594", ".4926171153783798218",
                         "23682.25488281250002", "0.455341175198554990", "47.722517013549804",
                         "-1.7366951107978821", "0.062344016507267950", "0.008441669400781393052",
                         "16777217", "16777219", "0.1", "-0.0",
                         // sixteen digits beyond 2^53 beside a halfway point: one window each
                         "9500000044187645", "9500000044187646", "9500000044187647", "9500000044187648",
                         "9500000044187649", "9500000044187650", "9500000044187651"};
  std::string content = header;
  for (const char* text : texts) {
    for (int column = 0; column < 11; column += 5) {
      std::string line = "2014 275 9 59 59 968 275.414999630";
      for (int k = 0; k < 11; ++k) line += std::string(" ") + (k == column ? text : "560.531");
      for (int copy = 0; copy < 3; ++copy) content += line + "\n";
    }
  }
  return content;
}

struct Outcome {
  bool ok;
  std::string message;
  std::vector<std::int64_t> times;
  std::vector<std::uint32_t> values;
};

Outcome read_with(const loxbar::KernelSet& set, std::string_view content) {
  loxbar::RowReader rows("n.sts", set);
  Outcome outcome{false, {}, {}, {}};
  if (!rows.reserve(content.size()).ok()) return outcome;
  const loxbar::Status status = loxbar::walk_content(content, "n.sts", rows);
  outcome.ok = status.ok();
  outcome.message = status.text();
  const loxbar::RowBuffers& buffers = rows.buffers();
  outcome.times.assign(buffers.times.data(), buffers.times.data() + buffers.times.size());
  for (std::size_t k = 0; k < buffers.values.size(); ++k) outcome.values.push_back(bits_of(buffers.values.data()[k]));
  return outcome;
}

// The content copied to end where a page that cannot be read begins, as a
// mapped file may: a read past its end faults.
class BeforeGuardPage {
 public:
  explicit BeforeGuardPage(const std::string& content) {
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t pages = (content.size() + page - 1) / page;
    size_ = (pages + 1) * page;
    void* at = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (at == MAP_FAILED) return;
    base_ = static_cast<char*>(at);
    if (mprotect(base_ + pages * page, page, PROT_NONE) != 0) return;
    char* start = base_ + pages * page - content.size();
    std::memcpy(start, content.data(), content.size());
    view_ = std::string_view(start, content.size());
  }
  ~BeforeGuardPage() {
    if (base_ != nullptr) munmap(base_, size_);
  }
  BeforeGuardPage(const BeforeGuardPage&) = delete;
  BeforeGuardPage& operator=(const BeforeGuardPage&) = delete;
  std::string_view view() const { return view_; }

 private:
  char* base_ = nullptr;
  std::size_t size_ = 0;
  std::string_view view_;
};

void check_against_model(const loxbar::KernelSet& set, const std::string& name, const std::string& content) {
  const model::Result expected = model::read(content, "n.sts");
  const BeforeGuardPage guarded(content);
  check(guarded.view().size() == content.size(), name + ": a copy before a guard page");
  const Outcome got = read_with(set, guarded.view());
  const std::string where = name + " on " + std::string(set.name);
  check(got.ok == expected.ok, where + ": outcome");
  if (!expected.ok) {
    check(got.message == expected.message, where + ": message " + got.message);
    return;
  }
  check(got.times == expected.times, where + ": time stamps");
  check(got.values == expected.values, where + ": values");
}

// A row handed over with a line feed inside teaches no layout, since the
// walk takes a match for proof that a line holds none. A caller may hand a
// row any bytes, and in a file the shared mapping may change after the walk
// found a line.
void check_no_layout_learns_a_line_feed(const loxbar::KernelSet& set) {
  const std::string lines[] = {
      "2014\n275 9 59 59 968 275.414999630 1 2 3 4 5 6 7 8 9 10 11",  // in the head
      "2014 275 9 59 59 968 275.414999630 1 2 3 4 5\n6 7 8 9 10 11",  // in the tail
  };
  for (const std::string& line : lines) {
    loxbar::RowReader rows("n.sts", set);
    bool read = rows.reserve(line.size() * 4).ok();
    for (std::uint64_t number = 1; number <= 3; ++number) read = read && rows.parse_data_row(line, number).ok();
    const std::string where = "line feed at " + std::to_string(line.find('\n')) + " on " + std::string(set.name);
    check(read, where + ": the rows were read");
    check(!rows.read_row_by_recent_layouts(line), where + ": a layout read it");
  }
}

#if defined(LOXBAR_TEST_HOOKS)
// The rewrite the rescan hook makes, once.
char* rewrite_at = nullptr;
char rewrite_to = 0;
void rewrite(const char*) {
  if (rewrite_at != nullptr) *rewrite_at = rewrite_to;
  rewrite_at = nullptr;
}

// The second copy of a row is read by its layout, which declines its last
// value (a float halfway point) and rescans it: just before, the byte at
// `offset` from that value's start becomes `to`. The outcome must be the
// model's for the bytes as they are after the rewrite.
void check_rewrite_before_rescan(const loxbar::KernelSet& set, std::size_t offset, char to) {
  const std::string value = "9999999.50000000";
  const std::string line = "2014 275 9 59 59 968 275.414999630 1 2 3 4 5 6 7 8 9 10 " + value + "\n";
  std::string content = header + line + line + line;
  const std::size_t second_value = header.size() + 2 * line.size() - 1 - value.size();
  std::string rewritten = content;
  rewritten[second_value + offset] = to;
  const model::Result expected = model::read(rewritten, "n.sts");

  loxbar::before_rescan = rewrite;
  rewrite_at = content.data() + second_value + offset;
  rewrite_to = to;
  loxbar::reset_seen();
  const Outcome got = read_with(set, content);
  loxbar::before_rescan = nullptr;
  const std::string where = "rewrite to '" + std::string(1, to) + "' at " + std::to_string(offset) + " on " + std::string(set.name);
  check(rewrite_at == nullptr, where + ": the layout did not rescan");
  check(loxbar::seen_count(loxbar::Seen::layout_read_abandoned) == (to == '5' ? 0U : 1U), where + ": abandoned");
  check(got.ok == expected.ok, where + ": outcome " + got.message);
  check(got.message == expected.message, where + ": message " + got.message + " | " + expected.message);
  if (expected.ok) {
    check(got.times == expected.times, where + ": time stamps");
    check(got.values == expected.values, where + ": values");
  }
}
#endif

// A row at rest whose head the classes read before the walk found its
// line, the line then ending before that head did, as when another process
// writes into the shared mapping in between: the row is read as its line
// now is, as a reader that saw only the line reads it.
void check_start_past_the_line(const loxbar::KernelSet& set) {
  loxbar::RowReader rows("n.sts", set);
  const std::string content = shortest_rows(1500, true);
  const bool walked = rows.reserve(content.size()).ok() && loxbar::walk_content(content, "n.sts", rows).ok();
  check(walked && rows.rows_at_rest() != 0, "rows at rest after the shortest rows on " + std::string(set.name));
  if (!walked || rows.rows_at_rest() == 0) return;
  const std::string written = "2014 275 1 2 3 4 x 1 2 3 4 5 6 7 8 9 10 11 9 9 9 9 9 9 9 9";
  const std::string_view line(written.data(), 42);
  loxbar::RowStart start;
  start.read.tail = written.data() + line.size() + 4;
  start.time = {9, 9, 9, 9, 9, 9};
  const bool read = rows.parse_row_at_rest(line, 2, &start).ok();
  loxbar::RowReader fresh("n.sts", set);
  const bool fresh_read = fresh.reserve(std::nullopt).ok() && fresh.parse_data_row(line, 2).ok();
  const loxbar::RowBuffers& got = rows.buffers();
  const loxbar::RowBuffers& expected = fresh.buffers();
  check(read && fresh_read && got.times.data()[got.times.size() - 1] == expected.times.data()[0] &&
            std::memcmp(got.values.data() + got.values.size() - 11, expected.values.data(), 11 * sizeof(float)) == 0,
        "a head read past the line's end on " + std::string(set.name));
}

}  // namespace

int main() {
  const std::pair<std::string, std::string> inputs[] = {
      {"fixed-width day", fixed_width_day(3000)},
      {"shortest rows", shortest_rows(2000)},
      {"changing gaps", shortest_rows(2000, true)},
      {"near halfway", near_halfway_rows()},
      // A last line that begins within a head's 64 bytes of the end.
      {"short last line", shortest_rows(2000, true) + "2014 275 1 2 3 4 x 1 2 3 4 5 6 7 8 9 10 11\n"},
  };
  int sets = 0;
  for (const loxbar::KernelSet* set : loxbar::kernel_sets()) {
    if (!set->supported()) continue;
    ++sets;
    for (const auto& [name, content] : inputs) check_against_model(*set, name, content);
    check_no_layout_learns_a_line_feed(*set);
    check_start_past_the_line(*set);
#if defined(LOXBAR_TEST_HOOKS)
    // The shortest rows, whose tails no layout reads, and heads whose gaps
    // change, which no layout reads either, go to the set's classes where
    // it has them.
    loxbar::reset_seen();
    check_against_model(*set, "shortest rows by their classes", inputs[1].second);
    const bool tails_by_classes = loxbar::seen_count(loxbar::Seen::tail_by_classes) > 0;
    check(tails_by_classes == (set->tail_by_classes != nullptr), "tail classes on " + std::string(set->name));
    loxbar::reset_seen();
    check_against_model(*set, "changing gaps by their classes", inputs[2].second);
    const bool heads_by_classes = loxbar::seen_count(loxbar::Seen::head_by_classes) > 0;
    check(heads_by_classes == (set->head_by_classes != nullptr), "head classes on " + std::string(set->name));
    // There both parts close and the layouts rest: where the set has them,
    // its classes read the rows whole, with their lines' ends.
    const bool rows_by_classes = loxbar::seen_count(loxbar::Seen::row_by_classes) > 0;
    check(rows_by_classes == (set->row_by_classes != nullptr), "row classes on " + std::string(set->name));
    check_rewrite_before_rescan(*set, 3, 'x');   // no longer a number: the row's error
    check_rewrite_before_rescan(*set, 15, ' ');  // ends early: read again, as written now
    check_rewrite_before_rescan(*set, 9, '5');   // still the value's shape: the new value
#endif
  }
  std::printf("kernel sets checked: %d, failures: %d\n", sets, failures);
  return failures == 0 && sets > 0 ? 0 : 1;
}
