// The temporary name of a change of letter case made in two steps, where
// the folder ignores case: the name the entry bears between the two.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tesmar {

// A temporary name is as much of the old name as fits, then this tag and
// eight hexadecimal digits of a random number.
inline constexpr std::string_view kTemporaryTag = ".tesmar-";
inline constexpr std::size_t kTemporaryTagBytes = kTemporaryTag.size() + 8;

// The name limit that a temporary name is fitted to: the folder's, taken
// to be at least this and at most kLongestTemporaryLimit bytes.
inline constexpr long kShortestTemporaryLimit = 32;
inline constexpr long kLongestTemporaryLimit = 255;

// The temporary name of oldName (bytes) in a folder whose names may be
// nameMax bytes long, with random as its digits. A cut old name ends at the
// start of a UTF-8 sequence.
std::string TemporaryNameOf(std::string_view oldName, long nameMax, std::uint32_t random);

// Whether name is a temporary name of oldName, whatever its digits and the
// folder's limit.
bool IsTemporaryNameOf(std::string_view name, std::string_view oldName);

}  // namespace tesmar
