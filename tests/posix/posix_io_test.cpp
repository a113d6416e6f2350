/*
 * Tests the low-level helpers that PosixFileSystem builds on, each fed a PosixCalls table with one
 * call replaced by a double driven by a global counter. RenameNoReplace is checked for what it
 * does when the file system refuses RENAME_NOREPLACE: it looks first, links, or reports
 * kReplaceRiskCode. The caller's flagRefused flag carries the refusal from one call to the next.
 * WriteAllTo and ReadPastInterrupts are checked to retry EINTR and short writes, and ReadEntries
 * to report a failing readdir rather than a partial listing.
 */
#include "tesmar/posix_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "tesmar/file_system.h"
#include "temp_directory.h"

namespace tesmar {
namespace {

using testing::TempDirectory;
using Snapshot = std::map<std::string, std::string>;

// Counts the renames attempted with flags, to show that a known refusal is never retried.
int gFlaggedRenames = 0;

// A file system that takes no RENAME_NOREPLACE.
int FlaglessRenameat2(int od, const char* on, int nd, const char* nn, unsigned int flags) {
  // Any flags at all fail with EINVAL, and flagless renames go through.
  if (flags != 0) {
    ++gFlaggedRenames;
    errno = EINVAL;
    return -1;
  }
  return ::renameat2(od, on, nd, nn, 0);
}

PosixCalls FlaglessCalls() {
  PosixCalls calls = PosixCalls::System();
  calls.renameat2 = &FlaglessRenameat2;
  return calls;
}

// The first call tries the flag once, is refused, sets flagRefused, then looks first and finds b,
// giving EEXIST. The second call already knows the refusal and skips the flag, so the count stays
// at 1 while a becomes c.
TEST(PosixRenameNoReplace, WithoutTheFlagItLooksFirstAndNeverAsksForTheFlagAgain) {
  TempDirectory folder;
  folder.WriteFile("a", "A");
  folder.WriteFile("b", "B");
  const int fd = ::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const PosixCalls calls = FlaglessCalls();
  gFlaggedRenames = 0;
  bool flagRefused = false;
  // Only lookFirst is set; the other fields keep their defaults.
  const WithoutNoReplace lookFirst{.lookFirst = true};
  EXPECT_EQ(RenameNoReplace(calls, fd, "a", "b", lookFirst, flagRefused), EEXIST);
  EXPECT_TRUE(flagRefused);
  EXPECT_EQ(folder.Snapshot(), (Snapshot{{"a", "A"}, {"b", "B"}}));
  EXPECT_EQ(RenameNoReplace(calls, fd, "a", "c", lookFirst, flagRefused), 0);
  EXPECT_EQ(folder.Snapshot(), (Snapshot{{"b", "B"}, {"c", "A"}}));
  EXPECT_EQ(gFlaggedRenames, 1);
  ::close(fd);
}

// With neither lookFirst nor link, nothing is tried after the refusal and kReplaceRiskCode comes
// back with the folder unchanged. With link, the result is EEXIST over b, and a moves to c.
TEST(PosixRenameNoReplace, WithoutTheFlagAndAnyOtherWayItIsARisk) {
  TempDirectory folder;
  folder.WriteFile("a", "A");
  const int fd = ::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  bool flagRefused = false;
  EXPECT_EQ(RenameNoReplace(FlaglessCalls(), fd, "a", "b", WithoutNoReplace{}, flagRefused), kReplaceRiskCode);
  EXPECT_EQ(folder.Snapshot(), (Snapshot{{"a", "A"}}));
  // By a link, where it may: never over an entry.
  folder.WriteFile("b", "B");
  EXPECT_EQ(RenameNoReplace(FlaglessCalls(), fd, "a", "b", WithoutNoReplace{.link = true}, flagRefused), EEXIST);
  EXPECT_EQ(RenameNoReplace(FlaglessCalls(), fd, "a", "c", WithoutNoReplace{.link = true}, flagRefused), 0);
  EXPECT_EQ(folder.Snapshot(), (Snapshot{{"b", "B"}, {"c", "A"}}));
  ::close(fd);
}

int gInterrupts = 0;

// Interrupted gInterrupts times, then writes at most two bytes at a time.
ssize_t InterruptedWrite(int fd, const void* bytes, std::size_t size) {
  if (gInterrupts > 0) {
    --gInterrupts;
    errno = EINTR;
    return -1;
  }
  // Writing at most two bytes makes WriteAllTo loop: after three EINTRs, "hello" goes out as 2, 2
  // and 1 bytes.
  return ::write(fd, bytes, std::min<std::size_t>(size, 2));
}

// Reads are interrupted but never shortened.
ssize_t InterruptedRead(int fd, void* bytes, std::size_t size) {
  if (gInterrupts > 0) {
    --gInterrupts;
    errno = EINTR;
    return -1;
  }
  return ::read(fd, bytes, size);
}

TEST(PosixIo, WritesAndReadsGoOnPastInterrupts) {
  TempDirectory folder;
  const std::string path = (folder.path() / "f").string();
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  PosixCalls calls = PosixCalls::System();
  calls.write = &InterruptedWrite;
  calls.read = &InterruptedRead;
  gInterrupts = 3;
  // 0 means every byte was written.
  EXPECT_EQ(WriteAllTo(calls, fd, "hello"), 0);
  EXPECT_EQ(folder.Snapshot(), (Snapshot{{"f", "hello"}}));
  // The writes left the offset at the end of the file, so it is rewound before reading.
  ASSERT_EQ(::lseek(fd, 0, SEEK_SET), 0);
  char bytes[8] = {};
  gInterrupts = 2;
  // The count of bytes read is returned. The buffer was zeroed, so the five bytes form a
  // terminated string.
  EXPECT_EQ(ReadPastInterrupts(calls, fd, bytes, sizeof bytes), 5);
  EXPECT_EQ(std::string(bytes), "hello");
  ::close(fd);
}

int gEntriesLeft = 0;

// Fails with EIO after gEntriesLeft entries.
dirent* StoppingReaddir(DIR* listing) {
  if (gEntriesLeft-- == 0) {
    errno = EIO;
    return nullptr;
  }
  return ::readdir(listing);
}

TEST(PosixIo, EveryEntryIsReadOrTheListingHasFailed) {
  TempDirectory folder;
  folder.WriteFile("a", "A");
  folder.WriteFile("b", "B");
  const int fd = ::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  std::set<std::string> names;
  // The callback gets every name, "." and ".." included, together with its inode number.
  EXPECT_EQ(ReadEntries(PosixCalls::System(), fd, [&](const char* name, ino_t) { names.insert(name); }), 0);
  EXPECT_EQ(names, (std::set<std::string>{".", "..", "a", "b"}));
  PosixCalls calls = PosixCalls::System();
  calls.readdir = &StoppingReaddir;
  gEntriesLeft = 2;
  // A readdir failure partway through must come back as its errno, not as 0 with a short listing.
  EXPECT_EQ(ReadEntries(calls, fd, [](const char*, ino_t) {}), EIO);
  ::close(fd);
}

}  // namespace
}  // namespace tesmar
