// What the plan check asks of the POSIX file system: byte keys, name limits
// and whether two names reach one entry.
#include <unistd.h>

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>

#include <cerrno>
#include <filesystem>
#include <string>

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

// A card's folder, as far as the file system asks it: A to Z and "é"/"É"
// are one letter each, the Kelvin sign and "k" are two, and a rename that
// must not replace refuses a name that reaches any entry. Unless it folds,
// each name reaches only itself.
bool gCardFolds = true;
int gCardRenames = 0;

std::string CardFolded(std::string name) {
  name = testing::FoldedAscii(std::move(name));
  for (std::size_t at = name.find("\xC3\x89"); at != std::string::npos; at = name.find("\xC3\x89", at)) {
    name[at + 1] = '\xA9';
  }
  return name;
}

// The stored name that name reaches, or nullopt.
std::optional<std::string> CardEntry(int fd, const std::string& name) {
  DIR* listing = ::fdopendir(::openat(fd, ".", O_RDONLY | O_DIRECTORY));
  std::optional<std::string> found;
  while (const dirent* entry = ::readdir(listing)) {
    if (entry->d_name == name || (gCardFolds && CardFolded(entry->d_name) == CardFolded(name))) found = entry->d_name;
  }
  ::closedir(listing);
  return found;
}

int CardFstatat(int fd, const char* name, struct stat* status, int flags) {
  if (fd == AT_FDCWD || *name == '\0') return ::fstatat(fd, name, status, flags);
  return ::fstatat(fd, CardEntry(fd, name).value_or(name).c_str(), status, flags);
}

int CardRenameat2(int od, const char* on, int nd, const char* nn, unsigned flags) {
  ++gCardRenames;
  if ((flags & RENAME_NOREPLACE) != 0 && CardEntry(nd, nn)) {
    errno = EEXIST;
    return -1;
  }
  return ::renameat2(od, CardEntry(od, on).value_or(on).c_str(), nd, nn, flags);
}

PosixCalls CardCalls() {
  PosixCalls calls = PosixCalls::System();
  calls.fstatat = &CardFstatat;
  calls.renameat2 = &CardRenameat2;
  return calls;
}

// A guess that takes "é" and "É" for one letter, and the Kelvin sign for
// "k", as Unicode's simple folding does.
int gGuesses = 0;
bool GuessedOne(std::string_view one, std::string_view other) {
  ++gGuesses;
  const auto folded = [](std::string_view name) {
    std::string text(name);
    if (text.rfind("\xE2\x84\xAA", 0) == 0) text.replace(0, 3, "k");
    return CardFolded(std::move(text));
  };
  return folded(one) == folded(other);
}

class CardFolderTest : public ::testing::Test {
 protected:
  void TearDown() override { gCardFolds = true; }
};

TEST_F(CardFolderTest, ARenameThatMayReachTheEntryItselfGoesInTwoSteps) {
  const struct {
    const char* what;
    bool folds;
    OneNameGuess guess;
    Text oldName;
    Text newName;
    int guesses;  // how often the guess is asked
    int renames;  // how many renames the folder is asked for
    bool made;
  } cases[] = {
      {"letters beyond A to Z", true, &GuessedOne, u"\u00E9t\u00E9.txt", u"\u00C9T\u00C9.TXT", 1, 2, true},
      {"taken for one, two to the card", true, &GuessedOne, u"\u212A.txt", u"k.txt", 1, 2, true},
      {"two letters", true, &GuessedOne, u"\u00E9.txt", u"\u00FC.txt", 1, 1, true},
      {"A to Z alone", true, &GuessedOne, u"IMG.JPG", u"img.jpg", 0, 2, true},
      {"ASCII names", true, &GuessedOne, u"a.txt", u"b.txt", 0, 1, true},
      {"a folder that keeps case", false, &GuessedOne, u"\u00E9t\u00E9.txt", u"\u00C9T\u00C9.TXT", 0, 1, true},
      {"no guess: one rename, refused", true, nullptr, u"\u00E9t\u00E9.txt", u"\u00C9T\u00C9.TXT", 0, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    gCardFolds = c.folds;
    TempDirectory folder;
    const std::string oldBytes = *EncodeName(c.oldName);
    const std::string newBytes = *EncodeName(c.newName);
    folder.WriteFile(oldBytes, "x");
    const PosixCalls calls = CardCalls();
    PosixFileSystem fs("tesmar", calls);
    ASSERT_EQ(fs.Enter(folder.path().string()), 0);
    ASSERT_TRUE(fs.ListEntries());
    ASSERT_EQ(fs.FoldsCase(), c.folds);
    fs.GuessOneNameBy(c.guess);
    gGuesses = 0;
    gCardRenames = 0;
    const std::optional<PlatformError> error = fs.Rename(c.oldName, c.newName);
    EXPECT_EQ(error.has_value(), !c.made);
    EXPECT_EQ(gGuesses, c.guesses);
    EXPECT_EQ(gCardRenames, c.renames);
    EXPECT_EQ(fs.StrandedName(), u"");
    EXPECT_EQ(folder.Snapshot(), (std::map<std::string, std::string>{{c.made ? newBytes : oldBytes, "x"}}));
  }
}

TEST_F(CardFolderTest, TheCheckTakesTheCardsWordNotTheGuess) {
  const struct {
    const char* what;
    Listing staying;
    std::vector<PlannedRename> plan;
    std::vector<ConflictReason> reasons;
  } cases[] = {
      {"changes of case of the entries themselves",
       {},
       {{u"\u00E9t\u00E9.txt", u"\u00C9T\u00C9.TXT"}, {u"ascii.txt", u"ASCII.TXT"}},
       {}},
      {"a name the card keeps apart", {u"k.txt"}, {{u"\u212A.txt", u"k.txt"}}, {ConflictReason::NameTaken}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDirectory folder;
    for (const Name& name : c.staying) folder.WriteFile(*EncodeName(name.ToText()), "s");
    for (const PlannedRename& rename : c.plan) folder.WriteFile(*EncodeName(rename.oldName.ToText()), "r");
    const PosixCalls calls = CardCalls();
    PosixFileSystem fs("tesmar", calls);
    ASSERT_EQ(fs.Enter(folder.path().string()), 0);
    ASSERT_TRUE(fs.ListEntries());
    ASSERT_TRUE(fs.FoldsCase());
    fs.GuessOneNameBy(&GuessedOne);
    const CheckedPlan checked = CheckPlan(c.staying, c.plan, fs);
    std::vector<ConflictReason> reasons;
    for (const Conflict& conflict : checked.conflicts) reasons.push_back(conflict.reason);
    EXPECT_EQ(reasons, c.reasons);
    EXPECT_EQ(checked.order.size(), c.reasons.empty() ? c.plan.size() : 0u);
  }
}

}  // namespace
}  // namespace tesmar
