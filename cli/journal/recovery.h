// What a journaled run did to one folder, decided from the folder as it is
// now, and what reverses it: the renames back (last made first, so that
// chains unwind), the fix-ups of renames stopped half-way, and the entries
// left alone. Pure logic over FolderView, so that it runs in memory as well
// as over a real folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "journal_format.h"
#include "tesmar/batch_rename.h"
#include "tesmar/temporary_name.h"

namespace tesmar::cli {

struct EntryLook {
  enum Presence : std::uint8_t { Absent, Present, Unknown };  // Unknown: the look failed
  Presence presence = Absent;
  std::uint64_t inode = 0;
  std::uint64_t links = 0;
  // Nanoseconds since 1970, UTC, where the file system tells when the entry
  // was made: a number given back to a new entry (as ext4 does) is then
  // told from the run's.
  std::optional<std::int64_t> birth;
};

// The folder now.
class FolderView {
 public:
  virtual ~FolderView() = default;
  // The entry that the name reaches (without following a symbolic link).
  virtual EntryLook Look(std::string_view name) = 0;
  // Every name the folder lists, exactly as stored; nothing when it cannot
  // be listed. Asked at most once a plan.
  virtual std::optional<std::vector<std::string>> Names() = 0;
  // The folder's device and inode; nothing when they cannot be had.
  virtual std::optional<FolderIdentity> Identity() = 0;
};

enum class FixupKind : std::uint8_t {
  // A rename by link and unlink stopped between the two: the file has both
  // names. The old name goes (the file stays, under the new name), and the
  // rename counts as made.
  RemoveOldLink,
  // A change of letter case in two steps stopped under its temporary name:
  // the entry goes back to its old name, and the rename counts as not made.
  ReturnStranded,
};

struct Fixup {
  FixupKind kind = FixupKind::RemoveOldLink;
  std::string name;    // RemoveOldLink: the old name; ReturnStranded: the temporary name
  std::string target;  // RemoveOldLink: the new name, which stays; ReturnStranded: the old name
  std::uint64_t inode = 0;  // what both are to be, checked again just before
  std::size_t index = 0;
  // False where the numbers are not stable: the names alone are checked.
  bool byInode = true;
  bool operator==(const Fixup&) const = default;
};

enum class LeftAloneReason : std::uint8_t {
  // Renamed, removed or replaced by someone else since the run, or made
  // after the run began under the number of its entry.
  ChangedSinceRun,
  CannotDecide,     // without stable inode numbers the names do not tell
  CannotLook,       // the folder could not be looked at for this entry
};

struct LeftAlone {
  std::size_t index = 0;
  std::string oldName;
  std::string newName;
  LeftAloneReason reason = LeftAloneReason::ChangedSinceRun;
  bool operator==(const LeftAlone&) const = default;
};

// Two renames of a journal's folder that move one entry twice: first onto
// a temporary name, then on from it (a cycle of renames gone round by that
// name), by their index.
struct TwoStepRename {
  std::size_t first = 0;
  std::size_t last = 0;
  bool operator==(const TwoStepRename&) const = default;
};

// The renames of a folder that go in two steps, in order: a name that one
// rename makes and a later one renames away. Every other old name of a run
// was there before it.
std::vector<TwoStepRename> TwoStepRenamesOf(const JournalRenames& renames);

struct RecoveryPlan {
  // Fix-ups first, then these renames in this order.
  std::vector<Fixup> fixups;
  // The renames to put back (each entry from its new name to its old one),
  // by their index in the journal's folder: last made first. An entry of
  // two steps is decided as one: under its old name nothing is put back;
  // under its temporary name its first step is; under its new name its last
  // step is, from the new name to the old name of its first.
  std::vector<std::size_t> reverse;
  // In journal order; an entry of two steps once, under its first step's
  // index, from its first old name to its last new name.
  std::vector<LeftAlone> leftAlone;
  std::vector<TwoStepRename> twoSteps;
  // The file system gave no stable inode numbers: decided from the names
  // and the order of the plan.
  bool byNames = false;
};

// Whether the journal's inode numbers cannot be trusted for folder: every
// one the same (more than one rename), a zero, or a folder whose identity
// differs now (numbers that change from mount to mount).
bool InodesUnstable(const JournalFolder& folder, const std::optional<FolderIdentity>& now);

// Whether an entry found under the number of a run's entry was made after
// the run began (runTime, nanoseconds since 1970, UTC), and so is not the
// run's entry. Where the file system tells no birth time, it is taken for
// the run's. The birth time is the file system's clock, the run's time the
// wall clock: a clock ahead of the wall clock makes entries look newer,
// which leaves them alone.
bool BornAfterRun(const EntryLook& look, std::optional<std::int64_t> runTime);

// Plans the reversal of what the run did in folder (renames kept). made is
// how many of this folder's renames the end record says were made, when it
// is known; the folder's names decide without it. runTime is when the run
// began: an entry made since, under a number of the run's, is not the
// run's.
RecoveryPlan PlanRecovery(const JournalFolder& folder, std::optional<std::size_t> made, FolderView& view,
                          std::optional<std::int64_t> runTime = std::nullopt);

// The same for folders[folder] of journal, with the end record's count and
// the run's time.
RecoveryPlan PlanRecovery(const Journal& journal, std::size_t folder, FolderView& view);

// Whether the folder now at a run's recorded path is the run's folder,
// from its device and inode now, and its birth time where the file system
// tells it.
enum class RunFolderVerdict : std::uint8_t {
  Same,      // the run's folder: the same device and inode, made before the run
  ByPath,    // another device (a remount, where numbers may change): the path decides
  NotFound,  // another folder, or one made after the run began under a reused number
};
RunFolderVerdict JudgeRunFolder(FolderIdentity recorded, FolderIdentity now, std::optional<std::int64_t> birth,
                                std::int64_t runTime);

// The reverse renames of plan, made from the folder's renames, as the
// engine's plan (names decoded to texts, the entry's inode number as its
// id), for the plan check and apply. The renames are let go of behind the
// plan as it grows, so that the two are not held whole at once: they are
// left empty.
std::vector<PlannedRename> TakeReversePlan(const RecoveryPlan& plan, JournalRenames& renames);

}  // namespace tesmar::cli
