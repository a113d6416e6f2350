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
  NoMetadata,    // a front end's: the new name shows a value that the
                 // entry's file does not give (newName: the placeholder)
  ChangedDuringEdit,  // the entry is no longer under its old name as it was
                      // when its new name was chosen by hand
};

struct Conflict {
  Text oldName;
  Text newName;
  ConflictReason reason;
};

// An entry of a cycle that goes round by a temporary name: its first step
// (onto the temporary name) and its last (from there onto its new name), by
// their positions in CheckedPlan::order.
struct TwoSteps {
  std::size_t toTemporary;
  std::size_t fromTemporary;
};

struct CheckedPlan {
  // In listing order; empty when the plan can be applied.
  std::vector<Conflict> conflicts;
  // Without conflicts: the renames in an order in which every new name is
  // free at its turn. Renames that the file system sees as no change at all
  // are left out.
  std::vector<PlannedRename> order;
  // Renames that waited on each other in a cycle, where the file system
  // gives temporary names (FileSystem::TemporaryNameFor): one entry of each
  // cycle moves to a temporary name first, the rest follow as a chain, and
  // the entry moves on to its new name last. Each such entry has two renames
  // in order, given here in order; every other entry has one.
  std::vector<TwoSteps> twoSteps;
  // With conflicts: the plan as it was given, for a caller that settles
  // them and checks again. Empty without conflicts.
  std::vector<PlannedRename> given;

  // How many entries order renames.
  std::size_t EntryCount() const { return order.size() - twoSteps.size(); }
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

// Calls each with every entry's rename of plan's order, as the entry sees
// it: an entry of two steps once, at its last step, from its old name to
// its new name.
template <typename Each>
void ForEachEntryRename(const CheckedPlan& plan, Each&& each) {
  std::size_t next = 0;  // into plan.twoSteps
  for (std::size_t k = 0; k < plan.order.size(); ++k) {
    if (next < plan.twoSteps.size() && plan.twoSteps[next].toTemporary == k) continue;
    if (next < plan.twoSteps.size() && plan.twoSteps[next].fromTemporary == k) {
      const PlannedRename& first = plan.order[plan.twoSteps[next++].toTemporary];
      each(PlannedRename{first.oldName, plan.order[k].newName, first.entryId});
    } else {
      each(plan.order[k]);
    }
  }
}

struct StepsApplied {
  std::optional<RenameFailure> failure;
  std::size_t made = 0;  // renames of order made, steps of two-step entries each
};

// ApplyCheckedPlan over a plan with entries of two steps: done is called as
// ForEachEntryRename calls each, right after the entry's last step, and may
// stop the renames there as ApplyCheckedPlan's. A run stopped between the
// two steps of an entry leaves it under its temporary name.
template <typename Done>
StepsApplied ApplyCheckedSteps(FileSystem& fileSystem, CheckedPlan& plan, Done&& done) {
  StepsApplied applied;
  std::size_t next = 0;  // into plan.twoSteps
  const bool namesChecked = plan.conflicts.empty();
  for (std::size_t k = 0; k < plan.order.size(); ++k) {
    const PlannedRename& rename = plan.order[k];
    if (const std::optional<PlatformError> error = detail::RenameOne(fileSystem, rename, namesChecked)) {
      applied.failure = detail::FailureOf(fileSystem, rename, *error);
      return applied;
    }
    ++applied.made;
    if (next < plan.twoSteps.size() && plan.twoSteps[next].toTemporary == k) continue;
    bool goOn = true;
    if (next < plan.twoSteps.size() && plan.twoSteps[next].fromTemporary == k) {
      const PlannedRename& first = plan.order[plan.twoSteps[next++].toTemporary];
      goOn = done(PlannedRename{first.oldName, rename.newName, first.entryId});
    } else {
      goOn = done(rename);
    }
    if (!goOn) break;
  }
  return applied;
}

}  // namespace tesmar
