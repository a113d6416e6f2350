#include "run_undo.h"

#include <algorithm>
#include <deque>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "format.h"
#include "journal.h"
#include "journal_history.h"
#include "journal_reading.h"
#include "language.h"
#include "posix_run_journal.h"
#include "recovery.h"
#include "recovery_posix.h"
#include "report.h"
#include "run_folder.h"
#include "run_history.h"
#include "run_id.h"
#include "run_states.h"
#include "shown.h"
#include "tesmar/name_encoding.h"
#include "tesmar/posix_file_system.h"

namespace tesmar::cli {

namespace {

std::string LeftAloneText(LeftAloneReason reason) {
  switch (reason) {
    case LeftAloneReason::ChangedSinceRun:
      return Translated("changed since the run");
    case LeftAloneReason::CannotDecide:
      return Translated("the folder does not tell whether the run renamed it");
    case LeftAloneReason::CannotLook:
      return Translated("the folder cannot be looked at");
  }
  return Translated("left alone");
}


// Whether any entry that the run renamed in the folder of identity is in it
// now, by inode number; also where the numbers cannot tell.
bool HasEntryHere(const StateDirectory& stateFolder, const std::string& id, const FolderIdentity& identity,
                  const std::unordered_set<std::uint64_t>& inodesHere) {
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

std::string FolderPathOf(const RunFacts& run, const FolderIdentity& identity) {
  for (std::size_t i = 0; i < run.folders.size() && i < run.folderPaths.size(); ++i) {
    if (run.folders[i] == identity) return run.folderPaths[i];
  }
  return "?";
}

// Makes journal the run made again, as a journal whose reversal does it:
// in each folder that undone keeps, the renames the other way round and in
// the reverse order. How far it got is found from the folders. In place,
// so that a redo never holds the journal twice.
template <typename Undone>
void MakeRedone(Journal& journal, Undone undone) {
  journal.reverses.clear();
  journal.arguments.clear();
  journal.end.reset();
  journal.endDamaged = false;
  std::erase_if(journal.folders, [&](const JournalFolder& folder) { return !undone(folder.identity); });
  for (JournalFolder& folder : journal.folders) folder.renames.Invert();
}

// The states of the runs around base (see RunsAround), the run named by
// --undo RUN among them even where it never worked in base.
RunStates StatesAround(const StateDirectory& stateFolder, const FolderNow& base, const Journal* named,
                       History& baseHistory) {
  std::vector<RunFacts> facts =
      RunsAround(stateFolder, base, named ? named->folders : std::vector<JournalFolder>{}, baseHistory);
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
  base.KeepEntryIds(true);
  if (base.FolderPath() && base.ListEntries()) {
    for (const std::uint64_t inode : base.TakeListedEntryIds()) inodesHere.insert(inode);
  }
  std::vector<RunFacts> kept = states.Runs();
  while (choice.run != nullptr && !inodesHere.empty() &&
         !HasEntryHere(stateFolder, choice.run->id, baseNow.identity, inodesHere)) {
    const std::string passed = choice.run->id;
    std::erase_if(kept, [&](const RunFacts& run) { return run.id == passed; });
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
    if (time && *time <= chosen.time) continue;
    const bool elsewhere =
        problem.folders && std::none_of(problem.folders->begin(), problem.folders->end(),
                                        [&](const JournalFolder& folder) { return folder.identity == base.identity; });
    if (!elsewhere) return &problem;
  }
  return nullptr;
}

// The code of a choice that --undo or --redo refuses, for --json.
std::string_view RefusalCode(UndoChoice::Problem problem) {
  switch (problem) {
    case UndoChoice::None:
      break;
    case UndoChoice::NothingToUndo:
      return "nothing-to-undo";
    case UndoChoice::UnknownRun:
      return "unknown-run";
    case UndoChoice::NotOrdinary:
      return "undo-or-redo";
    case UndoChoice::AlreadyUndone:
      return "already-undone";
    case UndoChoice::LaterRun:
      return "later-run";
    case UndoChoice::NothingToRedo:
      return "nothing-to-redo";
    case UndoChoice::RedoOvertaken:
      return "redo-overtaken";
  }
  return "refused";
}

// The text of a choice that --undo or --redo refuses, without "tesmar: ".
std::string RefusalText(const UndoChoice& choice, const RunStates& states, const Text& folderLabel,
                        std::string_view runId) {
  switch (choice.problem) {
    case UndoChoice::None:
      return {};
    case UndoChoice::NothingToUndo:
      return Format(Translated("no journaled run in '%1' is left to undo"), {Shown(folderLabel, Quotes::Around)});
    case UndoChoice::UnknownRun:
      return Format(Translated("the run '%1' did not work in '%2'"), {runId, Shown(folderLabel, Quotes::Around)});
    case UndoChoice::NotOrdinary:
      return Format(states.KindOf(*choice.run) == RunKind::Undo
                        ? "the run %1 is an undo; 'tesmar --redo' redoes the latest undo, 'tesmar --undo' undoes "
                          "the latest run"
                        : "the run %1 is a redo; 'tesmar --redo' redoes the latest undo, 'tesmar --undo' undoes "
                          "the latest run",
                    {choice.run->id});
    case UndoChoice::AlreadyUndone:
      return Format(Translated("the run %1 is undone already; 'tesmar --redo' redoes it"), {choice.run->id});
    case UndoChoice::LaterRun:
      return Format(Translated("the run %1 renamed in '%2' after the run %3 and is not undone: undo it first"),
                    {choice.other->id, ShownPath(FolderPathOf(*choice.other, choice.otherFolder)), choice.run->id});
    case UndoChoice::NothingToRedo:
      return Format(Translated("no undo in '%1' is left to redo"), {Shown(folderLabel, Quotes::Around)});
    case UndoChoice::RedoOvertaken:
      return Format(Translated("nothing to redo in '%1': the run %2 renamed in '%3' after the undo %4"),
                    {Shown(folderLabel, Quotes::Around), choice.other->id,
                     ShownPath(FolderPathOf(*choice.other, choice.otherFolder)), choice.run->id});
  }
  return {};
}

// Says why choice cannot be reversed, if it cannot: true after saying it.
bool SaidRefusal(const CommandLine& line, const UndoChoice& choice, const RunStates& states,
                 const History& baseHistory, const FolderNow& baseNow, const Text& baseLabel, Problems& problems) {
  if (choice.problem != UndoChoice::None) {
    // A journal that cannot be read may be the run asked for.
    if (choice.problem == UndoChoice::NothingToUndo || choice.problem == UndoChoice::NothingToRedo) {
      for (const UnreadableJournal& unreadable : baseHistory.unreadable) {
        problems.Say("unreadable-journal", unreadable.error.message);
      }
    }
    problems.Say(RefusalCode(choice.problem), RefusalText(choice, states, baseLabel, line.undoRun));
    return true;
  }
  if (const UnreadableJournal* newer = NewerUnreadable(baseHistory, baseNow, *choice.run)) {
    problems.Say("unreadable-journal", newer->error.message);
    problems.Say("newer-journal",
                 Format(line.redo ? Translated("that journal is newer than the run %1 and may be of '%2'; nothing was redone "
                                               "(move it out of the journal folder to go on without it)")
                                  : Translated("that journal is newer than the run %1 and may be of '%2'; nothing was undone "
                                               "(move it out of the journal folder to go on without it)"),
                        {choice.run->id, Shown(baseLabel, Quotes::Around)}));
    return true;
  }
  return false;
}

// Whether the journal of the run id, as loaded, can be reversed; else says
// why not.
bool Reversible(const LoadedJournal& loaded, const std::string& id, Problems& problems) {
  if (loaded.error || !loaded.journal) {
    problems.Say("unreadable-journal",
                 loaded.error ? loaded.error->message : Format(Translated("cannot read the run '%1'"), {id}));
    return false;
  }
  if (loaded.live) {
    problems.Say("running", Format(Translated("the run %1 is still running; undo it when it has ended"), {id}));
    return false;
  }
  return true;
}

// The folder of the undo, entered by fileSystem: its plan, the undo of the
// journal's folder i, with what it leaves alone as its problems.
Folder UndoFolder(const CommandLine& line, Journal& journal, std::size_t i, const EnteredRunFolder& entered) {
  PosixFileSystem* fileSystem = entered.fileSystem;
  const Text& prefix = entered.shownPrefix;
  PosixFolderView view(fileSystem->Descriptor());
  RecoveryPlan recovery = PlanRecovery(journal, i, view);
  std::vector<std::pair<std::string, std::string>> folderProblems;
  for (const LeftAlone& entry : recovery.leftAlone) {
    folderProblems.emplace_back(entry.reason == LeftAloneReason::ChangedSinceRun ? "changed-since-run" : "undecided",
                                Format(Translated("'%1%2' -> '%1%3': %4; left alone"),
                                       {Shown(prefix, Quotes::Around), ShownPath(entry.newName),
                                        ShownPath(entry.oldName), LeftAloneText(entry.reason)}));
  }
  if (!line.dryRun) {
    for (const Fixup& fixup : recovery.fixups) {
      if (const std::optional<JournalError> error = ApplyFixup(fileSystem->Descriptor(), fixup)) {
        folderProblems.emplace_back("fixup", error->message);
      }
    }
  }
  // Only the plan lives on to the renames: the folder's renames and its
  // recovery are let go of before the next folder is planned.
  std::vector<PlannedRename> reverse = TakeReversePlan(recovery, journal.folders[i].renames);
  recovery = RecoveryPlan();
  fileSystem->AllowReplaceRace(line.allowReplaceRace);
  // The plan carries each entry's number from the journal: the listing
  // need not keep one for each of its names.
  fileSystem->KeepEntryIds(false);
  Folder folder = RunFolderOf(*fileSystem);
  folder.label = entered.label;
  folder.shownPrefix = prefix;
  folder.givenPlan = std::move(reverse);
  folder.problems = std::move(folderProblems);
  return folder;
}

}  // namespace

int RunUndo(const CommandLine& line, const RunConfig& config, const std::vector<std::string>& arguments,
            const char* argv0, Output& out, Output& err) {
  // Until the run has its Report, its problems are said here; under --json
  // a run stopped early still ends with its summary.
  Problems problems(line.json, out, err);
  const auto stop = [&](int status) { return problems.StopRun(status, line.dryRun); };
  const std::shared_ptr<const StateDirectory> stateDirectory = OpenStateToRead(problems);
  if (!stateDirectory) return stop(kRenameFailed);
  std::deque<PosixFileSystem> systems;  // a deque never moves what it holds
  PosixFileSystem& base = systems.emplace_back(argv0);
  if (const int status = EnterRunFolder(line, base, problems)) return stop(status);
  const std::optional<FolderNow> foundNow = NowOf(base);
  if (!foundNow) {
    problems.Say("cannot-enter", Translated("cannot tell the identity of the folder"));
    return stop(kNoDirectory);
  }
  const FolderNow& baseNow = *foundNow;
  const Text baseLabel = line.directoryGiven ? DecodeName(line.directory) : Text(u".");

  // A run named by its id is read first: a run still running is said so,
  // before the folder's lock would only say that it is busy.
  std::optional<LoadedJournal> named;
  if (!line.undoRun.empty()) {
    named = LoadJournal(*stateDirectory, line.undoRun);
    if (!Reversible(*named, line.undoRun, problems)) return stop(kRenameFailed);
  }

  // The run is chosen under the folder's lock, so that two undos never
  // take the same one.
  PosixRunJournal undoJournal(stateDirectory, arguments);
  if (!line.dryRun) {
    if (const std::string problem = undoJournal.LockFolder(base, baseLabel); !problem.empty()) {
      problems.Say("busy", problem);
      return stop(kRenameFailed);
    }
  }

  History baseHistory;
  RunStates states = StatesAround(*stateDirectory, baseNow, named ? &*named->journal : nullptr, baseHistory);
  UndoChoice choice = line.redo ? states.ToRedo(baseNow.identity)
                      : named  ? states.ToUndo(named->journal->id)
                               : states.ToUndo(baseNow.identity);
  if (!line.redo && !named && !baseNow.born) choice = PassOtherFoldersRuns(*stateDirectory, base, baseNow, states, choice);
  if (SaidRefusal(line, choice, states, baseHistory, baseNow, baseLabel, problems)) return stop(kRenameFailed);

  // An undo plans from the run's journal. A redo makes the run's renames
  // again, planned from the same journal the other way round: the undos
  // since (one killed part-way and the one that finished it) may each have
  // reversed a part.
  const std::string id = choice.run->id;
  const std::string sourceId = line.redo ? std::string(states.RootOf(*choice.run)) : id;
  LoadedJournal loaded =
      named && named->journal->id == sourceId ? std::move(*named) : LoadJournal(*stateDirectory, sourceId);
  if (!Reversible(loaded, sourceId, problems)) return stop(kRenameFailed);
  if (line.redo) {
    const RunFacts* root = states.Find(sourceId);
    bool undoneWhole = true;
    MakeRedone(*loaded.journal, [&](const FolderIdentity& identity) {
      const FolderState folderState = root != nullptr ? states.StateIn(*root, identity) : FolderState::Undone;
      const bool kept = folderState != FolderState::Done && folderState != FolderState::Redone;
      undoneWhole = undoneWhole && (!kept || folderState == FolderState::Undone);
      return kept;
    });
    // Undone whole, the run turned round is made whole: each entry is where
    // its way back ends. Where the names alone decide, that tells a cycle
    // redone from one that no rename has touched: both leave the same names.
    if (undoneWhole) loaded.journal->end = RunEnd{RunOutcome::Completed, loaded.journal->RenameCount(), 0, 0};
  }
  Journal& journal = *loaded.journal;

  std::vector<Folder> folders;
  std::vector<std::pair<std::string, std::string>> notFound;
  for (std::size_t i = 0; i < journal.folders.size(); ++i) {
    JournalFolder& recorded = journal.folders[i];
    const EnteredRunFolder entered = EnterRecordedFolder(recorded, journal.time, base, baseNow, baseLabel, systems, argv0);
    if (entered.fileSystem == nullptr) {
      notFound.emplace_back("folder-not-found", entered.problem);
      recorded.renames.clear();
      continue;
    }
    folders.push_back(UndoFolder(line, journal, i, entered));
  }
  if (folders.empty()) {
    for (const auto& [code, message] : notFound) problems.Say(code, message);
    return stop(kRenameFailed);
  }
  folders.front().problems.insert(folders.front().problems.begin(), notFound.begin(), notFound.end());

  undoJournal.Reverses(id);
  return RunFolders(config, folders, out, err, &undoJournal);
}

}  // namespace tesmar::cli
