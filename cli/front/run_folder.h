// The folders a run works in: entering them, and what they are now.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "journal_format.h"
#include "report.h"
#include "run.h"
#include "tesmar/posix_file_system.h"

namespace tesmar::cli {

// Why a folder cannot be entered, without "tesmar: "; shownPath empty:
// the working directory.
std::string EnterFailure(const std::string& shownPath, int error);

// Opens the folder a run works in: -C DIR, else the working directory. 0,
// or the exit status after saying why it cannot be entered.
int EnterRunFolder(const CommandLine& line, PosixFileSystem& fileSystem, Problems& problems);

// A folder of a run, entered by fileSystem: the run works through it, and
// the journal locks the folder by its descriptor. Where the folder ignores
// case, a rename between names that Unicode's simple folding takes for one
// goes in two steps.
Folder RunFolderOf(PosixFileSystem& fileSystem);

// The folder's path as the file system knows it, in bytes.
std::string PathOf(FileSystem& fileSystem);

// A folder as it is now, for matching the runs that worked in it.
struct FolderNow {
  FolderIdentity identity;
  std::string path;  // as the file system knows it, in bytes
  std::optional<std::int64_t> born;
};

// The folder fileSystem is in; nullopt when its identity cannot be told.
std::optional<FolderNow> NowOf(PosixFileSystem& fileSystem);

// A folder of a journaled run, entered for reversing the run there.
struct EnteredRunFolder {
  PosixFileSystem* fileSystem = nullptr;  // nullptr: not entered, for problem
  Text label;
  Text shownPrefix;
  std::string problem;
};

// Enters the folder recorded of the run of runTime: base itself where it is
// that folder, else by the recorded path, and only when what stands there
// now is the run's folder. A folder entered other than base is one more of
// systems (made with argv0).
EnteredRunFolder EnterRecordedFolder(const JournalFolder& recorded, std::int64_t runTime, PosixFileSystem& base,
                                     const FolderNow& baseNow, const Text& baseLabel,
                                     std::deque<PosixFileSystem>& systems, const char* argv0);

}  // namespace tesmar::cli
