// tesmar --on-conflict over real temporary folders: entries whose new names
// clash are left alone or numbered apart, the rest renamed; every other
// conflict still refuses the plan. Each file has contents of its own, so
// that the folder afterwards shows which entry went where.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "mounts.h"
#include "numbering.h"
#include "process.h"
#include "settle_conflicts.h"
#include "temp_directory.h"
#include "tesmar_process.h"
#include "tesmar/batch_rename.h"
#include "tesmar/name_encoding.h"

namespace {

using tesmar::testing::ProcessResult;
using tesmar::testing::RunProcess;
using tesmar::testing::SnapshotOf;
using tesmar::testing::TempDirectory;
using tesmar::testing::Tesmar;
using Snapshot = std::map<std::string, std::string>;
using Lines = std::vector<std::string>;

const std::string kTesmar = TESMAR_PROGRAM;
const std::string kTaken = "the new name is taken by an entry that is not renamed";
const std::string kSame = "another entry gets the same new name";

// Writes each entry of the snapshot as a file with its own contents. A name with a slash, as in
// "p/A.JPG", needs its folder made first, as the operand-folder test does before calling this.
void Fill(const TempDirectory& folder, const Snapshot& files) {
  for (const auto& [name, contents] : files) folder.WriteFile(name, contents);
}

// The lines of text, sorted: the lines of one run follow the folder's
// listing, which no test may rely on.
Lines SortedLines(const std::string& text) {
  // std::getline drops each line feed, so a trailing line feed adds no empty line, and an empty
  // text gives no lines at all. The cases that expect {} compare against that.
  Lines lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  return lines;
}

// Takes each line of standard output as one JSON record. Any line that is not JSON, an empty one
// included, makes parse throw, which fails the test.
std::vector<nlohmann::json> Records(const std::string& out) {
  std::vector<nlohmann::json> records;
  std::istringstream stream(out);
  for (std::string line; std::getline(stream, line);) records.push_back(nlohmann::json::parse(line));
  return records;
}

// The records of one status, sorted by their old names.
std::vector<nlohmann::json> RecordsOf(const std::vector<nlohmann::json>& records, const std::string& status) {
  // The summary record is dropped here by its status, before the sort reads "old". The sort
  // compares the JSON strings byte by byte, so "a.txt" < "xa.txt" < "xxa.txt", and "X.JPG" <
  // "X.jpg" since 'J' sorts before 'j'. The JSON test indexes its results in that order.
  std::vector<nlohmann::json> chosen;
  std::copy_if(records.begin(), records.end(), std::back_inserter(chosen),
               [&](const nlohmann::json& record) { return record["status"] == status; });
  std::sort(chosen.begin(), chosen.end(),
            [](const nlohmann::json& one, const nlohmann::json& other) { return one["old"] < other["old"]; });
  return chosen;
}

// An example: LeftAlone("a.txt", "xa.txt", kTaken) gives "tesmar: 'a.txt' -> 'xa.txt': the new
// name is taken by an entry that is not renamed; left alone". Lines are compared whole, so the
// format must match the program's exactly.
std::string LeftAlone(const std::string& oldName, const std::string& newName, const std::string& reason) {
  return "tesmar: '" + oldName + "' -> '" + newName + "': " + reason + "; left alone";
}

// An example: Numbered("X.JPG", "x.jpg", kTaken, "x_3.jpg") ends "...not renamed; gets 'x_3.jpg'
// instead". The second name is the planned one and the last is the one actually given.
std::string Numbered(const std::string& oldName, const std::string& newName, const std::string& reason,
                     const std::string& numbered) {
  return "tesmar: '" + oldName + "' -> '" + newName + "': " + reason + "; gets '" + numbered + "' instead";
}

// Without a tail, this is the line printed for each conflict when the whole plan is refused with
// exit status 4.
std::string Conflicted(const std::string& oldName, const std::string& newName, const std::string& reason) {
  return "tesmar: '" + oldName + "' -> '" + newName + "': " + reason;
}

// A chain: a.txt waits on xa.txt, which waits on xxa.txt, whose new name
// xxxa.txt is an entry that is not named and stays.
const Snapshot kChain = {{"a.txt", "a"}, {"xa.txt", "xa"}, {"xxa.txt", "xxa"}, {"xxxa.txt", "xxxa"}, {"b.txt", "b"}};
const std::vector<std::string> kChainRun = {"--prefix", "x", "a.txt", "xa.txt", "xxa.txt", "b.txt"};

// Under --case lower-name: x.jpg and x_2.jpg stay, and X.JPG and X.jpg
// would take x.jpg.
const Snapshot kTakenTwice = {{"x.jpg", "kept"}, {"X.JPG", "upper"}, {"X.jpg", "mixed"}, {"x_2.jpg", "second"}};

// a.txt and b.txt swap names (a cycle), and C.TXT and c.Txt would both
// become c.txt.
const Snapshot kCycleAndClash = {{"a.txt", "a"}, {"b.txt", "b"}, {"C.TXT", "C"}, {"c.Txt", "c"}};
// The expected results show the pattern working on the base name. "a" sets group 1 and becomes
// "b", while "b" leaves it unset and becomes "a". "C" and "c" do not match, so only --case
// lower-name changes them, and both become c.txt.
const std::vector<std::string> kSwapAndLower = {"--regex", "--find", "^(a)?b?$", "--replace", "${1:+b:a}",
                                                "--case", "lower-name"};

// a.txt and b.txt swap names, and c.txt would take a.txt too.
const Snapshot kSwapAndThird = {{"a.txt", "a"}, {"b.txt", "b"}, {"c.txt", "c"}};
// Under this pattern a -> b, b -> a and c -> a. So a.txt wants b.txt, while b.txt and c.txt both
// want a.txt.
const std::vector<std::string> kSwapAndThirdRun = {"--regex", "--find", "^(a)?[bc]?$", "--replace", "${1:+b:a}"};

std::vector<std::string> With(std::vector<std::string> arguments, const std::vector<std::string>& more) {
  arguments.insert(arguments.end(), more.begin(), more.end());
  return arguments;
}

// One run of the program. status is the expected exit status, after is the whole folder
// afterwards, and out and err are the expected lines in any order.
struct ClashCase {
  const char* what;
  Snapshot before;
  std::vector<std::string> arguments;
  int status;
  Snapshot after;
  Lines out;
  Lines err;
};

// Takes the lines by value, so the case's own list stays as written.
Lines Sorted(Lines lines) {
  std::sort(lines.begin(), lines.end());
  return lines;
}

TEST(TesmarOnConflict, ClashesAreLeftAloneOrNumberedApartAndOnlyThey) {
  // Some of the cases worked through. Under kTakenTwice, X.JPG and X.jpg both lower to x.jpg,
  // which stays. x_2.jpg is taken as well, so numbering starts at 3. In the M case, M_2.txt is
  // itself renamed to m_2.txt, so m.TXT gets m_3.txt. Under refuse, the same folder gives exit 4
  // and is left unchanged.
  const std::vector<ClashCase> cases = {
      {"skip: a chain waiting on a taken name is left alone, the rest renamed",
       kChain,
       With({"--on-conflict=skip"}, kChainRun),
       0,
       {{"a.txt", "a"}, {"xa.txt", "xa"}, {"xxa.txt", "xxa"}, {"xxxa.txt", "xxxa"}, {"xb.txt", "b"}},
       {"renamed  b.txt -> xb.txt"},
       {LeftAlone("a.txt", "xa.txt", kTaken), LeftAlone("xa.txt", "xxa.txt", kTaken),
        LeftAlone("xxa.txt", "xxxa.txt", kTaken)}},
      {"skip: two entries onto one new name both stay",
       {{"Photo.JPG", "1"}, {"PHOTO.jpg", "2"}, {"notes.TXT", "3"}},
       {"--on-conflict", "skip", "--case", "lower-name"},
       0,
       {{"Photo.JPG", "1"}, {"PHOTO.jpg", "2"}, {"notes.txt", "3"}},
       {"renamed  notes.TXT -> notes.txt"},
       {LeftAlone("PHOTO.jpg", "photo.jpg", kSame), LeftAlone("Photo.JPG", "photo.jpg", kSame)}},
      {"unique: onto a name that stays, counting on past a taken x_2.jpg in natural order",
       kTakenTwice,
       {"--on-conflict=unique", "--case", "lower-name"},
       0,
       {{"x.jpg", "kept"}, {"x_2.jpg", "second"}, {"x_3.jpg", "upper"}, {"x_4.jpg", "mixed"}},
       {"renamed  X.JPG -> x_3.jpg", "renamed  X.jpg -> x_4.jpg"},
       {Numbered("X.JPG", "x.jpg", kTaken, "x_3.jpg"), Numbered("X.jpg", "x.jpg", kTaken, "x_4.jpg")}},
      {"unique: the first in natural order keeps the shared name",
       {{"a.Png", "3"}, {"A.PNG", "1"}, {"a.PNG", "2"}},
       {"--on-conflict=unique", "--case=lower-name"},
       0,
       {{"a.png", "1"}, {"a_2.png", "2"}, {"a_3.png", "3"}},
       {"renamed  A.PNG -> a.png", "renamed  a.PNG -> a_2.png", "renamed  a.Png -> a_3.png"},
       {Numbered("a.PNG", "a.png", kSame, "a_2.png"), Numbered("a.Png", "a.png", kSame, "a_3.png")}},
      {"unique: a number is not given where another rename puts its name",
       {{"m.TXT", "lower"}, {"M.txt", "upper"}, {"M_2.txt", "two"}},
       {"--on-conflict=unique", "--case=lower-name"},
       0,
       {{"m.txt", "upper"}, {"m_2.txt", "two"}, {"m_3.txt", "lower"}},
       {"renamed  M.txt -> m.txt", "renamed  M_2.txt -> m_2.txt", "renamed  m.TXT -> m_3.txt"},
       {Numbered("m.TXT", "m.txt", kSame, "m_3.txt")}},
      {"unique over a pattern that gives every entry one name: numbers in natural order",
       {{"c10.jpg", "c10"}, {"b.jpg", "b"}, {"c9.jpg", "c9"}, {"a.jpg", "a"}},
       {"--on-conflict=unique", "--regex", "--find", "^.+$", "--replace", "photo"},
       0,
       {{"photo.jpg", "a"}, {"photo_2.jpg", "b"}, {"photo_3.jpg", "c9"}, {"photo_4.jpg", "c10"}},
       {"renamed  a.jpg -> photo.jpg", "renamed  b.jpg -> photo_2.jpg", "renamed  c9.jpg -> photo_3.jpg",
        "renamed  c10.jpg -> photo_4.jpg"},
       {Numbered("b.jpg", "photo.jpg", kSame, "photo_2.jpg"), Numbered("c9.jpg", "photo.jpg", kSame, "photo_3.jpg"),
        Numbered("c10.jpg", "photo.jpg", kSame, "photo_4.jpg")}},
      {"unique: a hidden entry has no extension, so its number goes at its end",
       {{".Profile", "upper"}, {".profile", "lower"}},
       {"--on-conflict=unique", "--hidden", "--case=lower-name"},
       0,
       {{".profile", "lower"}, {".profile_2", "upper"}},
       {"renamed  .Profile -> .profile_2"},
       {Numbered(".Profile", ".profile", kTaken, ".profile_2")}},
      {"unique over numbers that meet a name that stays",
       {{"IMG_a.txt", "a"}, {"IMG_b.txt", "b"}, {"p1.txt", "one"}},
       {"--on-conflict=unique", "--number", "--regex", "--find", "^IMG_.*$", "--replace", "p{n}"},
       0,
       {{"p1.txt", "one"}, {"p1_2.txt", "a"}, {"p2.txt", "b"}},
       {"renamed  IMG_a.txt -> p1_2.txt", "renamed  IMG_b.txt -> p2.txt"},
       {Numbered("IMG_a.txt", "p1.txt", kTaken, "p1_2.txt")}},
      {"a dry run shows what would happen and renames nothing",
       kTakenTwice,
       {"-n", "--on-conflict=unique", "--case", "lower-name"},
       0,
       kTakenTwice,
       {"would rename  X.JPG -> x_3.jpg", "would rename  X.jpg -> x_4.jpg"},
       {Numbered("X.JPG", "x.jpg", kTaken, "x_3.jpg"), Numbered("X.jpg", "x.jpg", kTaken, "x_4.jpg")}},
      {"a dry run of skip previews only what is renamed",
       kChain,
       With({"--dry-run", "--on-conflict=skip"}, kChainRun),
       0,
       kChain,
       {"would rename  b.txt -> xb.txt"},
       {LeftAlone("a.txt", "xa.txt", kTaken), LeftAlone("xa.txt", "xxa.txt", kTaken),
        LeftAlone("xxa.txt", "xxxa.txt", kTaken)}},
      {"refuse is the default",
       kTakenTwice,
       {"--case", "lower-name"},
       4,
       kTakenTwice,
       {},
       {"tesmar: 2 conflicts; nothing was renamed", Conflicted("X.JPG", "x.jpg", kTaken),
        Conflicted("X.jpg", "x.jpg", kTaken)}},
      {"skip: the clash is left alone and the swap beside it is made",
       kCycleAndClash,
       With({"--on-conflict=skip"}, kSwapAndLower),
       0,
       {{"a.txt", "b"}, {"b.txt", "a"}, {"C.TXT", "C"}, {"c.Txt", "c"}},
       {"renamed  a.txt -> b.txt", "renamed  b.txt -> a.txt"},
       {LeftAlone("C.TXT", "c.txt", kSame), LeftAlone("c.Txt", "c.txt", kSame)}},
      {"unique: the clash is numbered apart and the swap beside it is made",
       kCycleAndClash,
       With({"--on-conflict=unique"}, kSwapAndLower),
       0,
       {{"a.txt", "b"}, {"b.txt", "a"}, {"c.txt", "C"}, {"c_2.txt", "c"}},
       {"renamed  C.TXT -> c.txt", "renamed  a.txt -> b.txt", "renamed  b.txt -> a.txt", "renamed  c.Txt -> c_2.txt"},
       {Numbered("c.Txt", "c.txt", kSame, "c_2.txt")}},
      {"skip: a cycle through an entry left alone is no cycle: its members wait on a name that stays",
       kSwapAndThird,
       With({"--on-conflict=skip"}, kSwapAndThirdRun),
       0,
       kSwapAndThird,
       {"Nothing to rename."},
       {LeftAlone("a.txt", "b.txt", kTaken), LeftAlone("b.txt", "a.txt", kSame), LeftAlone("c.txt", "a.txt", kSame)}},
      {"unique: the same cycle stays one when b.txt keeps the shared name, and is made",
       kSwapAndThird,
       With({"--on-conflict=unique"}, kSwapAndThirdRun),
       0,
       {{"a.txt", "b"}, {"a_2.txt", "c"}, {"b.txt", "a"}},
       {"renamed  a.txt -> b.txt", "renamed  b.txt -> a.txt", "renamed  c.txt -> a_2.txt"},
       {Numbered("c.txt", "a.txt", kSame, "a_2.txt")}},
      {"a name that cannot be a name still refuses the plan",
       {{"a.txt", "a"}, {"C.TXT", "C"}, {"c.Txt", "c"}},
       {"--on-conflict=unique", "--find", "a", "--replace", "/", "--case", "lower-name"},
       4,
       {{"a.txt", "a"}, {"C.TXT", "C"}, {"c.Txt", "c"}},
       {},
       {"tesmar: 3 conflicts; nothing was renamed", Conflicted("C.TXT", "c.txt", kSame),
        Conflicted("a.txt", "/.txt", "the new name cannot name an entry in this directory"),
        Conflicted("c.Txt", "c.txt", kSame)}},
  };
  // Each case gets a fresh folder, so no case sees another's files.
  for (const ClashCase& c : cases) {
    SCOPED_TRACE(c.what);
    const TempDirectory folder;
    Fill(folder, c.before);
    // --no-journal goes first so that no run here leaves anything to undo; the journal test shows
    // that a run without it can be undone.
    const ProcessResult result = Tesmar(folder, With({"--no-journal"}, c.arguments));
    // The error text is printed when the status differs, so a failure shows the program's own
    // complaint.
    EXPECT_EQ(result.exitStatus, c.status) << result.err;
    EXPECT_EQ(folder.Snapshot(), c.after);
    // Both sides are sorted, since the program's lines follow the folder's listing.
    EXPECT_EQ(SortedLines(result.out), Sorted(c.out));
    EXPECT_EQ(SortedLines(result.err), Sorted(c.err));
  }
}

TEST(TesmarOnConflict, NotAnActionOrBesideAnUndoIsBadUsage) {
  const TempDirectory folder;
  folder.WriteFile("a.txt", "a");
  // A usage error exits with status 2, and the message is followed by the help hint.
  const ProcessResult unknown = Tesmar(folder, {"--on-conflict=rename", "--prefix", "x_"});
  EXPECT_EQ(unknown.exitStatus, 2);
  EXPECT_EQ(unknown.err,
            "tesmar: unknown conflict action 'rename' (refuse, skip or unique)\n"
            "Try 'tesmar --help' for more information.\n");
  // Values are taken as typed.
  EXPECT_EQ(Tesmar(folder, {"--on-conflict=Skip", "--prefix", "x_"}).exitStatus, 2);
  // Each journal command is refused beside --on-conflict. Only the sentence naming the command is
  // looked for in the error text.
  for (const char* command : {"--undo", "--redo", "--history"}) {
    const ProcessResult journal = Tesmar(folder, {command, "--on-conflict=skip"});
    EXPECT_EQ(journal.exitStatus, 2) << command;
    EXPECT_NE(journal.err.find(std::string(command) + " cannot be used with --on-conflict"), std::string::npos);
  }
  // None of the runs above renamed anything.
  EXPECT_EQ(folder.Snapshot(), (Snapshot{{"a.txt", "a"}}));
}

TEST(TesmarOnConflict, JsonSaysWhichEntriesWereSkippedAndWhichNumberWasAdded) {
  {
    const TempDirectory folder;
    Fill(folder, kChain);
    // The same chain as in the first case, this time reported as JSON records on standard output.
    const ProcessResult result = Tesmar(folder, With({"--no-journal", "--json", "--on-conflict=skip"}, kChainRun));
    EXPECT_EQ(result.exitStatus, 0) << result.out;
    const std::vector<nlohmann::json> records = Records(result.out);
    const std::vector<nlohmann::json> conflicts = RecordsOf(records, "conflict");
    // ASSERT stops the test here, before the loop below indexes past the end of a short result.
    ASSERT_EQ(conflicts.size(), 3u) << result.out;
    // This list is in the byte order that RecordsOf sorts by.
    const std::vector<std::pair<std::string, std::string>> skipped = {
        {"a.txt", "xa.txt"}, {"xa.txt", "xxa.txt"}, {"xxa.txt", "xxxa.txt"}};
    for (std::size_t i = 0; i < skipped.size(); ++i) {
      EXPECT_EQ(conflicts[i]["old"], skipped[i].first);
      EXPECT_EQ(conflicts[i]["new"], skipped[i].second);
      EXPECT_EQ(conflicts[i]["code"], "name-taken");
      EXPECT_EQ(conflicts[i]["skipped"], true);
      // An entry left alone carries "skipped": true and no "number" field.
      EXPECT_FALSE(conflicts[i].contains("number"));
    }
    const std::vector<nlohmann::json> renamed = RecordsOf(records, "renamed");
    ASSERT_EQ(renamed.size(), 1u);
    EXPECT_EQ(renamed[0]["new"], "xb.txt");
    // planned and renamed count only b.txt. The entries left alone are not counted as conflicts of
    // the run, which is why its exit status is 0.
    EXPECT_EQ(records.back(), (nlohmann::json{{"status", "summary"}, {"dry_run", false}, {"planned", 1},
                                              {"renamed", 1}, {"conflicts", 0}, {"exit", 0}}));
  }
  {
    // A dry run under unique. Each numbered entry is reported with the number it was given and
    // appears as a "planned" record with its numbered name.
    const TempDirectory folder;
    Fill(folder, kTakenTwice);
    const ProcessResult result =
        Tesmar(folder, {"--no-journal", "--json", "-n", "--on-conflict=unique", "--case", "lower-name"});
    EXPECT_EQ(result.exitStatus, 0) << result.out;
    const std::vector<nlohmann::json> records = Records(result.out);
    const std::vector<nlohmann::json> conflicts = RecordsOf(records, "conflict");
    ASSERT_EQ(conflicts.size(), 2u) << result.out;
    EXPECT_EQ(conflicts[0]["old"], "X.JPG");
    EXPECT_EQ(conflicts[0]["new"], "x.jpg");
    EXPECT_EQ(conflicts[0]["code"], "name-taken");
    // Under unique, "skipped" is present but false, and "number" holds the number used: 3 and 4,
    // after the taken x_2.jpg.
    EXPECT_EQ(conflicts[0]["skipped"], false);
    EXPECT_EQ(conflicts[0]["number"], 3);
    EXPECT_EQ(conflicts[1]["old"], "X.jpg");
    EXPECT_EQ(conflicts[1]["number"], 4);
    const std::vector<nlohmann::json> planned = RecordsOf(records, "planned");
    ASSERT_EQ(planned.size(), 2u);
    EXPECT_EQ(planned[0]["new"], "x_3.jpg");
    EXPECT_EQ(planned[1]["new"], "x_4.jpg");
    EXPECT_EQ(records.back()["planned"], 2);
    // -n leaves the folder as it was.
    EXPECT_EQ(folder.Snapshot(), kTakenTwice);
  }
}

TEST(TesmarOnConflict, ANameMadeTooLongByItsNumberIsATooLongConflict) {
  // 255 bytes, the longest name of the folders the tests run in.
  const std::string base(251, 'x');
  // The upper-case entry lowers to base + ".jpg", which is the 255-byte name that stays. Numbering
  // it gives base + "_2.jpg", which is 257 bytes.
  const Snapshot before = {{base + ".jpg", "kept"}, {std::string(251, 'X') + ".JPG", "upper"}, {"b.TXT", "b"}};
  const TempDirectory folder;
  Fill(folder, before);
  const ProcessResult result =
      Tesmar(folder, {"--no-journal", "--json", "--on-conflict=unique", "--case", "lower-name"});
  // A too-long name is not settled by the action. It refuses the whole plan with status 4, so
  // b.TXT is not renamed either.
  EXPECT_EQ(result.exitStatus, 4) << result.out;
  const std::vector<nlohmann::json> conflicts = RecordsOf(Records(result.out), "conflict");
  ASSERT_EQ(conflicts.size(), 1u) << result.out;
  EXPECT_EQ(conflicts[0]["old"], std::string(251, 'X') + ".JPG");
  // The record's "new" is the numbered name that was too long, not the planned one.
  EXPECT_EQ(conflicts[0]["new"], base + "_2.jpg");
  EXPECT_EQ(conflicts[0]["code"], "too-long");
  EXPECT_FALSE(conflicts[0].contains("skipped"));
  EXPECT_EQ(folder.Snapshot(), before);
}

// In p, A.JPG and a.JPG both lower to a.jpg and clash. In q, A.JPG and b.JPG lower to different
// names. A clash in p is settled without touching q.
TEST(TesmarOnConflict, EachOperandFolderIsSettledOnItsOwn) {
  const TempDirectory folder;
  folder.MakeDirectory("p");
  folder.MakeDirectory("q");
  Fill(folder, {{"p/A.JPG", "p1"}, {"p/a.JPG", "p2"}, {"q/A.JPG", "q1"}, {"q/b.JPG", "q2"}});
  const std::vector<std::string> operands = {"p/A.JPG", "p/a.JPG", "q/A.JPG", "q/b.JPG"};
  {
    const ProcessResult result = Tesmar(folder, With({"--no-journal", "-n", "--on-conflict=skip", "--case",
                                                      "lower-name"}, operands));
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    // Messages name entries by their operand paths, folder included.
    EXPECT_EQ(SortedLines(result.err), (Lines{LeftAlone("p/A.JPG", "p/a.jpg", kSame),
                                              LeftAlone("p/a.JPG", "p/a.jpg", kSame)}));
    EXPECT_EQ(SortedLines(result.out), (Lines{"would rename  q/A.JPG -> q/a.jpg", "would rename  q/b.JPG -> q/b.jpg"}));
  }
  const ProcessResult result =
      Tesmar(folder, With({"--no-journal", "--on-conflict=unique", "--case", "lower-name"}, operands));
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  // A.JPG keeps p/a.jpg and only a.JPG is numbered, since 'A' sorts before 'a'.
  EXPECT_EQ(SortedLines(result.err), (Lines{Numbered("p/a.JPG", "p/a.jpg", kSame, "p/a_2.jpg")}));
  EXPECT_EQ(SnapshotOf(folder.path() / "p"), (Snapshot{{"a.jpg", "p1"}, {"a_2.jpg", "p2"}}));
  EXPECT_EQ(SnapshotOf(folder.path() / "q"), (Snapshot{{"a.jpg", "q1"}, {"b.jpg", "q2"}}));
}

// These runs keep a journal, and --undo then puts back only the entries that were actually
// renamed.
TEST(TesmarOnConflict, TheJournalHoldsOnlyWhatWasRenamedAndAnUndoPutsItBack) {
  struct Case {
    const char* what;
    Snapshot before;
    std::vector<std::string> arguments;
    Snapshot after;
    // The lines --undo prints, each a rename from the new name back to the old.
    Lines undoOut;
  };
  const std::vector<Case> cases = {
      {"skip",
       kChain,
       With({"--on-conflict=skip"}, kChainRun),
       {{"a.txt", "a"}, {"xa.txt", "xa"}, {"xxa.txt", "xxa"}, {"xxxa.txt", "xxxa"}, {"xb.txt", "b"}},
       {"renamed  xb.txt -> b.txt"}},
      {"unique",
       kTakenTwice,
       {"--on-conflict=unique", "--case", "lower-name"},
       {{"x.jpg", "kept"}, {"x_2.jpg", "second"}, {"x_3.jpg", "upper"}, {"x_4.jpg", "mixed"}},
       {"renamed  x_3.jpg -> X.JPG", "renamed  x_4.jpg -> X.jpg"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TempDirectory folder;
    Fill(folder, c.before);
    // This run has no --no-journal, so it is recorded for the --undo below.
    const ProcessResult run = Tesmar(folder, c.arguments);
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(folder.Snapshot(), c.after);
    const ProcessResult undo = Tesmar(folder, {"--undo"});
    EXPECT_EQ(undo.exitStatus, 0) << undo.err;
    EXPECT_EQ(SortedLines(undo.out), Sorted(c.undoOut));
    // After the undo the folder matches the starting snapshot, contents included.
    EXPECT_EQ(folder.Snapshot(), c.before);
  }
}

// A random folder of names drawn to collide, renamed with random options
// by the process under --on-conflict: each entry ends under its old name,
// its planned one or (unique) that name numbered; nothing is lost, and an
// entry keeps its name only where its planned name clashes.
TEST(TesmarOnConflict, RandomCollidingFoldersEndAsTheirPlansSay) {
  // The bases are chosen to run into each other. The prefix x_ turns "a" into "x_a", removing "_2"
  // turns "a_2" into "a", and the case modes fold "A" onto "a".
  const std::vector<std::string> bases = {"a", "b", "A", "B", "x_a", "X_a", "ab", "ba", "x_b", "a_2"};
  const std::vector<std::string> extensions = {".txt", ".TXT", ".md"};
  const std::vector<std::string> prefixes = {"", "x_", "X_"};
  const std::vector<std::pair<std::string, std::string>> replacements = {
      {"", ""}, {"a", "b"}, {"b", "a"}, {"x_", ""}, {"_2", ""}};
  // The index drawn below is both cast to tesmar::CaseMode and used to pick this string for the
  // process. The in-process plan and the run agree only if this order is the enum's order.
  const std::vector<std::string> caseModes = {"none", "lower-ext", "upper-ext", "lower-name", "upper-name"};
  // Returns a reference into the vector, drawn uniformly from 0 to size - 1. Every vector it is
  // given here is non-empty.
  const auto pick = [](std::mt19937& random, const auto& from) -> const auto& {
    return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(random)];
  };
  // Counts the entries left alone or numbered over all 200 runs. The last check of the test reads
  // it.
  int settled = 0;
  for (unsigned seed = 1; seed <= 100; ++seed) {
    for (const std::string action : {"skip", "unique"}) {
      SCOPED_TRACE("seed " + std::to_string(seed) + " " + action);
      // The generator is seeded inside the action loop. Skip and unique therefore see the same
      // folder and the same options for a given seed.
      std::mt19937 random(seed);
      const TempDirectory folder;
      std::vector<std::string> names;
      // Up to count names are drawn. A duplicate is dropped, so a folder can hold fewer.
      const int count = std::uniform_int_distribution<int>(2, 9)(random);
      for (int i = 0; i < count; ++i) {
        const std::string name = pick(random, bases) + pick(random, extensions);
        if (std::find(names.begin(), names.end(), name) != names.end()) continue;
        names.push_back(name);
        // Each entry's contents are unique, which lets the test find where each one ended up.
        folder.WriteFile(name, "entry " + std::to_string(i));
      }
      tesmar::RenameOptions options;
      const std::string& prefix = pick(random, prefixes);
      options.prefix = tesmar::DecodeName(prefix);
      const auto& [find, replacement] = pick(random, replacements);
      options.findText = tesmar::DecodeName(find);
      options.replacementText = tesmar::DecodeName(replacement);
      const std::size_t caseMode = std::uniform_int_distribution<std::size_t>(0, caseModes.size() - 1)(random);
      options.caseMode = static_cast<tesmar::CaseMode>(caseMode);
      // The same options are built here as are passed to the process below, so PlanRenames yields
      // the plan the program starts from.
      const Snapshot before = folder.Snapshot();

      tesmar::Listing listing;
      for (const std::string& name : names) listing.push_back(tesmar::DecodeName(name));
      std::map<std::string, std::string> planned;  // old name -> planned name
      std::multiset<std::string> plannedNames;
      // An entry that PlanRenames does not return is not in planned. The multiset counts how many
      // entries want each new name.
      for (const tesmar::PlannedRename& rename : tesmar::PlanRenames(listing, u"tesmar", options)) {
        const std::string newName = *tesmar::EncodeName(rename.newName.ToText());
        planned[*tesmar::EncodeName(rename.oldName.ToText())] = newName;
        plannedNames.insert(newName);
      }
      // Every option is passed even when it is empty, so the process sees the same options as the
      // in-process plan.
      const ProcessResult result = Tesmar(
          folder, {"--no-journal", "--on-conflict=" + action, "--prefix", prefix, "--find", find,
                   "--replace", replacement, "--case", caseModes[caseMode]});
      const Snapshot after = folder.Snapshot();
      // No plan here is refused: no name is too long, and a cycle goes
      // round by a temporary name.
      ASSERT_EQ(result.exitStatus, 0) << result.err;
      // The contents are unique, so this map ends one short for each entry that was lost or
      // overwritten.
      std::map<std::string, std::string> nameOf;  // contents -> name afterwards
      for (const auto& [name, contents] : after) nameOf[contents] = name;
      ASSERT_EQ(nameOf.size(), before.size()) << "an entry was lost";
      // Each entry left alone or numbered prints one line on standard error. The check after the
      // loop compares that count with the entries that missed their plan.
      const auto settledLines = static_cast<int>(SortedLines(result.err).size());
      int leftAlone = 0;
      int numbered = 0;
      for (const auto& [oldName, contents] : before) {
        const std::string& now = nameOf.at(contents);
        const auto plan = planned.find(oldName);
        // An entry with no plan must keep its name.
        if (plan == planned.end()) {
          EXPECT_EQ(now, oldName);
          continue;
        }
        const std::string& wanted = plan->second;
        if (now == wanted) continue;
        if (action == "skip") {
          EXPECT_EQ(now, oldName) << "planned " << wanted;
          // Left alone only where the planned name is shared or stays taken.
          EXPECT_TRUE(plannedNames.count(wanted) > 1 || after.count(wanted) == 1) << oldName << " -> " << wanted;
          ++leftAlone;
        } else {
          bool isNumbered = false;
          // Under unique, the final name must be the planned name numbered from 2 to 19 by the
          // command line's split. The loop stops at the first match.
          for (unsigned number = 2; number < 20 && !isNumbered; ++number) {
            isNumbered = now == *tesmar::EncodeName(tesmar::cli::NumberedName(tesmar::DecodeName(wanted), number, tesmar::NameRuleSet::CommandLine));
          }
          EXPECT_TRUE(isNumbered) << oldName << " -> " << now << ", planned " << wanted;
          ++numbered;
        }
      }
      EXPECT_EQ(settledLines, leftAlone + numbered) << result.err;
      settled += leftAlone + numbered;
      if (action == "unique") {
        // Of the entries planned onto one name that no entry keeps, the
        // first in natural order gets it.
        for (const std::string& name : plannedNames) {
          std::vector<std::string> onto;
          for (const auto& [oldName, newName] : planned) {
            if (newName == name) onto.push_back(oldName);
          }
          // A name that exists and is not itself renamed stays taken, so no entry gets it and
          // there is nothing to check. Otherwise the first of the entries wanting it, in natural
          // order with ties broken by bytes, must end under it. For example, c9.jpg comes before
          // c10.jpg.
          const bool keptByAnother = before.count(name) == 1 && planned.count(name) == 0;
          if (keptByAnother) continue;
          const std::string first = *std::min_element(onto.begin(), onto.end(), [](const auto& one, const auto& other) {
            const int natural = tesmar::cli::CompareNatural(tesmar::DecodeName(one), tesmar::DecodeName(other));
            return natural != 0 ? natural < 0 : one < other;
          });
          EXPECT_EQ(nameOf.at(before.at(first)), name) << first;
        }
      }
    }
  }
  // The names are drawn to clash often.
  EXPECT_GT(settled, 50) << settled;
}

// On a card that folds letter case, a number goes on past a name that
// folds to one taken, and the card decides which names are one.
TEST(TesmarOnConflict, NumbersGoOnPastNamesTheCardTakesForOne) {
  // Only b.jpg is named, and it becomes photo.jpg. On a card that folds case, photo.jpg is the
  // same name as Photo.jpg, so it is taken. photo_2.jpg folds onto PHOTO_2.JPG as well, so unique
  // gives photo_3.jpg, while skip leaves everything as it was.
  const Snapshot before = {{"Photo.jpg", "photo"}, {"b.jpg", "b"}, {"PHOTO_2.JPG", "second"}, {"c.jpg", "c"}};
  struct Case {
    const char* action;
    Snapshot after;
  };
  const std::vector<Case> cases = {
      {"unique", {{"Photo.jpg", "photo"}, {"photo_3.jpg", "b"}, {"PHOTO_2.JPG", "second"}, {"c.jpg", "c"}}},
      {"skip", before},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    // A fresh card per case. When no such card can be mounted, the test is skipped with the
    // mount's reason.
    tesmar::testing::ExfatMount card;
    if (!card.skipReason().empty()) GTEST_SKIP() << card.skipReason();
    for (const auto& [name, contents] : before) std::ofstream(card.path() / name, std::ios::binary) << contents;
    const ProcessResult result =
        RunProcess(kTesmar, {"--no-journal", "--allow-replace-race", std::string("--on-conflict=") + c.action,
                             "--find", "b", "--replace", "photo", "b.jpg"},
                   card.path().string());
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(SnapshotOf(card.path()), c.after);
  }
}

TEST(NumberedName, TheNumberGoesBeforeTheExtensionAndEveryOtherUnitStays) {
  using tesmar::NameRuleSet;
  // The two rule sets differ only on names that start with a full stop. The command line gives
  // ".profile" no extension and numbers its end. The dialog takes ".profile" as an extension with
  // an empty base, giving "_2.profile". "..x" splits as "." plus ".x" there, giving "._4.x". An
  // existing "_2" is kept and the new number is added after it.
  const struct {
    const char16_t* name;
    unsigned number;
    const char16_t* commandLine;  // by the command line's split
    const char16_t* dialog;       // by the dialog's split
  } cases[] = {
      {u"x.jpg", 2, u"x_2.jpg", u"x_2.jpg"},
      {u"a.tar.gz", 3, u"a.tar_3.gz", u"a.tar_3.gz"},
      {u"a.", 2, u"a_2.", u"a_2."},
      {u" trail .txt", 2, u" trail _2.txt", u" trail _2.txt"},
      {u"photo_2.jpg", 10, u"photo_2_10.jpg", u"photo_2_10.jpg"},
      {u"\u00e9t\u00e9.JPG", 2, u"\u00e9t\u00e9_2.JPG", u"\u00e9t\u00e9_2.JPG"},
      {u"Makefile", 2, u"Makefile_2", u"Makefile_2"},
      {u".profile", 2, u".profile_2", u"_2.profile"},
      {u"..x", 4, u"..x_4", u"._4.x"},
      {u".a.b", 2, u".a_2.b", u".a_2.b"},
  };
  // Every case is checked under both rule sets.
  for (const auto& c : cases) {
    EXPECT_EQ(tesmar::cli::NumberedName(c.name, c.number, NameRuleSet::CommandLine), c.commandLine);
    EXPECT_EQ(tesmar::cli::NumberedName(c.name, c.number, NameRuleSet::Dialog), c.dialog);
  }
}

}  // namespace
