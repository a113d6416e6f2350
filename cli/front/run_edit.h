// A run whose new names the user edits as text: the entries the run would
// take, written with the names the rules give them, edited in the user's
// editor, read back and renamed as one checked plan.
#pragma once

#include <vector>

#include "command_line.h"
#include "output.h"
#include "run.h"
#include "run_config.h"

namespace tesmar::cli {

// The run of --edit over folders (their file systems keeping their
// listings' entry ids). The folders are planned without their lock, the
// editor runs, and the edited names are renamed under the lock through
// journal. Returns the exit status.
int RunEdit(const CommandLine& line, const RunConfig& config, std::vector<Folder>& folders, Output& out,
            Output& err, RunJournal* journal);

}  // namespace tesmar::cli
