// The loops over the calls of PosixCalls that every part needs, each
// written once: reading and writing past EINTR, reading a folder's entries,
// and the rename that never replaces an entry.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>

#include <cerrno>
#include <cstddef>
#include <string_view>

#include "tesmar/posix_calls.h"

namespace tesmar {

// One read(2) of up to size bytes, again after EINTR: what read returns.
ssize_t ReadPastInterrupts(const PosixCalls& calls, int fd, void* bytes, std::size_t size);

// Writes all of bytes to fd, again after EINTR: 0, or the errno value (EIO
// for a write that takes nothing).
int WriteAllTo(const PosixCalls& calls, int fd, std::string_view bytes);

// Calls take(name, inode) for every entry of the open folder fd, "." and
// ".." too, through a descriptor of its own (so that its read position is
// the listing's alone). 0, or the errno value of the failure: a listing
// that stops part-way has failed.
template <typename Take>
int ReadEntries(const PosixCalls& calls, int fd, Take take) {
  const int listingFd = calls.openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (listingFd < 0) return errno;
  DIR* listing = calls.fdopendir(listingFd);
  if (listing == nullptr) {
    const int error = errno;
    calls.close(listingFd);
    return error;
  }
  int error = 0;
  for (;;) {
    // readdir tells the end from a failure only by errno.
    errno = 0;
    const dirent* entry = calls.readdir(listing);
    if (entry == nullptr) {
      error = errno;
      break;
    }
    take(entry->d_name, entry->d_ino);
  }
  calls.closedir(listing);
  return error;
}

// The ways a rename that must not replace an entry goes on where the file
// system takes no RENAME_NOREPLACE.
struct WithoutNoReplace {
  // An entry other than a folder gets the new name as a hard link, which
  // fails where the name is taken, and loses the old one.
  bool link = false;
  // Then the new name is looked at first and the entry renamed after:
  // another program can race that. Without it such a rename is refused
  // with kReplaceRiskCode.
  bool lookFirst = false;
};

// The rename of RenameNoReplace where the flag is refused: the ways of
// without. 0, the errno value, or kReplaceRiskCode.
int RenameWithoutFlag(const PosixCalls& calls, int fd, const char* oldName, const char* newName,
                      WithoutNoReplace without);

// Renames oldName to newName in the open folder fd, never replacing an
// entry under newName: with RENAME_NOREPLACE while flagRefused is false;
// where that is refused (EINVAL, ENOSYS), flagRefused is set (the flag is
// not worth asking again in that folder) and the ways of without are
// tried. 0, the errno value, or kReplaceRiskCode. Inline: it is every
// entry's rename.
inline int RenameNoReplace(const PosixCalls& calls, int fd, const char* oldName, const char* newName,
                           WithoutNoReplace without, bool& flagRefused) {
  if (!flagRefused) {
    if (calls.renameat2(fd, oldName, fd, newName, RENAME_NOREPLACE) == 0) return 0;
    const int error = errno;
    if (error != EINVAL && error != ENOSYS) return error;
    flagRefused = true;
  }
  return RenameWithoutFlag(calls, fd, oldName, newName, without);
}

}  // namespace tesmar
