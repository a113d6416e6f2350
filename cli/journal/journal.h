// The run journal on disk: one file per run in the state folder, written
// and made durable before the first rename, so that every run can be
// reversed, even after SIGKILL or power loss. What its parts share: the
// table of system calls, the error, and the listing of a folder.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// "what 'path': strerror(error)", with error kept.
JournalError ErrorOf(std::string what, std::string_view path, int error);

// Writes all of bytes to fd, again after EINTR: 0, or the errno value (EIO
// for a write that takes nothing).
int WriteAllTo(const JournalCalls& calls, int fd, std::string_view bytes);

// Every name in the open folder but "." and "..", through its own
// descriptor; nullopt, with error set, when the listing fails or stops
// part-way.
std::optional<std::vector<std::string>> ListFolder(const JournalCalls& calls, int folderFd, int& error);

// The names in folder that end in suffix, without it.
std::optional<std::vector<std::string>> NamesEndingIn(const JournalCalls& calls, int folderFd,
                                                      std::string_view suffix, int& error);

}  // namespace tesmar::cli
