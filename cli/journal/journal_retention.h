// Retention: which journals go, and when.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "journal.h"
#include "state_directory.h"

namespace tesmar::cli {

struct RetentionLimits {
  std::size_t runs = 50;
  std::chrono::hours age = std::chrono::hours(24 * 30);
  std::uint64_t bytes = std::uint64_t{256} << 20;
};

struct RetentionResult {
  std::vector<std::string> removed;  // run ids
  // Of removed, those younger than limits.age, removed for the size bound.
  std::vector<std::string> removedYoungForSize;
  std::vector<JournalError> problems;
};

// A run and the runs that reverse it, and those that reverse them, are one
// family: they are kept or removed together.
//
// Removes the families that neither the newest limits.runs nor the age
// limit keeps, of all folders together; then, while the journals take more
// than limits.bytes, the oldest families, however young. Never one with a
// journal that must stay: without an end record (interrupted, or still
// running: its lock is held), or the latest run of one of its folders
// (for the size bound; the count and age rules are older and take it). A
// file that is damaged, another user's or no journal is neither counted
// nor removed. Files of runs that stopped before their journal was sealed
// go too (they renamed nothing).
RetentionResult RemoveOldJournals(const StateDirectory& state, std::int64_t now, RetentionLimits limits = {});

}  // namespace tesmar::cli
