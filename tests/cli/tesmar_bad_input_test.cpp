// Bad input through the command line: each gets a clear message, and no
// entry is renamed or lost.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "command_line.h"
#include "mounts.h"
#include "process.h"
#include "run.h"
#include "tesmar/posix_file_system.h"
#include "temp_directory.h"
#include "tesmar_process.h"

namespace {

using tesmar::testing::ProcessResult;
using tesmar::testing::RunProcess;
using tesmar::testing::TempDirectory;
using tesmar::testing::Tesmar;
using Snapshot = std::map<std::string, std::string>;

const std::string kTesmar = TESMAR_PROGRAM;

const std::string kSummary1 = "tesmar: 1 conflict; nothing was renamed\n";

TEST(TesmarBadInput, EscapedBytesThatSpellATakenNameConflict) {
  TempDirectory folder;
  folder.WriteFile("\xA9x.md", "stray byte");
  folder.WriteFile("\xC3\xA9x.txt", "e acute");
  // The prefix byte C3 and the name's byte A9 together spell 'éx.txt', which
  // the run does not rename away.
  const ProcessResult result =
      Tesmar(folder, {"--prefix", "\xC3", "--ext", ".md", "--find", "md", "--replace", "txt", "--replace-in-ext"});
  EXPECT_EQ(result.exitStatus, 4);
  EXPECT_EQ(result.err, "tesmar: '\\xA9x.md' -> '\xC3\xA9x.txt': the new name is taken by an entry that is not renamed\n" +
                            kSummary1);
  EXPECT_EQ(folder.Snapshot(), (Snapshot{{"\xA9x.md", "stray byte"}, {"\xC3\xA9x.txt", "e acute"}}));
}

TEST(TesmarBadInput, EscapedBytesThatSpellANameRenamedAwayFormAChain) {
  TempDirectory folder;
  folder.WriteFile("\xA9x.txt", "stray byte");
  folder.WriteFile("\xC3\xA9x.txt", "e acute");
  const ProcessResult result = Tesmar(folder, {"--prefix", "\xC3"});
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(result.out, "renamed  \xC3\xA9x.txt -> \\xC3\xC3\xA9x.txt\nrenamed  \\xA9x.txt -> \xC3\xA9x.txt\n");
  EXPECT_EQ(folder.Snapshot(), (Snapshot{{"\xC3\xA9x.txt", "stray byte"}, {"\xC3\xC3\xA9x.txt", "e acute"}}));
}

TEST(TesmarBadInput, NewSpellingOfTheSameBytesChangesNothing) {
  TempDirectory folder;
  folder.WriteFile("\xC3\xA9.txt", "e acute");
  const ProcessResult result = Tesmar(folder, {"--find", "\xC3\xA9", "--replace", "\xC3", "--suffix", "\xA9"});
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(result.out, "Nothing to rename.\n");
  EXPECT_EQ(folder.Snapshot(), (Snapshot{{"\xC3\xA9.txt", "e acute"}}));
}

TEST(TesmarBadInput, APatternThatWritesAUnitZeroIsAConflict) {
  TempDirectory folder;
  folder.WriteFile("abc.txt", "abc");
  folder.WriteFile("a", "a");
  const ProcessResult result = Tesmar(folder, {"--regex", "--find", "b", "--replace", "\\x{0}"});
  EXPECT_EQ(result.exitStatus, 4);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "tesmar: 'abc.txt' -> 'a\\x00c.txt': the new name cannot name an entry in this directory\n" +
                            kSummary1);
  EXPECT_EQ(folder.Snapshot(), (Snapshot{{"a", "a"}, {"abc.txt", "abc"}}));
}

TEST(TesmarBadInput, NamesAtTheLengthLimit) {
  TempDirectory folder;
  const std::string longest = std::string(251, 'n') + ".txt";  // 255 bytes
  const std::string shorter = std::string(251, 'm') + ".md";   // 254 bytes
  folder.WriteFile(longest, "longest");
  folder.WriteFile(shorter, "shorter");
  // A prefix of one byte still fits the shorter name, not the longest; the
  // plan is refused as a whole.
  ProcessResult result = Tesmar(folder, {"--prefix", "x"});
  EXPECT_EQ(result.exitStatus, 4);
  // Conflict lines show the first 200 characters of a name.
  EXPECT_EQ(result.err, "tesmar: '" + longest.substr(0, 200) + "…' -> 'x" + longest.substr(0, 199) +
                            "…': the new name is longer than the file system allows\n" + kSummary1);
  EXPECT_EQ(folder.Snapshot(), (Snapshot{{longest, "longest"}, {shorter, "shorter"}}));
  // A new name of exactly 255 bytes is renamed to.
  result = Tesmar(folder, {"--prefix", "x", "--ext", ".md"});
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(folder.Snapshot(), (Snapshot{{longest, "longest"}, {"x" + shorter, "shorter"}}));
}

TEST(TesmarBadInput, PrefixOrSuffixLongerThanAnyNameIsBadUsage) {
  TempDirectory folder;
  folder.WriteFile("a.txt", "A");
  const long limit = ::pathconf(folder.path().c_str(), _PC_NAME_MAX);
  const std::string tooLong(static_cast<std::size_t>(limit) + 1, 'p');
  for (const std::string option : {"--prefix", "--suffix"}) {
    // Just over the limit, and just under the 128 KiB that one argument of a
    // process can hold.
    for (const std::string& text : {tooLong, std::string(120 * 1024, 'p')}) {
      const ProcessResult result = Tesmar(folder, {option, text});
      EXPECT_EQ(result.exitStatus, 2);
      EXPECT_EQ(result.out, "");
      EXPECT_EQ(result.err, "tesmar: the text of " + option + " is longer than any name in this folder may be (" +
                                std::to_string(limit) + ")\n");
    }
  }
  // A prefix that fits by itself is checked name by name.
  const ProcessResult result = Tesmar(folder, {"--prefix", std::string(static_cast<std::size_t>(limit) - 3, 'p')});
  EXPECT_EQ(result.exitStatus, 4);
  EXPECT_EQ(folder.Snapshot(), (Snapshot{{"a.txt", "A"}}));
}

TEST(TesmarBadInput, HugeNewNamesAreNeitherKeptNorShownWhole) {
  TempDirectory folder;
  for (int i = 0; i < 300; ++i) folder.WriteFile("a" + std::to_string(i) + ".txt", std::to_string(i));
  const Snapshot before = folder.Snapshot();
  const std::string big(120 * 1024, 'q');
  const ProcessResult result = Tesmar(folder, {"--find", "a", "--replace", big});
  EXPECT_EQ(result.exitStatus, 4);
  EXPECT_EQ(folder.Snapshot(), before);
  // Each of the 300 conflict lines shows 200 characters of the new name.
  const std::string shown = std::string(200, 'q') + "…': the new name is longer than the file system allows\n";
  std::size_t lines = 0;
  for (std::size_t at = 0; (at = result.err.find(shown, at)) != std::string::npos; at += shown.size()) ++lines;
  EXPECT_EQ(lines, 300u);
  EXPECT_LT(result.err.size(), 300u * 300u);

  // In-process, a new name of a megabyte is not held whole either: its line
  // is as short.
  const tesmar::cli::ParseResult parsed =
      tesmar::cli::ParseCommandLine({"--find", "a", "--replace", std::string(1 << 20, 'q')});
  ASSERT_EQ(parsed.error, "");
  tesmar::PosixFileSystem fs("tesmar");
  ASSERT_EQ(fs.Enter(folder.path().string()), 0);
  tesmar::cli::StringOutput out;
  tesmar::cli::StringOutput err;
  EXPECT_EQ(tesmar::cli::RunTesmar(parsed.commandLine, fs, out, err), tesmar::cli::kConflicts);
  EXPECT_EQ(out.text, "");
  EXPECT_LT(err.text.size(), 300u * 300u);
  EXPECT_EQ(folder.Snapshot(), before);
}

TEST(TesmarBadInput, NamesWithANewline) {
  TempDirectory folder;
  folder.WriteFile("a\nb.txt", "ab");
  ProcessResult result = Tesmar(folder, {"--prefix", "x"});
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  // A done line shows the newline escaped, so that the name stays on its line.
  EXPECT_EQ(result.out, "renamed  a\\x0Ab.txt -> xa\\x0Ab.txt\n");
  EXPECT_EQ(folder.Snapshot(), (Snapshot{{"xa\nb.txt", "ab"}}));
  // In a conflict line the newline is shown, so that each conflict is one line.
  folder.WriteFile("Xa\nb.txt", "Xab");
  result = Tesmar(folder, {"--case", "lower-name"});
  EXPECT_EQ(result.exitStatus, 4);
  EXPECT_EQ(result.err, "tesmar: 'Xa\\x0Ab.txt' -> 'xa\\x0Ab.txt': the new name is taken by an entry that is not renamed\n" +
                            kSummary1);
  EXPECT_EQ(folder.Snapshot(), (Snapshot{{"xa\nb.txt", "ab"}, {"Xa\nb.txt", "Xab"}}));
}

TEST(TesmarBadInput, CurrentFolderDeletedUnderTheProgramExitsThree) {
  TempDirectory folder;
  folder.WriteFile("a.txt", "A");
  folder.MakeDirectory("gone");
  // The shell enters the folder, removes it and only then starts tesmar.
  const ProcessResult result = RunProcess(
      "/bin/sh", {"-c", "cd gone && rmdir ../gone && exec \"$0\" --prefix x", kTesmar}, folder.path().string());
  EXPECT_EQ(result.exitStatus, 3);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "tesmar: cannot list the directory '.': No such file or directory\n");
  EXPECT_EQ(folder.Snapshot(), (Snapshot{{"a.txt", "A"}}));
}

TEST(TesmarBadInput, ReadOnlyFolderFailsAtTheFirstRename) {
  const tesmar::testing::ReadOnlyTmpfs readOnly("a.txt", "A");
  if (!readOnly.skipReason().empty()) GTEST_SKIP() << readOnly.skipReason();
  const std::filesystem::path mount = readOnly.path();

  const ProcessResult result = RunProcess(kTesmar, {"--prefix", "x"}, mount.string());
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "tesmar: cannot rename '" + mount.string() + "/a.txt' to 'xa.txt': Read-only file system\n");
  EXPECT_TRUE(std::filesystem::exists(mount / "a.txt"));
  EXPECT_FALSE(std::filesystem::exists(mount / "xa.txt"));
}

}  // namespace

namespace {

TEST(TesmarBadInput, ExhaustedMemoryHasItsOwnMessageAndStatus) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit leaves";
#endif
  TempDirectory folder;
  // One new name of 250 times 120,000 characters, 60 MB in UTF-16: more than
  // the 100 MB of address space leave once the program and its libraries
  // (ICU's data alone maps 30 MB) are loaded.
  folder.WriteFile(std::string(250, 'a') + ".txt", "A");
  const ProcessResult result =
      RunProcess("/bin/sh", {"-c", "ulimit -v 100000 && exec \"$0\" --find a --replace \"$1\"", kTesmar,
                             std::string(120000, 'q')},
                 folder.path().string());
  EXPECT_EQ(result.exitStatus, 5);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "tesmar: out of memory\n");
  EXPECT_EQ(folder.Snapshot(), (Snapshot{{std::string(250, 'a') + ".txt", "A"}}));
}

}  // namespace
