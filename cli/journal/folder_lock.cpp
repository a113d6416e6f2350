/*
 * Keeps two runs out of one folder by taking an exclusive, non-blocking flock on a descriptor of
 * the folder opened just for the lock, retrying every 50 ms until a deadline. Take opens that
 * descriptor and loops on flock. When the folder's file system refuses flock with EBADF, ENOLCK,
 * EOPNOTSUPP or ENOTSUP, Take hands the same deadline to TakeLockFile, which locks a file in the
 * state folder named after the folder's device and inode. Release drops whichever lock is held and
 * removes that lock file. Take calls Release first, so taking again replaces any lock already
 * held.
 */
#include "folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "format.h"
#include "language.h"

namespace tesmar::cli {
namespace {

// Both ways of taking the lock give this error once the deadline has passed; busy is set so
// callers can tell a held folder from a failing one.
JournalError Busy(std::string_view shownFolder) {
  return JournalError{Format(Translated("another tesmar run is working in '%1'; try again when it has ended"), {shownFolder}),
                      EWOULDBLOCK, true};
}

void Sleep(std::chrono::milliseconds span) {
  struct timespec wait {};
  // Splits the span into seconds and nanoseconds, as nanosleep needs: 1500 ms gives 1 s and
  // 500,000,000 ns, and 50 ms gives 0 s and 50,000,000 ns.
  wait.tv_sec = static_cast<time_t>(span.count() / 1000);
  wait.tv_nsec = static_cast<long>(span.count() % 1000) * 1'000'000;
  ::nanosleep(&wait, nullptr);
}

}  // namespace

std::optional<JournalError> FolderLock::Take(int folderFd, FolderIdentity identity, std::string_view shownFolder,
                                             const StateDirectory* fallback, std::chrono::milliseconds wait) {
  Release();
  // The deadline is fixed once, before any attempt, so the lock-file fallback gets only what is
  // left of wait, not a fresh wait.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  // A descriptor of its own: the folder's may have been opened for a path
  // only, which flock refuses.
  const int fd = calls_.openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) {
    const int error = errno;
    return JournalError{Format(Translated("cannot open the folder '%1' to lock it: %2"), {shownFolder, SystemReason(error)}),
                        error, false};
  }
  for (;;) {
    if (calls_.flock(fd, LOCK_EX | LOCK_NB) == 0) {
      fd_ = fd;
      return std::nullopt;
    }
    const int error = errno;
    // An interrupted flock is retried at once, without checking the deadline.
    if (error == EINTR) continue;
    if (error == EWOULDBLOCK) {
      if (std::chrono::steady_clock::now() >= deadline) {
        calls_.close(fd);
        return Busy(shownFolder);
      }
      // With the default wait of 1500 ms this makes about 30 attempts before Busy.
      Sleep(std::chrono::milliseconds(50));
      continue;
    }
    calls_.close(fd);
    if (error == EBADF || error == ENOLCK || error == EOPNOTSUPP || error == ENOTSUP) {
      // Some network file systems lock no folders: the state folder's lock
      // file stands in, which excludes the runs of this state folder only.
      if (fallback == nullptr || !fallback->Exists()) return std::nullopt;
      return TakeLockFile(*fallback, identity, shownFolder, deadline);
    }
    return JournalError{Format(Translated("cannot lock the folder '%1': %2"), {shownFolder, SystemReason(error)}), error, false};
  }
}

std::optional<JournalError> FolderLock::TakeLockFile(const StateDirectory& state, FolderIdentity identity,
                                                     std::string_view shownFolder,
                                                     std::chrono::steady_clock::time_point deadline) {
  lockFolderFd_ = state.Descriptor();
  char name[80];
  // The name comes from the folder's identity in hex: device 0x803 and inode 0x1a2b give
  // "folder-803-1a2b.lock". Two 16-digit numbers plus the fixed text fit in 80 bytes.
  std::snprintf(name, sizeof name, "folder-%llx-%llx.lock", static_cast<unsigned long long>(identity.device),
                static_cast<unsigned long long>(identity.inode));
  name_ = name;
  // The error is built before Release, and Release resets lockFolderFd_, so after a failure
  // ByLockFile reports false.
  const auto fail = [&](std::string_view sentence, int error) {
    JournalError failure = ErrorOf(sentence, state.PathOf(name_), error);
    Release();
    return failure;
  };
  for (;;) {
    const int fd = calls_.openat(lockFolderFd_, name, O_RDWR | O_CREAT | O_NONBLOCK | kStateFileFlags, 0600);
    if (fd < 0) return fail("cannot open the folder's lock '%1': %2", errno);
    struct stat locked {};
    // Only a regular file owned by the effective user is locked; anything else under the name is
    // refused with EPERM.
    if (calls_.fstat(fd, &locked) != 0 || !S_ISREG(locked.st_mode) || locked.st_uid != calls_.geteuid()) {
      calls_.close(fd);
      return fail("cannot use the folder's lock '%1': %2", EPERM);
    }
    if (calls_.flock(fd, LOCK_EX | LOCK_NB) == 0) {
      // The holder before removes the file as it lets go: a lock on a file
      // no longer under the name locks nothing.
      struct stat named {};
      // After locking, the name must still lead to the very file that was locked. Otherwise the
      // previous holder has unlinked it in Release, and the loop opens the name again, creating a
      // new file.
      if (calls_.fstatat(lockFolderFd_, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && locked.st_dev == named.st_dev &&
          locked.st_ino == named.st_ino) {
        fd_ = fd;
        return std::nullopt;
      }
      calls_.close(fd);
      continue;
    }
    const int error = errno;
    calls_.close(fd);
    if (error != EWOULDBLOCK) return fail("cannot lock the folder's lock '%1': %2", error);
    if (std::chrono::steady_clock::now() >= deadline) {
      // fd_ is still -1 here, so Release only forgets the state folder's descriptor and unlinks
      // nothing.
      Release();
      return Busy(shownFolder);
    }
    Sleep(std::chrono::milliseconds(50));
  }
}

void FolderLock::Release() {
  if (fd_ >= 0) {
    // The lock file is unlinked while it is still locked and only then closed, so a waiter that
    // gets the old file's lock fails the identity check in TakeLockFile.
    if (lockFolderFd_ >= 0) calls_.unlinkat(lockFolderFd_, name_.c_str(), 0);
    calls_.close(fd_);
  }
  fd_ = -1;
  lockFolderFd_ = -1;
}

}  // namespace tesmar::cli
