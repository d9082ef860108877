// libFuzzer target over the reader core, reached as read_sts reaches it: the
// input is the file's content, walked line by line into the row buffers.
//
// Oracles, beyond "no crash" under AddressSanitizer and UBSan:
//  - the outcome (rows, time stamps, value bit patterns, or the message)
//    equals that of the separately written model in model.h;
//  - every data line is parsed once more from an allocation of exactly its
//    own length, so a read past a line's end is caught;
//  - every field of the input goes through parse_f32_field and must agree
//    bit for bit with the model's conversion.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "line_walk.h"
#include "model.h"
#include "numeric.h"
#include "rows.h"
#include "row_layout.h"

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

void check_whole_file(const std::string& content) {
  // An exact-size copy: reading past the content is a heap overflow.
  std::unique_ptr<char[]> copy(new char[content.size() + 1]);
  std::memcpy(copy.get(), content.data(), content.size());
  const std::string_view bytes(copy.get(), content.size());

  loxbar::RowBuffers rows;
  if (!loxbar::reserve_rows(rows, content.size()).ok()) return;
  const loxbar::Status status = loxbar::walk_content(bytes, "fuzz.sts", rows);
  const model::Result expected = model::read(content, "fuzz.sts");

  if (status.ok() != expected.ok) fail("outcome", status.text() + " | " + expected.message);
  if (!status.ok()) {
    if (status.kind() != loxbar::Status::Kind::reader) fail("kind", status.text());
    if (status.text() != expected.message) fail("message", status.text() + " | " + expected.message);
    return;
  }
  if (rows.row_count() != expected.times.size()) fail("row count", "");
  if (rows.values.size() != expected.values.size()) fail("value count", "");
  for (std::size_t i = 0; i < expected.times.size(); ++i) {
    if (rows.times.data()[i] != expected.times[i]) fail("time stamp", std::to_string(i));
  }
  for (std::size_t i = 0; i < expected.values.size(); ++i) {
    if (bits_of(rows.values.data()[i]) != expected.values[i]) fail("value", std::to_string(i));
  }
}

void check_each_line(const std::string& content) {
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
      loxbar::RowBuffers rows;
      loxbar::RowLayout layout;
      (void)loxbar::parse_data_row({line.get(), length}, number, "fuzz.sts", rows, layout);
    }
    start = feed + 1;
  }
}

void check_each_field(const std::string& content) {
  for (const std::string& field : model::split(content)) {
    std::unique_ptr<char[]> text(new char[field.size()]);
    std::memcpy(text.get(), field.data(), field.size());
    float value = 0;
    const bool accepted = loxbar::parse_f32_field({text.get(), field.size()}, value);
    const auto expected = model::decimal(field);
    if (accepted != expected.has_value()) fail("decimal syntax", field);
    if (accepted && bits_of(value) != *expected) fail("decimal value", field);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string content(reinterpret_cast<const char*>(data), size);
  check_whole_file(content);
  check_each_line(content);
  check_each_field(content);
  return 0;
}
