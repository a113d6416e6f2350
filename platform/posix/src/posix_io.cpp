#include "tesmar/posix_io.h"

#include <sys/stat.h>

#include <optional>

#include "tesmar/file_system.h"

namespace tesmar {
namespace {

// The errors of link(2) that say this file system (or this file) takes no
// further hard link, as opposed to a failure of the rename itself.
bool TakesNoLink(int error) {
  return error == EPERM || error == EOPNOTSUPP || error == ENOSYS || error == EMLINK;
}

// The hard link, then the old name's removal. 0, the errno value, or
// nullopt where no link can be made (or oldName is a folder).
std::optional<int> RenameByLink(const PosixCalls& calls, int fd, const char* oldName, const char* newName) {
  struct stat source {};
  if (calls.fstatat(fd, oldName, &source, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (S_ISDIR(source.st_mode)) return std::nullopt;
  // A hard link fails with EEXIST when the name is taken, atomically.
  if (calls.linkat(fd, oldName, fd, newName, 0) == 0) {
    if (calls.unlinkat(fd, oldName, 0) == 0) return 0;
    const int error = errno;
    // Back to the one old name, unless the new name no longer is our link.
    struct stat target {};
    if (calls.fstatat(fd, newName, &target, AT_SYMLINK_NOFOLLOW) == 0 && target.st_dev == source.st_dev &&
        target.st_ino == source.st_ino) {
      calls.unlinkat(fd, newName, 0);
    }
    return error;
  }
  const int error = errno;
  if (TakesNoLink(error)) return std::nullopt;
  return error;
}

}  // namespace

ssize_t ReadPastInterrupts(const PosixCalls& calls, int fd, void* bytes, std::size_t size) {
  for (;;) {
    const ssize_t got = calls.read(fd, bytes, size);
    if (got >= 0 || errno != EINTR) return got;
  }
}

int WriteAllTo(const PosixCalls& calls, int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = calls.write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return written < 0 ? errno : EIO;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

int RenameWithoutFlag(const PosixCalls& calls, int fd, const char* oldName, const char* newName,
                      WithoutNoReplace without) {
  if (without.link) {
    if (const std::optional<int> error = RenameByLink(calls, fd, oldName, newName)) return *error;
  }
  // Neither the flag nor a link: nothing here refuses to replace an entry
  // that another program creates under the new name meanwhile.
  if (!without.lookFirst) return kReplaceRiskCode;
  struct stat target {};
  if (calls.fstatat(fd, newName, &target, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
  if (errno != ENOENT) return errno;
  if (calls.renameat2(fd, oldName, fd, newName, 0) == 0) return 0;
  return errno;
}

}  // namespace tesmar
