// The run journal on disk: one file per run in the state folder, written
// and made durable before the first rename, so that every run can be
// reversed, even after SIGKILL or power loss; the locks that tell a live run
// from an interrupted one; retention; and the list of a folder's runs.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "journal_format.h"
#include "tesmar/name.h"
#include "tesmar/text_rules.h"

namespace tesmar::cli {

// Every system call of the journal goes through this table, so that tests
// can make any of them fail.
struct JournalCalls {
  int (*openat)(int directory, const char* name, int flags, mode_t mode);
  ssize_t (*write)(int fd, const void* bytes, std::size_t size);
  ssize_t (*read)(int fd, void* bytes, std::size_t size);
  int (*fsync)(int fd);
  int (*close)(int fd);
  int (*mkdirat)(int directory, const char* name, mode_t mode);
  int (*renameat2)(int oldDirectory, const char* oldName, int newDirectory, const char* newName,
                   unsigned int flags);
  int (*unlinkat)(int directory, const char* name, int flags);
  int (*flock)(int fd, int operation);
  int (*fstat)(int fd, struct stat* status);
  int (*fstatat)(int directory, const char* name, struct stat* status, int flags);
  DIR* (*fdopendir)(int fd);
  dirent* (*readdir)(DIR* listing);
  int (*closedir)(DIR* listing);
  ssize_t (*pread)(int fd, void* bytes, std::size_t size, off_t offset);
  uid_t (*geteuid)();

  static const JournalCalls& System();
};

struct JournalError {
  // A whole sentence without the program's name, e.g. "cannot write the
  // journal '/home/a/.local/state/tesmar/x.partial': No space left on device".
  std::string message;
  int error = 0;      // the errno value, 0 where none
  bool busy = false;  // another run holds the folder
  // The state folder could be changed by another user; the message says
  // the way out.
  bool untrusted = false;
};

// Writes all of bytes to fd, again after EINTR: 0, or the errno value (EIO
// for a write that takes nothing).
int WriteAllTo(const JournalCalls& calls, int fd, std::string_view bytes);

// Every name in the open folder but "." and "..", through its own
// descriptor; nullopt, with error set, when the listing fails or stops
// part-way.
std::optional<std::vector<std::string>> ListFolder(const JournalCalls& calls, int folderFd, int& error);

// $XDG_STATE_HOME/tesmar when that is an absolute path, else
// $HOME/.local/state/tesmar. The error says why there is none.
struct StateFolder {
  std::string path;
  std::optional<JournalError> error;
};
StateFolder StateFolderFrom(const char* xdgStateHome, const char* home);
StateFolder StateFolderFromEnvironment();

// Makes path and its missing parents, each with mode 0700.
std::optional<JournalError> MakeStateFolder(const std::string& path,
                                            const JournalCalls& calls = JournalCalls::System());

// Why a folder would let a user other than user change the journals under
// it, or nothing. above holds the status of each folder above the state
// folder, its parent first, up to "/". The state folder must be the user's
// and writable by nobody else; each folder above it the user's or root's,
// and not writable by others unless it is sticky (as /tmp is).
struct StateFolderDoubt {
  std::size_t level = 0;  // 0: the state folder, 1: its parent, ...
  std::string why;        // "is writable by others"
};
std::optional<StateFolderDoubt> DoubtOfStateFolder(uid_t user, const struct stat& folder,
                                                   const std::vector<struct stat>& above);

// The state folder, opened once and checked once: every journal, lock file
// and the index are reached through its descriptor, so that what the check
// found holds for all of them whatever happens to the path.
class StateDirectory {
 public:
  // Opens the folder at path (made first with create, as MakeStateFolder
  // does) and checks it and the folders above it (DoubtOfStateFolder).
  // Without create a folder that does not exist is no error: it holds no
  // journal (Exists() is false).
  static std::variant<StateDirectory, JournalError> Open(const std::string& path, bool create,
                                                         const JournalCalls& calls = JournalCalls::System());
  StateDirectory(StateDirectory&& other) noexcept;
  StateDirectory& operator=(StateDirectory&& other) noexcept;
  ~StateDirectory();

  bool Exists() const { return fd_ >= 0; }
  int Descriptor() const { return fd_; }
  const std::string& Path() const { return path_; }
  // The path of a file in it, for messages.
  std::string PathOf(std::string_view name) const;
  const JournalCalls& Calls() const { return *calls_; }

 private:
  StateDirectory(std::string path, int fd, const JournalCalls& calls) : path_(std::move(path)), fd_(fd), calls_(&calls) {}
  std::string path_;
  int fd_ = -1;
  const JournalCalls* calls_;
};

// Nanoseconds since 1970, UTC.
std::int64_t NowNanoseconds();

// Journal files are named by their run's id, "<id>.journal"; the id starts
// with the run's time in UTC, so that names sort by age:
// "20240501-120304-123456-1a2b3c4d".
inline constexpr std::string_view kJournalSuffix = ".journal";
inline constexpr std::string_view kPartialSuffix = ".partial";
// The time in an id, or nothing for a name that is no id.
std::optional<std::int64_t> TimeOfId(std::string_view id);

// A file of the state folder opened for reading, not following a symbolic
// link, and kept only when it is a regular file of the effective user: a
// file that another user put there is never read. -1 with errno set, or
// with foreign set (and the message in it) for such a file.
int OpenOwnFile(const StateDirectory& state, const std::string& name, std::optional<JournalError>& foreign);

struct RunStart {
  std::vector<std::string> arguments;  // the argument vector as given
  std::string reverses;                // for an undo: the id of the run it reverses
  std::int64_t time = 0;               // 0: now
};

// Writes one run's journal. Begin, AddFolder with its renames for each
// folder (in the order the renames will be made), then Seal: only after it
// has succeeded may the first rename be made. End when the run has ended.
// The journal stays locked (flock) until the writer is destroyed, which
// tells a live run from an interrupted one.
class JournalWriter {
 public:
  explicit JournalWriter(const JournalCalls& calls = JournalCalls::System());
  ~JournalWriter();
  JournalWriter(const JournalWriter&) = delete;
  JournalWriter& operator=(const JournalWriter&) = delete;

  // Creates the run's file in the state folder, under a name no reader
  // takes for a journal until Seal. state must outlive the writer.
  std::optional<JournalError> Begin(const StateDirectory& state, const RunStart& start);
  void AddFolder(std::string_view shownPath, FolderIdentity identity);
  // The exact old and new name bytes, and the entry's inode number from the
  // listing (d_ino).
  void AddRename(std::string_view oldName, std::string_view newName, std::uint64_t inode);
  // The same from the engine's names, encoded where they are not ASCII into
  // buffers kept from call to call. A name that has no bytes fails the
  // journal (at Seal).
  void AddRename(const Name& oldName, const Name& newName, std::uint64_t inode);
  // Writes what is left, makes the file durable, gives it its journal name
  // and makes that durable too. A journal of no renames is removed instead:
  // a run that renames nothing leaves none.
  std::optional<JournalError> Seal();
  // Appends the end record and makes it durable; once.
  std::optional<JournalError> End(const RunEnd& end);

  const std::string& Id() const { return id_; }
  // The journal's path (once sealed, else the file being written).
  std::string Path() const;
  bool Sealed() const { return sealed_; }

 private:
  void Fail(std::string what, int error);
  // Adds bytes to the buffer, writing it out first when they do not fit.
  void Put(std::string_view bytes);
  void Flush();
  std::optional<JournalError> WriteAll(const char* bytes, std::size_t size);
  void CloseFiles();

  // Adds the run to the index of runs; the index is a cache, so a failure
  // costs a later run one read of the whole journal and nothing else.
  void Index();

  const JournalCalls& calls_;
  const StateDirectory* state_ = nullptr;
  std::string id_;
  int folderFd_ = -1;  // the state folder's, not the writer's own
  int fd_ = -1;
  Journal summary_;  // what the index keeps of the run
  std::uint64_t planBytes_ = 0;
  bool sealed_ = false;
  bool ended_ = false;
  // The buffer is allocated once; used_ bytes of it are taken.
  std::unique_ptr<char[]> buffer_;
  std::size_t used_ = 0;
  std::string record_;  // for the few records other than renames
  std::uint32_t crc_ = 0;  // of every byte written before buffer_
  std::uint32_t sealCrc_ = 0;
  std::uint64_t renames_ = 0;
  std::optional<JournalError> error_;
  std::string oldBytes_;
  std::string newBytes_;
};

// The lock of one folder for the length of a run, so that two runs never
// work in one folder at the same time, whatever their state folders: flock
// on a descriptor of the folder of its own. Where the folder's file system
// refuses flock on it (EBADF, ENOLCK, EOPNOTSUPP), a lock file in the state
// folder, named by the folder's identity, is flock'ed instead and removed
// on release. flock is per open file: a process takes each folder's lock
// once.
class FolderLock {
 public:
  explicit FolderLock(const JournalCalls& calls = JournalCalls::System()) : calls_(calls) {}
  ~FolderLock() { Release(); }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  // Takes the lock of the open folder folderFd, waiting up to wait while
  // another run holds it; then an error with busy set. fallback: the state
  // folder for the lock file, or nullptr, where a folder that refuses flock
  // then goes unlocked (a run without a journal, whose state folder cannot
  // be used). shownFolder is for the message.
  std::optional<JournalError> Take(int folderFd, FolderIdentity identity, std::string_view shownFolder,
                                   const StateDirectory* fallback,
                                   std::chrono::milliseconds wait = std::chrono::milliseconds(1500));
  void Release();
  bool Held() const { return fd_ >= 0; }
  // Held through the lock file in the state folder.
  bool ByLockFile() const { return lockFolderFd_ >= 0; }

 private:
  std::optional<JournalError> TakeLockFile(const StateDirectory& state, FolderIdentity identity,
                                           std::string_view shownFolder,
                                           std::chrono::steady_clock::time_point deadline);

  const JournalCalls& calls_;
  int lockFolderFd_ = -1;  // the state folder's, for the lock file; not owned
  int fd_ = -1;
  std::string name_;
};

struct RetentionLimits {
  std::size_t runs = 50;
  std::chrono::hours age = std::chrono::hours(24 * 30);
  std::uint64_t bytes = std::uint64_t{256} << 20;
};

struct RetentionResult {
  std::vector<std::string> removed;  // run ids
  // Of removed, those younger than limits.age, removed for the size bound.
  std::vector<std::string> removedYoungForSize;
  std::vector<JournalError> problems;
};

// A run and the runs that reverse it, and those that reverse them, are one
// family: they are kept or removed together.
//
// Removes the families that neither the newest limits.runs nor the age
// limit keeps, of all folders together; then, while the journals take more
// than limits.bytes, the oldest families, however young. Never one with a
// journal that must stay: without an end record (interrupted, or still
// running: its lock is held), or the latest run of one of its folders
// (for the size bound; the count and age rules are older and take it). A
// file that is damaged, another user's or no journal is neither counted
// nor removed. Files of runs that stopped before their journal was sealed
// go too (they renamed nothing).
RetentionResult RemoveOldJournals(const StateDirectory& state, std::int64_t now, RetentionLimits limits = {});

// One run as listed for a folder, newest first.
struct RunSummary {
  Journal journal;       // its folders keep their counts, not their renames
  std::string path;      // the journal file
  bool live = false;     // its run holds the lock: it is still running
  bool interrupted = false;  // no end record, and not live
  std::string reversedBy;    // the newest run that undoes this one, or empty
  // Undone by a run that completed and was not itself undone.
  bool undone = false;
  // Found by the folder's path alone: the identity differs (a file system
  // whose numbers change from mount to mount, or another folder there now).
  bool matchedByPath = false;
};

// A journal file that could not be used.
struct UnreadableJournal {
  std::string id;  // the run's id where the file's name is one, else empty
  JournalError error;
  // The folders of its run (path, identity, count) where they are known
  // still: from the index, which read the journal when it was whole.
  std::optional<std::vector<JournalFolder>> folders;
};

struct History {
  std::vector<RunSummary> runs;
  // Journals that could not be read, and the state folder when it could
  // not be listed (id empty). Of any folder: they may be this one's.
  std::vector<UnreadableJournal> unreadable;
  // Files with a journal's name that another user owns, or that are no
  // regular files: named, never read.
  std::vector<JournalError> foreign;
};

// The runs that worked in the folder: by identity, or, where no journal
// has it, by its path. Reads the index of runs and, of each journal the
// index knows unchanged, its end record only; a journal it does not know
// is read whole once and added to it.
History ListHistory(const StateDirectory& state, FolderIdentity identity, std::string_view folderPath);
// The same for each of several folders (identity and path), from one look
// at the journals.
std::vector<History> ListHistories(const StateDirectory& state,
                                   const std::vector<std::pair<FolderIdentity, std::string>>& folders);

struct LoadedJournal {
  std::optional<Journal> journal;
  bool live = false;
  std::optional<JournalError> error;
};

// Reads and checks the journal of run id with every rename; a journal that
// another user owns is refused.
LoadedJournal LoadJournal(const StateDirectory& state, std::string_view id);

// Reads and checks the journal file at path.
LoadedJournal ReadJournalFile(const std::string& path, bool keepRenames = true,
                              const JournalCalls& calls = JournalCalls::System());

}  // namespace tesmar::cli
