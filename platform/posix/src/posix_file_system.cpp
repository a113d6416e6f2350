#include "tesmar/posix_file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <new>
#include <random>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "tesmar/name_encoding.h"
#include "tesmar/posix_io.h"
#include "tesmar/temporary_name.h"

namespace tesmar {
namespace {

struct ErrnoRow {
  int error;
  FailureKind kind;
};

// errno values and the failure kinds they stand for; anything else is Unknown.
constexpr std::array kErrnoRows = {
    ErrnoRow{EEXIST, FailureKind::AccessDenied},
    ErrnoRow{ENOTEMPTY, FailureKind::AccessDenied},
    ErrnoRow{EACCES, FailureKind::AccessDenied},
    ErrnoRow{EPERM, FailureKind::AccessDenied},
    ErrnoRow{EROFS, FailureKind::AccessDenied},
    ErrnoRow{ENOENT, FailureKind::NotFound},
    ErrnoRow{ENAMETOOLONG, FailureKind::BadPath},
    ErrnoRow{EINVAL, FailureKind::BadPath},
    ErrnoRow{ENOTDIR, FailureKind::BadPath},
    ErrnoRow{ELOOP, FailureKind::BadPath},
    ErrnoRow{EILSEQ, FailureKind::BadPath},
    ErrnoRow{EMFILE, FailureKind::TooManyOpenFiles},
    ErrnoRow{ENFILE, FailureKind::TooManyOpenFiles},
    ErrnoRow{ENOSPC, FailureKind::DiskFull},
    ErrnoRow{EDQUOT, FailureKind::DiskFull},
    ErrnoRow{EIO, FailureKind::HardwareIo},
    ErrnoRow{EBUSY, FailureKind::SharingViolation},
    ErrnoRow{ETXTBSY, FailureKind::SharingViolation},
};

PlatformError ErrorFromErrno(int error) {
  if (error == kReplaceRiskCode) return PlatformError{kReplaceRiskCode, FailureKind::AccessDenied};
  return PlatformError{error, FailureKindFromErrno(error)};
}

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// A folder's size over this is more names than it can hold (ext4 stores
// the shortest entry in 12 bytes), and no listing is sized for more.
constexpr std::size_t kSmallestEntryBytes = 12;
constexpr std::size_t kMostNamesReserved = std::size_t{1} << 20;

char FoldedByte(char byte) { return byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte - 'A' + 'a') : byte; }

bool HasUpperAscii(std::string_view bytes) {
  return std::any_of(bytes.begin(), bytes.end(), [](char byte) { return byte >= 'A' && byte <= 'Z'; });
}

// A listed name: its bytes where they are ASCII, else decoded (and wide
// set).
Name NameOfBytes(std::string_view bytes, bool& wide) {
  if (IsAsciiBytes(bytes)) return Name::OfAsciiBytes(bytes);
  wide = true;
  return Name(DecodeName(bytes));
}

}  // namespace

FailureKind FailureKindFromErrno(int error) {
  for (const ErrnoRow& row : kErrnoRows) {
    if (row.error == error) return row.kind;
  }
  return FailureKind::Unknown;
}

PosixFileSystem::PosixFileSystem(std::string argv0, const PosixCalls& calls)
    : argv0_(std::move(argv0)), calls_(calls), random_(std::random_device{}()) {}

PosixFileSystem::~PosixFileSystem() {
  if (directoryFd_ >= 0) calls_.close(directoryFd_);
}

namespace {

// The text of the working directory for messages, or "." when it cannot be
// had (deeper than the kernel reports, say).
std::string WorkingDirectoryText(const PosixCalls& calls) {
  std::string buffer(PATH_MAX, '\0');
  while (calls.getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE || buffer.size() > (1u << 20)) return ".";
    buffer.resize(buffer.size() * 2);
  }
  buffer.resize(std::char_traits<char>::length(buffer.c_str()));
  return buffer;
}

// The path of an open directory for messages, as the kernel knows it.
std::optional<std::string> PathOfDescriptor(const PosixCalls& calls, int fd) {
  std::string path(PATH_MAX, '\0');
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t length = calls.readlink(link.c_str(), path.data(), path.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= path.size() || path[0] != '/') {
    return std::nullopt;
  }
  path.resize(static_cast<std::size_t>(length));
  return path;
}

}  // namespace

int PosixFileSystem::Enter(const std::string& path) {
  if (directoryFd_ >= 0) calls_.close(directoryFd_);
  directoryFd_ = -1;
  nameMax_ = 0;
  foldsCase_ = false;
  namesMeet_ = false;
  formsAsOne_ = false;
  formsUnasked_ = false;
  storing_ = Storing::Unknown;
  flagRefused_ = false;
  twoStepNames_.clear();
  const char* const opened = path.empty() ? "." : path.c_str();
  int fd = calls_.openat(AT_FDCWD, opened, kDirectoryFlags, 0);
  if (fd < 0 && errno == ENAMETOOLONG) {
    // Longer than the kernel takes in one path: one component at a time.
    fd = path[0] == '/' ? calls_.openat(AT_FDCWD, "/", O_PATH | O_DIRECTORY | O_CLOEXEC, 0)
                        : calls_.openat(AT_FDCWD, ".", O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
    std::size_t at = 0;
    while (fd >= 0) {
      while (at < path.size() && path[at] == '/') ++at;
      const std::size_t end = std::min(path.find('/', at), path.size());
      std::size_t next = end;
      while (next < path.size() && path[next] == '/') ++next;
      const bool last = next >= path.size();
      const std::string component = at < end ? path.substr(at, end - at) : ".";
      const int inner = calls_.openat(fd, component.c_str(),
                                      last ? kDirectoryFlags : O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
      const int error = errno;
      calls_.close(fd);
      errno = error;
      fd = inner;
      if (last) break;
      at = next;
    }
  }
  if (fd < 0) return errno;
  directoryFd_ = fd;
  if (path.empty()) {
    directoryText_ = DecodeName(WorkingDirectoryText(calls_));
  } else {
    directoryText_ = DecodeName(PathOfDescriptor(calls_, fd).value_or(path));
  }
  return 0;
}

int PosixFileSystem::Directory() {
  if (directoryFd_ < 0) {
    const int error = Enter("");
    if (error != 0) {
      errno = error;
      return -1;
    }
  }
  return directoryFd_;
}

std::optional<FolderIdentity> PosixFileSystem::Identity() {
  const int fd = Directory();
  struct stat folder {};
  if (fd < 0 || calls_.fstatat(fd, "", &folder, AT_EMPTY_PATH) != 0) return std::nullopt;
  return FolderIdentity{static_cast<std::uint64_t>(folder.st_dev), static_cast<std::uint64_t>(folder.st_ino)};
}

int PosixFileSystem::StatusOf(const Text& name, struct stat& status) {
  const std::optional<std::string> bytes = EncodeName(name);
  if (!bytes) return EILSEQ;
  const int fd = Directory();
  if (fd < 0) return errno;
  return calls_.fstatat(fd, bytes->c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

std::optional<Text> PosixFileSystem::FolderPath() {
  if (Directory() < 0) return std::nullopt;
  return directoryText_;
}

std::optional<Listing> PosixFileSystem::ListEntries() {
  listingFailure_.reset();
  const int fd = Directory();
  if (fd < 0) {
    listingFailure_ = ErrorFromErrno(errno);
    return std::nullopt;
  }
  Listing names;
  listedIds_.clear();
  if (keepIds_) {
    // Room for as many ids as the folder's size could hold, so that a large
    // listing's are not copied at every doubling: pages that no id reaches
    // are never touched. (The names grow a block at a time.)
    struct stat folder {};
    if (calls_.fstatat(fd, "", &folder, AT_EMPTY_PATH) == 0 && folder.st_size > 0) {
      const auto room = std::min<std::size_t>(static_cast<std::size_t>(folder.st_size) / kSmallestEntryBytes,
                                              kMostNamesReserved);
      try {
        listedIds_.reserve(room);
      } catch (const std::bad_alloc&) {
        // Only a guess from the size: the ids grow as they go instead.
      }
    }
  }
  // Only a name that is not ASCII can show whether the folder takes two
  // forms as one.
  bool anyWide = false;
  const int error = ReadEntries(calls_, fd, [&](const char* name, ino_t inode) {
    names.push_back(NameOfBytes(name, anyWide));
    if (keepIds_) listedIds_.push_back(inode);
  });
  if (error != 0) {
    // A listing that stopped part-way is no listing: the run would work on
    // part of the folder.
    listingFailure_ = ErrorFromErrno(error);
    return std::nullopt;
  }
  // A folder removed after it was entered lists nothing, not even ".": it
  // is gone, not empty.
  struct stat folder {};
  if (names.empty() && calls_.fstatat(fd, "", &folder, AT_EMPTY_PATH) == 0 && folder.st_nlink == 0) {
    listingFailure_ = ErrorFromErrno(ENOENT);
    return std::nullopt;
  }
  LearnWhetherCaseFolds(names);
  if (formOf_ != nullptr) LearnWhetherFormsAreOne(names, anyWide);
  namesMeet_ = foldsCase_ || formsAsOne_;
  return names;
}

void PosixFileSystem::LearnWhetherFormsAreOne(const Listing& names, bool anyWide) {
  // As for case: the other form of a listed name, which the listing does
  // not hold, reaches the listed entry only where the folder takes both
  // forms as one. A folder of ASCII names is asked nothing.
  formsAsOne_ = false;
  formsUnasked_ = true;
  if (!anyWide) return;
  for (const Name& listed : names) {
    if (listed.IsAscii()) continue;
    const std::optional<std::string> bytes = EncodeName(listed.WideUnits());
    if (!bytes) continue;
    const std::string other = OtherFormOf(*bytes);
    if (other.empty()) continue;
    formsUnasked_ = false;
    // Both forms listed: two entries, so two names.
    if (std::find(names.begin(), names.end(), DecodeName(other)) != names.end()) return;
    formsAsOne_ = ReachOneEntry(other.c_str(), bytes->c_str());
    return;
  }
}

bool PosixFileSystem::ReachOneEntry(const char* one, const char* other) {
  struct stat reached {};
  struct stat listed {};
  return calls_.fstatat(directoryFd_, one, &reached, AT_SYMLINK_NOFOLLOW) == 0 &&
         calls_.fstatat(directoryFd_, other, &listed, AT_SYMLINK_NOFOLLOW) == 0 &&
         reached.st_dev == listed.st_dev && reached.st_ino == listed.st_ino;
}

std::string PosixFileSystem::OtherFormOf(std::string_view bytes) const {
  std::string other = formOf_(bytes, true);
  if (other != bytes) return other;
  other = formOf_(bytes, false);
  return other != bytes ? other : std::string();
}

void PosixFileSystem::LookUpOtherFormOf(std::string_view newBytes) {
  const std::string other = OtherFormOf(newBytes);
  if (other.empty()) return;
  struct stat reached {};
  if (calls_.fstatat(directoryFd_, other.c_str(), &reached, AT_SYMLINK_NOFOLLOW) != 0) return;
  // An entry the listing did not hold answers to the other form: the new
  // name reaches it too where the folder takes both forms as one. Asked
  // once: from here the folder's answer keys the names.
  formsUnasked_ = false;
  const std::string bytes(newBytes);
  struct stat asNamed {};
  formsAsOne_ = calls_.fstatat(directoryFd_, bytes.c_str(), &asNamed, AT_SYMLINK_NOFOLLOW) == 0 &&
                asNamed.st_dev == reached.st_dev && asNamed.st_ino == reached.st_ino;
  namesMeet_ = foldsCase_ || formsAsOne_;
}

void PosixFileSystem::LearnWhetherCaseFolds(const Listing& names) {
  // Asked of the folder itself, not of its file-system type: a spelling
  // with every letter's case swapped reaches an entry only where the folder
  // ignores case, unless it is listed as an entry of its own.
  foldsCase_ = false;
  for (const Name& listed : names) {
    const Text name = listed.ToText();
    if (!std::any_of(name.begin(), name.end(), [](char16_t unit) {
          return (unit >= u'a' && unit <= u'z') || (unit >= u'A' && unit <= u'Z');
        })) {
      continue;
    }
    Text swapped = name;
    for (char16_t& unit : swapped) {
      if (unit >= u'a' && unit <= u'z') {
        unit = static_cast<char16_t>(unit - u'a' + u'A');
      } else if (unit >= u'A' && unit <= u'Z') {
        unit = static_cast<char16_t>(unit - u'A' + u'a');
      }
    }
    const std::optional<std::string> bytes = EncodeName(swapped);
    struct stat status {};
    if (!bytes || calls_.fstatat(directoryFd_, bytes->c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
      return;
    }
    foldsCase_ = std::find(names.begin(), names.end(), swapped) == names.end();
    return;
  }
}

Text PosixFileSystem::OwnFileName() {
  std::string path(PATH_MAX, '\0');
  const ssize_t length = calls_.readlink("/proc/self/exe", path.data(), path.size());
  if (length > 0 && static_cast<std::size_t>(length) < path.size()) {
    path.resize(static_cast<std::size_t>(length));
  } else {
    path = argv0_;
  }
  const std::size_t slash = path.rfind('/');
  return DecodeName(slash == std::string::npos ? path : path.substr(slash + 1));
}

bool PosixFileSystem::IsOwnFile(const Name& name) {
  struct stat program {};
  // Without the program's identity the name alone decides.
  if (calls_.fstatat(AT_FDCWD, "/proc/self/exe", &program, 0) != 0) return true;
  std::string buffer;
  const std::optional<std::string_view> bytes = NameBytes(name, buffer);
  const int fd = Directory();
  struct stat entry {};
  if (!bytes || fd < 0 || calls_.fstatat(fd, bytes->data(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
    return false;
  }
  return entry.st_dev == program.st_dev && entry.st_ino == program.st_ino;
}

Text PosixFileSystem::JoinPath(const Text& directory, const Text& name) const {
  if (!directory.empty() && directory.back() == u'/') return Concat(directory, name);
  return Concat(Concat(directory, u"/"), name);
}

PlatformError PosixFileSystem::InvalidNameError() const { return ErrorFromErrno(EINVAL); }

bool PosixFileSystem::FoldEqual(std::string_view one, std::string_view other) const {
  return one.size() == other.size() &&
         std::equal(one.begin(), one.end(), other.begin(),
                    [](char a, char b) { return FoldedByte(a) == FoldedByte(b); });
}

bool PosixFileSystem::MayBeOneNameBeyondAscii(std::string_view oldBytes, std::string_view newBytes) const {
  // Two ASCII names that differ beyond A to Z are two names anywhere.
  if (oneNameGuess_ == nullptr || (IsAsciiBytes(oldBytes) && IsAsciiBytes(newBytes))) return false;
  return oneNameGuess_(oldBytes, newBytes);
}

std::optional<PlatformError> PosixFileSystem::Rename(const Name& oldName, const Name& newName) {
  strandedName_.clear();
  // An ASCII name is its own bytes; any other is encoded into a buffer kept
  // from rename to rename.
  const std::optional<std::string_view> oldBytes = NameBytes(oldName, oldBytes_);
  const std::optional<std::string_view> newBytes = NameBytes(newName, newBytes_);
  if (!oldBytes || !newBytes) return ErrorFromErrno(EILSEQ);
  if (Directory() < 0) return ErrorFromErrno(errno);
  // A change of letter case alone, where the folder ignores case, or of
  // Unicode form alone, where it takes both forms as one, cannot be one
  // rename: the new name reaches the entry itself.
  const int error = namesMeet_ && *oldBytes != *newBytes ? RenameToAnotherSpelling(*oldBytes, *newBytes)
                                                          : RenameNoReplace(*oldBytes, *newBytes);
  if (error == 0) return std::nullopt;
  return ErrorFromErrno(error);
}

int PosixFileSystem::RenameToAnotherSpelling(std::string_view oldName, std::string_view newName) {
  // Beyond A to Z the guess decides, and a wrong one costs a rename, not a
  // failure.
  if (formsAsOne_ && formOf_(oldName, true) == formOf_(newName, true)) {
    return RenameChangingFormAlone(oldName, newName);
  }
  if (SameBeyondForm(oldName, newName) ||
      (foldsCase_ && (FoldEqual(oldName, newName) || MayBeOneNameBeyondAscii(oldName, newName)))) {
    return RenameInTwoSteps(oldName, newName);
  }
  return RenameNoReplace(oldName, newName);
}

int PosixFileSystem::RenameChangingFormAlone(std::string_view oldName, std::string_view newName) {
  // Where the folder keeps its own form, the new form would be stored as
  // the old: there is nothing to rename.
  if (storing_ == Storing::OwnForm) {
    ++storedNamesKept_;
    return 0;
  }
  const int error = RenameInTwoSteps(oldName, newName);
  if (error != 0 || storing_ != Storing::Unknown) return error;
  // The first such rename is read back: the listing shows the form stored.
  storing_ = StoredAfterChangeOfForm(oldName, newName);
  if (storing_ == Storing::OwnForm) {
    twoStepNames_.pop_back();
    ++storedNamesKept_;
  }
  return 0;
}

PosixFileSystem::Storing PosixFileSystem::StoredAfterChangeOfForm(std::string_view oldName,
                                                                  std::string_view newName) {
  bool oldListed = false;
  bool newListed = false;
  const int error = ReadEntries(calls_, directoryFd_, [&](const char* name, ino_t) {
    oldListed = oldListed || oldName == name;
    newListed = newListed || newName == name;
  });
  if (error != 0 || newListed == oldListed) return Storing::Unknown;
  return newListed ? Storing::NewForm : Storing::OwnForm;
}

bool PosixFileSystem::SameBeyondForm(std::string_view oldBytes, std::string_view newBytes) const {
  if (!formsAsOne_ || (IsAsciiBytes(oldBytes) && IsAsciiBytes(newBytes))) return false;
  const std::optional<Name> oldKey = KeyOfBytes(std::string(oldBytes));
  const std::optional<Name> newKey = KeyOfBytes(std::string(newBytes));
  return oldKey == newKey;
}

std::optional<Name> PosixFileSystem::TemporaryNameFor(const Name& oldName) {
  std::string buffer;
  const std::optional<std::string_view> oldBytes = NameBytes(oldName, buffer);
  if (!oldBytes) return std::nullopt;
  return Name(DecodeName(TemporaryNameOf(*oldBytes, NameMax(), static_cast<std::uint32_t>(random_()))));
}

int PosixFileSystem::RenameNoReplace(std::string_view oldName, std::string_view newName) {
  // Where the file system (or kernel) does not take the flag, it is not
  // worth asking again for every entry of the folder.
  return tesmar::RenameNoReplace(calls_, directoryFd_, oldName.data(), newName.data(),
                                 WithoutNoReplace{.link = true, .lookFirst = allowReplaceRace_}, flagRefused_);
}

int PosixFileSystem::RenameInTwoSteps(std::string_view oldName, std::string_view newName) {
  // The temporary name keeps the start of the name, so that a stranded
  // entry is recognisable, and has a random part that no entry has.
  for (int attempt = 0; attempt < 4; ++attempt) {
    const std::string temporary = TemporaryNameOf(oldName, NameMax(), static_cast<std::uint32_t>(random_()));
    int error = RenameNoReplace(oldName, temporary);
    if (error == EEXIST) continue;
    if (error != 0) return error;
    error = RenameNoReplace(temporary, newName);
    if (error == 0) {
      twoStepNames_.emplace_back(newName);
      return 0;
    }
    if (RenameNoReplace(temporary, oldName) != 0) strandedName_ = DecodeName(temporary);
    return error;
  }
  return EEXIST;
}

std::vector<Text> PosixFileSystem::UnstoredSpellings() {
  std::vector<Text> unstored;
  if (twoStepNames_.empty() || directoryFd_ < 0) return unstored;
  // One pass over the folder, one lookup a name: a camera card can hold
  // thousands of such renames.
  std::unordered_set<std::string> missing(twoStepNames_.begin(), twoStepNames_.end());
  const int error = ReadEntries(calls_, directoryFd_, [&](const char* name, ino_t) { missing.erase(name); });
  for (const std::string& wanted : twoStepNames_) {
    if (error != 0 || missing.count(wanted) != 0) unstored.push_back(DecodeName(wanted));
  }
  twoStepNames_.clear();
  return unstored;
}

std::optional<Name> PosixFileSystem::FoldedAsciiKey(std::string_view bytes) const {
  // Its own bytes: no encoding needed.
  if (!HasUpperAscii(bytes)) return std::nullopt;
  std::string key(bytes);
  std::transform(key.begin(), key.end(), key.begin(), FoldedByte);
  return Name::OfAsciiBytes(key);
}

std::optional<Name> PosixFileSystem::KeyOfBytes(std::string bytes) const {
  // In one form, then folded: one key for both, as such folders compare.
  if (formsAsOne_) bytes = formOf_(bytes, true);
  if (foldsCase_ && HasUpperAscii(bytes)) std::transform(bytes.begin(), bytes.end(), bytes.begin(), FoldedByte);
  if (IsAsciiBytes(bytes)) return Name::OfAsciiBytes(bytes);
  // One unit per byte.
  Text key;
  key.reserve(bytes.size());
  for (char byte : bytes) key.push_back(static_cast<char16_t>(static_cast<unsigned char>(byte)));
  return Name(key);
}

std::optional<Name> PosixFileSystem::KeyUnlikeName(const Name& name) const {
  if (name.IsAscii()) return foldsCase_ ? FoldedAsciiKey(name.AsciiBytes()) : std::nullopt;
  std::optional<std::string> bytes = EncodeName(name.WideUnits());
  // A name without bytes gets a key no byte string has.
  if (!bytes) return Name(Concat(u"\xFFFF", name.WideUnits()));
  return KeyOfBytes(std::move(*bytes));
}

long PosixFileSystem::NameMax() {
  if (nameMax_ == 0) {
    const int fd = Directory();
    errno = 0;
    const long limit = fd >= 0 ? calls_.fpathconf(fd, _PC_NAME_MAX) : -1;
    // No answer (or no limit) leaves the rename itself to refuse the name.
    nameMax_ = limit > 0 ? limit : std::numeric_limits<long>::max();
  }
  return nameMax_;
}

std::optional<NameProblem> PosixFileSystem::NameProblemOf(const Name& name) {
  std::size_t byteCount = name.size();
  if (!name.IsAscii()) {
    const std::optional<std::string> bytes = EncodeName(name.WideUnits());
    if (!bytes) return NameProblem::NotEncodable;
    byteCount = bytes->size();
  }
  if (byteCount > static_cast<unsigned long>(NameMax())) return NameProblem::TooLong;
  return std::nullopt;
}

FileSystem::NewNameFacts PosixFileSystem::FactsOfNewName(const Name& name) {
  // The name's bytes are looked at once, for both; the limit is asked of
  // the folder once.
  const auto limit = static_cast<unsigned long>(nameMax_ != 0 ? nameMax_ : NameMax());
  if (name.IsAscii()) {
    if (name.size() > limit) return {NameProblem::TooLong, std::nullopt};
    return {std::nullopt, foldsCase_ ? FoldedAsciiKey(name.AsciiBytes()) : std::nullopt};
  }
  std::optional<std::string> bytes = EncodeName(name.WideUnits());
  if (!bytes) return {NameProblem::NotEncodable, std::nullopt};
  if (bytes->size() > limit) return {NameProblem::TooLong, std::nullopt};
  if (formsUnasked_) LookUpOtherFormOf(*bytes);
  return {std::nullopt, KeyOfBytes(std::move(*bytes))};
}

std::size_t PosixFileSystem::LongestName() {
  // A unit is at least one byte: more units than the byte limit is too long.
  return static_cast<std::size_t>(NameMax());
}

bool PosixFileSystem::IsSameEntry(const Name& oldName, const Name& newName) {
  if (!namesMeet_) return false;
  std::string oldBuffer;
  std::string newBuffer;
  const std::optional<std::string_view> oldBytes = NameBytes(oldName, oldBuffer);
  const std::optional<std::string_view> newBytes = NameBytes(newName, newBuffer);
  // The same bytes are the same name, not the entry under another name.
  if (!oldBytes || !newBytes || *oldBytes == *newBytes) return false;
  if (foldsCase_ && FoldEqual(*oldBytes, *newBytes)) return true;
  if (!SameBeyondForm(*oldBytes, *newBytes)) return false;
  // Where the folder keeps its own form, a change of form alone changes
  // nothing.
  return storing_ != Storing::OwnForm || formOf_(*oldBytes, true) != formOf_(*newBytes, true);
}

bool PosixFileSystem::AreLinksOfOneFile(const Name& name, const Name& otherName) {
  std::string buffer;
  std::string otherBuffer;
  const std::optional<std::string_view> bytes = NameBytes(name, buffer);
  const std::optional<std::string_view> otherBytes = NameBytes(otherName, otherBuffer);
  const int fd = Directory();
  struct stat one {};
  struct stat other {};
  if (!bytes || !otherBytes || fd < 0 ||
      calls_.fstatat(fd, bytes->data(), &one, AT_SYMLINK_NOFOLLOW) != 0 ||
      calls_.fstatat(fd, otherBytes->data(), &other, AT_SYMLINK_NOFOLLOW) != 0) {
    return false;
  }
  return !S_ISDIR(one.st_mode) && one.st_nlink > 1 && one.st_dev == other.st_dev &&
         one.st_ino == other.st_ino;
}

}  // namespace tesmar
