// The one seam between the rename engine and a platform's file system.
#pragma once

#include <optional>
#include <vector>

#include "tesmar/failure.h"
#include "tesmar/text_rules.h"

namespace tesmar {

// Why a name cannot be written as an entry name.
enum class NameProblem {
  NotEncodable,  // the file system has no spelling for it
  TooLong,       // longer than the file system allows
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // The process's current directory, or nullopt when it cannot be read.
  virtual std::optional<Text> CurrentDirectory() = 0;

  // Every entry name of directory ("." and ".." included) in listing order,
  // or nullopt when no listing can be started.
  virtual std::optional<std::vector<Text>> ListEntries(const Text& directory) = 0;

  // The final component of the running program's own path.
  virtual Text OwnFileName() = 0;

  // directory and name joined with one separator (never a doubled one).
  virtual Text JoinPath(const Text& directory, const Text& name) const = 0;

  // Whether unit separates path components here; a new name holding one
  // would leave the directory.
  virtual bool IsPathSeparator(char16_t unit) const = 0;

  // The error reported for a new name that cannot name an entry here.
  virtual PlatformError InvalidNameError() const = 0;

  // Renames directory/oldName to directory/newName in place. An existing
  // newName is never replaced: the call fails instead. nullopt on success.
  virtual std::optional<PlatformError> Rename(const Text& directory, const Text& oldName,
                                              const Text& newName) = 0;

  // What a plan is checked with before its first rename. The defaults suit a
  // file system that compares names as texts and takes any name.

  // Two names with equal keys name the same entry here.
  Text NameKey(const Text& name) const {
    std::optional<Text> key = KeyUnlikeName(name);
    return key ? std::move(*key) : name;
  }

  // The key of name where it differs from name itself; nullopt where name is
  // its own key, which is every name by default and so costs no copy.
  virtual std::optional<Text> KeyUnlikeName(const Text& /*name*/) const { return std::nullopt; }

  // Why name cannot be written as an entry name of directory; nullopt: it can.
  virtual std::optional<NameProblem> NameProblemOf(const Text& /*directory*/, const Text& /*name*/) {
    return std::nullopt;
  }

  // Whether newName reaches the very entry oldName names, not another entry
  // (a change of letter case alone where the file system ignores case).
  virtual bool IsSameEntry(const Text& /*directory*/, const Text& /*oldName*/,
                           const Text& /*newName*/) {
    return false;
  }
};

}  // namespace tesmar
