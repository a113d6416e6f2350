/*
 * Writes, reads, lists and removes one journal file per run in a state folder. JournalWriter
 * creates a partial file named by a new id and locks it. It buffers records under a running CRC,
 * and Seal adds the rename count and CRC, syncs the file and renames it to its final name; End
 * then appends one end record. FolderLock keeps to one run per folder at a time, through a lock
 * file named by the folder's device and inode. ReadJournalFile, LoadJournal and ListHistory parse
 * journals and link each run to its newest undo, while RemoveOldJournals deletes ended journals
 * past the limits and stale partial files. Every system call goes through a JournalCalls table,
 * whose System() entries call the real ones.
 */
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

#include "tesmar/name_encoding.h"

namespace tesmar::cli {
namespace {

// Large enough that a plan of thousands of entries takes a few writes.
constexpr std::size_t kFlushBytes = 1u << 16;
constexpr std::int64_t kNanosecondsPerSecond = 1'000'000'000;
// A file of a run that stopped before its journal was sealed is left alone
// this long: between its creation and its lock, it is not yet locked.
constexpr std::int64_t kPartialGraceNanoseconds = 60 * kNanosecondsPerSecond;
// O_NOFOLLOW makes an open fail on a symbolic link in the last component; O_CLOEXEC keeps the
// descriptor out of child processes.
constexpr int kOpenFlags = O_CLOEXEC | O_NOFOLLOW;

// These wrappers give the plain system calls the fixed signatures of the JournalCalls table.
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

// Builds the message from the escaped path and the errno text, and keeps the errno itself beside
// it.
JournalError ErrorOf(std::string what, std::string_view path, int error) {
  return JournalError{std::move(what) + " '" + ShownPath(path) + "': " + std::strerror(error), error, false};
}

// Puts exactly one slash between folder and name unless folder already ends in one; an empty
// folder gives "/name".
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
  // Counts years from March, so that February, with any leap day, ends the year; January and
  // February belong to the year before.
  year -= month <= 2 ? 1 : 0;
  // Rounds the division down for negative years, so that the 400-year era is right below zero too.
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto yearOfEra = static_cast<unsigned>(year - era * 400);
  // Numbers the months from March as 0 and counts the days into the shifted year: March 1 gives 0
  // and January 1 gives (153*10+2)/5 = 306.
  const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // An era of 400 years has 146097 days; the last term moves day zero to 1970-01-01.
  return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

std::string MakeId(std::int64_t time, std::uint32_t random) {
  std::int64_t seconds = time / kNanosecondsPerSecond;
  std::int64_t rest = time % kNanosecondsPerSecond;
  // Rounds down, so that the fraction is never negative: -1.5e9 ns becomes second -2 and 500000
  // microseconds, shown as 19691231-235958-500000.
  if (rest < 0) {
    rest += kNanosecondsPerSecond;
    --seconds;
  }
  const time_t whole = static_cast<time_t>(seconds);
  struct tm parts {};
  ::gmtime_r(&whole, &parts);
  char id[64];
  // The year is cut to four digits and the random value is written as eight hex digits, which
  // gives the 31-character shape that TimeOfId checks.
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
  // A nonblocking flock that succeeds means that no conflicting lock is held, and the lock it took
  // stays on fd until fd is closed. Only EWOULDBLOCK counts as held elsewhere.
  if (calls.flock(fd, operation | LOCK_NB) == 0) return false;
  return errno == EWOULDBLOCK;
}

int OpenFolder(const JournalCalls& calls, const std::string& path) {
  return calls.openat(AT_FDCWD, path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
}

void Sleep(std::chrono::milliseconds span) {
  struct timespec wait {};
  wait.tv_sec = static_cast<time_t>(span.count() / 1000);
  wait.tv_nsec = static_cast<long>(span.count() % 1000) * 1'000'000;
  ::nanosleep(&wait, nullptr);
}

// Reads all of the open file fd; a file that does not start like a journal
// is not read further.
int ReadAll(const JournalCalls& calls, int fd, std::string& bytes) {
  struct stat status {};
  // Reserves the file's size up front when fstat gives it; when fstat fails, the string only grows
  // as the chunks come.
  if (calls.fstat(fd, &status) == 0 && status.st_size > 0) {
    bytes.reserve(static_cast<std::size_t>(status.st_size));
  }
  char chunk[1 << 16];
  for (;;) {
    const ssize_t got = calls.read(fd, chunk, sizeof chunk);
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // End of file counts as success: the result is an errno value, and 0 means none.
    if (got == 0) return 0;
    bytes.append(chunk, static_cast<std::size_t>(got));
    const std::size_t head = std::min(bytes.size(), kJournalMagic.size());
    // Compares what was read so far with the magic prefix of the same length. A file that starts
    // otherwise stops after its first chunk, while a journal is read to its end.
    if (bytes.compare(0, head, kJournalMagic.substr(0, head)) != 0) return 0;
  }
}

}  // namespace

const JournalCalls& JournalCalls::System() {
  // The order of the entries must match the order of the JournalCalls fields.
  static const JournalCalls calls{&SystemOpenat, &SystemWrite, &SystemRead,  &::fsync,
                                  &::close,      &::mkdirat,   &SystemRenameat2, &::unlinkat,
                                  &::flock,      &SystemFstat, &::fstatat,    &::fdopendir,
                                  &::readdir,    &::closedir};
  return calls;
}

std::optional<std::vector<std::string>> ListFolder(const JournalCalls& calls, int folderFd, int& error) {
  error = 0;
  // Opens "." again under folderFd, because closedir closes the descriptor that fdopendir took,
  // and the caller's folderFd has to stay open.
  const int listingFd = calls.openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (listingFd < 0) {
    error = errno;
    return std::nullopt;
  }
  DIR* listing = calls.fdopendir(listingFd);
  if (listing == nullptr) {
    error = errno;
    // fdopendir failed, so the descriptor was not taken over and is still closed here.
    calls.close(listingFd);
    return std::nullopt;
  }
  std::vector<std::string> names;
  for (;;) {
    // readdir gives null both at the end and on an error; clearing errno first tells the two
    // apart.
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

std::string ShownPath(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string shown;
  shown.reserve(path.size());
  for (const char byte : path) {
    const auto value = static_cast<unsigned char>(byte);
    // Control bytes and DEL become \xHH in upper-case hex, and every other byte, non-ASCII ones
    // included, passes through unchanged: a newline becomes \x0A.
    if (value < 0x20 || value == 0x7F) {
      shown += "\\x";
      shown += kHex[value >> 4];
      shown += kHex[value & 0xF];
    } else {
      shown += byte;
    }
  }
  return shown;
}

StateFolder StateFolderFrom(const char* xdgStateHome, const char* home) {
  // A relative XDG_STATE_HOME is to be ignored: it would move with the
  // working directory.
  if (xdgStateHome != nullptr && xdgStateHome[0] == '/') return {Join(xdgStateHome, "tesmar"), std::nullopt};
  // HOME is used only when XDG_STATE_HOME is unset, empty or relative, and HOME itself must be
  // absolute.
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
  // An existing path counts as made even when it is not a folder; the OpenFolder that follows with
  // O_DIRECTORY then fails.
  if (calls.mkdirat(AT_FDCWD, path.c_str(), 0700) == 0 || errno == EEXIST) return std::nullopt;
  if (errno == ENOENT) {
    // On ENOENT the parent is made first, recursively. Trailing slashes are skipped and the parent
    // is everything before the last slash: "/a/b/" makes "/a" and then "/a/b/". A path whose only
    // slash is the first character has no parent to make and fails.
    std::size_t end = path.size();
    while (end > 1 && path[end - 1] == '/') --end;
    const std::size_t slash = path.rfind('/', end - 1);
    if (slash != std::string::npos && slash > 0) {
      if (auto error = MakeStateFolder(path.substr(0, slash), calls)) return error;
      // Tries the same path once more after its parent exists; EEXIST covers another process that
      // made it in the meantime.
      if (calls.mkdirat(AT_FDCWD, path.c_str(), 0700) == 0 || errno == EEXIST) return std::nullopt;
    }
  }
  return ErrorOf("cannot make the journal folder", path, errno);
}

std::int64_t NowNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Gives nullopt for any text that does not have MakeId's exact shape, and otherwise nanoseconds
// since the epoch.
std::optional<std::int64_t> TimeOfId(std::string_view id) {
  // "YYYYMMDD-HHMMSS-uuuuuu-xxxxxxxx"
  static constexpr std::string_view kShape = "dddddddd-dddddd-dddddd-hhhhhhhh";
  if (id.size() != kShape.size()) return std::nullopt;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const char c = id[i];
    const bool digit = c >= '0' && c <= '9';
    // A 'd' position takes a decimal digit, an 'h' position a digit or a lower-case hex letter,
    // and a '-' position only a dash.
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
  // Each field is checked only against its own range: day 31 passes in every month, and second 60
  // is allowed.
  if (month < 1 || month > 12 || day < 1 || day > 31 || number(9, 2) > 23 || number(11, 2) > 59 ||
      number(13, 2) > 60) {
    return std::nullopt;
  }
  const std::int64_t days = DaysFromCivil(number(0, 4), static_cast<unsigned>(month), static_cast<unsigned>(day));
  const std::int64_t seconds = days * 86400 + number(9, 2) * 3600 + number(11, 2) * 60 + number(13, 2);
  // The id keeps only microseconds, so TimeOfId of MakeId(t, r) is t rounded down to a microsecond
  // for years 0 to 9999.
  return seconds * kNanosecondsPerSecond + number(16, 6) * 1000;
}

// --- JournalWriter -----------------------------------------------------------

JournalWriter::JournalWriter(const JournalCalls& calls) : calls_(calls) {}

JournalWriter::~JournalWriter() {
  // A journal never sealed stands for a run that renamed nothing.
  if (fd_ >= 0 && !sealed_) calls_.unlinkat(folderFd_, (id_ + std::string(kPartialSuffix)).c_str(), 0);
  // A sealed journal keeps its file; only the descriptors are closed.
  CloseFiles();
}

// Setting both descriptors to -1 means that a second call, such as the destructor after Seal has
// given up, closes nothing twice.
void JournalWriter::CloseFiles() {
  if (fd_ >= 0) calls_.close(fd_);
  if (folderFd_ >= 0) calls_.close(folderFd_);
  fd_ = -1;
  folderFd_ = -1;
}

// The suffix follows the sealed flag: errors before the seal name the partial file, and errors
// after it name the final file.
std::string JournalWriter::Path() const {
  return Join(folder_, id_ + std::string(sealed_ ? kJournalSuffix : kPartialSuffix));
}

// Keeps only the first error. Dropping the buffered bytes, together with the error_ checks in Put
// and Flush, stops any further writing.
void JournalWriter::Fail(std::string what, int error) {
  if (!error_) error_ = ErrorOf(std::move(what), Path(), error);
  used_ = 0;
}

// Begin must come before any Add call, Seal or End, since each of them does nothing, or fails,
// while fd_ is negative.
std::optional<JournalError> JournalWriter::Begin(const std::string& stateFolder, const RunStart& start) {
  if (auto error = MakeStateFolder(stateFolder, calls_)) return error;
  folder_ = stateFolder;
  folderFd_ = OpenFolder(calls_, stateFolder);
  if (folderFd_ < 0) return ErrorOf("cannot open the journal folder", stateFolder, errno);
  // A start time of 0 means now, and the same time goes into both the id and the run record.
  const std::int64_t time = start.time != 0 ? start.time : NowNanoseconds();
  std::random_device device;
  // Up to eight ids with fresh random parts are tried while the name already exists (O_EXCL). Any
  // other open error stops the loop at once.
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
  // The exclusive lock is what makes ListHistory and retention see the run as live; it lasts until
  // the file is closed. If the lock is refused, the file just made is removed.
  if (calls_.flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    JournalError failure = ErrorOf("cannot lock the journal", Path(), error);
    calls_.unlinkat(folderFd_, (id_ + std::string(kPartialSuffix)).c_str(), 0);
    CloseFiles();
    return failure;
  }
  // The buffer exists only after a successful Begin; AddRename encodes records straight into it.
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

// Bytes gather in the buffer until the next piece would overflow kFlushBytes. A piece larger than
// the whole buffer is written directly after a flush, so the CRC takes the bytes in file order.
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
}

// When the record fits, it is encoded in place in the buffer without a copy; otherwise it goes
// through record_ and Put, which flushes first. renames_ is the count that Seal writes.
void JournalWriter::AddRename(std::string_view oldName, std::string_view newName, std::uint64_t inode) {
  if (error_ || fd_ < 0) return;
  ++renames_;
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

// Names are turned into bytes through buffers kept between calls. A name with no byte form fails
// the whole journal with EILSEQ, and Seal then returns that error and removes the file.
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

// Loops over short writes and EINTR, and a write of zero bytes is taken as EIO so that the loop
// cannot spin.
std::optional<JournalError> JournalWriter::WriteAll(const char* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t written = calls_.write(fd_, bytes, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return ErrorOf("cannot write the journal", Path(), errno);
    }
    if (written == 0) return ErrorOf("cannot write the journal", Path(), EIO);
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
  return std::nullopt;
}

// The CRC covers exactly the bytes handed to write, in order, and used_ is reset even when the
// write fails.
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
  // A run that recorded no rename leaves no journal at all, and this counts as success. fd_ is
  // closed then, so a later End does nothing.
  if (!error_ && renames_ == 0) {
    abandon(partial);
    return std::nullopt;
  }
  if (!error_) {
    record_.clear();
    AppendSealStart(record_, renames_);
    Put(record_);
    // sealCrc_ covers every byte before it, the still-buffered ones included, without flushing
    // them; End puts it in the end record.
    sealCrc_ = Crc32(crc_, buffer_.get(), used_);
    record_.clear();
    AppendU32(record_, sealCrc_);
    Put(record_);
    Flush();
  }
  // The data is synced before the rename, so the final name never stands for a journal whose
  // records could still be lost.
  if (!error_ && calls_.fsync(fd_) != 0) error_ = ErrorOf("cannot make the journal durable", Path(), errno);
  if (error_) {
    abandon(partial);
    return error_;
  }
  // RENAME_NOREPLACE keeps an existing file under the final name from being replaced.
  int renamed = calls_.renameat2(folderFd_, partial.c_str(), folderFd_, final.c_str(), RENAME_NOREPLACE);
  // EINVAL or ENOSYS means the flag is not supported here. The fallback renames plainly only when
  // fstatat finds no file under the final name, and otherwise leaves EEXIST, or fstatat's own
  // errno, for the error.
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
    JournalError error = ErrorOf("cannot name the journal", Join(folder_, final), errno);
    abandon(partial);
    return error;
  }
  // The folder is synced so that the rename itself lasts. If that fails, the final file is removed
  // and Seal returns the error.
  if (calls_.fsync(folderFd_) != 0) {
    JournalError error = ErrorOf("cannot make the journal folder durable", folder_, errno);
    abandon(final);
    return error;
  }
  sealed_ = true;
  return std::nullopt;
}

// Appends one fixed-size end record that carries sealCrc_. There is nothing to end before a seal,
// or after a seal that gave up and closed the file.
std::optional<JournalError> JournalWriter::End(const RunEnd& end) {
  // One end record: a second would make the first unreadable.
  if (!sealed_ || fd_ < 0 || ended_) return std::nullopt;
  ended_ = true;
  const std::array<char, kEndRecordBytes> record = EndRecord(end, sealCrc_);
  if (auto error = WriteAll(record.data(), record.size())) return error;
  if (calls_.fsync(fd_) != 0) return ErrorOf("cannot make the end of the journal durable", Path(), errno);
  return std::nullopt;
}

// --- FolderLock --------------------------------------------------------------

std::optional<JournalError> FolderLock::Take(const std::string& stateFolder, FolderIdentity identity,
                                             std::string_view shownFolder, std::chrono::milliseconds wait) {
  // Releasing first lets Take be called again on the same object.
  Release();
  if (auto error = MakeStateFolder(stateFolder, calls_)) return error;
  folderFd_ = OpenFolder(calls_, stateFolder);
  if (folderFd_ < 0) return ErrorOf("cannot open the journal folder", stateFolder, errno);
  char name[80];
  // The lock file is named by the folder's device and inode in hex, so the same folder reached by
  // two paths shares one lock.
  std::snprintf(name, sizeof name, "folder-%llx-%llx.lock", static_cast<unsigned long long>(identity.device),
                static_cast<unsigned long long>(identity.inode));
  name_ = name;
  // steady_clock keeps the deadline free of changes to the wall clock.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  const auto fail = [&](std::string what, int error) {
    JournalError failure = ErrorOf(std::move(what), Join(stateFolder, name_), error);
    Release();
    return failure;
  };
  for (;;) {
    // Every round opens the name anew, creating the file if it is missing, since the holder before
    // may have removed the file that was there.
    const int fd = calls_.openat(folderFd_, name, O_RDWR | O_CREAT | kOpenFlags, 0600);
    if (fd < 0) return fail("cannot open the folder's lock", errno);
    if (calls_.flock(fd, LOCK_EX | LOCK_NB) == 0) {
      // The holder before removes the file as it lets go: a lock on a file
      // no longer under the name locks nothing.
      struct stat locked {};
      struct stat named {};
      // After locking, fstat and fstatat must give the same device and inode. Otherwise the file
      // was removed or replaced in the meantime, and the loop opens the name again.
      if (calls_.fstat(fd, &locked) == 0 && calls_.fstatat(folderFd_, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
          locked.st_dev == named.st_dev && locked.st_ino == named.st_ino) {
        fd_ = fd;
        return std::nullopt;
      }
      calls_.close(fd);
      continue;
    }
    const int error = errno;
    calls_.close(fd);
    // Only EWOULDBLOCK means another holder. The lock is tried again every 50 ms until wait has
    // passed, and a wait of 0 gives a single try.
    if (error != EWOULDBLOCK) return fail("cannot lock the folder's lock", error);
    if (std::chrono::steady_clock::now() >= deadline) {
      Release();
      return JournalError{"another tesmar run is working in '" + std::string(shownFolder) +
                              "'; try again when it has ended",
                          EWOULDBLOCK, true};
    }
    Sleep(std::chrono::milliseconds(50));
  }
}

// Removes the lock file while the lock is still held and only then closes it. A Take that was
// waiting and locked the removed file sees the mismatch and tries again.
void FolderLock::Release() {
  if (fd_ >= 0) {
    calls_.unlinkat(folderFd_, name_.c_str(), 0);
    calls_.close(fd_);
  }
  if (folderFd_ >= 0) calls_.close(folderFd_);
  fd_ = -1;
  folderFd_ = -1;
}

// --- Reading ----------------------------------------------------------------

LoadedJournal ReadJournalFile(const std::string& path, bool keepRenames, const JournalCalls& calls) {
  LoadedJournal loaded;
  // O_NOFOLLOW refuses a symbolic link that stands under the journal's name.
  const int fd = calls.openat(AT_FDCWD, path.c_str(), O_RDONLY | kOpenFlags, 0);
  if (fd < 0) {
    loaded.error = ErrorOf("cannot read the journal", path, errno);
    return loaded;
  }
  // A run holds its journal's lock exclusively for as long as it lives.
  loaded.live = LockedElsewhere(calls, fd, LOCK_SH);
  // Parsed as it is read: a large journal is never held whole beside its
  // renames. A file is read to its end, as any error in it is the answer,
  // unless it does not start like a journal.
  char chunk[1 << 16];
  int error = 0;
  std::string head;
  // Each call gives ParseJournal the next chunk, or an empty view at the end or on an error. The
  // first bytes, up to the magic's length, are kept in head.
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
  // When the parse fails but reading went well and the file starts like a journal, the rest is
  // drained, so that a later read error is reported instead of the parse problem.
  if (!parsed.journal && error == 0 && kJournalMagic.substr(0, head.size()) == head) {
    while (!next().empty()) {
    }
  }
  calls.close(fd);
  // A read error is reported ahead of a parse problem.
  if (error != 0) {
    loaded.error = ErrorOf("cannot read the journal", path, error);
    return loaded;
  }
  if (!parsed.journal) {
    loaded.error = JournalError{"the journal '" + ShownPath(path) + "' " + parsed.problem, 0, false};
    return loaded;
  }
  loaded.journal = std::move(parsed.journal);
  return loaded;
}

LoadedJournal LoadJournal(const std::string& stateFolder, std::string_view id, const JournalCalls& calls) {
  // An id without MakeId's shape is refused before any path is built from it, so the id can hold
  // no slash and no dots.
  if (!TimeOfId(id)) {
    LoadedJournal loaded;
    loaded.error = JournalError{"'" + ShownPath(id) + "' is no run id (they look like 20240501-120304-123456-1a2b3c4d)",
                                0, false};
    return loaded;
  }
  LoadedJournal loaded = ReadJournalFile(Join(stateFolder, std::string(id) + std::string(kJournalSuffix)), true, calls);
  // A missing file gets a message that names the run and the folder, and the errno stays ENOENT.
  if (loaded.error && loaded.error->error == ENOENT) {
    loaded.error->message = "no journal of the run '" + std::string(id) + "' in '" + ShownPath(stateFolder) + "'";
  }
  // The id recorded inside the file must match the id in its name.
  if (loaded.journal && loaded.journal->id != id) {
    loaded.journal.reset();
    loaded.error = JournalError{"the journal of the run '" + std::string(id) + "' is damaged: it names another run",
                                0, false};
  }
  return loaded;
}

History ListHistory(const std::string& stateFolder, FolderIdentity identity, std::string_view folderPath,
                    const JournalCalls& calls) {
  History history;
  const int folderFd = OpenFolder(calls, stateFolder);
  // A state folder that does not exist yet means an empty history, not an error.
  if (folderFd < 0) {
    if (errno != ENOENT) history.unreadable.push_back(ErrorOf("cannot open the journal folder", stateFolder, errno));
    return history;
  }
  int error = 0;
  const std::optional<std::vector<std::string>> ids = NamesEndingIn(calls, folderFd, kJournalSuffix, error);
  calls.close(folderFd);
  if (!ids) {
    history.unreadable.push_back(ErrorOf("cannot list the journal folder", stateFolder, error));
    return history;
  }
  for (const std::string& id : *ids) {
    // Names without the id shape are skipped silently.
    if (!TimeOfId(id)) continue;
    const std::string path = Join(stateFolder, id + std::string(kJournalSuffix));
    LoadedJournal loaded = ReadJournalFile(path, false, calls);
    if (!loaded.journal) {
      // A journal removed between the listing and the read is skipped. Any other failure goes into
      // unreadable, and the listing goes on.
      if (loaded.error && loaded.error->error != ENOENT) history.unreadable.push_back(std::move(*loaded.error));
      continue;
    }
    const auto& folders = loaded.journal->folders;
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
    RunSummary& run = history.runs.emplace_back();
    run.live = loaded.live;
    // Interrupted means a sealed journal with no end record whose run no longer holds the lock.
    run.interrupted = !loaded.live && !loaded.journal->end;
    run.matchedByPath = byPath;
    run.path = path;
    run.journal = std::move(*loaded.journal);
  }
  // Newest first by time; for equal times the ids decide, and so their random parts.
  std::sort(history.runs.begin(), history.runs.end(), [](const RunSummary& one, const RunSummary& other) {
    if (one.journal.time != other.journal.time) return one.journal.time > other.journal.time;
    return one.journal.id > other.journal.id;
  });
  // The string_views point into the runs' ids, which stay put because history.runs is not resized
  // after this.
  std::unordered_map<std::string_view, std::size_t> byId;
  for (std::size_t i = 0; i < history.runs.size(); ++i) byId.emplace(history.runs[i].journal.id, i);
  // Newest first: the first run met that reverses another is its newest undo.
  for (const RunSummary& run : history.runs) {
    const auto reversed = byId.find(run.journal.reverses);
    if (run.journal.reverses.empty() || reversed == byId.end()) continue;
    // Only the first undo met, which is the newest, is kept. A run that reverses one not found in
    // this history is passed over.
    if (history.runs[reversed->second].reversedBy.empty()) history.runs[reversed->second].reversedBy = run.journal.id;
  }
  // An undo is newer than what it undoes, so its own state is known first.
  for (RunSummary& run : history.runs) {
    if (run.reversedBy.empty()) continue;
    const RunSummary& undo = history.runs[byId.at(run.reversedBy)];
    // A run counts as undone only when its newest undo completed and was not itself undone. For
    // run A, undo B of A and redo C of B, where C completes: B is undone, so A is not.
    run.undone = undo.journal.end && undo.journal.end->outcome == RunOutcome::Completed && !undo.undone;
  }
  return history;
}

// --- Retention --------------------------------------------------------------

RetentionResult RemoveOldJournals(const std::string& stateFolder, std::int64_t now, RetentionLimits limits,
                                  const JournalCalls& calls) {
  RetentionResult result;
  const int folderFd = OpenFolder(calls, stateFolder);
  // A state folder that does not exist means there is nothing to remove.
  if (folderFd < 0) {
    if (errno != ENOENT) result.problems.push_back(ErrorOf("cannot open the journal folder", stateFolder, errno));
    return result;
  }
  int error = 0;
  std::optional<std::vector<std::string>> ids = NamesEndingIn(calls, folderFd, kJournalSuffix, error);
  std::optional<std::vector<std::string>> partials;
  // The partial files are listed only when listing the journals worked; both listings share error.
  if (ids) partials = NamesEndingIn(calls, folderFd, kPartialSuffix, error);
  if (!ids || !partials) {
    result.problems.push_back(ErrorOf("cannot list the journal folder", stateFolder, error));
    calls.close(folderFd);
    return result;
  }
  // Only names with the id shape are kept, which is also why *TimeOfId below always has a value.
  std::erase_if(*ids, [](const std::string& id) { return !TimeOfId(id); });
  // Ids sort by their time.
  std::sort(ids->begin(), ids->end(), std::greater<>());
  const std::int64_t maxAge = std::chrono::duration_cast<std::chrono::nanoseconds>(limits.age).count();
  const auto remove = [&](const std::string& name, const std::string& id) {
    if (calls.unlinkat(folderFd, name.c_str(), 0) == 0) {
      result.removed.push_back(id);
    } else if (errno != ENOENT) {
      result.problems.push_back(ErrorOf("cannot remove the old journal", Join(stateFolder, name), errno));
    }
  };
  // Past the newest limits.runs, a journal goes only when it is at least limits.age old. With runs
  // 10 and an age of 30 days, the ten newest stay, and so does any journal younger than 30 days.
  for (std::size_t i = limits.runs; i < ids->size(); ++i) {
    const std::string& id = (*ids)[i];
    if (now - *TimeOfId(id) < maxAge) continue;
    const std::string name = id + std::string(kJournalSuffix);
    const int fd = calls.openat(folderFd, name.c_str(), O_RDONLY | kOpenFlags, 0);
    // A file that is gone or cannot be opened is passed over without a problem.
    if (fd < 0) continue;
    // Held while it is checked and removed, so that no run takes it meanwhile.
    if (calls.flock(fd, LOCK_EX | LOCK_NB) == 0) {
      std::string bytes;
      // A failed ReadAll gives an empty ParsedJournal, and the file is kept.
      const ParsedJournal parsed = ReadAll(calls, fd, bytes) == 0 ? ParseJournal(bytes, false) : ParsedJournal{};
      // Only a journal read whole and ended may go: an interrupted run is
      // still to be undone, and a damaged file is the user's to look at.
      if (parsed.journal && parsed.journal->end) remove(name, id);
    }
    calls.close(fd);
  }
  for (const std::string& id : *partials) {
    const std::string name = id + std::string(kPartialSuffix);
    const int fd = calls.openat(folderFd, name.c_str(), O_RDONLY | kOpenFlags, 0);
    if (fd < 0) continue;
    struct stat status {};
    // Partial files are aged by their modification time, not by their id, and only past the grace
    // period.
    const bool old = calls.fstat(fd, &status) == 0 &&
                     now - (status.st_mtim.tv_sec * kNanosecondsPerSecond + status.st_mtim.tv_nsec) >
                         kPartialGraceNanoseconds;
    // Besides its age, a partial file needs a name with the id shape and no lock held on it; a
    // live run's partial file holds the exclusive lock from Begin.
    if (old && TimeOfId(id) && calls.flock(fd, LOCK_EX | LOCK_NB) == 0) remove(name, id);
    calls.close(fd);
  }
  calls.close(folderFd);
  return result;
}

}  // namespace tesmar::cli
