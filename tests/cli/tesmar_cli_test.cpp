// The tesmar program, run as a process on real temporary directories.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "process.h"
#include "temp_directory.h"

namespace {

using tesmar::testing::ProcessResult;
using tesmar::testing::RunProcess;
using tesmar::testing::TempDirectory;
using Snapshot = std::map<std::string, std::string>;

// TESMAR_PROGRAM is the build-time path of the program under test. It is also copied elsewhere by
// the own-file test.
const std::string kTesmar = TESMAR_PROGRAM;

// Runs tesmar with folder as its working directory. The arguments are passed as separate words,
// with no shell to split or expand them.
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
  // Only IMG_0001.JPG passes --ext JPG. IMG_ is removed, the prefix and suffix keep their spaces,
  // and lower-name lowers the extension too. The two spaces after "->" come from the layout plus
  // the prefix's leading space.
  EXPECT_EQ(result.out, "renamed  IMG_0001.JPG ->  p- 0001_s .jpg\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(folder.Snapshot(), (Snapshot{{" p- 0001_s .jpg", "1"}, {"IMG_0002.png", "2"}, {"notes.txt", "3"}}));
}

TEST(TesmarCli, SpacesFoundAndPutAsTyped) {
  TempDirectory folder;
  folder.WriteFile("my holiday photo.jpg", "1");
  folder.WriteFile("plain.jpg", "2");
  // A single space is a valid find text. Every space in a name is replaced, and names without
  // spaces are left out.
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
  // The suffix goes before the extension, jpeg becomes jpg inside the extension, and upper-ext
  // then gives JPG.
  EXPECT_EQ(folder.Snapshot(), (Snapshot{{"pic_v2.JPG", "p"}}));
}

// Renames that wait on each other in a cycle go round by a temporary name:
// each entry is said once, as it reaches its new name, and no temporary
// name is left behind.
TEST(TesmarCli, SwapsAndCyclesAreRenamedThroughATemporaryName) {
  // Swaps the two word groups around the hyphen, so x-y and y-x want each other's names.
  const std::vector<std::string> kSwapWords = {"--regex", "--find", "(\\w+)-(\\w+)", "--replace", "$2-$1"};
  // a -> b and b -> a; c stays.
  const std::vector<std::string> kSwapLetters = {"--regex", "--find", "^(a)?b?$", "--replace", "${1:+b:a}"};
  // before and after hold paths relative to the run's folder. out is the real run's expected
  // stdout, and the dry-run form is derived from it below.
  const struct Case {
    const char* what;
    std::vector<std::string> folders;  // made first
    Snapshot before;                  // paths under the run's folder
    std::vector<std::string> arguments;
    Snapshot after;
    std::string out;
  } cases[] = {
      {"a swap of two",
       {},
       {{"x-y.txt", "xy"}, {"y-x.txt", "yx"}, {"notes.txt", "n"}},
       kSwapWords,
       {{"x-y.txt", "yx"}, {"y-x.txt", "xy"}, {"notes.txt", "n"}},
       "renamed  y-x.txt -> x-y.txt\nrenamed  x-y.txt -> y-x.txt\n"},
      {"a cycle of three",
       {},
       {{"a", "A"}, {"b", "B"}, {"c", "C"}},
       {"--regex", "--find", "^(?:(a)|(b)|c)$", "--replace", "${1:+b:${2:+c:a}}"},
       {{"a", "C"}, {"b", "A"}, {"c", "B"}},
       "renamed  c -> a\nrenamed  b -> c\nrenamed  a -> b\n"},
      {"a shift by one is a chain",
       {},
       {{"1", "one"}, {"2", "two"}, {"3", "three"}},
       {"--regex", "--find", "^\\d$", "--replace", "{n}", "--number=2"},
       {{"2", "one"}, {"3", "two"}, {"4", "three"}},
       "renamed  3 -> 4\nrenamed  2 -> 3\nrenamed  1 -> 2\n"},
      {"two cycles in one folder, beside a rename that waits on none",
       {},
       {{"a-b", "ab"}, {"b-a", "ba"}, {"c-d", "cd"}, {"d-c", "dc"}, {"e-f", "ef"}},
       kSwapWords,
       {{"a-b", "ba"}, {"b-a", "ab"}, {"c-d", "dc"}, {"d-c", "cd"}, {"f-e", "ef"}},
       "renamed  b-a -> a-b\nrenamed  a-b -> b-a\nrenamed  d-c -> c-d\nrenamed  c-d -> d-c\nrenamed  e-f -> f-e\n"},
      {"cycles in two folders",
       {"one", "two"},
       {{"one/a", "1a"}, {"one/b", "1b"}, {"two/a", "2a"}, {"two/b", "2b"}, {"two/c", "2c"}},
       [&] {
         // The entries are named as operands, so one run covers two subfolders. two/c does not
         // match and stays put, which makes the second folder's cycle sit beside an untouched
         // entry.
         std::vector<std::string> arguments = kSwapLetters;
         for (const char* operand : {"one/a", "one/b", "two/a", "two/b", "two/c"}) arguments.push_back(operand);
         return arguments;
       }(),
       {{"one/a", "1b"}, {"one/b", "1a"}, {"two/a", "2b"}, {"two/b", "2a"}, {"two/c", "2c"}},
       "renamed  one/b -> one/a\nrenamed  one/a -> one/b\nrenamed  two/b -> two/a\nrenamed  two/a -> two/b\n"},
  };
  // Top-level entries whose contents show as "/" are dropped, which keeps the made subfolders out.
  // Each subfolder's files are then added as "sub/name", so the result compares directly with
  // before and after.
  const auto snapshot = [](const TempDirectory& folder, const std::vector<std::string>& folders) {
    Snapshot files;
    for (const auto& [name, contents] : folder.Snapshot()) {
      if (contents != "/") files[name] = contents;
    }
    for (const std::string& sub : folders) {
      for (const auto& [name, contents] : tesmar::testing::SnapshotOf(folder.path() / sub)) files[sub + "/" + name] = contents;
    }
    return files;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case runs twice, each time in a fresh folder: once as a dry run, once for real.
    for (const bool dryRun : {true, false}) {
      TempDirectory folder;
      for (const std::string& sub : c.folders) std::filesystem::create_directory(folder.path() / sub);
      for (const auto& [name, contents] : c.before) folder.WriteFile(name, contents);
      std::vector<std::string> arguments = c.arguments;
      // -n is put first so it cannot be taken as the value of the option before it.
      if (dryRun) arguments.insert(arguments.begin(), "-n");
      const ProcessResult result = Tesmar(folder, arguments);
      EXPECT_EQ(result.exitStatus, 0) << result.err;
      EXPECT_EQ(result.err, "");
      if (dryRun) {
        std::string would;
        // Each line is rebuilt by swapping its leading "renamed" (7 characters) for "would
        // rename". For example, "renamed  c -> a\n" becomes "would rename  c -> a\n", keeping both
        // spaces.
        for (std::size_t at = 0; at < c.out.size();) {
          const std::size_t end = c.out.find('\n', at) + 1;
          would += "would rename" + c.out.substr(at + 7, end - at - 7);
          at = end;
        }
        EXPECT_EQ(result.out, would);
        // A dry run must leave every entry as it was, cycles included.
        EXPECT_EQ(snapshot(folder, c.folders), c.before);
      } else {
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(snapshot(folder, c.folders), c.after);
      }
    }
  }
}

// Each entry of the swap gets exactly one record, whether or not it is a dry run, and a summary
// record follows.
TEST(TesmarCli, JsonGivesOneRecordAnEntryOfACycleAndNoTemporaryName) {
  for (const bool dryRun : {true, false}) {
    SCOPED_TRACE(dryRun ? "dry run" : "run");
    TempDirectory folder;
    folder.WriteFile("x-y.txt", "xy");
    folder.WriteFile("y-x.txt", "yx");
    std::vector<std::string> arguments = {"--json", "--regex", "--find", "(\\w+)-(\\w+)", "--replace", "$2-$1"};
    if (dryRun) arguments.insert(arguments.begin(), "-n");
    const ProcessResult result = Tesmar(folder, arguments);
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    std::vector<nlohmann::json> records;
    std::istringstream lines(result.out);
    // Every output line must be a JSON object of its own. parse throws on anything else, which
    // fails the test.
    for (std::string line; std::getline(lines, line);) records.push_back(nlohmann::json::parse(line));
    ASSERT_EQ(records.size(), 3u) << result.out;
    const std::string status = dryRun ? "planned" : "renamed";
    EXPECT_EQ(records[0], (nlohmann::json{{"old", "y-x.txt"}, {"new", "x-y.txt"}, {"status", status}}));
    EXPECT_EQ(records[1], (nlohmann::json{{"old", "x-y.txt"}, {"new", "y-x.txt"}, {"status", status}}));
    EXPECT_EQ(records[2]["status"], "summary");
    EXPECT_EQ(records[2]["planned"], 2);
    // A dry run plans 2 renames but does none.
    EXPECT_EQ(records[2]["renamed"], dryRun ? 0 : 2);
  }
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
  // The real run is refused as well, so its stderr serves as the expected text for both dry-run
  // spellings.
  const ProcessResult real = Tesmar(folder, {"--case", "lower-name"});
  for (const std::string dryRun : {"-n", "--dry-run"}) {
    const ProcessResult dry = Tesmar(folder, {dryRun, "--case", "lower-name"});
    EXPECT_EQ(dry.exitStatus, 4);
    // Not even the entry that has no conflict of its own is shown.
    EXPECT_EQ(dry.out, "");
    EXPECT_EQ(dry.err, real.err);
  }
  EXPECT_EQ(real.exitStatus, 4);
  // Photo.JPG and Photo.jpg both lower to photo.jpg. Notes.TXT would become notes.txt without
  // trouble, yet it is neither renamed nor mentioned.
  EXPECT_NE(real.err.find("'Photo.JPG' -> 'photo.jpg': another entry gets the same new name\n"), std::string::npos);
  EXPECT_NE(real.err.find("'Photo.jpg' -> 'photo.jpg': another entry gets the same new name\n"), std::string::npos);
  EXPECT_EQ(real.err.find("Notes"), std::string::npos);
  EXPECT_EQ(folder.Snapshot(), (Snapshot{{"Notes.TXT", "3"}, {"Photo.JPG", "1"}, {"Photo.jpg", "2"}}));
}

TEST(TesmarCli, NothingDoneSentence) {
  TempDirectory folder;
  folder.WriteFile("README", "r");
  // Both a find that matches nothing and a run with no rename option at all end in the same
  // sentence, with exit 0.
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
  // -C takes its value as the next word, --directory takes it joined by "=". The second run sees
  // xa.txt and prefixes it again, giving yxa.txt.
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
  // x_a.txt moves away to x_x_a.txt first, so a.txt finds x_a.txt free when its turn comes. A dry
  // run shows that same order.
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
    // Every usage error gets the same hint line after its reason, on stderr, with exit 2.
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
  // With no argument the usage goes to stderr, not stdout, and nothing is renamed.
  EXPECT_TRUE(result.err.starts_with("Usage: tesmar [OPTION]... [ENTRY]...\n")) << result.err;
  EXPECT_EQ(folder.Snapshot(), (Snapshot{{"a.txt", "A"}}));
}

TEST(TesmarCli, DirectoryThatCannotBeEnteredExitsThree) {
  TempDirectory folder;
  const ProcessResult result = Tesmar(folder, {"-C", "missing", "--prefix", "x"});
  EXPECT_EQ(result.exitStatus, 3);
  // -C to a missing folder exits 3 with the system's error text.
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
  // TESMAR_VERSION_TEXT is a string literal joined at compile time with the text around it.
  EXPECT_EQ(result.out, "tesmar " TESMAR_VERSION_TEXT "\n");
}

TEST(TesmarCli, NeverRenamesItsOwnProgramFile) {
  TempDirectory folder;
  // A copy of the program sits in the folder it renames in, under a name the run would otherwise
  // prefix.
  std::filesystem::copy_file(kTesmar, folder.path() / "tool.bin");
  folder.WriteFile("other.bin", "o");
  const ProcessResult result =
      RunProcess((folder.path() / "tool.bin").string(), {"--prefix", "x"}, folder.path().string());
  EXPECT_EQ(result.exitStatus, 0);
  // Only other.bin is renamed; the running program's own file keeps its name.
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
  // The literal is split after \xFE so that the hex escape does not swallow the following a, which
  // is itself a hex digit.
  EXPECT_EQ(folder.Snapshot(), (Snapshot{{"\xFE" "a\xFF.txt", "A"}}));
}

TEST(TesmarCli, QuietRenamesWithoutALine) {
  TempDirectory folder;
  folder.WriteFile("a.txt", "A");
  folder.WriteFile("b.txt", "B");
  // Both spellings run on the same folder in turn, so the suffix is added twice, giving a_x_x.txt.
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
  // -nq joins the two short options into one word.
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
  // gone.txt is missing, so the whole run is refused with exit 3, and a.txt keeps its name too.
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
  // Both orders and the joined short form -qv are refused the same way.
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
  // Two folders with the same entries, so the plain and quiet runs start from the same state.
  for (const TempDirectory* folder : {&loud, &quiet}) {
    folder->WriteFile("a.txt", "A");
    folder->WriteFile("README", "r");
  }
  // The dry run goes first because it leaves the folders as they are. The real run then renames
  // a.txt in each folder.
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
  // Quiet changes no outcome: both folders end with the same entries.
  EXPECT_EQ(quiet.Snapshot(), loud.Snapshot());
}

TEST(TesmarCli, QuietUndoSaysNoRenameLine) {
  TempDirectory folder;
  folder.WriteFile("a.txt", "A");
  const ProcessResult run = Tesmar(folder, {"-q", "--prefix", "x_"});
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(folder.Snapshot(), (Snapshot{{"x_a.txt", "A"}}));
  // The undo reads the history left by the quiet run before it and puts a.txt back without
  // printing a line.
  const ProcessResult undo = Tesmar(folder, {"-q", "--undo"});
  EXPECT_EQ(undo.exitStatus, 0) << undo.err;
  EXPECT_EQ(undo.out, "");
  EXPECT_EQ(folder.Snapshot(), (Snapshot{{"a.txt", "A"}}));
}

}  // namespace
