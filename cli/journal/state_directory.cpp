/*
 * Finds, makes and checks the journal folder, and opens the files in it. Open makes the folder on
 * request and opens it. It then climbs through ".." from that descriptor, gathering each folder's
 * status up to the one that is its own parent, and DoubtOfStateFolder judges the list; a doubt
 * becomes an error marked untrusted. OpenOwnFile opens names only against the kept descriptor.
 * Every system call goes through the PosixCalls given, which StateDirectory keeps by pointer, so
 * that object must outlive it.
 */
#include "state_directory.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "format.h"
#include "language.h"
#include "shown.h"

namespace tesmar::cli {
namespace {

// Folders above the state folder, at most: a deeper chain is a loop.
constexpr int kDeepestStateFolder = 4096;

// Join("/home/a", "x") is "/home/a/x" and Join("/", "x") is "/x": a slash is added only when
// missing.
std::string Join(std::string_view folder, std::string_view name) {
  std::string path(folder);
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

// path without its last level components, for messages.
std::string PathAbove(std::string path, std::size_t levels) {
  // Each level drops trailing slashes, then the last component:
  // PathAbove("/home/a/.local/state/tesmar", 2) is "/home/a/.local"; a path with no slash left
  // becomes "/".
  for (std::size_t i = 0; i < levels; ++i) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const std::size_t slash = path.rfind('/');
    path = slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
  }
  return path;
}

}  // namespace

StateFolder StateFolderFrom(const char* xdgStateHome, const char* home) {
  // A relative XDG_STATE_HOME is to be ignored: it would move with the
  // working directory.
  if (xdgStateHome != nullptr && xdgStateHome[0] == '/') return {Join(xdgStateHome, "tesmar"), std::nullopt};
  // HOME is used only when XDG_STATE_HOME is unset or relative, and a relative HOME is refused the
  // same way.
  if (home != nullptr && home[0] == '/') return {Join(home, ".local/state/tesmar"), std::nullopt};
  return {{},
          JournalError{Translated("cannot find a folder for the journal: neither XDG_STATE_HOME nor HOME names an "
                                  "absolute path"),
                       0, false}};
}

StateFolder StateFolderFromEnvironment() {
  return StateFolderFrom(::getenv("XDG_STATE_HOME"), ::getenv("HOME"));
}

std::optional<JournalError> MakeStateFolder(const std::string& path, const PosixCalls& calls) {
  // EEXIST counts as made even when the name holds no folder; the O_DIRECTORY open in Open turns
  // that away.
  if (calls.mkdirat(AT_FDCWD, path.c_str(), 0700) == 0 || errno == EEXIST) return std::nullopt;
  // A parent is missing: it is made first, then path is tried once more. Example: for "/a/b/c"
  // with only "/a" there, the recursion makes "/a/b", then "/a/b/c" is made.
  if (errno == ENOENT) {
    std::size_t end = path.size();
    while (end > 1 && path[end - 1] == '/') --end;
    const std::size_t slash = path.rfind('/', end - 1);
    // A path with no parent left, "/x" or a relative name without a slash, is not climbed, and its
    // own failure is reported.
    if (slash != std::string::npos && slash > 0) {
      if (auto error = MakeStateFolder(path.substr(0, slash), calls)) return error;
      if (calls.mkdirat(AT_FDCWD, path.c_str(), 0700) == 0 || errno == EEXIST) return std::nullopt;
    }
  }
  // errno is that of the last mkdirat that failed.
  return ErrorOf("cannot make the journal folder '%1': %2", path, errno);
}

std::optional<StateFolderDoubt> DoubtOfStateFolder(uid_t user, const struct stat& folder,
                                                   const std::vector<struct stat>& above) {
  if (!S_ISDIR(folder.st_mode)) return StateFolderDoubt{0, "is no folder"};
  if (folder.st_uid != user) {
    return StateFolderDoubt{0, Format(Translated("is owned by user %1, not by user %2 who runs tesmar"),
                                      {std::to_string(folder.st_uid), std::to_string(user)})};
  }
  if ((folder.st_mode & (S_IWGRP | S_IWOTH)) != 0) return StateFolderDoubt{0, "is writable by other users"};
  for (std::size_t i = 0; i < above.size(); ++i) {
    const struct stat& parent = above[i];
    // Whoever may change a folder above may put another folder in its place.
    if (parent.st_uid != user && parent.st_uid != 0) {
      // above[i] is level i + 1: the parent is level 1.
      return StateFolderDoubt{
          i + 1, Format(Translated("is owned by user %1, who could replace what is in it"), {std::to_string(parent.st_uid)})};
    }
    // A sticky folder writable by all, such as /tmp, passes, as then only an entry's owner may
    // remove or rename it.
    if ((parent.st_mode & S_IWOTH) != 0 && (parent.st_mode & S_ISVTX) == 0) {
      return StateFolderDoubt{i + 1, "is writable by every user, who could replace what is in it"};
    }
  }
  return std::nullopt;
}

std::variant<StateDirectory, JournalError> StateDirectory::Open(const std::string& path, bool create,
                                                                const PosixCalls& calls) {
  if (create) {
    if (auto error = MakeStateFolder(path, calls)) return std::move(*error);
  }
  const int fd = calls.openat(AT_FDCWD, path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) {
    if (!create && errno == ENOENT) return StateDirectory(path, -1, calls);
    return ErrorOf("cannot open the journal folder '%1': %2", path, errno);
  }
  // Made before the checks, so every error return below closes fd through the destructor.
  StateDirectory state(path, fd, calls);
  struct stat folder {};
  if (calls.fstat(fd, &folder) != 0) return ErrorOf("cannot look at the journal folder '%1': %2", path, errno);
  // The folders above, through "..": the ones that hold this folder now,
  // whatever the path said.
  std::vector<struct stat> above;
  struct stat below = folder;
  int current = fd;
  for (int level = 0; level < kDeepestStateFolder; ++level) {
    // O_PATH: the folder is only looked at, never read; errno is saved before close can change it.
    const int parent = calls.openat(current, "..", O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
    const int error = errno;
    if (current != fd) calls.close(current);
    // current goes back to fd at once, so a descriptor already closed is never closed again when
    // the loop breaks or fails.
    current = fd;
    struct stat status {};
    if (parent < 0 || calls.fstat(parent, &status) != 0) {
      const int failure = parent < 0 ? error : errno;
      if (parent >= 0) calls.close(parent);
      return ErrorOf("cannot look at the folders above the journal folder '%1': %2", path, failure);
    }
    // "/" is its own parent.
    if (status.st_dev == below.st_dev && status.st_ino == below.st_ino) {
      calls.close(parent);
      break;
    }
    above.push_back(status);
    below = status;
    current = parent;
  }
  // Closes the last parent only when the depth limit ended the loop; a break leaves current at fd.
  if (current != fd) calls.close(current);
  if (const std::optional<StateFolderDoubt> doubt = DoubtOfStateFolder(calls.geteuid(), folder, above)) {
    // Each sentence says the way out: a folder of one's own, or no journal.
    JournalError error{doubt->level == 0
                           ? Format(Translated("the journal folder '%1' %2, so its journals cannot be trusted (set "
                                    "XDG_STATE_HOME to a folder of your own, or rename with --no-journal)"),
                                    {ShownPath(path), doubt->why})
                           : Format(Translated("the folder '%1' above the journal folder '%2' %3, so its journals cannot be "
                                    "trusted (set XDG_STATE_HOME to a folder of your own, or rename with --no-journal)"),
                                    {ShownPath(PathAbove(path, doubt->level)), ShownPath(path), doubt->why}),
                       0, false};
    error.untrusted = true;
    return error;
  }
  return state;
}

StateDirectory::StateDirectory(StateDirectory&& other) noexcept
    : path_(std::move(other.path_)), fd_(other.fd_), calls_(other.calls_) {
  // The moved-from object keeps no descriptor, so its destructor closes nothing.
  other.fd_ = -1;
}

StateDirectory& StateDirectory::operator=(StateDirectory&& other) noexcept {
  if (this != &other) {
    // The self-move guard keeps fd_ from being closed and then taken back; an own descriptor is
    // closed before the other's is taken.
    if (fd_ >= 0) calls_->close(fd_);
    path_ = std::move(other.path_);
    fd_ = other.fd_;
    calls_ = other.calls_;
    other.fd_ = -1;
  }
  return *this;
}

StateDirectory::~StateDirectory() {
  if (fd_ >= 0) calls_->close(fd_);
}

std::string StateDirectory::PathOf(std::string_view name) const { return Join(path_, name); }

int OpenOwnFile(const StateDirectory& state, const std::string& name, std::optional<JournalError>& foreign) {
  // Cleared first, so a message from an earlier call is never left behind on another failure.
  foreign.reset();
  const PosixCalls& calls = state.Calls();
  if (!state.Exists()) {
    // A folder that does not exist holds no file, so this reads as a missing file.
    errno = ENOENT;
    return -1;
  }
  // O_NONBLOCK: a fifo under the name is not waited on.
  const int fd = calls.openat(state.Descriptor(), name.c_str(), O_RDONLY | O_NONBLOCK | kStateFileFlags, 0);
  if (fd < 0) {
    // O_NOFOLLOW makes a symbolic link in the last component fail with ELOOP; any other failure
    // leaves foreign empty and errno as openat set it.
    if (errno == ELOOP) {
      foreign = JournalError{
          Format(Translated("the file '%1' is a symbolic link; it is left alone"), {ShownPath(state.PathOf(name))}), ELOOP, false};
    }
    return -1;
  }
  struct stat status {};
  if (calls.fstat(fd, &status) != 0) {
    const int error = errno;
    calls.close(fd);
    // errno is put back after close, so the caller sees the error of fstat.
    errno = error;
    return -1;
  }
  const uid_t user = calls.geteuid();
  // A folder, fifo or device opened read-only is turned away here, as is a file of another user;
  // both report EPERM.
  if (!S_ISREG(status.st_mode) || status.st_uid != user) {
    const std::string shown = ShownPath(state.PathOf(name));
    foreign = JournalError{!S_ISREG(status.st_mode)
                               ? Format(Translated("the file '%1' is no regular file; it is left alone"), {shown})
                               : Format(Translated("the file '%1' is owned by user %2, not by user %3 who runs tesmar; it is left "
                                        "alone"),
                                        {shown, std::to_string(status.st_uid), std::to_string(user)}),
                           EPERM, false};
    calls.close(fd);
    errno = EPERM;
    return -1;
  }
  return fd;
}

}  // namespace tesmar::cli
