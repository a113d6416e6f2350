/*
 * Runs the whole batch rename through PosixFileSystem against a real temporary directory and
 * checks the outcome: which names changed, the failure's errno and FailureKind, and a snapshot
 * showing that a failed run left every entry as it was. Each test switches the process's current
 * directory to its own temporary folder, because the engine and a PosixFileSystem that has not
 * entered a folder work on the current directory. The fallback tests pass a PosixCalls table whose
 * renameat2, linkat and fstatat are bent by process-wide globals. Each of those tests sets the
 * globals before its runs, and the fixture's TearDown resets them.
 */
#include "tesmar/posix_file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "tesmar/batch_rename.h"
#include "tesmar/name_encoding.h"
#include "case_folding.h"
#include "temp_directory.h"

namespace tesmar {
namespace {

using testing::FoldedAscii;
using testing::StoredSpelling;
using testing::TempDirectory;
using Snapshot = std::map<std::string, std::string>;

// Runs the engine with the temporary directory as the current directory.
class PosixRunTest : public ::testing::Test {
 protected:
  // The previous directory is saved first so TearDown can restore it. Tests that list or rename
  // without calling Enter depend on this switch, as the test that builds its own PosixFileSystem
  // and calls ListEntries shows.
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(folder_.path());
  }
  // The current directory is process-wide, so restoring it keeps one test's folder from becoming
  // the next test's working directory.
  void TearDown() override { std::filesystem::current_path(previous_); }

  // Each call builds a fresh PosixFileSystem, so no state survives from one run to the next within
  // a test. allowReplaceRace is handed to AllowReplaceRace, and the fallback tests set it to
  // accept a check before the rename when neither the flag nor a link can keep a name from being
  // replaced.
  BatchResult Run(const RenameOptions& options, const PosixCalls& calls = PosixCalls::System(),
                  bool allowReplaceRace = false) {
    PosixFileSystem fs("tesmar", calls);
    fs.AllowReplaceRace(allowReplaceRace);
    return RunBatchRename(options, fs);
  }

  TempDirectory folder_;
  std::filesystem::path previous_;
};

RenameOptions Prefix(std::u16string prefix) {
  RenameOptions options;
  options.prefix = std::move(prefix);
  return options;
}

// The listing must report "." and "..", yet the run renames only two entries: a.txt and the dotted
// folder get the prefix, while "plain" stays. In a snapshot, "/" as the contents marks a
// directory.
TEST_F(PosixRunTest, PrefixOnFilesAndSubfoldersListingIncludesDots) {
  folder_.WriteFile("a.txt", "A");
  folder_.MakeDirectory("my.folder");
  folder_.MakeDirectory("plain");
  PosixFileSystem fs("tesmar");
  const auto entries = fs.ListEntries();
  ASSERT_TRUE(entries);
  EXPECT_NE(std::find(entries->begin(), entries->end(), u"."), entries->end());
  EXPECT_NE(std::find(entries->begin(), entries->end(), u".."), entries->end());

  const BatchResult result = Run(Prefix(u"x_"));
  EXPECT_FALSE(result.failure);
  EXPECT_EQ(result.renamed.size(), 2u);
  EXPECT_EQ(folder_.Snapshot(), (Snapshot{{"x_a.txt", "A"}, {"x_my.folder", "/"}, {"plain", "/"}}));
}

// Replacing "a" with "b" turns a.txt into b.txt, which already exists. The run must stop with
// EEXIST, and its message is built from the decoded current folder followed by "/a.txt".
TEST_F(PosixRunTest, NeverReplacesATakenName) {
  folder_.WriteFile("a.txt", "contents of a");
  folder_.WriteFile("b.txt", "contents of b");
  RenameOptions options;
  options.findText = u"a";
  options.replacementText = u"b";
  const BatchResult result = Run(options);
  ASSERT_TRUE(result.failure);
  EXPECT_EQ(result.failure->error.code, EEXIST);
  const Text expectedPath = DecodeName(folder_.path().string()) + u"/a.txt";
  EXPECT_EQ(result.failure->Message(), u"拒绝访问 " + expectedPath + u"。");
  EXPECT_EQ(folder_.Snapshot(), (Snapshot{{"a.txt", "contents of a"}, {"b.txt", "contents of b"}}));
}

// A lone byte that is not UTF-8 and a newline inside a name must survive unchanged. LowerExtension
// lowers only the ".TXT" extension, and the prefix arrives as UTF-8 bytes.
TEST_F(PosixRunTest, NameBytesThatAreNotUtf8AreKept) {
  folder_.WriteFile("caf\xE9.txt", "latin-1");
  folder_.WriteFile("line\nbreak.txt", "newline");
  folder_.WriteFile("\xE6\x8A\xA5\xE5\x91\x8A.TXT", "report");
  RenameOptions options = Prefix(u"新_");
  options.caseMode = CaseMode::LowerExtension;
  const BatchResult result = Run(options);
  EXPECT_FALSE(result.failure);
  EXPECT_EQ(folder_.Snapshot(), (Snapshot{{"\xE6\x96\xB0_caf\xE9.txt", "latin-1"},
                                          {"\xE6\x96\xB0_line\nbreak.txt", "newline"},
                                          {"\xE6\x96\xB0_\xE6\x8A\xA5\xE5\x91\x8A.txt", "report"}}));
}

// A lone high surrogate has no encoding, so the new name cannot become bytes. The run reports
// EILSEQ as BadPath before touching anything.
TEST_F(PosixRunTest, NewNameWithALoneSurrogateFailsAsABadPath) {
  folder_.WriteFile("a.txt", "A");
  const BatchResult result = Run(Prefix(u"\xD800"));
  ASSERT_TRUE(result.failure);
  EXPECT_EQ(result.failure->error.code, EILSEQ);
  EXPECT_EQ(result.failure->error.kind, FailureKind::BadPath);
  EXPECT_EQ(folder_.Snapshot(), (Snapshot{{"a.txt", "A"}}));
}

TEST_F(PosixRunTest, AUnitZeroInANameNeverReachesTheKernel) {
  // The kernel would take the name as ending at its NUL: 'a.txt' renamed
  // to 'x' and reported under the whole name.
  folder_.WriteFile("a.txt", "A");
  // The three prefixes are NUL after an ASCII letter, the same with thirty more units after the
  // NUL, and NUL after a non-ASCII letter. Every one must fail as BadPath, whatever the length or
  // the encoding before the NUL.
  for (const Text& prefix : {Text(u"x\0", 2), Text(u"x\0", 2) + Text(30, u'y'), Text(u"\u00E9\0", 2)}) {
    SCOPED_TRACE(prefix.size());
    const BatchResult result = Run(Prefix(prefix));
    ASSERT_TRUE(result.failure);
    EXPECT_EQ(result.failure->error.kind, FailureKind::BadPath);
    PosixFileSystem fs("tesmar");
    // Rename returns nullopt on success and an error otherwise. Here the NUL in the new name must
    // give EILSEQ.
    const std::optional<PlatformError> error = fs.Rename(u"a.txt", prefix + u"a.txt");
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, EILSEQ);
    // A NUL in the old name is refused as well. Otherwise the kernel would see only "a.txt".
    EXPECT_TRUE(fs.Rename(Text(u"a.txt\0b", 7), u"b.txt"));
    EXPECT_EQ(folder_.Snapshot(), (Snapshot{{"a.txt", "A"}}));
  }
}

TEST_F(PosixRunTest, SeparatorInTheNewNameMovesNothing) {
  folder_.MakeDirectory("sub.d");
  folder_.WriteFile("a.txt", "A");
  RenameOptions options;
  options.findText = u"a";
  options.replacementText = u"sub.d/a";
  const BatchResult result = Run(options);
  ASSERT_TRUE(result.failure);
  EXPECT_EQ(result.failure->error.kind, FailureKind::BadPath);
  EXPECT_EQ(folder_.Snapshot(), (Snapshot{{"a.txt", "A"}, {"sub.d", "/"}}));
  EXPECT_TRUE(std::filesystem::is_empty(folder_.path() / "sub.d"));
}

// 300 units exceed the directory's name limit, so the kernel's ENAMETOOLONG is reported as
// BadPath.
TEST_F(PosixRunTest, NameTooLongFailsAsABadPath) {
  folder_.WriteFile("a.txt", "A");
  const BatchResult result = Run(Prefix(Text(300, u'x')));
  ASSERT_TRUE(result.failure);
  EXPECT_EQ(result.failure->error.code, ENAMETOOLONG);
  EXPECT_EQ(result.failure->error.kind, FailureKind::BadPath);
}

// System calls that a test can bend. Captureless, so they live in globals.
int gRenameFlagError = 0;       // errno for renameat2 with RENAME_NOREPLACE; 0: real call
int gLinkError = 0;             // errno for linkat; 0: real call
bool gIgnoreCase = false;       // fstatat and renameat2 treat names case-insensitively

// Only calls that carry RENAME_NOREPLACE are bent, so the engine's plain renames still reach the
// kernel. With gIgnoreCase, a no-replace rename between names that fold to the same ASCII, such as
// Report.PDF to Report.pdf, fails with EEXIST as a case-insensitive folder would.
int BentRenameat2(int od, const char* on, int nd, const char* nn, unsigned flags) {
  if ((flags & RENAME_NOREPLACE) != 0) {
    if (gRenameFlagError != 0) {
      errno = gRenameFlagError;
      return -1;
    }
    if (gIgnoreCase && FoldedAscii(on) == FoldedAscii(nn)) {
      errno = EEXIST;
      return -1;
    }
  }
  return ::renameat2(od, on, nd, nn, flags);
}
// A nonzero gLinkError makes every link attempt fail with that errno before any link is made.
int BentLinkat(int od, const char* on, int nd, const char* nn, int flags) {
  if (gLinkError != 0) {
    errno = gLinkError;
    return -1;
  }
  return ::linkat(od, on, nd, nn, flags);
}
// With gIgnoreCase the stat goes to whichever stored name the given one reaches ignoring ASCII
// case. A lookup of "report.pdf" therefore finds "Report.PDF".
int BentFstatat(int fd, const char* name, struct stat* status, int flags) {
  if (gIgnoreCase) return ::fstatat(fd, StoredSpelling(fd, name).c_str(), status, flags);
  return ::fstatat(fd, name, status, flags);
}

// The table is built once at static initialization: the system calls, with three of them replaced
// by the bent versions above.
const PosixCalls kBentCalls = [] {
  PosixCalls calls = PosixCalls::System();
  calls.renameat2 = &BentRenameat2;
  calls.linkat = &BentLinkat;
  calls.fstatat = &BentFstatat;
  return calls;
}();

class PosixFallbackTest : public PosixRunTest {
 protected:
  // The globals are reset even when an assertion ended the test early, so one test's bending never
  // reaches the next.
  void TearDown() override {
    gRenameFlagError = 0;
    gLinkError = 0;
    gIgnoreCase = false;
    PosixRunTest::TearDown();
  }
};

// For each errno that refuses the flag, and for links either working or refused, a taken name must
// still give EEXIST with nothing changed, and free names must still be renamed. The race is
// allowed only when links are refused, because with links the engine needs no risk. Both files are
// removed at the end of each pass so that the next pass starts from an empty folder.
TEST_F(PosixFallbackTest, WithoutTheFlagRenamesStillNeverReplace) {
  for (int renameError : {EINVAL, ENOSYS}) {
    // Links work; or the file system has none, and the run accepts the risk
    // of a check before the rename.
    for (int linkError : {0, EPERM}) {
      SCOPED_TRACE(std::to_string(renameError) + " " + std::to_string(linkError));
      gRenameFlagError = renameError;
      gLinkError = linkError;
      const bool allowRace = linkError != 0;
      folder_.WriteFile("a.txt", "A");
      folder_.WriteFile("b.txt", "B");
      // a.txt -> b.txt is taken.
      RenameOptions taken;
      taken.findText = u"a";
      taken.replacementText = u"b";
      BatchResult result = Run(taken, kBentCalls, allowRace);
      ASSERT_TRUE(result.failure);
      EXPECT_EQ(result.failure->error.code, EEXIST);
      EXPECT_EQ(folder_.Snapshot(), (Snapshot{{"a.txt", "A"}, {"b.txt", "B"}}));

      // Prefix "z" must rename both files without a failure.
      result = Run(Prefix(u"z"), kBentCalls, allowRace);
      EXPECT_FALSE(result.failure);
      EXPECT_EQ(folder_.Snapshot(), (Snapshot{{"za.txt", "A"}, {"zb.txt", "B"}}));
      std::filesystem::remove(folder_.path() / "za.txt");
      std::filesystem::remove(folder_.path() / "zb.txt");
    }
  }
}

// With the flag refused, links refused and the race not allowed, the run must fail with
// kReplaceRiskCode before renaming anything. extensionFilter narrows each run to just the file or
// just the directory, so both kinds are shown to hit the same refusal.
TEST_F(PosixFallbackTest, WithoutFlagAndLinksNothingIsRenamedUnlessTheRiskIsAccepted) {
  for (int renameError : {EINVAL, ENOSYS}) {
    for (int linkError : {EPERM, EOPNOTSUPP}) {
      SCOPED_TRACE(std::to_string(renameError) + " " + std::to_string(linkError));
      gRenameFlagError = renameError;
      gLinkError = linkError;
      folder_.WriteFile("a.txt", "A");
      folder_.MakeDirectory("dir.d");  // a directory never links, whatever the file system
      for (const char* only : {"a.txt", "dir.d"}) {
        RenameOptions options = Prefix(u"z");
        options.extensionFilter = only[0] == 'a' ? u".txt" : u".d";
        const BatchResult result = Run(options, kBentCalls);
        ASSERT_TRUE(result.failure);
        EXPECT_EQ(result.failure->error.code, kReplaceRiskCode);
        EXPECT_TRUE(result.renamed.empty());
        EXPECT_EQ(folder_.Snapshot(), (Snapshot{{"a.txt", "A"}, {"dir.d", "/"}}));
      }
      std::filesystem::remove_all(folder_.path() / "dir.d");
      std::filesystem::remove(folder_.path() / "a.txt");
    }
  }
}

// The bent no-replace rename refuses Report.pdf with EEXIST, because it folds to the existing
// Report.PDF. The expected text and snapshot require the run to complete the case change anyway.
TEST_F(PosixFallbackTest, CaseChangeOnACaseInsensitiveFileSystemSucceeds) {
  gIgnoreCase = true;
  folder_.WriteFile("Report.PDF", "report");
  RenameOptions lower;
  lower.caseMode = CaseMode::LowerExtension;
  const BatchResult result = Run(lower, kBentCalls);
  EXPECT_FALSE(result.failure);
  EXPECT_EQ(result.text, u"成功->  Report.PDF 改名为：Report.pdf\r\n");
  EXPECT_EQ(folder_.Snapshot(), (Snapshot{{"Report.pdf", "report"}}));
}

// b.txt is a hard link to the same inode as a.txt. Sharing a file is not being the same directory
// entry, so renaming a.txt to b.txt must still fail with EEXIST and keep both names.
TEST_F(PosixFallbackTest, AHardLinkUnderTheNewNameIsNotTheSameEntry) {
  folder_.WriteFile("a.txt", "shared");
  ASSERT_EQ(::link((folder_.path() / "a.txt").c_str(), (folder_.path() / "b.txt").c_str()), 0);
  RenameOptions options;
  options.findText = u"a";
  options.replacementText = u"b";
  const BatchResult result = Run(options);
  ASSERT_TRUE(result.failure);
  EXPECT_EQ(result.failure->error.code, EEXIST);
  EXPECT_EQ(folder_.Snapshot(), (Snapshot{{"a.txt", "shared"}, {"b.txt", "shared"}}));
}

// Errno values not in the mapping, such as EXDEV and 0, fall to Unknown.
TEST(FailureKindFromErrno, OneTable) {
  struct Case {
    int error;
    FailureKind kind;
  } cases[] = {
      {EEXIST, FailureKind::AccessDenied},     {ENOTEMPTY, FailureKind::AccessDenied},
      {EACCES, FailureKind::AccessDenied},     {EPERM, FailureKind::AccessDenied},
      {EROFS, FailureKind::AccessDenied},      {ENOENT, FailureKind::NotFound},
      {ENAMETOOLONG, FailureKind::BadPath},    {EINVAL, FailureKind::BadPath},
      {ENOTDIR, FailureKind::BadPath},         {ELOOP, FailureKind::BadPath},
      {EILSEQ, FailureKind::BadPath},          {EMFILE, FailureKind::TooManyOpenFiles},
      {ENFILE, FailureKind::TooManyOpenFiles}, {ENOSPC, FailureKind::DiskFull},
      {EDQUOT, FailureKind::DiskFull},         {EIO, FailureKind::HardwareIo},
      {EBUSY, FailureKind::SharingViolation},  {ETXTBSY, FailureKind::SharingViolation},
      {EXDEV, FailureKind::Unknown},           {0, FailureKind::Unknown},
  };
  for (const Case& c : cases) EXPECT_EQ(FailureKindFromErrno(c.error), c.kind) << c.error;
}

// JoinPath adds no second slash after the root. OwnFileName ignores the constructor's argument, as
// the expected name shows.
TEST(PosixFileSystem, JoinPathAndOwnFileName) {
  PosixFileSystem fs("/somewhere/argv0-name");
  EXPECT_EQ(fs.JoinPath(u"/", u"a.txt"), u"/a.txt");
  EXPECT_EQ(fs.JoinPath(u"/tmp", u"a.txt"), u"/tmp/a.txt");
  // The test binary's own file, from /proc/self/exe.
  EXPECT_EQ(fs.OwnFileName(), u"tesmar_tests");
}

}  // namespace
}  // namespace tesmar
