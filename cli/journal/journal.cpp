#include "journal.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>
#include <unordered_map>
#include <unordered_set>

#include "journal_index.h"
#include "shown.h"
#include "tesmar/name_encoding.h"

namespace tesmar::cli {
namespace {

// Large enough that a plan of thousands of entries takes a few writes.
constexpr std::size_t kFlushBytes = 1u << 16;
constexpr std::int64_t kNanosecondsPerSecond = 1'000'000'000;
// A file of a run that stopped before its journal was sealed is left alone
// this long: between its creation and its lock, it is not yet locked.
constexpr std::int64_t kPartialGraceNanoseconds = 60 * kNanosecondsPerSecond;
constexpr int kOpenFlags = O_CLOEXEC | O_NOFOLLOW;

int SystemOpenat(int directory, const char* name, int flags, mode_t mode) {
  return ::openat(directory, name, flags, mode);
}
ssize_t SystemWrite(int fd, const void* bytes, std::size_t size) { return ::write(fd, bytes, size); }
ssize_t SystemRead(int fd, void* bytes, std::size_t size) { return ::read(fd, bytes, size); }
int SystemRenameat2(int oldDirectory, const char* oldName, int newDirectory, const char* newName,
                    unsigned int flags) {
  return ::renameat2(oldDirectory, oldName, newDirectory, newName, flags);
}
int SystemFstat(int fd, struct stat* status) { return ::fstat(fd, status); }
ssize_t SystemPread(int fd, void* bytes, std::size_t size, off_t offset) { return ::pread(fd, bytes, size, offset); }
uid_t SystemGeteuid() { return ::geteuid(); }

// The way out of a state folder that others could change.
constexpr const char* kStateFolderFix =
    " (set XDG_STATE_HOME to a folder of your own, or rename with --no-journal)";
// Folders above the state folder, at most: a deeper chain is a loop.
constexpr int kDeepestStateFolder = 4096;

JournalError ErrorOf(std::string what, std::string_view path, int error) {
  return JournalError{std::move(what) + " '" + ShownPath(path) + "': " + std::strerror(error), error, false};
}

std::string Join(std::string_view folder, std::string_view name) {
  std::string path(folder);
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

bool EndsWith(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
std::int64_t DaysFromCivil(std::int64_t year, unsigned month, unsigned day) {
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto yearOfEra = static_cast<unsigned>(year - era * 400);
  const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

std::string MakeId(std::int64_t time, std::uint32_t random) {
  std::int64_t seconds = time / kNanosecondsPerSecond;
  std::int64_t rest = time % kNanosecondsPerSecond;
  if (rest < 0) {
    rest += kNanosecondsPerSecond;
    --seconds;
  }
  const time_t whole = static_cast<time_t>(seconds);
  struct tm parts {};
  ::gmtime_r(&whole, &parts);
  char id[64];
  std::snprintf(id, sizeof id, "%04d%02d%02d-%02d%02d%02d-%06d-%08x", (parts.tm_year + 1900) % 10000,
                parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                static_cast<int>(rest / 1000), random);
  return id;
}

// The names in folder that end in suffix, without it.
std::optional<std::vector<std::string>> NamesEndingIn(const JournalCalls& calls, int folderFd,
                                                      std::string_view suffix, int& error) {
  std::optional<std::vector<std::string>> names = ListFolder(calls, folderFd, error);
  if (!names) return std::nullopt;
  std::vector<std::string> ending;
  for (const std::string& name : *names) {
    if (EndsWith(name, suffix)) ending.push_back(name.substr(0, name.size() - suffix.size()));
  }
  return ending;
}

// Whether another open file holds a lock on fd's file.
bool LockedElsewhere(const JournalCalls& calls, int fd, int operation) {
  if (calls.flock(fd, operation | LOCK_NB) == 0) return false;
  return errno == EWOULDBLOCK;
}

// path without its last level components, for messages.
std::string PathAbove(std::string path, std::size_t levels) {
  for (std::size_t i = 0; i < levels; ++i) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const std::size_t slash = path.rfind('/');
    path = slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
  }
  return path;
}

void Sleep(std::chrono::milliseconds span) {
  struct timespec wait {};
  wait.tv_sec = static_cast<time_t>(span.count() / 1000);
  wait.tv_nsec = static_cast<long>(span.count() % 1000) * 1'000'000;
  ::nanosleep(&wait, nullptr);
}

}  // namespace

const JournalCalls& JournalCalls::System() {
  static const JournalCalls calls{&SystemOpenat, &SystemWrite, &SystemRead,  &::fsync,
                                  &::close,      &::mkdirat,   &SystemRenameat2, &::unlinkat,
                                  &::flock,      &SystemFstat, &::fstatat,    &::fdopendir,
                                  &::readdir,    &::closedir,  &SystemPread, &SystemGeteuid};
  return calls;
}

int WriteAllTo(const JournalCalls& calls, int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = calls.write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return written < 0 ? errno : EIO;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

std::optional<std::vector<std::string>> ListFolder(const JournalCalls& calls, int folderFd, int& error) {
  error = 0;
  const int listingFd = calls.openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (listingFd < 0) {
    error = errno;
    return std::nullopt;
  }
  DIR* listing = calls.fdopendir(listingFd);
  if (listing == nullptr) {
    error = errno;
    calls.close(listingFd);
    return std::nullopt;
  }
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* entry = calls.readdir(listing);
    if (entry == nullptr) {
      error = errno;
      break;
    }
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  calls.closedir(listing);
  // A listing that stopped part-way is no listing.
  if (error != 0) return std::nullopt;
  return names;
}

StateFolder StateFolderFrom(const char* xdgStateHome, const char* home) {
  // A relative XDG_STATE_HOME is to be ignored: it would move with the
  // working directory.
  if (xdgStateHome != nullptr && xdgStateHome[0] == '/') return {Join(xdgStateHome, "tesmar"), std::nullopt};
  if (home != nullptr && home[0] == '/') return {Join(home, ".local/state/tesmar"), std::nullopt};
  return {{},
          JournalError{"cannot find a folder for the journal: neither XDG_STATE_HOME nor HOME names an "
                       "absolute path",
                       0, false}};
}

StateFolder StateFolderFromEnvironment() {
  return StateFolderFrom(::getenv("XDG_STATE_HOME"), ::getenv("HOME"));
}

std::optional<JournalError> MakeStateFolder(const std::string& path, const JournalCalls& calls) {
  if (calls.mkdirat(AT_FDCWD, path.c_str(), 0700) == 0 || errno == EEXIST) return std::nullopt;
  if (errno == ENOENT) {
    std::size_t end = path.size();
    while (end > 1 && path[end - 1] == '/') --end;
    const std::size_t slash = path.rfind('/', end - 1);
    if (slash != std::string::npos && slash > 0) {
      if (auto error = MakeStateFolder(path.substr(0, slash), calls)) return error;
      if (calls.mkdirat(AT_FDCWD, path.c_str(), 0700) == 0 || errno == EEXIST) return std::nullopt;
    }
  }
  return ErrorOf("cannot make the journal folder", path, errno);
}

std::optional<StateFolderDoubt> DoubtOfStateFolder(uid_t user, const struct stat& folder,
                                                   const std::vector<struct stat>& above) {
  const auto owner = [](uid_t uid) { return "user " + std::to_string(uid); };
  if (!S_ISDIR(folder.st_mode)) return StateFolderDoubt{0, "is no folder"};
  if (folder.st_uid != user) {
    return StateFolderDoubt{0, "is owned by " + owner(folder.st_uid) + ", not by " + owner(user) + " who runs tesmar"};
  }
  if ((folder.st_mode & (S_IWGRP | S_IWOTH)) != 0) return StateFolderDoubt{0, "is writable by other users"};
  for (std::size_t i = 0; i < above.size(); ++i) {
    const struct stat& parent = above[i];
    // Whoever may change a folder above may put another folder in its place.
    if (parent.st_uid != user && parent.st_uid != 0) {
      return StateFolderDoubt{i + 1, "is owned by " + owner(parent.st_uid) + ", who could replace what is in it"};
    }
    if ((parent.st_mode & S_IWOTH) != 0 && (parent.st_mode & S_ISVTX) == 0) {
      return StateFolderDoubt{i + 1, "is writable by every user, who could replace what is in it"};
    }
  }
  return std::nullopt;
}

std::variant<StateDirectory, JournalError> StateDirectory::Open(const std::string& path, bool create,
                                                                const JournalCalls& calls) {
  if (create) {
    if (auto error = MakeStateFolder(path, calls)) return std::move(*error);
  }
  const int fd = calls.openat(AT_FDCWD, path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) {
    if (!create && errno == ENOENT) return StateDirectory(path, -1, calls);
    return ErrorOf("cannot open the journal folder", path, errno);
  }
  StateDirectory state(path, fd, calls);
  struct stat folder {};
  if (calls.fstat(fd, &folder) != 0) return ErrorOf("cannot look at the journal folder", path, errno);
  // The folders above, through "..": the ones that hold this folder now,
  // whatever the path said.
  std::vector<struct stat> above;
  struct stat below = folder;
  int current = fd;
  for (int level = 0; level < kDeepestStateFolder; ++level) {
    const int parent = calls.openat(current, "..", O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
    const int error = errno;
    if (current != fd) calls.close(current);
    current = fd;
    struct stat status {};
    if (parent < 0 || calls.fstat(parent, &status) != 0) {
      const int failure = parent < 0 ? error : errno;
      if (parent >= 0) calls.close(parent);
      return ErrorOf("cannot look at the folders above the journal folder", path, failure);
    }
    // "/" is its own parent.
    if (status.st_dev == below.st_dev && status.st_ino == below.st_ino) {
      calls.close(parent);
      break;
    }
    above.push_back(status);
    below = status;
    current = parent;
  }
  if (current != fd) calls.close(current);
  if (const std::optional<StateFolderDoubt> doubt = DoubtOfStateFolder(calls.geteuid(), folder, above)) {
    const std::string subject = doubt->level == 0 ? "the journal folder '" + ShownPath(path) + "'"
                                                  : "the folder '" + ShownPath(PathAbove(path, doubt->level)) +
                                                        "' above the journal folder '" + ShownPath(path) + "'";
    JournalError error{subject + " " + doubt->why + ", so its journals cannot be trusted" + kStateFolderFix, 0, false};
    error.untrusted = true;
    return error;
  }
  return state;
}

StateDirectory::StateDirectory(StateDirectory&& other) noexcept
    : path_(std::move(other.path_)), fd_(other.fd_), calls_(other.calls_) {
  other.fd_ = -1;
}

StateDirectory& StateDirectory::operator=(StateDirectory&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) calls_->close(fd_);
    path_ = std::move(other.path_);
    fd_ = other.fd_;
    calls_ = other.calls_;
    other.fd_ = -1;
  }
  return *this;
}

StateDirectory::~StateDirectory() {
  if (fd_ >= 0) calls_->close(fd_);
}

std::string StateDirectory::PathOf(std::string_view name) const { return Join(path_, name); }

int OpenOwnFile(const StateDirectory& state, const std::string& name, std::optional<JournalError>& foreign) {
  foreign.reset();
  const JournalCalls& calls = state.Calls();
  if (!state.Exists()) {
    errno = ENOENT;
    return -1;
  }
  // O_NONBLOCK: a fifo under the name is not waited on.
  const int fd = calls.openat(state.Descriptor(), name.c_str(), O_RDONLY | O_NONBLOCK | kOpenFlags, 0);
  if (fd < 0) {
    if (errno == ELOOP) {
      foreign = JournalError{"the file '" + ShownPath(state.PathOf(name)) + "' is a symbolic link; it is left alone",
                             ELOOP, false};
    }
    return -1;
  }
  struct stat status {};
  if (calls.fstat(fd, &status) != 0) {
    const int error = errno;
    calls.close(fd);
    errno = error;
    return -1;
  }
  const uid_t user = calls.geteuid();
  if (!S_ISREG(status.st_mode) || status.st_uid != user) {
    const std::string why = !S_ISREG(status.st_mode)
                                ? "is no regular file"
                                : "is owned by user " + std::to_string(status.st_uid) + ", not by user " +
                                      std::to_string(user) + " who runs tesmar";
    foreign = JournalError{"the file '" + ShownPath(state.PathOf(name)) + "' " + why + "; it is left alone", EPERM,
                           false};
    calls.close(fd);
    errno = EPERM;
    return -1;
  }
  return fd;
}

std::int64_t NowNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::optional<std::int64_t> TimeOfId(std::string_view id) {
  // "YYYYMMDD-HHMMSS-uuuuuu-xxxxxxxx"
  static constexpr std::string_view kShape = "dddddddd-dddddd-dddddd-hhhhhhhh";
  if (id.size() != kShape.size()) return std::nullopt;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const char c = id[i];
    const bool digit = c >= '0' && c <= '9';
    const bool good = kShape[i] == '-' ? c == '-' : kShape[i] == 'd' ? digit : digit || (c >= 'a' && c <= 'f');
    if (!good) return std::nullopt;
  }
  const auto number = [&](std::size_t at, std::size_t count) {
    std::int64_t value = 0;
    for (std::size_t i = at; i < at + count; ++i) value = value * 10 + (id[i] - '0');
    return value;
  };
  const std::int64_t month = number(4, 2);
  const std::int64_t day = number(6, 2);
  if (month < 1 || month > 12 || day < 1 || day > 31 || number(9, 2) > 23 || number(11, 2) > 59 ||
      number(13, 2) > 60) {
    return std::nullopt;
  }
  const std::int64_t days = DaysFromCivil(number(0, 4), static_cast<unsigned>(month), static_cast<unsigned>(day));
  const std::int64_t seconds = days * 86400 + number(9, 2) * 3600 + number(11, 2) * 60 + number(13, 2);
  return seconds * kNanosecondsPerSecond + number(16, 6) * 1000;
}

// --- JournalWriter -----------------------------------------------------------

JournalWriter::JournalWriter(const JournalCalls& calls) : calls_(calls) {}

JournalWriter::~JournalWriter() {
  // A journal never sealed stands for a run that renamed nothing.
  if (fd_ >= 0 && !sealed_) calls_.unlinkat(folderFd_, (id_ + std::string(kPartialSuffix)).c_str(), 0);
  CloseFiles();
}

void JournalWriter::CloseFiles() {
  if (fd_ >= 0) calls_.close(fd_);
  fd_ = -1;
}

std::string JournalWriter::Path() const {
  const std::string name = id_ + std::string(sealed_ ? kJournalSuffix : kPartialSuffix);
  return state_ != nullptr ? state_->PathOf(name) : name;
}

void JournalWriter::Fail(std::string what, int error) {
  if (!error_) error_ = ErrorOf(std::move(what), Path(), error);
  used_ = 0;
}

std::optional<JournalError> JournalWriter::Begin(const StateDirectory& state, const RunStart& start) {
  if (!state.Exists()) return ErrorOf("cannot open the journal folder", state.Path(), ENOENT);
  state_ = &state;
  folderFd_ = state.Descriptor();
  const std::int64_t time = start.time != 0 ? start.time : NowNanoseconds();
  std::random_device device;
  for (int attempt = 0; attempt < 8 && fd_ < 0; ++attempt) {
    id_ = MakeId(time, static_cast<std::uint32_t>(device()));
    fd_ = calls_.openat(folderFd_, (id_ + std::string(kPartialSuffix)).c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | kOpenFlags, 0600);
    if (fd_ < 0 && errno != EEXIST) break;
  }
  if (fd_ < 0) {
    const int error = errno;
    const std::string path = Path();
    CloseFiles();
    return ErrorOf("cannot create the journal", path, error);
  }
  if (calls_.flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    JournalError failure = ErrorOf("cannot lock the journal", Path(), error);
    calls_.unlinkat(folderFd_, (id_ + std::string(kPartialSuffix)).c_str(), 0);
    CloseFiles();
    return failure;
  }
  summary_ = Journal{};
  summary_.id = id_;
  summary_.time = time;
  summary_.reverses = start.reverses;
  summary_.arguments = start.arguments;
  buffer_ = std::make_unique<char[]>(kFlushBytes);
  record_.clear();
  AppendHeader(record_);
  AppendRunRecord(record_, id_, time, start.reverses);
  Put(record_);
  for (const std::string& argument : start.arguments) {
    record_.clear();
    AppendArgumentRecord(record_, argument);
    Put(record_);
  }
  return std::nullopt;
}

void JournalWriter::Put(std::string_view bytes) {
  if (error_) return;
  if (used_ + bytes.size() > kFlushBytes) Flush();
  if (error_) return;
  if (bytes.size() > kFlushBytes) {
    // Larger than the whole buffer: straight to the file.
    crc_ = Crc32(crc_, bytes.data(), bytes.size());
    if (auto error = WriteAll(bytes.data(), bytes.size())) error_ = std::move(error);
    return;
  }
  std::memcpy(buffer_.get() + used_, bytes.data(), bytes.size());
  used_ += bytes.size();
}

void JournalWriter::AddFolder(std::string_view shownPath, FolderIdentity identity) {
  if (error_ || fd_ < 0) return;
  record_.clear();
  AppendFolderRecord(record_, shownPath, identity);
  Put(record_);
  summary_.folders.push_back(JournalFolder{std::string(shownPath), identity, 0, {}});
}

void JournalWriter::AddRename(std::string_view oldName, std::string_view newName, std::uint64_t inode) {
  if (error_ || fd_ < 0) return;
  ++renames_;
  if (!summary_.folders.empty()) ++summary_.folders.back().renameCount;
  const std::size_t size = RenameRecordBytes(oldName, newName);
  if (used_ + size <= kFlushBytes) {
    EncodeRenameRecord(buffer_.get() + used_, oldName, newName, inode);
    used_ += size;
    return;
  }
  record_.clear();
  AppendRenameRecord(record_, oldName, newName, inode);
  Put(record_);
}

void JournalWriter::AddRename(const Name& oldName, const Name& newName, std::uint64_t inode) {
  if (error_) return;
  const std::optional<std::string_view> oldBytes = NameBytes(oldName, oldBytes_);
  const std::optional<std::string_view> newBytes = NameBytes(newName, newBytes_);
  if (!oldBytes || !newBytes) {
    Fail("a name of the plan has no bytes to be written into the journal", EILSEQ);
    return;
  }
  AddRename(*oldBytes, *newBytes, inode);
}

std::optional<JournalError> JournalWriter::WriteAll(const char* bytes, std::size_t size) {
  if (const int error = WriteAllTo(calls_, fd_, std::string_view(bytes, size))) {
    return ErrorOf("cannot write the journal", Path(), error);
  }
  return std::nullopt;
}

void JournalWriter::Flush() {
  if (error_ || used_ == 0) return;
  crc_ = Crc32(crc_, buffer_.get(), used_);
  if (auto error = WriteAll(buffer_.get(), used_)) error_ = std::move(error);
  used_ = 0;
}

std::optional<JournalError> JournalWriter::Seal() {
  if (fd_ < 0) {
    return JournalError{"the journal was not begun", 0, false};
  }
  const std::string partial = id_ + std::string(kPartialSuffix);
  const std::string final = id_ + std::string(kJournalSuffix);
  // Whatever stops the seal leaves no journal behind: the run renames
  // nothing then.
  const auto abandon = [&](const std::string& name) {
    calls_.unlinkat(folderFd_, name.c_str(), 0);
    CloseFiles();
  };
  if (!error_ && renames_ == 0) {
    abandon(partial);
    return std::nullopt;
  }
  if (!error_) {
    record_.clear();
    AppendSealStart(record_, renames_);
    Put(record_);
    sealCrc_ = Crc32(crc_, buffer_.get(), used_);
    record_.clear();
    AppendU32(record_, sealCrc_);
    Put(record_);
    Flush();
    struct stat status {};
    if (!error_ && calls_.fstat(fd_, &status) == 0) planBytes_ = static_cast<std::uint64_t>(status.st_size);
  }
  if (!error_ && calls_.fsync(fd_) != 0) error_ = ErrorOf("cannot make the journal durable", Path(), errno);
  if (error_) {
    abandon(partial);
    return error_;
  }
  int renamed = calls_.renameat2(folderFd_, partial.c_str(), folderFd_, final.c_str(), RENAME_NOREPLACE);
  if (renamed != 0 && (errno == EINVAL || errno == ENOSYS)) {
    // No flag here; the id is new, and the name is checked all the same.
    struct stat taken {};
    if (calls_.fstatat(folderFd_, final.c_str(), &taken, AT_SYMLINK_NOFOLLOW) == 0) {
      errno = EEXIST;
    } else if (errno == ENOENT) {
      renamed = calls_.renameat2(folderFd_, partial.c_str(), folderFd_, final.c_str(), 0);
    }
  }
  if (renamed != 0) {
    JournalError error = ErrorOf("cannot name the journal", state_->PathOf(final), errno);
    abandon(partial);
    return error;
  }
  if (calls_.fsync(folderFd_) != 0) {
    JournalError error = ErrorOf("cannot make the journal folder durable", state_->Path(), errno);
    abandon(final);
    return error;
  }
  sealed_ = true;
  Index();
  return std::nullopt;
}

void JournalWriter::Index() {
  struct stat status {};
  if (calls_.fstat(fd_, &status) != 0) return;
  IndexEntry entry;
  entry.journal = summary_;
  entry.planBytes = planBytes_;
  entry.sealCrc = sealCrc_;
  entry.file = JournalFileOf(status);
  UpdateIndex(*state_, {entry}, {});
}

std::optional<JournalError> JournalWriter::End(const RunEnd& end) {
  // One end record: a second would make the first unreadable.
  if (!sealed_ || fd_ < 0 || ended_) return std::nullopt;
  ended_ = true;
  const std::array<char, kEndRecordBytes> record = EndRecord(end, sealCrc_);
  if (auto error = WriteAll(record.data(), record.size())) return error;
  if (calls_.fsync(fd_) != 0) return ErrorOf("cannot make the end of the journal durable", Path(), errno);
  Index();
  return std::nullopt;
}

// --- FolderLock --------------------------------------------------------------

namespace {

JournalError Busy(std::string_view shownFolder) {
  return JournalError{"another tesmar run is working in '" + std::string(shownFolder) + "'; try again when it has ended",
                      EWOULDBLOCK, true};
}

}  // namespace

std::optional<JournalError> FolderLock::Take(int folderFd, FolderIdentity identity, std::string_view shownFolder,
                                             const StateDirectory* fallback, std::chrono::milliseconds wait) {
  Release();
  const auto deadline = std::chrono::steady_clock::now() + wait;
  // A descriptor of its own: the folder's may have been opened for a path
  // only, which flock refuses.
  const int fd = calls_.openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) {
    return JournalError{"cannot open the folder '" + std::string(shownFolder) + "' to lock it: " + std::strerror(errno),
                        errno, false};
  }
  for (;;) {
    if (calls_.flock(fd, LOCK_EX | LOCK_NB) == 0) {
      fd_ = fd;
      return std::nullopt;
    }
    const int error = errno;
    if (error == EINTR) continue;
    if (error == EWOULDBLOCK) {
      if (std::chrono::steady_clock::now() >= deadline) {
        calls_.close(fd);
        return Busy(shownFolder);
      }
      Sleep(std::chrono::milliseconds(50));
      continue;
    }
    calls_.close(fd);
    if (error == EBADF || error == ENOLCK || error == EOPNOTSUPP || error == ENOTSUP) {
      // Some network file systems lock no folders: the state folder's lock
      // file stands in, which excludes the runs of this state folder only.
      if (fallback == nullptr || !fallback->Exists()) return std::nullopt;
      return TakeLockFile(*fallback, identity, shownFolder, deadline);
    }
    return JournalError{"cannot lock the folder '" + std::string(shownFolder) + "': " + std::strerror(error), error,
                        false};
  }
}

std::optional<JournalError> FolderLock::TakeLockFile(const StateDirectory& state, FolderIdentity identity,
                                                     std::string_view shownFolder,
                                                     std::chrono::steady_clock::time_point deadline) {
  lockFolderFd_ = state.Descriptor();
  char name[80];
  std::snprintf(name, sizeof name, "folder-%llx-%llx.lock", static_cast<unsigned long long>(identity.device),
                static_cast<unsigned long long>(identity.inode));
  name_ = name;
  const auto fail = [&](std::string what, int error) {
    JournalError failure = ErrorOf(std::move(what), state.PathOf(name_), error);
    Release();
    return failure;
  };
  for (;;) {
    const int fd = calls_.openat(lockFolderFd_, name, O_RDWR | O_CREAT | O_NONBLOCK | kOpenFlags, 0600);
    if (fd < 0) return fail("cannot open the folder's lock", errno);
    struct stat locked {};
    if (calls_.fstat(fd, &locked) != 0 || !S_ISREG(locked.st_mode) || locked.st_uid != calls_.geteuid()) {
      calls_.close(fd);
      return fail("cannot use the folder's lock", EPERM);
    }
    if (calls_.flock(fd, LOCK_EX | LOCK_NB) == 0) {
      // The holder before removes the file as it lets go: a lock on a file
      // no longer under the name locks nothing.
      struct stat named {};
      if (calls_.fstatat(lockFolderFd_, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && locked.st_dev == named.st_dev &&
          locked.st_ino == named.st_ino) {
        fd_ = fd;
        return std::nullopt;
      }
      calls_.close(fd);
      continue;
    }
    const int error = errno;
    calls_.close(fd);
    if (error != EWOULDBLOCK) return fail("cannot lock the folder's lock", error);
    if (std::chrono::steady_clock::now() >= deadline) {
      Release();
      return Busy(shownFolder);
    }
    Sleep(std::chrono::milliseconds(50));
  }
}

void FolderLock::Release() {
  if (fd_ >= 0) {
    if (lockFolderFd_ >= 0) calls_.unlinkat(lockFolderFd_, name_.c_str(), 0);
    calls_.close(fd_);
  }
  fd_ = -1;
  lockFolderFd_ = -1;
}

// --- Reading ----------------------------------------------------------------

namespace {

LoadedJournal ReadJournalFrom(const JournalCalls& calls, int fd, const std::string& path, bool keepRenames,
                              ParsedJournal* parsedOut = nullptr) {
  LoadedJournal loaded;
  // A run holds its journal's lock exclusively for as long as it lives.
  loaded.live = LockedElsewhere(calls, fd, LOCK_SH);
  // Parsed as it is read: a large journal is never held whole beside its
  // renames. A file is read to its end, as any error in it is the answer,
  // unless it does not start like a journal.
  char chunk[1 << 16];
  int error = 0;
  std::string head;
  const JournalBytes next = [&]() -> std::string_view {
    for (;;) {
      const ssize_t got = calls.read(fd, chunk, sizeof chunk);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) error = errno;
      if (got <= 0) return {};
      if (head.size() < kJournalMagic.size()) {
        head.append(chunk, std::min(static_cast<std::size_t>(got), kJournalMagic.size() - head.size()));
      }
      return std::string_view(chunk, static_cast<std::size_t>(got));
    }
  };
  ParsedJournal parsed = ParseJournal(next, keepRenames);
  if (!parsed.journal && error == 0 && kJournalMagic.substr(0, head.size()) == head) {
    while (!next().empty()) {
    }
  }
  if (error != 0) {
    loaded.error = ErrorOf("cannot read the journal", path, error);
    return loaded;
  }
  if (!parsed.journal) {
    loaded.error = JournalError{"the journal '" + ShownPath(path) + "' " + parsed.problem, 0, false};
    return loaded;
  }
  if (parsedOut != nullptr) {
    parsedOut->planBytes = parsed.planBytes;
    parsedOut->sealCrc = parsed.sealCrc;
  }
  loaded.journal = std::move(parsed.journal);
  return loaded;
}

// Every journal of the state folder with what a list of runs and retention
// need: the plan without its renames, how it ended, whether it is live.
struct ScannedJournal {
  Journal journal;
  bool live = false;
  std::uint64_t bytes = 0;
  bool argumentsKept = true;  // else they are still in the journal
};

struct JournalScan {
  std::vector<ScannedJournal> journals;
  std::vector<UnreadableJournal> unreadable;
  std::vector<JournalError> foreign;
  bool listed = true;
};

JournalScan ScanJournals(const StateDirectory& state) {
  JournalScan scan;
  if (!state.Exists()) return scan;
  const JournalCalls& calls = state.Calls();
  int error = 0;
  const std::optional<std::vector<std::string>> ids = NamesEndingIn(calls, state.Descriptor(), kJournalSuffix, error);
  if (!ids) {
    scan.unreadable.push_back({{}, ErrorOf("cannot list the journal folder", state.Path(), error), std::nullopt});
    scan.listed = false;
    return scan;
  }
  const std::optional<std::vector<IndexEntry>> index = ReadIndex(state);
  std::unordered_map<std::string_view, const IndexEntry*> indexed;
  if (index) {
    for (const IndexEntry& entry : *index) indexed.emplace(entry.journal.id, &entry);
  }
  std::vector<IndexEntry> changed;
  std::unordered_set<std::string_view> present;
  for (const std::string& id : *ids) {
    if (!TimeOfId(id)) continue;
    present.insert(id);
    const auto known = indexed.find(id);
    const IndexEntry* entry = known != indexed.end() ? known->second : nullptr;
    const std::string name = id + std::string(kJournalSuffix);
    const std::string path = state.PathOf(name);
    std::optional<JournalError> foreign;
    const int fd = OpenOwnFile(state, name, foreign);
    if (fd < 0) {
      if (foreign) {
        scan.foreign.push_back(std::move(*foreign));
      } else if (errno != ENOENT) {
        scan.unreadable.push_back({id, ErrorOf("cannot read the journal", path, errno),
                                   entry ? std::optional(entry->journal.folders) : std::nullopt});
      }
      continue;
    }
    struct stat status {};
    std::optional<Journal> journal;
    bool live = false;
    bool argumentsKept = true;
    if (calls.fstat(fd, &status) == 0 && entry != nullptr && entry->file == JournalFileOf(status) &&
        entry->file.size >= entry->planBytes) {
      // Unchanged since indexed: its plan is the index's, its end the last
      // bytes.
      live = LockedElsewhere(calls, fd, LOCK_SH);
      journal = entry->journal;
      argumentsKept = entry->argumentsKept;
      const std::uint64_t rest = entry->file.size - entry->planBytes;
      if (rest == kEndRecordBytes) {
        char end[kEndRecordBytes];
        const ssize_t got = calls.pread(fd, end, sizeof end, static_cast<off_t>(entry->planBytes));
        journal->end = got == static_cast<ssize_t>(sizeof end)
                           ? ParseEndRecord(std::string_view(end, sizeof end), entry->sealCrc, journal->RenameCount())
                           : std::nullopt;
      }
      journal->endDamaged = rest != 0 && !journal->end;
    } else {
      ParsedJournal sealed;
      LoadedJournal loaded = ReadJournalFrom(calls, fd, path, false, &sealed);
      live = loaded.live;
      if (!loaded.journal) {
        calls.close(fd);
        scan.unreadable.push_back({id, std::move(*loaded.error),
                                   entry ? std::optional(entry->journal.folders) : std::nullopt});
        continue;
      }
      journal = std::move(loaded.journal);
      if (journal->id == id) {
        IndexEntry& added = changed.emplace_back();
        added.journal = *journal;
        added.journal.end.reset();
        added.journal.endDamaged = false;
        added.planBytes = sealed.planBytes;
        added.sealCrc = sealed.sealCrc;
        added.file = JournalFileOf(status);
      }
    }
    calls.close(fd);
    scan.journals.push_back({std::move(*journal), live, static_cast<std::uint64_t>(status.st_size), argumentsKept});
  }
  std::vector<std::string> gone;
  if (index) {
    for (const IndexEntry& entry : *index) {
      if (present.count(entry.journal.id) == 0) gone.push_back(entry.journal.id);
    }
  }
  // A cache: a run that cannot write it reads the journals again next time.
  UpdateIndex(state, changed, gone);
  return scan;
}

}  // namespace

LoadedJournal ReadJournalFile(const std::string& path, bool keepRenames, const JournalCalls& calls) {
  const int fd = calls.openat(AT_FDCWD, path.c_str(), O_RDONLY | O_NONBLOCK | kOpenFlags, 0);
  if (fd < 0) {
    LoadedJournal loaded;
    loaded.error = ErrorOf("cannot read the journal", path, errno);
    return loaded;
  }
  LoadedJournal loaded = ReadJournalFrom(calls, fd, path, keepRenames);
  calls.close(fd);
  return loaded;
}

LoadedJournal LoadJournal(const StateDirectory& state, std::string_view id) {
  LoadedJournal loaded;
  if (!TimeOfId(id)) {
    loaded.error = JournalError{"'" + ShownPath(id) + "' is no run id (they look like 20240501-120304-123456-1a2b3c4d)",
                                0, false};
    return loaded;
  }
  const std::string name = std::string(id) + std::string(kJournalSuffix);
  std::optional<JournalError> foreign;
  const int fd = OpenOwnFile(state, name, foreign);
  if (fd < 0) {
    if (foreign) {
      loaded.error = std::move(foreign);
    } else if (errno == ENOENT) {
      loaded.error = JournalError{"no journal of the run '" + std::string(id) + "' in '" + ShownPath(state.Path()) + "'",
                                  ENOENT, false};
    } else {
      loaded.error = ErrorOf("cannot read the journal", state.PathOf(name), errno);
    }
    return loaded;
  }
  loaded = ReadJournalFrom(state.Calls(), fd, state.PathOf(name), true);
  state.Calls().close(fd);
  if (loaded.journal && loaded.journal->id != id) {
    loaded.journal.reset();
    loaded.error = JournalError{"the journal of the run '" + std::string(id) + "' is damaged: it names another run",
                                0, false};
  }
  return loaded;
}

namespace {

// The runs of one folder among the journals scanned.
History HistoryOf(const StateDirectory& state, const JournalScan& scan, FolderIdentity identity,
                  std::string_view folderPath) {
  History history;
  history.unreadable = scan.unreadable;
  history.foreign = scan.foreign;
  for (const ScannedJournal& scanned : scan.journals) {
    const auto& folders = scanned.journal.folders;
    const bool byIdentity = std::any_of(folders.begin(), folders.end(),
                                        [&](const JournalFolder& folder) { return folder.identity == identity; });
    // By path only where the device is another one (a file system mounted
    // again, whose numbers change): on the same device another inode is
    // another folder, made where the run's folder was.
    const bool byPath = !byIdentity && !folderPath.empty() &&
                        std::any_of(folders.begin(), folders.end(), [&](const JournalFolder& folder) {
                          return folder.path == folderPath && folder.identity.device != identity.device;
                        });
    if (!byIdentity && !byPath) continue;
    const std::string name = scanned.journal.id + std::string(kJournalSuffix);
    Journal journal = scanned.journal;
    if (!scanned.argumentsKept) {
      // A run of this folder with too many arguments for the index.
      std::optional<JournalError> foreign;
      const int fd = OpenOwnFile(state, name, foreign);
      LoadedJournal whole;
      if (fd >= 0) {
        whole = ReadJournalFrom(state.Calls(), fd, state.PathOf(name), false);
        state.Calls().close(fd);
      }
      if (fd < 0 && !whole.error) whole.error = ErrorOf("cannot read the journal", state.PathOf(name), errno);
      if (whole.journal && whole.journal->id != scanned.journal.id) {
        whole.error = JournalError{"the journal '" + ShownPath(state.PathOf(name)) + "' is damaged: it names another run",
                                   0, false};
      }
      if (whole.error) {
        history.unreadable.push_back({scanned.journal.id, std::move(*whole.error), scanned.journal.folders});
        continue;
      }
      journal.arguments = std::move(whole.journal->arguments);
    }
    RunSummary& run = history.runs.emplace_back();
    run.live = scanned.live;
    run.interrupted = !scanned.live && !scanned.journal.end;
    run.matchedByPath = byPath;
    run.path = state.PathOf(name);
    run.journal = std::move(journal);
  }
  std::sort(history.runs.begin(), history.runs.end(), [](const RunSummary& one, const RunSummary& other) {
    if (one.journal.time != other.journal.time) return one.journal.time > other.journal.time;
    return one.journal.id > other.journal.id;
  });
  std::unordered_map<std::string_view, std::size_t> byId;
  for (std::size_t i = 0; i < history.runs.size(); ++i) byId.emplace(history.runs[i].journal.id, i);
  // Newest first: the first run met that reverses another is its newest undo.
  for (const RunSummary& run : history.runs) {
    const auto reversed = byId.find(run.journal.reverses);
    if (run.journal.reverses.empty() || reversed == byId.end()) continue;
    if (history.runs[reversed->second].reversedBy.empty()) history.runs[reversed->second].reversedBy = run.journal.id;
  }
  // An undo is newer than what it undoes, so its own state is known first.
  for (RunSummary& run : history.runs) {
    if (run.reversedBy.empty()) continue;
    const RunSummary& undo = history.runs[byId.at(run.reversedBy)];
    run.undone = undo.journal.end && undo.journal.end->outcome == RunOutcome::Completed && !undo.undone;
  }
  return history;
}

}  // namespace

History ListHistory(const StateDirectory& state, FolderIdentity identity, std::string_view folderPath) {
  return HistoryOf(state, ScanJournals(state), identity, folderPath);
}

std::vector<History> ListHistories(const StateDirectory& state,
                                   const std::vector<std::pair<FolderIdentity, std::string>>& folders) {
  const JournalScan scan = ScanJournals(state);
  std::vector<History> histories;
  histories.reserve(folders.size());
  for (const auto& [identity, path] : folders) histories.push_back(HistoryOf(state, scan, identity, path));
  return histories;
}

// --- Retention --------------------------------------------------------------

RetentionResult RemoveOldJournals(const StateDirectory& state, std::int64_t now, RetentionLimits limits) {
  RetentionResult result;
  if (!state.Exists()) return result;
  const JournalCalls& calls = state.Calls();
  const int folderFd = state.Descriptor();
  JournalScan scan = ScanJournals(state);
  if (!scan.listed) {
    for (UnreadableJournal& problem : scan.unreadable) result.problems.push_back(std::move(problem.error));
    return result;
  }
  std::vector<ScannedJournal>& journals = scan.journals;
  // Newest first; ids sort by their time.
  std::sort(journals.begin(), journals.end(), [](const ScannedJournal& one, const ScannedJournal& other) {
    return one.journal.id > other.journal.id;
  });
  const std::size_t count = journals.size();
  std::unordered_map<std::string_view, std::size_t> byId;
  for (std::size_t i = 0; i < count; ++i) byId.emplace(journals[i].journal.id, i);

  // Families: each journal joins the run it reverses.
  std::vector<std::size_t> family(count);
  for (std::size_t i = 0; i < count; ++i) family[i] = i;
  const auto root = [&](std::size_t i) {
    while (family[i] != i) i = family[i] = family[family[i]];
    return i;
  };
  for (std::size_t i = 0; i < count; ++i) {
    const auto reversed = byId.find(journals[i].journal.reverses);
    if (reversed != byId.end()) family[root(i)] = root(reversed->second);
  }
  // The latest run of each folder.
  std::vector<bool> latest(count, false);
  {
    std::unordered_set<std::string> seen;
    for (std::size_t i = 0; i < count; ++i) {
      for (const JournalFolder& folder : journals[i].journal.folders) {
        const std::string key = std::to_string(folder.identity.device) + ":" + std::to_string(folder.identity.inode);
        if (seen.insert(key).second) latest[i] = true;
      }
    }
  }
  struct Family {
    std::vector<std::size_t> members;  // newest first
    bool open = false;        // a member has no end, or is live
    bool latestRun = false;   // a member is a folder's latest run
    bool oldByRules = true;   // every member is past the count and the age
    bool young = false;       // a member is younger than the age
    std::uint64_t bytes = 0;
  };
  const std::int64_t maxAge = std::chrono::duration_cast<std::chrono::nanoseconds>(limits.age).count();
  std::unordered_map<std::size_t, Family> families;
  std::vector<std::size_t> order;  // of family roots, newest first by their newest member
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t key = root(i);
    auto [found, made] = families.try_emplace(key);
    if (made) order.push_back(key);
    Family& f = found->second;
    const ScannedJournal& journal = journals[i];
    f.members.push_back(i);
    f.open = f.open || journal.live || !journal.journal.end;
    f.latestRun = f.latestRun || latest[i];
    const bool young = now - journal.journal.time < maxAge;
    f.young = f.young || young;
    f.oldByRules = f.oldByRules && i >= limits.runs && !young;
    f.bytes += journal.bytes;
    total += journal.bytes;
  }

  std::vector<std::string> removed;
  // Removes a whole family or, where one of its journals cannot be taken,
  // none of it.
  const auto remove = [&](const Family& f) {
    std::vector<int> held;
    bool all = true;
    for (const std::size_t i : f.members) {
      const std::string name = journals[i].journal.id + std::string(kJournalSuffix);
      std::optional<JournalError> foreign;
      const int fd = OpenOwnFile(state, name, foreign);
      struct stat status {};
      // Held while it is removed, so that no run takes it meanwhile; and
      // only as it was when looked at.
      if (fd < 0 || calls.flock(fd, LOCK_EX | LOCK_NB) != 0 || calls.fstat(fd, &status) != 0 ||
          static_cast<std::uint64_t>(status.st_size) != journals[i].bytes) {
        if (fd >= 0) calls.close(fd);
        all = false;
        break;
      }
      held.push_back(fd);
    }
    bool gone = false;
    if (all) {
      for (const std::size_t i : f.members) {
        const std::string& id = journals[i].journal.id;
        const std::string name = id + std::string(kJournalSuffix);
        if (calls.unlinkat(folderFd, name.c_str(), 0) == 0) {
          result.removed.push_back(id);
          removed.push_back(id);
          gone = true;
        } else if (errno != ENOENT) {
          result.problems.push_back(ErrorOf("cannot remove the old journal", state.PathOf(name), errno));
        }
      }
    }
    for (const int fd : held) calls.close(fd);
    return gone;
  };
  std::unordered_set<std::size_t> kept(order.begin(), order.end());
  for (const std::size_t key : order) {
    Family& f = families[key];
    if (f.oldByRules && !f.open && remove(f)) {
      kept.erase(key);
      total -= f.bytes;
    }
  }
  // Then the size bound, oldest first.
  for (auto key = order.rbegin(); key != order.rend() && total > limits.bytes; ++key) {
    if (kept.count(*key) == 0) continue;
    Family& f = families[*key];
    if (f.open || f.latestRun) continue;
    const std::size_t before = result.removed.size();
    if (!remove(f)) continue;
    kept.erase(*key);
    total -= f.bytes;
    if (f.young) {
      result.removedYoungForSize.insert(result.removedYoungForSize.end(), result.removed.begin() + before,
                                        result.removed.end());
    }
  }
  if (!removed.empty()) UpdateIndex(state, {}, removed);

  int error = 0;
  const std::optional<std::vector<std::string>> partials = NamesEndingIn(calls, folderFd, kPartialSuffix, error);
  if (!partials) {
    result.problems.push_back(ErrorOf("cannot list the journal folder", state.Path(), error));
    return result;
  }
  for (const std::string& id : *partials) {
    if (!TimeOfId(id)) continue;
    const std::string name = id + std::string(kPartialSuffix);
    std::optional<JournalError> foreign;
    const int fd = OpenOwnFile(state, name, foreign);
    if (fd < 0) continue;
    struct stat status {};
    const bool old = calls.fstat(fd, &status) == 0 &&
                     now - (status.st_mtim.tv_sec * kNanosecondsPerSecond + status.st_mtim.tv_nsec) >
                         kPartialGraceNanoseconds;
    if (old && calls.flock(fd, LOCK_EX | LOCK_NB) == 0) {
      if (calls.unlinkat(folderFd, name.c_str(), 0) == 0) {
        result.removed.push_back(id);
      } else if (errno != ENOENT) {
        result.problems.push_back(ErrorOf("cannot remove the old journal", state.PathOf(name), errno));
      }
    }
    calls.close(fd);
  }
  return result;
}

}  // namespace tesmar::cli
