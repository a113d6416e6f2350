// Failures injected at every rename of a run: the dialog's run and the
// command line keep exactly the renames done before the failure, report it,
// and lose no entry.
#include <cstring>
#include <gtest/gtest.h>

#include <sstream>

#include "memory_file_system.h"
#include "run.h"
#include "shown.h"
#include "tesmar/batch_rename.h"

namespace tesmar {
namespace {

using Contents = std::map<Text, std::string>;
using testing::MemoryFileSystem;

const PlatformError kErrors[] = {
    {32, FailureKind::SharingViolation}, {5, FailureKind::AccessDenied}, {2, FailureKind::NotFound},
    {112, FailureKind::DiskFull},        {9999, FailureKind::Unknown},
};

RenameOptions PrefixX() {
  RenameOptions options;
  options.prefix = u"x_";
  return options;
}

// The contents after the first `done` renames of order.
Contents After(Contents contents, const std::vector<PlannedRename>& order, std::size_t done) {
  // Applies the first `done` renames in order by re-keying each map node, so every content moves
  // with its entry. The order matters because map keys are unique. With a.txt and x_a.txt both
  // present, x_a.txt must first move to x_x_a.txt before a.txt can take the key x_a.txt.
  for (std::size_t i = 0; i < done; ++i) {
    auto node = contents.extract(order[i].oldName.ToText());
    node.key() = order[i].newName.ToText();
    contents.insert(std::move(node));
  }
  // Returned by value: the caller's reference contents are untouched, so one reference serves
  // every failure position.
  return contents;
}

// The exit status and the two captured streams of one command-line run.
struct CliRun {
  int status;
  std::string out;
  std::string err;
};

// Runs the command line over the in-memory file system with only the options and the dry-run flag
// set. Both output streams are collected as strings.
CliRun RunCli(MemoryFileSystem& fs, const RenameOptions& options, bool dryRun = false) {
  cli::CommandLine line;
  line.options = options;
  line.dryRun = dryRun;
  cli::StringOutput out;
  cli::StringOutput err;
  const int status = cli::RunTesmar(line, fs, out, err);
  return {status, out.text, err.text};
}

// Expected standard output after `done` successful renames. Each line reads "renamed", two spaces,
// then "old -> new", in the order given.
std::string DoneLines(const std::vector<PlannedRename>& order, std::size_t done) {
  std::string lines;
  for (std::size_t i = 0; i < done; ++i) {
    lines += cli::Utf8(u"renamed  " + order[i].oldName.ToText() + u" -> " + order[i].newName.ToText()) + "\n";
  }
  return lines;
}

TEST(FaultInjection, DialogRunKeepsExactlyTheRenamesBeforeTheFailure) {
  const auto fill = [](MemoryFileSystem& fs) {
    fs.Add(u"one.txt", "1");
    fs.Add(u"two.txt", "2");
    fs.Add(u"README", "readme");
    fs.Add(u"three.txt", "3");
    fs.Add(u"four.txt", "4");
  };
  // The plan is taken from an untouched copy, so the test knows which entry each rename number
  // hits. The five entries give a plan of four, which the next line asserts.
  MemoryFileSystem reference;
  fill(reference);
  const std::vector<PlannedRename> plan =
      PlanRenames(*reference.ListEntries(), reference.ownFileName, PrefixX());
  ASSERT_EQ(plan.size(), 4u);
  // Every error kind is tried at every position of the plan: 5 kinds times 4 positions gives 20
  // fresh runs.
  for (const PlatformError& error : kErrors) {
    for (std::size_t k = 0; k < plan.size(); ++k) {
      SCOPED_TRACE("rename " + std::to_string(k) + " fails with " + std::to_string(error.code));
      MemoryFileSystem fs;
      fill(fs);
      // The failing rename is counted from zero. With k = 2, renames 0 and 1 succeed and the third
      // call fails.
      fs.failRenameNumber = static_cast<int>(k);
      fs.failError = error;
      const BatchResult result = RunBatchRename(PrefixX(), fs);
      ASSERT_TRUE(result.failure);
      // The failure message names the entry that was being renamed, by its full path in the
      // in-memory folder.
      EXPECT_EQ(result.failure->Message(), FailureMessage(error.kind, u"C:\\work\\" + plan[k].oldName.ToText()));
      ASSERT_EQ(result.renamed.size(), k);
      Text log;
      for (std::size_t i = 0; i < k; ++i) {
        EXPECT_EQ(result.renamed[i].oldName, plan[i].oldName);
        // The dialog's text holds one log line for each completed rename and none for the failed
        // one.
        log += LogLine(plan[i].oldName.ToText(), plan[i].newName.ToText());
      }
      EXPECT_EQ(result.text, log);
      // The failing call is counted too, and no rename is attempted after it, hence k + 1.
      EXPECT_EQ(fs.renameCalls, static_cast<int>(k) + 1);
      EXPECT_EQ(fs.Contents(), After(reference.Contents(), plan, k));
    }
  }
}

TEST(FaultInjection, CommandLineReportsTheSameWayInItsOwnOrder) {
  // a.txt waits for x_a.txt, so the command line's order is not the listing's.
  const auto fill = [](MemoryFileSystem& fs) {
    fs.Add(u"a.txt", "a");
    fs.Add(u"x_a.txt", "x_a");
    fs.Add(u".profile", "hidden");
    fs.Add(u"b.txt", "b");
  };
  // x_a.txt is renamed first so that a.txt can take its name. .profile is absent from the order
  // and keeps its name in every run.
  const std::vector<PlannedRename> order = {
      {u"x_a.txt", u"x_x_a.txt"}, {u"a.txt", u"x_a.txt"}, {u"b.txt", u"x_b.txt"}};
  MemoryFileSystem reference;
  fill(reference);
  for (const PlatformError& error : kErrors) {
    for (std::size_t k = 0; k < order.size(); ++k) {
      SCOPED_TRACE("rename " + std::to_string(k) + " fails with " + std::to_string(error.code));
      MemoryFileSystem fs;
      fill(fs);
      fs.failRenameNumber = static_cast<int>(k);
      fs.failError = error;
      const CliRun run = RunCli(fs, PrefixX());
      // The status is kRenameFailed for every error kind. Only the system's reason text, from
      // strerror of the code, varies.
      EXPECT_EQ(run.status, cli::kRenameFailed);
      EXPECT_EQ(run.out, DoneLines(order, k));
      // The command line's own sentence with both names and the system's
      // reason; the path's backslashes are shown doubled.
      EXPECT_EQ(run.err, "tesmar: cannot rename 'C:\\\\work\\\\" + cli::Utf8(order[k].oldName.ToText()) + "' to '" +
                             cli::Utf8(order[k].newName.ToText()) + "': " + std::strerror(error.code) + "\n");
      EXPECT_EQ(fs.Contents(), After(reference.Contents(), order, k));
    }
  }
  // A run without a failure performs all three renames in this order. This shows the order used
  // above is the command line's own.
  MemoryFileSystem fs;
  fill(fs);
  const CliRun run = RunCli(fs, PrefixX());
  EXPECT_EQ(run.status, cli::kDone);
  EXPECT_EQ(run.out, DoneLines(order, order.size()));
  EXPECT_EQ(fs.Contents(), After(reference.Contents(), order, order.size()));
}

TEST(FaultInjection, NameTakenAfterTheCheckStopsTheRunCleanly) {
  MemoryFileSystem fs;
  fs.Add(u"a.txt", "a");
  fs.Add(u"b.txt", "b");
  fs.Add(u"c.txt", "c");
  // Another program creates x_b.txt just before its turn.
  fs.beforeRename = [&fs](int number) {
    if (number == 1) fs.Add(u"x_b.txt", "intruder");
  };
  const CliRun run = RunCli(fs, PrefixX());
  EXPECT_EQ(run.status, cli::kRenameFailed);
  EXPECT_EQ(run.out, "renamed  a.txt -> x_a.txt\n");
  // The system's reason for the refused rename is the text of strerror(183). The run stops there,
  // so c.txt is never renamed.
  EXPECT_EQ(run.err, "tesmar: cannot rename 'C:\\\\work\\\\b.txt' to 'x_b.txt': " + std::string(std::strerror(183)) + "\n");
  // The intruder keeps its contents and b.txt keeps its name, so no entry is lost.
  EXPECT_EQ(fs.Contents(),
            (Contents{{u"x_a.txt", "a"}, {u"b.txt", "b"}, {u"c.txt", "c"}, {u"x_b.txt", "intruder"}}));
}

TEST(FaultInjection, AFailedRenameShowsItsPathAndNewNameInTheirOneForm) {
  MemoryFileSystem fs;
  // The name holds a newline, a quote and a non-ASCII code point. The first rename is made to
  // fail.
  fs.Add(u"a\nb's\u202E.txt", "a");
  fs.failRenameNumber = 0;
  fs.failError = {5, FailureKind::AccessDenied};
  const CliRun run = RunCli(fs, PrefixX());
  EXPECT_EQ(run.status, cli::kRenameFailed);
  EXPECT_EQ(run.out, "");
  // The line quotes both names: a ' is shown escaped.
  const std::string shown = "a\\x0Ab\\x27s\\xE2\\x80\\xAE.txt";
  EXPECT_EQ(run.err, "tesmar: cannot rename 'C:\\\\work\\\\" + shown + "' to 'x_" + shown + "': " + std::strerror(5) + "\n");
  EXPECT_EQ(fs.Contents(), (Contents{{u"a\nb's\u202E.txt", "a"}}));
}

TEST(FaultInjection, UnreadableDirectoryRenamesNothing) {
  // Covers both ways the directory can be unreadable: the listing fails, or the current directory
  // cannot be taken.
  for (const bool listing : {true, false}) {
    MemoryFileSystem fs;
    fs.Add(u"a.txt", "a");
    (listing ? fs.listingFails : fs.currentDirectoryFails) = true;
    const BatchResult dialog = RunBatchRename(PrefixX(), fs);
    EXPECT_FALSE(dialog.listed);
    EXPECT_EQ(dialog.text, u"");
    for (const bool dryRun : {false, true}) {
      const CliRun run = RunCli(fs, PrefixX(), dryRun);
      EXPECT_EQ(run.status, cli::kNoDirectory);
      EXPECT_EQ(run.out, "");
      // Both failures give this same message, in real and in dry runs.
      EXPECT_EQ(run.err, "tesmar: cannot list the directory '.': Input/output error\n");
    }
    // Across the dialog run and both command-line runs, no rename is ever attempted.
    EXPECT_EQ(fs.renameCalls, 0);
    EXPECT_EQ(fs.Contents(), (Contents{{u"a.txt", "a"}}));
  }
}

TEST(FaultInjection, ConflictsAreReportedInProcessWithoutAPreview) {
  MemoryFileSystem fs;
  fs.Add(u"A.TXT", "1");
  fs.Add(u"a.TxT", "2");
  fs.Add(u"b.txt", "3");
  RenameOptions lower;
  // Lower-casing gives A.TXT and a.TxT the same new name a.txt, while b.txt stays as it is.
  lower.caseMode = CaseMode::LowerName;
  const std::string conflicts =
      "tesmar: 'A.TXT' -> 'a.txt': another entry gets the same new name\n"
      "tesmar: 'a.TxT' -> 'a.txt': another entry gets the same new name\n"
      "tesmar: 2 conflicts; nothing was renamed\n";
  const CliRun run = RunCli(fs, lower);
  EXPECT_EQ(run.status, cli::kConflicts);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, conflicts);
  // The dry run reports the same conflicts and prints no preview lines on standard output.
  const CliRun dry = RunCli(fs, lower, true);
  EXPECT_EQ(dry.status, cli::kConflicts);
  EXPECT_EQ(dry.out, "");
  EXPECT_EQ(dry.err, conflicts);
  EXPECT_EQ(fs.renameCalls, 0);
}

}  // namespace
}  // namespace tesmar
