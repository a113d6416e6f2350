// Runs of the command line over a real folder while the system calls of the
// POSIX layer are bent: another program racing the renames, a listing that
// fails part-way, a signal in the middle, an output that cannot be written,
// and folders that ignore letter case.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "command_line.h"
#include "run.h"
#include "stop_signal.h"
#include "unicode_case.h"
#include "tesmar/posix_file_system.h"
#include "case_folding.h"
#include "temp_directory.h"

namespace tesmar {
namespace {

using testing::FoldedBeyondAscii;
using testing::StoredSpelling;
using testing::TempDirectory;
using Snapshot = std::map<std::string, std::string>;

// Exit status of one run with the text it wrote to standard output and to standard error.
struct CliRun {
  int status;
  std::string out;
  std::string err;
};

// Parses the arguments, expects no parse error, enters the folder through a PosixFileSystem built
// on the given calls and runs the command line. When out is given, standard output goes there, so
// the returned out text stays empty and the caller reads the output object instead.
CliRun RunIn(const TempDirectory& folder, const std::vector<std::string>& arguments,
             const PosixCalls& calls = PosixCalls::System(), cli::Output* out = nullptr) {
  const cli::ParseResult parsed = cli::ParseCommandLine(arguments);
  EXPECT_EQ(parsed.error, "");
  PosixFileSystem fs("tesmar", calls);
  EXPECT_EQ(fs.Enter(folder.path().string()), 0);
  // The replace-race permission comes from the parsed --allow-replace-race option, so a test
  // switches it only through its arguments.
  fs.AllowReplaceRace(parsed.commandLine.allowReplaceRace);
  fs.GuessOneNameBy(&cli::SameBySimpleFolding);  // as every folder of a run
  cli::StringOutput collected;
  cli::StringOutput err;
  const int status = cli::RunTesmar(parsed.commandLine, fs, out != nullptr ? *out : collected, err);
  return {status, collected.text, err.text};
}

// Counts the snapshot names that begin with start; compare(0, size, start) is zero only on a true
// prefix, so "x_f3.txt" counts for "x_" while "f3.txt" and a name shorter than the prefix do not.
std::size_t CountStartingWith(const Snapshot& snapshot, const std::string& start) {
  return static_cast<std::size_t>(std::count_if(snapshot.begin(), snapshot.end(), [&](const auto& entry) {
    return entry.first.compare(0, start.size(), start) == 0;
  }));
}

// --- Another program races the fallback that once replaced files -------

// The attack on a rename whose target turns out to exist: the other program
// links the source under the new name, takes the link away once it has been
// looked at, and creates its own file there just before any rename without
// the no-replace guarantee.
int gFlaglessRenames = 0;
// Set once the source has been linked under b.txt, so the link is made at most once per test; the
// test resets it before the run.
bool gLinked = false;

// On the first no-replace rename to b.txt, links the source under that name first, so the flagged
// rename meets an existing target. Any rename without flags is counted, and its target is swapped
// for a fresh file holding "victim" just before the real rename, so a fallback to a plain rename
// would overwrite that file.
int RacingRenameat2(int od, const char* on, int nd, const char* nn, unsigned flags) {
  if (flags == RENAME_NOREPLACE && !gLinked && std::strcmp(nn, "b.txt") == 0) {
    gLinked = true;
    ::linkat(od, on, nd, nn, 0);
  }
  if (flags == 0) {
    ++gFlaglessRenames;
    ::unlinkat(nd, nn, 0);
    const int victim = ::openat(nd, nn, O_WRONLY | O_CREAT | O_EXCL, 0644);
    EXPECT_EQ(::write(victim, "victim", 6), 6);
    ::close(victim);
  }
  return ::renameat2(od, on, nd, nn, flags);
}
// Stats first and only then removes b.txt once it is linked, so the caller sees the entry while it
// is there and a later look finds nothing.
int RacingFstatat(int fd, const char* name, struct stat* status, int flags) {
  const int result = ::fstatat(fd, name, status, flags);
  if (gLinked && std::strcmp(name, "b.txt") == 0) ::unlinkat(fd, name, 0);
  return result;
}

TEST(HostileRun, AnEntryCreatedUnderTheNewNameIsNeverReplaced) {
  TempDirectory folder;
  folder.WriteFile("a.txt", "A");
  PosixCalls calls = PosixCalls::System();
  calls.renameat2 = &RacingRenameat2;
  calls.fstatat = &RacingFstatat;
  gFlaglessRenames = 0;
  gLinked = false;
  const CliRun run = RunIn(folder, {"--find", "a", "--replace", "b"}, calls);
  // The flagged rename fails with EEXIST because of the link, and the run must end on that error
  // rather than retry another way.
  EXPECT_EQ(run.status, cli::kRenameFailed);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "tesmar: cannot rename '" + folder.path().string() + "/a.txt' to 'b.txt': File exists\n");
  // No plain rename was ever tried, and a.txt still holds its content.
  EXPECT_EQ(gFlaglessRenames, 0);
  EXPECT_EQ(folder.Snapshot().at("a.txt"), "A");
}

// --- File systems without the no-replace flag -----------------------------

int gFlagError = EINVAL;
// Errors the stubs below set; the flag error is changed by the loop in the test.
int gLinkError = EPERM;

// Acts like a file system without RENAME_NOREPLACE: any call with flags fails with gFlagError, and
// only plain renames go through.
int FlaglessRenameat2(int od, const char* on, int nd, const char* nn, unsigned flags) {
  if (flags != 0) {
    errno = gFlagError;
    return -1;
  }
  return ::renameat2(od, on, nd, nn, 0);
}
// Every link fails with gLinkError, so linking the new name first and unlinking the old one cannot
// stand in for the missing flag.
int LinklessLinkat(int, const char*, int, const char*, int) {
  errno = gLinkError;
  return -1;
}

TEST(HostileRun, WithoutFlagAndLinksTheRunRefusesUnlessTheRiskIsAccepted) {
  PosixCalls calls = PosixCalls::System();
  calls.renameat2 = &FlaglessRenameat2;
  calls.linkat = &LinklessLinkat;
  // Both errors a missing flag may bring, EINVAL and ENOSYS, must give the same refusal.
  for (const int flagError : {EINVAL, ENOSYS}) {
    SCOPED_TRACE(flagError);
    gFlagError = flagError;
    TempDirectory folder;
    folder.WriteFile("a.txt", "A");
    folder.WriteFile("b.txt", "B");
    CliRun run = RunIn(folder, {"--prefix", "x_"}, calls);
    EXPECT_EQ(run.status, cli::kRenameFailed);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("': this file system cannot refuse to replace an existing entry (--allow-replace-race "
                           "renames all the same); 0 of 2 renames were made\n"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(folder.Snapshot(), (Snapshot{{"a.txt", "A"}, {"b.txt", "B"}}));

    // The same folder once more, now with --allow-replace-race, which the run must accept and
    // carry out with plain renames.
    run = RunIn(folder, {"--prefix", "x_", "--allow-replace-race"}, calls);
    EXPECT_EQ(run.status, cli::kDone) << run.err;
    EXPECT_EQ(folder.Snapshot(), (Snapshot{{"x_a.txt", "A"}, {"x_b.txt", "B"}}));
  }
}

// A run stopped between link and unlink leaves one file under two names; the
// next run with the same options must not rename both of them on.
TEST(HostileRun, TwoNamesOfOneFileLeftByAStoppedLinkAreNotBothRenamed) {
  TempDirectory folder;
  folder.WriteFile("a.txt", "A");
  folder.WriteFile("c.txt", "C");
  // Two names of one file, as a run stopped between link and unlink leaves them.
  std::filesystem::create_hard_link(folder.path() / "a.txt", folder.path() / "x_a.txt");
  const CliRun run = RunIn(folder, {"--prefix", "x_"});
  // The leftover link is a conflict, and no other rename is made either, c.txt included.
  EXPECT_EQ(run.status, cli::kConflicts);
  EXPECT_EQ(run.err,
            "tesmar: 'a.txt' -> 'x_a.txt': the new name is another hard link of this file, as a run stopped "
            "between link and unlink leaves it; remove one of the two names first\n"
            "tesmar: 1 conflict; nothing was renamed\n");
  EXPECT_EQ(folder.Snapshot(), (Snapshot{{"a.txt", "A"}, {"c.txt", "C"}, {"x_a.txt", "A"}}));
}

// --- A listing that fails part-way -----------------------------------------

int gEntriesBeforeFailure = 0;

// Yields gEntriesBeforeFailure entries from the real listing and then fails with EIO. The
// post-decrement means a count of 5 lets five calls through and fails the sixth; the counter keeps
// dropping below zero, so every later call fails until it is set again.
dirent* FailingReaddir(DIR* listing) {
  if (gEntriesBeforeFailure-- <= 0) {
    errno = EIO;
    return nullptr;
  }
  return ::readdir(listing);
}

TEST(HostileRun, AListingThatFailsPartWayRenamesNothing) {
  TempDirectory folder;
  for (int i = 0; i < 10; ++i) folder.WriteFile("f" + std::to_string(i) + ".txt", std::to_string(i));
  const Snapshot before = folder.Snapshot();
  PosixCalls calls = PosixCalls::System();
  calls.readdir = &FailingReaddir;
  for (const bool dryRun : {false, true}) {
    // Reset on each pass, since the previous pass left the counter below zero.
    gEntriesBeforeFailure = 5;
    std::vector<std::string> arguments = {"--prefix", "x_"};
    if (dryRun) arguments.push_back("-n");
    const CliRun run = RunIn(folder, arguments, calls);
    EXPECT_EQ(run.status, cli::kNoDirectory);
    EXPECT_EQ(run.out, "");
    // The folder entered by RunIn is reported as '.'.
    EXPECT_EQ(run.err, "tesmar: cannot list the directory '.': Input/output error\n");
    EXPECT_EQ(folder.Snapshot(), before);
  }
}

// --- A stop signal in the middle of the renames ----------------------------

int gRenamesBeforeSignal = 0;
// Which signal SignallingRenameat2 raises.
int gSignal = SIGTERM;

// Makes the rename first and raises the signal afterwards, when the counter reaches zero, so the
// k-th rename counted from zero is on disk before the signal: with k of 7, renames 0 to 7 are
// made, eight in all.
int SignallingRenameat2(int od, const char* on, int nd, const char* nn, unsigned flags) {
  const int result = ::renameat2(od, on, nd, nn, flags);
  if (gRenamesBeforeSignal-- == 0) ::raise(gSignal);
  return result;
}

// Installs the stop handlers before each test; TearDown puts the default disposition back on the
// four signals and clears the recorded stop, so no signal leaks into later tests.
class StopSignalTest : public ::testing::Test {
 protected:
  void SetUp() override { cli::InstallStopHandlers(); }
  void TearDown() override {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) ::signal(signal, SIG_DFL);
    cli::ClearStopSignal();
  }
};

TEST_F(StopSignalTest, TheRenameInProgressCompletesAndEveryLineIsWritten) {
  PosixCalls calls = PosixCalls::System();
  calls.renameat2 = &SignallingRenameat2;
  const struct {
    int signal;
    const char* name;
    int status;
  } signals[] = {{SIGTERM, "SIGTERM", 143}, {SIGINT, "SIGINT", 130}, {SIGHUP, "SIGHUP", 129}};
  for (const auto& stop : signals) {
    // A signal at the first, a middle and the last of the twenty renames.
    for (const int k : {0, 7, 19}) {
      SCOPED_TRACE(std::string(stop.name) + " at rename " + std::to_string(k));
      TempDirectory folder;
      for (int i = 0; i < 20; ++i) folder.WriteFile("f" + std::to_string(i) + ".txt", std::to_string(i));
      // Clears the stop recorded by the previous pass.
      cli::ClearStopSignal();
      gSignal = stop.signal;
      gRenamesBeforeSignal = k;
      const CliRun run = RunIn(folder, {"--prefix", "x_"}, calls);
      EXPECT_EQ(run.status, stop.status);
      // One rename more than k, as traced at SignallingRenameat2: k of 19 gives all 20.
      const auto made = static_cast<std::size_t>(k + 1);
      EXPECT_EQ(static_cast<std::size_t>(std::count(run.out.begin(), run.out.end(), '\n')), made);
      EXPECT_EQ(run.err, std::string("tesmar: stopped by ") + stop.name + "; " + std::to_string(made) +
                             " of 20 renames were made\n");
      const Snapshot after = folder.Snapshot();
      // Twenty names still, so no file was lost or duplicated by the stop.
      EXPECT_EQ(after.size(), 20u);
      EXPECT_EQ(CountStartingWith(after, "x_"), made);
      // Each line names a rename that is on disk.
      std::size_t at = 0;
      // Takes each new name from after the arrow up to its newline; the length is the newline
      // position minus the start, and moving at past the arrow lets the next find reach the next
      // line.
      while ((at = run.out.find(" -> ", at)) != std::string::npos) {
        at += std::strlen(" -> ");
        const std::string name = run.out.substr(at, run.out.find('\n', at) - at);
        EXPECT_EQ(after.count(name), 1u) << name;
      }
    }
  }
}

// The signal is raised before the run starts, so the stop is already recorded when the run begins.
TEST_F(StopSignalTest, ASignalBeforeTheFirstRenameRenamesNothing) {
  TempDirectory folder;
  folder.WriteFile("a.txt", "A");
  ::raise(SIGTERM);
  const CliRun run = RunIn(folder, {"--prefix", "x_"});
  EXPECT_EQ(run.status, 143);
  EXPECT_EQ(run.out, "");
  // A count of 1 gives the singular form of the message.
  EXPECT_EQ(run.err, "tesmar: stopped by SIGTERM; 0 of 1 rename was made\n");
  EXPECT_EQ(folder.Snapshot(), (Snapshot{{"a.txt", "A"}}));
  // A dry run stops as well, without its preview.
  cli::ClearStopSignal();
  ::raise(SIGINT);
  const CliRun dry = RunIn(folder, {"--prefix", "x_", "-n"});
  EXPECT_EQ(dry.status, 130);
  EXPECT_EQ(dry.out, "");
  // A dry run reports that nothing was renamed, with no count.
  EXPECT_EQ(dry.err, "tesmar: stopped by SIGINT; nothing was renamed\n");
}

// --- An output that cannot be written --------------------------------------

// Takes the first writes, then fails every write with error.
class FailingOutput final : public cli::Output {
 public:
  // Writes succeed, returning 0, while goodWrites_ stays above zero; with 1 only the first write
  // is taken, with 0 none is.
  FailingOutput(int goodWrites, int error) : goodWrites_(goodWrites), error_(error) {}
  int Write(std::string_view bytes) override {
    if (goodWrites_-- > 0) {
      text += bytes;
      return 0;
    }
    // The stored error is returned as is, as the run's cause for failing the output.
    return error_;
  }
  // The bytes of every accepted write, in order.
  std::string text;

 private:
  int goodWrites_;
  int error_;
};

// With 5000 files the test expects more output than one write, so the first write is taken, a
// later one fails, and some but not all renames are made.
TEST(HostileRun, AFailedWriteStopsTheRunBeforeTheNextRename) {
  TempDirectory folder;
  for (int i = 0; i < 5000; ++i) folder.WriteFile("f" + std::to_string(i) + ".txt", std::to_string(i));
  FailingOutput out(1, EPIPE);
  const CliRun run = RunIn(folder, {"--prefix", "x_"}, PosixCalls::System(), &out);
  EXPECT_EQ(run.status, cli::kRenameFailed);
  const Snapshot after = folder.Snapshot();
  EXPECT_EQ(after.size(), 5000u);
  const std::size_t made = CountStartingWith(after, "x_");
  EXPECT_GT(made, 0u);
  EXPECT_LT(made, 5000u);
  EXPECT_EQ(run.err, "tesmar: cannot write the output: Broken pipe; " + std::to_string(made) +
                         " of 5000 renames were made\n");
  // What was written are whole lines of renames made.
  ASSERT_FALSE(out.text.empty());
  EXPECT_EQ(out.text.back(), '\n');
  // No more lines were written than renames are on disk, and the text ends on a whole line.
  EXPECT_LE(static_cast<std::size_t>(std::count(out.text.begin(), out.text.end(), '\n')), made);
}

// No write is accepted at all. The first pass renames both files and fails only at writing; the
// dry pass then runs on the renamed folder.
TEST(HostileRun, ARunWhoseLastFlushFailsSaysSo) {
  TempDirectory folder;
  folder.WriteFile("a.txt", "A");
  folder.WriteFile("b.txt", "B");
  for (const bool dryRun : {false, true}) {
    FailingOutput out(0, ENOSPC);
    std::vector<std::string> arguments = {"--prefix", "x_"};
    if (dryRun) arguments.push_back("-n");
    const CliRun run = RunIn(folder, arguments, PosixCalls::System(), &out);
    EXPECT_EQ(run.status, cli::kRenameFailed);
    if (dryRun) {
      EXPECT_EQ(run.err, "tesmar: cannot write the output: No space left on device\n");
      // These names are those the first pass made; the dry pass changed nothing and gives no
      // count.
      EXPECT_EQ(folder.Snapshot(), (Snapshot{{"x_a.txt", "A"}, {"x_b.txt", "B"}}));
    } else {
      EXPECT_EQ(run.err, "tesmar: cannot write the output: No space left on device; 2 of 2 renames were made\n");
    }
  }
}

// --- Folders that ignore letter case ---------------------------------------

// A folder of an in-kernel driver that ignores case: names are looked up
// without regard to the case of A to Z and of "é", RENAME_NOREPLACE refuses
// a name that reaches any entry, and a plain rename between two spellings
// of one entry does nothing and reports success.
bool gStoresUpperCase = false;        // every rename stores the new name in capitals
const char* gFailSecondStep = nullptr;  // errno EIO for renames from a name holding this

// Lookups relative to the current directory pass through; names in an open folder are looked up
// through StoredSpelling with FoldedBeyondAscii before the real call.
int FoldingFstatat(int fd, const char* name, struct stat* status, int flags) {
  if (fd == AT_FDCWD) return ::fstatat(fd, name, status, flags);
  return ::fstatat(fd, StoredSpelling(fd, name, &FoldedBeyondAscii).c_str(), status, flags);
}
int FoldingLinkat(int od, const char* on, int nd, const char* nn, int flags) {
  return ::linkat(od, StoredSpelling(od, on, &FoldedBeyondAscii).c_str(), nd,
                  StoredSpelling(nd, nn, &FoldedBeyondAscii).c_str(), flags);
}
// Resolves both names through the folded lookup. A rename between two spellings of one entry fails
// with EEXIST under RENAME_NOREPLACE and otherwise reports success with nothing changed, so a
// change of case alone cannot be made in one rename here. A no-replace rename whose resolved
// target differs from the asked name is refused as taken.
int FoldingRenameat2(int od, const char* on, int nd, const char* nn, unsigned flags) {
  // Only the old name is checked, so a rename onto a temporary name still goes through.
  if (gFailSecondStep != nullptr && std::strstr(on, gFailSecondStep) != nullptr) {
    errno = EIO;
    return -1;
  }
  const std::string source = StoredSpelling(od, on, &FoldedBeyondAscii);
  const std::string target = StoredSpelling(nd, nn, &FoldedBeyondAscii);
  if (FoldedBeyondAscii(source) == FoldedBeyondAscii(nn)) {
    if (flags & RENAME_NOREPLACE) {
      errno = EEXIST;
      return -1;
    }
    return 0;  // the same entry: nothing changes
  }
  // The spelling written to disk; with gStoresUpperCase set, "note.txt" is stored as "NOTE.TXT".
  std::string stored = nn;
  if (gStoresUpperCase) {
    std::transform(stored.begin(), stored.end(), stored.begin(), [](unsigned char c) { return std::toupper(c); });
  }
  if ((flags & RENAME_NOREPLACE) && target != nn) {
    errno = EEXIST;
    return -1;
  }
  return ::renameat2(od, source.c_str(), nd, stored.c_str(), flags);
}

// Only lookup, link and rename are replaced; listing and every other call stay real.
PosixCalls FoldingCalls() {
  PosixCalls calls = PosixCalls::System();
  calls.fstatat = &FoldingFstatat;
  calls.linkat = &FoldingLinkat;
  calls.renameat2 = &FoldingRenameat2;
  return calls;
}

// Resets both fake-folder settings after each test, whatever the test set.
class FoldingFolderTest : public ::testing::Test {
 protected:
  void TearDown() override {
    gStoresUpperCase = false;
    gFailSecondStep = nullptr;
  }
};

// IMG_0001.JPG differs from its new name only in case, which FoldingRenameat2 cannot carry out in
// one rename, yet the run must end with it renamed. IMG_0002.jpg already has a lower extension and
// gets no output line.
TEST_F(FoldingFolderTest, AChangeOfCaseAloneIsMadeInTwoSteps) {
  TempDirectory folder;
  folder.WriteFile("IMG_0001.JPG", "1");
  folder.WriteFile("IMG_0002.jpg", "2");
  const CliRun run = RunIn(folder, {"--case", "lower-ext"}, FoldingCalls());
  EXPECT_EQ(run.status, cli::kDone) << run.err;
  EXPECT_EQ(run.out, "renamed  IMG_0001.JPG -> IMG_0001.jpg\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(folder.Snapshot(), (Snapshot{{"IMG_0001.jpg", "1"}, {"IMG_0002.jpg", "2"}}));
}

// Under folding, x.txt reaches X.txt, so the conflict must be found before any rename and both
// files stay as they were.
TEST_F(FoldingFolderTest, NamesAreComparedFoldedBeforeTheFirstRename) {
  TempDirectory folder;
  folder.WriteFile("A.txt", "A");
  folder.WriteFile("X.txt", "X");
  const CliRun run = RunIn(folder, {"--find", "A", "--replace", "x"}, FoldingCalls());
  EXPECT_EQ(run.status, cli::kConflicts);
  EXPECT_EQ(run.err,
            "tesmar: 'A.txt' -> 'x.txt': the new name is taken by an entry that is not renamed\n"
            "tesmar: 1 conflict; nothing was renamed\n");
  EXPECT_EQ(folder.Snapshot(), (Snapshot{{"A.txt", "A"}, {"X.txt", "X"}}));
}

TEST_F(FoldingFolderTest, AStopBetweenTheTwoStepsNamesBothNames) {
  TempDirectory folder;
  folder.WriteFile("Photo.JPG", "p");
  gFailSecondStep = ".tesmar-";  // neither on nor back from the temporary name
  const CliRun run = RunIn(folder, {"--case", "lower-ext"}, FoldingCalls());
  EXPECT_EQ(run.status, cli::kRenameFailed);
  const Snapshot after = folder.Snapshot();
  ASSERT_EQ(after.size(), 1u);
  const std::string temporary = after.begin()->first;
  // rfind with a start of 0 tests only whether the name begins with that prefix.
  EXPECT_EQ(temporary.rfind("Photo.JPG.tesmar-", 0), 0u) << temporary;
  EXPECT_EQ(after.begin()->second, "p");
  // One line for the failed second step, then one naming where the file is now.
  EXPECT_EQ(run.err, "tesmar: cannot rename '" + folder.path().string() +
                         "/Photo.JPG' to 'Photo.jpg': Input/output error\n" +
                         "tesmar: 'Photo.JPG' is now named '" + temporary +
                         "': its rename to 'Photo.jpg' stopped between its two steps\n");
}

// The same two-step change for a letter beyond A to Z, with --unicode-case, once completed and
// once stopped after its first step.
TEST_F(FoldingFolderTest, AChangeOfCaseBeyondAToZIsMadeInTwoStepsOrNamesBothNames) {
  for (const bool stopped : {false, true}) {
    SCOPED_TRACE(stopped);
    TempDirectory folder;
    folder.WriteFile("\u00E9t\u00E9.txt", "e");
    if (stopped) gFailSecondStep = ".tesmar-";  // neither on nor back from the temporary name
    const CliRun run = RunIn(folder, {"--unicode-case", "--case", "upper-name"}, FoldingCalls());
    const Snapshot after = folder.Snapshot();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after.begin()->second, "e");
    if (!stopped) {
      EXPECT_EQ(run.status, cli::kDone) << run.err;
      EXPECT_EQ(after.begin()->first, "\u00C9T\u00C9.TXT");
      continue;
    }
    EXPECT_EQ(run.status, cli::kRenameFailed);
    const std::string temporary = after.begin()->first;
    EXPECT_EQ(temporary.rfind("\u00E9t\u00E9.txt.tesmar-", 0), 0u) << temporary;
    EXPECT_NE(run.err.find("tesmar: '\u00E9t\u00E9.txt' is now named '" + temporary +
                           "': its rename to '\u00C9T\u00C9.TXT' stopped between its two steps\n"),
              std::string::npos)
        << run.err;
  }
}

// The fake reports the rename done but stores the name in capitals, so the run prints its line and
// then must fail on finding the asked spelling missing.
TEST_F(FoldingFolderTest, ASpellingTheFolderDoesNotKeepIsReported) {
  TempDirectory folder;
  folder.WriteFile("NOTE.TXT", "n");
  gStoresUpperCase = true;
  const CliRun run = RunIn(folder, {"--case", "lower-name"}, FoldingCalls());
  EXPECT_EQ(run.status, cli::kRenameFailed);
  EXPECT_EQ(run.out, "renamed  NOTE.TXT -> note.txt\n");
  EXPECT_EQ(run.err, "tesmar: the folder does not show 'note.txt' under exactly that name after its rename\n");
  EXPECT_EQ(folder.Snapshot(), (Snapshot{{"NOTE.TXT", "n"}}));
}

// The real folder with real calls keeps A.txt's new name x.txt apart from X.txt, so no conflict
// arises and both files exist afterwards.
TEST(HostileRun, ACaseSensitiveFolderKeepsBothSpellingsApart) {
  TempDirectory folder;
  folder.WriteFile("A.txt", "A");
  folder.WriteFile("X.txt", "X");
  const CliRun run = RunIn(folder, {"--find", "A", "--replace", "x"});
  EXPECT_EQ(run.status, cli::kDone) << run.err;
  EXPECT_EQ(folder.Snapshot(), (Snapshot{{"x.txt", "A"}, {"X.txt", "X"}}));
}

}  // namespace
}  // namespace tesmar
