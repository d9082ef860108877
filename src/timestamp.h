// Folding a row's six time fields into milliseconds since 1970-01-01T00:00:00.
//
// Plain integer arithmetic: no calendar library, no time zone, no leap
// seconds and no range test. The day number is summed in 32 bits with
// two's-complement wrap-around (done in unsigned arithmetic, so it is never
// undefined behaviour); the divisions truncate toward zero. The millisecond
// sum is 64-bit and cannot overflow: its magnitude stays below
// 2^31 * 90'061'001, about 1.93e17.
#pragma once

#include <cstdint>

namespace loxbar {

inline constexpr std::int64_t ms_per_day = 86'400'000;
inline constexpr std::int64_t ms_per_hour = 3'600'000;
inline constexpr std::int64_t ms_per_minute = 60'000;
inline constexpr std::int64_t ms_per_second = 1'000;
// The day sum below for year 1970, day of year 1: subtracting it makes
// 1970-01-01 day 0.
inline constexpr std::uint32_t day_sum_of_epoch = 719'528;

// The milliseconds from the epoch to the start of day `doy` of `year`.
constexpr std::int64_t day_start_milliseconds(std::int32_t year, std::int32_t doy) {
  const auto y = static_cast<std::uint32_t>(year);
  // Only year = INT32_MIN wraps here, to INT32_MAX.
  const auto p = static_cast<std::int32_t>(y - 1U);
  const std::uint32_t days = y * 365U + static_cast<std::uint32_t>(p / 4) -
                             static_cast<std::uint32_t>(p / 100) +
                             static_cast<std::uint32_t>(p / 400) +
                             static_cast<std::uint32_t>(doy) - day_sum_of_epoch;
  const auto day = static_cast<std::int32_t>(days);  // modular since C++20
  return std::int64_t{day} * ms_per_day;
}

// The milliseconds a time of day adds to its day's start.
constexpr std::int64_t milliseconds_into_day(std::int32_t hour, std::int32_t minute, std::int32_t second,
                                             std::int32_t millisecond) {
  return std::int64_t{hour} * ms_per_hour + std::int64_t{minute} * ms_per_minute +
         std::int64_t{second} * ms_per_second + std::int64_t{millisecond};
}

// The start of the day of the rows before, kept: a file's rows run through
// a day, and the day's sum, with its three divisions, is the costliest
// part of a time stamp. It starts as the start of day 0 of year 0.
class DayStarts {
 public:
  std::int64_t of(std::int32_t year, std::int32_t doy) {
    if (year != year_ || doy != doy_) {
      year_ = year;
      doy_ = doy;
      start_ = day_start_milliseconds(year, doy);
    }
    return start_;
  }

 private:
  std::int32_t year_ = 0;
  std::int32_t doy_ = 0;
  std::int64_t start_ = day_start_milliseconds(0, 0);
};

}  // namespace loxbar
