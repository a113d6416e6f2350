/*
 * Journals the runs of tesmar in the state folder and reverses them. PosixRunJournal opens the
 * state folder lazily through State, takes each folder's lock through TakeLock, records a run's
 * plan (Begin, then each folder and its renames, then Seal) and, through End, how the run ended.
 * RunUndo reads any named run first, takes base's lock, chooses the run to undo or redo through
 * RunStates, loads its journal (turned round by MakeRedone for a redo) and enters each recorded
 * folder. It then plans the recovery there and hands the reversed plans to RunFolders with its own
 * journal. RunHistory lists base's runs as text or JSON lines.
 */
#include "run_journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <tuple>
#include <unordered_set>
#include <variant>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include "recovery.h"
#include "recovery_posix.h"
#include "run_states.h"
#include "tesmar/name_encoding.h"
#include "tesmar/posix_file_system.h"

namespace tesmar::cli {

std::string EnterFailure(const std::string& shownPath, int error) {
  // The text is a whole line for err: the "tesmar: " prefix, strerror's reason and a newline.
  if (shownPath.empty()) return std::string("tesmar: cannot open the working directory: ") + std::strerror(error) + "\n";
  return "tesmar: cannot enter the directory '" + shownPath + "': " + std::strerror(error) + "\n";
}

int EnterRunFolder(const CommandLine& line, PosixFileSystem& fileSystem, Output& err) {
  // A -C given with an empty directory is refused as ENOENT without entering anything.
  const int error = line.directoryGiven && line.directory.empty()
                        ? ENOENT
                        : fileSystem.Enter(line.directoryGiven ? line.directory : std::string());
  if (error == 0) return 0;
  err.Write(EnterFailure(line.directoryGiven ? Shown(DecodeName(line.directory)) : std::string(), error));
  return kNoDirectory;
}

namespace {

// Appended to a journaling run's refusals, except where the state folder's error is marked
// untrusted.
constexpr const char* kNoJournalHint = " (--no-journal renames without one)";

// The result is null for a Folder whose file system is not a PosixFileSystem; Notices skips such
// folders, and Lock and Record refuse them.
PosixFileSystem* PosixOf(const Folder& folder) { return dynamic_cast<PosixFileSystem*>(folder.fileSystem); }

std::optional<FolderIdentity> IdentityOf(PosixFileSystem& fileSystem) { return fileSystem.Identity(); }

// The folder's path as the file system knows it, in bytes.
std::string PathOf(FileSystem& fileSystem) {
  const std::optional<Text> directory = fileSystem.FolderPath();
  if (!directory) return ".";
  std::optional<std::string> bytes = EncodeName(*directory);
  return bytes ? std::move(*bytes) : Utf8(*directory);
}

std::string Quoted(const std::string& argument) {
  const bool plain = !argument.empty() && std::all_of(argument.begin(), argument.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("-_.,/=:+@%", c) != nullptr;
  });
  // A plain argument is shown as it decodes. Any other is put between single quotes, each inner
  // quote written as '\'', and the whole is shown: a b becomes 'a b'.
  if (plain) return Shown(DecodeName(argument));
  std::string quoted = "'";
  for (const char c : argument) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return Shown(DecodeName(quoted + "'"));
}

std::string CommandOf(const std::vector<std::string>& arguments) {
  std::string command = "tesmar";
  for (const std::string& argument : arguments) command += " " + Quoted(argument);
  return command;
}

std::string TimeText(std::int64_t nanoseconds) {
  const std::time_t seconds = static_cast<std::time_t>(nanoseconds / 1000000000);
  std::tm local {};
  localtime_r(&seconds, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

std::string OutcomeText(const RunSummary& run) {
  if (run.live) return "running";
  if (run.interrupted || !run.journal.end) return "interrupted";
  switch (run.journal.end->outcome) {
    case RunOutcome::Completed:
      return "completed";
    case RunOutcome::Failed:
      return "failed at rename " + std::to_string(run.journal.end->failedIndex + 1);
    case RunOutcome::Signalled:
      return "stopped by signal " + std::to_string(run.journal.end->signal);
  }
  return "ended";
}


// The default text is reached only for a reason outside the listed cases.
std::string LeftAloneText(LeftAloneReason reason) {
  switch (reason) {
    case LeftAloneReason::ChangedSinceRun:
      return "changed since the run";
    case LeftAloneReason::CannotDecide:
      return "the folder does not tell whether the run renamed it";
    case LeftAloneReason::CannotLook:
      return "the folder cannot be looked at";
  }
  return "left alone";
}

// A folder as it is now, for matching the runs that worked in it.
struct FolderNow {
  FolderIdentity identity;
  std::string path;  // as the file system knows it, in bytes
  std::optional<std::int64_t> born;
};

// Live wins over a missing end record, and every recorded outcome but Completed counts as Stopped.
RunFacts::Ending EndingOf(const RunSummary& run) {
  if (run.live) return RunFacts::Live;
  if (!run.journal.end) return RunFacts::Interrupted;
  return run.journal.end->outcome == RunOutcome::Completed ? RunFacts::Completed : RunFacts::Stopped;
}

// The facts of each run of folder's history. A run found by the folder's
// path (a file system mounted again) counts as the folder's under its
// identity of now; a run from before the folder was made was another's.
void AddRunsOf(const History& history, const FolderNow& folder, std::vector<RunFacts>& runs) {
  for (const RunSummary& run : history.runs) {
    // Only identity-matched runs older than a known birth time are skipped, as another folder's
    // that had this identity.
    if (!run.matchedByPath && folder.born && run.journal.time < *folder.born) continue;
    RunFacts& facts = runs.emplace_back();
    facts.id = run.journal.id;
    facts.time = run.journal.time;
    facts.reverses = run.journal.reverses;
    facts.ending = EndingOf(run);
    for (const JournalFolder& recorded : run.journal.folders) {
      const bool here = run.matchedByPath && recorded.path == folder.path;
      facts.folders.push_back(here ? folder.identity : recorded.identity);
      facts.folderPaths.push_back(recorded.path);
    }
  }
}

}  // namespace

// With records false the journal writes nothing: State reports no problem, and Record and End
// return at once.
PosixRunJournal::PosixRunJournal(std::string statePath, std::vector<std::string> arguments, std::string reverses,
                                 bool records)
    : statePath_(std::move(statePath)), arguments_(std::move(arguments)), reverses_(std::move(reverses)),
      records_(records) {}

PosixRunJournal::PosixRunJournal(std::string statePath, std::vector<std::string> arguments, std::string reverses)
    : PosixRunJournal(std::move(statePath), std::move(arguments), std::move(reverses), true) {}

PosixRunJournal::PosixRunJournal(std::shared_ptr<const StateDirectory> state, std::vector<std::string> arguments,
                                 std::string reverses)
    : PosixRunJournal(state ? state->Path() : std::string(), std::move(arguments), std::move(reverses), true) {
  state_ = std::move(state);
  // Only a given state that exists counts as tried. Otherwise the first State call opens the
  // folder again by its path.
  stateTried_ = state_ != nullptr && state_->Exists();
}

std::unique_ptr<PosixRunJournal> PosixRunJournal::LockOnly(std::string statePath) {
  // A journal with no arguments, no reverses and records false: it only locks folders.
  return std::unique_ptr<PosixRunJournal>(new PosixRunJournal(std::move(statePath), {}, {}, false));
}

const StateDirectory* PosixRunJournal::State(std::string& problem) {
  // Opening is tried once. A journaling run whose open failed resets stateTried_, so the next call
  // tries again.
  if (!stateTried_) {
    stateTried_ = true;
    state_.reset();
    if (!statePath_.empty()) {
      // A journaling run passes records_ as true and opens to write. A lock-only run opens to
      // read, and its failure leaves state_ null without any problem.
      std::variant<StateDirectory, JournalError> opened = StateDirectory::Open(statePath_, records_);
      if (StateDirectory* state = std::get_if<StateDirectory>(&opened)) {
        state_ = std::make_shared<const StateDirectory>(std::move(*state));
      } else if (records_) {
        const JournalError& error = std::get<JournalError>(opened);
        // An untrusted state folder is refused without the --no-journal hint.
        problem = error.untrusted ? error.message + "; nothing was renamed"
                                  : error.message + "; nothing was renamed" + kNoJournalHint;
        stateTried_ = false;
      }
    }
  }
  // Exists is checked on every call, so a state folder gone since it was opened counts as missing.
  if (state_ && state_->Exists()) return state_.get();
  // A run that journals never goes on without its folder.
  if (records_ && problem.empty()) problem = "cannot find a folder for the journal; nothing was renamed" + std::string(kNoJournalHint);
  return nullptr;
}

std::string PosixRunJournal::TakeLock(int folderFd, FolderIdentity identity, const Text& label) {
  // An identity already held returns with no problem, so a folder reached twice is locked once.
  if (std::find(held_.begin(), held_.end(), identity) != held_.end()) return {};
  std::string problem;
  const StateDirectory* state = State(problem);
  // Only a journaling run needs the state folder here; a lock-only run takes the lock with a null
  // state.
  if (records_ && state == nullptr) return problem;
  // The lock is made in place and dropped again on failure, so locks_ and held_ hold only the
  // locks actually taken.
  if (const std::optional<JournalError> error = locks_.emplace_back().Take(folderFd, identity, Shown(label), state)) {
    locks_.pop_back();
    // A busy folder's message is given as it is; any other failure adds that nothing was renamed.
    return error->busy ? error->message : error->message + "; nothing was renamed";
  }
  held_.push_back(identity);
  return {};
}

std::string PosixRunJournal::LockFolder(PosixFileSystem& fileSystem, const Text& label) {
  const std::optional<FolderIdentity> identity = IdentityOf(fileSystem);
  if (!identity) return "cannot tell the identity of the directory '" + Shown(label) + "'";
  return TakeLock(fileSystem.Descriptor(), *identity, label);
}

std::vector<std::pair<std::string, std::string>> PosixRunJournal::Notices(const std::vector<Folder>& folders) {
  // The notices queued by Lock are handed over once. The vector is cleared after the move, since a
  // moved-from vector is only valid, not surely empty.
  std::vector<std::pair<std::string, std::string>> notices = std::move(notices_);
  notices_.clear();
  // Undos, redos and lock-only runs get only the queued notices, with no look for interrupted
  // runs.
  if (!reverses_.empty() || !records_) return notices;
  std::string problem;
  const StateDirectory* state = State(problem);
  if (state == nullptr) return notices;
  std::vector<std::pair<FolderIdentity, std::string>> looked;
  std::vector<const Folder*> lookedFolders;
  for (const Folder& folder : folders) {
    PosixFileSystem* fileSystem = PosixOf(folder);
    if (fileSystem == nullptr) continue;
    const std::optional<FolderIdentity> identity = IdentityOf(*fileSystem);
    if (!identity) continue;
    looked.emplace_back(*identity, PathOf(*fileSystem));
    lookedFolders.push_back(&folder);
  }
  const std::vector<History> histories = ListHistories(*state, looked);
  for (std::size_t f = 0; f < histories.size(); ++f) {
    // Only the first folder's history gives foreign-journal notices.
    if (f == 0) {
      for (const JournalError& foreign : histories[f].foreign) notices.emplace_back("foreign-journal", foreign.message);
    }
    // The birth time is read now, so that AddRunsOf skips runs made before this folder existed.
    const FolderNow now{looked[f].first, looked[f].second,
                        BirthTimeOf(PosixOf(*lookedFolders[f])->Descriptor())};
    std::vector<RunFacts> facts;
    AddRunsOf(histories[f], now, facts);
    const RunStates states(std::move(facts));
    const std::string where = " was found in '" + Shown(lookedFolders[f]->label) + "'; ";
    for (const RunFacts& run : states.Runs()) {
      // Only ordinary runs are weighed: an interrupted undo or redo shows in the folder state of
      // the run it reverses.
      if (states.KindOf(run) != RunKind::Ordinary) continue;
      const FolderState folderState = states.StateIn(run, now.identity);
      // A run whose journal has no end record, and which still stands done in this folder, was
      // interrupted part-way.
      if (folderState == FolderState::Done && run.ending == RunFacts::Interrupted) {
        notices.emplace_back("interrupted-run", "an interrupted run (" + run.id + ")" + where +
                                                    "'tesmar --undo' reverts what it did");
      } else if (folderState == FolderState::UndoInterrupted) {
        notices.emplace_back("interrupted-run", "an interrupted undo of the run " + run.id + where +
                                                    "'tesmar --undo' finishes it, 'tesmar --redo' puts back what it undid");
      } else if (folderState == FolderState::RedoInterrupted) {
        notices.emplace_back("interrupted-run", "an interrupted redo of the run " + run.id + where +
                                                    "'tesmar --redo' finishes it, 'tesmar --undo' undoes what it redid");
      }
    }
  }
  return notices;
}

std::string PosixRunJournal::Lock(const std::vector<Folder>& folders) {
  if (records_) {
    std::string problem;
    const StateDirectory* state = State(problem);
    // A journaling run without its state folder is refused before any lock is taken.
    if (state == nullptr) return problem;
    // Older journals go at the start of a run; a run that cannot remove one
    // still runs.
    const RetentionResult retention = RemoveOldJournals(*state, NowNanoseconds());
    for (const std::string& id : retention.removedYoungForSize) {
      notices_.emplace_back("journal-removed", "the journal of the run " + id +
                                                   " was removed although younger than 30 days: the journals took "
                                                   "more than 256 MiB; it can no longer be undone");
    }
  }
  // Always in the same order, so that two runs over the same folders never
  // wait on each other.
  std::vector<std::tuple<FolderIdentity, int, const Folder*>> byIdentity;
  for (const Folder& folder : folders) {
    PosixFileSystem* fileSystem = PosixOf(folder);
    const std::optional<FolderIdentity> identity = fileSystem ? IdentityOf(*fileSystem) : std::nullopt;
    // One folder whose identity cannot be told refuses the whole lock before any lock is taken.
    if (!identity) return "cannot tell the identity of the directory '" + Shown(folder.label) + "'";
    byIdentity.emplace_back(*identity, fileSystem->Descriptor(), &folder);
  }
  // The sort orders by device and then inode. The same folder twice lands side by side, and
  // TakeLock passes over the second.
  std::sort(byIdentity.begin(), byIdentity.end(), [](const auto& a, const auto& b) {
    return std::tie(std::get<0>(a).device, std::get<0>(a).inode) < std::tie(std::get<0>(b).device, std::get<0>(b).inode);
  });
  for (const auto& [identity, fd, folder] : byIdentity) {
    // The first failure stops the loop; the locks already taken stay held in locks_.
    if (std::string problem = TakeLock(fd, identity, folder->label); !problem.empty()) return problem;
  }
  return {};
}

std::string PosixRunJournal::Record(const std::vector<const Folder*>& folders,
                                    const std::vector<const std::vector<PlannedRename>*>& orders) {
  if (!records_) return {};
  std::string problem;
  const StateDirectory* state = State(problem);
  if (state == nullptr) return problem;
  RunStart start;
  start.arguments = arguments_;
  start.reverses = reverses_;
  // Folders and orders are parallel by index. Each folder is added before its renames, which ties
  // those renames to it.
  if (const std::optional<JournalError> error = writer_.Begin(*state, start)) return error->message;
  for (std::size_t f = 0; f < folders.size(); ++f) {
    PosixFileSystem* fileSystem = PosixOf(*folders[f]);
    const std::optional<FolderIdentity> identity = fileSystem ? IdentityOf(*fileSystem) : std::nullopt;
    // An identity that cannot be told stops the record after Begin, before Seal.
    if (!identity) return "cannot tell the identity of the directory '" + Shown(folders[f]->label) + "'";
    writer_.AddFolder(PathOf(*fileSystem), *identity);
    for (const PlannedRename& rename : *orders[f]) writer_.AddRename(rename.oldName, rename.newName, rename.entryId);
    // The total of planned renames lets End tell a run that stopped early.
    total_ += orders[f]->size();
  }
  if (const std::optional<JournalError> error = writer_.Seal()) return error->message;
  return {};
}

void PosixRunJournal::End(std::size_t made, std::optional<std::size_t> failedIndex, int signal) {
  if (!records_) return;
  RunEnd end;
  end.made = made;
  // A failed index is recorded first, then a signal, and only then a shortfall against total_.
  if (failedIndex) {
    end.outcome = RunOutcome::Failed;
    end.failedIndex = *failedIndex;
  } else if (signal != 0) {
    end.outcome = RunOutcome::Signalled;
    end.signal = static_cast<std::uint32_t>(signal);
  } else if (made < total_) {
    // Stopped by an output that could not be written: before this rename.
    end.outcome = RunOutcome::Failed;
    // For example, 5 planned and 3 made, with no failure or signal, records Failed at index 3,
    // which --history shows as "failed at rename 4".
    end.failedIndex = made;
  }
  // A journal without its end record still undoes the run exactly: how it
  // ended is found from the folder.
  writer_.End(end);
}

namespace {

// Whether any entry that the run renamed in the folder of identity is in it
// now, by inode number; also where the numbers cannot tell.
bool HasEntryHere(const StateDirectory& stateFolder, const std::string& id, const FolderIdentity& identity,
                  const std::unordered_set<std::uint64_t>& inodesHere) {
  const LoadedJournal loaded = LoadJournal(stateFolder, id);
  if (!loaded.journal) return true;  // its problem is told when it is undone
  for (const JournalFolder& folder : loaded.journal->folders) {
    if (!(folder.identity == identity)) continue;
    // Where inode numbers cannot be relied on, the answer is true, so the run is not passed over.
    if (InodesUnstable(folder, identity)) return true;
    for (const JournalRename& rename : folder.renames) {
      // One inode of the run found here is enough.
      if (inodesHere.count(rename.inode) != 0) return true;
    }
  }
  return false;
}

// The runs that --undo and --redo weigh in base: base's own, and those of
// the other folders of base's runs (a run of several folders waits for the
// later runs in each of them).
std::vector<RunFacts> RunsAround(const StateDirectory& stateFolder, const FolderNow& base,
                                 const std::vector<JournalFolder>& alsoFolders, History& baseHistory) {
  std::vector<RunFacts> runs;
  baseHistory = ListHistory(stateFolder, base.identity, base.path);
  AddRunsOf(baseHistory, base, runs);
  std::vector<FolderNow> others;
  const auto addFolder = [&](const JournalFolder& recorded) {
    if (recorded.identity == base.identity) return;
    for (const FolderNow& known : others) {
      if (known.identity == recorded.identity) return;
    }
    others.push_back(FolderNow{recorded.identity, recorded.path, std::nullopt});
  };
  for (const JournalFolder& recorded : alsoFolders) addFolder(recorded);
  for (const RunSummary& run : baseHistory.runs) {
    for (const JournalFolder& recorded : run.journal.folders) addFolder(recorded);
  }
  std::vector<std::pair<FolderIdentity, std::string>> looked;
  for (const FolderNow& other : others) looked.emplace_back(other.identity, other.path);
  const std::vector<History> histories = ListHistories(stateFolder, looked);
  for (std::size_t f = 0; f < histories.size(); ++f) AddRunsOf(histories[f], others[f], runs);
  return runs;
}

std::string FolderPathOf(const RunFacts& run, const FolderIdentity& identity) {
  for (std::size_t i = 0; i < run.folders.size() && i < run.folderPaths.size(); ++i) {
    if (run.folders[i] == identity) return run.folderPaths[i];
  }
  // "?" is given where identity is not among the run's folders.
  return "?";
}

// Makes journal the run made again, as a journal whose reversal does it:
// in each folder that undone keeps, the renames the other way round and in
// the reverse order. How far it got is found from the folders. In place,
// so that a redo never holds the journal twice.
template <typename Undone>
void MakeRedone(Journal& journal, Undone undone) {
  // Clearing reverses and arguments makes the journal read as an ordinary run, whose reversal
  // makes the renames again.
  journal.reverses.clear();
  journal.arguments.clear();
  journal.end.reset();
  journal.endDamaged = false;
  // Only the folders for which undone returns true are kept.
  std::erase_if(journal.folders, [&](const JournalFolder& folder) { return !undone(folder.identity); });
  // Invert turns each rename the other way and reverses their order, so undoing the journal redoes
  // the run.
  for (JournalFolder& folder : journal.folders) folder.renames.Invert();
}

// The states of the runs around base (see RunsAround), the run named by
// --undo RUN among them even where it never worked in base.
RunStates StatesAround(const StateDirectory& stateFolder, const FolderNow& base, const Journal* named,
                       History& baseHistory) {
  std::vector<RunFacts> facts =
      RunsAround(stateFolder, base, named ? named->folders : std::vector<JournalFolder>{}, baseHistory);
  // A named run that never worked in base is added alone. Its FolderNow has no birth time, so
  // AddRunsOf keeps it whatever its time.
  if (named && std::none_of(facts.begin(), facts.end(), [&](const RunFacts& run) { return run.id == named->id; })) {
    RunSummary summary;
    summary.journal = *named;
    History own;
    own.runs.push_back(std::move(summary));
    AddRunsOf(own, FolderNow{FolderIdentity{}, {}, std::nullopt}, facts);
  }
  return RunStates(std::move(facts));
}

// Without birth times, a folder made where a removed one was can have its
// inode number: a run none of whose entries is in base under any name was
// the other folder's, and --undo passes over it.
UndoChoice PassOtherFoldersRuns(const StateDirectory& stateFolder, PosixFileSystem& base, const FolderNow& baseNow,
                                RunStates& states, UndoChoice choice) {
  std::unordered_set<std::uint64_t> inodesHere;
  // Entry ids must be kept before the listing, or TakeListedEntryIds has no inodes to give.
  base.KeepEntryIds(true);
  // Where the path is unknown or the listing fails, inodesHere stays empty and the loop passes
  // over no run.
  if (base.FolderPath() && base.ListEntries()) {
    for (const std::uint64_t inode : base.TakeListedEntryIds()) inodesHere.insert(inode);
  }
  std::vector<RunFacts> kept = states.Runs();
  // Each pass drops the chosen run and chooses again. It ends when a run has an entry here, when
  // no run is left, or when the choice has no run.
  while (choice.run != nullptr && !inodesHere.empty() &&
         !HasEntryHere(stateFolder, choice.run->id, baseNow.identity, inodesHere)) {
    const std::string passed = choice.run->id;
    std::erase_if(kept, [&](const RunFacts& run) { return run.id == passed; });
    // The states are rebuilt from the shrinking copy, so later choices no longer see the runs
    // passed over.
    states = RunStates(kept);
    choice = states.ToUndo(baseNow.identity);
  }
  return choice;
}

// A journal of base that cannot be read and is newer than the run chosen:
// it may be the one that should have been chosen.
const UnreadableJournal* NewerUnreadable(const History& baseHistory, const FolderNow& base, const RunFacts& chosen) {
  for (const UnreadableJournal& problem : baseHistory.unreadable) {
    const std::optional<std::int64_t> time = TimeOfId(problem.id);
    // An unreadable journal whose id gives no time counts as newer than the chosen run.
    if (time && *time <= chosen.time) continue;
    // It counts as elsewhere only where its folders are known and none of them is base.
    const bool elsewhere =
        problem.folders && std::none_of(problem.folders->begin(), problem.folders->end(),
                                        [&](const JournalFolder& folder) { return folder.identity == base.identity; });
    if (!elsewhere) return &problem;
  }
  return nullptr;
}

// The text of a choice that --undo or --redo refuses, without "tesmar: ".
std::string RefusalText(const UndoChoice& choice, const RunStates& states, const Text& folderLabel,
                        std::string_view runId) {
  switch (choice.problem) {
    case UndoChoice::None:
      return {};
    case UndoChoice::NothingToUndo:
      return "no journaled run in '" + Shown(folderLabel) + "' is left to undo";
    case UndoChoice::UnknownRun:
      return "the run '" + std::string(runId) + "' did not work in '" + Shown(folderLabel) + "'";
    case UndoChoice::NotOrdinary:
      return "the run " + choice.run->id + " is " +
             (states.KindOf(*choice.run) == RunKind::Undo ? "an undo" : "a redo") +
             "; 'tesmar --redo' redoes the latest undo, 'tesmar --undo' undoes the latest run";
    case UndoChoice::AlreadyUndone:
      return "the run " + choice.run->id + " is undone already; 'tesmar --redo' redoes it";
    case UndoChoice::LaterRun:
      return "the run " + choice.other->id + " renamed in '" + ShownPath(FolderPathOf(*choice.other, choice.otherFolder)) +
             "' after the run " + choice.run->id + " and is not undone: undo it first";
    case UndoChoice::NothingToRedo:
      return "no undo in '" + Shown(folderLabel) + "' is left to redo";
    case UndoChoice::RedoOvertaken:
      return "nothing to redo in '" + Shown(folderLabel) + "': the run " + choice.other->id + " renamed in '" +
             ShownPath(FolderPathOf(*choice.other, choice.otherFolder)) + "' after the undo " + choice.run->id;
  }
  return {};
}

}  // namespace

int RunUndo(const CommandLine& line, const std::vector<std::string>& arguments, const char* argv0, Output& out,
            Output& err) {
  // This step refuses with a line on err, as OpenStateToRead does through Problems.
  const StateFolder state = StateFolderFromEnvironment();
  if (state.error) {
    err.Write("tesmar: " + state.error->message + "\n");
    return kRenameFailed;
  }
  std::variant<StateDirectory, JournalError> opened = StateDirectory::Open(state.path, false);
  if (const JournalError* error = std::get_if<JournalError>(&opened)) {
    err.Write("tesmar: " + error->message + "\n");
    return kRenameFailed;
  }
  const auto stateDirectory = std::make_shared<const StateDirectory>(std::move(std::get<StateDirectory>(opened)));
  std::deque<PosixFileSystem> systems;  // a deque never moves what it holds
  // Base is the deque's first element; the folders entered by path are appended after it.
  PosixFileSystem& base = systems.emplace_back(argv0);
  if (const int status = EnterRunFolder(line, base, err)) return status;
  const std::optional<FolderIdentity> baseIdentity = IdentityOf(base);
  if (!baseIdentity) {
    err.Write("tesmar: cannot tell the identity of the folder\n");
    return kNoDirectory;
  }
  const FolderNow baseNow{*baseIdentity, PathOf(base), BirthTimeOf(base.Descriptor())};
  // The label is -C's directory as decoded, or "." for the working directory.
  const Text baseLabel = line.directoryGiven ? DecodeName(line.directory) : Text(u".");

  // A run named by its id is read first: a run still running is said so,
  // before the folder's lock would only say that it is busy.
  std::optional<LoadedJournal> named;
  if (!line.undoRun.empty()) {
    named = LoadJournal(*stateDirectory, line.undoRun);
    if (named->error || !named->journal) {
      err.Write("tesmar: " +
                (named->error ? named->error->message : "cannot read the run '" + line.undoRun + "'") + "\n");
      return kRenameFailed;
    }
    if (named->live) {
      err.Write("tesmar: the run " + line.undoRun + " is still running; undo it when it has ended\n");
      return kRenameFailed;
    }
  }

  // The run is chosen under the folder's lock, so that two undos never
  // take the same one.
  PosixRunJournal undoJournal(stateDirectory, arguments);
  // A dry run takes no lock.
  if (!line.dryRun) {
    if (const std::string problem = undoJournal.LockFolder(base, baseLabel); !problem.empty()) {
      err.Write("tesmar: " + problem + "\n");
      return kRenameFailed;
    }
  }

  History baseHistory;
  RunStates states = StatesAround(*stateDirectory, baseNow, named ? &*named->journal : nullptr, baseHistory);
  // A redo is chosen for base, an undo of a named run by its id, and any other undo by base's
  // identity.
  UndoChoice choice = line.redo ? states.ToRedo(baseNow.identity)
                      : named  ? states.ToUndo(named->journal->id)
                               : states.ToUndo(baseNow.identity);
  // Runs are passed over only for an unnamed undo in a folder whose birth time is unknown.
  if (!line.redo && !named && !baseNow.born) choice = PassOtherFoldersRuns(*stateDirectory, base, baseNow, states, choice);
  if (choice.problem != UndoChoice::None) {
    // A journal that cannot be read may be the run asked for.
    if (choice.problem == UndoChoice::NothingToUndo || choice.problem == UndoChoice::NothingToRedo) {
      for (const UnreadableJournal& problem : baseHistory.unreadable) err.Write("tesmar: " + problem.error.message + "\n");
    }
    err.Write("tesmar: " + RefusalText(choice, states, baseLabel, line.undoRun) + "\n");
    return kRenameFailed;
  }
  // Even with a run chosen, a newer journal that cannot be read refuses the run, since it may be
  // the one that should be reversed first.
  if (const UnreadableJournal* newer = NewerUnreadable(baseHistory, baseNow, *choice.run)) {
    err.Write("tesmar: " + newer->error.message + "\n");
    err.Write("tesmar: that journal is newer than the run " + choice.run->id + " and may be of '" +
              Shown(baseLabel) + "'; nothing was " + (line.redo ? "redone" : "undone") +
              " (move it out of the journal folder to go on without it)\n");
    return kRenameFailed;
  }

  // An undo plans from the run's journal. A redo makes the run's renames
  // again, planned from the same journal the other way round: the undos
  // since (one killed part-way and the one that finished it) may each have
  // reversed a part.
  const std::string id = choice.run->id;
  // For a redo, the journal loaded is RootOf the chosen undo; id stays the undo's own.
  const std::string sourceId = line.redo ? std::string(states.RootOf(*choice.run)) : id;
  LoadedJournal loaded =
      named && named->journal->id == sourceId ? std::move(*named) : LoadJournal(*stateDirectory, sourceId);
  if (loaded.error || !loaded.journal) {
    err.Write("tesmar: " + (loaded.error ? loaded.error->message : "cannot read the run '" + sourceId + "'") + "\n");
    return kRenameFailed;
  }
  if (loaded.live) {
    err.Write("tesmar: the run " + sourceId + " is still running; undo it when it has ended\n");
    return kRenameFailed;
  }
  if (line.redo) {
    const RunFacts* root = states.Find(sourceId);
    MakeRedone(*loaded.journal, [&](const FolderIdentity& identity) {
      // Folders where the root run still stands Done or Redone are dropped, so that only what was
      // undone is redone. Without the root's facts, each folder counts as Undone and is kept.
      const FolderState folderState = root != nullptr ? states.StateIn(*root, identity) : FolderState::Undone;
      return folderState != FolderState::Done && folderState != FolderState::Redone;
    });
  }
  Journal& journal = *loaded.journal;

  std::vector<Folder> folders;
  std::vector<std::pair<std::string, std::string>> problems;
  for (std::size_t i = 0; i < journal.folders.size(); ++i) {
    JournalFolder& recorded = journal.folders[i];
    PosixFileSystem* fileSystem = nullptr;
    Text label;
    Text prefix;
    // The same judgement as EnterRecordedFolder, with the problem text built here and a folder not
    // found keeping no renames.
    if (JudgeRunFolder(recorded.identity, baseNow.identity, baseNow.born, journal.time) == RunFolderVerdict::Same) {
      fileSystem = &base;
      label = baseLabel;
    } else {
      // Another folder of the run, or this one under a new identity (a
      // remounted file system): by its recorded path, and only when what
      // stands there now is the run's folder.
      PosixFileSystem& other = systems.emplace_back(argv0);
      const int error = other.Enter(recorded.path);
      const RunFolderVerdict verdict = error == 0 ? JudgeOpenRunFolder(other.Descriptor(), recorded.identity, journal.time)
                                                  : RunFolderVerdict::NotFound;
      const std::optional<FolderIdentity> otherIdentity = error == 0 ? IdentityOf(other) : std::nullopt;
      if (verdict != RunFolderVerdict::NotFound && otherIdentity && *otherIdentity == baseNow.identity) {
        // The folder the undo works in, reached by its path: one descriptor of it.
        systems.pop_back();
        fileSystem = &base;
        label = baseLabel;
      } else if (verdict != RunFolderVerdict::NotFound) {
        fileSystem = &other;
        label = DecodeName(recorded.path);
        if (recorded.path != baseNow.path) prefix = DecodeName(recorded.path + "/");
      } else {
        problems.emplace_back("folder-not-found",
                              "the directory '" + ShownPath(recorded.path) + "' of the run " +
                                  (error != 0 && error != ENOENT
                                       ? std::string("cannot be entered: ") + std::strerror(error) + "; "
                                       : std::string("is not found; ")) +
                                  "left alone");
        systems.pop_back();
        // A folder that cannot be entered loses its renames and gets no Folder; its problem is
        // carried by the first Folder.
        recorded.renames.clear();
        continue;
      }
    }
    PosixFolderView view(fileSystem->Descriptor());
    // The recovery is planned for folder i of the journal, looked at through this folder's
    // descriptor.
    RecoveryPlan recovery = PlanRecovery(journal, i, view);
    std::vector<std::pair<std::string, std::string>> folderProblems;
    for (const LeftAlone& entry : recovery.leftAlone) {
      // Only ChangedSinceRun has its own code; the other reasons are all "undecided".
      folderProblems.emplace_back(entry.reason == LeftAloneReason::ChangedSinceRun ? "changed-since-run" : "undecided",
                                  "'" + Shown(prefix) + Shown(DecodeName(entry.newName)) + "' -> '" + Shown(prefix) +
                                      Shown(DecodeName(entry.oldName)) + "': " + LeftAloneText(entry.reason) +
                                      "; left alone");
    }
    if (!line.dryRun) {
      // Fixups are applied only outside a dry run. A failing fixup becomes the folder's problem,
      // and the run goes on.
      for (const Fixup& fixup : recovery.fixups) {
        if (const std::optional<JournalError> error = ApplyFixup(fileSystem->Descriptor(), fixup)) {
          folderProblems.emplace_back("fixup", error->message);
        }
      }
    }
    // Only the plan lives on to the renames: the folder's renames and its
    // recovery are let go of before the next folder is planned.
    std::vector<PlannedRename> reverse = TakeReversePlan(recovery, recorded.renames);
    recovery = RecoveryPlan();
    fileSystem->AllowReplaceRace(line.allowReplaceRace);
    // The plan carries each entry's number from the journal: the listing
    // need not keep one for each of its names.
    fileSystem->KeepEntryIds(false);
    Folder& folder = folders.emplace_back();
    folder.fileSystem = fileSystem;
    folder.label = label;
    folder.shownPrefix = prefix;
    folder.givenPlan = std::move(reverse);
    folder.problems = std::move(folderProblems);
  }
  // With no folder entered, the problems go to err and the undo fails.
  if (folders.empty()) {
    for (const auto& [code, message] : problems) err.Write("tesmar: " + message + "\n");
    return kRenameFailed;
  }
  // The problems of the folders left out go before the first folder's own, so they are said with
  // its run.
  folders.front().problems.insert(folders.front().problems.begin(), problems.begin(), problems.end());

  // For a redo, id is the chosen undo's, so the new journal reverses that undo rather than the
  // root run.
  undoJournal.Reverses(id);
  return RunFolders(line, folders, out, err, &undoJournal);
}

int RunHistory(const CommandLine& line, const char* argv0, Output& out, Output& err) {
  const StateFolder state = StateFolderFromEnvironment();
  if (state.error) {
    err.Write("tesmar: " + state.error->message + "\n");
    return kRenameFailed;
  }
  std::variant<StateDirectory, JournalError> opened = StateDirectory::Open(state.path, false);
  if (const JournalError* error = std::get_if<JournalError>(&opened)) {
    err.Write("tesmar: " + error->message + "\n");
    return kRenameFailed;
  }
  // The reference points into opened, which lives to the end of the function.
  const StateDirectory& stateDirectory = std::get<StateDirectory>(opened);
  PosixFileSystem base(argv0);
  if (const int status = EnterRunFolder(line, base, err)) return status;
  const std::optional<FolderIdentity> identity = IdentityOf(base);
  if (!identity) {
    err.Write("tesmar: cannot tell the identity of the folder\n");
    return kNoDirectory;
  }
  const FolderNow baseNow{*identity, PathOf(base), BirthTimeOf(base.Descriptor())};
  History history;
  const RunStates states(RunsAround(stateDirectory, baseNow, {}, history));
  std::string text;
  for (const RunSummary& run : history.runs) {
    const Journal& journal = run.journal;
    const RunFacts* facts = states.Find(journal.id);
    if (facts == nullptr) continue;  // from before the folder was made
    const RunKind kind = states.KindOf(*facts);
    const RunState runState = states.StateOf(*facts);
    const std::uint64_t planned = journal.RenameCount();
    // Where there is no end record, made is set to planned, but the text reads it only where an
    // end record exists.
    const std::uint64_t made = journal.end ? journal.end->made : planned;
    // What a redo redoes is the run its undo undid.
    const RunFacts* undone = states.Find(journal.reverses);
    const std::string& redoes = kind == RunKind::Redo && undone != nullptr ? undone->reverses : journal.reverses;
    if (line.json) {
      nlohmann::ordered_json record;
      record["status"] = "run";
      record["id"] = journal.id;
      record["time"] = TimeText(journal.time);
      record["kind"] = kind == RunKind::Ordinary ? "run" : kind == RunKind::Undo ? "undo" : "redo";
      record["state"] = RunStateText(runState);
      record["outcome"] = OutcomeText(run);
      record["planned"] = planned;
      if (journal.end) record["renamed"] = journal.end->made;
      record["undone"] = kind == RunKind::Ordinary ? runState == RunState::Undone : run.undone;
      if (!journal.reverses.empty()) record["undoes"] = journal.reverses;
      if (kind == RunKind::Redo) record["redoes"] = redoes;
      record["arguments"] = journal.arguments;
      // The record is dumped on one line with non-ASCII characters kept as they are; invalid UTF-8
      // is replaced instead of throwing.
      text += record.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
      continue;
    }
    text += journal.id + "  " + TimeText(journal.time) + "  " + OutcomeText(run) + ", ";
    // For example, an end record with 2 made of 3 planned gives "2 of 3 renames"; no end record
    // and 1 planned gives "1 rename planned".
    text += journal.end ? std::to_string(made) + " of " + std::to_string(planned) + (planned == 1 ? " rename" : " renames")
                        : std::to_string(planned) + (planned == 1 ? " rename planned" : " renames planned");
    // As in the JSON record, the state is added only for ordinary runs that are not Done, not
    // Running and not an Interrupted run lacking an end record.
    if (kind == RunKind::Ordinary && runState != RunState::Done && runState != RunState::Running &&
        !(runState == RunState::Interrupted && !journal.end)) {
      text += ", " + std::string(RunStateText(runState));
    }
    if (kind == RunKind::Undo) text += ", undoes " + journal.reverses;
    if (kind == RunKind::Redo) text += ", redoes " + redoes;
    text += "  " + CommandOf(journal.arguments) + "\n";
  }
  for (const UnreadableJournal& problem : history.unreadable) err.Write("tesmar: " + problem.error.message + "\n");
  for (const JournalError& foreign : history.foreign) err.Write("tesmar: " + foreign.message + "\n");
  // A journal folder that cannot be listed is no empty history; a damaged
  // journal in it is named, and the others listed.
  if (history.runs.empty() &&
      std::any_of(history.unreadable.begin(), history.unreadable.end(),
                  [](const UnreadableJournal& problem) { return problem.id.empty(); })) {
    return kRenameFailed;
  }
  // With JSON, an empty history writes nothing.
  if (history.runs.empty() && !line.json) text = "no journaled run in this folder\n";
  if (const int error = out.Write(text)) {
    // The write failure goes to err, since out is the output that failed.
    err.Write(std::string("tesmar: cannot write the output: ") + std::strerror(error) + "\n");
    return kRenameFailed;
  }
  return kDone;
}

}  // namespace tesmar::cli
