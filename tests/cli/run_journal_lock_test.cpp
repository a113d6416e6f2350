// The folder locks of a run's journal: a folder locked early (as an undo
// does before it reads the history) is not locked a second time, and keeps
// every other run out, journaled or not.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "posix_run_journal.h"
#include "run_folder.h"
#include "temp_directory.h"
#include "tesmar/posix_file_system.h"

namespace tesmar::cli {
namespace {

using testing::TempDirectory;

TEST(PosixRunJournalLocks, AFolderLockedEarlyIsLockedOnceAndKeepsOtherRunsOut) {
  TempDirectory home;
  TempDirectory work;
  work.WriteFile("a.txt", "a");
  PosixFileSystem fileSystem("tesmar");
  ASSERT_EQ(fileSystem.Enter(work.path().string()), 0);
  std::vector<Folder> folders{RunFolderOf(fileSystem)};
  folders[0].label = u"work";

  PosixRunJournal journal((home.path() / "tesmar").string(), {"--undo"});
  EXPECT_EQ(journal.LockFolder(fileSystem, u"work"), "");
  // A second flock of its own would wait for the first, then give up.
  EXPECT_EQ(journal.Lock(folders), "");

  // Another run of this process stands for any other: another open folder.
  const std::string busy = "another tesmar run is working in 'work'; try again when it has ended";
  PosixFileSystem again("tesmar");
  ASSERT_EQ(again.Enter(work.path().string()), 0);
  std::vector<Folder> otherFolders{RunFolderOf(again)};
  otherFolders[0].label = u"work";
  TempDirectory otherHome;
  PosixRunJournal journaled((otherHome.path() / "tesmar").string(), {"--prefix", "x_"});
  EXPECT_EQ(journaled.Lock(otherFolders), busy);
  const std::unique_ptr<PosixRunJournal> unjournaled = PosixRunJournal::LockOnly("");
  EXPECT_FALSE(unjournaled->Records());
  EXPECT_EQ(unjournaled->Lock(otherFolders), busy);
  EXPECT_EQ(unjournaled->LockFolder(again, u"work"), busy);
}

}  // namespace
}  // namespace tesmar::cli
