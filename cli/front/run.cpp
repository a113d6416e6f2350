#include "run.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "format.h"
#include "language.h"
#include "natural_order.h"
#include "report.h"
#include "settle_conflicts.h"
#include "shown.h"
#include "stop_signal.h"
#include "tesmar/batch_rename.h"
#include "tesmar/name_encoding.h"

namespace tesmar::cli {
namespace {

struct FolderWork {
  Folder* folder;
  CheckedPlan checked;
  std::vector<SettledConflict> settled;  // entries got past their conflicts
  // Where checked has entries of two steps: how many renames of its order
  // were made.
  std::size_t stepsMade = 0;
  // Renames made whose entries the folder keeps under their stored names.
  std::size_t storedNamesKept = 0;
};

bool plansLeftToExit = false;

// Where the process ends with the run, its plans are not freed name by
// name: the exit gives the memory back at once, and 100,000 names cost
// more to free than to rename.
struct PlansLeftToExit {
  std::vector<FolderWork>& work;
  ~PlansLeftToExit() {
    if (!plansLeftToExit) return;
    // Kept where a pointer reaches it: nothing here is a leak. Without
    // the memory to keep it, the plans are freed after all.
    try {
      static auto* const kept = new std::vector<std::vector<FolderWork>>;
      kept->push_back(std::move(work));
    } catch (const std::bad_alloc&) {
    }
  }
};

// The listed names that no rename of plan takes away: what a given plan
// is checked against. Checked against the whole listing, an undo would
// hold each name of its plan twice, with the check's tables over both.
// ids, unless empty, are the listing's entry ids: each rename of a listed
// name takes its entry's. found, when given, tells of each rename whether
// its old name is listed.
Listing NamesNotRenamed(Listing listed, std::vector<PlannedRename>& plan, const std::vector<std::uint64_t>& ids,
                        std::vector<bool>* found) {
  if (found != nullptr) found->assign(plan.size(), false);
  // Positions of four bytes, held beside the listing and the plan; a plan
  // past them (which no check takes) is checked against the whole listing.
  if (plan.size() >= std::numeric_limits<std::uint32_t>::max()) return listed;
  // The plan's positions by the hash of their old names, in a table of
  // open addressing: a name's form and its stored bytes tell it apart.
  const auto hash = [](const Name& name) {
    return std::hash<std::string_view>{}(name.HashedBytes()) ^ (name.IsAscii() ? 0 : std::size_t{0x9E3779B97F4A7C15U});
  };
  std::size_t size = 16;
  while (size < 2 * plan.size()) size *= 2;
  const std::size_t mask = size - 1;
  std::vector<std::uint32_t> byOldName(size, 0);  // a position + 1; 0: free
  for (std::size_t i = 0; i < plan.size(); ++i) {
    std::size_t slot = hash(plan[i].oldName) & mask;
    while (byOldName[slot] != 0) slot = (slot + 1) & mask;
    byOldName[slot] = static_cast<std::uint32_t>(i + 1);
  }
  // The listing is let go of as it is read: the plan and the names that
  // stay are all that the check needs.
  Listing others;
  for (std::size_t at = 0; !listed.empty(); ++at) {
    Name name = std::move(listed.front());
    listed.pop_front();
    std::size_t slot = hash(name) & mask;
    while (byOldName[slot] != 0 && !(plan[byOldName[slot] - 1].oldName == name)) slot = (slot + 1) & mask;
    if (byOldName[slot] == 0) {
      others.push_back(std::move(name));
      continue;
    }
    const std::size_t position = byOldName[slot] - 1;
    if (!ids.empty()) plan[position].entryId = ids[at];
    if (found != nullptr) (*found)[position] = true;
  }
  return others;
}

}  // namespace

void LeavePlansToExit() { plansLeftToExit = true; }

namespace {

// One run over its folders, in the steps it takes: lock, plan each folder,
// report the conflicts, journal, apply, report the end. A step that ends
// the run gives back its exit status; Finish adds the summary.
class FolderRun {
 public:
  FolderRun(const RunConfig& runConfig, std::vector<Folder>& runFolders, Output& out, Output& err,
            RunJournal* runJournal, const RunEnding& runEnding = {})
      : config(runConfig), folders(runFolders), journal(runJournal), ending(runEnding),
        report(runConfig.json, runConfig.dryRun, runConfig.quiet, out, err) {}

  int Steps() {
    SayEarlierProblems();
    if (const std::optional<int> status = LockFolders()) return Finish(*status);
    if (const std::optional<int> status = PlanFolders()) return Finish(*status);
    if (taken != nullptr) {
      report.Flush();
      return kDone;
    }
    if (const std::optional<int> status = ReportConflicts()) return Finish(*status);
    if (config.dryRun) return Finish(ReportDryRun());
    if (const std::optional<int> status = RecordJournal()) return Finish(*status);
    if (const std::optional<int> status = ApplyRenames()) return Finish(*status);
    return Finish(ReportEnd());
  }

 private:
  int Finish(int status) {
    status = status == kDone && foundBefore ? kRenameFailed : status;
    if (ending) ending(status, counts.renamed != 0, report);
    return report.Finish(status, counts);
  }

 public:
  // Where set, the run only plans its folders' entries into it (see
  // PlanTakenEntries).
  std::vector<std::vector<EditEntry>>* taken = nullptr;

 private:

  // The problems found before the run (an undo's entries left alone).
  void SayEarlierProblems() {
    for (const Folder& folder : folders) {
      for (const auto& [code, message] : folder.problems) {
        report.Problem(code, message);
        foundBefore = true;
      }
    }
  }

  std::optional<int> LockFolders() {
    if (journal == nullptr) return std::nullopt;
    if (!config.dryRun) {
      if (const std::string problem = journal->Lock(folders); !problem.empty()) {
        report.Problem("busy", problem);
        return kRenameFailed;
      }
    }
    for (const auto& [code, notice] : journal->Notices(folders)) report.Problem(code, notice);
    return std::nullopt;
  }

  std::optional<int> PlanFolders() {
    work.reserve(folders.size());
    for (Folder& folder : folders) {
      if (const std::optional<int> status = PlanListedFolder(folder)) return status;
      if (config.power != nullptr && taken == nullptr) AddMissingValues(work.back());
    }
    if (missing) {
      const bool byPairs = std::any_of(folders.begin(), folders.end(), [](const Folder& f) { return f.givenByUser; });
      report.Note(byPairs ? Translated("an entry named by the pairs of --map is not there; nothing was renamed")
                          : Translated("an entry named on the command line is not there; nothing was renamed"));
      counts.planned = 0;
      return kNoDirectory;
    }
    return std::nullopt;
  }

  // Lists the folder, checks the options against it, and plans and checks
  // its renames.
  std::optional<int> PlanListedFolder(Folder& folder) {
    std::optional<Listing> entries;
    if (const std::optional<int> status = ListFolder(folder, entries)) return status;
    FileSystem& fileSystem = *folder.fileSystem;
    // The inode numbers of the entries, for the journal; none without one.
    std::vector<std::uint64_t> ids = fileSystem.TakeListedEntryIds();
    if (ids.size() != entries->size()) ids.clear();

    if (folder.givenPlan) {
      PlanGivenRenames(folder, std::move(*entries), std::move(ids));
      return std::nullopt;
    }
    // Entries not named on the command line stay, and count for conflicts.
    Listing others;
    if (!folder.everyEntry) others = SetApartUnnamed(folder, *entries, ids);
    // Planned in the natural order of the names, the listing's order being
    // the file system's own: the renames, their lines and the reasons for
    // names kept follow it wherever no rename waits for another.
    SortNaturally(*entries, ids);
    return PlanByRules(folder, std::move(*entries), ids, std::move(others));
  }

  std::optional<int> ListFolder(Folder& folder, std::optional<Listing>& entries) {
    FileSystem& fileSystem = *folder.fileSystem;
    entries = fileSystem.FolderPath() ? fileSystem.ListEntries() : std::nullopt;
    if (!entries) {
      const std::optional<PlatformError> listingFailure = fileSystem.ListingFailure();
      report.Problem("cannot-list",
                     Format(Translated("cannot list the directory '%1': %2"),
                            {Shown(folder.label, Quotes::Around), listingFailure ? SystemReason(listingFailure->code)
                                                                                 : "the file system gives no reason"}));
      return kNoDirectory;
    }
    // A prefix or a suffix that is by itself too long gives no name at all.
    for (const auto& [text, option] : {std::pair{&config.options.prefix, "--prefix"},
                                       std::pair{&config.options.suffix, "--suffix"}}) {
      if (fileSystem.NameProblemOf(*text) == NameProblem::TooLong) {
        report.Problem("option-too-long", Format(Translated("the text of %1 is longer than any name in this folder may be (%2)"),
                                                 {option, std::to_string(fileSystem.LongestName())}));
        return kBadUsage;
      }
    }
    return std::nullopt;
  }

  // An undo's, an edit's, or the pairs of --map: the renames are given,
  // and every listed name counts.
  void PlanGivenRenames(Folder& folder, Listing&& entries, std::vector<std::uint64_t>&& ids) {
    FileSystem& fileSystem = *folder.fileSystem;
    FolderWork& step = work.emplace_back(FolderWork{&folder, {}, {}});
    std::vector<PlannedRename>& plan = *folder.givenPlan;
    std::vector<Conflict> moved;
    if (folder.givenEntriesKnown) moved = TakeMovedEntries(plan, entries, ids);
    std::vector<bool> listed;
    Listing others = NamesNotRenamed(std::move(entries), plan, ids, folder.givenByUser ? &listed : nullptr);
    Listing().swap(entries);
    std::vector<std::uint64_t>().swap(ids);
    if (folder.givenByUser) {
      for (std::size_t i = 0; i < plan.size(); ++i) {
        if (!listed[i]) ReportNotFound(folder, plan[i].oldName.ToText());
      }
      SettledPlan settled = CheckAndSettle(SplitListing{std::move(plan), std::move(others), {}, {}, std::nullopt},
                                           fileSystem, config.onConflict, config.options.ruleSet);
      step.checked = std::move(settled.checked);
      step.settled = std::move(settled.settled);
    } else {
      step.checked = CheckPlan(others, std::move(plan), fileSystem);
    }
    for (Conflict& conflict : moved) step.checked.conflicts.push_back(std::move(conflict));
    counts.conflicts += step.checked.conflicts.size();
    counts.planned += step.checked.EntryCount();
  }

  // An entry named on the command line or by --map that is not there.
  void ReportNotFound(const Folder& folder, const Text& name) {
    report.Problem("no-such-entry", Format(Translated("cannot find '%1%2': %3"),
                                           {Shown(folder.shownPrefix, Quotes::Around),
                                            Shown(name, Quotes::Around, kShownCharacters), SystemReason(ENOENT)}));
    missing = true;
  }

  // The renames of plan whose entries are no longer listed under their old
  // names with their ids, taken out of it as conflicts.
  static std::vector<Conflict> TakeMovedEntries(std::vector<PlannedRename>& plan, const Listing& entries,
                                                const std::vector<std::uint64_t>& ids) {
    std::unordered_map<Text, std::uint64_t> idOf;
    for (std::size_t i = 0; i < entries.size(); ++i) idOf.emplace(entries[i].ToText(), ids.empty() ? 0 : ids[i]);
    std::vector<Conflict> moved;
    std::erase_if(plan, [&](const PlannedRename& rename) {
      const auto found = idOf.find(rename.oldName.ToText());
      const bool same = found != idOf.end() && (rename.entryId == 0 || found->second == 0 || found->second == rename.entryId);
      if (!same) moved.push_back(Conflict{rename.oldName.ToText(), rename.newName.ToText(), ConflictReason::ChangedDuringEdit});
      return !same;
    });
    return moved;
  }

  // Keeps in entries (and their ids) only the names given on the command
  // line, and gives back the others; says which given names are not there.
  Listing SetApartUnnamed(const Folder& folder, Listing& entries, std::vector<std::uint64_t>& ids) {
    Listing others;
    std::unordered_set<TextView> wanted(folder.named.begin(), folder.named.end());
    Listing chosen;
    std::vector<std::uint64_t> chosenIds;
    Text units;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      Name& name = entries[i];
      if (wanted.erase(name.View(units)) != 0) {
        chosen.push_back(std::move(name));
        if (!ids.empty()) chosenIds.push_back(ids[i]);
      } else {
        others.push_back(std::move(name));
      }
    }
    ids = std::move(chosenIds);
    for (const Text& name : folder.named) {
      if (wanted.count(TextView(name)) != 0) ReportNotFound(folder, name);
    }
    entries = std::move(chosen);
    return others;
  }

  // The rules' renames of entries (the steps may refuse the folder), checked
  // against every name that stays.
  std::optional<int> PlanByRules(Folder& folder, Listing&& entries, std::vector<std::uint64_t>& ids,
                                 Listing&& others) {
    FileSystem& fileSystem = *folder.fileSystem;
    std::unordered_map<Text, std::uint64_t> takenIds;
    if (taken != nullptr && ids.size() == entries.size()) {
      for (std::size_t i = 0; i < entries.size(); ++i) takenIds.emplace(entries[i].ToText(), ids[i]);
    }
    const std::size_t longestName = fileSystem.LongestName();
    // The own file is known by its identity, not by its name alone: an entry
    // that only bears the program's name is renamed like any other.
    FolderPlanning planning;
    planning.longestName = longestName;
    planning.entryIds = ids.empty() ? nullptr : &ids;
    planning.facts = folder.facts;
    planning.keptReasons = config.verbose || taken != nullptr;
    // An entry named on the command line is renamed even when it is hidden.
    RenameOptions namedOptions;
    const RenameOptions* options = &config.options;
    if (!folder.everyEntry && config.options.leaveHidden) {
      namedOptions = config.options;
      namedOptions.leaveHidden = false;
      options = &namedOptions;
    }
    if (config.power != nullptr && config.power->Wanted().Any()) config.power->ReadMetadataBy(folder.metadata);
    SplitListing split = PlanFolder(std::move(entries), *options, fileSystem, planning);
    std::vector<std::uint64_t>().swap(ids);
    if (split.refusal) return ReportRefusal(folder, *split.refusal);
    if (config.power != nullptr && config.power->Wanted().Any() && folder.metadataFailure) {
      if (std::optional<int> refused = RefuseWithoutReaders(folder)) return refused;
    }
    if (config.verbose && config.power != nullptr && !config.power->Missing().empty()) {
      ReportKeptWithMissing(folder, split);
    } else if (config.verbose) {
      for (std::size_t i = 0; i < split.keptReasons.size(); ++i) {
        const Name& listed = split.staying[i];
        if (folder.everyEntry && (listed == u"." || listed == u"..")) continue;
        report.Kept(folder.shownPrefix, listed.ToText(), KeptReasonFor(split.keptReasons[i]));
      }
    }
    if (taken != nullptr) {
      taken->push_back(TakenOf(split, takenIds));
      return std::nullopt;
    }
    for (Name& name : others) split.staying.push_back(std::move(name));
    Listing().swap(others);

    FolderWork& step = work.emplace_back(FolderWork{&folder, {}, {}});
    SettledPlan settled = CheckAndSettle(std::move(split), fileSystem, config.onConflict, config.options.ruleSet);
    step.checked = std::move(settled.checked);
    step.settled = std::move(settled.settled);
    counts.conflicts += step.checked.conflicts.size();
    counts.planned += step.checked.EntryCount();
    return std::nullopt;
  }

  // The entries of a planned folder that the run takes, renamed or not:
  // not the folder itself, its parent, hidden entries left alone, the
  // program's own file or those of another extension.
  static std::vector<EditEntry> TakenOf(const SplitListing& split, const std::unordered_map<Text, std::uint64_t>& ids) {
    std::vector<EditEntry> entries;
    const auto idOf = [&](const Text& name) {
      const auto found = ids.find(name);
      return found == ids.end() ? std::uint64_t{0} : found->second;
    };
    for (const PlannedRename& rename : split.plan) {
      Text oldName = rename.oldName.ToText();
      const std::uint64_t id = rename.entryId != 0 ? rename.entryId : idOf(oldName);
      entries.push_back(EditEntry{std::move(oldName), rename.newName.ToText(), id});
    }
    for (std::size_t i = 0; i < split.staying.size() && i < split.keptReasons.size(); ++i) {
      const NameOutcome reason = split.keptReasons[i];
      if (reason == NameOutcome::DotEntry || reason == NameOutcome::Hidden || reason == NameOutcome::OwnFile ||
          reason == NameOutcome::OtherExtension) {
        continue;
      }
      Text name = split.staying[i].ToText();
      const std::uint64_t id = idOf(name);
      entries.push_back(EditEntry{name, std::move(name), id});
    }
    std::sort(entries.begin(), entries.end(),
              [](const EditEntry& a, const EditEntry& b) { return CompareNatural(a.oldName, b.oldName) < 0; });
    return entries;
  }

  // The entries whose files lack a value are conflicts, which --on-conflict
  // does not get past, unless such entries are kept. Out of line, as the
  // plain run never comes here.
  [[gnu::noinline]] void AddMissingValues(FolderWork& step) {
    std::vector<MissingValue> lacking = config.power->TakeMissing();
    if (config.keepMissing || lacking.empty()) return;
    for (MissingValue& value : lacking) {
      step.checked.conflicts.push_back(
          Conflict{std::move(value.entry), std::move(value.placeholder), ConflictReason::NoMetadata});
    }
    counts.conflicts += lacking.size();
  }

  // Why each name planned to stay keeps it (--verbose), where some entries'
  // files lack a value: those are conflicts unless such entries are kept.
  [[gnu::noinline]] void ReportKeptWithMissing(const Folder& folder, const SplitListing& split) {
    std::unordered_map<TextView, const MissingValue*> missingOf;
    for (const MissingValue& value : config.power->Missing()) missingOf.emplace(TextView(value.entry), &value);
    Text units;
    for (std::size_t i = 0; i < split.keptReasons.size(); ++i) {
      const Name& listed = split.staying[i];
      if (folder.everyEntry && (listed == u"." || listed == u"..")) continue;
      const auto found =
          split.keptReasons[i] == NameOutcome::NoNewName ? missingOf.find(listed.View(units)) : missingOf.end();
      if (found == missingOf.end()) {
        report.Kept(folder.shownPrefix, listed.ToText(), KeptReasonFor(split.keptReasons[i]));
      } else if (config.keepMissing) {
        const std::string text = MissingValueReason(*found->second);
        report.Kept(folder.shownPrefix, listed.ToText(), KeptReason{ReasonCode(ConflictReason::NoMetadata), text});
      }
    }
  }

  // The readers that an entry's value needed cannot be had: the run ends
  // there, as any value may be missing for that alone.
  [[gnu::noinline]] std::optional<int> RefuseWithoutReaders(const Folder& folder) {
    const std::string why = folder.metadataFailure();
    if (why.empty()) return std::nullopt;
    report.Problem("cannot-read-metadata", why);
    return kRenameFailed;
  }

  // Why the steps refuse the folder; the run ends there.
  int ReportRefusal(const Folder& folder, const StepsRefusal& refusal) {
    if (refusal.kind == StepsRefusal::Kind::UnreadableEntry) {
      report.Problem("cannot-stat",
                     Format(Translated("cannot read the time and size of '%1%2': %3"),
                            {Shown(folder.shownPrefix, Quotes::Around),
                             Shown(refusal.entry, Quotes::Around, kShownCharacters), SystemReason(refusal.error)}));
      return kNoDirectory;
    }
    report.Problem(refusal.code, refusal.message);
    return kBadUsage;
  }

  // Any conflict anywhere stops the run before its first rename, a dry run
  // too: a plan that would not run is not shown.
  std::optional<int> ReportConflicts() {
    if (counts.conflicts == 0) {
      ReportSettled();
      return std::nullopt;
    }
    counts.planned = 0;
    for (FolderWork& step : work) {
      // The names the steps gave up on come after the plan's own conflicts.
      std::stable_sort(step.checked.conflicts.begin(), step.checked.conflicts.end(),
                       [](const Conflict& a, const Conflict& b) { return CompareNatural(a.oldName, b.oldName) < 0; });
      for (const Conflict& conflict : step.checked.conflicts) report.Conflicted(step.folder->shownPrefix, conflict);
    }
    report.Note(Format(TranslatedPlural("%1 conflict; nothing was renamed", "%1 conflicts; nothing was renamed",
                                        counts.conflicts),
                       {std::to_string(counts.conflicts)}));
    return kConflicts;
  }

  // The entries left alone or numbered apart, before the renames.
  void ReportSettled() {
    for (const FolderWork& step : work) {
      for (const SettledConflict& settled : step.settled) report.Settled(step.folder->shownPrefix, settled);
    }
  }

  // A dry run without conflicts: the renames in the order they would be made.
  int ReportDryRun() {
    if (const int signal = StopSignal(); signal != 0) {
      report.Problem("signal", Format(Translated("stopped by %1; nothing was renamed"), {SignalName(signal)}));
      return kSignalBase + signal;
    }
    for (const FolderWork& step : work) {
      ForEachEntryRename(step.checked,
                         [&](const PlannedRename& rename) { report.Rename(step.folder->shownPrefix, rename, false); });
    }
    if (counts.planned == 0) report.NothingDone();
    if (const int error = report.FlushOut()) {
      report.Problem("output", OutputFailure(error));
      return kRenameFailed;
    }
    return kDone;
  }

  // The whole plan is made durable before the first rename, so that the run
  // can be undone whatever stops it.
  std::optional<int> RecordJournal() {
    journaled = journal != nullptr && counts.planned != 0;
    if (!journaled) return std::nullopt;
    std::vector<const Folder*> journalFolders;
    std::vector<const std::vector<PlannedRename>*> orders;
    for (const FolderWork& step : work) {
      journalFolders.push_back(step.folder);
      orders.push_back(&step.checked.order);
    }
    if (const std::string problem = journal->Record(journalFolders, orders); !problem.empty()) {
      report.Problem("journal", Format(Translated("%1; nothing was renamed (--no-journal renames without one)"), {problem}));
      counts.planned = 0;
      return kRenameFailed;
    }
    return std::nullopt;
  }

  // Each line goes out as its rename is made; none is kept. A stop signal
  // or an output that cannot be written stops the run before the next one.
  std::optional<int> ApplyRenames() {
    const std::size_t planned = counts.planned;
    std::size_t& renamed = counts.renamed;
    if (StopSignal() != 0) return std::nullopt;
    try {
      for (FolderWork& step : work) {
        bool stopped = false;
        if (step.checked.twoSteps.empty() && !step.folder->fileSystem->MayKeepStoredNames()) {
          const std::size_t before = renamed;
          failure = ApplyCheckedPlan(*step.folder->fileSystem, step.checked,
                                    [&](const PlannedRename& rename) {
                                      ++renamed;
                                      report.Rename(step.folder->shownPrefix, rename, true);
                                      stopped = StopSignal() != 0 || report.OutError() != 0;
                                      return !stopped;
                                    });
          stepsMade += renamed - before;
        } else {
          ApplyInSteps(step, stopped);
        }
        if (failure) failedIn = step.folder;
        if (failure || stopped) break;
      }
    } catch (const std::bad_alloc&) {
      report.FlushOut();
      report.Problem("out-of-memory", Format(Translated("out of memory; %1"), {Counted(renamed, planned)}));
      return kOutOfMemory;
    }
    return std::nullopt;
  }

  // ApplyRenames over a folder whose plan goes round cycles, or whose
  // renames may leave names as stored: apart from the plain run's own code,
  // which every entry goes through.
  [[gnu::cold, gnu::noinline]] void ApplyInSteps(FolderWork& step, bool& stopped) {
    FileSystem& fileSystem = *step.folder->fileSystem;
    std::size_t keptBefore = fileSystem.StoredNamesKept();
    StepsApplied applied = ApplyCheckedSteps(fileSystem, step.checked, [&](const PlannedRename& rename) {
      if (const std::size_t kept = fileSystem.StoredNamesKept(); kept != keptBefore) {
        keptBefore = kept;
        ++step.storedNamesKept;
        if (config.verbose) {
          report.Kept(step.folder->shownPrefix, rename.oldName.ToText(), OwnFormKeptReason());
        }
      } else {
        ++counts.renamed;
        report.Rename(step.folder->shownPrefix, rename, true);
      }
      stopped = StopSignal() != 0 || report.OutError() != 0;
      return !stopped;
    });
    failure = std::move(applied.failure);
    step.stepsMade = applied.made;
    stepsMade += applied.made;
  }

  // How the renames ended, told to the journal and said.
  int ReportEnd() {
    const std::size_t planned = counts.planned;
    const std::size_t renamed = counts.renamed;
    if (renamed == 0 && planned == 0) report.NothingDone();
    const int outputError = report.FlushOut();
    if (journaled) {
      journal->End(stepsMade, failure ? std::optional<std::size_t>(stepsMade) : std::nullopt,
                   failure || outputError != 0 ? 0 : StopSignal());
    }

    int status = kDone;
    if (failure) {
      ReportFailure();
      status = kRenameFailed;
    }
    if (outputError != 0) {
      report.Problem("output", Format("%1; %2", {OutputFailure(outputError), Counted(renamed, planned)}));
      status = kRenameFailed;
    }
    ReportStrandedBetweenSteps();
    for (const FolderWork& step : work) {
      if (step.storedNamesKept == 0) continue;
      report.Note(Format(TranslatedPlural("the directory '%1' keeps its own Unicode form of names: %2 entry whose new "
                                          "name changes the form alone keeps its name",
                                          "the directory '%1' keeps its own Unicode form of names: %2 entries whose "
                                          "new names change the form alone keep their names",
                                          step.storedNamesKept),
                         {Shown(step.folder->label, Quotes::Around), std::to_string(step.storedNamesKept)}));
    }
    for (const FolderWork& step : work) {
      for (const Text& name : step.folder->fileSystem->UnstoredSpellings()) {
        report.Problem("unstored-spelling",
                       Format(Translated("the folder does not show '%1%2' under exactly that name after its rename"),
                              {Shown(step.folder->shownPrefix, Quotes::Around), Shown(name, Quotes::Around)}));
        status = kRenameFailed;
      }
    }
    if (const int signal = StopSignal(); signal != 0 && !failure && outputError == 0) {
      report.Problem("signal", Format(Translated("stopped by %1; %2"), {SignalName(signal), Counted(renamed, planned)}));
      return kSignalBase + signal;
    }
    return status;
  }

  // The entries of two steps that the run left under their temporary
  // names: their first step was made, their last not.
  void ReportStrandedBetweenSteps() {
    for (const FolderWork& step : work) {
      for (const TwoSteps& steps : step.checked.twoSteps) {
        if (steps.toTemporary >= step.stepsMade || steps.fromTemporary < step.stepsMade) continue;
        const PlannedRename& first = step.checked.order[steps.toTemporary];
        const PlannedRename& last = step.checked.order[steps.fromTemporary];
        ReportStranded(step.folder->shownPrefix, first.oldName.ToText(), first.newName.ToText(), last.newName.ToText());
      }
    }
  }

  void ReportStranded(const Text& prefix, const Text& oldName, const Text& strandedName, const Text& newName) {
    report.Problem("stranded",
                   Format(Translated("'%1%2' is now named '%1%3': its rename to '%4' stopped between its two steps"),
                          {Shown(prefix, Quotes::Around), Shown(oldName, Quotes::Around),
                           Shown(strandedName, Quotes::Around), Shown(newName, Quotes::Around)}));
  }

  // The rename that failed, and where it left its entry.
  void ReportFailure() {
    if (failure->error.code == kReplaceRiskCode) {
      report.Problem("replace-risk",
                     Format(Translated("cannot rename '%1%2' to '%1%3': this file system cannot refuse to replace an existing "
                            "entry (--allow-replace-race renames all the same); %4"),
                            {Shown(failedIn->shownPrefix, Quotes::Around), Shown(failure->oldName, Quotes::Around),
                             Shown(failure->newName, Quotes::Around), Counted(counts.renamed, counts.planned)}));
    } else {
      report.Failed(failedIn->shownPrefix, *failure);
    }
    if (!failure->strandedName.empty()) {
      ReportStranded(failedIn->shownPrefix, failure->oldName, failure->strandedName, failure->newName);
    }
  }

  const RunConfig& config;
  std::vector<Folder>& folders;
  RunJournal* const journal;
  const RunEnding ending;
  Report report;
  Counts counts;
  bool foundBefore = false;  // problems from before the run
  bool missing = false;      // an entry named on the command line is not there
  std::vector<FolderWork> work;
  // Declared after work, so that it takes the plans before they are freed.
  const PlansLeftToExit leftToExit{work};
  bool journaled = false;
  std::size_t stepsMade = 0;  // renames made over the whole run, each step of two
  std::optional<RenameFailure> failure;
  const Folder* failedIn = nullptr;
};

}  // namespace

int RunFolders(const RunConfig& config, std::vector<Folder>& folders, Output& out, Output& err,
               RunJournal* journal, const RunEnding& ending) {
  return FolderRun(config, folders, out, err, journal, ending).Steps();
}

int PlanTakenEntries(const RunConfig& config, std::vector<Folder>& folders, Output& out, Output& err,
                     std::vector<std::vector<EditEntry>>& taken) {
  FolderRun run(config, folders, out, err, nullptr);
  run.taken = &taken;
  return run.Steps();
}

int RunTesmar(const CommandLine& line, FileSystem& fileSystem, Output& out, Output& err) {
  RunConfig config;
  if (std::string error; !MakeRunConfig(line, config, error)) return BadUsage(error, err);
  std::vector<Folder> folders(1);
  folders.front().fileSystem = &fileSystem;
  if (line.directoryGiven) folders.front().label = DecodeName(line.directory);
  return RunFolders(config, folders, out, err);
}

int BadUsage(const std::string& error, Output& err) {
  err.Write(Format(Translated("tesmar: %1\nTry 'tesmar --help' for more information.\n"), {error}));
  return kBadUsage;
}

}  // namespace tesmar::cli
