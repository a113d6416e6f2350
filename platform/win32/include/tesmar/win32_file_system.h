// The engine's file system on Windows, through the wide-character calls.
#pragma once

#include <string>

#include "tesmar/file_system.h"

namespace tesmar {

// Engine texts and Windows wide strings are both UTF-16.
std::wstring ToWide(TextView text);
Text FromWide(std::wstring_view text);

// The running program's full path, however long: a cut path would give a
// wrong own name, and the program's own file could then be renamed.
std::wstring ProgramPath();

class Win32FileSystem final : public FileSystem {
 public:
  std::optional<Text> CurrentDirectory() override;
  std::optional<Listing> ListEntries(const Text& directory) override;
  Text OwnFileName() override;
  Text JoinPath(const Text& directory, const Text& name) const override;
  bool IsPathSeparator(char16_t unit) const override { return unit == u'\\' || unit == u'/'; }
  PlatformError InvalidNameError() const override;
  std::optional<PlatformError> Rename(const Text& directory, const Name& oldName,
                                      const Name& newName) override;
};

}  // namespace tesmar
