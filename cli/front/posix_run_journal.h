// The run journal of a run over POSIX folders.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "folder_lock.h"
#include "journal_writer.h"
#include "run.h"
#include "state_directory.h"
#include "tesmar/posix_file_system.h"

namespace tesmar::cli {

// Journals a run whose folders are PosixFileSystems, and locks its folders.
class PosixRunJournal final : public RunJournal {
 public:
  // Journals into the state folder at statePath, opened (and made) once,
  // when the run locks its folders. reverses: for an undo, the id of the
  // run it reverses (an undo names no interrupted run: it is the way back
  // from one).
  PosixRunJournal(std::string statePath, std::vector<std::string> arguments, std::string reverses = {});
  // Journals into a state folder already open (an undo, which read the
  // history there).
  PosixRunJournal(std::shared_ptr<const StateDirectory> state, std::vector<std::string> arguments,
                  std::string reverses = {});
  // Journals nothing and only locks the folders (a run with --no-journal).
  // The lock files of folders that refuse flock go into the state folder
  // at statePath (empty: none) where it can be used; elsewhere such a
  // folder goes unlocked.
  static std::unique_ptr<PosixRunJournal> LockOnly(std::string statePath);

  // Takes one folder's lock now, before the run: an undo takes its
  // folder's before it reads the history. Lock leaves a folder held so as
  // it is. Empty, or the problem (as Lock's).
  std::string LockFolder(PosixFileSystem& fileSystem, const Text& label);
  // Whether it keeps a journal (LockOnly does not).
  bool Records() const { return records_; }

  std::vector<std::pair<std::string, std::string>> Notices(const std::vector<Folder>& folders) override;
  std::string Lock(const std::vector<Folder>& folders) override;
  std::string Record(const std::vector<const Folder*>& folders,
                     const std::vector<const std::vector<PlannedRename>*>& orders) override;
  void End(std::size_t made, std::optional<std::size_t> failedIndex, int signal) override;

  // For an undo or a redo, chosen once its folder is locked: the run it reverses.
  void Reverses(std::string id) { reverses_ = std::move(id); }

 private:
  PosixRunJournal(std::string statePath, std::vector<std::string> arguments, std::string reverses, bool records);
  // The state folder, opened and checked on first use; nullptr after
  // setting problem. With records, it is made where missing.
  const StateDirectory* State(std::string& problem);
  // Takes the lock of the folder of identity; a folder held is left so.
  std::string TakeLock(int folderFd, FolderIdentity identity, const Text& label);

  std::string statePath_;
  std::shared_ptr<const StateDirectory> state_;  // before what uses it
  bool stateTried_ = false;
  std::vector<std::string> arguments_;
  std::string reverses_;
  bool records_ = true;
  std::vector<FolderIdentity> held_;
  std::deque<FolderLock> locks_;
  std::vector<std::pair<std::string, std::string>> notices_;
  JournalWriter writer_;
  std::size_t total_ = 0;
};


}  // namespace tesmar::cli
