// The command line's rules for names, and the dialog's behind
// --dialog-rules, run as a process on real temporary folders.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "process.h"
#include "temp_directory.h"
#include "tesmar_process.h"

namespace {

using tesmar::testing::ExpectFolderRun;
using tesmar::testing::ProcessResult;
using tesmar::testing::RunProcess;
using tesmar::testing::SnapshotOf;
using tesmar::testing::TempDirectory;
using tesmar::testing::SortedLines;
using tesmar::testing::Tesmar;
using Snapshot = std::map<std::string, std::string>;

using RulesCase = tesmar::testing::FolderRunCase;

// Each case starts from a fresh folder that also holds a node_modules folder, so every expected
// snapshot lists it. Its value "/" marks a folder, and every other value is the file's old name,
// which shows where each file went. In the first case, "Makefile" and the operand "node_modules/"
// have no full stop. The prefix goes on the whole name, giving x_Makefile and x_node_modules,
// while a.txt is not named and stays.
TEST(TesmarNameRules, EachNameChangesByWhatTheOptionsSay) {
  // For --ext jpg, "jpg" has no full stop and is kept. "a.JPG" matches without regard to case and
  // gets x_, and "a." has nothing after its full stop and is kept. With --find Makefile and an
  // empty replacement, both names would end with an empty base name, so both keep their names. The
  // same is true of "Makefile.am", whose base name is "Makefile".
  const RulesCase cases[] = {
      {"a name without a full stop is all base name, a folder's too",
       {"Makefile", "a.txt"},
       {"--prefix", "x_", "Makefile", "node_modules/"},
       {{"x_Makefile", "Makefile"}, {"a.txt", "a.txt"}, {"x_node_modules", "/"}}},
      {"nothing is trimmed",
       {"trail .txt", " lead.txt"},
       {"--prefix", "x_"},
       {{"x_trail .txt", "trail .txt"}, {"x_ lead.txt", " lead.txt"}, {"x_node_modules", "/"}}},
      {"a name of any length",
       {"ab", "c"},
       {"--suffix", "_1"},
       {{"ab_1", "ab"}, {"c_1", "c"}, {"node_modules_1", "/"}}},
      {"--ext never matches a name without a full stop",
       {"jpg", "a.JPG", "a."},
       {"--ext", "jpg", "--prefix", "x_"},
       {{"jpg", "jpg"}, {"x_a.JPG", "a.JPG"}, {"a.", "a."}, {"node_modules", "/"}}},
      {"a lower-case extension leaves a name without one alone",
       {"README", "Photo.JPG", "a.tar.GZ"},
       {"--case", "lower-ext"},
       {{"README", "README"}, {"Photo.jpg", "Photo.JPG"}, {"a.tar.gz", "a.tar.GZ"}, {"node_modules", "/"}}},
      {"but a prefix still applies to it",
       {"README"},
       {"--case", "upper-ext", "--prefix", "x_"},
       {{"x_README", "README"}, {"x_node_modules", "/"}}},
      {"the replacement works on the whole base name of a name without an extension",
       {"a.b.c", "abc"},
       {"--find", "b", "--replace", "X"},
       {{"a.X.c", "a.b.c"}, {"aXc", "abc"}, {"node_modules", "/"}}},
      {"an empty new base name keeps the name",
       {"Makefile", "Makefile.am"},
       {"--find", "Makefile", "--replace", ""},
       {{"Makefile", "Makefile"}, {"Makefile.am", "Makefile.am"}, {"node_modules", "/"}}},
  };
  // SCOPED_TRACE adds the case text to any failure inside this loop body, so a failure names its
  // case.
  for (const RulesCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDirectory folder;
    // The folder is made before the files, and the files never touch node_modules, so its entry
    // stays "/" in every snapshot.
    folder.MakeDirectory("node_modules");
    folder.WriteFilesHoldingTheirNames(c.files);
    const ProcessResult result = Tesmar(folder, c.arguments);
    // A nonzero exit prints the program's stderr beside the failure to show the reason.
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    // The whole snapshot is compared, so an extra, missing or wrongly named entry fails the case.
    EXPECT_EQ(folder.Snapshot(), c.after);
  }
}

// A whole-folder run keeps names that start with a full stop. --hidden takes them in. Naming one
// as an operand renames only that entry, and a.json, not named, stays. "..x" and "..." have only
// full stops before their last one, so they have no extension and --ext x matches neither. ".a.b"
// has base ".a" and extension "b", so the suffix goes between them: ".a_1.b".
TEST(TesmarNameRules, HiddenEntriesStayInAWholeFolderRunUnlessNamedOrAskedFor) {
  const RulesCase cases[] = {
      {"a whole folder", {".config.json", ".profile", "a.json"}, {"--prefix", "x_"},
       {{".config.json", ".config.json"}, {".profile", ".profile"}, {"x_a.json", "a.json"}}},
      {"--hidden", {".config.json", ".profile", "a.json"}, {"--hidden", "--prefix", "x_"},
       {{"x_.config.json", ".config.json"}, {"x_.profile", ".profile"}, {"x_a.json", "a.json"}}},
      {"a hidden operand", {".config.json", ".profile", "a.json"}, {"--prefix", "x_", ".config.json"},
       {{"x_.config.json", ".config.json"}, {".profile", ".profile"}, {"a.json", "a.json"}}},
      {"only full stops before the last one: no extension", {"..x", "...", ".a.b"}, {"--hidden", "--ext", "x", "--prefix", "y_"},
       {{"..x", "..x"}, {"...", "..."}, {".a.b", ".a.b"}}},
      {"a hidden name's extension", {"..x", ".a.b"}, {"--hidden", "--ext", "b", "--suffix", "_1"},
       {{"..x", "..x"}, {".a_1.b", ".a.b"}}},
  };
  for (const RulesCase& c : cases) ExpectFolderRun(c);
}

// The list names only .config.json, so it is renamed as an operand would be, and .profile stays.
// The list file itself sits in the folder and keeps its name and contents. stdout has one line,
// with two spaces after "renamed".
TEST(TesmarNameRules, AHiddenEntryNamedInFilesFromIsRenamed) {
  TempDirectory folder;
  folder.WriteFilesHoldingTheirNames({".config.json", ".profile"});
  folder.WriteFile("list", ".config.json\n");
  const ProcessResult result = Tesmar(folder, {"--files-from", "list", "--prefix", "x_"});
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(result.out, "renamed  .config.json -> x_.config.json\n");
  EXPECT_EQ(folder.Snapshot(), (Snapshot{{"x_.config.json", ".config.json"}, {".profile", ".profile"},
                                         {"list", ".config.json\n"}}));
}

// Under the dialog's rules, Makefile, ab, .profile and node_modules keep their names, while names
// with a full stop after their first character get the prefix. "trail .txt" loses the space before
// its full stop and becomes x_trail.txt. .config.json is renamed without --hidden.
TEST(TesmarNameRules, DialogRulesGiveTheDialogsResults) {
  TempDirectory folder;
  folder.MakeDirectory("node_modules");
  folder.WriteFilesHoldingTheirNames({"Makefile", "trail .txt", "ab", ".config.json", ".profile", "a.tar.gz"});
  const ProcessResult result = Tesmar(folder, {"--dialog-rules", "--prefix", "x_"});
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(folder.Snapshot(), (Snapshot{{"Makefile", "Makefile"},
                                         {"x_trail.txt", "trail .txt"},
                                         {"ab", "ab"},
                                         {"x_.config.json", ".config.json"},
                                         {".profile", ".profile"},
                                         {"x_a.tar.gz", "a.tar.gz"},
                                         {"node_modules", "/"}}));
  // An operand without a full stop has no base name there.
  const ProcessResult named = Tesmar(folder, {"--dialog-rules", "--prefix", "y_", "Makefile", "node_modules/"});
  // The second run names only entries without a full stop, so no entry changes and stdout says so.
  EXPECT_EQ(named.exitStatus, 0) << named.err;
  EXPECT_EQ(named.out, "Nothing to rename.\n");
}

// With the dialog's rules and -v, both one-character names are kept, with one reason line each on
// stderr. SortedLines takes away the order of those lines. The plain run afterwards gives both
// names the prefix, so the length rule holds only with --dialog-rules.
TEST(TesmarNameRules, TheDialogsShortNameRuleCountsUtf16Units) {
  TempDirectory folder;
  // U+1F600 is one character but two UTF-16 units; é is one unit.
  folder.WriteFilesHoldingTheirNames({"\xF0\x9F\x98\x80", "\xC3\xA9"});
  ProcessResult result = Tesmar(folder, {"--dialog-rules", "-v", "--prefix", "x_"});
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(SortedLines(result.err), (std::vector<std::string>{"tesmar: left '\xC3\xA9' as it is: too short",
                                                               "tesmar: left '\xF0\x9F\x98\x80' as it is: too short"}));
  result = Tesmar(folder, {"--prefix", "x_"});
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(folder.Snapshot(), (Snapshot{{"x_\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"}, {"x_\xC3\xA9", "\xC3\xA9"}}));
}

// Both orders of the options give the same usage error with exit status 2 and nothing on stdout.
TEST(TesmarNameRules, HiddenWithDialogRulesIsBadUsage) {
  TempDirectory folder;
  folder.WriteFilesHoldingTheirNames({".profile.txt"});
  for (const auto& arguments : std::vector<std::vector<std::string>>{{"--hidden", "--dialog-rules", "--prefix", "x_"},
                                                                     {"--dialog-rules", "--prefix", "x_", "--hidden"}}) {
    const ProcessResult result = Tesmar(folder, arguments);
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              "tesmar: --hidden and --dialog-rules cannot be used together: the dialog's rules take hidden entries\n"
              "Try 'tesmar --help' for more information.\n");
  }
  // The hidden file is untouched after both runs, so the error comes before any rename.
  EXPECT_EQ(folder.Snapshot(), (Snapshot{{".profile.txt", ".profile.txt"}}));
}

TEST(TesmarNameRules, VerboseSaysAHiddenEntryIsLeftAlone) {
  TempDirectory folder;
  folder.WriteFilesHoldingTheirNames({".config.json", "a.txt", "b.md"});
  // a.txt is renamed and gets no verbose line. The hidden entry and the entry with another
  // extension each get a reason.
  ProcessResult result = Tesmar(folder, {"-v", "--ext", "txt", "--prefix", "x_"});
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(SortedLines(result.err), (std::vector<std::string>{"tesmar: left '.config.json' as it is: a hidden entry",
                                                               "tesmar: left 'b.md' as it is: another extension"}));
  // This run works on the folder as the first run left it. The JSON record for the kept hidden
  // entry carries status "kept" and reason "hidden".
  result = Tesmar(folder, {"-v", "--json", "-n", "--suffix", "_1"});
  EXPECT_NE(result.out.find(R"({"old":".config.json","status":"kept","reason":"hidden"})"), std::string::npos)
      << result.out;
}

TEST(TesmarNameRules, PatternsNumbersAndUnicodeCaseFollowTheSplit) {
  const RulesCase cases[] = {
      {"a pattern sees the untrimmed base name", {"trail .txt"}, {"--regex", "--find", " $", "--replace", "_"},
       {{"trail_.txt", "trail .txt"}}},
      {"a pattern sees all of a name without an extension", {"Makefile", "ab"}, {"--regex", "--find", "^(.)", "--replace", "[$1]"},
       {{"[M]akefile", "Makefile"}, {"[a]b", "ab"}}},
      {"no empty match before a byte that is not UTF-8", {"\xFF" "a.txt", "b.txt"},
       {"--regex", "--find", "^", "--replace", "new_"},
       {{"\xFF" "a.txt", "\xFF" "a.txt"}, {"new_b.txt", "b.txt"}}},
      {"empty matches step over a CR and an LF as one where both make a newline", {"a\r\nb.txt"},
       {"--regex", "--find", "(*CRLF)x*", "--replace", "-"},
       {{"-a-\r\n-b-.txt", "a\r\nb.txt"}}},
      {"a hidden entry is not numbered in a whole folder",
       {".a.txt", "b.txt", "c"},
       {"--number", "--prefix", "{n}_"},
       {{".a.txt", ".a.txt"}, {"1_b.txt", "b.txt"}, {"2_c", "c"}}},
      {"numbers count the hidden ones with --hidden",
       {".a.txt", "b.txt", "c"},
       {"--hidden", "--number", "--prefix", "{n}_"},
       {{"1_.a.txt", ".a.txt"}, {"2_b.txt", "b.txt"}, {"3_c", "c"}}},
      {"Unicode case leaves a name without an extension alone in the extension",
       {"\xC3\xA9t\xC3\xA9", "x.\xC3\xA9"},
       {"--unicode-case", "--case", "upper-ext"},
       {{"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"}, {"x.\xC3\x89", "x.\xC3\xA9"}}},
      {"and changes all of it in the name",
       {"\xC3\xA9t\xC3\xA9"},
       {"--unicode-case", "--case", "upper-name"},
       {{"\xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9"}}},
  };
  for (const RulesCase& c : cases) ExpectFolderRun(c);
}

}  // namespace
