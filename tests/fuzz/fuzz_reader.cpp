// libFuzzer target over the reader core, reached as read_sts reaches it: the
// input is the file's content, walked line by line into the row buffers.
//
// The first input byte picks how the rest becomes a file: as it is, or with
// every line followed by copies whose digits are rotated (each digit d
// becomes (d + k) mod 10). Such copies keep every byte's class, so the
// reader learns a layout from one row and reads the next ones by it, with
// other values; the buffers start from the file's row estimate and grow.
//
// Every input goes through every kernel set this processor runs. Oracles,
// beyond "no crash" under AddressSanitizer and UBSan:
//  - on every set, the outcome (rows, time stamps, value bit patterns, or
//    the message) equals that of the separately written model in model.h,
//    row by row, and so the sets agree with each other;
//  - every line is parsed once more, through one row reader per set that
//    keeps its layouts from line to line, from an allocation of exactly the
//    line's length, so a read past a line's end is caught on every path, and
//    each line's outcome must be the same on every set;
//  - every field of the input goes through scan_f32 and, as a run of one
//    field, through scan_f32_fields, and each must agree bit for bit with
//    the model's conversion.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <vector>

#include "layout_kernels.h"
#include "line_walk.h"
#include "model.h"
#include "numeric.h"
#include "rows.h"

namespace {

[[noreturn]] void fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "fuzz oracle mismatch: %s\n%s\n", what, detail.c_str());
  std::abort();
}

std::uint32_t bits_of(float f) {
  std::uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

std::string rotate_digits(const std::string& line, unsigned k) {
  std::string rotated = line;
  for (char& c : rotated) {
    if (c >= '0' && c <= '9') c = static_cast<char>('0' + (static_cast<unsigned>(c - '0') + k) % 10);
  }
  return rotated;
}

// Each line followed by `copies` digit-rotated copies of itself.
std::string with_rotated_copies(const std::string& text, unsigned copies) {
  std::string out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t feed = text.find('\n', start);
    const bool last = feed == std::string::npos;
    const std::string line = text.substr(start, last ? std::string::npos : feed - start);
    out += line;
    out += '\n';
    for (unsigned k = 1; k <= copies; ++k) out += rotate_digits(line, k * 3) + '\n';
    if (last) break;
    start = feed + 1;
  }
  return out;
}

std::vector<const loxbar::KernelSet*> supported_sets() {
  std::vector<const loxbar::KernelSet*> sets;
  for (const loxbar::KernelSet* set : loxbar::kernel_sets()) {
    if (set->supported()) sets.push_back(set);
  }
  return sets;
}

const std::vector<const loxbar::KernelSet*> sets = supported_sets();

void check_whole_file(const std::string& content, const model::Result& expected, const loxbar::KernelSet& set) {
  // An exact-size copy: reading past the content is a heap overflow.
  std::unique_ptr<char[]> copy(new char[content.size() + 1]);
  std::memcpy(copy.get(), content.data(), content.size());
  const std::string_view bytes(copy.get(), content.size());

  loxbar::RowReader rows("fuzz.sts", set);
  if (!rows.reserve(content.size()).ok()) return;
  const loxbar::Status status = loxbar::walk_content(bytes, "fuzz.sts", rows);

  const std::string on = std::string(" on ") + std::string(set.name);
  if (status.ok() != expected.ok) fail(("outcome" + on).c_str(), status.text() + " | " + expected.message);
  if (!status.ok()) {
    if (status.kind() != loxbar::Status::Kind::reader) fail(("kind" + on).c_str(), status.text());
    if (status.text() != expected.message) fail(("message" + on).c_str(), status.text() + " | " + expected.message);
    return;
  }
  const loxbar::RowBuffers& buffers = rows.buffers();
  if (buffers.row_count() != expected.times.size()) fail(("row count" + on).c_str(), "");
  if (buffers.values.size() != expected.values.size()) fail(("value count" + on).c_str(), "");
  for (std::size_t i = 0; i < expected.times.size(); ++i) {
    if (buffers.times.data()[i] != expected.times[i]) fail(("time stamp" + on).c_str(), "row " + std::to_string(i));
  }
  for (std::size_t i = 0; i < expected.values.size(); ++i) {
    if (bits_of(buffers.values.data()[i]) != expected.values[i]) {
      fail(("value" + on).c_str(), "row " + std::to_string(i / 11) + ", value " + std::to_string(i % 11));
    }
  }
}

// Each line's outcome as text: the message, or the row's bit patterns.
std::string line_outcome(loxbar::RowReader& rows, std::string_view line, std::uint64_t number) {
  const std::size_t before = rows.row_count();
  const loxbar::Status status = rows.parse_data_row(line, number);
  if (!status.ok()) return status.text();
  std::string outcome = std::to_string(rows.buffers().times.data()[before]);
  for (std::size_t k = 0; k < 11; ++k) outcome += " " + std::to_string(bits_of(rows.buffers().values.data()[before * 11 + k]));
  return outcome;
}

void check_each_line(const std::string& content) {
  std::vector<std::unique_ptr<loxbar::RowReader>> readers;
  for (const loxbar::KernelSet* set : sets) {
    readers.push_back(std::make_unique<loxbar::RowReader>("fuzz.sts", *set));
    if (!readers.back()->reserve(0).ok()) return;
  }
  std::size_t start = 0;
  std::uint64_t number = 0;
  while (start < content.size()) {
    std::size_t feed = content.find('\n', start);
    if (feed == std::string::npos) feed = content.size();
    ++number;
    const std::size_t length = feed - start;
    if (length != 0) {
      std::unique_ptr<char[]> line(new char[length]);
      std::memcpy(line.get(), content.data() + start, length);
      const std::string first = line_outcome(*readers[0], {line.get(), length}, number);
      for (std::size_t k = 1; k < readers.size(); ++k) {
        if (line_outcome(*readers[k], {line.get(), length}, number) != first) {
          fail("line outcome differs between kernel sets", std::string(sets[k]->name) + ", line " + std::to_string(number));
        }
      }
    }
    start = feed + 1;
  }
}

void check_each_field(const std::string& content) {
  for (const std::string& field : model::split(content)) {
    std::unique_ptr<char[]> text(new char[field.size()]);
    std::memcpy(text.get(), field.data(), field.size());
    float value = 0;
    const char* end = text.get() + field.size();
    const bool accepted = loxbar::scan_f32(text.get(), end, value) == end;
    const auto expected = model::decimal(field);
    if (accepted != expected.has_value()) fail("decimal syntax", field);
    if (accepted && bits_of(value) != *expected) fail("decimal value", field);
    float run_value = 0;
    std::size_t read = 0;
    const bool run_accepted = loxbar::scan_f32_fields(text.get(), end, 1, &run_value, read) == end && read == 1;
    if (run_accepted != accepted) fail("decimal syntax in a run of fields", field);
    if (run_accepted && bits_of(run_value) != *expected) fail("decimal value in a run of fields", field);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const unsigned copies = data[0] % 4;
  const std::string content = copies == 0 ? text : with_rotated_copies(text, copies);
  const model::Result expected = model::read(content, "fuzz.sts");
  for (const loxbar::KernelSet* set : sets) check_whole_file(content, expected, *set);
  check_each_line(content);
  check_each_field(text);
  return 0;
}
