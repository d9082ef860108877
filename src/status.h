// The reader's failures as plain values.
//
// Every stage returns a Status; callers pass it up unchanged and only the
// module entry turns it into a Python exception (or, for the one kind that
// stands for an exception already set, lets that one through). An ok Status
// holds an empty string, so returning one costs no allocation.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace loxbar {

class [[nodiscard]] Status {
 public:
  enum class Kind : std::uint8_t {
    ok,
    io,         // opening or mapping failed; error_number() is 0 for a fixed text
    reader,     // the file is malformed: a ValueError
    no_memory,  // a row buffer could not be reserved or grown
    internal,   // NumPy or the interpreter failed, or a consistency check did
    python,     // a Python exception is set that must reach the caller as it is
  };

  Status() = default;

  static Status io_errno(int error_number) { return Status(Kind::io, error_number, {}); }
  static Status io_text(std::string text) { return Status(Kind::io, 0, std::move(text)); }
  static Status reader(std::string text) { return Status(Kind::reader, 0, std::move(text)); }
  static Status no_memory(std::string text) { return Status(Kind::no_memory, 0, std::move(text)); }
  static Status internal(std::string text) { return Status(Kind::internal, 0, std::move(text)); }
  // Leaves the exception set while the call releases what it holds, which
  // needs no Python; the driver then lets it propagate.
  static Status python_exception_set() { return Status(Kind::python, 0, {}); }

  bool ok() const { return kind_ == Kind::ok; }
  Kind kind() const { return kind_; }
  int error_number() const { return error_number_; }
  const std::string& text() const { return text_; }

 private:
  Status(Kind kind, int error_number, std::string text)
      : kind_(kind), error_number_(error_number), text_(std::move(text)) {}

  Kind kind_ = Kind::ok;
  int error_number_ = 0;
  std::string text_;
};

// "Invalid file {path} at line {line}: {what}"
inline Status line_error(std::string_view path, std::uint64_t line, std::string_view what) {
  std::string text;
  text.reserve(path.size() + what.size() + 40);
  text.append("Invalid file ").append(path).append(" at line ");
  text.append(std::to_string(line)).append(": ").append(what);
  return Status::reader(std::move(text));
}

// "Invalid file {path}: {what}"
inline Status file_error(std::string_view path, std::string_view what) {
  std::string text;
  text.reserve(path.size() + what.size() + 16);
  text.append("Invalid file ").append(path).append(": ").append(what);
  return Status::reader(std::move(text));
}

}  // namespace loxbar
