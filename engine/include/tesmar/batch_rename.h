// One rename run over a folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "tesmar/failure.h"
#include "tesmar/file_system.h"
#include "tesmar/messages.h"
#include "tesmar/name_rules.h"

namespace tesmar {

// The log line of one rename, "\r\n" included.
Text LogLine(TextView oldName, TextView newName);

struct PlannedRename {
  Name oldName;
  Name newName;
  // What the file system's listing tells of the entry beyond its name (its
  // inode number on POSIX), carried along for a front end that records the
  // run; 0 when not known.
  std::uint64_t entryId = 0;
};

struct RenameFailure {
  PlatformError error;
  Text oldPath;  // the folder's path joined with the old name
  Text oldName;
  Text newName;
  // Where the entry was left when that is neither name (a rename in two
  // steps that stopped between them); empty otherwise.
  Text strandedName;

  Text Message() const { return FailureMessage(error.kind, oldPath); }
};

struct BatchResult {
  // False when the folder could not be read or listed; nothing was renamed.
  bool listed = false;
  // The renames done, in order.
  std::vector<PlannedRename> renamed;
  // The log box text: the log, or the nothing-done sentence, or empty when
  // not listed. After a failure: the log lines of the renames done before it.
  Text text;
  std::optional<RenameFailure> failure;
};

// The renames that the rules ask for over a listing, in listing order.
// Names that SkipsAsShort are skipped.
std::vector<PlannedRename> PlanRenames(const Listing& entries, TextView ownName,
                                       const RenameOptions& options);

// A listing split into the renames that the rules ask for (as PlanRenames
// gives them) and every other name, the staying ones.
struct SplitListing {
  std::vector<PlannedRename> plan;
  Listing staying;
  // Where PlanFolder was asked for them: why each name planned into staying
  // keeps its name, in the order of staying.
  std::vector<NameOutcome> keptReasons;
  // The names that the steps gave up on (GaveUp), in listing order; each
  // stays, and the check makes each a MatchLimit conflict.
  std::vector<Text> gaveUp;
  // The steps refused the folder: the plan is not whole, and nothing of the
  // run may be renamed.
  std::optional<StepsRefusal> refusal;
};

// Like PlanRenames, but the names move out of a listing that is not needed
// afterwards, so that a large folder's names are not held twice. A new name
// longer than longestName units is cut to just over that length (never
// between the two units of a pair), so that it stays too long without
// being held whole.
// entryIds, when given, hold the listing's entry ids in its order; each
// rename takes its entry's.
SplitListing PlanRenamesFrom(Listing&& entries, TextView ownName,
                             const RenameOptions& options,
                             std::size_t longestName = static_cast<std::size_t>(-1),
                             const std::vector<std::uint64_t>* entryIds = nullptr);

// The position in entries of the running program's own file: the entry
// that bears its name and that fileSystem knows as it (IsOwnFile);
// kNoListingPosition when there is none.
std::size_t OwnFilePosition(const Listing& entries, FileSystem& fileSystem);

// How PlanFolder plans one folder's listing beyond the rules.
struct FolderPlanning {
  // As PlanRenamesFrom takes them.
  std::size_t longestName = static_cast<std::size_t>(-1);
  const std::vector<std::uint64_t>* entryIds = nullptr;
  // What the steps may read of an entry beyond its name.
  EntryFactsReader facts;
  // Whether SplitListing::keptReasons is filled.
  bool keptReasons = false;
};

// PlanRenamesFrom over one folder of fileSystem: the steps are told of it
// first (NameSteps::StartFolder), the program's own file keeps its name as
// OwnFilePosition finds it, and the split tells why names stay. A refusal
// of the steps ends the plan.
SplitListing PlanFolder(Listing&& entries, const RenameOptions& options, FileSystem& fileSystem,
                        const FolderPlanning& planning);

// Whether newName can name an entry of the folder: not empty, not "." or
// "..", and without a path separator of the file system or a U+0000.
bool IsAcceptableEntryName(const FileSystem& fileSystem, const Name& newName);

// Performs one run: lists the file system's folder once, then renames each
// entry whose name changes, in listing order, stopping at the first failure.
// Running out of memory throws std::bad_alloc.
BatchResult RunBatchRename(const RenameOptions& options, FileSystem& fileSystem);

// Applies renames in the given order within the folder, stopping at the
// first failure; fills result.renamed, result.text and result.failure. The
// second form moves the renames into result.renamed instead of copying them.
void ApplyRenames(FileSystem& fileSystem, const std::vector<PlannedRename>& renames, BatchResult& result);
void ApplyRenames(FileSystem& fileSystem, std::vector<PlannedRename>&& renames, BatchResult& result);

namespace detail {
std::optional<PlatformError> RenameOne(FileSystem& fileSystem, const PlannedRename& rename, bool namesChecked);
RenameFailure FailureOf(const FileSystem& fileSystem, const PlannedRename& rename, const PlatformError& error);

template <typename Renames, typename Done>
std::optional<RenameFailure> ApplyEach(FileSystem& fileSystem, Renames& renames, Done&& done, bool namesChecked) {
  for (auto& rename : renames) {
    if (std::optional<PlatformError> error = RenameOne(fileSystem, rename, namesChecked)) {
      return FailureOf(fileSystem, rename, *error);
    }
    if constexpr (std::is_same_v<decltype(done(rename)), bool>) {
      if (!done(rename)) break;
    } else {
      done(rename);
    }
  }
  return std::nullopt;
}
}  // namespace detail

// Applies renames in the given order within the folder, stopping at the
// first failure, and calls done with each rename right after it is made; keeps
// nothing, so that a caller can pass the renames on as they happen. When
// done returns false, no further rename is made. Returns the failure, if any.
// A new name that cannot name an entry is refused before the file system.
template <typename Renames, typename Done>
std::optional<RenameFailure> ApplyEachRename(FileSystem& fileSystem, Renames& renames, Done&& done) {
  return detail::ApplyEach(fileSystem, renames, std::forward<Done>(done), false);
}

}  // namespace tesmar
