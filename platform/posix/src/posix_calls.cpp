/*
 * Builds the one table of function pointers to the C library's file calls that the rest of the
 * code calls through, so that another table of the same type can be passed in its place. Where the
 * library's declaration does not match the table's member type (openat is variadic; others have
 * types of their own), a thin wrapper with the table's exact signature is stored instead. The
 * table is a function-local static, built once on the first call and returned by reference.
 */
#include "tesmar/posix_calls.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <unistd.h>

namespace tesmar {
namespace {

// Where the C library's declaration differs from the table's (variadic,
// or a type of its own), a function of the table's type.
int SystemOpenat(int directory, const char* name, int flags, mode_t mode) {
  // The mode is always passed; the kernel reads it only when the flags create a file.
  return ::openat(directory, name, flags, mode);
}
ssize_t SystemRead(int fd, void* bytes, std::size_t size) { return ::read(fd, bytes, size); }
ssize_t SystemPread(int fd, void* bytes, std::size_t size, off_t offset) { return ::pread(fd, bytes, size, offset); }
ssize_t SystemWrite(int fd, const void* bytes, std::size_t size) { return ::write(fd, bytes, size); }
int SystemFstat(int fd, struct stat* status) { return ::fstat(fd, status); }
int SystemStatx(int directory, const char* name, int flags, unsigned int mask, struct statx* status) {
  return ::statx(directory, name, flags, mask, status);
}
int SystemRenameat2(int oldDirectory, const char* oldName, int newDirectory, const char* newName,
                    unsigned int flags) {
  return ::renameat2(oldDirectory, oldName, newDirectory, newName, flags);
}
ssize_t SystemReadlink(const char* path, char* bytes, std::size_t size) { return ::readlink(path, bytes, size); }
char* SystemGetcwd(char* bytes, std::size_t size) { return ::getcwd(bytes, size); }
uid_t SystemGeteuid() { return ::geteuid(); }

}  // namespace

const PosixCalls& PosixCalls::System() {
  // Designated initializers must name the members in their declared order; a static local is
  // initialised once, even with threads.
  static const PosixCalls calls{
      .openat = &SystemOpenat,
      .close = &::close,
      .read = &SystemRead,
      .pread = &SystemPread,
      .write = &SystemWrite,
      .fsync = &::fsync,
      .flock = &::flock,
      .fstat = &SystemFstat,
      .fpathconf = &::fpathconf,
      .mkdirat = &::mkdirat,
      .fdopendir = &::fdopendir,
      .readdir = &::readdir,
      .closedir = &::closedir,
      .fstatat = &::fstatat,
      .statx = &SystemStatx,
      .linkat = &::linkat,
      .unlinkat = &::unlinkat,
      .renameat2 = &SystemRenameat2,
      .readlink = &SystemReadlink,
      .getcwd = &SystemGetcwd,
      .geteuid = &SystemGeteuid,
  };
  return calls;
}

}  // namespace tesmar
