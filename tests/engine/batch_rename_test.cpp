/*
 * Exercises the rename engine against an in-memory file system. RunBatchRename lists the folder
 * once, plans each name and renames in listing order, building one log line per rename. It stops
 * at the first failure and keeps the renames already made. PlanRenames and PlanFolder split a
 * listing into planned renames and names that stay, the latter with a reason. NameSteps lets a
 * test decide each base name, and ApplyRenames and ApplyEachRename carry out a plan. The file
 * system counts rename calls and can be told to fail the listing, the current directory or a given
 * rename.
 */
#include "tesmar/batch_rename.h"

#include <gtest/gtest.h>

#include "memory_file_system.h"
#include "tesmar/checked_plan.h"

namespace tesmar {
namespace {

using testing::MemoryFileSystem;

// Options with the given prefix and every other field at its default.
RenameOptions Prefix(std::u16string prefix) {
  RenameOptions options;
  options.prefix = std::move(prefix);
  return options;
}

TEST(LogLine, FiveFields) {
  // LogLine puts the old and new names into a fixed sentence ending in CRLF. kNothingDoneText is
  // the whole text when no rename is made.
  EXPECT_EQ(LogLine(u"a.txt", u"x_a.txt"), u"成功->  a.txt 改名为：x_a.txt\r\n");
  EXPECT_EQ(kNothingDoneText, u"本次执行没有任何操作！");
}

TEST(RunBatchRename, RenamesInListingOrderAndLogsEach) {
  MemoryFileSystem fs;
  fs.Add(u"b.txt", "B");
  fs.Add(u"a.txt", "A");
  fs.Add(u"my.folder");
  // Entries were added as b.txt, a.txt, my.folder and are renamed in that order, not sorted. A
  // folder, added without contents, is renamed like a file.
  const BatchResult result = RunBatchRename(Prefix(u"x_"), fs);
  EXPECT_TRUE(result.listed);
  EXPECT_FALSE(result.failure);
  EXPECT_EQ(result.text,
            u"成功->  b.txt 改名为：x_b.txt\r\n"
            u"成功->  a.txt 改名为：x_a.txt\r\n"
            u"成功->  my.folder 改名为：x_my.folder\r\n");
  EXPECT_EQ(fs.Contents(), (std::map<Text, std::string>{{u"x_b.txt", "B"}, {u"x_a.txt", "A"}, {u"x_my.folder", ""}}));
}

TEST(RunBatchRename, SkipsShortNamesOwnFileAndNamesWithoutBase) {
  MemoryFileSystem fs;
  for (const char16_t* name : {u"ab", u"a.", u"Tesmar.exe", u"README", u".profile", u"c.d"}) fs.Add(name);
  // Six names are planned but only c.d is renamed. The others stay: two-unit names, the program's
  // own file, a name with no full stop, and one starting with it. Names() keeps their places.
  const BatchResult result = RunBatchRename(Prefix(u"new_"), fs);
  EXPECT_EQ(result.text, u"成功->  c.d 改名为：new_c.d\r\n");
  EXPECT_EQ(fs.Names(), (std::vector<Text>{u"ab", u"a.", u"Tesmar.exe", u"README", u".profile", u"new_c.d"}));
}

TEST(RunBatchRename, NothingDoneSentence) {
  MemoryFileSystem empty;
  EXPECT_EQ(RunBatchRename(Prefix(u"x"), empty).text, kNothingDoneText);

  MemoryFileSystem lowerCaseOnly;
  lowerCaseOnly.Add(u"report.pdf");
  RenameOptions lower;
  lower.caseMode = CaseMode::LowerExtension;
  // The listing works but the extension is already lower case, so no rename happens and the text
  // is the nothing-done sentence.
  const BatchResult result = RunBatchRename(lower, lowerCaseOnly);
  EXPECT_TRUE(result.listed);
  EXPECT_TRUE(result.renamed.empty());
  EXPECT_EQ(result.text, kNothingDoneText);
}

TEST(RunBatchRename, UnlistableDirectoryGivesEmptyTextAndRenamesNothing) {
  MemoryFileSystem fs;
  fs.Add(u"a.txt");
  fs.listingFails = true;
  // A failed listing, and below it a failed current directory, leave listed false and make no
  // rename call.
  BatchResult result = RunBatchRename(Prefix(u"x"), fs);
  EXPECT_FALSE(result.listed);
  EXPECT_EQ(result.text, u"");
  EXPECT_EQ(fs.renameCalls, 0);

  fs.listingFails = false;
  fs.currentDirectoryFails = true;
  result = RunBatchRename(Prefix(u"x"), fs);
  EXPECT_FALSE(result.listed);
  EXPECT_EQ(fs.renameCalls, 0);
}

TEST(RunBatchRename, SecondRunActsOnTheResultsOfTheFirst) {
  MemoryFileSystem fs;
  fs.Add(u"a.txt");
  RunBatchRename(Prefix(u"x"), fs);
  // Each run lists the folder anew, so the second prefix lands on the first run's result. A case
  // change that already holds gives the nothing-done sentence on a later run.
  RunBatchRename(Prefix(u"x"), fs);
  EXPECT_EQ(fs.Names(), std::vector<Text>{u"xxa.txt"});

  RenameOptions upper;
  upper.caseMode = CaseMode::UpperName;
  RunBatchRename(upper, fs);
  EXPECT_EQ(RunBatchRename(upper, fs).text, kNothingDoneText);
}

TEST(RunBatchRename, TakenNameStopsTheRunAndKeepsEarlierRenames) {
  MemoryFileSystem fs;
  fs.Add(u"c.txt", "C");
  fs.Add(u"a.txt", "A");
  fs.Add(u"b.txt", "B");
  fs.Add(u"d.txt", "D");
  RenameOptions options;
  options.findText = u"a";
  options.replacementText = u"b";
  options.suffix = u"";
  // c.txt is left, a.txt -> b.txt is taken; d.txt must not be visited.
  const BatchResult result = RunBatchRename(options, fs);
  // The failure carries the error code and the full path of the entry whose new name was taken. No
  // log line is written and every file keeps its contents.
  ASSERT_TRUE(result.failure);
  EXPECT_EQ(result.failure->error.code, 183);
  EXPECT_EQ(result.failure->oldPath, u"C:\\work\\a.txt");
  EXPECT_EQ(result.failure->Message(), u"拒绝访问 C:\\work\\a.txt。");
  EXPECT_EQ(result.text, u"");
  EXPECT_EQ(fs.Contents(), (std::map<Text, std::string>{{u"a.txt", "A"}, {u"b.txt", "B"}, {u"c.txt", "C"}, {u"d.txt", "D"}}));
}

TEST(RunBatchRename, FailurePartWayKeepsTheLinesOfTheRenamesDone) {
  // For failAt 0, 1 and 2, that rename call fails. Exactly failAt renames are logged and kept, and
  // the call count includes the failing one: failAt 1 gives one line and two calls.
  for (int failAt = 0; failAt < 3; ++failAt) {
    MemoryFileSystem fs;
    fs.Add(u"one.txt", "1");
    fs.Add(u"two.txt", "2");
    fs.Add(u"three.txt", "3");
    fs.failRenameNumber = failAt;
    const BatchResult result = RunBatchRename(Prefix(u"x"), fs);
    ASSERT_TRUE(result.failure);
    EXPECT_EQ(result.failure->Message(), FailureMessage(FailureKind::SharingViolation,
                                                        u"C:\\work\\" + fs.entries[failAt].name));
    EXPECT_EQ(static_cast<int>(result.renamed.size()), failAt);
    Text expectedLog;
    // Renamed entries now start with x, so substr(1) recovers the old name for the expected line.
    for (int i = 0; i < failAt; ++i) expectedLog += LogLine(fs.entries[i].name.substr(1), fs.entries[i].name);
    EXPECT_EQ(result.text, expectedLog);
    EXPECT_EQ(fs.renameCalls, failAt + 1);  // later entries are not visited
    for (int i = failAt; i < 3; ++i) EXPECT_NE(fs.entries[i].name[0], u'x');
  }
}

TEST(IsAcceptableEntryName, FindsASeparatorAtEveryPositionOfEveryLength) {
  // The scan reads names in blocks, the last one overlapping: a separator
  // must be found whatever block and lane it falls in.
  MemoryFileSystem fs;
  // Every length from 3 to 40 and every position are tried. A separator therefore lands in each
  // block and lane of the scan.
  for (std::size_t length = 3; length <= 40; ++length) {
    const Text plain(length, u'a');
    EXPECT_TRUE(IsAcceptableEntryName(fs, plain)) << length;
    for (std::size_t at = 0; at < length; ++at) {
      for (const char16_t separator : {u'/', u'\\'}) {
        Text name = plain;
        name[at] = separator;
        EXPECT_FALSE(IsAcceptableEntryName(fs, name)) << length << " " << at;
        // Units that differ from a separator by one bit or in the high byte.
        name[at] = static_cast<char16_t>(separator ^ 0x0100);
        EXPECT_TRUE(IsAcceptableEntryName(fs, name)) << length << " " << at;
        name[at] = static_cast<char16_t>(separator ^ 0x0001);
        EXPECT_TRUE(IsAcceptableEntryName(fs, name)) << length << " " << at;
      }
    }
  }
}

TEST(RunBatchRename, NewNameWithSeparatorOrDotsIsRefusedBeforeTheFileSystem) {
  struct Case {
    std::u16string name, find, replacement;
  } cases[] = {
      {u"a.txt", u"a", u"..\\a"},   // would climb to the parent
      {u"a.txt", u"a", u"sub/a"},    // would move into a subfolder
      {u"name.", u"name", u"."},     // would become ".."
  };
  // Each new name would leave the folder or name a dot entry. The run fails with the old path and
  // error code before any rename call, and the entry keeps its name.
  for (const Case& c : cases) {
    MemoryFileSystem fs;
    fs.Add(c.name, "N");
    RenameOptions options;
    options.findText = c.find;
    options.replacementText = c.replacement;
    const BatchResult result = RunBatchRename(options, fs);
    ASSERT_TRUE(result.failure);
    EXPECT_EQ(result.failure->Message(), u"C:\\work\\" + c.name + u" 包含错误的路径。");
    EXPECT_EQ(result.failure->error.code, 123);
    EXPECT_EQ(fs.renameCalls, 0);
    EXPECT_EQ(fs.Names(), std::vector<Text>{c.name});
  }
}

TEST(RunBatchRename, EachEntryRenamedOnceEvenWhenTheListingWouldShowItAgain) {
  // The listing is taken before the first rename: a prefix is added once.
  MemoryFileSystem fs;
  // Fifty distinct names: f, a capital A to Z, then a or b. If renamed entries were listed again,
  // some would gain p_ twice and the count would pass 50.
  for (int i = 0; i < 50; ++i) fs.Add(u"f" + Text(1, static_cast<char16_t>(u'A' + i % 26)) + Text(1, static_cast<char16_t>(u'a' + i / 26)) + u".txt");
  const BatchResult result = RunBatchRename(Prefix(u"p_"), fs);
  EXPECT_EQ(result.renamed.size(), 50u);
  for (const auto& entry : fs.entries) EXPECT_EQ(entry.name.substr(0, 3), u"p_f");
}

TEST(PlanRenames, SkipsAndKeepsListingOrder) {
  const Listing entries{u".", u"..", u"b.c", u"ab", u"a.c"};
  // '.', '..' and the two-unit 'ab' are skipped. The rest stay in listing order, so b.c comes
  // first and a.c becomes za.c.
  const auto plan = PlanRenames(entries, u"tool", Prefix(u"z"));
  ASSERT_EQ(plan.size(), 2u);
  EXPECT_EQ(plan[0].oldName, u"b.c");
  EXPECT_EQ(plan[1].newName, u"za.c");
}

// Steps that add texts as the rules do and answer each base name as told:
// "c" becomes "d", "limit" gives up, "refuse" refuses, "none" gets no new
// name, any other stays as it is. They can also refuse the folder at its
// start.
class ToldSteps : public NameSteps {
 public:
  // When set, StartFolder returns this refusal and no name is planned.
  std::optional<StepsRefusal> atStart;
  // Holds folder.ownFile from the latest StartFolder call, the listing position of the program's
  // own file.
  std::size_t ownFileTold = 0;

  std::optional<StepsRefusal> StartFolder(const FolderToPlan& folder) override {
    ownFileTold = folder.ownFile;
    return atStart;
  }
  // Answers by the base-name text alone. The three special words return their StepResult and write
  // nothing; c is written as d, and any other text is copied.
  StepResult AppendReplaced(Text& out, TextView text, TextView /*name*/) override {
    if (text == u"limit") return StepResult::GaveUp;
    if (text == u"refuse") return StepResult::Refused;
    if (text == u"none") return StepResult::NoNewName;
    out.append(text == u"c" ? TextView(u"d") : text);
    return StepResult::Done;
  }
  void AppendAdded(Text& out, TextView added, TextView /*name*/) override { out.append(added); }
  void ChangeCase(Text& /*text*/, bool /*upper*/) override {}
  // A fixed Options refusal with code 'told' and message 'refused', which the refusal test reads
  // back.
  StepsRefusal TakeRefusal() override { return StepsRefusal{StepsRefusal::Kind::Options, "told", "refused", {}, 0}; }
};

TEST(PlanFolder, SaysWhyEachNameStaysAndTheCheckMakesTheNamesGivenUpOnConflicts) {
  struct Case {
    const char16_t* name;
    NameOutcome outcome;
  } cases[] = {
      {u".", NameOutcome::TooShort},
      {u"..", NameOutcome::TooShort},
      {u"ab", NameOutcome::TooShort},
      {u"a.b", NameOutcome::OtherExtension},
      {u"Tesmar.exe", NameOutcome::OwnFile},
      {u"README", NameOutcome::NoBaseName},
      {u"x.png", NameOutcome::OtherExtension},
      {u"x_y.jpg", NameOutcome::Unchanged},
      {u"none.jpg", NameOutcome::NoNewName},
      {u"limit.jpg", NameOutcome::GaveUp},
      {u"c.jpg", NameOutcome::NewName},
  };
  MemoryFileSystem fs;  // it lists "." and ".." first
  for (const Case& c : cases) {
    if (c.name[0] != u'.') fs.Add(c.name);
  }
  ToldSteps steps;
  RenameOptions options;
  options.extensionFilter = u".jpg";
  options.steps = &steps;
  FolderPlanning planning;
  planning.keptReasons = true;
  // With keptReasons set, each staying name gets a NameOutcome in listing order. x.png and a.b
  // fail the .jpg filter, x_y.jpg comes out unchanged, and only c.jpg gets a new name.
  SplitListing split = PlanFolder(*fs.ListEntries(), options, fs, planning);
  EXPECT_FALSE(split.refusal);
  // Position 4 is the own file: '.', '..', 'ab' and 'a.b' come before Tesmar.exe.
  EXPECT_EQ(steps.ownFileTold, 4u);
  std::vector<NameOutcome> kept;
  std::vector<Text> staying;
  for (const Case& c : cases) {
    if (c.outcome == NameOutcome::NewName) continue;
    kept.push_back(c.outcome);
    staying.push_back(c.name);
  }
  EXPECT_EQ(split.keptReasons, kept);
  ASSERT_EQ(split.staying.size(), staying.size());
  for (std::size_t i = 0; i < staying.size(); ++i) EXPECT_EQ(split.staying[i], staying[i]);
  EXPECT_EQ(split.gaveUp, std::vector<Text>{u"limit.jpg"});
  ASSERT_EQ(split.plan.size(), 1u);
  EXPECT_EQ(split.plan.front().newName, u"d.jpg");

  // CheckPlan turns the name that gave up into a MatchLimit conflict. The order is then empty,
  // even though d.jpg alone would be free.
  const CheckedPlan checked = CheckPlan(std::move(split), fs);
  ASSERT_EQ(checked.conflicts.size(), 1u);
  EXPECT_EQ(checked.conflicts.front().oldName, u"limit.jpg");
  EXPECT_EQ(checked.conflicts.front().reason, ConflictReason::MatchLimit);
  EXPECT_TRUE(checked.order.empty());
}

TEST(PlanFolder, TheCommandLinesRulesRenameShortNamesAndNamesWithoutAFullStop) {
  MemoryFileSystem fs;  // it lists "." and ".." first
  for (const char16_t* name : {u"ab", u"README", u".hidden", u"trail .txt", u"Tesmar.exe"}) fs.Add(name);
  RenameOptions options;
  options.prefix = u"x_";
  options.ruleSet = NameRuleSet::CommandLine;
  options.leaveHidden = true;
  FolderPlanning planning;
  planning.keptReasons = true;
  // The command-line rules rename 'ab', 'README' and 'trail .txt'. '.hidden' stays, with reason
  // Hidden, while leaveHidden is set.
  SplitListing split = PlanFolder(*fs.ListEntries(), options, fs, planning);
  std::vector<std::pair<Text, Text>> planned;
  for (const PlannedRename& rename : split.plan) planned.emplace_back(rename.oldName.ToText(), rename.newName.ToText());
  EXPECT_EQ(planned, (std::vector<std::pair<Text, Text>>{
                         {u"ab", u"x_ab"}, {u"README", u"x_README"}, {u"trail .txt", u"x_trail .txt"}}));
  std::vector<Text> staying;
  for (const Name& name : split.staying) staying.push_back(name.ToText());
  EXPECT_EQ(staying, (std::vector<Text>{u".", u"..", u".hidden", u"Tesmar.exe"}));
  EXPECT_EQ(split.keptReasons, (std::vector<NameOutcome>{NameOutcome::DotEntry, NameOutcome::DotEntry,
                                                         NameOutcome::Hidden, NameOutcome::OwnFile}));

  // With the hidden ones taken, ".." is still no name to rename.
  options.leaveHidden = false;
  split = PlanFolder(*fs.ListEntries(), options, fs, planning);
  // Four renames now, with .hidden added; the dot entries and the own file still stay.
  EXPECT_EQ(split.plan.size(), 4u);
  EXPECT_EQ(split.keptReasons, (std::vector<NameOutcome>{NameOutcome::DotEntry, NameOutcome::DotEntry,
                                                         NameOutcome::OwnFile}));
}

TEST(PlanFolder, StepsThatRefuseAtTheStartOrAtANameStopThePlan) {
  MemoryFileSystem fs;
  for (const char16_t* name : {u"a.jpg", u"refuse.jpg", u"b.jpg"}) fs.Add(name);
  ToldSteps steps;
  RenameOptions options;
  options.prefix = u"x_";
  options.steps = &steps;
  // A refusal at the start ends planning before any name. The plan is empty and the refusal comes
  // back as given.
  steps.atStart = StepsRefusal{StepsRefusal::Kind::UnreadableEntry, {}, {}, u"a.jpg", 2};
  SplitListing atStart = PlanFolder(*fs.ListEntries(), options, fs, {});
  ASSERT_TRUE(atStart.refusal);
  EXPECT_EQ(atStart.refusal->kind, StepsRefusal::Kind::UnreadableEntry);
  EXPECT_EQ(atStart.refusal->entry, u"a.jpg");
  EXPECT_TRUE(atStart.plan.empty());
  // The own file is not in this listing, so the folder reports no position.
  EXPECT_EQ(steps.ownFileTold, kNoListingPosition);

  steps.atStart.reset();
  // Without the start refusal, planning reaches refuse.jpg and returns what TakeRefusal gives.
  SplitListing atName = PlanFolder(*fs.ListEntries(), options, fs, {});
  ASSERT_TRUE(atName.refusal);
  EXPECT_EQ(atName.refusal->code, "told");
  EXPECT_EQ(atName.refusal->message, "refused");
}

TEST(ApplyRenames, CopyingMovingAndEachRenameAgreeUpToTheFailure) {
  const std::vector<PlannedRename> plan{
      {u"one.txt", u"x_one.txt"}, {u"two.txt", u"x_two.txt"}, {u"three.txt", u"x_three.txt"}};
  // Three runs: no failure, a failure on the first rename, and one on the third. The copied plan,
  // the moved plan and the per-rename callback must stop at the same point and leave the same
  // files.
  for (const std::optional<int> failAt : {std::optional<int>{}, std::optional<int>{0}, std::optional<int>{2}}) {
    SCOPED_TRACE(failAt ? *failAt : -1);
    const auto makeFs = [&] {
      MemoryFileSystem fs;
      fs.Add(u"one.txt", "1");
      fs.Add(u"two.txt", "2");
      fs.Add(u"three.txt", "3");
      fs.failRenameNumber = failAt;
      return fs;
    };
    MemoryFileSystem copyingFs = makeFs();
    BatchResult copied;
    ApplyRenames(copyingFs, plan, copied);

    MemoryFileSystem movingFs = makeFs();
    BatchResult moved;
    std::vector<PlannedRename> handedOver = plan;
    ApplyRenames(movingFs, std::move(handedOver), moved);

    MemoryFileSystem eachFs = makeFs();
    std::vector<Text> seen;
    const std::optional<RenameFailure> failure = ApplyEachRename(
        eachFs, plan, [&](const PlannedRename& rename) {
          // Called right after the rename, before the next one starts.
          EXPECT_EQ(eachFs.Contents().count(rename.newName.ToText()), 1u);
          EXPECT_EQ(eachFs.renameCalls, static_cast<int>(seen.size()) + 1);
          seen.push_back(rename.newName.ToText());
        });

    // Renames made before the failing one, or all three.
    const std::size_t done = failAt ? static_cast<std::size_t>(*failAt) : plan.size();
    Text expectedText;
    for (std::size_t i = 0; i < done; ++i) expectedText += LogLine(plan[i].oldName.ToText(), plan[i].newName.ToText());
    for (const BatchResult* result : {&copied, &moved}) {
      EXPECT_EQ(result->text, expectedText);
      ASSERT_EQ(result->renamed.size(), done);
      for (std::size_t i = 0; i < done; ++i) EXPECT_EQ(result->renamed[i].newName, plan[i].newName);
      EXPECT_EQ(result->failure.has_value(), failAt.has_value());
    }
    EXPECT_EQ(seen.size(), done);
    ASSERT_EQ(failure.has_value(), failAt.has_value());
    if (failure) {
      EXPECT_EQ(failure->oldName, plan[done].oldName);
      EXPECT_EQ(moved.failure->oldName, plan[done].oldName);
      EXPECT_EQ(moved.failure->newName, plan[done].newName);
    }
    EXPECT_EQ(copyingFs.Contents(), movingFs.Contents());
    EXPECT_EQ(copyingFs.Contents(), eachFs.Contents());
  }
}

}  // namespace
}  // namespace tesmar
