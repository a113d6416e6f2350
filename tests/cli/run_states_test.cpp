// The history as an editor's: which run --undo and --redo take, what they
// refuse, and each run's state, over histories written as short scripts.
#include "run_states.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace tesmar::cli {
namespace {

// Folders are letters: A, B, C.
FolderIdentity Folder(char letter) { return FolderIdentity{1, static_cast<std::uint64_t>(letter)}; }

// A history, one run per word, oldest first: "r1:AB" an ordinary run r1 in
// folders A and B; "u1>r1:A" the run u1, reversing r1, in A. A trailing
// "!" marks a run interrupted, "~" one stopped part-way, "*" a live one.
std::vector<RunFacts> History(const std::string& script) {
  std::vector<RunFacts> runs;
  std::istringstream words(script);
  std::string word;
  std::int64_t time = 0;
  while (words >> word) {
    RunFacts& run = runs.emplace_back();
    run.time = ++time;
    if (word.back() == '!') run.ending = RunFacts::Interrupted;
    if (word.back() == '~') run.ending = RunFacts::Stopped;
    if (word.back() == '*') run.ending = RunFacts::Live;
    if (run.ending != RunFacts::Completed) word.pop_back();
    const std::size_t colon = word.find(':');
    std::string name = word.substr(0, colon);
    if (const std::size_t arrow = name.find('>'); arrow != std::string::npos) {
      run.reverses = name.substr(arrow + 1);
      name.resize(arrow);
    }
    run.id = name;
    for (const char letter : word.substr(colon + 1)) run.folders.push_back(Folder(letter));
  }
  return runs;
}

std::string Named(const UndoChoice& choice) {
  switch (choice.problem) {
    case UndoChoice::None:
      return choice.run->id;
    case UndoChoice::NothingToUndo:
      return "nothing to undo";
    case UndoChoice::UnknownRun:
      return "unknown";
    case UndoChoice::NotOrdinary:
      return "not ordinary";
    case UndoChoice::AlreadyUndone:
      return "already undone";
    case UndoChoice::LaterRun:
      return "later " + choice.other->id;
    case UndoChoice::NothingToRedo:
      return "nothing to redo";
    case UndoChoice::RedoOvertaken:
      return "overtaken by " + choice.other->id;
  }
  return "?";
}

struct ChoiceCase {
  const char* history;
  char folder;
  const char* undo;  // what --undo in the folder takes or says
  const char* redo;  // what --redo in the folder takes or says
};

TEST(RunStates, UndoAndRedoStepBackAndForwardLikeAnEditor) {
  const ChoiceCase cases[] = {
      {"", 'A', "nothing to undo", "nothing to redo"},
      {"r1:A", 'A', "r1", "nothing to redo"},
      {"r1:A r2:A", 'A', "r2", "nothing to redo"},
      // A second --undo undoes the run before, not the undo.
      {"r1:A r2:A u2>r2:A", 'A', "r1", "u2"},
      {"r1:A r2:A u2>r2:A u1>r1:A", 'A', "nothing to undo", "u1"},
      // Redo, redo gives back both, in the order they were undone.
      {"r1:A r2:A u2>r2:A u1>r1:A d1>u1:A", 'A', "r1", "u2"},
      {"r1:A r2:A u2>r2:A u1>r1:A d1>u1:A d2>u2:A", 'A', "r2", "nothing to redo"},
      // A redone run is undone again by --undo.
      {"r1:A u1>r1:A d1>u1:A", 'A', "r1", "nothing to redo"},
      {"r1:A u1>r1:A d1>u1:A u1b>r1:A", 'A', "nothing to undo", "u1b"},
      // An ordinary run after an undo ends what can be redone.
      {"r1:A u1>r1:A r2:A", 'A', "r2", "overtaken by r2"},
      {"r1:AB u1>r1:AB r2:B", 'A', "nothing to undo", "overtaken by r2"},
      // An undo killed part-way is finished by --undo and put back by --redo.
      {"r1:A u1>r1:A!", 'A', "r1", "u1"},
      {"r1:A u1>r1:A~", 'A', "r1", "u1"},
      // A redo killed part-way: --redo finishes it, --undo undoes the run again.
      {"r1:A u1>r1:A d1>u1:A!", 'A', "r1", "u1"},
      // An interrupted ordinary run is undone like any other.
      {"r1:A r2:A!", 'A', "r2", "nothing to redo"},
      // Each folder has its own history.
      {"r1:A r2:B", 'A', "r1", "nothing to redo"},
      {"r1:A u1>r1:A r2:B", 'A', "nothing to undo", "u1"},
      // An undo that found only some of the run's folders: the others can
      // still be undone from where they are.
      {"r1:AB u1>r1:A", 'A', "nothing to undo", "u1"},
      {"r1:AB u1>r1:A", 'B', "r1", "nothing to redo"},
      // A run of two folders waits for a later run in either.
      {"r1:AB r2:B", 'A', "later r2", "nothing to redo"},
      {"r1:AB r2:B u2>r2:B", 'A', "r1", "nothing to redo"},
      {"r1:AB r2:B u2>r2:B d2>u2:B", 'A', "later r2", "nothing to redo"},
      {"r1:AB r2:B*", 'A', "later r2", "nothing to redo"},
      // A chain from before: an undo of an undo is a redo.
      {"r1:A u1>r1:A x>u1:A y>x:A", 'A', "nothing to undo", "y"},
  };
  for (const ChoiceCase& c : cases) {
    const RunStates states(History(c.history));
    EXPECT_EQ(Named(states.ToUndo(Folder(c.folder))), c.undo) << c.history << " in " << c.folder;
    EXPECT_EQ(Named(states.ToRedo(Folder(c.folder))), c.redo) << c.history << " in " << c.folder;
  }
}

TEST(RunStates, UndoOfANamedRunRefusesWhatIsNoOrdinaryRunAndWhatWaits) {
  const struct {
    const char* history;
    const char* id;
    const char* undo;
  } cases[] = {
      {"r1:A r2:A", "r1", "later r2"},
      {"r1:A r2:A u2>r2:A", "r1", "r1"},
      {"r1:A", "r9", "unknown"},
      {"r1:A u1>r1:A", "u1", "not ordinary"},
      {"r1:A u1>r1:A d1>u1:A", "d1", "not ordinary"},
      {"r1:A u1>r1:A", "r1", "already undone"},
      {"r1:AB u1>r1:A", "r1", "r1"},  // partly undone: may be finished
      {"r1:A u1>r1:A d1>u1:A", "r1", "r1"},
  };
  for (const auto& c : cases) {
    const RunStates states(History(c.history));
    EXPECT_EQ(Named(states.ToUndo(c.id)), c.undo) << c.history << " --undo " << c.id;
  }
}

TEST(RunStates, EachRunShowsItsState) {
  const struct {
    const char* history;
    const char* id;
    RunState state;
  } cases[] = {
      {"r1:A", "r1", RunState::Done},
      {"r1:A!", "r1", RunState::Interrupted},
      {"r1:A*", "r1", RunState::Running},
      {"r1:A u1>r1:A", "r1", RunState::Undone},
      {"r1:A! u1>r1:A", "r1", RunState::Undone},
      {"r1:AB u1>r1:A", "r1", RunState::PartlyUndone},
      {"r1:AB u1>r1:AB", "r1", RunState::Undone},
      {"r1:A u1>r1:A d1>u1:A", "r1", RunState::Redone},
      {"r1:A u1>r1:A!", "r1", RunState::Interrupted},
      {"r1:A u1>r1:A d1>u1:A~", "r1", RunState::Interrupted},
      {"r1:A u1>r1:A", "u1", RunState::Done},
      {"r1:A u1>r1:A!", "u1", RunState::Interrupted},
      // A live undo decides nothing yet.
      {"r1:A u1>r1:A*", "r1", RunState::Done},
  };
  for (const auto& c : cases) {
    const RunStates states(History(c.history));
    const RunFacts* run = states.Find(c.id);
    ASSERT_NE(run, nullptr) << c.history;
    EXPECT_EQ(RunStateText(states.StateOf(*run)), RunStateText(c.state)) << c.history << ": " << c.id;
  }
}

TEST(RunStates, ADamagedChainThatLoopsStillEnds) {
  std::vector<RunFacts> runs = History("r1:A u1>r1:A");
  runs[0].reverses = "u1";  // r1 and u1 reverse each other
  const RunStates states(std::move(runs));
  const RunFacts* run = states.Find("u1");
  ASSERT_NE(run, nullptr);
  states.KindOf(*run);
  states.ToUndo(Folder('A'));
  states.ToRedo(Folder('A'));
}

}  // namespace
}  // namespace tesmar::cli
