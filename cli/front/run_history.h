// tesmar --history, and the runs of a folder's history as the run states
// weigh them.
#pragma once

#include <memory>
#include <vector>

#include "journal_history.h"
#include "run.h"
#include "run_folder.h"
#include "run_states.h"
#include "state_directory.h"

namespace tesmar::cli {

// The state folder named by the environment, opened to read; nullptr after
// saying why it cannot be.
std::shared_ptr<const StateDirectory> OpenStateToRead(Problems& problems);

// The facts of each run of folder's history. A run found by the folder's
// path (a file system mounted again) counts as the folder's under its
// identity of now; a run from before the folder was made was another's.
void AddRunsOf(const History& history, const FolderNow& folder, std::vector<RunFacts>& runs);

// The runs that --undo and --redo weigh in base: base's own, and those of
// the other folders of base's runs and of alsoFolders (a run of several
// folders waits for the later runs in each of them). baseHistory: base's own.
std::vector<RunFacts> RunsAround(const StateDirectory& stateFolder, const FolderNow& base,
                                 const std::vector<JournalFolder>& alsoFolders, History& baseHistory);

// tesmar --history: the folder's journaled runs, newest first.
int RunHistory(const CommandLine& line, const char* argv0, Output& out, Output& err);

}  // namespace tesmar::cli
