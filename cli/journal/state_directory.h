// The state folder that holds the journals: where it is, made and checked
// once, and the files in it opened safely.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "journal.h"

namespace tesmar::cli {

// Every file of the state folder is opened with these: never through a
// symbolic link.
inline constexpr int kStateFileFlags = O_CLOEXEC | O_NOFOLLOW;

// $XDG_STATE_HOME/tesmar when that is an absolute path, else
// $HOME/.local/state/tesmar. The error says why there is none.
struct StateFolder {
  std::string path;
  std::optional<JournalError> error;
};
StateFolder StateFolderFrom(const char* xdgStateHome, const char* home);
StateFolder StateFolderFromEnvironment();

// Makes path and its missing parents, each with mode 0700.
std::optional<JournalError> MakeStateFolder(const std::string& path,
                                            const PosixCalls& calls = PosixCalls::System());

// Why a folder would let a user other than user change the journals under
// it, or nothing. above holds the status of each folder above the state
// folder, its parent first, up to "/". The state folder must be the user's
// and writable by nobody else; each folder above it the user's or root's,
// and not writable by others unless it is sticky (as /tmp is).
struct StateFolderDoubt {
  std::size_t level = 0;  // 0: the state folder, 1: its parent, ...
  std::string why;        // "is writable by others"
};
std::optional<StateFolderDoubt> DoubtOfStateFolder(uid_t user, const struct stat& folder,
                                                   const std::vector<struct stat>& above);

// The state folder, opened once and checked once: every journal, lock file
// and the index are reached through its descriptor, so that what the check
// found holds for all of them whatever happens to the path.
class StateDirectory {
 public:
  // Opens the folder at path (made first with create, as MakeStateFolder
  // does) and checks it and the folders above it (DoubtOfStateFolder).
  // Without create a folder that does not exist is no error: it holds no
  // journal (Exists() is false).
  static std::variant<StateDirectory, JournalError> Open(const std::string& path, bool create,
                                                         const PosixCalls& calls = PosixCalls::System());
  StateDirectory(StateDirectory&& other) noexcept;
  StateDirectory& operator=(StateDirectory&& other) noexcept;
  ~StateDirectory();

  bool Exists() const { return fd_ >= 0; }
  int Descriptor() const { return fd_; }
  const std::string& Path() const { return path_; }
  // The path of a file in it, for messages.
  std::string PathOf(std::string_view name) const;
  const PosixCalls& Calls() const { return *calls_; }

 private:
  StateDirectory(std::string path, int fd, const PosixCalls& calls) : path_(std::move(path)), fd_(fd), calls_(&calls) {}
  std::string path_;
  int fd_ = -1;
  const PosixCalls* calls_;
};

// A file of the state folder opened for reading, not following a symbolic
// link, and kept only when it is a regular file of the effective user: a
// file that another user put there is never read. -1 with errno set, or
// with foreign set (and the message in it) for such a file.
int OpenOwnFile(const StateDirectory& state, const std::string& name, std::optional<JournalError>& foreign);

}  // namespace tesmar::cli
