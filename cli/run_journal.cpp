/*
 * Implements the run journal for folders on a PosixFileSystem, plus the two commands that read
 * journals, --undo and --history. PosixRunJournal opens its state folder lazily through State,
 * which every other method calls, so whichever comes first opens it and a failed open is retried
 * on the next call. It locks folders in device/inode order, writes a start record listing each
 * folder and its planned renames, and writes an end record from the count of renames made. RunUndo
 * picks a run, plans a recovery for each recorded folder, and hands the reversed plans to
 * RunFolders under a fresh journal that names the reversed run. RunHistory prints the folder's
 * runs as text lines or JSON records.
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

#include "recovery.h"
#include "recovery_posix.h"
#include "tesmar/name_encoding.h"
#include "tesmar/posix_file_system.h"

namespace tesmar::cli {

// An empty shownPath stands for the working directory, which has no path of its own to show, so it
// gets its own wording.
std::string EnterFailure(const std::string& shownPath, int error) {
  if (shownPath.empty()) return std::string("tesmar: cannot open the working directory: ") + std::strerror(error) + "\n";
  return "tesmar: cannot enter the directory '" + shownPath + "': " + std::strerror(error) + "\n";
}

// With -C and an empty directory, ENOENT is chosen without calling Enter. Without -C, Enter gets
// an empty string. The name is passed through Shown(DecodeName(...)) so that control bytes in it
// cannot reach the terminal.
int EnterRunFolder(const CommandLine& line, PosixFileSystem& fileSystem, Output& err) {
  const int error = line.directoryGiven && line.directory.empty()
                        ? ENOENT
                        : fileSystem.Enter(line.directoryGiven ? line.directory : std::string());
  if (error == 0) return 0;
  err.Write(EnterFailure(line.directoryGiven ? Shown(DecodeName(line.directory)) : std::string(), error));
  return kNoDirectory;
}

namespace {

// Appended only to failures that the user can get round by running without a journal: not to
// untrusted state folders, and not to busy locks.
constexpr const char* kNoJournalHint = " (--no-journal renames without one)";

// Null for a folder backed by any other FileSystem; the callers either skip such folders or fail
// on them.
PosixFileSystem* PosixOf(const Folder& folder) { return dynamic_cast<PosixFileSystem*>(folder.fileSystem); }

// Widens the device and inode numbers to 64 bits so that identities from different platforms
// compare the same way; nullopt when the file system cannot tell them.
std::optional<FolderIdentity> IdentityOf(PosixFileSystem& fileSystem) {
  const std::optional<PosixFileSystem::Identity> identity = fileSystem.FolderIdentity();
  if (!identity) return std::nullopt;
  return FolderIdentity{static_cast<std::uint64_t>(identity->device), static_cast<std::uint64_t>(identity->inode)};
}

// The folder's path as the file system knows it, in bytes.
std::string PathOf(FileSystem& fileSystem) {
  // Falls back to "." when the current directory is unknown. Raw bytes are used where the name
  // encodes back to them, otherwise UTF-8, where units with no byte form become U+FFFD.
  const std::optional<Text> directory = fileSystem.CurrentDirectory();
  if (!directory) return ".";
  std::optional<std::string> bytes = EncodeName(*directory);
  return bytes ? std::move(*bytes) : Utf8(*directory);
}

// Produces a word a POSIX shell would read back unchanged. Arguments made only of letters, digits
// and -_.,/=:+@% stay bare. Any other argument is single-quoted, with each ' written as '\'', so
// it's becomes 'it'\''s' and an empty argument becomes ''. Shown then escapes control bytes.
std::string Quoted(const std::string& argument) {
  const bool plain = !argument.empty() && std::all_of(argument.begin(), argument.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("-_.,/=:+@%", c) != nullptr;
  });
  if (plain) return Shown(DecodeName(argument));
  std::string quoted = "'";
  for (const char c : argument) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return Shown(DecodeName(quoted + "'"));
}

// Rebuilds the journaled command for the history line, always beginning with "tesmar".
std::string CommandOf(const std::vector<std::string>& arguments) {
  std::string command = "tesmar";
  for (const std::string& argument : arguments) command += " " + Quoted(argument);
  return command;
}

// Division truncates the nanoseconds to whole seconds. The format writes 19 characters, which fits
// the 32-byte buffer with its terminator.
std::string TimeText(std::int64_t nanoseconds) {
  const std::time_t seconds = static_cast<std::time_t>(nanoseconds / 1000000000);
  std::tm local {};
  localtime_r(&seconds, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

// A live run is reported first, even if an end record exists. A journal with no end record counts
// as interrupted. failedIndex is zero-based, so failedIndex 0 is shown as "failed at rename 1".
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
  // Reached only for an outcome value outside the three cases.
  return "ended";
}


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

}  // namespace

// With records false, the journal only locks. State then reports no missing folder, Record and End
// do nothing, and Notices returns only queued notices.
PosixRunJournal::PosixRunJournal(std::string statePath, std::vector<std::string> arguments, std::string reverses,
                                 bool records)
    : statePath_(std::move(statePath)), arguments_(std::move(arguments)), reverses_(std::move(reverses)),
      records_(records) {}

PosixRunJournal::PosixRunJournal(std::string statePath, std::vector<std::string> arguments, std::string reverses)
    : PosixRunJournal(std::move(statePath), std::move(arguments), std::move(reverses), true) {}

// stateTried_ is set only when the given folder exists. Otherwise State reopens it by its path,
// or, for a null state, finds an empty path and returns null with a problem.
PosixRunJournal::PosixRunJournal(std::shared_ptr<const StateDirectory> state, std::vector<std::string> arguments,
                                 std::string reverses)
    : PosixRunJournal(state ? state->Path() : std::string(), std::move(arguments), std::move(reverses), true) {
  state_ = std::move(state);
  stateTried_ = state_ != nullptr && state_->Exists();
}

std::unique_ptr<PosixRunJournal> PosixRunJournal::LockOnly(std::string statePath) {
  return std::unique_ptr<PosixRunJournal>(new PosixRunJournal(std::move(statePath), {}, {}, false));
}

// Opens the state folder at most once per success. When records_ is set, an open failure resets
// stateTried_ so that a later call tries again; without records_, the failure is silent and the
// run locks without a state folder. An untrusted folder gets no --no-journal hint. The problem is
// only filled in, never overwritten, so the first reason given is the one kept.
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
        problem = error.untrusted ? error.message + "; nothing was renamed"
                                  : error.message + "; nothing was renamed" + kNoJournalHint;
        stateTried_ = false;
      }
    }
  }
  if (state_ && state_->Exists()) return state_.get();
  // A run that journals never goes on without its folder.
  if (records_ && problem.empty()) problem = "cannot find a folder for the journal; nothing was renamed" + std::string(kNoJournalHint);
  return nullptr;
}

// An identity already held returns success at once, so each folder is locked once even across
// several Lock and LockFolder calls. A journaling run needs the state folder, while a lock-only
// run may pass a null state. The lock is emplaced first and popped on failure, so locks_ holds
// only taken locks; a deque keeps earlier locks from moving. Busy errors get no "nothing was
// renamed" suffix.
std::string PosixRunJournal::TakeLock(int folderFd, FolderIdentity identity, const Text& label) {
  if (std::find(held_.begin(), held_.end(), identity) != held_.end()) return {};
  std::string problem;
  const StateDirectory* state = State(problem);
  if (records_ && state == nullptr) return problem;
  if (const std::optional<JournalError> error = locks_.emplace_back().Take(folderFd, identity, Shown(label), state)) {
    locks_.pop_back();
    return error->busy ? error->message : error->message + "; nothing was renamed";
  }
  held_.push_back(identity);
  return {};
}

// Locks the current folder of one file system. Without an identity there is nothing to lock by, so
// that is reported instead.
std::string PosixRunJournal::LockFolder(PosixFileSystem& fileSystem, const Text& label) {
  const std::optional<FolderIdentity> identity = IdentityOf(fileSystem);
  if (!identity) return "cannot tell the identity of the directory '" + Shown(label) + "'";
  return TakeLock(fileSystem.Descriptor(), *identity, label);
}

// Moves out the notices queued by Lock and then clears the vector, since a moved-from vector is
// only valid, not empty. Undo runs and lock-only journals report no history. Folders without a
// POSIX file system or an identity are skipped, and lookedFolders stays parallel to looked, so
// histories[f] is read as belonging to lookedFolders[f].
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
    PosixFileSystem* fileSystem = PosixOf(folder);
    if (fileSystem == nullptr) continue;
    const std::optional<FolderIdentity> identity = IdentityOf(*fileSystem);
    if (!identity) continue;
    looked.emplace_back(*identity, PathOf(*fileSystem));
    lookedFolders.push_back(&folder);
  }
  const std::vector<History> histories = ListHistories(*state, looked);
  for (std::size_t f = 0; f < histories.size(); ++f) {
    // Foreign journals are taken from the first history only, so each one is reported once,
    // however many folders the run has.
    if (f == 0) {
      for (const JournalError& foreign : histories[f].foreign) notices.emplace_back("foreign-journal", foreign.message);
    }
    for (const RunSummary& run : histories[f].runs) {
      // Only runs that were interrupted and not yet undone are worth pointing at --undo.
      if (!run.interrupted || run.undone) continue;
      notices.emplace_back("interrupted-run", "an interrupted run (" + run.journal.id + ") was found in '" +
                                                  Shown(lookedFolders[f]->label) + "'; 'tesmar --undo' reverts what it did");
    }
  }
  return notices;
}

// Old journals are removed before any lock is taken. Removing one that was younger than 30 days
// only to stay under the size limit is queued as a notice for the next Notices call.
std::string PosixRunJournal::Lock(const std::vector<Folder>& folders) {
  if (records_) {
    std::string problem;
    const StateDirectory* state = State(problem);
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
    // Every folder must have an identity before any lock is taken. One without an identity fails
    // the whole run, so no folder ends up partly locked by this loop.
    if (!identity) return "cannot tell the identity of the directory '" + Shown(folder.label) + "'";
    byIdentity.emplace_back(*identity, fileSystem->Descriptor(), &folder);
  }
  // Sorting by device, then inode, gives each run the same lock order. Locks taken before a
  // failing one stay in locks_.
  std::sort(byIdentity.begin(), byIdentity.end(), [](const auto& a, const auto& b) {
    return std::tie(std::get<0>(a).device, std::get<0>(a).inode) < std::tie(std::get<0>(b).device, std::get<0>(b).inode);
  });
  for (const auto& [identity, fd, folder] : byIdentity) {
    if (std::string problem = TakeLock(fd, identity, folder->label); !problem.empty()) return problem;
  }
  return {};
}

// Writes Begin, then for each folder its path, identity and planned renames, then Seal; folders[f]
// and orders[f] must match. total_ adds up the planned renames so that End can tell a short run.
// The first error message is returned; an empty string means the journal is sealed.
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
    PosixFileSystem* fileSystem = PosixOf(*folders[f]);
    const std::optional<FolderIdentity> identity = fileSystem ? IdentityOf(*fileSystem) : std::nullopt;
    if (!identity) return "cannot tell the identity of the directory '" + Shown(folders[f]->label) + "'";
    writer_.AddFolder(PathOf(*fileSystem), *identity);
    for (const PlannedRename& rename : *orders[f]) writer_.AddRename(rename.oldName, rename.newName, rename.entryId);
    total_ += orders[f]->size();
  }
  if (const std::optional<JournalError> error = writer_.Seal()) return error->message;
  return {};
}

// A failed index takes precedence over a signal. Otherwise, when made is below total_, the run
// stopped at an output write. For example, with total_ 5 and made 3, failedIndex becomes 3, which
// the history shows as "failed at rename 4". With none of these, RunEnd keeps its default outcome.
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

namespace {

// Whether any entry that the run renamed in the folder of identity is in it
// now, by inode number; also where the numbers cannot tell.
bool HasEntryHere(const StateDirectory& stateFolder, const std::string& id, const FolderIdentity& identity,
                  const std::unordered_set<std::uint64_t>& inodesHere) {
  // Answers true whenever it cannot rule the run out: an unreadable journal, or inode numbers that
  // InodesUnstable says cannot be relied on. That way such a run is still offered for undo.
  const LoadedJournal loaded = LoadJournal(stateFolder, id);
  if (!loaded.journal) return true;  // its problem is told when it is undone
  for (const JournalFolder& folder : loaded.journal->folders) {
    if (!(folder.identity == identity)) continue;
    if (InodesUnstable(folder, identity)) return true;
    for (const JournalRename& rename : folder.renames) {
      if (inodesHere.count(rename.inode) != 0) return true;
    }
  }
  return false;
}

}  // namespace

// Undoes one run: the run named with the command, or else the newest candidate in the folder. All
// of the run's recorded folders are reversed through RunFolders as a new journaled run. Every
// failure before RunFolders writes a line to err and returns kRenameFailed, apart from a folder
// that cannot be entered, which returns kNoDirectory.
int RunUndo(const CommandLine& line, const std::vector<std::string>& arguments, const char* argv0, Output& out,
            Output& err) {
  const StateFolder state = StateFolderFromEnvironment();
  if (state.error) {
    err.Write("tesmar: " + state.error->message + "\n");
    return kRenameFailed;
  }
  // The state folder is opened with records false, so a missing or unusable one ends the undo
  // here.
  std::variant<StateDirectory, JournalError> opened = StateDirectory::Open(state.path, false);
  if (const JournalError* error = std::get_if<JournalError>(&opened)) {
    err.Write("tesmar: " + error->message + "\n");
    return kRenameFailed;
  }
  const auto stateDirectory = std::make_shared<const StateDirectory>(std::move(std::get<StateDirectory>(opened)));
  std::deque<PosixFileSystem> systems;  // a deque never moves what it holds
  PosixFileSystem& base = systems.emplace_back(argv0);
  if (const int status = EnterRunFolder(line, base, err)) return status;
  const std::optional<FolderIdentity> baseIdentity = IdentityOf(base);
  const std::string basePath = PathOf(base);
  // The label is "." when no -C was given.
  const Text baseLabel = line.directoryGiven ? DecodeName(line.directory) : Text(u".");

  std::string id = line.undoRun;
  if (id.empty()) {
    const History history =
        baseIdentity ? ListHistory(*stateDirectory, *baseIdentity, basePath) : History{};
    // A folder made where a removed one was can get its inode number back:
    // a run none of whose entries is in the folder under any name was the
    // other folder's.
    std::unordered_set<std::uint64_t> inodesHere;
    base.KeepEntryIds(true);
    if (const std::optional<Text> directory = base.CurrentDirectory(); directory && base.ListEntries(*directory)) {
      for (const std::uint64_t inode : base.TakeListedEntryIds()) inodesHere.insert(inode);
    }
    for (const RunSummary& run : history.runs) {
      if (run.undone || run.live) continue;
      // Runs matched by path are taken as they are. An empty inodesHere, from a listing that
      // failed or an empty folder, turns this filter off rather than rejecting every run.
      if (!run.matchedByPath && !inodesHere.empty() && !HasEntryHere(*stateDirectory, run.journal.id, *baseIdentity, inodesHere)) {
        continue;
      }
      id = run.journal.id;
      break;
    }
    if (id.empty()) {
      // A journal that cannot be read may be the run asked for.
      for (const UnreadableJournal& problem : history.unreadable) err.Write("tesmar: " + problem.error.message + "\n");
      err.Write("tesmar: no journaled run in '" + Shown(baseLabel) + "' is left to undo\n");
      return kRenameFailed;
    }
  }
  const LoadedJournal loaded = LoadJournal(*stateDirectory, id);
  if (loaded.error || !loaded.journal) {
    err.Write("tesmar: " + (loaded.error ? loaded.error->message : "cannot read the run '" + id + "'") + "\n");
    return kRenameFailed;
  }
  if (loaded.live) {
    err.Write("tesmar: the run " + id + " is still running; undo it when it has ended\n");
    return kRenameFailed;
  }
  const Journal& journal = *loaded.journal;

  std::vector<Folder> folders;
  std::vector<std::pair<std::string, std::string>> problems;
  // Each recorded folder is matched first to the base folder by identity, then entered by its
  // recorded path. A folder that cannot be entered becomes a problem, and its PosixFileSystem is
  // popped again so that systems holds only folders in use.
  for (std::size_t i = 0; i < journal.folders.size(); ++i) {
    const JournalFolder& recorded = journal.folders[i];
    PosixFileSystem* fileSystem = nullptr;
    Text label;
    Text prefix;
    if (baseIdentity && *baseIdentity == recorded.identity) {
      fileSystem = &base;
      label = baseLabel;
    } else {
      // Another folder of the run, or this one under a new identity (a
      // remounted file system): by its recorded path.
      PosixFileSystem& other = systems.emplace_back(argv0);
      if (const int error = other.Enter(recorded.path)) {
        problems.emplace_back("cannot-enter", "cannot enter the directory '" + ShownPath(recorded.path) +
                                                  "' of the run: " + std::strerror(error) +
                                                  "; its renames are left alone");
        systems.pop_back();
        continue;
      }
      fileSystem = &other;
      label = DecodeName(recorded.path);
      // A prefix is only set for folders other than the base, so their names show as path/name.
      if (recorded.path != basePath) prefix = DecodeName(recorded.path + "/");
    }
    PosixFolderView view(fileSystem->Descriptor());
    // Plans the recovery against the folder as it is now. Entries that the plan leaves alone are
    // reported, new name first, as "new -> old".
    const RecoveryPlan recovery = PlanRecovery(journal, i, view);
    std::vector<std::pair<std::string, std::string>> folderProblems;
    for (const LeftAlone& entry : recovery.leftAlone) {
      folderProblems.emplace_back(entry.reason == LeftAloneReason::ChangedSinceRun ? "changed-since-run" : "undecided",
                                  "'" + Shown(prefix) + Shown(DecodeName(entry.newName)) + "' -> '" + Shown(prefix) +
                                      Shown(DecodeName(entry.oldName)) + "': " + LeftAloneText(entry.reason) +
                                      "; left alone");
    }
    // In a dry run, fixups are only planned and never applied.
    if (!line.dryRun) {
      for (const Fixup& fixup : recovery.fixups) {
        if (const std::optional<JournalError> error = ApplyFixup(fileSystem->Descriptor(), fixup)) {
          folderProblems.emplace_back("fixup", error->message);
        }
      }
    }
    std::vector<PlannedRename> reverse = ReversePlan(recovery);
    // Gives each reversed rename the inode recorded for it, which relies on ReversePlan keeping
    // the order and count of recovery.reverse.
    for (std::size_t k = 0; k < reverse.size(); ++k) reverse[k].entryId = recovery.reverse[k].inode;
    fileSystem->AllowReplaceRace(line.allowReplaceRace);
    fileSystem->KeepEntryIds(true);
    Folder& folder = folders.emplace_back();
    folder.fileSystem = fileSystem;
    folder.label = label;
    folder.shownPrefix = prefix;
    folder.givenPlan = std::move(reverse);
    folder.problems = std::move(folderProblems);
  }
  // If no folder of the run can be used, every problem is printed and nothing is renamed.
  if (folders.empty()) {
    for (const auto& [code, message] : problems) err.Write("tesmar: " + message + "\n");
    return kRenameFailed;
  }
  // Problems with folders that were skipped are attached to the first folder, so that RunFolders
  // reports them together with the run.
  folders.front().problems.insert(folders.front().problems.begin(), problems.begin(), problems.end());

  // The undo journals itself, with reverses set to id, so its history line says which run it
  // undoes.
  PosixRunJournal undoJournal(stateDirectory, arguments, id);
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
  const StateDirectory& stateDirectory = std::get<StateDirectory>(opened);
  PosixFileSystem base(argv0);
  if (const int status = EnterRunFolder(line, base, err)) return status;
  // The history is looked up by identity, so a folder without one cannot be listed.
  const std::optional<FolderIdentity> identity = IdentityOf(base);
  if (!identity) {
    err.Write("tesmar: cannot tell the identity of the folder\n");
    return kNoDirectory;
  }
  const History history = ListHistory(stateDirectory, *identity, PathOf(base));
  std::string text;
  for (const RunSummary& run : history.runs) {
    const Journal& journal = run.journal;
    const std::uint64_t planned = journal.RenameCount();
    const std::uint64_t made = journal.end ? journal.end->made : planned;
    if (line.json) {
      nlohmann::ordered_json record;
      record["status"] = "run";
      record["id"] = journal.id;
      record["time"] = TimeText(journal.time);
      record["outcome"] = OutcomeText(run);
      record["planned"] = planned;
      if (journal.end) record["renamed"] = journal.end->made;
      record["undone"] = run.undone;
      if (!journal.reverses.empty()) record["undoes"] = journal.reverses;
      record["arguments"] = journal.arguments;
      // The replace error handler turns bytes that are not UTF-8 in ids or arguments into U+FFFD
      // instead of throwing.
      text += record.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
      continue;
    }
    text += journal.id + "  " + TimeText(journal.time) + "  " + OutcomeText(run) + ", ";
    // Shows "made of planned" when an end record exists, for example "3 of 5 renames", and
    // otherwise only the planned count.
    text += journal.end ? std::to_string(made) + " of " + std::to_string(planned) + (planned == 1 ? " rename" : " renames")
                        : std::to_string(planned) + (planned == 1 ? " rename planned" : " renames planned");
    if (run.undone) text += ", undone";
    if (!journal.reverses.empty()) text += ", undoes " + journal.reverses;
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
  // In JSON mode an empty history prints nothing, so the output stays a stream of records.
  if (history.runs.empty() && !line.json) text = "no journaled run in this folder\n";
  // The text is written in one call after the stderr messages, so a failed write is reported once.
  if (const int error = out.Write(text)) {
    err.Write(std::string("tesmar: cannot write the output: ") + std::strerror(error) + "\n");
    return kRenameFailed;
  }
  return kDone;
}

}  // namespace tesmar::cli
