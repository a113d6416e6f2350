/*
 * Answers a recovery planner's questions about one open folder, and carries out single fix-ups
 * there, all through the injected JournalCalls. Each look at an entry uses fstatat without
 * following links, so a symbolic link is seen as itself. ApplyFixup checks the entry again before
 * acting, and its rename never replaces an existing target.
 */
#include "recovery_posix.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tesmar::cli {
namespace {

JournalError Refused(const Fixup& fixup, std::string_view why) {
  return JournalError{"'" + ShownPath(fixup.name) + "' is left as it is: " + std::string(why), 0, false};
}

}  // namespace

EntryLook PosixFolderView::Look(std::string_view name) {
  // The name is copied into a member so c_str gives a terminated string, reusing that buffer from
  // look to look.
  name_.assign(name);
  struct stat status {};
  if (calls_.fstatat(fd_, name_.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    // Only ENOENT or ENOTDIR means the name reaches nothing; any other failure answers Unknown,
    // not Absent.
    return EntryLook{errno == ENOENT || errno == ENOTDIR ? EntryLook::Absent : EntryLook::Unknown, 0, 0};
  }
  return EntryLook{EntryLook::Present, static_cast<std::uint64_t>(status.st_ino),
                   static_cast<std::uint64_t>(status.st_nlink)};
}

std::optional<std::vector<std::string>> PosixFolderView::Names() {
  int error = 0;
  // The error code ListFolder fills in is not passed on.
  return ListFolder(calls_, fd_, error);
}

std::optional<FolderIdentity> PosixFolderView::Identity() {
  struct stat status {};
  if (calls_.fstat(fd_, &status) != 0) return std::nullopt;
  return FolderIdentity{static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

std::optional<JournalError> ApplyFixup(int directoryFd, const Fixup& fixup, const JournalCalls& calls) {
  struct stat named {};
  if (calls.fstatat(directoryFd, fixup.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
    return Refused(fixup, std::strerror(errno));
  }
  if (fixup.byInode && static_cast<std::uint64_t>(named.st_ino) != fixup.inode) {
    return Refused(fixup, "it names another entry than when the recovery was planned");
  }
  if (fixup.kind == FixupKind::RemoveOldLink) {
    struct stat kept {};
    // Removing the name is allowed only where both names reach one inode on one device and it has
    // at least two links.
    if (calls.fstatat(directoryFd, fixup.target.c_str(), &kept, AT_SYMLINK_NOFOLLOW) != 0 ||
        kept.st_dev != named.st_dev || kept.st_ino != named.st_ino || named.st_nlink < 2) {
      return Refused(fixup, "it is no longer a second link of the renamed file");
    }
    // Where the folder ignores case both spellings reach one name: only
    // both listed are two links.
    int listingError = 0;
    const std::optional<std::vector<std::string>> names = ListFolder(calls, directoryFd, listingError);
    if (!names || std::find(names->begin(), names->end(), fixup.name) == names->end() ||
        std::find(names->begin(), names->end(), fixup.target) == names->end()) {
      return Refused(fixup, "the folder does not list both names of the file");
    }
    if (calls.unlinkat(directoryFd, fixup.name.c_str(), 0) != 0) return Refused(fixup, std::strerror(errno));
    return std::nullopt;
  }
  int renamed = calls.renameat2(directoryFd, fixup.name.c_str(), directoryFd, fixup.target.c_str(), RENAME_NOREPLACE);
  if (renamed != 0 && (errno == EINVAL || errno == ENOSYS)) {
    // No flag on this file system: the old name is checked first instead.
    struct stat taken {};
    // An existing target becomes EEXIST and refuses the fix-up; only an absent one (ENOENT) lets
    // the plain rename run, and any other failure of the look keeps its own errno.
    if (calls.fstatat(directoryFd, fixup.target.c_str(), &taken, AT_SYMLINK_NOFOLLOW) == 0) {
      errno = EEXIST;
    } else if (errno == ENOENT) {
      renamed = calls.renameat2(directoryFd, fixup.name.c_str(), directoryFd, fixup.target.c_str(), 0);
    }
  }
  // errno is that of whichever call failed last.
  if (renamed != 0) return Refused(fixup, std::strerror(errno));
  return std::nullopt;
}

}  // namespace tesmar::cli
