// What the plan check asks of the POSIX file system: byte keys, name limits
// and whether two names reach one entry.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "tesmar/checked_plan.h"
#include "tesmar/name_encoding.h"
#include "tesmar/posix_file_system.h"
#include "case_folding.h"
#include "temp_directory.h"

namespace tesmar {
namespace {

using testing::TempDirectory;

Text Repeated(TextView unit, std::size_t times) {
  Text text;
  for (std::size_t i = 0; i < times; ++i) text += unit;
  return text;
}

TEST(PosixPlanChecks, NamesCompareByTheirBytes) {
  PosixFileSystem fs("tesmar");
  // Two escaped bytes that together are UTF-8 spell the same name as the
  // character itself.
  EXPECT_EQ(fs.NameKey(u"\xDCC3\xDCA9.txt"), fs.NameKey(u"\u00E9.txt"));
  EXPECT_NE(fs.NameKey(u"A.txt"), fs.NameKey(u"a.txt"));
  // A name without bytes matches no name that has them.
  EXPECT_NE(fs.NameKey(u"\xD800"), fs.NameKey(DecodeName("\xED\xA0\x80")));
  EXPECT_NE(fs.NameKey(u"\xD800"), fs.NameKey(u"\xDCFF"));
}

TEST(PosixPlanChecks, LengthIsCountedInBytesAgainstTheDirectorysLimit) {
  TempDirectory folder;
  PosixFileSystem fs("tesmar");
  ASSERT_EQ(fs.Enter(folder.path().string()), 0);
  const long limit = ::pathconf(folder.path().c_str(), _PC_NAME_MAX);
  ASSERT_GT(limit, 3);
  const auto max = static_cast<std::size_t>(limit);
  const struct {
    Text name;
    std::optional<NameProblem> problem;
  } cases[] = {
      {Repeated(u"a", max), std::nullopt},
      {Repeated(u"a", max + 1), NameProblem::TooLong},
      {Repeated(u"报", max / 3), std::nullopt},  // three bytes each
      {Repeated(u"报", max / 3 + 1), NameProblem::TooLong},
      {u"a\xD800.txt", NameProblem::NotEncodable},
      {u"a\xDC41.txt", NameProblem::NotEncodable},
      {u"a\xDC80.txt", std::nullopt},  // an escaped byte
  };
  for (const auto& c : cases) EXPECT_EQ(fs.NameProblemOf(c.name), c.problem) << c.name.size();
}

// A folder that ignores letter case, as far as the file system asks it.
int CaseIgnoringFstatat(int fd, const char* name, struct stat* status, int flags) {
  return ::fstatat(fd, testing::StoredSpelling(fd, name).c_str(), status, flags);
}

TEST(PosixPlanChecks, FactsOfANewNameAreItsProblemAndElseItsKey) {
  PosixCalls caseIgnoring = PosixCalls::System();
  caseIgnoring.fstatat = &CaseIgnoringFstatat;
  for (const bool ignoresCase : {false, true}) {
    SCOPED_TRACE(ignoresCase);
    TempDirectory folder;
    folder.WriteFile("Listed.txt", "L");
    PosixFileSystem fs("tesmar", ignoresCase ? caseIgnoring : PosixCalls::System());
    ASSERT_EQ(fs.Enter(folder.path().string()), 0);
    ASSERT_TRUE(fs.ListEntries());
    ASSERT_EQ(fs.FoldsCase(), ignoresCase);
    const auto max = static_cast<std::size_t>(::pathconf(folder.path().c_str(), _PC_NAME_MAX));
    const Text names[] = {
        u"plain.txt", u"Upper.TXT", u"\u00E9t\u00E9.txt", u"\u00C9T\u00C9.TXT", u"\xDCC3\xDCA9.txt",
        u"a\xDC80" u"B.txt", u"a\xD800.txt", u"a\xDC41.txt", Repeated(u"A", max), Repeated(u"A", max + 1),
        Repeated(u"报", max / 3), Repeated(u"报", max / 3 + 1),
    };
    for (const Text& name : names) {
      const FileSystem::NewNameFacts facts = fs.FactsOfNewName(name);
      const std::optional<NameProblem> problem = fs.NameProblemOf(name);
      EXPECT_EQ(facts.problem, problem) << name.size();
      EXPECT_EQ(facts.key, problem ? std::nullopt : fs.KeyUnlikeName(name)) << name.size();
    }
  }
}

TEST(PosixPlanChecks, SameEntryOnlyForAnotherSpellingOfTheSameFile) {
  TempDirectory folder;
  folder.WriteFile("a.txt", "A");
  folder.WriteFile("b.txt", "B");
  std::filesystem::create_hard_link(folder.path() / "a.txt", folder.path() / "link.txt");
  PosixFileSystem fs("tesmar");
  ASSERT_EQ(fs.Enter(folder.path().string()), 0);
  ASSERT_TRUE(fs.ListEntries());
  EXPECT_FALSE(fs.IsSameEntry(u"a.txt", u"b.txt"));     // another file
  EXPECT_FALSE(fs.IsSameEntry(u"a.txt", u"link.txt"));  // an entry of its own
  EXPECT_FALSE(fs.IsSameEntry(u"a.txt", u"a.txt"));     // the same name
  EXPECT_FALSE(fs.IsSameEntry(u"a.txt", u"missing.txt"));
}

TEST(PosixPlanChecks, ACheckFindsEachSpellingOfABytesNameAmongNamesThatAreTheirOwnKeys) {
  // ASCII names are their own keys; the others are keyed by their bytes,
  // wherever in the listing and the plan they stand.
  TempDirectory folder;
  PosixFileSystem fs("tesmar");
  ASSERT_EQ(fs.Enter(folder.path().string()), 0);
  Listing staying;
  std::vector<PlannedRename> plan;
  for (int i = 0; i < 50; ++i) {
    const Text number = DecodeName(std::to_string(i));
    staying.push_back(u"kept" + number + u".txt");
    plan.push_back(PlannedRename{u"old" + number + u".txt", u"new" + number + u".txt"});
    if (i == 7) staying.push_back(u"\u00E9.txt");
    if (i == 20) plan.push_back(PlannedRename{u"a.txt", u"\xDCC3\xDCA9.txt"});  // the bytes of the é.txt that stays
    if (i == 31) plan.push_back(PlannedRename{u"b.txt", u"\u00FC.txt"});
    if (i == 42) plan.push_back(PlannedRename{u"c.txt", u"\xDCC3\xDCBC.txt"});  // the bytes of ü.txt
    if (i == 45) plan.push_back(PlannedRename{u"\xDCC3\xDCB6.txt", u"\u00F6.txt"});  // its own bytes again
  }
  const CheckedPlan checked = CheckPlan(staying, plan, fs);
  std::vector<std::pair<Text, ConflictReason>> conflicts;
  for (const Conflict& conflict : checked.conflicts) conflicts.emplace_back(conflict.oldName, conflict.reason);
  EXPECT_EQ(conflicts, (std::vector<std::pair<Text, ConflictReason>>{{u"a.txt", ConflictReason::NameTaken},
                                                                      {u"b.txt", ConflictReason::SameNewName},
                                                                      {u"c.txt", ConflictReason::SameNewName}}));
  // Without the renames that conflict, every other rename is ordered but the
  // one that changes nothing.
  std::erase_if(plan, [](const PlannedRename& rename) {
    return rename.oldName == u"a.txt" || rename.oldName == u"b.txt" || rename.oldName == u"c.txt";
  });
  const CheckedPlan clean = CheckPlan(staying, plan, fs);
  EXPECT_TRUE(clean.conflicts.empty());
  EXPECT_EQ(clean.order.size(), 50u);
}

}  // namespace
}  // namespace tesmar
