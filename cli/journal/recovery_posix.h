// The folder as it is now on POSIX, for planning a recovery, and the
// carrying out of its fix-ups.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>

#include "journal.h"
#include "recovery.h"

namespace tesmar::cli {

// Looks at one open folder: every question goes through its descriptor.
// One statx a look gives the entry's number, its links and, where the file
// system keeps it, its birth time. Where statx fails with ENOSYS or EPERM
// (an old kernel, a sandbox that filters it), the looks fall back to
// fstatat, without birth times.
class PosixFolderView final : public FolderView {
 public:
  // directoryFd stays the caller's.
  explicit PosixFolderView(int directoryFd, const PosixCalls& calls = PosixCalls::System())
      : fd_(directoryFd), calls_(calls) {}

  EntryLook Look(std::string_view name) override;
  std::optional<std::vector<std::string>> Names() override;
  std::optional<FolderIdentity> Identity() override;

 private:
  int fd_;
  const PosixCalls& calls_;
  bool noStatx_ = false;  // refused once: not asked again
  std::string name_;  // kept from look to look
};

// The birth time of the open folder or file fd, where the file system
// tells it (nanoseconds since 1970, UTC).
std::optional<std::int64_t> BirthTimeOf(int fd, const PosixCalls& calls = PosixCalls::System());

// A recorded folder of a run, opened by its path and judged.
struct RunFolderMatch {
  RunFolderVerdict verdict = RunFolderVerdict::NotFound;
  // Open on the folder (O_RDONLY | O_DIRECTORY | O_CLOEXEC) for Same and
  // ByPath, and then the caller's to close; -1 for NotFound.
  int fd = -1;
  // NotFound: the errno value where the path could not be opened or asked,
  // 0 where it reached another folder.
  int error = 0;
};

// Opens path and judges the folder it reaches (JudgeRunFolder) against the
// run's recorded identity and its start time (Journal::time).
RunFolderMatch OpenRunFolder(const std::string& path, FolderIdentity recorded, std::int64_t runTime,
                             const PosixCalls& calls = PosixCalls::System());

// The same judgement of a folder already open as folderFd, for a caller
// that opened it its own way (PosixFileSystem::Enter); folderFd stays the
// caller's. NotFound also where its identity cannot be asked.
RunFolderVerdict JudgeOpenRunFolder(int folderFd, FolderIdentity recorded, std::int64_t runTime,
                                    const PosixCalls& calls = PosixCalls::System());

// Carries out one fix-up in the open folder, checking again first that the
// names still hold the entry they held when it was planned.
std::optional<JournalError> ApplyFixup(int directoryFd, const Fixup& fixup,
                                       const PosixCalls& calls = PosixCalls::System());

}  // namespace tesmar::cli
