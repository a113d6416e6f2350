// What the plan check asks of the POSIX file system: byte keys, name limits
// and whether two names reach one entry.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "tesmar/name_encoding.h"
#include "tesmar/posix_file_system.h"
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
  const Text directory = DecodeName(folder.path().string());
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
  for (const auto& c : cases) EXPECT_EQ(fs.NameProblemOf(directory, c.name), c.problem) << c.name.size();
}

TEST(PosixPlanChecks, SameEntryOnlyForAnotherSpellingOfTheSameFile) {
  TempDirectory folder;
  folder.WriteFile("a.txt", "A");
  folder.WriteFile("b.txt", "B");
  std::filesystem::create_hard_link(folder.path() / "a.txt", folder.path() / "link.txt");
  PosixFileSystem fs("tesmar");
  ASSERT_EQ(fs.Enter(folder.path().string()), 0);
  ASSERT_TRUE(fs.ListEntries(u""));
  const Text directory = DecodeName(folder.path().string());
  EXPECT_FALSE(fs.IsSameEntry(directory, u"a.txt", u"b.txt"));     // another file
  EXPECT_FALSE(fs.IsSameEntry(directory, u"a.txt", u"link.txt"));  // an entry of its own
  EXPECT_FALSE(fs.IsSameEntry(directory, u"a.txt", u"a.txt"));     // the same name
  EXPECT_FALSE(fs.IsSameEntry(directory, u"a.txt", u"missing.txt"));
}

}  // namespace
}  // namespace tesmar
