// The one seam between the rename engine and a platform's file system.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "tesmar/failure.h"
#include "tesmar/folder_identity.h"
#include "tesmar/name.h"
#include "tesmar/text_rules.h"

namespace tesmar {

// The code of a rename refused because the file system cannot refuse to
// replace an existing entry, and the run did not accept that risk. No
// platform's error codes are negative.
inline constexpr int kReplaceRiskCode = -1;

// Why a name cannot be written as an entry name.
enum class NameProblem {
  NotEncodable,  // the file system has no spelling for it
  TooLong,       // longer than the file system allows
};

// The names of a directory in listing order. A deque, not a vector: a run
// that moves its names into a plan gives the listing's memory back as it
// goes, so that a large folder is not held twice.
using Listing = std::deque<Name>;

// One folder of a platform's file system: every call works in it.
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // The folder's path, as text for messages, or nullopt when it cannot be
  // read; a folder without one is not listed.
  virtual std::optional<Text> FolderPath() = 0;

  // The folder's path and name joined with one separator (never a doubled
  // one): an entry's full path in a message.
  virtual Text PathOf(const Text& name) const = 0;

  // What the folder is known by where the file system can tell (nullopt
  // where it cannot, or has no such thing).
  virtual std::optional<FolderIdentity> Identity() { return std::nullopt; }

  // Every entry name of the folder ("." and ".." included) in listing order,
  // or nullopt when no listing can be started.
  virtual std::optional<Listing> ListEntries() = 0;

  // The ids of the entries of the last ListEntries, in its order, where the
  // file system keeps them (see PlannedRename::entryId); else empty.
  virtual std::vector<std::uint64_t> TakeListedEntryIds() { return {}; }

  // Why the last ListEntries gave nullopt, where the file system can tell.
  virtual std::optional<PlatformError> ListingFailure() const { return std::nullopt; }

  // The final component of the running program's own path.
  virtual Text OwnFileName() = 0;

  // Whether the listed entry name, which bears the own file name, is the
  // running program's own file. By default the name alone decides.
  virtual bool IsOwnFile(const Name& /*name*/) { return true; }

  // Whether unit separates path components here; a new name holding one
  // would leave the folder. Only '/' and '\\' are ever asked about.
  virtual bool IsPathSeparator(char16_t unit) const = 0;

  // The error reported for a new name that cannot name an entry here.
  virtual PlatformError InvalidNameError() const = 0;

  // Renames the entry oldName to newName in place. An existing newName is
  // never replaced: the call fails instead. nullopt on success.
  virtual std::optional<PlatformError> Rename(const Name& oldName, const Name& newName) = 0;

  // After a failed Rename: the name under which it left the entry when that
  // is neither the old nor the new name (a rename made in two steps that
  // stopped between them); empty otherwise.
  virtual Text StrandedName() const { return {}; }

  // A name for the entry oldName to bear between the two steps of a rename
  // that goes round a cycle of renames waiting on each other: a new one at
  // each call, which the check still holds against every name of the plan.
  // nullopt where this file system makes none: the cycle is then a conflict.
  virtual std::optional<Name> TemporaryNameFor(const Name& /*oldName*/) { return std::nullopt; }

  // After the renames: the new names that the folder does not store as
  // they were asked for (checked where a rename could not be made in one
  // step).
  virtual std::vector<Text> UnstoredSpellings() { return {}; }

  // Whether a Rename may succeed and yet leave the entry's stored name as
  // it was (a folder that keeps its own spelling of names); only then is
  // StoredNamesKept worth asking after each rename.
  virtual bool MayKeepStoredNames() const { return false; }
  // How many Renames so far succeeded with the stored name left as it was.
  virtual std::size_t StoredNamesKept() const { return 0; }

  // What a plan is checked with before its first rename. The defaults suit a
  // file system that compares names as texts and takes any name.

  // Two names with equal keys name the same entry here.
  Name NameKey(const Name& name) const {
    std::optional<Name> key = KeyUnlikeName(name);
    return key ? std::move(*key) : name;
  }

  // The key of name where it differs from name itself; nullopt where name is
  // its own key, which is every name by default and so costs no copy.
  virtual std::optional<Name> KeyUnlikeName(const Name& /*name*/) const { return std::nullopt; }

  // Why name cannot be written as an entry name of the folder; nullopt: it
  // can.
  virtual std::optional<NameProblem> NameProblemOf(const Name& /*name*/) { return std::nullopt; }

  // NameProblemOf a new name and, where it has none, its KeyUnlikeName, in
  // one call: the check asks both of every new name.
  struct NewNameFacts {
    std::optional<NameProblem> problem;
    std::optional<Name> key;
  };
  virtual NewNameFacts FactsOfNewName(const Name& name) {
    NewNameFacts facts{NameProblemOf(name), std::nullopt};
    if (!facts.problem) facts.key = KeyUnlikeName(name);
    return facts;
  }

  // A length in code units that no name of the folder may exceed: a name
  // longer than this is too long here for certain.
  virtual std::size_t LongestName() { return static_cast<std::size_t>(-1); }

  // Whether newName reaches the very entry oldName names, not another entry
  // (a change of letter case alone where the file system ignores case).
  // Two hard links are two entries.
  virtual bool IsSameEntry(const Name& /*oldName*/, const Name& /*newName*/) { return false; }

  // Whether two listed names are hard links of one file, as a rename made by
  // link and unlink leaves them when it is stopped between the two.
  virtual bool AreLinksOfOneFile(const Name& /*name*/, const Name& /*otherName*/) { return false; }
};

}  // namespace tesmar
