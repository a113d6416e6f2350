// The engine's file system on POSIX (Linux): names are bytes, shown to the
// engine as UTF-16 through the lossless name encoding.
#pragma once

#include <sys/stat.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "tesmar/file_system.h"
#include "tesmar/posix_calls.h"

namespace tesmar {

// The kind of failure that an errno value stands for.
FailureKind FailureKindFromErrno(int error);

// Whether a folder that ignores letter case may take two byte names, which
// differ by more than the case of A to Z, for one name. Only a guess: it
// chooses which renames go in two steps, where a wrong one costs a rename.
using OneNameGuess = bool (*)(std::string_view one, std::string_view other);

// A byte name in Unicode's canonical decomposed form (NFD) where decomposed,
// else in its composed form (NFC); bytes that are not UTF-8 stay as they are.
using CanonicalFormOf = std::string (*)(std::string_view bytes, bool decomposed);

// Works in one folder, opened once (Enter): the listing, every rename and
// every question about names go through that one descriptor, so a path
// swapped or mounted over during the run changes nothing. The folder's path
// is used in messages only.
class PosixFileSystem final : public FileSystem {
 public:
  // argv0 is used for the own file name when /proc/self/exe cannot be read.
  explicit PosixFileSystem(std::string argv0, const PosixCalls& calls = PosixCalls::System());
  ~PosixFileSystem() override;
  PosixFileSystem(const PosixFileSystem&) = delete;
  PosixFileSystem& operator=(const PosixFileSystem&) = delete;

  // Opens the folder to work in: path as given, or the working directory
  // when path is empty. Returns 0, or the errno value of the failure.
  int Enter(const std::string& path);

  // Without it, a rename where the file system cannot refuse to replace an
  // existing entry is refused (kReplaceRiskCode); with it, such a rename
  // checks the new name first and then renames, which another program can
  // race.
  void AllowReplaceRace(bool allow) { allowReplaceRace_ = allow; }

  // Where the folder ignores case, a rename between names that guess takes
  // for one goes in two steps, as a change of A to Z alone does. Without a
  // guess, only A to Z are taken for letters that have a case.
  void GuessOneNameBy(OneNameGuess guess) { oneNameGuess_ = guess; }

  // With it, the folder is asked after each listing whether it takes two
  // canonical forms of a name for one (by a listed name that is not ASCII);
  // where it does, names compare in one form, and a change of form alone
  // goes in two steps. Without it, forms are bytes like any others.
  void TellFormsBy(CanonicalFormOf formOf) { formOf_ = formOf; }

  // The folder entered (the working directory unless Enter chose another),
  // as text for messages.
  std::optional<Text> FolderPath() override;
  Text PathOf(const Text& name) const override { return JoinPath(directoryText_, name); }
  // The device and inode of the folder entered: the folder itself, whatever
  // path reached it. nullopt when it cannot be asked.
  std::optional<FolderIdentity> Identity() override;
  std::optional<Listing> ListEntries() override;
  std::optional<PlatformError> ListingFailure() const override { return listingFailure_; }
  // The inode numbers of the listing (d_ino), once KeepEntryIds asked for them.
  std::vector<std::uint64_t> TakeListedEntryIds() override { return std::move(listedIds_); }
  void KeepEntryIds(bool keep) { keepIds_ = keep; }
  Text OwnFileName() override;
  bool IsOwnFile(const Name& name) override;
  bool IsPathSeparator(char16_t unit) const override { return unit == u'/'; }
  PlatformError InvalidNameError() const override;
  std::optional<PlatformError> Rename(const Name& oldName, const Name& newName) override;
  Text StrandedName() const override { return strandedName_; }
  // The old name with the tag and random digits of TemporaryNameOf.
  std::optional<Name> TemporaryNameFor(const Name& oldName) override;
  std::vector<Text> UnstoredSpellings() override;

  // Names compare by their bytes; where the folder ignores letter case, by
  // their bytes with A to Z folded to a to z.
  std::optional<Name> KeyUnlikeName(const Name& name) const override;
  std::optional<NameProblem> NameProblemOf(const Name& name) override;
  NewNameFacts FactsOfNewName(const Name& name) override;
  std::size_t LongestName() override;
  bool IsSameEntry(const Name& oldName, const Name& newName) override;
  bool AreLinksOfOneFile(const Name& name, const Name& otherName) override;

  // directory and name joined with one separator (never a doubled one).
  Text JoinPath(const Text& directory, const Text& name) const;

  // The descriptor of the folder entered, -1 before Enter; stays this
  // object's.
  int Descriptor() const { return directoryFd_; }

  // The status of an entry of the folder, not following a symbolic link:
  // 0, or the errno value.
  int StatusOf(const Text& name, struct stat& status);

  // Whether the folder entered was found to ignore letter case (known once
  // it has been listed).
  bool FoldsCase() const { return foldsCase_; }
  // Whether it was found to take two canonical forms of a name for one.
  bool TakesFormsAsOne() const { return formsAsOne_; }
  // Whether a change of form alone was found to leave the name as stored:
  // the folder keeps a form of its own.
  bool KeepsOwnForm() const { return storing_ == Storing::OwnForm; }

  bool MayKeepStoredNames() const override { return formsAsOne_; }
  std::size_t StoredNamesKept() const override { return storedNamesKept_; }

 private:
  int Directory();
  long NameMax();
  void LearnWhetherCaseFolds(const Listing& names);
  void LearnWhetherFormsAreOne(const Listing& names, bool anyWide);
  // The other canonical form of bytes where it differs; else empty.
  std::string OtherFormOf(std::string_view bytes) const;
  // Where no listed name could be asked: the other form of a new name that
  // is not ASCII, looked up.
  void LookUpOtherFormOf(std::string_view newBytes);
  bool ReachOneEntry(const char* one, const char* other);
  // Whether two byte names differ but are one name where the folder takes
  // two forms as one.
  bool SameBeyondForm(std::string_view oldBytes, std::string_view newBytes) const;
  // Rename where the new name may reach the entry itself.
  int RenameToAnotherSpelling(std::string_view oldName, std::string_view newName);
  int RenameChangingFormAlone(std::string_view oldName, std::string_view newName);
  // The byte names, each followed by a NUL. 0 or an errno value (or
  // kReplaceRiskCode).
  int RenameNoReplace(std::string_view oldName, std::string_view newName);
  int RenameInTwoSteps(std::string_view oldName, std::string_view newName);
  bool FoldEqual(std::string_view one, std::string_view other) const;
  // Whether the guess takes two byte names, which differ by more than the
  // case of A to Z, for one; never for two ASCII names.
  bool MayBeOneNameBeyondAscii(std::string_view oldBytes, std::string_view newBytes) const;
  // KeyUnlikeName of an ASCII name where the folder folds case, and of a
  // name with these bytes.
  std::optional<Name> FoldedAsciiKey(std::string_view bytes) const;
  std::optional<Name> KeyOfBytes(std::string bytes) const;

  std::string argv0_;
  const PosixCalls& calls_;
  int directoryFd_ = -1;
  Text directoryText_;
  long nameMax_ = 0;  // 0: not asked yet
  bool foldsCase_ = false;
  bool flagRefused_ = false;  // renameat2 took no RENAME_NOREPLACE here
  bool allowReplaceRace_ = false;
  OneNameGuess oneNameGuess_ = nullptr;
  CanonicalFormOf formOf_ = nullptr;
  bool formsAsOne_ = false;
  // No listed name could be asked about forms: new names are looked up.
  bool formsUnasked_ = false;
  // What a change of form alone leaves stored, once one was made.
  enum class Storing { Unknown, NewForm, OwnForm };
  Storing StoredAfterChangeOfForm(std::string_view oldName, std::string_view newName);
  Storing storing_ = Storing::Unknown;
  std::size_t storedNamesKept_ = 0;
  // Whether two spellings may reach one entry: the folder folds case or
  // takes two forms as one.
  bool namesMeet_ = false;
  std::optional<PlatformError> listingFailure_;
  Text strandedName_;
  std::string oldBytes_;
  std::string newBytes_;
  bool keepIds_ = false;
  std::vector<std::uint64_t> listedIds_;
  std::minstd_rand random_;  // the random part of temporary names
  // New names made in two steps, to be checked against the stored spelling.
  std::vector<std::string> twoStepNames_;
};

}  // namespace tesmar
