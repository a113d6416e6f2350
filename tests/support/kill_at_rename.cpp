// Preloaded into a tesmar under test (LD_PRELOAD), never linked into it:
// kills the process with SIGKILL just before its k-th renameat2, so that a
// test stops a run at an exact rename rather than at a moment in time.
//   TESMAR_TEST_KILL_AT_RENAME=k      the rename to die at (1 is the first)
//   TESMAR_TEST_KILL_RENAMES_FROM=p   count only renames whose old name
//                                     starts with p (the journal's own
//                                     renames then do not count)
//   TESMAR_TEST_SIGNAL=n              send signal n instead, and go on to
//                                     the rename
// Or, as a program racing the run would, makes an empty file under the new
// name of the k-th rename just before it:
//   TESMAR_TEST_TAKE_AT_RENAME=k
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

using RenameAt2 = int (*)(int, const char*, int, const char*, unsigned int);

std::atomic<long> gCounted{0};

bool Counts(const char* oldName) {
  const char* from = std::getenv("TESMAR_TEST_KILL_RENAMES_FROM");
  if (from == nullptr) return true;
  const char* base = std::strrchr(oldName, '/');
  base = base == nullptr ? oldName : base + 1;
  return std::strncmp(base, from, std::strlen(from)) == 0;
}

}  // namespace

extern "C" int renameat2(int oldDirectory, const char* oldName, int newDirectory, const char* newName,
                         unsigned int flags) {
  if (const char* at = std::getenv("TESMAR_TEST_KILL_AT_RENAME"); at != nullptr && Counts(oldName)) {
    if (gCounted.fetch_add(1) + 1 == std::atol(at)) {
      const char* other = std::getenv("TESMAR_TEST_SIGNAL");
      ::kill(::getpid(), other != nullptr ? std::atoi(other) : SIGKILL);
      if (other == nullptr) ::pause();
    }
  } else if (const char* take = std::getenv("TESMAR_TEST_TAKE_AT_RENAME"); take != nullptr && Counts(oldName)) {
    if (gCounted.fetch_add(1) + 1 == std::atol(take)) {
      const int fd = ::openat(newDirectory, newName, O_WRONLY | O_CREAT | O_EXCL, 0644);
      if (fd >= 0) ::close(fd);
    }
  }
  static const auto next = reinterpret_cast<RenameAt2>(::dlsym(RTLD_NEXT, "renameat2"));
  if (next == nullptr) {
    errno = ENOSYS;
    return -1;
  }
  return next(oldDirectory, oldName, newDirectory, newName, flags);
}
