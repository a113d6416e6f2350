/*
 * Checks and builds ClockTime values: the written-time parser reads the fixed-position digits of
 * an EXIF or ISO 8601 date, and the Unix-time converter goes through localtime_r; both pass their
 * result through IsPossible, so neither returns a date outside years 1 to 9999 or a day the month
 * lacks.
 */
#include "clock_time.h"

#include <ctime>

namespace tesmar::cli {
namespace {

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // month must be 1 to 12 here, since the table is indexed by month - 1; IsPossible checks the
  // month range before its day check calls this.
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// NUL counts as space, so the NUL padding after an EXIF text is trimmed with the blanks.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\0'; }

// Reads `digits` decimal digits at text[at]; false if any is not one.
bool ReadNumber(std::string_view text, std::size_t at, std::size_t digits, int& into) {
  if (at + digits > text.size()) return false;
  into = 0;
  for (std::size_t i = at; i < at + digits; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    into = into * 10 + (text[i] - '0');
  }
  return true;
}

bool IsDateSeparator(char c) { return c == ':' || c == '-'; }

}  // namespace

bool IsPossible(const ClockTime& time) {
  // The && chain stops at the first failed field, so DaysInMonth only ever sees a valid month; a
  // second of 60 is let through for a leap second.
  return time.year >= 1 && time.year <= 9999 && time.month >= 1 && time.month <= 12 && time.day >= 1 &&
         time.day <= DaysInMonth(time.year, time.month) && time.hour >= 0 && time.hour <= 23 &&
         time.minute >= 0 && time.minute <= 59 && time.second >= 0 && time.second <= 60;
}

std::optional<ClockTime> ParseWrittenTime(std::string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  // YYYY?MM?DD[{ |T}HH:MM[:SS]]
  ClockTime time;
  // The same separator must appear at index 4 and index 7, so "2024:03-01" is refused; the size
  // check comes after reading the year, which does its own bounds check.
  if (!ReadNumber(text, 0, 4, time.year) || text.size() < 10 || !IsDateSeparator(text[4]) ||
      text[7] != text[4] || !ReadNumber(text, 5, 2, time.month) || !ReadNumber(text, 8, 2, time.day)) {
    return std::nullopt;
  }
  // Anything after index 16 that is not a ':' is ignored, so "2024-03-01T08:00Z" gives 08:00:00.
  // For "2024-03-01T08:00:00.5+01:00", the seconds are read from index 17 and the fraction and
  // offset are dropped.
  if (text.size() > 10) {
    if ((text[10] != ' ' && text[10] != 'T') || !ReadNumber(text, 11, 2, time.hour) || text.size() < 16 ||
        text[13] != ':' || !ReadNumber(text, 14, 2, time.minute)) {
      return std::nullopt;
    }
    if (text.size() > 16 && text[16] == ':' && !ReadNumber(text, 17, 2, time.second)) return std::nullopt;
  }
  // An all-zero date such as "0000:00:00 00:00:00" parses, but year 0 fails here.
  if (!IsPossible(time)) return std::nullopt;
  return time;
}

std::optional<ClockTime> LocalClockTime(std::int64_t unixSeconds) {
  const auto seconds = static_cast<std::time_t>(unixSeconds);
  // Where time_t is narrower than 64 bits, a value that does not survive the round trip is refused
  // instead of being wrapped.
  if (static_cast<std::int64_t>(seconds) != unixSeconds) return std::nullopt;
  std::tm local{};
  if (::localtime_r(&seconds, &local) == nullptr) return std::nullopt;
  ClockTime time{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec};
  if (!IsPossible(time)) return std::nullopt;
  return time;
}

}  // namespace tesmar::cli
