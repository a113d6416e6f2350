// Recovery from a journal: which renames a run made, decided from the
// folder as it is now, in memory and over a real folder; and the reverse
// plan that puts every entry back.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>

#include "recovery.h"
#include "recovery_posix.h"
#include "run_id.h"
#include "shown.h"
#include "tesmar/checked_plan.h"
#include "tesmar/name_encoding.h"
#include "tesmar/posix_file_system.h"
#include "temp_directory.h"

namespace tesmar::cli {
namespace {

using testing::TempDirectory;

// One entry as MemoryFolder keeps it. A case writes {4} for inode 4 with one link, {4, 2} for
// inode 4 with two links, and {4, 1, kSince} to add a birth time in nanoseconds.
struct Held {
  std::uint64_t inode;
  std::uint64_t links = 1;
  std::optional<std::int64_t> birth = std::nullopt;  // none: the file system keeps no birth times
};

// Lowers ASCII capitals only; every other byte, 0xff included, stays as it is. Look compares two
// names through it only when foldsCase is set.
std::string Folded(std::string name) {
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return name;
}

// A folder in memory: name -> entry, optionally ignoring letter case the
// way such a folder does (a name reaches the stored spelling).
class MemoryFolder final : public FolderView {
 public:
  // Keyed by the stored spelling. As a std::map, Names lists them in byte order, whatever order a
  // case wrote them in.
  std::map<std::string, Held> entries;
  // Device then inode, equal to FolderOf's default, so the planner takes this folder for the run's
  // own unless a test sets another (the remount case uses {8, 42}).
  FolderIdentity identity{7, 42};
  bool foldsCase = false;
  // When false, Names fails as a listing of the folder would.
  bool listable = true;
  std::set<std::string> unreadable;  // names whose look fails
  // Counts every call to Names, failing ones included, so a test can show the planner never listed
  // the folder.
  int listings = 0;

  // An unreadable name answers Unknown before any match is tried. Otherwise the stored names are
  // scanned in order, exactly or case-folded. A match reports the stored entry's own link count,
  // so "IMG.JPG" and "img.jpg" reaching one entry never look like two links. No match gives a
  // default-built EntryLook.
  EntryLook Look(std::string_view name) override {
    if (unreadable.count(std::string(name)) != 0) return EntryLook{EntryLook::Unknown, 0, 0, std::nullopt};
    for (const auto& [stored, held] : entries) {
      if (stored == name || (foldsCase && Folded(stored) == Folded(std::string(name)))) {
        return EntryLook{EntryLook::Present, held.inode, held.links, held.birth};
      }
    }
    return EntryLook{};
  }
  // The count goes up before the listable check, so a refused listing still counts as one.
  std::optional<std::vector<std::string>> Names() override {
    ++listings;
    if (!listable) return std::nullopt;
    std::vector<std::string> names;
    for (const auto& [name, held] : entries) names.push_back(name);
    return names;
  }
  // Always answers; a test changes the identity field to stand for a remounted folder.
  std::optional<FolderIdentity> Identity() override { return identity; }
};

// renameCount is read before the list is moved into the folder; after the move, renames.size()
// would no longer tell it.
JournalFolder FolderOf(JournalRenames renames, FolderIdentity identity = {7, 42}) {
  JournalFolder folder;
  folder.path = "/photos";
  folder.identity = identity;
  folder.renameCount = renames.size();
  folder.renames = std::move(renames);
  return folder;
}

// A chain broken by order (b to c first, then a to b) and one more.
const JournalFolder kChain = FolderOf({{"b", "c", 2}, {"a", "b", 1}, {"d", "e", 4}});

// One scenario: the folder as it is now, and the plan expected from the journal against it. Each
// rename in a journal is written {old name, new name, inode}.
struct Case {
  const char* what;
  std::map<std::string, Held> now;
  std::optional<std::size_t> made;  // the end record's count, where there is one
  std::vector<std::size_t> reversed;  // indices, in the order of the plan
  // In the order the plan gives them. A fixup is written {kind, name now, name it goes to, inode,
  // index of the rename}.
  std::vector<Fixup> fixups;
  // Renames the plan will not touch, each with its reason.
  std::vector<LeftAlone> leftAlone;
};

// A test reuses one view, and Check replaces its entries with the case's rather than adding to
// them, so no case sees an earlier one's names. Without runTime, birth times are given no weight,
// as the "no run time" check below shows. byNames is whether the planner fell back from inode
// numbers to names and order.
void Check(const Case& c, const JournalFolder& folder, MemoryFolder& view, bool byNames,
           std::optional<std::int64_t> runTime = std::nullopt) {
  SCOPED_TRACE(c.what);
  view.entries = c.now;
  const RecoveryPlan plan = PlanRecovery(folder, c.made, view, runTime);
  EXPECT_EQ(plan.reverse, c.reversed);
  EXPECT_EQ(plan.fixups, c.fixups);
  EXPECT_EQ(plan.leftAlone, c.leftAlone);
  EXPECT_EQ(plan.byNames, byNames);
}

// Copies rename k's names from the journal itself, so an expectation cannot drift from the
// folder's renames.
LeftAlone Left(const JournalFolder& folder, std::size_t k, LeftAloneReason reason) {
  return {k, std::string(folder.renames[k].oldName), std::string(folder.renames[k].newName), reason};
}

TEST(Recovery, FromInodeNumbers) {
  const JournalFolder& f = kChain;
  // kChain holds rename 0 b to c (inode 2), 1 a to b (inode 1), 2 d to e (inode 4). In "killed in
  // the middle", inode 2 sits at c and inode 1 still at a: only rename 0 was made, so reverse is
  // {0}. A plan reverses the last made first, hence {2, 1, 0} when all were made. In the half-way
  // link cases both names carry the inode with two links: the rename counts as made, and the fixup
  // removes the old link first.
  const Case cases[] = {
      {"none made", {{"a", {1}}, {"b", {2}}, {"d", {4}}, {"z", {9}}}, std::nullopt, {}, {}, {}},
      {"all made", {{"b", {1}}, {"c", {2}}, {"e", {4}}, {"z", {9}}}, 3, {2, 1, 0}, {}, {}},
      {"killed in the middle of the chain", {{"a", {1}}, {"c", {2}}, {"d", {4}}}, std::nullopt, {0}, {}, {}},
      {"killed after the chain", {{"b", {1}}, {"c", {2}}, {"d", {4}}}, std::nullopt, {1, 0}, {}, {}},
      {"link and unlink stopped half-way at the last",
       {{"b", {1}}, {"c", {2}}, {"d", {4, 2}}, {"e", {4, 2}}},
       std::nullopt,
       {2, 1, 0},
       {{FixupKind::RemoveOldLink, "d", "e", 4, 2}},
       {}},
      {"link and unlink stopped half-way inside the chain",
       {{"a", {1, 2}}, {"b", {1, 2}}, {"c", {2}}, {"d", {4}}},
       1,
       {1, 0},
       {{FixupKind::RemoveOldLink, "a", "b", 1, 1}},
       {}},
      {"stranded under a temporary name",
       {{"b", {1}}, {"c", {2}}, {"d.tesmar-0123abcd", {4}}},
       std::nullopt,
       {1, 0},
       {{FixupKind::ReturnStranded, "d.tesmar-0123abcd", "d", 4, 2}},
       {}},
      // An undo of the run stopped inside its own two-step change of d's
      // new name: the entry goes on to where that undo was taking it.
      {"stranded by an undo under a temporary name of the new name",
       {{"b", {1}}, {"c", {2}}, {"e.tesmar-0123abcd", {4}}},
       std::nullopt,
       {1, 0},
       {{FixupKind::ReturnStranded, "e.tesmar-0123abcd", "d", 4, 2}},
       {}},
      {"a temporary name of another entry is no stranded one",
       {{"b", {1}}, {"c", {2}}, {"d.tesmar-0123abcd", {77}}},
       std::nullopt,
       {1, 0},
       {},
       {Left(f, 2, LeftAloneReason::ChangedSinceRun)}},
      {"removed by someone since",
       {{"b", {1}}, {"c", {2}}, {"z", {9}}},
       3,
       {1, 0},
       {},
       {Left(f, 2, LeftAloneReason::ChangedSinceRun)}},
      {"renamed by someone since, in the chain",
       {{"a", {1}}, {"c2", {2}}, {"d", {4}}},
       std::nullopt,
       {},
       {},
       {Left(f, 0, LeftAloneReason::ChangedSinceRun)}},
      {"replaced by another file under its new name",
       {{"b", {1}}, {"c", {2}}, {"e", {55}}},
       std::nullopt,
       {1, 0},
       {},
       {Left(f, 2, LeftAloneReason::ChangedSinceRun)}},
      // Reversed all the same: the plan check finds the taken name and
      // refuses the whole undo.
      {"its old name taken by a new file since",
       {{"b", {1}}, {"c", {2}}, {"e", {4}}, {"d", {56}}},
       3,
       {2, 1, 0},
       {},
       {}},
  };
  // A plain view: exact names, listable, the recorded identity.
  MemoryFolder view;
  for (const Case& c : cases) Check(c, f, view, false);
}

// A file removed and made again gets the inode number back on ext4: where
// the file system keeps birth times, one born after the run began is not
// the run's entry, under whichever name.
TEST(Recovery, AnEntryBornAfterTheRunUnderItsNumberIsNotTheRuns) {
  const JournalFolder& f = kChain;
  // Nanoseconds since the epoch; kBefore is one hour earlier (3'600'000'000'000 ns).
  constexpr std::int64_t kRun = 1'700'000'000'000'000'000;
  constexpr std::int64_t kBefore = kRun - 3'600'000'000'000;
  // One nanosecond after the run began is already born since it. A birth equal to kRun counts as
  // before, as the "very moment" case shows.
  constexpr std::int64_t kSince = kRun + 1;
  // Wherever inode 4 turns up born since, rename 2 is left alone as ChangedSinceRun: under its new
  // name, its old name, a temporary name, or both names. The rest of the chain, born earlier, is
  // still reversed.
  const Case cases[] = {
      {"made again under its new name",
       {{"b", {1, 1, kBefore}}, {"c", {2, 1, kBefore}}, {"e", {4, 1, kSince}}},
       3,
       {1, 0},
       {},
       {Left(f, 2, LeftAloneReason::ChangedSinceRun)}},
      {"made again under its old name",
       {{"a", {1, 1, kBefore}}, {"b", {2, 1, kBefore}}, {"d", {4, 1, kSince}}},
       std::nullopt,
       {},
       {},
       {Left(f, 2, LeftAloneReason::ChangedSinceRun)}},
      {"made again under a temporary name of its old name",
       {{"b", {1, 1, kBefore}}, {"c", {2, 1, kBefore}}, {"d.tesmar-0123abcd", {4, 1, kSince}}},
       std::nullopt,
       {1, 0},
       {},
       {Left(f, 2, LeftAloneReason::ChangedSinceRun)}},
      {"made again with both names, as a link stopped half-way",
       {{"b", {1, 1, kBefore}}, {"c", {2, 1, kBefore}}, {"d", {4, 2, kSince}}, {"e", {4, 2, kSince}}},
       std::nullopt,
       {1, 0},
       {},
       {Left(f, 2, LeftAloneReason::ChangedSinceRun)}},
      // The numbers held all the same: the names do not decide instead.
      {"every entry made again",
       {{"b", {1, 1, kSince}}, {"c", {2, 1, kSince}}, {"e", {4, 1, kSince}}},
       3,
       {},
       {},
       {Left(f, 0, LeftAloneReason::ChangedSinceRun), Left(f, 1, LeftAloneReason::ChangedSinceRun),
        Left(f, 2, LeftAloneReason::ChangedSinceRun)}},
      {"born the very moment the run began, and earlier",
       {{"b", {1, 1, kRun}}, {"c", {2, 1, kBefore}}, {"d", {4, 2, kRun}}, {"e", {4, 2, kRun}}},
       std::nullopt,
       {2, 1, 0},
       {{FixupKind::RemoveOldLink, "d", "e", 4, 2}},
       {}},
      {"no birth time told: taken by its number",
       {{"b", {1}}, {"c", {2}}, {"e", {4}}},
       3,
       {2, 1, 0},
       {},
       {}},
  };
  MemoryFolder view;
  // Each case is planned with the run's time, so birth times take part.
  for (const Case& c : cases) Check(c, f, view, false, kRun);
  // Without the run's time, birth times tell nothing.
  Check({"no run time", cases[0].now, 3, {2, 1, 0}, {}, {}}, f, view, false);

  // A journal gives its run's own time.
  Journal journal;
  // PlanRecovery over a whole journal takes the run time from here. So the first case gives the
  // same answer without a runTime argument: rename 2 left alone, reverse {1, 0}.
  journal.time = kRun;
  journal.folders = {f};
  journal.end = RunEnd{RunOutcome::Completed, 3, 0, 0};
  view.entries = cases[0].now;
  // The index picks the journal's folder to plan for: folder 0 here.
  const RecoveryPlan plan = PlanRecovery(journal, 0, view);
  EXPECT_EQ(plan.leftAlone, cases[0].leftAlone);
  EXPECT_EQ(plan.reverse, (std::vector<std::size_t>{1, 0}));
}

// Per the rows: matching numbers make it Same unless born after the run. Another inode on the same
// device is NotFound whatever its birth. Another device gives ByPath, unless the folder was born
// since.
TEST(Recovery, AFolderAtARunsPathIsTheRunsOnlyByItsNumbersAndBirth) {
  constexpr std::int64_t kRun = 1'700'000'000'000'000'000;
  const FolderIdentity recorded{7, 42};
  struct Row {
    const char* what;
    FolderIdentity now;
    std::optional<std::int64_t> birth;
    RunFolderVerdict verdict;
  };
  const Row rows[] = {
      {"the same numbers, no birth time told", {7, 42}, std::nullopt, RunFolderVerdict::Same},
      {"the same numbers, born before the run", {7, 42}, kRun - 1, RunFolderVerdict::Same},
      {"the same numbers, born as the run began", {7, 42}, kRun, RunFolderVerdict::Same},
      {"the same numbers, born since: a reused inode", {7, 42}, kRun + 1, RunFolderVerdict::NotFound},
      {"another inode on the same device", {7, 43}, std::nullopt, RunFolderVerdict::NotFound},
      {"another inode, born before the run", {7, 43}, kRun - 1, RunFolderVerdict::NotFound},
      {"another device: a remount, the path decides", {8, 99}, std::nullopt, RunFolderVerdict::ByPath},
      {"another device, born before the run", {8, 42}, kRun - 1, RunFolderVerdict::ByPath},
      {"another device, born since", {8, 42}, kRun + 1, RunFolderVerdict::NotFound},
  };
  for (const Row& row : rows) {
    // The row's text is printed only when the check fails.
    EXPECT_EQ(JudgeRunFolder(recorded, row.now, row.birth, kRun), row.verdict) << row.what;
  }
}

TEST(Recovery, AFolderThatCannotBeLookedAtLeavesItsEntriesAlone) {
  MemoryFolder view;
  // d is unreadable and e is absent, so nothing tells where inode 4 is.
  view.entries = {{"b", {1}}, {"c", {2}}, {"e", {4}}};
  view.unreadable = {"d"};
  RecoveryPlan plan = PlanRecovery(kChain, std::nullopt, view);
  // CannotLook, not ChangedSinceRun: a failed look is no proof the entry changed. The chain is
  // still reversed.
  EXPECT_EQ(plan.leftAlone, (std::vector<LeftAlone>{Left(kChain, 2, LeftAloneReason::CannotLook)}));
  EXPECT_EQ(plan.reverse, (std::vector<std::size_t>{1, 0}));
  // A listing that fails is no folder without a temporary name.
  view.unreadable.clear();
  // With d and e both absent, finding inode 4 needs a search for a temporary name. A listing that
  // fails makes rename 2 CannotLook, never "not there".
  view.listable = false;
  view.entries = {{"b", {1}}, {"c", {2}}};
  plan = PlanRecovery(kChain, std::nullopt, view);
  EXPECT_EQ(plan.leftAlone, (std::vector<LeftAlone>{Left(kChain, 2, LeftAloneReason::CannotLook)}));
}

TEST(Recovery, ListsTheFolderOnlyWhenTheLooksDoNotTell) {
  MemoryFolder view;
  // Inode 2 at c, inode 1 at b, inode 4 still at d: every rename is decided by looks alone.
  view.entries = {{"b", {1}}, {"c", {2}}, {"d", {4}}};
  PlanRecovery(kChain, std::nullopt, view);
  EXPECT_EQ(view.listings, 0);
}

// A folder that ignores case: both spellings reach the one entry, which is
// no second link, even where the file has another link elsewhere.
TEST(Recovery, ACaseChangeWhereTheFolderIgnoresCaseIsNeverTakenForTwoLinks) {
  // Each rename only changes letter case, so on a folder that ignores case the old and new names
  // reach one entry.
  const JournalFolder f = FolderOf({{"IMG.JPG", "img.jpg", 1}, {"Other.txt", "other.txt", 2}});
  const Case cases[] = {
      {"made", {{"img.jpg", {1}}, {"other.txt", {2}}}, std::nullopt, {1, 0}, {}, {}},
      {"made, the file linked elsewhere too", {{"img.jpg", {1, 2}}, {"link", {1, 2}}, {"other.txt", {2}}}, std::nullopt, {1, 0}, {}, {}},
      {"not made", {{"IMG.JPG", {1, 2}}, {"Other.txt", {2}}}, std::nullopt, {}, {}, {}},
      {"stranded between the two steps",
       {{"img.jpg", {1}}, {"Other.txt.tesmar-00c0ffee", {2}}},
       std::nullopt,
       {0},
       {{FixupKind::ReturnStranded, "Other.txt.tesmar-00c0ffee", "Other.txt", 2, 1}},
       {}},
  };
  MemoryFolder view;
  // Every look now matches names case-insensitively.
  view.foldsCase = true;
  for (const Case& c : cases) Check(c, f, view, false);
}

TEST(Recovery, WithoutStableInodeNumbersFromTheNamesAndTheOrder) {
  // Every number the same, as some FUSE mounts give them.
  JournalFolder f = kChain;
  f.renames.clear();
  for (const JournalRename r : kChain.renames) f.renames.push_back({r.oldName, r.newName, 1});
  // The view's numbers 11 to 13 match nothing recorded, so the planner looks for the count of
  // renames made whose names fit the folder. For "removed by someone since", with c and d present:
  // none made would leave a, b, d, and one made a, c, d. Two made would leave b, c, d. None fits,
  // so renames 0 and 1 are CannotDecide, and rename 2 is taken as not made. With both d and e
  // present, a half-way link and a stranger's file look the same.
  const Case cases[] = {
      {"none made", {{"a", {11}}, {"b", {12}}, {"d", {13}}}, std::nullopt, {}, {}, {}},
      {"all made", {{"b", {11}}, {"c", {12}}, {"e", {13}}}, std::nullopt, {2, 1, 0}, {}, {}},
      {"killed in the middle of the chain", {{"a", {11}}, {"c", {12}}, {"d", {13}}}, std::nullopt, {0}, {}, {}},
      {"killed after the chain", {{"b", {11}}, {"c", {12}}, {"d", {13}}}, std::nullopt, {1, 0}, {}, {}},
      {"the end record's count", {{"b", {11}}, {"c", {12}}, {"d", {13}}}, 2, {1, 0}, {}, {}},
      {"stranded under a temporary name",
       {{"b", {11}}, {"c", {12}}, {"d.tesmar-0123abcd", {13}}},
       2,
       {1, 0},
       {{FixupKind::ReturnStranded, "d.tesmar-0123abcd", "d", 1, 2, false}},
       {}},
      {"removed by someone since: the names fit no count",
       {{"c", {12}}, {"d", {13}}},
       std::nullopt,
       {},
       {},
       {Left(f, 0, LeftAloneReason::CannotDecide), Left(f, 1, LeftAloneReason::CannotDecide)}},
      {"removed by someone since, with the end record's count",
       {{"b", {11}}, {"c", {12}}},
       3,
       {1, 0},
       {},
       {Left(f, 2, LeftAloneReason::ChangedSinceRun)}},
      {"both names there: perhaps a link half-way, nothing tells",
       {{"b", {11}}, {"c", {12}}, {"d", {13}}, {"e", {14}}},
       2,
       {1, 0},
       {},
       {Left(f, 2, LeftAloneReason::CannotDecide)}},
  };
  MemoryFolder view;
  // Every case here is expected to be decided by names.
  for (const Case& c : cases) Check(c, f, view, true);

  // Distinct numbers, but the folder's device differs now: remounted.
  MemoryFolder remounted;
  // Device 8 against the recorded 7: the same inode numbers no longer mean the same entries.
  remounted.identity = {8, 42};
  // kChain's numbers are distinct, yet with the device changed the answer is the one the names
  // give, as in the numberless folder.
  Check(cases[2], kChain, remounted, true);
}

// A swap of a and b gone round by a temporary name of a, and a cycle of
// three (a to b, b to c, c to a) by one: one entry moves twice.
const char* const kSwapTemporary = "a.tesmar-0000beef";
// Inode 1 moves twice, a to the temporary name and later to b; inode 2 moves once, b to a.
const JournalFolder kSwap = FolderOf({{"a", kSwapTemporary, 1}, {"b", "a", 2}, {kSwapTemporary, "b", 1}});
// a to the temporary name, c to a, b to c, then the temporary name to b: inode 1 again moves
// twice.
const JournalFolder kCycleOfThree =
    FolderOf({{"a", kSwapTemporary, 1}, {"c", "a", 3}, {"b", "c", 2}, {kSwapTemporary, "b", 1}});

// The same renames, every number the same: decided by the names.
JournalFolder WithoutNumbers(const JournalFolder& folder) {
  // A copy whose every rename records inode 1, so only names and order can decide.
  JournalFolder without = folder;
  without.renames.clear();
  for (const JournalRename r : folder.renames) without.renames.push_back({r.oldName, r.newName, 1});
  return without;
}

// A two-step entry left alone is reported once: at its first rename's index, from its first old
// name to its last new name.
LeftAlone LeftAsOne(const JournalFolder& folder, std::size_t first, std::size_t last, LeftAloneReason reason) {
  return {first, std::string(folder.renames[first].oldName), std::string(folder.renames[last].newName), reason};
}

TEST(Recovery, AnEntryOfTwoStepsIsDecidedAsOneWhereverItWasStopped) {
  // Each result pairs the index where an entry first goes to a temporary name with the index where
  // it leaves it: {0, 2} for the swap, {0, 3} for the cycle. kChain uses no temporary name and has
  // none.
  EXPECT_EQ(TwoStepRenamesOf(kSwap.renames), (std::vector<TwoStepRename>{{0, 2}}));
  EXPECT_EQ(TwoStepRenamesOf(kCycleOfThree.renames), (std::vector<TwoStepRename>{{0, 3}}));
  EXPECT_EQ(TwoStepRenamesOf(kChain.renames), std::vector<TwoStepRename>{});
  const std::string t = kSwapTemporary;
  // When all is made, a holds inode 2 and b inode 1. Reverse is {2, 1}: the two-step entry appears
  // once, under its last index, and not again as 0. If the link stopped half-way in its last step,
  // the temporary name and b share inode 1 with two links. The entry counts as fully moved, and
  // the fixup removes the temporary link first.
  const Case swapByInodes[] = {
      {"none made", {{"a", {1}}, {"b", {2}}}, std::nullopt, {}, {}, {}},
      {"stopped after its first step", {{t, {1}}, {"b", {2}}}, std::nullopt, {0}, {}, {}},
      {"stopped between the steps, the chain made", {{t, {1}}, {"a", {2}}}, std::nullopt, {1, 0}, {}, {}},
      {"all made: its last step puts it back", {{"a", {2}}, {"b", {1}}}, std::nullopt, {2, 1}, {}, {}},
      {"link and unlink half-way in its first step",
       {{"a", {1, 2}}, {t, {1, 2}}, {"b", {2}}},
       std::nullopt,
       {0},
       {{FixupKind::RemoveOldLink, "a", t, 1, 0}},
       {}},
      {"link and unlink half-way in its last step",
       {{"a", {2}}, {t, {1, 2}}, {"b", {1, 2}}},
       std::nullopt,
       {2, 1},
       {{FixupKind::RemoveOldLink, t, "b", 1, 2}},
       {}},
      {"removed by someone since",
       {{"a", {2}}},
       3,
       {1},
       {},
       {LeftAsOne(kSwap, 0, 2, LeftAloneReason::ChangedSinceRun)}},
  };
  // One view serves all four case lists below.
  MemoryFolder view;
  for (const Case& c : swapByInodes) Check(c, kSwap, view, false);

  // Each step of the cycle leaves a different spread of inodes, so each stopping point gives a
  // reverse ending with the earliest step.
  const Case cycleByInodes[] = {
      {"stopped after its first step", {{t, {1}}, {"b", {2}}, {"c", {3}}}, std::nullopt, {0}, {}, {}},
      {"stopped after the second", {{t, {1}}, {"a", {3}}, {"b", {2}}}, std::nullopt, {1, 0}, {}, {}},
      {"stopped after the third", {{t, {1}}, {"a", {3}}, {"c", {2}}}, std::nullopt, {2, 1, 0}, {}, {}},
      {"all made", {{"a", {3}}, {"b", {1}}, {"c", {2}}}, 4, {3, 2, 1}, {}, {}},
  };
  for (const Case& c : cycleByInodes) Check(c, kCycleOfThree, view, false);

  // Without stable numbers a swap made whole leaves the names it found:
  // only the end record's count tells it from none made.
  const JournalFolder swap = WithoutNumbers(kSwap);
  // With no count, the swapped entry is left as one (renames 0 to 2), and rename 1, which depends
  // on it, is left too.
  const Case swapByNames[] = {
      {"none made, as the end record says", {{"a", {11}}, {"b", {12}}}, 0, {}, {}, {}},
      {"stopped after its first step", {{t, {11}}, {"b", {12}}}, std::nullopt, {0}, {}, {}},
      {"stopped between the steps, the chain made", {{t, {11}}, {"a", {12}}}, std::nullopt, {1, 0}, {}, {}},
      {"all made, as the end record says", {{"a", {12}}, {"b", {11}}}, 3, {2, 1}, {}, {}},
      {"made whole or not at all: nothing tells",
       {{"a", {12}}, {"b", {11}}},
       std::nullopt,
       {},
       {},
       {LeftAsOne(swap, 0, 2, LeftAloneReason::CannotDecide), Left(swap, 1, LeftAloneReason::CannotDecide)}},
  };
  for (const Case& c : swapByNames) Check(c, swap, view, true);

  // The cycle, unlike the swap, ends with names it did not begin with, so every stopping point is
  // told by names, though "all made" still relies on its count here.
  const JournalFolder cycle = WithoutNumbers(kCycleOfThree);
  const Case cycleByNames[] = {
      {"stopped after its first step", {{t, {11}}, {"b", {12}}, {"c", {13}}}, std::nullopt, {0}, {}, {}},
      {"stopped after the second", {{t, {11}}, {"a", {13}}, {"b", {12}}}, std::nullopt, {1, 0}, {}, {}},
      {"stopped after the third", {{t, {11}}, {"a", {13}}, {"c", {12}}}, std::nullopt, {2, 1, 0}, {}, {}},
      {"all made, as the end record says", {{"a", {13}}, {"b", {11}}, {"c", {12}}}, 4, {3, 2, 1}, {}, {}},
  };
  for (const Case& c : cycleByNames) Check(c, cycle, view, true);
}

TEST(Recovery, TheReversePlanOfAnEntryOfTwoStepsStartsWhereItIsNow) {
  const std::string t = kSwapTemporary;
  // Plans with no end record. It then takes the reverse plan out of a copy of the renames and
  // writes each rename as encoded old name, ">", encoded new name, ":", entry id.
  const auto reversed = [](const JournalFolder& folder, std::map<std::string, Held> now) {
    MemoryFolder view;
    view.entries = std::move(now);
    const RecoveryPlan recovery = PlanRecovery(folder, std::nullopt, view);
    JournalRenames renames = folder.renames;
    std::vector<std::string> plan;
    // TakeReversePlan moves the renames it uses out of the list passed to it, which is why it gets
    // a copy.
    for (const PlannedRename& rename : TakeReversePlan(recovery, renames)) {
      plan.push_back(*EncodeName(rename.oldName.ToText()) + ">" + *EncodeName(rename.newName.ToText()) + ":" +
                     std::to_string(rename.entryId));
    }
    return plan;
  };
  // Fully made: entry 1 goes straight from b back to a in one rename, not by its temporary name.
  // It goes first, after which entry 2 goes a to b.
  EXPECT_EQ(reversed(kSwap, {{"a", {2}}, {"b", {1}}}), (std::vector<std::string>{"b>a:1", "a>b:2"}));
  // Stopped between steps: entry 2 first leaves a, then entry 1 comes back from the temporary
  // name, so no name is taken when it is wanted.
  EXPECT_EQ(reversed(kSwap, {{t, {1}}, {"a", {2}}}), (std::vector<std::string>{"a>b:2", t + ">a:1"}));
  EXPECT_EQ(reversed(kCycleOfThree, {{"a", {3}}, {"b", {1}}, {"c", {2}}}),
            (std::vector<std::string>{"b>a:1", "c>b:2", "a>c:3"}));

  // A redo plans from the journal turned round: the entry of two steps is
  // found there too.
  JournalFolder inverted = kSwap;
  // Each rename turned round, in reverse order: the plan a redo starts from.
  inverted.renames.Invert();
  EXPECT_EQ(TwoStepRenamesOf(inverted.renames), (std::vector<TwoStepRename>{{0, 2}}));
  // The turned journal still has its two-step entry at {0, 2}, and the plan is built from where
  // the files are now.
  EXPECT_EQ(reversed(inverted, {{"a", {1}}, {"b", {2}}}), (std::vector<std::string>{"a>b:1", "b>a:2"}));
}

TEST(Recovery, NumbersThatTellNothingAreLeftForTheNames) {
  // Distinct recorded numbers, none found again: the file system numbers
  // its entries anew (as a listing's d_ino and a look's st_ino can differ).
  MemoryFolder view;
  // None of the recorded 1, 2 or 4 is present. By names, a, c, d is the state after exactly one
  // rename (b to c), so reverse is {0}.
  view.entries = {{"a", {901}}, {"c", {902}}, {"d", {903}}};
  const RecoveryPlan plan = PlanRecovery(kChain, std::nullopt, view);
  EXPECT_TRUE(plan.byNames);
  EXPECT_EQ(plan.reverse, (std::vector<std::size_t>{0}));
  EXPECT_TRUE(plan.leftAlone.empty());
}

TEST(Recovery, TheEndRecordsCountIsTakenPerFolder) {
  Journal journal;
  // Folder 0 has one rename; folder 1 has two, both recorded with inode 1.
  journal.folders = {FolderOf({{"p", "q", 5}}, {1, 1}), FolderOf({{"a", "b", 1}, {"c", "d", 1}}, {2, 2})};
  journal.end = RunEnd{RunOutcome::Failed, 2, 2, 0};  // the first folder and one more
  MemoryFolder view;
  // Folder 1's recorded identity, so the view is taken for that folder.
  view.identity = {2, 2};
  // b and c fit folder 1 after one rename made (a to b), not none or two. That one is the count
  // left after the run's total, less folder 0's rename.
  view.entries = {{"b", {30}}, {"c", {31}}};
  const RecoveryPlan plan = PlanRecovery(journal, 1, view);
  EXPECT_TRUE(plan.byNames);
  ASSERT_EQ(plan.reverse.size(), 1u);
  // The plan's index is into folder 1's renames; its new name is checked to show which rename it
  // is.
  EXPECT_EQ(journal.folders[1].renames[plan.reverse[0]].newName, "b");
}

TEST(Recovery, TheReversePlanIsMadeFromTheRenamesAndTakesThem) {
  // Over three blocks of renames, one name no UTF-8.
  const auto nameOf = [](std::uint64_t k) { return std::to_string(k) + (k == 1500 ? "\xff" : ""); };
  JournalRenames many;
  // Entry ids run 100 to 2599, so a mismatch shows which rename was taken.
  for (std::uint64_t k = 0; k < 2500; ++k) many.push_back({nameOf(k), "x_" + nameOf(k), 100 + k});
  const JournalFolder folder = FolderOf(many);
  // Last made first, as a plan is; and out of that order, which must lose nothing.
  const std::vector<std::vector<std::size_t>> orders = {{2400, 1500, 1024, 1023, 3, 0}, {3, 2400, 0, 1500}};
  for (const std::vector<std::size_t>& order : orders) {
    RecoveryPlan plan;
    plan.reverse = order;
    JournalRenames renames = folder.renames;
    // The plan is built from the indices in the order given, each turned round: new name to old
    // name, same entry id.
    const std::vector<PlannedRename> reverse = TakeReversePlan(plan, renames);
    ASSERT_EQ(reverse.size(), order.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
      EXPECT_EQ(reverse[i].oldName.ToText(), DecodeName("x_" + nameOf(order[i]))) << i;
      EXPECT_EQ(reverse[i].newName.ToText(), DecodeName(nameOf(order[i]))) << i;
      EXPECT_EQ(reverse[i].entryId, 100 + order[i]) << i;
    }
    // Only the indices listed were taken, yet the list ends empty.
    EXPECT_TRUE(renames.empty());
  }
}

TEST(Recovery, TemporaryNamesAreKnownByTheirShape) {
  const std::string longOld(250, 'x');
  struct Row {
    std::string name;
    std::string oldName;
    bool temporary;
  };
  // A temporary name is the old name, ".tesmar-", and eight lowercase hex digits. So uppercase
  // digits, seven digits, or another stem are refused. A shortened stem is accepted only when the
  // full form would not fit: 250 x's plus 16 bytes would be 266. Cutting them to 239 gives 255,
  // and 237 gives 253; both pass. "a.JP" is refused because "a.JPG" plus 16 bytes fits whole.
  const Row rows[] = {
      {"a.JPG.tesmar-0123abcd", "a.JPG", true},
      {"a.JPG.tesmar-0123ABCD", "a.JPG", false},
      {"a.JPG.tesmar-0123abc", "a.JPG", false},
      {"b.JPG.tesmar-0123abcd", "a.JPG", false},
      {"a.JP.tesmar-0123abcd", "a.JPG", false},  // cut, but short of any name limit
      {longOld.substr(0, 239) + ".tesmar-00000001", longOld, true},
      {longOld.substr(0, 237) + ".tesmar-00000001", longOld, true},
      {".tesmar-0123abcd", "", true},
  };
  for (const Row& row : rows) EXPECT_EQ(IsTemporaryNameOf(row.name, row.oldName), row.temporary) << row.name;
}

// --- Names a journal may hold ------------------------------------------------

// A sealed journal of one folder and one rename, built from the records.
std::string JournalOfOneRename(std::string_view oldName, std::string_view newName) {
  // Records in the order a run writes them. The seal says one rename follows.
  std::string bytes;
  AppendHeader(bytes);
  AppendRunRecord(bytes, "20240501-120304-123456-1a2b3c4d", 1714564984'000000000, "");
  AppendArgumentRecord(bytes, "--prefix");
  AppendFolderRecord(bytes, "/home/a/photos", {7, 42});
  AppendRenameRecord(bytes, oldName, newName, 100);
  AppendSealStart(bytes, 1);
  // The CRC32 covers every byte before it. A parse failure in the tests below then comes from the
  // name check, not from a checksum that does not match.
  AppendU32(bytes, Crc32(0, bytes.data(), bytes.size()));
  return bytes;
}

// Nothing is renamed from a journal that names an entry of another folder,
// or the folder itself: every recorded name is one entry's name.
TEST(RecoveryJournal, ANameThatIsNoSingleNameMakesTheJournalDamaged) {
  using namespace std::string_literals;
  // Paths with a slash, "." and "..", the empty name, and names holding a NUL byte: none is a
  // single entry's name.
  const std::string refused[] = {
      "../other/taxes.txt", "/etc/passwd", "a/b", "a/", "..", ".", "", "a\0b"s, "\0"s,
  };
  for (const std::string& name : refused) {
    SCOPED_TRACE(ShownPath(name));
    // Each name is tried as the new name and as the old name.
    for (const bool asNew : {true, false}) {
      const std::string bytes = asNew ? JournalOfOneRename("taxes.txt", name) : JournalOfOneRename(name, "taxes.txt");
      // Both parse modes must refuse.
      for (const bool keepRenames : {true, false}) {
        const ParsedJournal parsed = ParseJournal(bytes, keepRenames);
        EXPECT_FALSE(parsed.journal);
        // Named at the rename record, after the header (12 bytes), the run (48), the argument (13)
        // and the folder (35).
        EXPECT_EQ(parsed.problem, "is damaged: a recorded name is not the name of one entry at byte 108");
      }
    }
  }
  // Odd names that are single names all the same.
  const std::string kept[] = {"...", ".hidden", "a\\b", "\xff\n", std::string(255, '.')};
  // Not "." or "..", with no slash or NUL, so each is a single name, whatever bytes it holds; the
  // last is 255 dots.
  for (const std::string& name : kept) {
    const ParsedJournal parsed = ParseJournal(JournalOfOneRename(name, "x_" + name));
    ASSERT_TRUE(parsed.journal) << ShownPath(name) << ": " << parsed.problem;
    EXPECT_EQ(parsed.journal->folders.at(0).renames.at(0), (JournalRename{name, "x_" + name, 100}));
  }
}

// --- Over a real folder ------------------------------------------------------

std::map<std::string, std::uint64_t> ListedInodes(const std::filesystem::path& folder) {
  // Maps each name the listing returns, "." and ".." included, to its d_ino, the number a rename
  // record stores in a real run.
  std::map<std::string, std::uint64_t> inodes;
  DIR* listing = ::opendir(folder.c_str());
  while (const dirent* entry = ::readdir(listing)) inodes[entry->d_name] = entry->d_ino;
  ::closedir(listing);
  return inodes;
}

// Where a run halts after `made` renames. Either nothing is left undone, or the next rename got
// its new link without losing its old one, or the next entry was moved to a temporary name of its
// old name.
enum class Stop { Nowhere, LinkHalfWay, Stranded };

struct RealCase {
  const char* what;
  std::size_t made;
  Stop stop;
};

// Each case stops the same four renames at a different point on a real folder, then recovers. The
// folder must match its first snapshot byte for byte.
TEST(RecoveryOnDisk, EveryRunStoppedAnywhereIsPutBackExactly) {
  const RealCase cases[] = {
      {"none made", 0, Stop::Nowhere},
      {"all made", 4, Stop::Nowhere},
      {"killed in the middle of the chain", 1, Stop::Nowhere},
      {"link and unlink half-way in the chain", 1, Stop::LinkHalfWay},
      {"link and unlink half-way at the end", 3, Stop::LinkHalfWay},
      {"stranded in two steps", 2, Stop::Stranded},
  };
  for (const RealCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDirectory folder;
    // Hostile names, each file with contents of its own.
    const std::vector<std::pair<std::string, std::string>> before = {
        {"b\nline", "B"}, {"a\xff", "A"}, {"d.txt", "D"}, {"Name.JPG", "N"}, {"stays", "S"}};
    for (const auto& [name, contents] : before) folder.WriteFile(name, contents);
    // Names and contents before any rename, the state recovery must restore.
    const auto original = folder.Snapshot();
    // Taken before any rename, so each record carries the entry's own number.
    const auto inodes = ListedInodes(folder.path());
    const int fd = ::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY);
    struct stat status {};
    ASSERT_EQ(::fstat(fd, &status), 0);
    // b to c, then a to b (a chain), d.txt to e.txt, Name.JPG to name.jpg.
    const JournalFolder plan = FolderOf(
        {{"b\nline", "c\n", inodes.at("b\nline")},
         {"a\xff", "b\nline", inodes.at("a\xff")},
         {"d.txt", "e.txt", inodes.at("d.txt")},
         {"Name.JPG", "name.jpg", inodes.at("Name.JPG")}},
        {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)});
    // Exactly as a run would make them, through the folder's descriptor.
    for (std::size_t k = 0; k < c.made; ++k) {
      ASSERT_EQ(::renameat(fd, std::string(plan.renames[k].oldName).c_str(), fd,
                           std::string(plan.renames[k].newName).c_str()),
                0);
    }
    if (c.stop == Stop::LinkHalfWay) {
      // The new name gets a second link to the next entry, the first half of a link and unlink.
      ASSERT_EQ(::linkat(fd, std::string(plan.renames[c.made].oldName).c_str(), fd,
                         std::string(plan.renames[c.made].newName).c_str(), 0),
                0);
    } else if (c.stop == Stop::Stranded) {
      const std::string oldName(plan.renames[c.made].oldName);
      const std::string temporary = oldName + ".tesmar-5eed0001";
      // The first step of a two-step move, left without its second.
      ASSERT_EQ(::renameat(fd, oldName.c_str(), fd, temporary.c_str()), 0);
    }

    PosixFolderView view(fd);
    // No end record, as after a run that was killed.
    const RecoveryPlan recovery = PlanRecovery(plan, std::nullopt, view);
    // On a real folder each listed d_ino matches the number a look reports, so inode numbers
    // decide here.
    EXPECT_FALSE(recovery.byNames);
    EXPECT_TRUE(recovery.leftAlone.empty());
    // Fixups go first: an extra link removed, or a stranded name returned, leaves the folder as
    // some count of whole renames. That is the state the reverse plan expects.
    for (const Fixup& fixup : recovery.fixups) {
      const std::optional<JournalError> error = ApplyFixup(fd, fixup);
      EXPECT_FALSE(error) << error->message;
    }
    // The reverse plan through the engine's check and apply, as a run does.
    PosixFileSystem fileSystem("tesmar");
    ASSERT_EQ(fileSystem.Enter(folder.path().string()), 0);
    Listing entries = *fileSystem.ListEntries();
    JournalRenames renames = plan.renames;
    // CheckPlan orders the reverse renames against the listing and reports conflicts; a chain such
    // as a to b after b to c must come out in a workable order.
    CheckedPlan checked = CheckPlan(entries, TakeReversePlan(recovery, renames), fileSystem);
    ASSERT_TRUE(checked.conflicts.empty());
    for (const PlannedRename& rename : checked.order) {
      // Rename returning nothing false means it succeeded.
      ASSERT_FALSE(fileSystem.Rename(rename.oldName, rename.newName));
    }
    EXPECT_EQ(folder.Snapshot(), original);
    ::close(fd);
  }
}

// A fixup whose premise no longer holds must fail and change nothing, in each of the three ways
// below.
TEST(RecoveryOnDisk, AFixupThatNoLongerFitsTouchesNothing) {
  TempDirectory folder;
  folder.WriteFile("old", "1");
  folder.WriteFile("new", "2");  // two files, no longer two links of one
  const int fd = ::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY);
  const auto inodes = ListedInodes(folder.path());
  // Names the inode of "old", but "new" is another file, not a second link to it.
  const Fixup removal{FixupKind::RemoveOldLink, "old", "new", inodes.at("old"), 0};
  std::optional<JournalError> error = ApplyFixup(fd, removal);
  ASSERT_TRUE(error);
  EXPECT_NE(error->message.find("no longer a second link"), std::string::npos) << error->message;
  // A stranded name whose old name was taken meanwhile stays stranded.
  folder.WriteFile("x.tesmar-00000001", "3");
  // The temporary name holds the recorded inode, but "old" exists, so returning it would
  // overwrite.
  const Fixup back{FixupKind::ReturnStranded, "x.tesmar-00000001", "old",
                   ListedInodes(folder.path()).at("x.tesmar-00000001"), 0};
  error = ApplyFixup(fd, back);
  ASSERT_TRUE(error);
  // The message carries the system's text for EEXIST, so the return did not replace "old".
  EXPECT_NE(error->message.find(std::strerror(EEXIST)), std::string::npos) << error->message;
  // Another entry under the temporary name now.
  const Fixup other{FixupKind::ReturnStranded, "x.tesmar-00000001", "free", inodes.at("old"), 0};
  EXPECT_TRUE(ApplyFixup(fd, other));
  // None of the three failed fixups changed a name or a byte.
  EXPECT_EQ(folder.Snapshot(), (std::map<std::string, std::string>{{"old", "1"}, {"new", "2"}, {"x.tesmar-00000001", "3"}}));
  ::close(fd);
}

TEST(RecoveryOnDisk, AnEntryRenamedBySomeoneElseIsLeftAloneAndTheRestPutBack) {
  TempDirectory folder;
  folder.WriteFile("one", "1");
  folder.WriteFile("two", "2");
  const auto inodes = ListedInodes(folder.path());
  const int fd = ::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY);
  struct stat status {};
  ASSERT_EQ(::fstat(fd, &status), 0);
  const JournalFolder plan = FolderOf({{"one", "x_one", inodes.at("one")}, {"two", "x_two", inodes.at("two")}},
                                      {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)});
  ASSERT_EQ(::renameat(fd, "one", fd, "x_one"), 0);
  ASSERT_EQ(::renameat(fd, "two", fd, "x_two"), 0);
  // Someone else's rename after the run: inode of "two" now under "mine now", x_two gone.
  ASSERT_EQ(::renameat(fd, "x_two", fd, "mine now"), 0);
  PosixFolderView view(fd);
  // The end record says both were made.
  const RecoveryPlan recovery = PlanRecovery(plan, 2, view);
  // Only the entry moved by someone else is held back; "one" is still reversed.
  EXPECT_EQ(recovery.leftAlone, (std::vector<LeftAlone>{{1, "two", "x_two", LeftAloneReason::ChangedSinceRun}}));
  EXPECT_EQ(recovery.reverse, (std::vector<std::size_t>{0}));
  ::close(fd);
}

// A statx that answers as the system does, then says what the test asks:
// another birth time, no birth time, or a refusal.
struct StatxAnswer {
  // AsTheSystem passes the system's answer through unchanged.
  enum Kind { AsTheSystem, BornAt, NoBirth, Refused } kind = AsTheSystem;
  std::int64_t birth = 0;
  int error = 0;
};
// Read by StatxDouble, which as a plain function pointer carries no state of its own. Each test
// sets it and resets it to {} before it ends, so later tests see the system's answer.
StatxAnswer gStatxAnswer;
int gStatxCalls = 0;

// Refused fails with the chosen errno without calling the system. Otherwise the system's answer is
// changed only in its birth time. For example, 1'700'000'000'123'456'789 ns becomes tv_sec
// 1'700'000'000 and tv_nsec 123'456'789, with STATX_BTIME set. NoBirth clears that bit, as a file
// system keeping no birth times would.
int StatxDouble(int directory, const char* name, int flags, unsigned int mask, struct statx* status) {
  ++gStatxCalls;
  if (gStatxAnswer.kind == StatxAnswer::Refused) {
    errno = gStatxAnswer.error;
    return -1;
  }
  const int result = PosixCalls::System().statx(directory, name, flags, mask, status);
  if (result != 0) return result;
  if (gStatxAnswer.kind == StatxAnswer::BornAt) {
    status->stx_mask |= STATX_BTIME;
    status->stx_btime.tv_sec = gStatxAnswer.birth / 1'000'000'000;
    status->stx_btime.tv_nsec = static_cast<std::uint32_t>(gStatxAnswer.birth % 1'000'000'000);
  } else if (gStatxAnswer.kind == StatxAnswer::NoBirth) {
    status->stx_mask &= ~static_cast<unsigned int>(STATX_BTIME);
  }
  return result;
}

// The system's calls, with statx answered by StatxDouble.
const PosixCalls kStatxDoubleCalls = [] {
  PosixCalls calls = PosixCalls::System();
  calls.statx = &StatxDouble;
  return calls;
}();

// The check on fstat is a non-fatal expectation, so a failure is reported and the zeroed status
// returned.
FolderIdentity IdentityOfFd(int fd) {
  struct stat status {};
  EXPECT_EQ(::fstat(fd, &status), 0);
  return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

TEST(RecoveryOnDisk, EachLookIsOneStatxWithTheBirthTimeWhereTheFileSystemTellsIt) {
  TempDirectory folder;
  folder.WriteFile("one", "1");
  const auto inodes = ListedInodes(folder.path());
  const int fd = ::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY);
  constexpr std::int64_t kBorn = 1'700'000'000'123'456'789;
  struct Row {
    const char* what;
    StatxAnswer answer;
    std::optional<std::int64_t> birth;
  };
  const Row rows[] = {
      {"a birth time", {StatxAnswer::BornAt, kBorn, 0}, kBorn},
      {"none kept", {StatxAnswer::NoBirth, 0, 0}, std::nullopt},
      {"statx missing: fstatat, without birth times", {StatxAnswer::Refused, 0, ENOSYS}, std::nullopt},
      {"statx filtered: fstatat, without birth times", {StatxAnswer::Refused, 0, EPERM}, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    gStatxAnswer = row.answer;
    gStatxCalls = 0;
    // A fresh view per row, so whatever one view remembers of a refused statx cannot reach the
    // next row.
    PosixFolderView view(fd, kStatxDoubleCalls);
    // Two looks at "one" and two at "missing" make four statx calls. The missing name is still
    // Absent after a fallback.
    for (int look = 0; look < 2; ++look) {
      const EntryLook found = view.Look("one");
      EXPECT_EQ(found.presence, EntryLook::Present);
      EXPECT_EQ(found.inode, inodes.at("one"));
      EXPECT_EQ(found.links, 1u);
      EXPECT_EQ(found.birth, row.birth);
      EXPECT_EQ(view.Look("missing").presence, EntryLook::Absent);
    }
    // A refused statx is not asked again.
    EXPECT_EQ(gStatxCalls, row.answer.kind == StatxAnswer::Refused ? 1 : 4);
  }
  // Any other failure of statx is the entry's.
  gStatxAnswer = {StatxAnswer::Refused, 0, EACCES};
  PosixFolderView view(fd, kStatxDoubleCalls);
  EXPECT_EQ(view.Look("one").presence, EntryLook::Unknown);
  gStatxAnswer = {};
  ::close(fd);
}

// The same run over a real folder, one of whose renamed files is told born
// since the run began: that one is left alone, the rest put back.
TEST(RecoveryOnDisk, AFileBornAfterTheRunIsLeftAloneWhereverItsNumberIs) {
  TempDirectory folder;
  folder.WriteFile("one", "1");
  folder.WriteFile("two", "2");
  const auto inodes = ListedInodes(folder.path());
  const int fd = ::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY);
  // Inode numbers taken before the renames, folder identity from the open descriptor.
  const JournalFolder plan =
      FolderOf({{"one", "x_one", inodes.at("one")}, {"two", "x_two", inodes.at("two")}}, IdentityOfFd(fd));
  ASSERT_EQ(::renameat(fd, "one", fd, "x_one"), 0);
  ASSERT_EQ(::renameat(fd, "two", fd, "x_two"), 0);
  // Taken after the renames, so by the real clock both files were born before it; only the forced
  // birth times can make them newer.
  const std::int64_t runTime = NowNanoseconds();
  gStatxAnswer = {StatxAnswer::BornAt, runTime + 1, 0};
  PosixFolderView view(fd, kStatxDoubleCalls);
  // Every look now reports a birth one nanosecond after the run. Both entries are left alone,
  // though their numbers still match, and numbers, not names, still decide.
  RecoveryPlan recovery = PlanRecovery(plan, 2, view, runTime);
  EXPECT_EQ(recovery.leftAlone, (std::vector<LeftAlone>{{0, "one", "x_one", LeftAloneReason::ChangedSinceRun},
                                                        {1, "two", "x_two", LeftAloneReason::ChangedSinceRun}}));
  EXPECT_TRUE(recovery.reverse.empty());
  EXPECT_FALSE(recovery.byNames);
  // One nanosecond before the run, the same folder gives both renames back.
  gStatxAnswer = {StatxAnswer::BornAt, runTime - 1, 0};
  recovery = PlanRecovery(plan, 2, view, runTime);
  EXPECT_TRUE(recovery.leftAlone.empty());
  EXPECT_EQ(recovery.reverse.size(), 2u);
  gStatxAnswer = {};
  ::close(fd);
}

TEST(RecoveryOnDisk, ARunsFolderIsOpenedByItsPathOnlyWhenItIsTheRunsOwn) {
  TempDirectory root;
  const std::filesystem::path path = root.path() / "work";
  // The folder whose device and inode the run recorded.
  std::filesystem::create_directory(path);
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY);
  const FolderIdentity recorded = IdentityOfFd(fd);
  ::close(fd);
  const std::int64_t runTime = NowNanoseconds();

  RunFolderMatch match = OpenRunFolder(path.string(), recorded, runTime);
  EXPECT_EQ(match.verdict, RunFolderVerdict::Same);
  ASSERT_GE(match.fd, 0);
  EXPECT_EQ(IdentityOfFd(match.fd), recorded);
  // The same judgement made on a folder already open, with no path.
  EXPECT_EQ(JudgeOpenRunFolder(match.fd, recorded, runTime), RunFolderVerdict::Same);
  ::close(match.fd);

  // Its inode number given to a new folder made since: the birth time tells.
  gStatxAnswer = {StatxAnswer::BornAt, runTime + 1, 0};
  // The numbers still match, but the forced birth time is after the run: a reused inode. No
  // descriptor comes back, and error stays 0, as no system call failed.
  match = OpenRunFolder(path.string(), recorded, runTime, kStatxDoubleCalls);
  EXPECT_EQ(match.verdict, RunFolderVerdict::NotFound);
  EXPECT_EQ(match.fd, -1);
  EXPECT_EQ(match.error, 0);
  gStatxAnswer = {};

  // Another device recorded: a remount, where the path decides.
  match = OpenRunFolder(path.string(), {recorded.device + 1, recorded.inode}, runTime);
  EXPECT_EQ(match.verdict, RunFolderVerdict::ByPath);
  EXPECT_GE(match.fd, 0);
  ::close(match.fd);

  // The folder moved away and another made at its path.
  std::filesystem::rename(path, root.path() / "moved");
  std::filesystem::create_directory(path);
  match = OpenRunFolder(path.string(), recorded, runTime);
  EXPECT_EQ(match.verdict, RunFolderVerdict::NotFound);
  EXPECT_EQ(match.fd, -1);

  // Nothing at the path, or no folder.
  match = OpenRunFolder((root.path() / "gone").string(), recorded, runTime);
  EXPECT_EQ(match.verdict, RunFolderVerdict::NotFound);
  EXPECT_EQ(match.error, ENOENT);
  root.WriteFile("file", "f");
  match = OpenRunFolder((root.path() / "file").string(), recorded, runTime);
  EXPECT_EQ(match.error, ENOTDIR);
}

}  // namespace
}  // namespace tesmar::cli
