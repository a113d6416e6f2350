// The run journal on disk: one file per run in the state folder, written
// and made durable before the first rename, so that every run can be
// reversed, even after SIGKILL or power loss; the locks that tell a live run
// from an interrupted one; retention; and the list of a folder's runs.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <memory>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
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

  static const JournalCalls& System();
};

struct JournalError {
  // A whole sentence without the program's name, e.g. "cannot write the
  // journal '/home/a/.local/state/tesmar/x.partial': No space left on device".
  std::string message;
  int error = 0;      // the errno value, 0 where none
  bool busy = false;  // another run holds the folder
};

// Every name in the open folder but "." and "..", through its own
// descriptor; nullopt, with error set, when the listing fails or stops
// part-way.
std::optional<std::vector<std::string>> ListFolder(const JournalCalls& calls, int folderFd, int& error);

// A path as messages show it: control bytes as \xHH.
std::string ShownPath(std::string_view path);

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

// Nanoseconds since 1970, UTC.
std::int64_t NowNanoseconds();

// Journal files are named by their run's id, "<id>.journal"; the id starts
// with the run's time in UTC, so that names sort by age:
// "20240501-120304-123456-1a2b3c4d".
inline constexpr std::string_view kJournalSuffix = ".journal";
inline constexpr std::string_view kPartialSuffix = ".partial";
// The time in an id, or nothing for a name that is no id.
std::optional<std::int64_t> TimeOfId(std::string_view id);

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

  // Makes the state folder if needed and creates the run's file in it,
  // under a name no reader takes for a journal until Seal.
  std::optional<JournalError> Begin(const std::string& stateFolder, const RunStart& start);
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

  const JournalCalls& calls_;
  std::string folder_;
  std::string id_;
  int folderFd_ = -1;
  int fd_ = -1;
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

// The lock of one folder (by identity) for the length of a run, so that two
// runs never work in one folder at the same time. A lock file in the state
// folder, named by the identity, is flock'ed and removed on release.
class FolderLock {
 public:
  explicit FolderLock(const JournalCalls& calls = JournalCalls::System()) : calls_(calls) {}
  ~FolderLock() { Release(); }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  // Takes the lock, waiting up to wait while another run holds it; then an
  // error with busy set. shownFolder is for the message.
  std::optional<JournalError> Take(const std::string& stateFolder, FolderIdentity identity,
                                   std::string_view shownFolder,
                                   std::chrono::milliseconds wait = std::chrono::milliseconds(1500));
  void Release();
  bool Held() const { return fd_ >= 0; }

 private:
  const JournalCalls& calls_;
  int folderFd_ = -1;
  int fd_ = -1;
  std::string name_;
};

struct RetentionLimits {
  std::size_t runs = 50;
  std::chrono::hours age = std::chrono::hours(24 * 30);
};

struct RetentionResult {
  std::vector<std::string> removed;  // run ids
  std::vector<JournalError> problems;
};

// Removes the journals that neither the newest limits.runs nor the age
// limit keeps, of all folders together. Never one without an end record,
// nor one whose lock is held, nor a file that is no journal; files of runs
// that stopped before their journal was sealed go too (they renamed
// nothing).
RetentionResult RemoveOldJournals(const std::string& stateFolder, std::int64_t now,
                                  RetentionLimits limits = {},
                                  const JournalCalls& calls = JournalCalls::System());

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

struct History {
  std::vector<RunSummary> runs;
  std::vector<JournalError> unreadable;  // journals that could not be read
};

// The runs that worked in the folder: by identity, or, where no journal
// has it, by its path.
History ListHistory(const std::string& stateFolder, FolderIdentity identity, std::string_view folderPath,
                    const JournalCalls& calls = JournalCalls::System());

struct LoadedJournal {
  std::optional<Journal> journal;
  bool live = false;
  std::optional<JournalError> error;
};

// Reads and checks the journal of run id with every rename.
LoadedJournal LoadJournal(const std::string& stateFolder, std::string_view id,
                          const JournalCalls& calls = JournalCalls::System());

// Reads and checks the journal file at path.
LoadedJournal ReadJournalFile(const std::string& path, bool keepRenames = true,
                              const JournalCalls& calls = JournalCalls::System());

}  // namespace tesmar::cli
