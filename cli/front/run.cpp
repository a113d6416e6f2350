#include "run.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <new>
#include <tuple>
#include <unordered_set>

#include "format.h"
#include "json_text.h"
#include "report.h"
#include "shown.h"
#include "stop_signal.h"
#include "tesmar/batch_rename.h"
#include "tesmar/name_encoding.h"

namespace tesmar::cli {
namespace {

struct FolderWork {
  Folder* folder;
  std::size_t longestName;
  CheckedPlan checked;
  std::vector<PlannedRename> listed;  // a dry run's plan in listing order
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
Listing NamesNotRenamed(Listing listed, const std::vector<PlannedRename>& plan) {
  // A name's form follows from its units, so that within one form and
  // length the stored bytes order names.
  const auto key = [](const Name& name) { return std::tuple(name.IsAscii(), name.size(), name.HashedBytes()); };
  // Positions of four bytes, held beside the listing and the plan; a plan
  // past them (which no check takes) is checked against the whole listing.
  if (plan.size() > std::numeric_limits<std::uint32_t>::max()) return listed;
  std::vector<std::uint32_t> byOldName(plan.size());
  for (std::size_t i = 0; i < byOldName.size(); ++i) byOldName[i] = static_cast<std::uint32_t>(i);
  std::sort(byOldName.begin(), byOldName.end(),
            [&](std::uint32_t one, std::uint32_t other) { return key(plan[one].oldName) < key(plan[other].oldName); });
  Listing others;
  for (Name& name : listed) {
    const auto found = std::lower_bound(byOldName.begin(), byOldName.end(), key(name),
                                        [&](std::uint32_t at, const auto& wanted) { return key(plan[at].oldName) < wanted; });
    if (found == byOldName.end() || !(plan[*found].oldName == name)) others.push_back(std::move(name));
  }
  return others;
}

}  // namespace

void LeavePlansToExit() { plansLeftToExit = true; }

KeptReason KeptReasonText(NameOutcome outcome) {
  switch (outcome) {
    case NameOutcome::TooShort:
      return {"too-short", "too short"};
    case NameOutcome::OwnFile:
      return {"own-file", "the program's own file"};
    case NameOutcome::NoBaseName:
      return {"no-base-name", "no base name"};
    case NameOutcome::OtherExtension:
      return {"other-extension", "another extension"};
    case NameOutcome::EmptyBaseName:
      return {"empty-base-name", "the new base name would be empty"};
    case NameOutcome::NoNewName:
      return {"no-number", "the entry has no number"};
    case NameOutcome::GaveUp:
      return {"match-limit", "the pattern gave up on this name at its match limit"};
    case NameOutcome::NewName:
    case NameOutcome::Unchanged:
    case NameOutcome::Refused:
      break;
  }
  return {"unchanged", "the name does not change"};
}

int RunFolders(const RunConfig& config, std::vector<Folder>& folders, Output& out, Output& err,
               RunJournal* journal) {
  Report report(config.json, config.dryRun, out, err);
  Counts counts;
  bool foundBefore = false;
  for (const Folder& folder : folders) {
    for (const auto& [code, message] : folder.problems) {
      report.Problem(code, message);
      foundBefore = true;
    }
  }
  const auto finish = [&](int status) {
    return report.Finish(status == kDone && foundBefore ? kRenameFailed : status, counts);
  };

  if (journal != nullptr) {
    if (!config.dryRun) {
      if (const std::string problem = journal->Lock(folders); !problem.empty()) {
        report.Problem("busy", problem);
        return finish(kRenameFailed);
      }
    }
    for (const auto& [code, notice] : journal->Notices(folders)) report.Problem(code, notice);
  }

  std::vector<FolderWork> work;
  // Declared after work, so that it takes the plans before they are freed.
  const PlansLeftToExit leftToExit{work};
  work.reserve(folders.size());
  bool missing = false;
  for (Folder& folder : folders) {
    FileSystem& fileSystem = *folder.fileSystem;
    auto entries = fileSystem.FolderPath() ? fileSystem.ListEntries() : std::nullopt;
    if (!entries) {
      const std::optional<PlatformError> failure = fileSystem.ListingFailure();
      report.Problem("cannot-list", Format("cannot list the directory '%1': %2",
                                           {Shown(folder.label), failure ? std::strerror(failure->code)
                                                                         : "the file system gives no reason"}));
      return finish(kNoDirectory);
    }
    // A prefix or a suffix that is by itself too long gives no name at all.
    for (const auto& [text, option] : {std::pair{&config.options.prefix, "--prefix"},
                                       std::pair{&config.options.suffix, "--suffix"}}) {
      if (fileSystem.NameProblemOf(*text) == NameProblem::TooLong) {
        report.Problem("option-too-long", Format("the text of %1 is longer than any name in this folder may be (%2)",
                                                 {option, std::to_string(fileSystem.LongestName())}));
        return finish(kBadUsage);
      }
    }

    // The inode numbers of the entries, for the journal; none without one.
    std::vector<std::uint64_t> ids = fileSystem.TakeListedEntryIds();
    if (ids.size() != entries->size()) ids.clear();

    if (folder.givenPlan) {
      // An undo: its renames are given, and every listed name counts.
      FolderWork& step = work.emplace_back(FolderWork{&folder, fileSystem.LongestName(), {}, {}});
      if (config.dryRun) step.listed = *folder.givenPlan;
      const Listing others = NamesNotRenamed(std::move(*entries), *folder.givenPlan);
      entries.reset();
      step.checked = CheckPlan(others, std::move(*folder.givenPlan), fileSystem);
      counts.conflicts += step.checked.conflicts.size();
      counts.planned += step.checked.order.size();
      continue;
    }

    // Entries not named on the command line stay, and count for conflicts.
    Listing others;
    if (!folder.everyEntry) {
      std::unordered_set<TextView> wanted(folder.named.begin(), folder.named.end());
      Listing chosen;
      std::vector<std::uint64_t> chosenIds;
      Text units;
      for (std::size_t i = 0; i < entries->size(); ++i) {
        Name& name = (*entries)[i];
        if (wanted.erase(name.View(units)) != 0) {
          chosen.push_back(std::move(name));
          if (!ids.empty()) chosenIds.push_back(ids[i]);
        } else {
          others.push_back(std::move(name));
        }
      }
      ids = std::move(chosenIds);
      for (const Text& name : folder.named) {
        if (wanted.count(TextView(name)) == 0) continue;
        report.Problem("no-such-entry", Format("cannot find '%1%2': %3", {Shown(folder.shownPrefix),
                                                                          Shown(name, kShownCharacters),
                                                                          std::strerror(ENOENT)}));
        missing = true;
      }
      *entries = std::move(chosen);
    }

    const std::size_t longestName = fileSystem.LongestName();
    // The own file is known by its identity, not by its name alone: an entry
    // that only bears the program's name is renamed like any other.
    FolderPlanning planning;
    planning.longestName = longestName;
    planning.entryIds = ids.empty() ? nullptr : &ids;
    planning.facts = folder.facts;
    planning.keptReasons = config.verbose;
    SplitListing split = PlanFolder(std::move(*entries), config.options, fileSystem, planning);
    std::vector<std::uint64_t>().swap(ids);
    if (split.refusal) {
      const StepsRefusal& refusal = *split.refusal;
      if (refusal.kind == StepsRefusal::Kind::UnreadableEntry) {
        report.Problem("cannot-stat", Format("cannot read the time and size of '%1%2': %3",
                                             {Shown(folder.shownPrefix), Shown(refusal.entry, kShownCharacters),
                                              std::strerror(refusal.error)}));
        return finish(kNoDirectory);
      }
      report.Problem(refusal.code, refusal.message);
      return finish(kBadUsage);
    }
    if (config.verbose) {
      for (std::size_t i = 0; i < split.keptReasons.size(); ++i) {
        const Name& listed = split.staying[i];
        if (folder.everyEntry && (listed == u"." || listed == u"..")) continue;
        report.Kept(folder.shownPrefix, listed.ToText(), KeptReasonText(split.keptReasons[i]));
      }
    }
    for (Name& name : others) split.staying.push_back(std::move(name));
    Listing().swap(others);

    FolderWork& step = work.emplace_back(FolderWork{&folder, longestName, {}, {}});
    // Only a dry run, which shows the plan in listing order on a conflict,
    // keeps a copy of it.
    if (config.dryRun) step.listed = split.plan;
    step.checked = CheckPlan(std::move(split), fileSystem);
    counts.conflicts += step.checked.conflicts.size();
    counts.planned += step.checked.order.size();
  }
  if (missing) {
    report.Note("an entry named on the command line is not there; nothing was renamed");
    counts.planned = 0;
    return finish(kNoDirectory);
  }

  if (counts.conflicts != 0) {
    counts.planned = 0;
    if (config.dryRun) {
      for (const FolderWork& step : work) {
        for (const PlannedRename& rename : step.listed) {
          const bool cut = rename.newName.size() > step.longestName;
          report.Rename(step.folder->shownPrefix, rename, false, cut ? kShownCharacters : kEveryCharacter);
        }
      }
      report.FlushOut();
    }
    for (const FolderWork& step : work) {
      for (const Conflict& conflict : step.checked.conflicts) report.Conflicted(step.folder->shownPrefix, conflict);
    }
    report.Note(Format(counts.conflicts == 1 ? "%1 conflict; nothing was renamed" : "%1 conflicts; nothing was renamed",
                       {std::to_string(counts.conflicts)}));
    return finish(kConflicts);
  }

  if (config.dryRun) {
    if (const int signal = StopSignal(); signal != 0) {
      report.Problem("signal", Format("stopped by %1; nothing was renamed", {SignalName(signal)}));
      return finish(kSignalBase + signal);
    }
    for (const FolderWork& step : work) {
      for (const PlannedRename& rename : step.checked.order) report.Rename(step.folder->shownPrefix, rename, false);
    }
    if (counts.planned == 0) report.NothingDone();
    if (const int error = report.FlushOut()) {
      report.Problem("output", OutputFailure(error));
      return finish(kRenameFailed);
    }
    return finish(kDone);
  }

  // The whole plan is made durable before the first rename, so that the run
  // can be undone whatever stops it.
  const bool journaled = journal != nullptr && counts.planned != 0;
  if (journaled) {
    std::vector<const Folder*> journalFolders;
    std::vector<const std::vector<PlannedRename>*> orders;
    for (const FolderWork& step : work) {
      journalFolders.push_back(step.folder);
      orders.push_back(&step.checked.order);
    }
    if (const std::string problem = journal->Record(journalFolders, orders); !problem.empty()) {
      report.Problem("journal", Format("%1; nothing was renamed (--no-journal renames without one)", {problem}));
      counts.planned = 0;
      return finish(kRenameFailed);
    }
  }

  // Each line goes out as its rename is made; none is kept. A stop signal
  // or an output that cannot be written stops the run before the next one.
  const std::size_t planned = counts.planned;
  std::size_t& renamed = counts.renamed;
  std::optional<RenameFailure> failure;
  const Folder* failedIn = nullptr;
  if (StopSignal() == 0) {
    try {
      for (FolderWork& step : work) {
        bool stopped = false;
        failure = ApplyCheckedPlan(*step.folder->fileSystem, step.checked,
                                  [&](const PlannedRename& rename) {
                                    ++renamed;
                                    report.Rename(step.folder->shownPrefix, rename, true);
                                    stopped = StopSignal() != 0 || report.OutError() != 0;
                                    return !stopped;
                                  });
        if (failure) failedIn = step.folder;
        if (failure || stopped) break;
      }
    } catch (const std::bad_alloc&) {
      report.FlushOut();
      report.Problem("out-of-memory", Format("out of memory; %1", {Counted(renamed, planned)}));
      return finish(kOutOfMemory);
    }
  }
  if (renamed == 0 && planned == 0) report.NothingDone();
  const int outputError = report.FlushOut();
  if (journaled) {
    journal->End(renamed, failure ? std::optional<std::size_t>(renamed) : std::nullopt,
                 failure || outputError != 0 ? 0 : StopSignal());
  }

  int status = kDone;
  if (failure) {
    if (failure->error.code == kReplaceRiskCode) {
      report.Problem("replace-risk",
                     Format("cannot rename '%1%2' to '%1%3': this file system cannot refuse to replace an existing "
                            "entry (--allow-replace-race renames all the same); %4",
                            {Shown(failedIn->shownPrefix), Shown(failure->oldName), Shown(failure->newName),
                             Counted(renamed, planned)}));
    } else {
      report.Failed(failedIn->shownPrefix, *failure);
    }
    if (!failure->strandedName.empty()) {
      report.Problem("stranded", Format("'%1%2' is now named '%1%3': its rename to '%4' stopped between its two steps",
                                        {Shown(failedIn->shownPrefix), Shown(failure->oldName),
                                         Shown(failure->strandedName), Shown(failure->newName)}));
    }
    status = kRenameFailed;
  }
  if (outputError != 0) {
    report.Problem("output", Format("%1; %2", {OutputFailure(outputError), Counted(renamed, planned)}));
    status = kRenameFailed;
  }
  for (const FolderWork& step : work) {
    for (const Text& name : step.folder->fileSystem->UnstoredSpellings()) {
      report.Problem("unstored-spelling",
                     Format("the folder does not show '%1%2' under exactly that name after its rename",
                            {Shown(step.folder->shownPrefix), Shown(name)}));
      status = kRenameFailed;
    }
  }
  if (const int signal = StopSignal(); signal != 0 && !failure && outputError == 0) {
    report.Problem("signal", Format("stopped by %1; %2", {SignalName(signal), Counted(renamed, planned)}));
    return finish(kSignalBase + signal);
  }
  return finish(status);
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
  err.Write("tesmar: " + error + "\nTry 'tesmar --help' for more information.\n");
  return kBadUsage;
}

}  // namespace tesmar::cli
