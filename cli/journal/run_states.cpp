/*
 * Works out what the journaled runs come to from each run's reverses link alone. The constructor
 * sorts the runs newest first, drops repeated ids and indexes them by id. It then walks each run's
 * chain to its start, keeping for every run its root and depth, and for every root the list of its
 * undos and redos. KindOf reads the depth's parity and StateIn the newest finished event of a root
 * in a folder; StateOf, ToUndo and ToRedo build on those two. byId_, places_ and events_ hold
 * views and indexes into runs_, so runs_ is not changed after the constructor.
 */
#include "run_states.h"

#include <algorithm>
#include <tuple>

#include "language.h"

namespace tesmar::cli {
namespace {

// Time first, then id, so runs of the same nanosecond still have one order; an equal pair is newer
// neither way, as std::sort needs.
bool Newer(const RunFacts& one, const RunFacts& other) {
  return std::tie(one.time, one.id) > std::tie(other.time, other.id);
}

}  // namespace

const char* RunStateText(RunState state) {
  switch (state) {
    case RunState::Done:
      return MessageId("done");
    case RunState::Undone:
      return MessageId("undone");
    case RunState::PartlyUndone:
      return MessageId("partly undone");
    case RunState::Redone:
      return MessageId("redone");
    case RunState::Interrupted:
      return MessageId("interrupted");
    case RunState::Running:
      return MessageId("running");
  }
  return MessageId("done");
}

RunStates::RunStates(std::vector<RunFacts> runs) : runs_(std::move(runs)) {
  std::sort(runs_.begin(), runs_.end(), Newer);
  // Runs with the same time and id sort side by side, so unique keeps the first of each such
  // group.
  runs_.erase(std::unique(runs_.begin(), runs_.end(),
                          [](const RunFacts& one, const RunFacts& other) { return one.id == other.id; }),
              runs_.end());
  byId_.reserve(runs_.size());
  // The keys view the ids inside runs_; emplace never replaces, so for an id still there twice the
  // lower, newer index stands.
  for (std::size_t i = 0; i < runs_.size(); ++i) byId_.emplace(runs_[i].id, i);
  // Each chain walked once. A chain whose start is gone counts from the run
  // it names as ordinary; a loop in a damaged history ends too, as no chain
  // is longer than the history.
  places_.reserve(runs_.size());
  for (std::size_t i = 0; i < runs_.size(); ++i) {
    ChainPlace place{runs_[i].id, 0};
    const RunFacts* at = &runs_[i];
    // Example: redo R reverses undo U, which reverses ordinary O. From R the first step gives
    // depth 1, root U; the second gives depth 2, root O; O reverses nothing, so R is a redo with
    // root O. Had U been missing, the walk would stop after one step at depth 1 with U's id as
    // root.
    for (std::size_t step = 0; step <= runs_.size() && !at->reverses.empty(); ++step) {
      ++place.depth;
      place.root = at->reverses;
      at = Find(at->reverses);
      if (at == nullptr) break;
    }
    places_.push_back(place);
    // i rises from newest to oldest, so each root's list stays newest first; the key views a
    // reverses string inside runs_.
    if (place.depth != 0) events_[place.root].push_back(i);
  }
}

const RunFacts* RunStates::Find(std::string_view id) const {
  const auto found = byId_.find(id);
  return found == byId_.end() ? nullptr : &runs_[found->second];
}

bool RunStates::Touches(const RunFacts& run, const FolderIdentity& folder) const {
  return std::find(run.folders.begin(), run.folders.end(), folder) != run.folders.end();
}

std::string_view RunStates::RootOf(const RunFacts& run) const { return PlaceOf(run).root; }

RunKind RunStates::KindOf(const RunFacts& run) const {
  const std::size_t depth = PlaceOf(run).depth;
  if (depth == 0) return RunKind::Ordinary;
  // Depth 3, an undo of a redo, counts as an undo again.
  return depth % 2 == 1 ? RunKind::Undo : RunKind::Redo;
}

const RunFacts* RunStates::LastEvent(const RunFacts& root, const FolderIdentity* folder, bool undosOnly) const {
  const auto events = events_.find(root.id);
  if (events == events_.end()) return nullptr;
  for (const std::size_t i : events->second) {  // newest first
    const RunFacts& run = runs_[i];
    // A live event counts for nothing yet; as the list is newest first, the first event that
    // passes is the newest.
    if (run.ending == RunFacts::Live || (folder != nullptr && !Touches(run, *folder))) continue;
    if (undosOnly && places_[i].depth % 2 == 0) continue;
    return &run;
  }
  return nullptr;
}

FolderState RunStates::StateIn(const RunFacts& run, const FolderIdentity& folder) const {
  const RunFacts* last = LastEvent(run, &folder, false);
  if (last == nullptr) return FolderState::Done;
  // A Stopped and an Interrupted event both count as interrupted here: only Completed is
  // completed.
  const bool completed = last->ending == RunFacts::Completed;
  if (KindOf(*last) == RunKind::Undo) return completed ? FolderState::Undone : FolderState::UndoInterrupted;
  return completed ? FolderState::Redone : FolderState::RedoInterrupted;
}

RunState RunStates::StateOf(const RunFacts& run) const {
  if (run.ending == RunFacts::Live) return RunState::Running;
  if (KindOf(run) != RunKind::Ordinary) {
    return run.ending == RunFacts::Completed ? RunState::Done : RunState::Interrupted;
  }
  std::size_t undone = 0;
  bool redone = false;
  for (const FolderIdentity& folder : run.folders) {
    switch (StateIn(run, folder)) {
      case FolderState::UndoInterrupted:
      case FolderState::RedoInterrupted:
        return RunState::Interrupted;
      case FolderState::Undone:
        ++undone;
        break;
      case FolderState::Redone:
        redone = true;
        break;
      case FolderState::Done:
        break;
    }
  }
  // Example: three folders, two undone and one done, give partly undone; any undone folder wins
  // over a redone one.
  if (undone != 0) return undone == run.folders.size() ? RunState::Undone : RunState::PartlyUndone;
  if (redone) return RunState::Redone;
  // With no undo or redo having a say, the run's own ending decides, and only Interrupted changes
  // it from done.
  return run.ending == RunFacts::Interrupted ? RunState::Interrupted : RunState::Done;
}

UndoChoice RunStates::Checked(const RunFacts& run) const {
  UndoChoice choice;
  choice.run = &run;
  for (const RunFacts& later : runs_) {  // newest first
    // runs_ is newest first, so the first run not newer than run ends the scan: only later runs
    // can block an undo.
    if (!Newer(later, run)) break;
    if (KindOf(later) != RunKind::Ordinary) continue;
    for (const FolderIdentity& folder : run.folders) {
      if (!Touches(later, folder) || StateIn(later, folder) == FolderState::Undone) continue;
      choice.problem = UndoChoice::LaterRun;
      choice.other = &later;
      choice.otherFolder = folder;
      return choice;
    }
  }
  return choice;
}

UndoChoice RunStates::ToUndo(const FolderIdentity& folder) const {
  for (const RunFacts& run : runs_) {
    // The first ordinary, finished run of the folder not undone there is its latest; Checked may
    // still refuse it over another of its folders.
    if (run.ending == RunFacts::Live || !Touches(run, folder) || KindOf(run) != RunKind::Ordinary) continue;
    if (StateIn(run, folder) == FolderState::Undone) continue;
    return Checked(run);
  }
  UndoChoice none;
  none.problem = UndoChoice::NothingToUndo;
  return none;
}

UndoChoice RunStates::ToUndo(std::string_view id) const {
  UndoChoice choice;
  const RunFacts* run = Find(id);
  if (run == nullptr) {
    choice.problem = UndoChoice::UnknownRun;
    return choice;
  }
  choice.run = run;
  if (KindOf(*run) != RunKind::Ordinary) {
    choice.problem = UndoChoice::NotOrdinary;
    return choice;
  }
  const bool undoneEverywhere = std::all_of(run->folders.begin(), run->folders.end(), [&](const FolderIdentity& folder) {
    return StateIn(*run, folder) == FolderState::Undone;
  });
  // all_of holds for an empty list, so a run with no folders is not called already undone and goes
  // on to Checked.
  if (undoneEverywhere && !run->folders.empty()) {
    choice.problem = UndoChoice::AlreadyUndone;
    return choice;
  }
  return Checked(*run);
}

UndoChoice RunStates::ToRedo(const FolderIdentity& folder) const {
  UndoChoice choice;
  const RunFacts* latest = nullptr;
  for (const RunFacts& run : runs_) {
    if (!Touches(run, folder) || KindOf(run) != RunKind::Ordinary) continue;
    // Only a run undone in this folder, or left interrupted there by an undo or redo, has
    // something to redo.
    if (StateIn(run, folder) == FolderState::Done || StateIn(run, folder) == FolderState::Redone) continue;
    const RunFacts* undo = LastEvent(run, &folder, true);
    if (undo != nullptr && (latest == nullptr || Newer(*undo, *latest))) latest = undo;
  }
  if (latest == nullptr) {
    choice.problem = UndoChoice::NothingToRedo;
    return choice;
  }
  choice.run = latest;
  for (const RunFacts& later : runs_) {  // newest first
    if (!Newer(later, *latest)) break;
    if (KindOf(later) != RunKind::Ordinary) continue;
    // Unlike Checked, a later ordinary run in one of the undo's folders blocks whether it is
    // undone or not.
    for (const FolderIdentity& undone : latest->folders) {
      if (!Touches(later, undone)) continue;
      choice.problem = UndoChoice::RedoOvertaken;
      choice.other = &later;
      choice.otherFolder = undone;
      return choice;
    }
  }
  return choice;
}

}  // namespace tesmar::cli
