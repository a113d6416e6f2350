#include "tesmar/batch_rename.h"

#include <cstdint>

#include "tesmar/messages.h"

namespace tesmar {

namespace {

constexpr TextView kLineEnd = u"\r\n";

void AppendLogLine(Text& text, TextView oldName, TextView newName) {
  text.append(kDoneMarker).append(oldName).append(kRenamedTo).append(newName).append(kLineEnd);
}

void AppendLogLine(Text& text, const Name& oldName, const Name& newName) {
  text.append(kDoneMarker);
  oldName.AppendTo(text);
  text.append(kRenamedTo);
  newName.AppendTo(text);
  text.append(kLineEnd);
}

std::size_t LogLineSize(const PlannedRename& rename) {
  return kDoneMarker.size() + rename.oldName.size() + kRenamedTo.size() + rename.newName.size() +
         kLineEnd.size();
}

// Fills result from the renames, taking each one made with take (a copy or
// a move).
template <typename Renames, typename Take>
void ApplyRenamesInto(FileSystem& fileSystem, Renames& renames, BatchResult& result, Take take) {
  // The whole log is sized once: 100,000 lines would otherwise be copied
  // again at every doubling, and the last doubling would hold both copies.
  std::size_t logSize = 0;
  for (const PlannedRename& rename : renames) logSize += LogLineSize(rename);
  Text log;
  log.reserve(logSize);
  result.renamed.reserve(renames.size());
  result.failure = ApplyEachRename(fileSystem, renames, [&](auto& rename) {
    AppendLogLine(log, rename.oldName, rename.newName);
    result.renamed.push_back(take(rename));
  });
  if (result.failure) {
    result.text = std::move(log);
    return;
  }
  result.text = result.renamed.empty() ? Text(kNothingDoneText) : std::move(log);
}

}  // namespace

Text LogLine(TextView oldName, TextView newName) {
  Text line;
  line.reserve(kDoneMarker.size() + oldName.size() + kRenamedTo.size() + newName.size() +
               kLineEnd.size());
  AppendLogLine(line, oldName, newName);
  return line;
}

namespace {

bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }

// The new name of one listed entry into newName, its units seen through
// units; false for an entry that keeps its name. The shortest names are
// left.
bool NewNameOf(const Name& name, TextView ownName, const RenameOptions& options, Text& units, Text& newName) {
  if (name.size() <= kLongestSkippedName) return false;
  return ComputeNewNameInto(name.View(units), ownName, options, newName);
}

}  // namespace

std::vector<PlannedRename> PlanRenames(const Listing& entries, TextView ownName,
                                       const RenameOptions& options) {
  std::vector<PlannedRename> plan;
  // Room for every entry: the pages that no rename needs are never touched.
  plan.reserve(entries.size());
  Text units;
  Text newName;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Name& name = entries[i];
    if (options.steps != nullptr) options.steps->AtListingPosition(i);
    if (NewNameOf(name, ownName, options, units, newName)) plan.push_back(PlannedRename{name, newName});
  }
  if (options.steps != nullptr) options.steps->AtListingPosition(kNoListingPosition);
  return plan;
}

SplitListing PlanRenamesFrom(Listing&& entries, TextView ownName,
                             const RenameOptions& options, std::size_t longestName,
                             const std::vector<std::uint64_t>* entryIds) {
  SplitListing split;
  split.plan.reserve(entries.size());
  Text units;
  Text newName;
  // Each name leaves the listing as it is planned, and with it the
  // listing's memory, a block at a time.
  for (std::size_t i = 0; !entries.empty(); ++i, entries.pop_front()) {
    Name& name = entries.front();
    if (options.steps != nullptr) options.steps->AtListingPosition(i);
    if (NewNameOf(name, ownName, options, units, newName)) {
      if (newName.size() > longestName) {
        std::size_t kept = longestName + 1;
        if (kept < newName.size() && IsHighSurrogate(newName[kept - 1])) ++kept;
        newName.resize(kept);
      }
      const std::uint64_t id = entryIds != nullptr && i < entryIds->size() ? (*entryIds)[i] : 0;
      // Made in place: the names are moved once.
      PlannedRename& rename = split.plan.emplace_back();
      rename.oldName = std::move(name);
      rename.newName = Name(newName);
      rename.entryId = id;
    } else {
      split.staying.push_back(std::move(name));
    }
  }
  if (options.steps != nullptr) options.steps->AtListingPosition(kNoListingPosition);
  return split;
}

bool IsAcceptableEntryName(const FileSystem& fileSystem, const Name& newName) {
  if (newName.size() <= 2 && (newName.empty() || newName == u"." || newName == u"..")) return false;
  if (!newName.HoldsSlashOrNul()) return true;
  // Only these two units separate path components on any platform here;
  // the file system is asked about them alone, not about every unit. A
  // U+0000 would end the name where it stands.
  for (std::size_t i = 0; i < newName.size(); ++i) {
    const char16_t unit = newName[i];
    if (unit == u'\0') return false;
    if ((unit == u'/' || unit == u'\\') && fileSystem.IsPathSeparator(unit)) return false;
  }
  return true;
}

namespace detail {

std::optional<PlatformError> RenameOne(FileSystem& fileSystem, const PlannedRename& rename, bool namesChecked) {
  if (!namesChecked && !IsAcceptableEntryName(fileSystem, rename.newName)) return fileSystem.InvalidNameError();
  return fileSystem.Rename(rename.oldName, rename.newName);
}

RenameFailure FailureOf(const FileSystem& fileSystem, const PlannedRename& rename, const PlatformError& error) {
  const Text oldName = rename.oldName.ToText();
  return RenameFailure{error, fileSystem.PathOf(oldName), oldName, rename.newName.ToText(),
                       fileSystem.StrandedName()};
}

}  // namespace detail

void ApplyRenames(FileSystem& fileSystem, const std::vector<PlannedRename>& renames, BatchResult& result) {
  ApplyRenamesInto(fileSystem, renames, result,
                   [](const PlannedRename& rename) { return rename; });
}

void ApplyRenames(FileSystem& fileSystem, std::vector<PlannedRename>&& renames, BatchResult& result) {
  // A rename is moved out only once it is made; it is not read again.
  ApplyRenamesInto(fileSystem, renames, result,
                   [](PlannedRename& rename) { return std::move(rename); });
}

BatchResult RunBatchRename(const RenameOptions& options, FileSystem& fileSystem) {
  BatchResult result;
  if (!fileSystem.FolderPath()) return result;
  // The whole listing is taken before the first rename, so that no entry
  // comes back under its new name and is renamed twice.
  std::optional<Listing> entries = fileSystem.ListEntries();
  if (!entries) return result;
  result.listed = true;
  // The names move from the listing into the plan: a large folder's names
  // are not held twice.
  ApplyRenames(fileSystem, PlanRenamesFrom(std::move(*entries), fileSystem.OwnFileName(), options).plan, result);
  return result;
}

}  // namespace tesmar
