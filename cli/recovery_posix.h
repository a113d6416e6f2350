// The folder as it is now on POSIX, for planning a recovery, and the
// carrying out of its fix-ups.
#pragma once

#include <optional>
#include <string>

#include "journal.h"
#include "recovery.h"

namespace tesmar::cli {

// Looks at one open folder: every question goes through its descriptor.
class PosixFolderView final : public FolderView {
 public:
  // directoryFd stays the caller's.
  explicit PosixFolderView(int directoryFd, const JournalCalls& calls = JournalCalls::System())
      : fd_(directoryFd), calls_(calls) {}

  EntryLook Look(std::string_view name) override;
  std::optional<std::vector<std::string>> Names() override;
  std::optional<FolderIdentity> Identity() override;

 private:
  int fd_;
  const JournalCalls& calls_;
  std::string name_;  // kept from look to look
};

// Carries out one fix-up in the open folder, checking again first that the
// names still hold the entry they held when it was planned.
std::optional<JournalError> ApplyFixup(int directoryFd, const Fixup& fixup,
                                       const JournalCalls& calls = JournalCalls::System());

}  // namespace tesmar::cli
