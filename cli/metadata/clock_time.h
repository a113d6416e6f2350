// Times as files write them, turned into clock times.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "entry_metadata.h"

namespace tesmar::cli {

// A date that a calendar has: a month of 1 to 12, a day that month has, and
// so on; years 1 to 9999.
bool IsPossible(const ClockTime& time);

// "2024:03:01 08:00:00" as EXIF writes it, or "2024-03-01T08:00:00" as XMP
// and ISO 8601 do: the clock time as written, whatever fraction or offset
// follows. Minutes without seconds and a date alone are read too (seconds,
// or the time, zero). Blank, zero and impossible dates: nullopt.
std::optional<ClockTime> ParseWrittenTime(std::string_view text);

// Seconds since 1970 UTC as the local time zone (TZ) shows them.
std::optional<ClockTime> LocalClockTime(std::int64_t unixSeconds);

}  // namespace tesmar::cli
