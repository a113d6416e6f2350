// tesmar --undo and --redo.
#pragma once

#include <string>
#include <vector>

#include "run.h"

namespace tesmar::cli {

// tesmar --undo [RUN] and --redo: reverses the folder's latest ordinary run
// that is not undone (or the run RUN), or its latest undo, as a journaled
// run of its own.
// config is the run's own, made from line.
int RunUndo(const CommandLine& line, const RunConfig& config, const std::vector<std::string>& arguments,
            const char* argv0, Output& out, Output& err);

}  // namespace tesmar::cli
