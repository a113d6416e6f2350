/*
 * Tests CheckPlan. Given a listing and a plan, it returns either conflicts with no order, or an
 * order in which each rename's target is free when it runs. Chains start from their free end, and
 * cycles go round through a temporary name the file system offers. The helpers build plans by hand
 * or through PlanRenames, cross-check against PlanRenamesFrom's split listing, and print conflicts
 * and steps as short strings. Later tests apply a checked order with ApplyRenames,
 * ApplyCheckedSteps and ApplyCheckedPlan, and test RenamesWaitingOn.
 */
#include "tesmar/checked_plan.h"

#include <gtest/gtest.h>

#include "memory_file_system.h"

namespace tesmar {
namespace {

using testing::MemoryFileSystem;

// The two parts of a CheckedPlan that most tests compare.
struct Outcome {
  std::vector<Conflict> conflicts;
  std::vector<PlannedRename> order;
};

// Checks a hand-written plan against the folder's current listing.
Outcome CheckHandMade(MemoryFileSystem& fs, const std::vector<PlannedRename>& plan) {
  CheckedPlan checked = CheckPlan(*fs.ListEntries(), plan, fs);
  return {std::move(checked.conflicts), std::move(checked.order)};
}

std::vector<Text> OldNames(const std::vector<PlannedRename>& renames) {
  std::vector<Text> names;
  for (const PlannedRename& rename : renames) names.push_back(rename.oldName.ToText());
  return names;
}

// "old>new:reason" per conflict, for readable comparisons.
std::vector<std::string> Described(const std::vector<Conflict>& conflicts) {
  // Indexed by the ConflictReason value, so this list has to keep that enum's order.
  static const char* const kReasons[] = {"same", "taken", "not-a-name", "not-encodable", "too-long", "cycle"};
  std::vector<std::string> described;
  for (const Conflict& c : conflicts) {
    std::string line;
    for (char16_t unit : c.oldName + u">" + c.newName) line += unit < 0x80 ? static_cast<char>(unit) : '?';
    described.push_back(line + ":" + kReasons[static_cast<int>(c.reason)]);
  }
  return described;
}

// Checks the plan two ways and fails the test if they disagree. One uses the full listing; the
// other uses PlanRenamesFrom's split, where planned names are moved out and the rest stay.
Outcome Check(MemoryFileSystem& fs, const RenameOptions& options) {
  const Listing entries = *fs.ListEntries();
  const std::vector<PlannedRename> plan = PlanRenames(entries, fs.OwnFileName(), options);
  CheckedPlan checked = CheckPlan(entries, plan, fs);

  // With the names moved out of the listing, the check comes out the same.
  SplitListing split = PlanRenamesFrom(Listing(entries), fs.OwnFileName(), options);
  EXPECT_EQ(OldNames(split.plan), OldNames(plan));
  // Every entry lands in exactly one of plan or staying.
  EXPECT_EQ(split.plan.size() + split.staying.size(), entries.size());
  const CheckedPlan fromSplit = CheckPlan(split.staying, std::move(split.plan), fs);
  EXPECT_EQ(Described(fromSplit.conflicts), Described(checked.conflicts));
  EXPECT_EQ(OldNames(fromSplit.order), OldNames(checked.order));

  return {std::move(checked.conflicts), std::move(checked.order)};
}

// Options for prefix, find-and-replace and case tests; unset fields keep their defaults.
RenameOptions Options(std::u16string prefix, std::u16string find = {}, std::u16string replacement = {},
                      CaseMode caseMode = CaseMode::NoCaseChange) {
  RenameOptions options;
  options.prefix = std::move(prefix);
  options.findText = std::move(find);
  options.replacementText = std::move(replacement);
  options.caseMode = caseMode;
  return options;
}

TEST(CheckPlan, ChainsRunFromTheirFreeEnd) {
  MemoryFileSystem fs;
  fs.Add(u"a.txt", "1");
  fs.Add(u"x_a.txt", "2");
  fs.Add(u"x_x_a.txt", "3");
  fs.Add(u"b.txt", "4");
  const Outcome outcome = Check(fs, Options(u"x_"));
  EXPECT_TRUE(outcome.conflicts.empty());
  // Each name's target is the next name up, so the order starts at x_x_a.txt, whose target
  // x_x_x_a.txt is free, and works down. b.txt waits on nothing.
  EXPECT_EQ(OldNames(outcome.order), (std::vector<Text>{u"x_x_a.txt", u"x_a.txt", u"a.txt", u"b.txt"}));

  BatchResult result;
  ApplyRenames(fs, outcome.order, result);
  EXPECT_FALSE(result.failure);
  // Each file moves up one name and none is overwritten.
  EXPECT_EQ(fs.Contents(), (std::map<Text, std::string>{
                               {u"x_a.txt", "1"}, {u"x_x_a.txt", "2"}, {u"x_x_x_a.txt", "3"}, {u"x_b.txt", "4"}}));
}

TEST(CheckPlan, EveryKindOfConflictIsFoundAndNothingIsOrdered) {
  const struct Case {
    const char* what;
    std::vector<Text> names;
    RenameOptions options;
    std::vector<std::string> conflicts;
  } cases[] = {
      {"the case change maps two names together",
       {u"A.TXT", u"a.TxT", u"b.txt"}, Options({}, {}, {}, CaseMode::LowerName),
       {"A.TXT>a.txt:same", "a.TxT>a.txt:same"}},
      {"the new name is held by an entry that stays",
       {u"A.txt", u"a.txt"}, Options({}, {}, {}, CaseMode::LowerName), {"A.txt>a.txt:taken"}},
      {"the program's own file stays and holds its name",
       {u"xTesmar.exe", u"Tesmar.exe"}, Options({}, u"x", {}), {"xTesmar.exe>Tesmar.exe:taken"}},
      {"a short name is never renamed and holds its name",
       {u"a.", u"ax."}, Options({}, u"x", {}), {"ax.>a.:taken"}},
      {"a separator in the new name", {u"a.txt"}, Options({}, u"a", u"\\"), {"a.txt>\\.txt:not-a-name"}},
  };
  // Each case has at least one conflict, and any conflict leaves the whole order empty.
  for (const Case& c : cases) {
    MemoryFileSystem fs;
    for (const Text& name : c.names) fs.Add(name);
    const Outcome outcome = Check(fs, c.options);
    EXPECT_EQ(Described(outcome.conflicts), c.conflicts) << c.what;
    EXPECT_TRUE(outcome.order.empty()) << c.what;
  }
}

TEST(CheckPlan, NamesTheFileSystemCannotTake) {
  MemoryFileSystem fs;
  fs.maxNameLength = 8;
  fs.Add(u"a.txt");
  fs.Add(u"bb.txt");
  fs.Add(u"c\uFFFF.txt");
  fs.Add(u"dot.txt");
  fs.Add(u"up.txt");
  const Outcome outcome = CheckHandMade(
      fs, {{u"a.txt", u"new_a.txt"}, {u"bb.txt", u"n_bb.txt"}, {u"c\uFFFF.txt", u"xc\uFFFF.txt"},
           {u"dot.txt", u"."}, {u"up.txt", u".."}});
  EXPECT_EQ(Described(outcome.conflicts),
            (std::vector<std::string>{"a.txt>new_a.txt:too-long", "c?.txt>xc?.txt:not-encodable",
                                      "dot.txt>.:not-a-name", "up.txt>..:not-a-name"}));
  EXPECT_TRUE(outcome.order.empty());
}

TEST(CheckPlan, RenamesInACycleConflictWhileAChainBesideThemDoesNot) {
  MemoryFileSystem fs;
  for (const Text name : {u"a.txt", u"b.txt", u"c.txt", u"d.txt", u"e.txt", u"f.txt", u"g.txt"}) fs.Add(name);
  // a and b form a cycle, as do c, d and e; every member is reported as a conflict. f to g to h is
  // a chain ending on a free name and gives none.
  const Outcome outcome = CheckHandMade(fs, {{u"a.txt", u"b.txt"},
                                             {u"b.txt", u"a.txt"},
                                             {u"c.txt", u"d.txt"},
                                             {u"d.txt", u"e.txt"},
                                             {u"e.txt", u"c.txt"},
                                             {u"f.txt", u"g.txt"},
                                             {u"g.txt", u"h.txt"}});
  EXPECT_EQ(Described(outcome.conflicts),
            (std::vector<std::string>{"a.txt>b.txt:cycle", "b.txt>a.txt:cycle", "c.txt>d.txt:cycle",
                                      "d.txt>e.txt:cycle", "e.txt>c.txt:cycle"}));
}

// A file system in memory that gives the temporary names it is told, in
// turn: "~1", "~2", ...; where ignoresCase, "~T1" reaches "~t1".
class WithTemporaryNames : public MemoryFileSystem {
 public:
  std::vector<Text> offered;  // every name given, in order
  // Counts up from 1 on each call; the first upperFirst names use a capital T.
  std::optional<Name> TemporaryNameFor(const Name& /*oldName*/) override {
    Text name = u"~" + Text(1, static_cast<char16_t>(u'0' + ++given_));
    if (given_ <= upperFirst) name = u"~" + Text(1, u'T') + Text(1, static_cast<char16_t>(u'0' + given_));
    offered.push_back(name);
    return Name(name);
  }
  int upperFirst = 0;  // this many names are given as "~T1", ... instead

 private:
  // Names given so far, which is also the digit of the latest name. Past nine the unit is no
  // longer a digit.
  int given_ = 0;
};

// "old>new" per rename of the order.
std::vector<std::string> Steps(const std::vector<PlannedRename>& order) {
  std::vector<std::string> steps;
  for (const PlannedRename& rename : order) {
    std::string line;
    // Casts each unit to char, so only ASCII names read correctly.
    for (char16_t unit : rename.oldName.ToText() + u">" + rename.newName.ToText()) line += static_cast<char>(unit);
    steps.push_back(line);
  }
  return steps;
}

// Each TwoSteps as indexes into the order: the step onto the temporary name and the step off it.
std::vector<std::pair<std::size_t, std::size_t>> Pairs(const std::vector<TwoSteps>& twoSteps) {
  std::vector<std::pair<std::size_t, std::size_t>> pairs;
  for (const TwoSteps& steps : twoSteps) pairs.emplace_back(steps.toTemporary, steps.fromTemporary);
  return pairs;
}

TEST(CheckPlan, CyclesGoRoundByATemporaryNameWhereTheFileSystemGivesOne) {
  const struct Case {
    const char* what;
    std::vector<Text> names;  // in the folder besides the plan's old names
    std::vector<PlannedRename> plan;
    std::vector<std::string> steps;
    std::vector<std::pair<std::size_t, std::size_t>> twoSteps;
    // Most cases expect exactly one temporary name, ~1.
    std::vector<std::string> offered = {"~1"};
  } cases[] = {
      {"a swap of two", {}, {{u"a", u"b"}, {u"b", u"a"}}, {"a>~1", "b>a", "~1>b"}, {{0, 2}}},
      {"a cycle of three",
       {},
       {{u"a", u"b"}, {u"b", u"c"}, {u"c", u"a"}},
       {"a>~1", "c>a", "b>c", "~1>b"},
       {{0, 3}}},
      {"a shift by one is a chain: no temporary name",
       {},
       {{u"a", u"b"}, {u"b", u"c"}, {u"c", u"d"}},
       {"c>d", "b>c", "a>b"},
       {},
       {}},
      {"two cycles and a rename apart",
       {},
       {{u"a", u"b"}, {u"b", u"a"}, {u"c", u"d"}, {u"d", u"e"}, {u"e", u"c"}, {u"f", u"c2"}},
       {"a>~1", "b>a", "~1>b", "c>~2", "e>c", "d>e", "~2>d", "f>c2"},
       {{0, 2}, {3, 6}},
       {"~1", "~2"}},
      {"a chain beside a cycle",
       {},
       {{u"a", u"b"}, {u"b", u"a"}, {u"z", u"a2"}, {u"y", u"z"}},
       {"a>~1", "b>a", "~1>b", "z>a2", "y>z"},
       {{0, 2}}},
      {"a temporary name that an entry has, or that a rename gives, is passed over",
       {u"~1", u"q"},
       {{u"p", u"~2"}, {u"a", u"b"}, {u"b", u"a"}},
       {"p>~2", "a>~3", "b>a", "~3>b"},
       {{1, 3}},
       {"~1", "~2", "~3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WithTemporaryNames fs;
    for (const PlannedRename& rename : c.plan) fs.Add(rename.oldName.ToText());
    for (const Text& name : c.names) fs.Add(name);
    // A cycle runs as follows: its first member moves to the temporary name, the others follow
    // backwards into the freed names, and the temporary one takes its target last. For three, that
    // is a>~1, c>a, b>c, ~1>b. In the last case, ~1 is held and ~2 is p's target, so ~3 is used,
    // and p>~2 shifts the pair to 1 and 3.
    const CheckedPlan checked = CheckPlan(*fs.ListEntries(), c.plan, fs);
    EXPECT_EQ(Described(checked.conflicts), std::vector<std::string>{});
    EXPECT_EQ(Steps(checked.order), c.steps);
    EXPECT_EQ(Pairs(checked.twoSteps), c.twoSteps);
    // EntryCount counts entries, not steps, so the step off a temporary name adds nothing.
    EXPECT_EQ(checked.EntryCount(), c.plan.size());
    std::vector<std::string> offered;
    for (const Text& name : fs.offered) offered.push_back(std::string(name.begin(), name.end()));
    EXPECT_EQ(offered, c.offered);
  }
}

TEST(CheckPlan, ATemporaryNameTheFolderTakesForAnEntrysIsPassedOver) {
  WithTemporaryNames fs;
  // With case ignored, the offered ~T1 meets the entry ~t1 and is passed over for ~2.
  fs.ignoresCase = true;
  fs.upperFirst = 1;
  for (const Text name : {u"a", u"b", u"~t1"}) fs.Add(name);
  const CheckedPlan checked = CheckPlan(*fs.ListEntries(), {{u"a", u"b"}, {u"b", u"a"}}, fs);
  EXPECT_EQ(Steps(checked.order), (std::vector<std::string>{"a>~2", "b>a", "~2>b"}));
}

TEST(CheckPlan, ACycleBesideAConflictIsNoConflictAndTheGivenPlanIsKept) {
  WithTemporaryNames fs;
  for (const Text name : {u"a", u"b", u"c", u"d"}) fs.Add(name);
  const std::vector<PlannedRename> plan = {{u"a", u"b"}, {u"b", u"a"}, {u"c", u"d"}};
  // One taken name empties both order and twoSteps, and the plan comes back in given unchanged.
  const CheckedPlan checked = CheckPlan(*fs.ListEntries(), plan, fs);
  EXPECT_EQ(Described(checked.conflicts), std::vector<std::string>{"c>d:taken"});
  EXPECT_TRUE(checked.order.empty());
  EXPECT_TRUE(checked.twoSteps.empty());
  EXPECT_EQ(Steps(checked.given), (std::vector<std::string>{"a>b", "b>a", "c>d"}));
}

TEST(CheckPlan, AppliedInStepsEachEntryIsDoneOnceUnderItsOwnNames) {
  for (const bool stopEarly : {false, true}) {
    SCOPED_TRACE(stopEarly ? "stopped after the first entry" : "whole");
    WithTemporaryNames fs;
    fs.Add(u"a", "A");
    fs.Add(u"b", "B");
    fs.Add(u"c", "C");
    CheckedPlan checked = CheckPlan(*fs.ListEntries(), {{u"a", u"b"}, {u"b", u"c"}, {u"c", u"a"}}, fs);
    std::vector<std::string> done;
    // The callback runs once per entry, after that entry's last step, and returning false stops
    // the later steps. When stopped after c>a, made counts a>~1 and c>a, and A stays under ~1.
    const StepsApplied applied = ApplyCheckedSteps(fs, checked, [&](const PlannedRename& rename) {
      done.push_back(Steps({rename}).front());
      return !stopEarly;
    });
    EXPECT_FALSE(applied.failure);
    if (stopEarly) {
      EXPECT_EQ(done, std::vector<std::string>{"c>a"});
      EXPECT_EQ(applied.made, 2u);
      EXPECT_EQ(fs.Contents(), (std::map<Text, std::string>{{u"~1", "A"}, {u"a", "C"}, {u"b", "B"}}));
    } else {
      EXPECT_EQ(done, (std::vector<std::string>{"c>a", "b>c", "a>b"}));
      // Four steps for three entries, counting the one onto ~1.
      EXPECT_EQ(applied.made, 4u);
      EXPECT_EQ(fs.Contents(), (std::map<Text, std::string>{{u"a", "C"}, {u"b", "A"}, {u"c", "B"}}));
    }
    std::vector<std::string> previewed;
    // ForEachEntryRename lists the same per-entry renames without touching the file system.
    ForEachEntryRename(checked, [&](const PlannedRename& rename) { previewed.push_back(Steps({rename}).front()); });
    EXPECT_EQ(previewed, (std::vector<std::string>{"c>a", "b>c", "a>b"}));
  }
}

TEST(CheckPlan, AStepOntoATemporaryNameTakenMeanwhileFailsAndRenamesNothingMore) {
  WithTemporaryNames fs;
  fs.Add(u"a", "A");
  fs.Add(u"b", "B");
  CheckedPlan checked = CheckPlan(*fs.ListEntries(), {{u"a", u"b"}, {u"b", u"a"}}, fs);
  // ~1 is taken after the check, so the first step fails. Nothing is made, the callback never runs
  // and the files are as before.
  fs.Add(u"~1", "other");
  int done = 0;
  const StepsApplied applied = ApplyCheckedSteps(fs, checked, [&](const PlannedRename&) { return ++done > 0; });
  ASSERT_TRUE(applied.failure);
  EXPECT_EQ(applied.failure->oldName, u"a");
  EXPECT_EQ(applied.failure->newName, u"~1");
  EXPECT_EQ(applied.made, 0u);
  EXPECT_EQ(done, 0);
  EXPECT_EQ(fs.Contents(), (std::map<Text, std::string>{{u"a", "A"}, {u"b", "B"}, {u"~1", "other"}}));
}

TEST(CheckPlan, CaseChangeOfTheSameEntryIsNoConflictWhereCaseIsIgnored) {
  MemoryFileSystem fs;
  fs.ignoresCase = true;
  fs.Add(u"Report.PDF", "r");
  fs.Add(u"notes.txt", "n");
  RenameOptions lowerExtension;
  lowerExtension.caseMode = CaseMode::LowerExtension;
  // Report.PDF to Report.pdf is the same entry under a name the file system counts as equal. It is
  // therefore not 'taken', and the rename still runs.
  const Outcome outcome = Check(fs, lowerExtension);
  EXPECT_TRUE(outcome.conflicts.empty());
  ASSERT_EQ(outcome.order.size(), 1u);
  BatchResult result;
  ApplyRenames(fs, outcome.order, result);
  EXPECT_FALSE(result.failure);
  EXPECT_EQ(fs.Contents(), (std::map<Text, std::string>{{u"Report.pdf", "r"}, {u"notes.txt", "n"}}));
}

TEST(CheckPlan, NamesAreComparedAsTheFileSystemComparesThem) {
  // Where case is ignored, 'B.txt' -> 'a.txt' and 'A.TXT' -> 'A.txt' meet.
  MemoryFileSystem fs;
  fs.ignoresCase = true;
  fs.Add(u"A.TXT");
  fs.Add(u"B.txt");
  const Outcome outcome = CheckHandMade(fs, {{u"A.TXT", u"A.txt"}, {u"B.txt", u"a.txt"}});
  EXPECT_EQ(Described(outcome.conflicts), (std::vector<std::string>{"A.TXT>A.txt:same", "B.txt>a.txt:same"}));
  // The same names where case counts are free.
  MemoryFileSystem exact;
  exact.Add(u"A.TXT");
  exact.Add(u"B.txt");
  EXPECT_TRUE(CheckHandMade(exact, {{u"A.TXT", u"A.txt"}, {u"B.txt", u"a.txt"}}).conflicts.empty());
}

TEST(CheckPlan, APlanWithConflictsIsGivenBackAsItCame) {
  MemoryFileSystem fs;
  fs.Add(u"a.txt");
  fs.Add(u"b.txt");
  fs.Add(u"c.txt");
  const std::vector<PlannedRename> plan = {{u"a.txt", u"c.txt"}, {u"b.txt", u"d.txt"}};
  CheckedPlan checked = CheckPlan(*fs.ListEntries(), plan, fs);
  // a.txt onto c.txt is taken. b.txt onto d.txt is free, yet it is not ordered either.
  EXPECT_EQ(Described(checked.conflicts), (std::vector<std::string>{"a.txt>c.txt:taken"}));
  EXPECT_TRUE(checked.order.empty());
  ASSERT_EQ(checked.given.size(), 2u);
  EXPECT_EQ(checked.given[0].newName, u"c.txt");
  EXPECT_EQ(checked.given[1].oldName, u"b.txt");
  // Without conflicts nothing is given back: the renames are the order.
  EXPECT_TRUE(CheckPlan(*fs.ListEntries(), {{u"b.txt", u"d.txt"}}, fs).given.empty());
}

TEST(RenamesWaitingOn, EveryRenameWhoseNewNameStaysTakenThroughAChain) {
  struct Case {
    const char* what;
    bool ignoresCase;
    std::vector<PlannedRename> plan;
    std::vector<bool> held;
    std::vector<std::size_t> waiting;
  };
  const std::vector<Case> cases = {
      {"a chain onto the held one, and one beside it",
       false,
       {{u"a", u"b"}, {u"b", u"c"}, {u"c", u"d"}, {u"e", u"f"}},
       {false, false, true, false},
       {0, 1}},
      {"a chain listed backwards",
       false,
       {{u"c", u"d"}, {u"b", u"c"}, {u"a", u"b"}},
       {true, false, false},
       {1, 2}},
      {"two renames onto the held one's name; a rename onto its own name waits on nothing",
       false,
       {{u"x", u"y"}, {u"p", u"x"}, {u"q", u"x"}, {u"r", u"r2"}},
       {true, false, false, false},
       {1, 2}},
      {"a cycle through the held one reaches every member once",
       false,
       {{u"a", u"b"}, {u"b", u"c"}, {u"c", u"a"}},
       {false, true, false},
       {0, 2}},
      {"names compared as the file system compares them",
       true,
       {{u"A.TXT", u"b.txt"}, {u"B.txt", u"C.txt"}, {u"d.txt", u"D.TXT"}},
       {false, true, true},
       {0}},
      {"nothing held", false, {{u"a", u"b"}, {u"b", u"c"}}, {false, false}, {}},
  };
  // held marks renames whose new name stays taken. The result lists the other renames that cannot
  // run because their target is freed only through a held one. With a>b>c>d and c>d held, b waits
  // on c and a waits on b, giving 0 and 1.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryFileSystem fs;
    fs.ignoresCase = c.ignoresCase;
    EXPECT_EQ(RenamesWaitingOn(c.plan, c.held, fs), c.waiting);
  }
}

TEST(CheckPlan, RunOfManyEntriesOrdersEveryRenameOnce) {
  // A long chain listed in the worst order: each entry waits for the next.
  MemoryFileSystem fs;
  Text name = u"a.txt";
  const int length = 300;
  for (int i = 0; i < length; ++i) {
    fs.Add(name, std::to_string(i));
    name = u"x_" + name;
  }
  // 300 names, each the prefix of the next, listed shortest first. The order must still hold each
  // rename once, longest first.
  const Outcome outcome = Check(fs, Options(u"x_"));
  ASSERT_TRUE(outcome.conflicts.empty());
  ASSERT_EQ(outcome.order.size(), static_cast<std::size_t>(length));
  BatchResult result;
  ApplyRenames(fs, outcome.order, result);
  EXPECT_FALSE(result.failure);
  EXPECT_EQ(fs.entries.front().name, u"x_a.txt");
  EXPECT_EQ(fs.entries.back().name, name);
}


TEST(ApplyCheckedPlan, MakesTheCheckedOrderAndNothingOfAPlanWithConflicts) {
  MemoryFileSystem fs;
  fs.Add(u"a.txt", "A");
  fs.Add(u"b.txt", "B");
  CheckedPlan chain = CheckPlan(*fs.ListEntries(),
                                {PlannedRename{u"a.txt", u"b.txt"}, PlannedRename{u"b.txt", u"c.txt"}}, fs);
  std::vector<Text> made;
  // No failure is returned, and the callback runs per rename in checked order: b.txt to c.txt
  // first, then a.txt to b.txt.
  EXPECT_FALSE(ApplyCheckedPlan(fs, chain, [&](const PlannedRename& rename) { made.push_back(rename.newName.ToText()); }));
  EXPECT_EQ(made, (std::vector<Text>{u"c.txt", u"b.txt"}));
  EXPECT_EQ(fs.Contents(), (std::map<Text, std::string>{{u"b.txt", "A"}, {u"c.txt", "B"}}));

  CheckedPlan clash = CheckPlan(*fs.ListEntries(),
                                {PlannedRename{u"b.txt", u"d.txt"}, PlannedRename{u"c.txt", u"d.txt"}}, fs);
  ASSERT_EQ(clash.conflicts.size(), 2u);
  const int callsBefore = fs.renameCalls;
  // With conflicts, nothing is renamed and the callback must never run.
  EXPECT_FALSE(ApplyCheckedPlan(fs, clash, [&](const PlannedRename&) { ADD_FAILURE(); }));
  EXPECT_EQ(fs.renameCalls, callsBefore);
  EXPECT_EQ(fs.Contents(), (std::map<Text, std::string>{{u"b.txt", "A"}, {u"c.txt", "B"}}));
}

}  // namespace
}  // namespace tesmar
