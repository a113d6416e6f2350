/*
 * Answers the recovery planner's questions about one open folder through PosixCalls, and carries
 * out its fix-ups there. Look asks statx first for the entry's number, links and birth time; once
 * statx is refused with ENOSYS or EPERM, noStatx_ sends every later look of that view straight to
 * fstatat. OpenRunFolder opens a recorded path and, through Judge, weighs its device, inode and
 * birth time now against the run's with JudgeRunFolder, keeping the descriptor only when the
 * verdict is not NotFound. ApplyFixup looks at a fix-up's names again just before it unlinks or
 * renames anything.
 */
#include "recovery_posix.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "format.h"
#include "language.h"
#include "shown.h"
#include "tesmar/posix_io.h"

namespace tesmar::cli {
namespace {

// Builds the error that reports fixup.name, as shown to the user, as untouched, with why as the
// reason.
JournalError Refused(const Fixup& fixup, std::string_view why) {
  return JournalError{Format(Translated("'%1' is left as it is: %2"), {ShownPath(fixup.name), why}), 0, false};
}

// statx itself is missing or filtered, rather than the name.
bool StatxRefused(int error) { return error == ENOSYS || error == EPERM; }

// A birth time counts only when the answer's mask says statx filled it in.
std::optional<std::int64_t> BirthOf(const struct statx& status) {
  if ((status.stx_mask & STATX_BTIME) == 0) return std::nullopt;
  // Some file systems report a zero for a time they do not keep.
  if (status.stx_btime.tv_sec == 0 && status.stx_btime.tv_nsec == 0) return std::nullopt;
  // Seconds and nanoseconds joined into one count: tv_sec 2 and tv_nsec 5 give 2000000005.
  return static_cast<std::int64_t>(status.stx_btime.tv_sec) * 1000000000 + status.stx_btime.tv_nsec;
}

// ENOENT and ENOTDIR mean the name reaches nothing, so Absent; any other error leaves the entry
// Unknown, a look that failed.
EntryLook Failed(int error) {
  return EntryLook{error == ENOENT || error == ENOTDIR ? EntryLook::Absent : EntryLook::Unknown, 0, 0, std::nullopt};
}

}  // namespace

EntryLook PosixFolderView::Look(std::string_view name) {
  // The name is copied so that the calls get a NUL-terminated string, which a string_view need not
  // be; the buffer is reused from look to look.
  name_.assign(name);
  if (!noStatx_) {
    struct statx status {};
    constexpr unsigned int kNumbers = STATX_INO | STATX_NLINK;
    // AT_SYMLINK_NOFOLLOW looks at a symbolic link itself; the birth time is asked for, but only
    // the number and the link count are needed for an answer.
    if (calls_.statx(fd_, name_.c_str(), AT_SYMLINK_NOFOLLOW | AT_STATX_SYNC_AS_STAT, kNumbers | STATX_BTIME, &status) != 0) {
      // Any other error is about the name itself; ENOSYS or EPERM turn statx off for this view for
      // good.
      if (!StatxRefused(errno)) return Failed(errno);
      noStatx_ = true;
    } else if ((status.stx_mask & kNumbers) == kNumbers) {
      return EntryLook{EntryLook::Present, status.stx_ino, status.stx_nlink, BirthOf(status)};
    }
    // Refused, or no numbers in the answer: fstatat asks again.
  }
  struct stat status {};
  // The fallback gives no birth time, so BornAfterRun takes such an entry for the run's.
  if (calls_.fstatat(fd_, name_.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return Failed(errno);
  return EntryLook{EntryLook::Present, static_cast<std::uint64_t>(status.st_ino),
                   static_cast<std::uint64_t>(status.st_nlink), std::nullopt};
}

std::optional<std::vector<std::string>> PosixFolderView::Names() {
  int error = 0;
  // The listing's error is dropped: only whether a list came back is part of the answer.
  return ListFolder(calls_, fd_, error);
}

std::optional<FolderIdentity> PosixFolderView::Identity() {
  struct stat status {};
  if (calls_.fstat(fd_, &status) != 0) return std::nullopt;
  return FolderIdentity{static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

std::optional<std::int64_t> BirthTimeOf(int fd, const PosixCalls& calls) {
  struct statx status {};
  // An empty path with AT_EMPTY_PATH makes statx look at fd itself.
  if (calls.statx(fd, "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, STATX_BTIME, &status) != 0) return std::nullopt;
  return BirthOf(status);
}

namespace {

// NotFound with error set where the identity cannot be asked.
RunFolderVerdict Judge(int folderFd, FolderIdentity recorded, std::int64_t runTime, const PosixCalls& calls,
                       int& error) {
  struct stat status {};
  // The errno value goes back through error so that OpenRunFolder can report why the folder could
  // not be asked.
  if (calls.fstat(folderFd, &status) != 0) {
    error = errno;
    return RunFolderVerdict::NotFound;
  }
  const FolderIdentity now{static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
  return JudgeRunFolder(recorded, now, BirthTimeOf(folderFd, calls), runTime);
}

}  // namespace

RunFolderVerdict JudgeOpenRunFolder(int folderFd, FolderIdentity recorded, std::int64_t runTime,
                                    const PosixCalls& calls) {
  int error = 0;
  return Judge(folderFd, recorded, runTime, calls, error);
}

RunFolderMatch OpenRunFolder(const std::string& path, FolderIdentity recorded, std::int64_t runTime,
                             const PosixCalls& calls) {
  RunFolderMatch match;
  // O_DIRECTORY makes the open fail where the path reaches anything but a folder.
  const int fd = calls.openat(AT_FDCWD, path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) {
    match.error = errno;
    return match;
  }
  match.verdict = Judge(fd, recorded, runTime, calls, match.error);
  // Only a folder judged the run's, or decided by path, keeps its descriptor; the caller then owns
  // it.
  if (match.verdict == RunFolderVerdict::NotFound) {
    calls.close(fd);
  } else {
    match.fd = fd;
  }
  return match;
}

std::optional<JournalError> ApplyFixup(int directoryFd, const Fixup& fixup, const PosixCalls& calls) {
  struct stat named {};
  if (calls.fstatat(directoryFd, fixup.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
    return Refused(fixup, SystemReason(errno));
  }
  // Without stable inode numbers (byInode false) the name only has to exist.
  if (fixup.byInode && static_cast<std::uint64_t>(named.st_ino) != fixup.inode) {
    return Refused(fixup, "it names another entry than when the recovery was planned");
  }
  if (fixup.kind == FixupKind::RemoveOldLink) {
    struct stat kept {};
    // The kept name must reach the same file, on the same device, and the file must still have at
    // least two links.
    if (calls.fstatat(directoryFd, fixup.target.c_str(), &kept, AT_SYMLINK_NOFOLLOW) != 0 ||
        kept.st_dev != named.st_dev || kept.st_ino != named.st_ino || named.st_nlink < 2) {
      return Refused(fixup, "it is no longer a second link of the renamed file");
    }
    // Where the folder ignores case both spellings reach one name: only
    // both listed are two links.
    int listingError = 0;
    // On a folder that ignores case, a name and a target that differ only in case reach one entry,
    // so the stat results above cannot tell two links from one; only a listing with both exact
    // spellings can.
    const std::optional<std::vector<std::string>> names = ListFolder(calls, directoryFd, listingError);
    if (!names || std::find(names->begin(), names->end(), fixup.name) == names->end() ||
        std::find(names->begin(), names->end(), fixup.target) == names->end()) {
      return Refused(fixup, "the folder does not list both names of the file");
    }
    // Only the old name goes; the file stays under the target.
    if (calls.unlinkat(directoryFd, fixup.name.c_str(), 0) != 0) return Refused(fixup, SystemReason(errno));
    return std::nullopt;
  }
  // No flag on this file system: the old name is looked at first instead.
  bool flagRefused = false;
  // ReturnStranded: the temporary name goes back to the old name without replacing whatever may
  // now be there.
  if (const int error = RenameNoReplace(calls, directoryFd, fixup.name.c_str(), fixup.target.c_str(),
                                        WithoutNoReplace{.lookFirst = true}, flagRefused)) {
    return Refused(fixup, SystemReason(error));
  }
  return std::nullopt;
}

}  // namespace tesmar::cli
