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

// What the rules make of one listed entry, its new name into newName and
// its units seen through units. The dialog's rules leave names of one or
// two code units.
NameOutcome NewNameOf(const Name& name, TextView ownName, const RenameOptions& options, Text& units,
                      Text& newName) {
  if (SkipsAsShort(name.size(), options)) return NameOutcome::TooShort;
  return ComputeNewNameOutcome(name.View(units), ownName, options, newName);
}

// The program's own file among the names of one listing: the entry that
// bears its name and that the file system knows as it. Asked of each name
// in listing order, or of the whole listing at once.
class OwnFileFinder {
 public:
  // Without a file system, no entry is the own file.
  explicit OwnFileFinder(FileSystem* fileSystem)
      : fileSystem_(fileSystem), position_(fileSystem == nullptr ? kNoListingPosition : kUnknown) {
    if (fileSystem != nullptr) ownName_ = fileSystem->OwnFileName();
  }

  bool At(std::size_t position, const Name& name) {
    if (position_ != kUnknown) return position == position_;
    if (name.size() != ownName_.size() || !(name == ownName_)) return false;
    // One name of a listing bears it: the question is settled either way.
    position_ = fileSystem_->IsOwnFile(name) ? position : kNoListingPosition;
    return position == position_;
  }

  std::size_t FindIn(const Listing& entries) {
    std::size_t position = 0;
    for (auto name = entries.begin(); name != entries.end() && position_ == kUnknown; ++name, ++position) {
      At(position, *name);
    }
    if (position_ == kUnknown) position_ = kNoListingPosition;
    return position_;
  }

 private:
  static constexpr std::size_t kUnknown = kNoListingPosition - 1;
  FileSystem* fileSystem_;
  Text ownName_;
  std::size_t position_;
};

// The steps to tell each entry's listing position; null where there are
// none or they do not use it.
NameSteps* StepsToldPositions(const RenameOptions& options) {
  return options.steps != nullptr && options.steps->WantsListingPositions() ? options.steps : nullptr;
}

// The planning of PlanRenamesFrom and PlanFolder: ownName is the rules' own
// test, ownFile the run's.
SplitListing PlanListing(Listing&& entries, TextView ownName, OwnFileFinder& ownFile, const RenameOptions& options,
                         const FolderPlanning& planning) {
  SplitListing split;
  split.plan.reserve(entries.size());
  const std::size_t longestName = planning.longestName;
  const std::vector<std::uint64_t>* const entryIds = planning.entryIds;
  const bool keptReasons = planning.keptReasons;
  Text units;
  Text newName;
  // Each name leaves the listing as it is planned, and with it the
  // listing's memory, a block at a time.
  NameSteps* const toldPositions = StepsToldPositions(options);
  for (std::size_t i = 0; !entries.empty(); ++i, entries.pop_front()) {
    Name& name = entries.front();
    if (toldPositions != nullptr) toldPositions->AtListingPosition(i);
    const NameOutcome outcome =
        ownFile.At(i, name) ? NameOutcome::OwnFile : NewNameOf(name, ownName, options, units, newName);
    if (outcome == NameOutcome::NewName) {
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
      continue;
    }
    if (outcome == NameOutcome::Refused) {
      split.refusal = options.steps->TakeRefusal();
      break;
    }
    if (outcome == NameOutcome::GaveUp) split.gaveUp.push_back(name.ToText());
    if (keptReasons) split.keptReasons.push_back(outcome);
    split.staying.push_back(std::move(name));
  }
  if (options.steps != nullptr) options.steps->AtListingPosition(kNoListingPosition);
  return split;
}

}  // namespace

std::vector<PlannedRename> PlanRenames(const Listing& entries, TextView ownName,
                                       const RenameOptions& options) {
  std::vector<PlannedRename> plan;
  // Room for every entry: the pages that no rename needs are never touched.
  plan.reserve(entries.size());
  Text units;
  Text newName;
  NameSteps* const toldPositions = StepsToldPositions(options);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Name& name = entries[i];
    if (toldPositions != nullptr) toldPositions->AtListingPosition(i);
    if (NewNameOf(name, ownName, options, units, newName) == NameOutcome::NewName) {
      plan.push_back(PlannedRename{name, newName});
    }
  }
  if (options.steps != nullptr) options.steps->AtListingPosition(kNoListingPosition);
  return plan;
}

SplitListing PlanRenamesFrom(Listing&& entries, TextView ownName,
                             const RenameOptions& options, std::size_t longestName,
                             const std::vector<std::uint64_t>* entryIds) {
  FolderPlanning planning;
  planning.longestName = longestName;
  planning.entryIds = entryIds;
  OwnFileFinder noOwnFile(nullptr);
  return PlanListing(std::move(entries), ownName, noOwnFile, options, planning);
}

std::size_t OwnFilePosition(const Listing& entries, FileSystem& fileSystem) {
  return OwnFileFinder(&fileSystem).FindIn(entries);
}

SplitListing PlanFolder(Listing&& entries, const RenameOptions& options, FileSystem& fileSystem,
                        const FolderPlanning& planning) {
  OwnFileFinder ownFile(&fileSystem);
  if (options.steps != nullptr) {
    // The steps are told where the own file is: it is found before the names.
    if (std::optional<StepsRefusal> refusal = options.steps->StartFolder(
            FolderToPlan{entries, ownFile.FindIn(entries), options, planning.facts})) {
      SplitListing split;
      split.refusal = std::move(refusal);
      return split;
    }
  }
  return PlanListing(std::move(entries), u"", ownFile, options, planning);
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
  ApplyRenames(fileSystem, PlanFolder(std::move(*entries), options, fileSystem, {}).plan, result);
  return result;
}

}  // namespace tesmar
