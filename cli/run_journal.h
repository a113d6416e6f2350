// The run journal of a run over POSIX folders, and the two runs that read
// journals: --undo and --history.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "journal.h"
#include "run.h"
#include "tesmar/posix_file_system.h"

namespace tesmar::cli {

// Journals a run whose folders are PosixFileSystems.
class PosixRunJournal final : public RunJournal {
 public:
  // reverses: for an undo, the id of the run it reverses (an undo names no
  // interrupted run: it is the way back from one).
  PosixRunJournal(std::string stateFolder, std::vector<std::string> arguments, std::string reverses = {});

  std::vector<std::string> Notices(const std::vector<Folder>& folders) override;
  // Folders locked already by an earlier call stay locked, once.
  std::string Lock(const std::vector<Folder>& folders) override;
  std::string Record(const std::vector<const Folder*>& folders,
                     const std::vector<const std::vector<PlannedRename>*>& orders) override;
  void End(std::size_t made, std::optional<std::size_t> failedIndex, int signal) override;

  // For an undo or a redo, chosen once its folder is locked: the run it reverses.
  void Reverses(std::string id) { reverses_ = std::move(id); }

 private:
  std::string stateFolder_;
  std::vector<std::string> arguments_;
  std::string reverses_;
  std::deque<FolderLock> locks_;
  std::vector<FolderIdentity> locked_;
  JournalWriter writer_;
  std::size_t total_ = 0;
};

// The line that says a folder cannot be entered; shownPath empty: the
// working directory.
std::string EnterFailure(const std::string& shownPath, int error);

// Opens the folder a run works in: -C DIR, else the working directory. 0,
// or the exit status after saying why it cannot be entered.
int EnterRunFolder(const CommandLine& line, PosixFileSystem& fileSystem, Output& err);

// tesmar --undo [RUN] and --redo: reverses the folder's latest ordinary run
// that is not undone (or the run RUN), or its latest undo, as a journaled
// run of its own.
int RunUndo(const CommandLine& line, const std::vector<std::string>& arguments, const char* argv0, Output& out,
            Output& err);

// tesmar --history: the folder's journaled runs, newest first.
int RunHistory(const CommandLine& line, const char* argv0, Output& out, Output& err);

}  // namespace tesmar::cli
