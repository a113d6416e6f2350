// A file system held in memory for engine tests: a fixed listing order,
// entries with contents, and failures on demand.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tesmar/file_system.h"

namespace tesmar::testing {

class MemoryFileSystem : public FileSystem {
 public:
  struct Entry {
    Text name;
    std::string contents;
  };

  Text directory = u"C:\\work";
  Text ownFileName = u"Tesmar.exe";
  std::vector<Entry> entries;  // in listing order; renames keep the position
  bool listingFails = false;
  bool currentDirectoryFails = false;
  // Renames are counted from 0; the one with this number fails with failError.
  std::optional<int> failRenameNumber;
  PlatformError failError{32, FailureKind::SharingViolation};
  PlatformError takenError{183, FailureKind::AccessDenied};
  int renameCalls = 0;
  // Called with each rename's number before it is carried out, to change the
  // directory under the run.
  std::function<void(int)> beforeRename;
  // Names that differ only in the case of A to Z name one entry.
  bool ignoresCase = false;
  // Longest name taken; 0: any length.
  std::size_t maxNameLength = 0;
  // A name holding this unit cannot be written.
  char16_t unwritableUnit = u'\uFFFF';

  void Add(Text name, std::string contents = {}) {
    entries.push_back(Entry{std::move(name), std::move(contents)});
  }

  std::vector<Text> Names() const {
    std::vector<Text> names;
    for (const Entry& entry : entries) names.push_back(entry.name);
    return names;
  }

  // name -> contents
  std::map<Text, std::string> Contents() const {
    std::map<Text, std::string> contents;
    for (const Entry& entry : entries) contents[entry.name] = entry.contents;
    return contents;
  }

  std::optional<Text> FolderPath() override {
    if (currentDirectoryFails) return std::nullopt;
    return directory;
  }

  Text PathOf(const Text& name) const override {
    if (!directory.empty() && directory.back() == u'\\') return directory + name;
    return directory + u"\\" + name;
  }

  std::optional<Listing> ListEntries() override {
    if (listingFails) return std::nullopt;
    Listing names{u".", u".."};
    for (const Entry& entry : entries) names.push_back(entry.name);
    return names;
  }

  std::optional<PlatformError> ListingFailure() const override {
    if (listingFails || currentDirectoryFails) return PlatformError{5, FailureKind::HardwareIo};
    return std::nullopt;
  }

  Text OwnFileName() override { return ownFileName; }

  bool IsPathSeparator(char16_t unit) const override { return unit == u'\\' || unit == u'/'; }

  PlatformError InvalidNameError() const override { return {123, FailureKind::BadPath}; }

  std::optional<PlatformError> Rename(const Name& oldListed, const Name& newListed) override {
    const Text oldName = oldListed.ToText();
    const Text newName = newListed.ToText();
    const int number = renameCalls++;
    if (beforeRename) beforeRename(number);
    if (failRenameNumber && *failRenameNumber == number) return failError;
    if (NameProblemOf(newName)) return PlatformError{123, FailureKind::BadPath};
    Entry* source = Find(oldName);
    if (source == nullptr) return PlatformError{2, FailureKind::NotFound};
    Entry* target = Find(newName);
    if (target != nullptr && target != source) return takenError;
    if (target == source && !ignoresCase) return takenError;
    source->name = newName;
    return std::nullopt;
  }

  std::optional<Name> KeyUnlikeName(const Name& name) const override {
    if (!ignoresCase) return std::nullopt;
    return ToLowerAscii(name.ToText());
  }

  std::optional<NameProblem> NameProblemOf(const Name& listed) override {
    const Text name = listed.ToText();
    if (name.find(unwritableUnit) != Text::npos) return NameProblem::NotEncodable;
    if (maxNameLength != 0 && name.size() > maxNameLength) return NameProblem::TooLong;
    return std::nullopt;
  }

  bool IsSameEntry(const Name& oldName, const Name& newName) override {
    return ignoresCase && oldName != newName && NameKey(oldName) == NameKey(newName) &&
           Find(oldName.ToText()) != nullptr;
  }

 private:
  Entry* Find(const Text& name) {
    const Name key = NameKey(name);
    for (Entry& entry : entries) {
      if (NameKey(entry.name) == key) return &entry;
    }
    return nullptr;
  }
};

}  // namespace tesmar::testing
