/*
 * Makes a run's id from a time in nanoseconds since 1970, UTC, and a 32-bit random number, and
 * reads the time back out of such an id. MakeId writes the date and time to the second from
 * gmtime_r, then the microseconds and the random number in hexadecimal. TimeOfId checks the shape
 * and the ranges of the fields and rebuilds the time with DaysFromCivil, so for times from 1970 to
 * year 9999 it gives back the id's time floored to the microsecond; the random part is not read.
 */
#include "run_id.h"

#include <time.h>

#include <chrono>
#include <cstdio>

namespace tesmar::cli {
namespace {

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
std::int64_t DaysFromCivil(std::int64_t year, unsigned month, unsigned day) {
  // Years are counted from March, so January and February belong to the year before. For
  // 1970-01-01: year 1969, dayOfYear 306, era 4, yearOfEra 369, dayOfEra 135080, and 4 × 146097 +
  // 135080 − 719468 = 0.
  year -= month <= 2 ? 1 : 0;
  // Floors the division for negative years, so that each era spans exactly 400 years.
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto yearOfEra = static_cast<unsigned>(year - era * 400);
  const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

}  // namespace

std::string MakeId(std::int64_t time, std::uint32_t random) {
  // Floored split: −1 ns gives seconds −1 and rest 999999999, so the fraction is never negative.
  std::int64_t seconds = time / kNanosecondsPerSecond;
  std::int64_t rest = time % kNanosecondsPerSecond;
  if (rest < 0) {
    rest += kNanosecondsPerSecond;
    --seconds;
  }
  const time_t whole = static_cast<time_t>(seconds);
  struct tm parts {};
  ::gmtime_r(&whole, &parts);
  char id[64];
  // The year is cut to four digits, the microseconds run 0 to 999999 in six and the random number
  // takes eight hexadecimal digits, well within the 64 bytes.
  std::snprintf(id, sizeof id, "%04d%02d%02d-%02d%02d%02d-%06d-%08x", (parts.tm_year + 1900) % 10000,
                parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                static_cast<int>(rest / 1000), random);
  return id;
}

std::int64_t NowNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::optional<std::int64_t> TimeOfId(std::string_view id) {
  // "YYYYMMDD-HHMMSS-uuuuuu-xxxxxxxx"
  static constexpr std::string_view kShape = "dddddddd-dddddd-dddddd-hhhhhhhh";
  // Only lowercase hexadecimal digits pass, as %08x writes them.
  if (id.size() != kShape.size()) return std::nullopt;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const char c = id[i];
    const bool digit = c >= '0' && c <= '9';
    const bool good = kShape[i] == '-' ? c == '-' : kShape[i] == 'd' ? digit : digit || (c >= 'a' && c <= 'f');
    if (!good) return std::nullopt;
  }
  const auto number = [&](std::size_t at, std::size_t count) {
    std::int64_t value = 0;
    for (std::size_t i = at; i < at + count; ++i) value = value * 10 + (id[i] - '0');
    return value;
  };
  const std::int64_t month = number(4, 2);
  const std::int64_t day = number(6, 2);
  // Day 31 is accepted for every month, and 60 in the seconds place.
  if (month < 1 || month > 12 || day < 1 || day > 31 || number(9, 2) > 23 || number(11, 2) > 59 ||
      number(13, 2) > 60) {
    return std::nullopt;
  }
  const std::int64_t days = DaysFromCivil(number(0, 4), static_cast<unsigned>(month), static_cast<unsigned>(day));
  const std::int64_t seconds = days * 86400 + number(9, 2) * 3600 + number(11, 2) * 60 + number(13, 2);
  // The six digits of microseconds turn back into nanoseconds.
  return seconds * kNanosecondsPerSecond + number(16, 6) * 1000;
}

}  // namespace tesmar::cli
