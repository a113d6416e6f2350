// Run ids, and the names of journal files made of them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tesmar::cli {

inline constexpr std::int64_t kNanosecondsPerSecond = 1'000'000'000;

// Nanoseconds since 1970, UTC.
std::int64_t NowNanoseconds();

// Journal files are named by their run's id, "<id>.journal"; the id starts
// with the run's time in UTC, so that names sort by age:
// "20240501-120304-123456-1a2b3c4d".
inline constexpr std::string_view kJournalSuffix = ".journal";
inline constexpr std::string_view kPartialSuffix = ".partial";
// The time in an id, or nothing for a name that is no id.
std::optional<std::int64_t> TimeOfId(std::string_view id);

// The id of a run that starts at time (nanoseconds since 1970), told from
// the others of that time by random.
std::string MakeId(std::int64_t time, std::uint32_t random);

}  // namespace tesmar::cli
