#include "journal.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "shown.h"

namespace tesmar::cli {
namespace {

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

bool EndsWith(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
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

JournalError ErrorOf(std::string what, std::string_view path, int error) {
  return JournalError{std::move(what) + " '" + ShownPath(path) + "': " + std::strerror(error), error, false};
}

}  // namespace tesmar::cli
