// What the journaled runs come to, like an editor's history: an ordinary
// run reverses nothing, an undo reverses an ordinary run, a redo reverses
// an undo. Each ordinary run has a state in each of its folders, decided by
// the last undo or redo that reached that folder; --undo and --redo choose
// from these states. Pure logic over the runs' facts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "journal_format.h"

namespace tesmar::cli {

// One journaled run as the states need it.
struct RunFacts {
  enum Ending : std::uint8_t {
    Completed,    // ended with every planned rename made
    Stopped,      // ended part-way: a rename failed, or a signal came
    Interrupted,  // no end: killed, or the power went
    Live,         // still running
  };
  std::string id;
  std::int64_t time = 0;  // nanoseconds since 1970, UTC
  std::string reverses;   // the run it reverses, or empty
  std::vector<FolderIdentity> folders;
  std::vector<std::string> folderPaths;  // beside folders, for messages
  Ending ending = Completed;
};

enum class RunKind : std::uint8_t { Ordinary, Undo, Redo };

// An ordinary run's state in one of its folders.
enum class FolderState : std::uint8_t {
  Done,             // no undo reached it
  Undone,           // its last event there is a completed undo
  Redone,           // its last event there is a completed redo
  UndoInterrupted,  // its last event there is an undo that stopped part-way
  RedoInterrupted,  // its last event there is a redo that stopped part-way
};

// The state of a run as --history shows it.
enum class RunState : std::uint8_t { Done, Undone, PartlyUndone, Redone, Interrupted, Running };
// "done", "partly undone", ...: English, and the message id of its translation.
const char* RunStateText(RunState state);

struct UndoChoice {
  enum Problem : std::uint8_t {
    None,
    NothingToUndo,    // no ordinary run of the folder is left to undo
    UnknownRun,       // --undo RUN names no run of the history
    NotOrdinary,      // --undo RUN names an undo or a redo
    AlreadyUndone,    // --undo RUN names a run undone in every folder
    LaterRun,         // other: a later ordinary run in one of the run's folders is not undone
    NothingToRedo,    // no undo of the folder is left to redo
    RedoOvertaken,    // other: an ordinary run came after the undo in one of its folders
  };
  const RunFacts* run = nullptr;    // the run to reverse
  Problem problem = None;
  const RunFacts* other = nullptr;  // the run a problem names
  FolderIdentity otherFolder;       // LaterRun, RedoOvertaken: the folder where it renamed
};

class RunStates {
 public:
  // runs: every run that may matter (at least those of the folder and of
  // the folders of its runs); their order does not matter.
  explicit RunStates(std::vector<RunFacts> runs);
  // Its index points into its runs: moved, never copied.
  RunStates(RunStates&&) = default;
  RunStates& operator=(RunStates&&) = default;
  RunStates(const RunStates&) = delete;
  RunStates& operator=(const RunStates&) = delete;

  const std::vector<RunFacts>& Runs() const { return runs_; }  // newest first
  const RunFacts* Find(std::string_view id) const;
  RunKind KindOf(const RunFacts& run) const;
  // The ordinary run that run's chain of undos and redos starts from.
  std::string_view RootOf(const RunFacts& run) const;
  // For an ordinary run.
  FolderState StateIn(const RunFacts& run, const FolderIdentity& folder) const;
  RunState StateOf(const RunFacts& run) const;

  // --undo: the folder's latest ordinary run not undone there.
  UndoChoice ToUndo(const FolderIdentity& folder) const;
  // --undo RUN.
  UndoChoice ToUndo(std::string_view id) const;
  // --redo: the folder's latest undo, unless an ordinary run came after it.
  UndoChoice ToRedo(const FolderIdentity& folder) const;

 private:
  // Where a run stands in its chain: the run the chain starts from, and how
  // far from it (0 for an ordinary run, odd for an undo, even for a redo).
  struct ChainPlace {
    std::string_view root;
    std::size_t depth = 0;
  };
  const ChainPlace& PlaceOf(const RunFacts& run) const { return places_[&run - runs_.data()]; }
  // The newest undo or redo of root that reached folder (any folder for
  // none), not counting live ones.
  const RunFacts* LastEvent(const RunFacts& root, const FolderIdentity* folder, bool undosOnly) const;
  bool Touches(const RunFacts& run, const FolderIdentity& folder) const;
  // The refusal of undoing run: a later ordinary run not undone in one of its folders.
  UndoChoice Checked(const RunFacts& run) const;

  std::vector<RunFacts> runs_;
  std::unordered_map<std::string_view, std::size_t> byId_;
  std::vector<ChainPlace> places_;  // beside runs_
  // Of each chain's start, the undos and redos in it, newest first.
  std::unordered_map<std::string_view, std::vector<std::size_t>> events_;
};

}  // namespace tesmar::cli
