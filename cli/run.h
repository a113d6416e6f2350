// One tesmar run over a file system, with its output going to two streams:
// the whole program apart from parsing and entering the directory.
#pragma once

#include <string>
#include <string_view>

#include "command_line.h"
#include "tesmar/checked_plan.h"
#include "tesmar/file_system.h"

namespace tesmar::cli {

enum ExitStatus {
  kDone = 0,
  kRenameFailed = 1,  // a rename or the output failed part-way, or replacing was a risk
  kBadUsage = 2,
  kNoDirectory = 3,  // the folder cannot be entered or listed
  kConflicts = 4,
  kOutOfMemory = 5,
  kSignalBase = 128,  // + the number of the signal that stopped the run
};

// Where a run's output goes. Every write is checked.
class Output {
 public:
  virtual ~Output() = default;
  // Writes all of bytes; on failure returns the errno value, else 0.
  virtual int Write(std::string_view bytes) = 0;
};

// A file descriptor: stdout or stderr.
class FdOutput final : public Output {
 public:
  explicit FdOutput(int fd) : fd_(fd) {}
  int Write(std::string_view bytes) override;

 private:
  int fd_;
};

// Collects the output in memory.
class StringOutput : public Output {
 public:
  int Write(std::string_view bytes) override {
    text += bytes;
    return 0;
  }
  std::string text;
};

// UTF-8 of a text; a unit that no byte string can hold shows as U+FFFD.
std::string Utf8(TextView text);

// A name as the output lines show it: control characters (C0, DEL and C1,
// as UTF-8 or as bytes that are not UTF-8) as \xHH, so that a name can
// neither break a line nor send a sequence to the terminal; every other
// byte as it is. After maxCharacters characters, "…".
std::string Shown(TextView name, std::size_t maxCharacters = static_cast<std::size_t>(-1));

// The stderr line of one conflict, without its line feed.
std::string ConflictLine(const Conflict& conflict);

// Lists the current directory of fileSystem, checks the whole plan and, when
// nothing conflicts and this is no dry run, renames. Rename lines go to out,
// conflicts and failures to err. Stops between two renames when a stop
// signal comes (StopSignal) or out cannot be written. Returns the exit status.
int RunTesmar(const CommandLine& line, FileSystem& fileSystem, Output& out, Output& err);

}  // namespace tesmar::cli
