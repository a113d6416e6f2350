// The engine's file system on Windows, through the wide-character calls.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "tesmar/file_system.h"

namespace tesmar {

// Engine texts and Windows wide strings are both UTF-16.
std::wstring ToWide(TextView text);
Text FromWide(std::wstring_view text);

// The running program's full path, however long: a cut path would give a
// wrong own name, and the program's own file could then be renamed.
std::wstring ProgramPath();

// Works in one folder, named by its path: every call joins the path anew.
class Win32FileSystem final : public FileSystem {
 public:
  // The process's current directory as it is now; none when it cannot be
  // read.
  Win32FileSystem();
  explicit Win32FileSystem(Text folder) : folder_(std::move(folder)) {}

  std::optional<Text> FolderPath() override { return folder_; }
  Text PathOf(const Text& name) const override;
  std::optional<Listing> ListEntries() override;
  Text OwnFileName() override;
  bool IsPathSeparator(char16_t unit) const override { return unit == u'\\' || unit == u'/'; }
  PlatformError InvalidNameError() const override;
  std::optional<PlatformError> Rename(const Name& oldName, const Name& newName) override;

  // directory and name joined with one separator (never a doubled one).
  Text JoinPath(const Text& directory, const Text& name) const;

 private:
  std::optional<Text> folder_;
};

}  // namespace tesmar
