// The lock that keeps two runs out of one folder.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "journal.h"
#include "journal_format.h"
#include "state_directory.h"

namespace tesmar::cli {

// The lock of one folder for the length of a run, so that two runs never
// work in one folder at the same time, whatever their state folders: flock
// on a descriptor of the folder of its own. Where the folder's file system
// refuses flock on it (EBADF, ENOLCK, EOPNOTSUPP), a lock file in the state
// folder, named by the folder's identity, is flock'ed instead and removed
// on release. flock is per open file: a process takes each folder's lock
// once.
class FolderLock {
 public:
  explicit FolderLock(const PosixCalls& calls = PosixCalls::System()) : calls_(calls) {}
  ~FolderLock() { Release(); }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  // Takes the lock of the open folder folderFd, waiting up to wait while
  // another run holds it; then an error with busy set. fallback: the state
  // folder for the lock file, or nullptr, where a folder that refuses flock
  // then goes unlocked (a run without a journal, whose state folder cannot
  // be used). shownFolder is for the message.
  std::optional<JournalError> Take(int folderFd, FolderIdentity identity, std::string_view shownFolder,
                                   const StateDirectory* fallback,
                                   std::chrono::milliseconds wait = std::chrono::milliseconds(1500));
  void Release();
  bool Held() const { return fd_ >= 0; }
  // Held through the lock file in the state folder.
  bool ByLockFile() const { return lockFolderFd_ >= 0; }

 private:
  std::optional<JournalError> TakeLockFile(const StateDirectory& state, FolderIdentity identity,
                                           std::string_view shownFolder,
                                           std::chrono::steady_clock::time_point deadline);

  const PosixCalls& calls_;
  int lockFolderFd_ = -1;  // the state folder's, for the lock file; not owned
  int fd_ = -1;
  std::string name_;
};

}  // namespace tesmar::cli
