// A slow, separately written model of the reader for the fuzz target's
// oracle. It splits with std::string operations, checks number syntax with a
// small state machine of its own, converts decimals with glibc's strtof_l in
// the C locale on a copy (a conversion the reader never uses), and folds
// time stamps with 64-bit arithmetic and an explicit modulo. It shares no
// code with src/.
#pragma once

#include <locale.h>

#include <cstdlib>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace model {

struct Result {
  bool ok = false;
  std::string message;
  std::vector<std::int64_t> times;
  std::vector<std::uint32_t> values;  // bit patterns
};

inline bool is_sep(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

inline std::vector<std::string> split(const std::string& line) {
  std::vector<std::string> fields;
  std::string current;
  for (char c : line) {
    if (is_sep(c)) {
      if (!current.empty()) fields.push_back(current), current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) fields.push_back(current);
  return fields;
}

inline std::optional<std::int32_t> integer(const std::string& text) {
  std::size_t i = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
  if (i == text.size()) return std::nullopt;
  for (std::size_t k = i; k < text.size(); ++k) {
    if (text[k] < '0' || text[k] > '9') return std::nullopt;
  }
  std::string digits = text.substr(i);
  digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size() - 1));
  if (digits.size() > 10) return std::nullopt;
  std::int64_t value = std::stoll(digits);
  if (text[0] == '-') value = -value;
  if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

inline std::uint32_t bits(float f) {
  std::uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

inline char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// The binary32 pattern of a data field, or nothing if its syntax is invalid.
inline std::optional<std::uint32_t> decimal(const std::string& text) {
  const bool negative = !text.empty() && text[0] == '-';
  const std::size_t start = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
  std::string body = text.substr(start);
  std::string word;
  for (char c : body) word += lower(c);
  const std::uint32_t sign = negative ? 0x80000000U : 0U;
  if (word == "nan") return sign | 0x7FC00000U;
  if (word == "inf" || word == "infinity") return sign | 0x7F800000U;
  // States: 0 start, 1 integer digits, 2 point without digits before, 3
  // fraction digits, 4 point after digits, 5 'e', 6 exponent sign, 7 exponent digits.
  int state = 0;
  long long first_nonzero = 0;  // index of the first non-zero digit in its part
  bool nonzero = false, nonzero_in_fraction = false;
  long long integer_digits = 0, fraction_index = 0, exponent = 0;
  bool exponent_negative = false;
  for (char c : body) {
    const bool digit = c >= '0' && c <= '9';
    switch (state) {
      case 0: case 1:
        if (digit) {
          if (!nonzero && c != '0') nonzero = true, first_nonzero = integer_digits;
          ++integer_digits;
          state = 1;
        } else if (c == '.') {
          state = state == 0 ? 2 : 4;
        } else if ((c == 'e' || c == 'E') && state == 1) {
          state = 5;
        } else {
          return std::nullopt;
        }
        break;
      case 2: case 3: case 4:
        if (digit) {
          ++fraction_index;
          if (!nonzero && c != '0') nonzero = nonzero_in_fraction = true, first_nonzero = fraction_index;
          state = 3;
        } else if ((c == 'e' || c == 'E') && state != 2) {
          state = 5;
        } else {
          return std::nullopt;
        }
        break;
      case 5:
        if (c == '+' || c == '-') { exponent_negative = c == '-'; state = 6; break; }
        [[fallthrough]];
      case 6: case 7:
        if (!digit) return std::nullopt;
        if (exponent < 1000000000LL) exponent = exponent * 10 + (c - '0');
        state = 7;
        break;
    }
  }
  if (state != 1 && state != 3 && state != 4 && state != 7) return std::nullopt;
  if (!nonzero) return sign;
  // The power of ten of the first non-zero digit.
  long long power = nonzero_in_fraction ? -first_nonzero : integer_digits - 1 - first_nonzero;
  power += exponent_negative ? -exponent : exponent;
  if (power > 45) return sign | 0x7F800000U;
  if (power < -50) return sign;
  // strtof_l rounds to nearest whatever the length and gives infinity or
  // the rounded subnormal (or zero) on overflow and underflow.
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  char* stop = nullptr;
  const float value = strtof_l(body.c_str(), &stop, c_locale);
  if (stop != body.c_str() + body.size()) return std::nullopt;  // cannot happen after the check
  return sign | (bits(value) & 0x7FFFFFFFU);
}

inline std::int64_t wrap32(std::int64_t v) {
  const std::int64_t m = std::int64_t{1} << 32;
  return ((v + (std::int64_t{1} << 31)) % m + m) % m - (std::int64_t{1} << 31);
}

inline std::int64_t trunc_div(std::int64_t a, std::int64_t b) { return a / b; }  // C++ truncates

inline std::int64_t epoch_ms(const std::int32_t f[6]) {
  const std::int64_t p = wrap32(std::int64_t{f[0]} - 1);
  const std::int64_t day = wrap32(std::int64_t{f[0]} * 365 + trunc_div(p, 4) - trunc_div(p, 100) +
                                  trunc_div(p, 400) + f[1] - 719528);
  return day * 86400000 + std::int64_t{f[2]} * 3600000 + std::int64_t{f[3]} * 60000 +
         std::int64_t{f[4]} * 1000 + f[5];
}

inline Result read(const std::string& content, const std::string& path) {
  static const char* names[6] = {"year", "doy", "hour", "minute", "second", "millisecond"};
  Result result;
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < content.size()) {
    const std::size_t feed = content.find('\n', start);
    if (feed == std::string::npos) {
      lines.push_back(content.substr(start));
      break;
    }
    lines.push_back(content.substr(start, feed - start));
    start = feed + 1;
  }
  unsigned long long opened = 0, closed = 0;
  bool header = true;
  for (std::size_t n = 0; n < lines.size(); ++n) {
    std::string line = lines[n];
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    if (header) {
      if (line.find("END_OBJECT") != std::string::npos) ++closed;
      else if (line.find("OBJECT") != std::string::npos) ++opened;
      header = !(opened != 0 && opened == closed);
      continue;
    }
    const std::string where = "Invalid file " + path + " at line " + std::to_string(n + 1) + ": ";
    const auto fields = split(line);
    std::int32_t time[6];
    for (int i = 0; i < 6; ++i) {
      if (static_cast<std::size_t>(i) >= fields.size()) return result.message = where + "missing " + names[i], result;
      const auto v = integer(fields[static_cast<std::size_t>(i)]);
      if (!v) return result.message = where + "bad " + names[i], result;
      time[i] = *v;
    }
    if (fields.size() < 7) return result.message = where + "missing field 7", result;
    for (std::size_t i = 7; i < 18; ++i) {
      if (i >= fields.size()) return result.message = where + "missing data field", result;
      const auto b = decimal(fields[i]);
      if (!b) return result.message = where + "bad data field", result;
      result.values.push_back(*b);
    }
    if (fields.size() > 18) return result.message = where + "too many fields", result;
    result.times.push_back(epoch_ms(time));
  }
  if (header) return result.message = "Invalid file " + path + ": header END_OBJECT not found", result;
  if (result.times.empty()) return result.message = "Invalid file " + path + ": no data rows found", result;
  result.ok = true;
  return result;
}

}  // namespace model
