// The one table of system calls on files, folders and descriptors: every
// such call of the POSIX file system, the journal and the command line goes
// through it, so that tests can make any of them fail or change a folder
// between two calls.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

namespace tesmar {

struct PosixCalls {
  // Descriptors.
  int (*openat)(int directory, const char* name, int flags, mode_t mode);
  int (*close)(int fd);
  ssize_t (*read)(int fd, void* bytes, std::size_t size);
  ssize_t (*pread)(int fd, void* bytes, std::size_t size, off_t offset);
  ssize_t (*write)(int fd, const void* bytes, std::size_t size);
  int (*fsync)(int fd);
  int (*flock)(int fd, int operation);
  int (*fstat)(int fd, struct stat* status);
  long (*fpathconf)(int fd, int name);
  // Folders and the names in them.
  int (*mkdirat)(int directory, const char* name, mode_t mode);
  DIR* (*fdopendir)(int fd);
  dirent* (*readdir)(DIR* listing);
  int (*closedir)(DIR* listing);
  int (*fstatat)(int directory, const char* name, struct stat* status, int flags);
  int (*statx)(int directory, const char* name, int flags, unsigned int mask, struct statx* status);
  int (*linkat)(int oldDirectory, const char* oldName, int newDirectory, const char* newName, int flags);
  int (*unlinkat)(int directory, const char* name, int flags);
  int (*renameat2)(int oldDirectory, const char* oldName, int newDirectory, const char* newName,
                   unsigned int flags);
  ssize_t (*readlink)(const char* path, char* bytes, std::size_t size);
  char* (*getcwd)(char* bytes, std::size_t size);
  // Who owns what is made and looked at.
  uid_t (*geteuid)();

  static const PosixCalls& System();
};

}  // namespace tesmar
