// One tesmar run over a file system, with its output going to two streams:
// the whole program apart from parsing and entering the directory.
#pragma once

#include <ostream>
#include <string>

#include "command_line.h"
#include "tesmar/checked_plan.h"
#include "tesmar/file_system.h"

namespace tesmar::cli {

enum ExitStatus {
  kDone = 0,
  kRenameFailed = 1,
  kBadUsage = 2,
  kNoDirectory = 3,
  kConflicts = 4,
};

// UTF-8 of a text; a unit that no byte string can hold shows as U+FFFD.
std::string Utf8(TextView text);

// The stderr line of one conflict, without its line feed.
std::string ConflictLine(const Conflict& conflict);

// Lists the current directory of fileSystem, checks the whole plan and, when
// nothing conflicts and this is no dry run, renames. Rename lines go to out,
// conflicts and failures to err. Returns the exit status.
int RunTesmar(const CommandLine& line, FileSystem& fileSystem, std::ostream& out, std::ostream& err);

}  // namespace tesmar::cli
