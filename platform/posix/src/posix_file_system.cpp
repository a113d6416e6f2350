#include "tesmar/posix_file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>
#include <utility>

#include "tesmar/name_encoding.h"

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

PlatformError ErrorFromErrno(int error) { return PlatformError{error, FailureKindFromErrno(error)}; }

int SystemRenameat2(int oldDirectory, const char* oldName, int newDirectory, const char* newName,
                    unsigned int flags) {
  return ::renameat2(oldDirectory, oldName, newDirectory, newName, flags);
}

}  // namespace

const PosixCalls& PosixCalls::System() {
  static const PosixCalls calls{&SystemRenameat2, &::linkat, &::unlinkat, &::fstatat};
  return calls;
}

FailureKind FailureKindFromErrno(int error) {
  for (const ErrnoRow& row : kErrnoRows) {
    if (row.error == error) return row.kind;
  }
  return FailureKind::Unknown;
}

PosixFileSystem::PosixFileSystem(std::string argv0, const PosixCalls& calls)
    : argv0_(std::move(argv0)), calls_(calls) {}

PosixFileSystem::~PosixFileSystem() {
  if (directoryFd_ >= 0) ::close(directoryFd_);
}

std::optional<Text> PosixFileSystem::CurrentDirectory() {
  std::string buffer(PATH_MAX, '\0');
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
  buffer.resize(std::char_traits<char>::length(buffer.c_str()));
  return DecodeName(buffer);
}

std::optional<std::vector<Text>> PosixFileSystem::ListEntries(const Text& directory) {
  const std::optional<std::string> path = EncodeName(directory);
  if (!path) return std::nullopt;
  DIR* listing = ::opendir(path->c_str());
  if (listing == nullptr) return std::nullopt;
  std::vector<Text> names;
  while (const dirent* entry = ::readdir(listing)) {
    names.push_back(DecodeName(entry->d_name));
  }
  ::closedir(listing);
  return names;
}

Text PosixFileSystem::OwnFileName() {
  std::string path(PATH_MAX, '\0');
  const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
  if (length > 0 && static_cast<std::size_t>(length) < path.size()) {
    path.resize(static_cast<std::size_t>(length));
  } else {
    path = argv0_;
  }
  const std::size_t slash = path.rfind('/');
  return DecodeName(slash == std::string::npos ? path : path.substr(slash + 1));
}

Text PosixFileSystem::JoinPath(const Text& directory, const Text& name) const {
  if (!directory.empty() && directory.back() == u'/') return Concat(directory, name);
  return Concat(Concat(directory, u"/"), name);
}

PlatformError PosixFileSystem::InvalidNameError() const { return ErrorFromErrno(EINVAL); }

int PosixFileSystem::OpenDirectory(const Text& directory) {
  if (directoryFd_ >= 0 && openDirectory_ == directory) return directoryFd_;
  if (directoryFd_ >= 0) ::close(directoryFd_);
  directoryFd_ = -1;
  const std::optional<std::string> path = EncodeName(directory);
  if (!path) {
    errno = EILSEQ;
    return -1;
  }
  directoryFd_ = ::open(path->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directoryFd_ >= 0) openDirectory_ = directory;
  return directoryFd_;
}

std::optional<PlatformError> PosixFileSystem::Rename(const Text& directory, const Text& oldName,
                                                     const Text& newName) {
  const std::optional<std::string> oldBytes = EncodeName(oldName);
  const std::optional<std::string> newBytes = EncodeName(newName);
  if (!oldBytes || !newBytes) return ErrorFromErrno(EILSEQ);
  const int fd = OpenDirectory(directory);
  if (fd < 0) return ErrorFromErrno(errno);

  if (calls_.renameat2(fd, oldBytes->c_str(), fd, newBytes->c_str(), RENAME_NOREPLACE) == 0) {
    return std::nullopt;
  }
  int error = errno;
  if (error == EINVAL || error == ENOSYS) {
    // The file system (or kernel) does not take RENAME_NOREPLACE.
    if (RenameWithoutFlag(fd, *oldBytes, *newBytes) == 0) return std::nullopt;
    error = errno;
  }
  if (error == EEXIST && IsSameEntryUnderOtherName(fd, *oldBytes, *newBytes)) {
    // A change of letter case alone on a file system that ignores case: the
    // target is the source itself, so a plain rename replaces nothing.
    if (calls_.renameat2(fd, oldBytes->c_str(), fd, newBytes->c_str(), 0) == 0) return std::nullopt;
    error = errno;
  }
  return ErrorFromErrno(error);
}

namespace {

// An ASCII name is its own bytes, one unit a byte: no encoding is needed.
bool IsAscii(const Text& name) {
  return std::all_of(name.begin(), name.end(), [](char16_t unit) { return unit < 0x80; });
}

}  // namespace

std::optional<Text> PosixFileSystem::KeyUnlikeName(const Text& name) const {
  if (IsAscii(name)) return std::nullopt;
  const std::optional<std::string> bytes = EncodeName(name);
  // One unit per byte; a name without bytes gets a key no byte string has.
  if (!bytes) return Concat(u"\xFFFF", name);
  return Text(bytes->begin(), bytes->end());
}

std::optional<NameProblem> PosixFileSystem::NameProblemOf(const Text& directory, const Text& name) {
  std::size_t byteCount = name.size();
  if (!IsAscii(name)) {
    const std::optional<std::string> bytes = EncodeName(name);
    if (!bytes) return NameProblem::NotEncodable;
    byteCount = bytes->size();
  }
  if (nameMax_ < 0 || nameMaxDirectory_ != directory) {
    const std::optional<std::string> path = EncodeName(directory);
    errno = 0;
    const long limit = path ? ::pathconf(path->c_str(), _PC_NAME_MAX) : -1;
    // No answer (or no limit) leaves the rename itself to refuse the name.
    nameMax_ = limit > 0 ? limit : std::numeric_limits<long>::max();
    nameMaxDirectory_ = directory;
  }
  if (byteCount > static_cast<unsigned long>(nameMax_)) return NameProblem::TooLong;
  return std::nullopt;
}

bool PosixFileSystem::IsSameEntry(const Text& directory, const Text& oldName, const Text& newName) {
  const std::optional<std::string> oldBytes = EncodeName(oldName);
  const std::optional<std::string> newBytes = EncodeName(newName);
  // The same bytes are the same name, not the entry under another name.
  if (!oldBytes || !newBytes || *oldBytes == *newBytes) return false;
  const int fd = OpenDirectory(directory);
  return fd >= 0 && IsSameEntryUnderOtherName(fd, *oldBytes, *newBytes);
}

int PosixFileSystem::RenameWithoutFlag(int fd, const std::string& oldName,
                                       const std::string& newName) {
  struct stat status {};
  if (calls_.fstatat(fd, oldName.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return -1;
  if (!S_ISDIR(status.st_mode)) {
    // A hard link fails with EEXIST when the name is taken, atomically.
    if (calls_.linkat(fd, oldName.c_str(), fd, newName.c_str(), 0) == 0) {
      if (calls_.unlinkat(fd, oldName.c_str(), 0) == 0) return 0;
      const int error = errno;
      calls_.unlinkat(fd, newName.c_str(), 0);  // back to the one old name
      errno = error;
      return -1;
    }
    if (errno == EEXIST) return -1;
    // Links are not supported here: fall through to the checked rename.
  }
  // Check, then rename: the best that remains where neither the flag nor
  // links are supported. The window between the two is as short as it gets.
  struct stat target {};
  if (calls_.fstatat(fd, newName.c_str(), &target, AT_SYMLINK_NOFOLLOW) == 0) {
    errno = EEXIST;
    return -1;
  }
  if (errno != ENOENT) return -1;
  return calls_.renameat2(fd, oldName.c_str(), fd, newName.c_str(), 0);
}

bool PosixFileSystem::IsSameEntryUnderOtherName(int fd, const std::string& oldName,
                                                const std::string& newName) {
  struct stat source {};
  struct stat target {};
  if (calls_.fstatat(fd, oldName.c_str(), &source, AT_SYMLINK_NOFOLLOW) != 0 ||
      calls_.fstatat(fd, newName.c_str(), &target, AT_SYMLINK_NOFOLLOW) != 0) {
    return false;
  }
  if (source.st_dev != target.st_dev || source.st_ino != target.st_ino) return false;
  // A hard link shares the inode too, but is an entry of its own: it is
  // listed under exactly the new name. A name that differs only in case is not.
  const int listingFd = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listingFd < 0) return false;
  DIR* listing = ::fdopendir(listingFd);
  if (listing == nullptr) {
    ::close(listingFd);
    return false;
  }
  bool listedUnderNewName = false;
  while (const dirent* entry = ::readdir(listing)) {
    if (newName == entry->d_name) {
      listedUnderNewName = true;
      break;
    }
  }
  ::closedir(listing);
  return !listedUnderNewName;
}

}  // namespace tesmar
