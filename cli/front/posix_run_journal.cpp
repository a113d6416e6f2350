/*
 * Opens the journal's state directory lazily, locks each folder of a run and journals its planned
 * renames. A run calls Lock, then Record before renaming, then End. Notices returns what Lock
 * queued together with interrupted runs found in the folders' histories. State caches the opened
 * directory in state_, with stateTried_ telling whether an open was tried. held_ lists the
 * identities already locked, so each folder is locked once.
 */
#include "posix_run_journal.h"

#include <algorithm>
#include <tuple>
#include <variant>

#include "format.h"
#include "journal_history.h"
#include "journal_retention.h"
#include "language.h"
#include "recovery_posix.h"
#include "run_folder.h"
#include "run_history.h"
#include "run_id.h"
#include "run_states.h"
#include "shown.h"

namespace tesmar::cli {

// records false makes Lock, Record and End skip the journal and lets locks be taken without a
// state directory.
PosixRunJournal::PosixRunJournal(std::string statePath, std::vector<std::string> arguments, std::string reverses,
                                 bool records)
    : statePath_(std::move(statePath)), arguments_(std::move(arguments)), reverses_(std::move(reverses)),
      records_(records) {}

PosixRunJournal::PosixRunJournal(std::string statePath, std::vector<std::string> arguments, std::string reverses)
    : PosixRunJournal(std::move(statePath), std::move(arguments), std::move(reverses), true) {}

// A directory that already exists marks the open as tried, so State does not open statePath_
// again.
PosixRunJournal::PosixRunJournal(std::shared_ptr<const StateDirectory> state, std::vector<std::string> arguments,
                                 std::string reverses)
    : PosixRunJournal(state ? state->Path() : std::string(), std::move(arguments), std::move(reverses), true) {
  state_ = std::move(state);
  stateTried_ = state_ != nullptr && state_->Exists();
}

// A journal that records nothing, for runs that only lock.
std::unique_ptr<PosixRunJournal> PosixRunJournal::LockOnly(std::string statePath) {
  return std::unique_ptr<PosixRunJournal>(new PosixRunJournal(std::move(statePath), {}, {}, false));
}

// The first call opens statePath_. A failure while recording sets problem and clears stateTried_,
// so the next call tries again. Without recording, a failure is kept quietly and not retried.
const StateDirectory* PosixRunJournal::State(std::string& problem) {
  if (!stateTried_) {
    stateTried_ = true;
    state_.reset();
    if (!statePath_.empty()) {
      std::variant<StateDirectory, JournalError> opened = StateDirectory::Open(statePath_, records_);
      if (StateDirectory* state = std::get_if<StateDirectory>(&opened)) {
        state_ = std::make_shared<const StateDirectory>(std::move(*state));
      } else if (records_) {
        const JournalError& error = std::get<JournalError>(opened);
        // An untrusted directory does not suggest --no-journal.
        problem = Format(error.untrusted ? "%1; nothing was renamed"
                                         : "%1; nothing was renamed (--no-journal renames without one)",
                         {error.message});
        stateTried_ = false;
      }
    }
  }
  // Even a cached directory is checked for existence on every call.
  if (state_ && state_->Exists()) return state_.get();
  // A run that journals never goes on without its folder.
  if (records_ && problem.empty()) {
    problem = "cannot find a folder for the journal; nothing was renamed (--no-journal renames without one)";
  }
  return nullptr;
}

// Returns empty for a folder whose identity is already held. Otherwise it needs the state
// directory when recording.
std::string PosixRunJournal::TakeLock(int folderFd, FolderIdentity identity, const Text& label) {
  if (std::find(held_.begin(), held_.end(), identity) != held_.end()) return {};
  std::string problem;
  const StateDirectory* state = State(problem);
  if (records_ && state == nullptr) return problem;
  if (const std::optional<JournalError> error =
          locks_.emplace_back().Take(folderFd, identity, Shown(label, Quotes::Around), state)) {
    locks_.pop_back();
    // A busy lock's message stands as it is; other errors add that nothing was renamed.
    return error->busy ? error->message : Format(Translated("%1; nothing was renamed"), {error->message});
  }
  held_.push_back(identity);
  return {};
}

// Locks one folder through its file system's descriptor.
std::string PosixRunJournal::LockFolder(PosixFileSystem& fileSystem, const Text& label) {
  const std::optional<FolderIdentity> identity = fileSystem.Identity();
  if (!identity) return Format(Translated("cannot tell the identity of the directory '%1'"), {Shown(label, Quotes::Around)});
  return TakeLock(fileSystem.Descriptor(), *identity, label);
}

// Returns and clears the queued notices. Runs that reverse another, or record nothing, skip the
// scan for interrupted runs.
std::vector<std::pair<std::string, std::string>> PosixRunJournal::Notices(const std::vector<Folder>& folders) {
  std::vector<std::pair<std::string, std::string>> notices = std::move(notices_);
  notices_.clear();
  if (!reverses_.empty() || !records_) return notices;
  std::string problem;
  const StateDirectory* state = State(problem);
  if (state == nullptr) return notices;
  std::vector<std::pair<FolderIdentity, std::string>> looked;
  std::vector<const Folder*> lookedFolders;
  for (const Folder& folder : folders) {
    const std::optional<FolderIdentity> identity = folder.fileSystem->Identity();
    if (!identity) continue;
    looked.emplace_back(*identity, PathOf(*folder.fileSystem));
    lookedFolders.push_back(&folder);
  }
  // histories[f] is read with looked[f] and lookedFolders[f], which hold only folders whose
  // identity is known.
  const std::vector<History> histories = ListHistories(*state, looked);
  for (std::size_t f = 0; f < histories.size(); ++f) {
    // Foreign journals are reported once, from the first history.
    if (f == 0) {
      for (const JournalError& foreign : histories[f].foreign) notices.emplace_back("foreign-journal", foreign.message);
    }
    const FolderNow now{looked[f].first, looked[f].second, BirthTimeOf(lookedFolders[f]->descriptor)};
    std::vector<RunFacts> facts;
    AddRunsOf(histories[f], now, facts);
    const RunStates states(std::move(facts));
    const std::string where = Shown(lookedFolders[f]->label, Quotes::Around);
    for (const RunFacts& run : states.Runs()) {
      // Only ordinary runs are reported.
      if (states.KindOf(run) != RunKind::Ordinary) continue;
      const FolderState folderState = states.StateIn(run, now.identity);
      // A finished folder of an interrupted run points to --undo; an interrupted undo or redo
      // points to finishing it or reversing it.
      if (folderState == FolderState::Done && run.ending == RunFacts::Interrupted) {
        notices.emplace_back("interrupted-run",
                             Format(Translated("an interrupted run (%1) was found in '%2'; 'tesmar --undo' reverts what it did"),
                                    {run.id, where}));
      } else if (folderState == FolderState::UndoInterrupted) {
        notices.emplace_back("interrupted-run",
                             Format(Translated("an interrupted undo of the run %1 was found in '%2'; 'tesmar --undo' finishes it, "
                                    "'tesmar --redo' puts back what it undid"),
                                    {run.id, where}));
      } else if (folderState == FolderState::RedoInterrupted) {
        notices.emplace_back("interrupted-run",
                             Format(Translated("an interrupted redo of the run %1 was found in '%2'; 'tesmar --redo' finishes it, "
                                    "'tesmar --undo' undoes what it redid"),
                                    {run.id, where}));
      }
    }
  }
  return notices;
}

// When recording, the state directory is needed and old journals are removed before any lock is
// taken. A folder without an identity stops the run before any lock.
std::string PosixRunJournal::Lock(const std::vector<Folder>& folders) {
  if (records_) {
    std::string problem;
    const StateDirectory* state = State(problem);
    if (state == nullptr) return problem;
    // Older journals go at the start of a run; a run that cannot remove one
    // still runs.
    const RetentionResult retention = RemoveOldJournals(*state, NowNanoseconds());
    // Each young journal removed for size is queued as a notice for Notices.
    for (const std::string& id : retention.removedYoungForSize) {
      notices_.emplace_back("journal-removed", Format(Translated("the journal of the run %1 was removed although younger than 30 "
                                                      "days: the journals took more than 256 MiB; it can no longer be "
                                                      "undone"),
                                                      {id}));
    }
  }
  // Always in the same order, so that two runs over the same folders never
  // wait on each other.
  std::vector<std::tuple<FolderIdentity, int, const Folder*>> byIdentity;
  for (const Folder& folder : folders) {
    const std::optional<FolderIdentity> identity = folder.fileSystem->Identity();
    if (!identity) {
      return Format(Translated("cannot tell the identity of the directory '%1'"), {Shown(folder.label, Quotes::Around)});
    }
    byIdentity.emplace_back(*identity, folder.descriptor, &folder);
  }
  std::sort(byIdentity.begin(), byIdentity.end(), [](const auto& a, const auto& b) {
    return std::tie(std::get<0>(a).device, std::get<0>(a).inode) < std::tie(std::get<0>(b).device, std::get<0>(b).inode);
  });
  // The first failure returns at once; locks already taken stay in locks_.
  for (const auto& [identity, fd, folder] : byIdentity) {
    if (std::string problem = TakeLock(fd, identity, folder->label); !problem.empty()) return problem;
  }
  return {};
}

// orders[f] is the plan for folders[f]. Any error returns its message, and nothing is renamed.
std::string PosixRunJournal::Record(const std::vector<const Folder*>& folders,
                                    const std::vector<const std::vector<PlannedRename>*>& orders) {
  if (!records_) return {};
  std::string problem;
  const StateDirectory* state = State(problem);
  if (state == nullptr) return problem;
  RunStart start;
  start.arguments = arguments_;
  start.reverses = reverses_;
  if (const std::optional<JournalError> error = writer_.Begin(*state, start)) return error->message;
  for (std::size_t f = 0; f < folders.size(); ++f) {
    FileSystem& fileSystem = *folders[f]->fileSystem;
    const std::optional<FolderIdentity> identity = fileSystem.Identity();
    if (!identity) {
      return Format(Translated("cannot tell the identity of the directory '%1'"), {Shown(folders[f]->label, Quotes::Around)});
    }
    // Each folder's path and identity come before its renames, in plan order.
    writer_.AddFolder(PathOf(fileSystem), *identity);
    for (const PlannedRename& rename : *orders[f]) writer_.AddRename(rename.oldName, rename.newName, rename.entryId);
    // total_ lets End tell a run cut short by output.
    total_ += orders[f]->size();
  }
  // Seal finishes the journal's record of the plan.
  if (const std::optional<JournalError> error = writer_.Seal()) return error->message;
  return {};
}

// A failed index comes before a signal. With neither, made < total_ means a stop before rename
// made: total 10, made 7 records Failed at 7. Otherwise the outcome keeps its default.
void PosixRunJournal::End(std::size_t made, std::optional<std::size_t> failedIndex, int signal) {
  if (!records_) return;
  RunEnd end;
  end.made = made;
  if (failedIndex) {
    end.outcome = RunOutcome::Failed;
    end.failedIndex = *failedIndex;
  } else if (signal != 0) {
    end.outcome = RunOutcome::Signalled;
    end.signal = static_cast<std::uint32_t>(signal);
  } else if (made < total_) {
    // Stopped by an output that could not be written: before this rename.
    end.outcome = RunOutcome::Failed;
    end.failedIndex = made;
  }
  // A journal without its end record still undoes the run exactly: how it
  // ended is found from the folder.
  writer_.End(end);
}

}  // namespace tesmar::cli
