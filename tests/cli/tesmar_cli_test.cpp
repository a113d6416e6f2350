// The tesmar program, run as a process on real temporary directories.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "process.h"
#include "temp_directory.h"

namespace {

using tesmar::testing::ProcessResult;
using tesmar::testing::RunProcess;
using tesmar::testing::TempDirectory;
using Snapshot = std::map<std::string, std::string>;

const std::string kTesmar = TESMAR_PROGRAM;

ProcessResult Tesmar(const TempDirectory& folder, std::vector<std::string> arguments) {
  return RunProcess(kTesmar, arguments, folder.path().string());
}

TEST(TesmarCli, EveryOptionTakesPartWithItsValueAsTyped) {
  TempDirectory folder;
  folder.WriteFile("IMG_0001.JPG", "1");
  folder.WriteFile("IMG_0002.png", "2");
  folder.WriteFile("notes.txt", "3");
  // White space at the ends of a value stays; --ext gets its full stop.
  const ProcessResult result =
      Tesmar(folder, {"--find", "IMG_", "--replace=", "--prefix", " p- ", "--suffix=_s ", "--ext", "JPG",
                      "--case", "lower-name"});
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(result.out, "renamed  IMG_0001.JPG ->  p- 0001_s .jpg\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(folder.Snapshot(), (Snapshot{{" p- 0001_s .jpg", "1"}, {"IMG_0002.png", "2"}, {"notes.txt", "3"}}));
}

TEST(TesmarCli, SpacesFoundAndPutAsTyped) {
  TempDirectory folder;
  folder.WriteFile("my holiday photo.jpg", "1");
  folder.WriteFile("plain.jpg", "2");
  const ProcessResult result = Tesmar(folder, {"--find", " ", "--replace", "_"});
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(folder.Snapshot(), (Snapshot{{"my_holiday_photo.jpg", "1"}, {"plain.jpg", "2"}}));
}

TEST(TesmarCli, ReplaceInExtensionAndUpperExtension) {
  TempDirectory folder;
  folder.WriteFile("pic.jpeg", "p");
  const ProcessResult result = Tesmar(
      folder, {"--suffix", "_v2", "--find", "jpeg", "--replace", "jpg", "--replace-in-ext", "--case=upper-ext"});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(folder.Snapshot(), (Snapshot{{"pic_v2.JPG", "p"}}));
}

TEST(TesmarCli, DryRunRenamesNothing) {
  TempDirectory folder;
  folder.WriteFile("b.txt", "B");
  const ProcessResult result = Tesmar(folder, {"-n", "--prefix", "x_"});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.out, "would rename  b.txt -> x_b.txt\n");
  EXPECT_EQ(folder.Snapshot(), (Snapshot{{"b.txt", "B"}}));
}

TEST(TesmarCli, ARefusedDryRunPreviewsNothing) {
  TempDirectory folder;
  folder.WriteFile("Photo.JPG", "1");
  folder.WriteFile("Photo.jpg", "2");
  folder.WriteFile("Notes.TXT", "3");
  const ProcessResult real = Tesmar(folder, {"--case", "lower-name"});
  for (const std::string dryRun : {"-n", "--dry-run"}) {
    const ProcessResult dry = Tesmar(folder, {dryRun, "--case", "lower-name"});
    EXPECT_EQ(dry.exitStatus, 4);
    // Not even the entry that has no conflict of its own is shown.
    EXPECT_EQ(dry.out, "");
    EXPECT_EQ(dry.err, real.err);
  }
  EXPECT_EQ(real.exitStatus, 4);
  EXPECT_NE(real.err.find("'Photo.JPG' -> 'photo.jpg': another entry gets the same new name\n"), std::string::npos);
  EXPECT_NE(real.err.find("'Photo.jpg' -> 'photo.jpg': another entry gets the same new name\n"), std::string::npos);
  EXPECT_EQ(real.err.find("Notes"), std::string::npos);
  EXPECT_EQ(folder.Snapshot(), (Snapshot{{"Notes.TXT", "3"}, {"Photo.JPG", "1"}, {"Photo.jpg", "2"}}));
}

TEST(TesmarCli, NothingDoneSentence) {
  TempDirectory folder;
  folder.WriteFile("README", "r");
  for (const auto& arguments : std::vector<std::vector<std::string>>{{"--find", "x", "--replace", "y"}, {"--dry-run"}}) {
    const ProcessResult result = Tesmar(folder, arguments);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.out, "Nothing to rename.\n");
  }
  EXPECT_EQ(folder.Snapshot(), (Snapshot{{"README", "r"}}));
}

TEST(TesmarCli, DirectoryOption) {
  TempDirectory folder;
  folder.MakeDirectory("inner");
  std::filesystem::path inner = folder.path() / "inner";
  { std::ofstream(inner / "a.txt") << "A"; }
  const ProcessResult result = Tesmar(folder, {"-C", "inner", "--prefix", "x"});
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_TRUE(std::filesystem::exists(inner / "xa.txt"));
  const ProcessResult joined = Tesmar(folder, {"--directory=inner", "--prefix", "y"});
  EXPECT_EQ(joined.exitStatus, 0);
  EXPECT_TRUE(std::filesystem::exists(inner / "yxa.txt"));
}

TEST(TesmarCli, TakenNewNameIsAConflictAndNothingIsRenamed) {
  TempDirectory folder;
  folder.WriteFile("a.txt", "A");
  folder.WriteFile("b.txt", "B");
  folder.WriteFile("ca.txt", "C");
  // a.txt -> b.txt meets b.txt, which the run leaves; ca.txt -> cb.txt alone
  // would be fine, but the plan is refused as a whole.
  const ProcessResult result = Tesmar(folder, {"--find", "a", "--replace", "b"});
  EXPECT_EQ(result.exitStatus, 4);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err,
            "tesmar: 'a.txt' -> 'b.txt': the new name is taken by an entry that is not renamed\n"
            "tesmar: 1 conflict; nothing was renamed\n");
  EXPECT_EQ(folder.Snapshot(), (Snapshot{{"a.txt", "A"}, {"b.txt", "B"}, {"ca.txt", "C"}}));
}

TEST(TesmarCli, NameFreedByTheSameRunIsRenamedToAfterItIsFree) {
  TempDirectory folder;
  folder.WriteFile("a.txt", "A");
  folder.WriteFile("x_a.txt", "XA");
  const ProcessResult dry = Tesmar(folder, {"--dry-run", "--prefix", "x_"});
  EXPECT_EQ(dry.exitStatus, 0);
  EXPECT_EQ(dry.out, "would rename  x_a.txt -> x_x_a.txt\nwould rename  a.txt -> x_a.txt\n");
  const ProcessResult result = Tesmar(folder, {"--prefix", "x_"});
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(result.out, "renamed  x_a.txt -> x_x_a.txt\nrenamed  a.txt -> x_a.txt\n");
  EXPECT_EQ(folder.Snapshot(), (Snapshot{{"x_a.txt", "A"}, {"x_x_a.txt", "XA"}}));
}

TEST(TesmarCli, BadUsageExitsTwoWithAReasonAndAHint) {
  TempDirectory folder;
  folder.WriteFile("a.txt", "A");
  const struct {
    std::vector<std::string> arguments;
    std::string reason;
  } cases[] = {
      {{"--bogus"}, "tesmar: unknown option '--bogus'\n"},
      {{"-x"}, "tesmar: unknown option '-x'\n"},
      {{"--prefix"}, "tesmar: option '--prefix' needs a value\n"},
      {{"--case", "title"}, "tesmar: unknown case mode 'title' (none, lower-ext, upper-ext, lower-name or upper-name)\n"},
      {{"--dry-run=yes"}, "tesmar: option '--dry-run' takes no value\n"},
      {{"--fi", "a"}, "tesmar: option '--fi' is ambiguous (--find or --files-from)\n"},
      {{"--ext", ".", "--prefix", "x"},
       "tesmar: --ext '.' names no extension: give one such as jpg or .jpg, or leave --ext out for every extension\n"},
  };
  for (const auto& c : cases) {
    const ProcessResult result = Tesmar(folder, c.arguments);
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_EQ(result.err, c.reason + "Try 'tesmar --help' for more information.\n");
    EXPECT_EQ(result.out, "");
  }
  EXPECT_EQ(folder.Snapshot(), (Snapshot{{"a.txt", "A"}}));
}

TEST(TesmarCli, NoArgumentAtAllShowsTheUsageAndRenamesNothing) {
  TempDirectory folder;
  folder.WriteFile("a.txt", "A");
  const ProcessResult result = Tesmar(folder, {});
  EXPECT_EQ(result.exitStatus, 2);
  EXPECT_EQ(result.out, "");
  EXPECT_TRUE(result.err.starts_with("Usage: tesmar [OPTION]... [ENTRY]...\n")) << result.err;
  EXPECT_EQ(folder.Snapshot(), (Snapshot{{"a.txt", "A"}}));
}

TEST(TesmarCli, DirectoryThatCannotBeEnteredExitsThree) {
  TempDirectory folder;
  const ProcessResult result = Tesmar(folder, {"-C", "missing", "--prefix", "x"});
  EXPECT_EQ(result.exitStatus, 3);
  EXPECT_EQ(result.err, "tesmar: cannot enter the directory 'missing': No such file or directory\n");
}

TEST(TesmarCli, HelpAndVersion) {
  TempDirectory folder;
  ProcessResult result = Tesmar(folder, {"--help"});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_TRUE(result.out.starts_with("Usage: tesmar [OPTION]... [ENTRY]...\n"));
  EXPECT_NE(result.out.find("--replace-in-ext"), std::string::npos);
  result = Tesmar(folder, {"--version"});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.out, "tesmar " TESMAR_VERSION_TEXT "\n");
}

TEST(TesmarCli, NeverRenamesItsOwnProgramFile) {
  TempDirectory folder;
  std::filesystem::copy_file(kTesmar, folder.path() / "tool.bin");
  folder.WriteFile("other.bin", "o");
  const ProcessResult result =
      RunProcess((folder.path() / "tool.bin").string(), {"--prefix", "x"}, folder.path().string());
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.out, "renamed  other.bin -> xother.bin\n");
  EXPECT_TRUE(std::filesystem::exists(folder.path() / "tool.bin"));
}

TEST(TesmarCli, InvalidUtf8InArgumentsAndNamesKeepsItsBytes) {
  TempDirectory folder;
  folder.WriteFile("a\xFF.txt", "A");
  const ProcessResult result = Tesmar(folder, {"--prefix", "\xFE"});
  EXPECT_EQ(result.exitStatus, 0);
  // The lines show the bytes that are not UTF-8 as \xHH.
  EXPECT_EQ(result.out, "renamed  a\\xFF.txt -> \\xFEa\\xFF.txt\n");
  EXPECT_EQ(folder.Snapshot(), (Snapshot{{"\xFE" "a\xFF.txt", "A"}}));
}

TEST(TesmarCli, QuietRenamesWithoutALine) {
  TempDirectory folder;
  folder.WriteFile("a.txt", "A");
  folder.WriteFile("b.txt", "B");
  for (const char* quiet : {"-q", "--quiet"}) {
    SCOPED_TRACE(quiet);
    const ProcessResult result = Tesmar(folder, {quiet, "--suffix", "_x"});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
  }
  EXPECT_EQ(folder.Snapshot(), (Snapshot{{"a_x_x.txt", "A"}, {"b_x_x.txt", "B"}}));
}

TEST(TesmarCli, QuietDryRunPreviewsNothingAndRenamesNothing) {
  TempDirectory folder;
  folder.WriteFile("a.txt", "A");
  const ProcessResult result = Tesmar(folder, {"-nq", "--prefix", "x_"});
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(folder.Snapshot(), (Snapshot{{"a.txt", "A"}}));
}

TEST(TesmarCli, QuietLeavesOutTheNothingDoneSentence) {
  TempDirectory folder;
  folder.WriteFile("README", "r");
  for (const auto& arguments :
       std::vector<std::vector<std::string>>{{"-q", "--find", "x", "--replace", "y"}, {"-q", "--dry-run"}}) {
    const ProcessResult result = Tesmar(folder, arguments);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
  }
  EXPECT_EQ(folder.Snapshot(), (Snapshot{{"README", "r"}}));
}

TEST(TesmarCli, QuietStillSaysConflictsAndNotices) {
  TempDirectory folder;
  folder.WriteFile("a.txt", "A");
  folder.WriteFile("b.txt", "B");
  const ProcessResult conflict = Tesmar(folder, {"-q", "--find", "a", "--replace", "b"});
  EXPECT_EQ(conflict.exitStatus, 4);
  EXPECT_EQ(conflict.out, "");
  EXPECT_EQ(conflict.err,
            "tesmar: 'a.txt' -> 'b.txt': the new name is taken by an entry that is not renamed\n"
            "tesmar: 1 conflict; nothing was renamed\n");
  const ProcessResult missing = Tesmar(folder, {"--quiet", "--prefix", "x_", "a.txt", "gone.txt"});
  EXPECT_EQ(missing.exitStatus, 3);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err,
            "tesmar: cannot find 'gone.txt': No such file or directory\n"
            "tesmar: an entry named on the command line is not there; nothing was renamed\n");
  EXPECT_EQ(folder.Snapshot(), (Snapshot{{"a.txt", "A"}, {"b.txt", "B"}}));
}

TEST(TesmarCli, QuietWithVerboseIsBadUsage) {
  TempDirectory folder;
  folder.WriteFile("a.txt", "A");
  for (const auto& arguments : std::vector<std::vector<std::string>>{
           {"-q", "-v", "--prefix", "x_"}, {"--verbose", "--quiet", "--prefix", "x_"}, {"-qv", "--prefix", "x_"}}) {
    const ProcessResult result = Tesmar(folder, arguments);
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              "tesmar: --quiet and --verbose cannot be used together\n"
              "Try 'tesmar --help' for more information.\n");
  }
  EXPECT_EQ(folder.Snapshot(), (Snapshot{{"a.txt", "A"}}));
}

TEST(TesmarCli, QuietLeavesJsonAsItIs) {
  TempDirectory loud;
  TempDirectory quiet;
  for (const TempDirectory* folder : {&loud, &quiet}) {
    folder->WriteFile("a.txt", "A");
    folder->WriteFile("README", "r");
  }
  for (const bool dryRun : {true, false}) {
    SCOPED_TRACE(dryRun);
    std::vector<std::string> arguments{"--json", "--prefix", "x_"};
    if (dryRun) arguments.push_back("-n");
    const ProcessResult plain = Tesmar(loud, arguments);
    arguments.push_back("-q");
    const ProcessResult quieted = Tesmar(quiet, arguments);
    EXPECT_EQ(quieted.exitStatus, plain.exitStatus);
    EXPECT_NE(plain.out.find("\"old\":\"a.txt\""), std::string::npos) << plain.out;
    EXPECT_EQ(quieted.out, plain.out);
    EXPECT_EQ(quieted.err, plain.err);
  }
  EXPECT_EQ(quiet.Snapshot(), loud.Snapshot());
}

TEST(TesmarCli, QuietUndoSaysNoRenameLine) {
  TempDirectory folder;
  folder.WriteFile("a.txt", "A");
  const ProcessResult run = Tesmar(folder, {"-q", "--prefix", "x_"});
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(folder.Snapshot(), (Snapshot{{"x_a.txt", "A"}}));
  const ProcessResult undo = Tesmar(folder, {"-q", "--undo"});
  EXPECT_EQ(undo.exitStatus, 0) << undo.err;
  EXPECT_EQ(undo.out, "");
  EXPECT_EQ(folder.Snapshot(), (Snapshot{{"a.txt", "A"}}));
}

}  // namespace
