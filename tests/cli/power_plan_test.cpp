/*
 * Tests renames that use the regex, numbering, Unicode-case and transliteration steps, on real
 * temporary folders and along the same path the command line takes. Steps are made from the
 * options, then the folder is entered and listed, then planned with stat-based facts, then checked
 * for conflicts. Renames are applied only when the check finds no conflict. RunIn drives that path
 * and reduces the result to conflict strings and a flag saying whether anything was renamed. The
 * last two tests call ComputeNewName and QualifiesForNewName directly, to show that steps asking
 * for nothing new give the plain rules' own answers.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <map>

#include "power_test_support.h"
#include "tesmar/batch_rename.h"
#include "tesmar/checked_plan.h"
#include "tesmar/posix_file_system.h"
#include "temp_directory.h"

namespace tesmar::cli {
namespace {

using testing::B;
using testing::MadeSteps;
using testing::Power;
using testing::T;
using tesmar::testing::TempDirectory;

// The modification time and size of the entry named name in folder.
EntryFactsReader FactsIn(const std::filesystem::path& folder) {
  // The lambda captures folder by value, so the reader stays valid after FactsIn returns. Each
  // text name is turned back into bytes before it is joined to the folder path.
  return [folder](const Text& name, EntryFacts& facts) {
    struct stat status {};
    // On failure the errno of stat is returned and facts is left untouched; 0 means facts was
    // filled.
    if (::stat((folder / *EncodeName(name)).c_str(), &status) != 0) return errno;
    // Both the seconds and the nanoseconds of the modification time are kept, so two entries a
    // fraction of a second apart are told apart.
    facts.modifiedSeconds = status.st_mtim.tv_sec;
    facts.modifiedNanoseconds = status.st_mtim.tv_nsec;
    facts.size = static_cast<std::uint64_t>(status.st_size);
    return 0;
  };
}

// What RunIn saw. If conflicts is not empty, renamed is false, because no rename was tried.
struct RunOutcome {
  // The numeric reason is formatted as Reason below formats it. A name the pattern gave up on has
  // an empty new name, for example "long>:N".
  std::vector<std::string> conflicts;  // "old>new:reason"
  bool renamed = false;
};

// One run over folder as the command line makes it: numbers, plan, the
// plan check with the names a pattern gave up on, and the renames when
// nothing conflicts.
RunOutcome RunIn(const TempDirectory& folder, RenameOptions options, const PowerOptions& power) {
  RunOutcome outcome;
  // options.steps is a raw pointer into this unique_ptr, so steps must stay alive through
  // planning, checking and renaming, all of which happen in this function.
  const std::unique_ptr<PowerRename> steps = MadeSteps(options, power);
  options.steps = steps.get();
  PosixFileSystem fs("tesmar");
  EXPECT_EQ(fs.Enter(folder.path().string()), 0);
  Listing listing = *fs.ListEntries();
  FolderPlanning planning;
  // The file system's longest allowed name is passed to the planner, so it can judge new names
  // against it.
  planning.longestName = fs.LongestName();
  planning.facts = FactsIn(folder.path());
  SplitListing split = PlanFolder(std::move(listing), options, fs, planning);
  // Neither the planner nor the steps may refuse in these tests. An empty Refusal() means the
  // steps accepted every name.
  EXPECT_FALSE(split.refusal);
  EXPECT_EQ(steps->Refusal(), "");
  // CheckPlan consumes the split plan. Its conflicts include the names the pattern gave up on, as
  // well as taken or duplicated names.
  CheckedPlan checked = CheckPlan(std::move(split), fs);
  for (const Conflict& conflict : checked.conflicts) {
    outcome.conflicts.push_back(B(conflict.oldName) + ">" + B(conflict.newName) + ":" +
                                std::to_string(static_cast<int>(conflict.reason)));
  }
  // Any conflict refuses the whole plan before anything is renamed, as the command line does.
  if (!checked.conflicts.empty()) return outcome;
  BatchResult result;
  // Renames are applied in the order the check produced. In the chain test this puts 3 -> 4 before
  // 2 -> 3 before 1 -> 2.
  ApplyRenames(fs, std::move(checked.order), result);
  EXPECT_FALSE(result.failure);
  // renamed is true once at least one entry was renamed.
  outcome.renamed = !result.renamed.empty();
  return outcome;
}

// Sets only the find and replacement texts. Whether they are read as a regex is decided by
// Power(true, ...) at the call site.
RenameOptions Regex(const char16_t* find, const char16_t* replacement) {
  RenameOptions options;
  options.findText = find;
  options.replacementText = replacement;
  return options;
}

// Formatted the same way as RunIn formats conflict reasons, so the two strings can be compared.
std::string Reason(ConflictReason reason) { return std::to_string(static_cast<int>(reason)); }

// Numbering from 2 in natural order gives 1 -> 2, 2 -> 3, 3 -> 4 and 10 -> 5. notes.txt fails the
// .jpg filter and is left alone.
TEST(PowerPlan, RenumberingANumberedFolderRenamesAlongTheChain) {
  TempDirectory folder;
  for (const auto& [name, contents] : std::map<std::string, std::string>{
           {"1.jpg", "one"}, {"2.jpg", "two"}, {"3.jpg", "three"}, {"10.jpg", "ten"}, {"notes.txt", "notes"}}) {
    folder.WriteFile(name, contents);
  }
  // ^\d+$ must match the whole name before the extension, and {n} puts that entry's number in its
  // place.
  RenameOptions options = Regex(u"^\\d+$", u"{n}");
  options.extensionFilter = u".jpg";
  NumberingOptions numbering;
  numbering.start = 2;
  // 1 -> 2 waits for 2 -> 3, which waits for 3 -> 4; 10 -> 5 is free.
  const RunOutcome outcome = RunIn(folder, options, Power(true, numbering));
  EXPECT_EQ(outcome.conflicts, std::vector<std::string>{});
  EXPECT_TRUE(outcome.renamed);
  EXPECT_EQ(folder.Snapshot(), (std::map<std::string, std::string>{
                                   {"2.jpg", "one"}, {"3.jpg", "two"}, {"4.jpg", "three"}, {"5.jpg", "ten"},
                                   {"notes.txt", "notes"}}));
}

// With reverse numbering the highest name gets 1, so 10, 3, 2, 1 become 1, 2, 3, 4.
TEST(PowerPlan, RenumberingIntoACycleGoesRoundByATemporaryName) {
  TempDirectory folder;
  const std::map<std::string, std::string> files = {{"1.jpg", "one"}, {"2.jpg", "two"}, {"3.jpg", "three"},
                                                    {"10.jpg", "ten"}};
  for (const auto& [name, contents] : files) folder.WriteFile(name, contents);
  NumberingOptions numbering;
  numbering.reverse = true;
  // 10 -> 1, 3 -> 2, 2 -> 3, 1 -> 4: the middle two wait on each other.
  const RunOutcome outcome = RunIn(folder, Regex(u"^\\d+$", u"{n}"), Power(true, numbering));
  EXPECT_EQ(outcome.conflicts, std::vector<std::string>{});
  EXPECT_TRUE(outcome.renamed);
  EXPECT_EQ(folder.Snapshot(), (std::map<std::string, std::string>{
                                   {"1.jpg", "ten"}, {"2.jpg", "three"}, {"3.jpg", "two"}, {"4.jpg", "one"}}));
}

// Real modification times are set on disk, and numbering follows them, oldest first.
TEST(PowerPlan, ModificationTimesOfARealFolderWithATie) {
  TempDirectory folder;
  const std::map<std::string, std::pair<std::string, time_t>> files = {
      {"c.jpg", {"c", 100}}, {"a.jpg", {"a", 100}}, {"b.jpg", {"b", 50}}, {"d.jpg", {"d", 200}}};
  for (const auto& [name, file] : files) {
    folder.WriteFile(name, file.first);
    // utimensat takes the access time first and the modification time second. Both are set to the
    // same whole second.
    const timespec times[2] = {{file.second, 0}, {file.second, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (folder.path() / name).c_str(), times, 0), 0);
  }
  NumberingOptions numbering;
  numbering.order = SortOrder::ModificationTime;
  // {n:2} pads the number to two digits, so 1 becomes 01.
  const RunOutcome outcome =
      RunIn(folder, Regex(u"^.*$", u"shot_{n:2}"), Power(true, numbering));
  EXPECT_EQ(outcome.conflicts, std::vector<std::string>{});
  // b is oldest; a and c tie and go in natural order; d is newest.
  EXPECT_EQ(folder.Snapshot(), (std::map<std::string, std::string>{
                                   {"shot_01.jpg", "b"}, {"shot_02.jpg", "a"}, {"shot_03.jpg", "c"}, {"shot_04.jpg", "d"}}));
}

// The stem of the long name is 251 a's followed by "!". There, (a+)+$ fails only after trying a
// very large number of ways to split the a's, so the engine stops at its match limit and the name
// becomes a conflict.
TEST(PowerPlan, NameThatHitsTheMatchLimitIsAConflictAndNothingIsRenamed) {
  TempDirectory folder;
  const std::string longest = std::string(251, 'a') + "!.tx";  // 255 bytes, the most a name may hold
  const std::map<std::string, std::string> files = {{longest, "long"}, {"aa.txt", "short"}, {"b.txt", "b"}};
  for (const auto& [name, contents] : files) folder.WriteFile(name, contents);
  // Without the limit, aa.txt would become x.txt, and b.txt does not match at all.
  const RunOutcome outcome = RunIn(folder, Regex(u"(a+)+$", u"x"), Power(true));
  EXPECT_EQ(outcome.conflicts, std::vector<std::string>{longest + ">:" + Reason(ConflictReason::MatchLimit)});
  EXPECT_FALSE(outcome.renamed);
  // The single conflict refuses the plan, so even aa.txt keeps its name.
  EXPECT_EQ(folder.Snapshot(), files);

  // Without the long name the same run renames.
  std::filesystem::remove(folder.path() / longest);
  const RunOutcome without = RunIn(folder, Regex(u"(a+)+$", u"x"), Power(true));
  EXPECT_EQ(without.conflicts, std::vector<std::string>{});
  EXPECT_EQ(folder.Snapshot(), (std::map<std::string, std::string>{{"x.txt", "short"}, {"b.txt", "b"}}));
}

TEST(PowerPlan, NameThatTheLimitKeepsStillHoldsItsName) {
  // A name given up on stays where it is, so another rename onto it is
  // refused as a taken name, not planned over it.
  TempDirectory folder;
  // The stem is 200 a's plus "!", which hits the match limit as in the test above.
  const std::string stuck = std::string(200, 'a') + "!.txt";
  folder.WriteFile(stuck, "stuck");
  folder.WriteFile("mover.txt", "mover");
  // mover's stem matches ^mover$ and is replaced by exactly the stuck name's stem, so mover.txt
  // would become the stuck name.
  RenameOptions options = Regex(u"^mover$|(a+)+$", (Text(200, u'a') + u"!").c_str());
  const RunOutcome outcome = RunIn(folder, options, Power(true));
  // Both conflicts are reported: mover.txt meets a name that stays where it is, and the stuck name
  // is given up on.
  EXPECT_EQ(outcome.conflicts, (std::vector<std::string>{"mover.txt>" + stuck + ":" + Reason(ConflictReason::NameTaken),
                                                         stuck + ">:" + Reason(ConflictReason::MatchLimit)}));
}

TEST(PowerPlan, StepsThatAskNothingNewGiveTheRulesOwnNames) {
  // The worked examples and more: the rules' own steps against the steps of
  // a run with numbering but no {n}, and with Unicode case or a transform
  // on ASCII names.
  struct Case {
    const char16_t* name;
    const char16_t* prefix;
    const char16_t* suffix;
    const char16_t* find;
    const char16_t* replacement;
    const char16_t* filter;
    CaseMode mode;
    bool inExtension;
  } cases[] = {
      {u"photo.JPG", u"new_", u"", u"", u"", u"", CaseMode::NoCaseChange, false},
      {u"README", u"new_", u"", u"", u"", u"", CaseMode::NoCaseChange, false},
      {u".profile", u"new_", u"", u"", u"", u"", CaseMode::NoCaseChange, false},
      {u"tool.exe", u"new_", u"", u"", u"", u"", CaseMode::NoCaseChange, false},
      {u"IMG_001.JPG", u"", u"", u"IMG_", u"", u".jpg", CaseMode::LowerName, false},
      {u"IMG_002.png", u"", u"", u"IMG_", u"", u".jpg", CaseMode::LowerName, false},
      {u"pic.jpeg", u"", u"_v2", u"jpeg", u"jpg", u"", CaseMode::UpperExtension, true},
      {u"pic.jpeg", u"", u"_v2", u"jpeg", u"jpg", u"", CaseMode::UpperExtension, false},
      {u"report.pdf", u"", u"", u"", u"", u"", CaseMode::LowerExtension, false},
      {u"abc.txt", u"", u"", u"abc", u"", u"", CaseMode::NoCaseChange, false},
      {u"abc.txt", u"p", u"", u"abc", u"", u"", CaseMode::UpperName, false},
      {u"a.b.c", u"", u"", u".", u"-", u"", CaseMode::NoCaseChange, true},
      {u"My Doc.TXT", u"Old", u"", u"", u"", u"", CaseMode::LowerName, false},
      {u" notes .txt", u"", u"", u"", u"", u"", CaseMode::NoCaseChange, false},
      {u"Data.Txt", u"", u"", u"T", u"t", u"", CaseMode::NoCaseChange, true},
      {u"name.", u"new_", u"", u"", u"", u".", CaseMode::UpperName, false},
  };
  for (const Case& c : cases) {
    RenameOptions options;
    options.prefix = c.prefix;
    options.suffix = c.suffix;
    options.findText = c.find;
    options.replacementText = c.replacement;
    options.extensionFilter = c.filter;
    options.caseMode = c.mode;
    options.replaceInExtension = c.inExtension;
    // The name from the plain rules, with no steps and with tool.exe as the program's own file
    // name. An empty optional means the name does not qualify.
    const std::optional<Text> own = ComputeNewName(c.name, u"tool.exe", options);
    // A transform that leaves ASCII as it is.
    PowerOptions translit;
    translit.translit = "Any-Latin; Latin-ASCII";
    // The three settings are: numbering with no {n} in the replacement; Unicode case; and a
    // transliteration that leaves ASCII as it is. None of them should change these ASCII names.
    for (const PowerOptions& power : {Power(false, NumberingOptions{}), Power(false, std::nullopt, true), translit}) {
      RenameOptions withSteps = options;
      const std::unique_ptr<PowerRename> steps = MadeSteps(options, power);
      EntryNumbers numbers;
      // The numbering steps need a number for each entry they see, so this name is given 1 before
      // the numbers are handed over.
      numbers.Set(c.name, 1);
      steps->UseNumbers(std::move(numbers));
      withSteps.steps = steps.get();
      // The name's bytes are streamed so that a failure shows which case went wrong.
      EXPECT_EQ(ComputeNewName(c.name, u"tool.exe", withSteps), own) << B(c.name);
    }
  }
}

TEST(PowerPlan, QualifyingIsTheRulesOwnTestAndTheRunsLength) {
  RenameOptions jpegs;
  jpegs.extensionFilter = u".jpg";
  struct Case {
    const char16_t* name;
    bool filtered;
    bool qualifies;
  } cases[] = {
      {u"a.", false, false},  // two units: the run skips it
      {u"a.b", false, true},
      {u"README", false, false},
      {u".profile", false, false},
      {u"   .txt", false, false},
      {u"tool.exe", false, false},  // the own file
      {u"Tool.exe", false, true},
      {u"x.JPG", true, true},
      {u"x.jpeg", true, false},
      {u"x.jpg.png", true, false},
  };
  for (const Case& c : cases) {
    // Unfiltered cases use default RenameOptions, which have no extension filter.
    EXPECT_EQ(QualifiesForNewName(c.name, u"tool.exe", c.filtered ? jpegs : RenameOptions{}), c.qualifies)
        << B(c.name);
  }
}

}  // namespace
}  // namespace tesmar::cli
