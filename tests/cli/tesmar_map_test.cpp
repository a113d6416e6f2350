// tesmar --map: renames from pairs of old and new names, run as a process
// on real temporary folders.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "process.h"
#include "temp_directory.h"
#include "tesmar_process.h"

namespace {

using tesmar::testing::ProcessResult;
using tesmar::testing::RunProcess;
using tesmar::testing::SnapshotOf;
using tesmar::testing::TempDirectory;
using Snapshot = std::map<std::string, std::string>;

// The program every case runs; each run goes through MapRun::Tesmar, except the standard input
// test, which finds the program by its folder on PATH.
const std::string kTesmar = TESMAR_PROGRAM;

// A folder of files with contents of their own, and a subfolder.
void FillFolder(const TempDirectory& folder) {
  // Each file holds its own name without the extension, so a snapshot shows which entry ended up
  // under which name, even after a swap.
  folder.WriteFile("a.txt", "a");
  folder.WriteFile("b.txt", "b");
  folder.WriteFile("keep.txt", "keep");
  // The subfolder must exist before its two files can be written into it.
  folder.MakeDirectory("sub");
  folder.WriteFile("sub/c.txt", "c");
  folder.WriteFile("sub/d.txt", "d");
}

// FillFolder's top level as Snapshot reports it, with the subfolder given as "/"; every case that
// renames nothing at this level expects this map.
const Snapshot kTop = {{"a.txt", "a"}, {"b.txt", "b"}, {"keep.txt", "keep"}, {"sub", "/"}};
// FillFolder's subfolder; cases whose pairs leave sub alone expect it unchanged.
const Snapshot kSub = {{"c.txt", "c"}, {"d.txt", "d"}};

// tesmar in folder, with a journal folder of its own, and the pairs in a
// file of another folder.
class MapRun {
 public:
  // Each MapRun starts from the same five entries, so cases never see each other's renames.
  MapRun() { FillFolder(folder); }

  // The pairs file lives in elsewhere, never in folder, so it is not one of the entries the run
  // could see or rename; arguments are taken by value so the placeholder can be replaced in place.
  ProcessResult Run(const std::string& pairs, std::vector<std::string> arguments) const {
    const std::filesystem::path file = elsewhere.path() / "pairs";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before tesmar reads it; binary mode keeps the bytes under test, such as CR, NUL and
    // TAB, as written.
    std::ofstream(file, std::ios::binary) << pairs;
    for (std::string& argument : arguments) {
      // Only an argument equal to "PAIRS" as a whole is replaced, so {"--map", "PAIRS"} becomes
      // {"--map", "<elsewhere>/pairs"}; "--files-from PAIRS" gets the same path.
      if (argument == "PAIRS") argument = file.string();
    }
    return Tesmar(arguments);
  }

  ProcessResult Tesmar(const std::vector<std::string>& arguments) const {
    // XDG_STATE_HOME points at this MapRun's own state folder, so the journal that --undo and
    // --redo read holds only this MapRun's runs.
    return RunProcess(kTesmar, arguments, folder.path().string(), {"XDG_STATE_HOME=" + state.path().string()});
  }

  // The folder tesmar works in; the pairs' paths, such as sub/c.txt, are relative to it.
  TempDirectory folder;
  TempDirectory elsewhere;
  // Kept for the whole MapRun, so a later --undo or --redo through Tesmar reads the journal of the
  // earlier Run.
  TempDirectory state;
};

struct MapCase {
  const char* what;
  std::string pairs;
  std::vector<std::string> arguments;
  // The whole of standard output, compared exactly.
  std::string out;
  Snapshot top;
  // An empty map makes the test skip the subfolder check, as in the case where sub itself is
  // renamed to sub2.
  Snapshot sub;
};

TEST(TesmarMap, EachEntryGetsTheNewNameOfItsPairInItsOwnFolder) {
  // In the TAB case the new name keeps its real TAB on disk, while the rename line shows it as
  // \x09; the pairs split only at the first TAB, so " new\tname " is taken whole as the new name.
  const std::vector<MapCase> cases = {
      {"two pairs here",
       "a.txt\tfirst.txt\nb.txt\tsecond.txt\n",
       {"--map", "PAIRS"},
       "renamed  a.txt -> first.txt\nrenamed  b.txt -> second.txt\n",
       {{"first.txt", "a"}, {"second.txt", "b"}, {"keep.txt", "keep"}, {"sub", "/"}},
       kSub},
      {"pairs in a subfolder and here, the last line without its line feed",
       "sub/c.txt\tC.txt\n./a.txt\tA.txt\nsub//d.txt\tD.txt",
       {"--map", "PAIRS"},
       // Folder by folder, in the order the pairs first name them.
       "renamed  sub/c.txt -> sub/C.txt\nrenamed  sub/d.txt -> sub/D.txt\nrenamed  ./a.txt -> ./A.txt\n",
       {{"A.txt", "a"}, {"b.txt", "b"}, {"keep.txt", "keep"}, {"sub", "/"}},
       {{"C.txt", "c"}, {"D.txt", "d"}}},
      {"split at the first TAB: the new name holds the second, and spaces stay",
       "a.txt\t new\tname \n",
       {"--map", "PAIRS"},
       "renamed  a.txt ->  new\\x09name \n",
       {{" new\tname ", "a"}, {"b.txt", "b"}, {"keep.txt", "keep"}, {"sub", "/"}},
       kSub},
      {"a folder renamed by its path with a slash",
       "sub/\tsub2\n",
       {"--map", "PAIRS"},
       "renamed  sub -> sub2\n",
       {{"a.txt", "a"}, {"b.txt", "b"}, {"keep.txt", "keep"}, {"sub2", "/"}},
       {}},
      {"paths from -C",
       "c.txt\tC.txt\n",
       {"-C", "sub", "--map", "PAIRS"},
       "renamed  c.txt -> C.txt\n",
       kTop,
       {{"C.txt", "c"}, {"d.txt", "d"}}},
      {"a pair that keeps its name, and one that renames",
       "a.txt\ta.txt\nb.txt\tB.txt\n",
       {"--map", "PAIRS"},
       "renamed  b.txt -> B.txt\n",
       {{"a.txt", "a"}, {"B.txt", "b"}, {"keep.txt", "keep"}, {"sub", "/"}},
       kSub},
      {"a dry run shows the plan and renames nothing",
       "a.txt\tfirst.txt\nsub/c.txt\tC.txt\n",
       {"-n", "--map", "PAIRS"},
       "would rename  a.txt -> first.txt\nwould rename  sub/c.txt -> sub/C.txt\n",
       kTop,
       kSub},
      {"-q prints no rename line",
       "a.txt\tfirst.txt\n",
       {"-q", "--map", "PAIRS"},
       "",
       {{"first.txt", "a"}, {"b.txt", "b"}, {"keep.txt", "keep"}, {"sub", "/"}},
       kSub},
      {"--on-conflict=skip leaves alone a pair whose new name stays",
       "a.txt\tkeep.txt\nb.txt\tB.txt\n",
       {"--on-conflict=skip", "--map", "PAIRS"},
       "renamed  b.txt -> B.txt\n",
       {{"a.txt", "a"}, {"B.txt", "b"}, {"keep.txt", "keep"}, {"sub", "/"}},
       kSub},
      {"--on-conflict=unique numbers it apart",
       "a.txt\tkeep.txt\n",
       {"--on-conflict=unique", "--map", "PAIRS"},
       "renamed  a.txt -> keep_2.txt\n",
       {{"keep_2.txt", "a"}, {"b.txt", "b"}, {"keep.txt", "keep"}, {"sub", "/"}},
       kSub},
      {"no journal",
       "a.txt\tfirst.txt\n",
       {"--no-journal", "--map", "PAIRS"},
       "renamed  a.txt -> first.txt\n",
       {{"first.txt", "a"}, {"b.txt", "b"}, {"keep.txt", "keep"}, {"sub", "/"}},
       kSub},
  };
  // Each case builds its own MapRun, so it starts from FillFolder's entries and an empty journal.
  for (const MapCase& test : cases) {
    SCOPED_TRACE(test.what);
    const MapRun run;
    const ProcessResult result = run.Run(test.pairs, test.arguments);
    // Standard error is printed on failure, so a refused case shows tesmar's reason.
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.out, test.out);
    // The whole top level is compared, so an entry renamed that should not be, or left behind,
    // fails the case.
    EXPECT_EQ(run.folder.Snapshot(), test.top);
    // Skipped for an empty map, because after the sub/ to sub2 rename there is no sub to snapshot.
    if (!test.sub.empty()) {
      EXPECT_EQ(SnapshotOf(run.folder.path() / "sub"), test.sub);
    }
  }
}

// Here no name is a line, so names may hold line feeds and TABs, which the TAB-and-line-feed
// format cannot carry.
TEST(TesmarMap, PairsEndedByNulCarryNewlinesTabsAndBytesThatAreNotUtf8) {
  const MapRun run;
  run.folder.WriteFile("line\nbreak", "n");
  run.folder.WriteFile(std::string("tab\there"), "t");
  run.folder.WriteFile("latin\xE9", "l");
  // A std::string of one zero byte: joined with +, it stays inside the pairs, whereas a NUL inside
  // a string literal would end that literal where it is used as a C string.
  const std::string nul(1, '\0');
  // The last new name without its NUL.
  const std::string pairs = "line\nbreak" + nul + "one\nline" + nul + "tab\there" + nul + "\xFF\xFE" + nul +
                            "latin\xE9" + nul + "caf\xC3\xA9";
  // -0 reads the file as NUL-ended names, old and new by turns; --json makes the summary checkable
  // below.
  const ProcessResult result = run.Run(pairs, {"-0", "--json", "--map", "PAIRS"});
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  // Starting from kTop states that the entries no pair names, and the subfolder, are left as they
  // were.
  Snapshot expected = kTop;
  // Each new name holds the contents of the old entry it replaced: n, t and l.
  expected["one\nline"] = "n";
  expected["\xFF\xFE"] = "t";
  expected["caf\xC3\xA9"] = "l";
  EXPECT_EQ(run.folder.Snapshot(), expected);
  // Only this stretch of the summary is matched; 3 planned and 3 renamed are the three pairs.
  EXPECT_NE(result.out.find(R"("status":"summary","dry_run":false,"planned":3,"renamed":3)"), std::string::npos)
      << result.out;
}

// A line or pair that is not one, an entry named twice, or an option that
// --map does not take: exit 2, each line named, nothing renamed.
struct BadMapCase {
  const char* what;
  std::string pairs;
  std::vector<std::string> arguments;
  // 2 for a file of pairs that is malformed and for usage errors, 3 for an entry that is not
  // there, 4 for a conflict of the plan, as the cases here use them.
  int status;
  std::string err;  // the whole of standard error, PAIRS for the file's path
};

// Holds only for runs that add no file to folder, since both levels must equal FillFolder's
// snapshots exactly.
void ExpectNothingRenamed(const MapRun& run) {
  EXPECT_EQ(run.folder.Snapshot(), kTop);
  EXPECT_EQ(SnapshotOf(run.folder.path() / "sub"), kSub);
}

std::string WithPath(std::string text, const std::string& path) {
  for (std::size_t at; (at = text.find("PAIRS")) != std::string::npos;) text.replace(at, 5, path);
  return text;
}

// Expected after usage errors, exit 2, but not after an entry that is not there or a conflict.
const char* const kTryHelp = "Try 'tesmar --help' for more information.\n";

TEST(TesmarMap, AMalformedLineOrAnEntryNamedTwiceRenamesNothingAndNamesItsLines) {
  const std::vector<BadMapCase> cases = {
      {"no TAB",
       "a.txt\tA.txt\nb.txt B.txt\n",
       {"--map", "PAIRS"},
       2,
       "tesmar: --map 'PAIRS', line 2: no TAB between the old name and the new\n"},
      {"a carriage return before the line feed, on every line",
       "a.txt\tA.txt\r\nb.txt\tB.txt\r\n",
       {"--map", "PAIRS"},
       2,
       "tesmar: --map 'PAIRS', line 1: a carriage return ends it: save the file with line feeds alone\n"
       "tesmar: --map 'PAIRS', line 2: a carriage return ends it: save the file with line feeds alone\n"},
      {"a byte order mark",
       "\xEF\xBB\xBF" "a.txt\tA.txt\n",
       {"--map", "PAIRS"},
       2,
       "tesmar: --map 'PAIRS', line 1: it starts with a byte order mark: save the file without one\n"},
      {"an empty old name and an empty new name",
       "\tA.txt\nb.txt\t\n",
       {"--map", "PAIRS"},
       2,
       "tesmar: --map 'PAIRS', line 1: no old name\ntesmar: --map 'PAIRS', line 2: no new name\n"},
      {"an empty line",
       "a.txt\tA.txt\n\nb.txt\tB.txt\n",
       {"--map", "PAIRS"},
       2,
       "tesmar: --map 'PAIRS', line 2: no TAB between the old name and the new\n"},
      {"a new name with a slash",
       "a.txt\tsub/a.txt\n",
       {"--map", "PAIRS"},
       2,
       "tesmar: --map 'PAIRS', line 1: the new name 'sub/a.txt' holds '/': a new name is a name in its entry's "
       "directory\n"},
      {"a NUL byte in a line",
       std::string("a.txt\tA\0.txt\n", 13),
       {"--map", "PAIRS"},
       2,
       "tesmar: --map 'PAIRS', line 1: it holds a NUL byte, which no name can hold (-0 reads pairs that end with "
       "NUL)\n"},
      {"an old name that names no entry",
       ".\tA.txt\n",
       {"--map", "PAIRS"},
       2,
       "tesmar: --map 'PAIRS', line 1: '.' names no entry that can be renamed (it ends in '.')\n"},
      {"pairs ended by NUL: an old name without its new one",
       std::string("a.txt\0A.txt\0b.txt\0", 18),
       {"-0", "--map", "PAIRS"},
       2,
       "tesmar: --map 'PAIRS', pair 2: no new name\n"},
      {"pairs ended by NUL: an empty new name",
       std::string("a.txt\0\0", 7),
       {"-0", "--map", "PAIRS"},
       2,
       "tesmar: --map 'PAIRS', pair 1: no new name\n"},
      {"the same path twice",
       "a.txt\tA.txt\nb.txt\tB.txt\na.txt\tZ.txt\n",
       {"--map", "PAIRS"},
       2,
       "tesmar: --map 'PAIRS': 'a.txt' (line 1) and 'a.txt' (line 3) name the same entry\n"},
      {"one entry by two paths",
       "sub/../a.txt\tA.txt\n./a.txt\tZ.txt\n",
       {"--map", "PAIRS"},
       2,
       "tesmar: --map 'PAIRS': 'sub/../a.txt' (line 1) and './a.txt' (line 2) name the same entry\n"},
      {"one entry by two paths, pairs ended by NUL",
       std::string("sub/c.txt\0C\0./sub/c.txt\0D\0", 26),
       {"-0", "--map", "PAIRS"},
       2,
       "tesmar: --map 'PAIRS': 'sub/c.txt' (pair 1) and './sub/c.txt' (pair 2) name the same entry\n"},
  };
  // A fresh MapRun per case, so the pairs file path differs every time and WithPath must be given
  // it.
  for (const BadMapCase& test : cases) {
    SCOPED_TRACE(test.what);
    const MapRun run;
    const ProcessResult result = run.Run(test.pairs, test.arguments);
    // Errors in the pairs are found before any rename, so standard output stays empty.
    EXPECT_EQ(result.exitStatus, test.status);
    EXPECT_EQ(result.out, "");
    // The expected message names the file by the path Run wrote, then ends with the help line.
    EXPECT_EQ(result.err, WithPath(test.err, (run.elsewhere.path() / "pairs").string()) + kTryHelp);
    ExpectNothingRenamed(run);
  }
}

// An entry that is not there stops the run with status 3 before any rename, even for pairs listed
// before it.
TEST(TesmarMap, AnEntryThatIsNotThereRenamesNothingAndIsNamed) {
  const std::vector<BadMapCase> cases = {
      {"an entry here",
       "a.txt\tA.txt\nnone.txt\tN.txt\n",
       {"--map", "PAIRS"},
       3,
       "tesmar: cannot find 'none.txt': No such file or directory\n"
       "tesmar: an entry named by the pairs of --map is not there; nothing was renamed\n"},
      {"an entry in a subfolder",
       "sub/none.txt\tN.txt\na.txt\tA.txt\n",
       {"--map", "PAIRS"},
       3,
       "tesmar: cannot find 'sub/none.txt': No such file or directory\n"
       "tesmar: an entry named by the pairs of --map is not there; nothing was renamed\n"},
      {"a folder that is not there",
       "a.txt\tA.txt\nalbum/x.jpg\tX.jpg\n",
       {"--map", "PAIRS"},
       3,
       "tesmar: cannot enter the directory 'album': No such file or directory\n"},
  };
  for (const BadMapCase& test : cases) {
    SCOPED_TRACE(test.what);
    const MapRun run;
    const ProcessResult result = run.Run(test.pairs, test.arguments);
    EXPECT_EQ(result.exitStatus, test.status);
    EXPECT_EQ(result.out, "");
    // Compared as written, without WithPath, because these messages name the entry and not the
    // file of pairs.
    EXPECT_EQ(result.err, test.err);
    ExpectNothingRenamed(run);
  }
}

TEST(TesmarMap, AFileOfPairsThatCannotBeReadRenamesNothing) {
  const MapRun run;
  // One path that does not exist and one that is a folder; both are in elsewhere, outside the
  // folder tesmar works in.
  for (const auto& [path, reason] : std::vector<std::pair<std::string, std::string>>{
           {(run.elsewhere.path() / "none").string(), "No such file or directory"},
           {run.elsewhere.path().string(), "Is a directory"}}) {
    // Tesmar is called directly because Run would write a pairs file and replace the placeholder,
    // which neither case uses.
    const ProcessResult result = run.Tesmar({"--map", path});
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_EQ(result.err, "tesmar: cannot read the pairs of --map '" + path + "': " + reason + "\n");
  }
  // Checked once after both runs, since they share one MapRun.
  ExpectNothingRenamed(run);
}

// New names that the plan's check refuses: exit 4, nothing renamed.
TEST(TesmarMap, NewNamesThatCannotBeTakenAreConflictsOfThePlan) {
  // Each refusal is one conflict line per pair involved, then a count; the last case leaves err
  // empty, so its message is not compared.
  const std::vector<BadMapCase> cases = {
      {"a name that stays",
       "a.txt\tkeep.txt\n",
       {"--map", "PAIRS"},
       4,
       "tesmar: 'a.txt' -> 'keep.txt': the new name is taken by an entry that is not renamed\n"
       "tesmar: 1 conflict; nothing was renamed\n"},
      {"two entries, one new name",
       "a.txt\tsame.txt\nb.txt\tsame.txt\n",
       {"--map", "PAIRS"},
       4,
       "tesmar: 'a.txt' -> 'same.txt': another entry gets the same new name\n"
       "tesmar: 'b.txt' -> 'same.txt': another entry gets the same new name\n"
       "tesmar: 2 conflicts; nothing was renamed\n"},
      {"'..' as a new name",
       "a.txt\t..\n",
       {"--map", "PAIRS"},
       4,
       "tesmar: 'a.txt' -> '..': the new name cannot name an entry in this directory\n"
       "tesmar: 1 conflict; nothing was renamed\n"},
      {"a new name longer than any name",
       "a.txt\t" + std::string(300, 'x') + "\n",
       {"--map", "PAIRS"},
       4,
       ""},
  };
  for (const BadMapCase& test : cases) {
    SCOPED_TRACE(test.what);
    const MapRun run;
    const ProcessResult result = run.Run(test.pairs, test.arguments);
    // Standard error is shown on failure, since the last case does not compare it.
    EXPECT_EQ(result.exitStatus, test.status) << result.err;
    EXPECT_EQ(result.out, "");
    // Only the 300-byte name skips this comparison; its status and the unchanged folders are still
    // checked.
    if (!test.err.empty()) {
      EXPECT_EQ(result.err, test.err);
    }
    ExpectNothingRenamed(run);
  }
}

TEST(TesmarMap, OptionsThatMakeNamesOperandsAndFilesFromAreUsageErrorsBesideIt) {
  struct UsageCase {
    std::vector<std::string> arguments;
    std::string err;  // the first line of standard error
  };
  // Every option in the first list, --if-missing included, shares this wording after its own name.
  const std::string kNotWith = " cannot be used with --map: its pairs alone give the entries and their new names";
  const std::vector<UsageCase> cases = {
      {{"--prefix", "x_"}, "--prefix" + kNotWith},
      {{"--suffix", ""}, "--suffix" + kNotWith},
      {{"--find", "a", "--replace", "b"}, "--find" + kNotWith},
      {{"--replace", ""}, "--replace" + kNotWith},
      {{"--ext", "txt"}, "--ext" + kNotWith},
      {{"--case", "none"}, "--case" + kNotWith},
      {{"--replace-in-ext"}, "--replace-in-ext" + kNotWith},
      {{"--regex"}, "--regex" + kNotWith},
      {{"--number"}, "--number" + kNotWith},
      {{"--sort", "name"}, "--sort" + kNotWith},
      {{"--reverse"}, "--reverse" + kNotWith},
      {{"--unicode-case"}, "--unicode-case" + kNotWith},
      {{"--translit", "Latin-ASCII"}, "--translit" + kNotWith},
      {{"--hidden"}, "--hidden" + kNotWith},
      {{"--dialog-rules"}, "--dialog-rules" + kNotWith},
      {{"--if-missing=keep"}, "--if-missing" + kNotWith},
      {{"a.txt"}, "--map takes no ENTRY operand: its pairs name the entries"},
      {{"--files-from", "PAIRS"}, "--files-from cannot be used with --map"},
      {{"--undo"}, "--undo cannot be used with --map"},
      {{"--history"}, "--history cannot be used with --map"},
  };
  for (const UsageCase& test : cases) {
    // --map PAIRS comes first, so arguments[2] is the option under test and names the trace.
    std::vector<std::string> arguments = {"--map", "PAIRS"};
    arguments.insert(arguments.end(), test.arguments.begin(), test.arguments.end());
    SCOPED_TRACE(arguments[2]);
    const MapRun run;
    // These pairs are valid, so the refusal can come only from the added option.
    const ProcessResult result = run.Run("a.txt\tA.txt\n", arguments);
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_EQ(result.err, "tesmar: " + test.err + "\n" + kTryHelp);
    ExpectNothingRenamed(run);
  }
  // One MapRun serves both runs below, since neither writes a pairs file or renames.
  const MapRun run;
  for (const auto& [arguments, err] :
       std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"--map", "-", "--files-from", "-"}, "--map - and --files-from - cannot both read standard input"},
           {{"--map", ""}, "--map needs the name of a file ('-' reads standard input)"}}) {
    // Run is not used, so "-" and "" reach tesmar as given.
    const ProcessResult result = run.Tesmar(arguments);
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_EQ(result.err, "tesmar: " + err + "\n" + kTryHelp);
  }
  // Also shows that refused runs leave FillFolder's entries as they were.
  ExpectNothingRenamed(run);
}

TEST(TesmarMap, PairsComeFromStandardInput) {
  const MapRun run;
  // The program's own folder comes first on PATH, so the shell's "tesmar" is the program under
  // test.
  const std::string path = std::filesystem::path(kTesmar).parent_path().string() + ":/usr/bin:/bin";
  // env sets PATH and the journal folder; the shell pipes printf's pairs into "--map -".
  const ProcessResult result =
      RunProcess("/usr/bin/env",
                 {"PATH=" + path, "XDG_STATE_HOME=" + run.state.path().string(), "/bin/sh", "-c",
                  "printf 'a.txt\\tA.txt\\nsub/c.txt\\tC.txt\\n' | tesmar --map -"},
                 run.folder.path().string());
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  // Rename lines follow the order of the pairs; a.txt is at the top level, so it comes first.
  EXPECT_EQ(result.out, "renamed  a.txt -> A.txt\nrenamed  sub/c.txt -> sub/C.txt\n");
  EXPECT_EQ(run.folder.Snapshot(), (Snapshot{{"A.txt", "a"}, {"b.txt", "b"}, {"keep.txt", "keep"}, {"sub", "/"}}));
}

TEST(TesmarMap, TheJsonRecordsAreThoseOfAnyRun) {
  const MapRun run;
  const ProcessResult result = run.Run("a.txt\tA.txt\nsub/c.txt\tC.txt\n", {"--json", "--map", "PAIRS"});
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  std::vector<nlohmann::json> records;
  // One JSON record per line of output; records are then looked up by value, so their order is not
  // checked.
  for (const std::string& line : tesmar::testing::SortedLines(result.out)) records.push_back(nlohmann::json::parse(line));
  // Two rename records and the summary.
  ASSERT_EQ(records.size(), 3U) << result.out;
  const std::vector<nlohmann::json> expected = {
      {{"old", "a.txt"}, {"new", "A.txt"}, {"status", "renamed"}},
      {{"old", "sub/c.txt"}, {"new", "sub/C.txt"}, {"status", "renamed"}},
      {{"status", "summary"}, {"dry_run", false}, {"planned", 2}, {"renamed", 2}, {"conflicts", 0}, {"exit", 0}},
  };
  for (const nlohmann::json& record : expected) {
    // nlohmann::json compares objects key by key, so a record with an extra or missing field does
    // not match.
    EXPECT_NE(std::find(records.begin(), records.end(), record), records.end()) << record.dump();
  }

  // A MapRun of its own, so the second run starts from fresh folders and a fresh journal.
  const MapRun missing;
  const ProcessResult refused = missing.Run("none.txt\tN.txt\n", {"--json", "--map", "PAIRS"});
  EXPECT_EQ(refused.exitStatus, 3);
  // Compared whole: the error record comes before the summary, and planned is 0 because the run
  // stops before it plans.
  EXPECT_EQ(refused.out,
            "{\"status\":\"error\",\"code\":\"no-such-entry\",\"message\":\"cannot find 'none.txt': No such file or "
            "directory\"}\n"
            "{\"status\":\"summary\",\"dry_run\":false,\"planned\":0,\"renamed\":0,\"conflicts\":0,\"exit\":3}\n");
}

TEST(TesmarMap, ARunOfPairsIsUndoneAndItsEntriesAreKnownByTheirInodes) {
  const MapRun run;
  // Three renames, two at the top level and one in sub, are recorded in this MapRun's journal.
  ASSERT_EQ(run.Run("a.txt\tA.txt\nb.txt\tB.txt\nsub/c.txt\tC.txt\n", {"--map", "PAIRS"}).exitStatus, 0);
  const ProcessResult undone = run.Tesmar({"--undo"});
  EXPECT_EQ(undone.exitStatus, 0) << undone.err;
  // The undo brings back both levels exactly as FillFolder made them.
  ExpectNothingRenamed(run);

  // The journal knows each entry by its inode: one replaced since the run
  // under its new name is left alone.
  ASSERT_EQ(run.Tesmar({"--redo"}).exitStatus, 0);
  // Removed, then written again: A.txt becomes a new file rather than the renamed one with its
  // contents changed.
  std::filesystem::remove(run.folder.path() / "A.txt");
  run.folder.WriteFile("A.txt", "another");
  const ProcessResult partly = run.Tesmar({"--undo"});
  // Status 1: the undo is made in part.
  EXPECT_EQ(partly.exitStatus, 1);
  EXPECT_NE(partly.err.find("'A.txt' -> 'a.txt': changed since the run; left alone"), std::string::npos) << partly.err;
  // b.txt and sub/c.txt return; A.txt keeps its name and its new contents.
  EXPECT_EQ(run.folder.Snapshot(), (Snapshot{{"A.txt", "another"}, {"b.txt", "b"}, {"keep.txt", "keep"}, {"sub", "/"}}));
  EXPECT_EQ(SnapshotOf(run.folder.path() / "sub"), kSub);
}

// Renames that wait on each other in a cycle go through a temporary name;
// the undo puts every name back.
TEST(TesmarMap, SwapsAndCyclesAreRenamedAndUndone) {
  struct CycleCase {
    const char* what;
    std::string pairs;
    Snapshot top;
    Snapshot sub;
  };
  // The cycle of three moves contents along a.txt to b.txt to keep.txt to a.txt, so a.txt ends
  // holding "keep". In the third case a.txt can take b.txt only once b.txt has become B.txt, while
  // the swap in sub is made apart.
  const std::vector<CycleCase> cases = {
      {"a swap of two",
       "a.txt\tb.txt\nb.txt\ta.txt\n",
       {{"a.txt", "b"}, {"b.txt", "a"}, {"keep.txt", "keep"}, {"sub", "/"}},
       kSub},
      {"a cycle of three",
       "a.txt\tb.txt\nb.txt\tkeep.txt\nkeep.txt\ta.txt\n",
       {{"a.txt", "keep"}, {"b.txt", "a"}, {"keep.txt", "b"}, {"sub", "/"}},
       kSub},
      {"a swap in a subfolder beside a chain here",
       "sub/c.txt\td.txt\nsub/d.txt\tc.txt\nb.txt\tB.txt\na.txt\tb.txt\n",
       {{"b.txt", "a"}, {"B.txt", "b"}, {"keep.txt", "keep"}, {"sub", "/"}},
       {{"c.txt", "d"}, {"d.txt", "c"}}},
  };
  for (const CycleCase& test : cases) {
    SCOPED_TRACE(test.what);
    const MapRun run;
    // Every case runs from the same FillFolder entries with only --map.
    const ProcessResult result = run.Run(test.pairs, {"--map", "PAIRS"});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(run.folder.Snapshot(), test.top);
    EXPECT_EQ(SnapshotOf(run.folder.path() / "sub"), test.sub);
    // The undo reads the journal of the run just made, through this MapRun's state folder.
    const ProcessResult undone = run.Tesmar({"--undo"});
    EXPECT_EQ(undone.exitStatus, 0) << undone.err;
    ExpectNothingRenamed(run);
  }
}

}  // namespace
