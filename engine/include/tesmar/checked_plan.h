// A whole run looked at before its first rename: every conflict, or an order
// in which each new name is free when its turn comes.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "tesmar/batch_rename.h"
#include "tesmar/file_system.h"

namespace tesmar {

enum class ConflictReason : std::uint8_t {
  SameNewName,   // another entry of the run gets the same new name
  NameTaken,     // an entry that the run does not rename away has the new name
  NotAName,      // empty, ".", "..", or holds a path separator
  NotEncodable,  // the file system has no spelling for the new name
  TooLong,       // longer than the file system allows
  Cycle,         // renames that wait on each other: no order frees their names
  LinkedNames,   // the new name is another hard link of the same file, which
                 // the run renames away too
  MatchLimit,    // the steps gave up on the name at a limit of their work
                 // (SplitListing::gaveUp): it has no new name
  ChangedDuringEdit,  // the entry is no longer under its old name as it was
                      // when its new name was chosen by hand
};

struct Conflict {
  Text oldName;
  Text newName;
  ConflictReason reason;
};

struct CheckedPlan {
  // In listing order; empty when the plan can be applied.
  std::vector<Conflict> conflicts;
  // Without conflicts: the renames in an order in which every new name is
  // free at its turn. Renames that the file system sees as no change at all
  // are left out.
  std::vector<PlannedRename> order;
  // With conflicts: the plan as it was given, for a caller that settles
  // them and checks again. Empty without conflicts.
  std::vector<PlannedRename> given;
};

// Checks plan (renames within the file system's folder, in listing order)
// against the file system. entries are the other names that the listing holds: the whole
// listing will do, and so will only the names that no rename takes away.
// Linear in the number of names, apart from hashing. Without conflicts the
// renames are moved from plan into order: pass it with std::move when it is
// not needed afterwards.
CheckedPlan CheckPlan(const Listing& entries, std::vector<PlannedRename> plan, FileSystem& fileSystem);

// CheckPlan over a planned folder: its plan against its staying names, and
// each name that the steps gave up on a MatchLimit conflict, after the
// plan's own.
CheckedPlan CheckPlan(SplitListing&& split, FileSystem& fileSystem);

// The renames of plan that wait, directly or through others, on one that
// is marked in held: each one's new name is the old name of a marked rename
// or of another such rename, so that all of them find their names taken
// once the marked renames are left out. By position, ascending; the marked
// ones are not among them. Linear in the plan's length, apart from hashing.
std::vector<std::size_t> RenamesWaitingOn(const std::vector<PlannedRename>& plan, const std::vector<bool>& held,
                                          FileSystem& fileSystem);

// ApplyEachRename over the order of a plan without conflicts: CheckPlan
// has found each of its new names acceptable, and they are not looked at
// again before their renames.
template <typename Done>
std::optional<RenameFailure> ApplyCheckedPlan(FileSystem& fileSystem, CheckedPlan& plan, Done&& done) {
  return detail::ApplyEach(fileSystem, plan.order, std::forward<Done>(done), plan.conflicts.empty());
}

}  // namespace tesmar
