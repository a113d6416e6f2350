// The engine's file system on POSIX (Linux): names are bytes, shown to the
// engine as UTF-16 through the lossless name encoding.
#pragma once

#include <sys/stat.h>

#include <string>

#include "tesmar/file_system.h"

namespace tesmar {

// Every system call that a rename makes goes through this table, so that
// tests can make any of them fail.
struct PosixCalls {
  int (*renameat2)(int oldDirectory, const char* oldName, int newDirectory, const char* newName,
                   unsigned int flags);
  int (*linkat)(int oldDirectory, const char* oldName, int newDirectory, const char* newName,
                int flags);
  int (*unlinkat)(int directory, const char* name, int flags);
  int (*fstatat)(int directory, const char* name, struct stat* status, int flags);

  static const PosixCalls& System();
};

// The kind of failure that an errno value stands for.
FailureKind FailureKindFromErrno(int error);

class PosixFileSystem final : public FileSystem {
 public:
  // argv0 is used for the own file name when /proc/self/exe cannot be read.
  explicit PosixFileSystem(std::string argv0, const PosixCalls& calls = PosixCalls::System());
  ~PosixFileSystem() override;
  PosixFileSystem(const PosixFileSystem&) = delete;
  PosixFileSystem& operator=(const PosixFileSystem&) = delete;

  std::optional<Text> CurrentDirectory() override;
  std::optional<std::vector<Text>> ListEntries(const Text& directory) override;
  Text OwnFileName() override;
  Text JoinPath(const Text& directory, const Text& name) const override;
  bool IsPathSeparator(char16_t unit) const override { return unit == u'/'; }
  PlatformError InvalidNameError() const override;
  std::optional<PlatformError> Rename(const Text& directory, const Text& oldName,
                                      const Text& newName) override;

  // Names compare by their bytes.
  std::optional<Text> KeyUnlikeName(const Text& name) const override;
  std::optional<NameProblem> NameProblemOf(const Text& directory, const Text& name) override;
  bool IsSameEntry(const Text& directory, const Text& oldName, const Text& newName) override;

 private:
  int OpenDirectory(const Text& directory);
  int RenameWithoutFlag(int directoryFd, const std::string& oldName, const std::string& newName);
  bool IsSameEntryUnderOtherName(int directoryFd, const std::string& oldName,
                                 const std::string& newName);

  std::string argv0_;
  const PosixCalls& calls_;
  Text openDirectory_;
  int directoryFd_ = -1;
  Text nameMaxDirectory_;
  long nameMax_ = -1;
};

}  // namespace tesmar
