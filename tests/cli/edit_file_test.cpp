// The text of --edit: written and read back by one rule, every name exactly,
// and each bad line named with its number and why.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "edit_file.h"
#include "tesmar/name_encoding.h"

namespace tesmar::cli {
namespace {

// The folder the run works in, with entries of these names, each offered
// the name in the same place of offered.
std::vector<EditFolder> OneFolder(const std::vector<std::string>& names, const std::vector<std::string>& offered) {
  // Entries are built by index from both lists, so offered must be at least as long as names. Each
  // string passes through DecodeName, and all entries land in one folder, which the text numbers
  // from 1 in this order.
  EditFolder folder;
  for (std::size_t i = 0; i < names.size(); ++i) {
    folder.entries.push_back(EditEntry{DecodeName(names[i]), DecodeName(offered[i]), 0});
  }
  return {folder};
}

// Each name is chosen to break a naive line format: an embedded line feed, CR or TAB, a backslash
// or text that already looks like an escape, bytes that are not UTF-8, a leading '#' or digits and
// a TAB, and trailing or only spaces. Offering every name unchanged keeps old-name lines out of
// the text.
TEST(EditText, EveryNameComesBackExactly) {
  const std::vector<std::string> hostile = {
      "plain.txt", "new\nline", "back\\slash", "\\x41 looks like an escape", "not utf-8 \xFF\xFE",
      "trailing space ", "  ", "tab\there", "cr\r", "bidi\xE2\x80\xAE" "txt.exe", "# like a comment",
      "1\tlike a line", "\xC2\x85 next line", "été"};
  const std::vector<EditFolder> folders = OneFolder(hostile, hostile);
  const std::string text = WriteEditText(folders);
  // The count is the number of entries, so 1 to 14 are the only valid numbers here, one per name.
  const EditedNames read = ReadEditText(text, hostile.size());
  EXPECT_TRUE(read.bad.empty()) << text;
  ASSERT_EQ(read.newNames.size(), hostile.size());
  for (std::size_t i = 0; i < hostile.size(); ++i) {
    ASSERT_TRUE(read.newNames[i]) << i;
    EXPECT_EQ(*read.newNames[i], hostile[i]) << i;
  }
  // One line per entry and nothing raw that an editor could lose or split.
  for (const char* raw : {"\r", "\xFF", "here\t", "space \n"}) EXPECT_EQ(text.find(raw), std::string::npos) << raw;
  // Entry 2 holds a line feed, written as \x0A so the name stays on one line. Entry 6 ends in a
  // space, written as \x20 so an editor that trims trailing blanks cannot drop it.
  EXPECT_NE(text.find("2\tnew\\x0Aline\n"), std::string::npos);
  EXPECT_NE(text.find("6\ttrailing space\\x20\n"), std::string::npos);
  // Entry 7 is two spaces, and only the last one is escaped: the first stays a raw space right
  // after the TAB.
  EXPECT_NE(text.find("7\t \\x20\n"), std::string::npos);
}

TEST(EditText, AnOldNameStandsAboveEachLineWhoseNameDiffers) {
  // Only entry 1 is offered a different name, so only it gets a '#1' line carrying its current
  // name, placed just above its editable line.
  const std::string text = WriteEditText(OneFolder({"a.jpg", "b.jpg"}, {"x_a.jpg", "b.jpg"}));
  EXPECT_NE(text.find("#1\ta.jpg\n1\tx_a.jpg\n2\tb.jpg\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("#2\t"), std::string::npos) << text;
}

TEST(EditText, EntriesOfSeveralFoldersAreGroupedUnderTheirFolder) {
  // The second folder's entry continues the numbering at 2 rather than restarting at 1. Each
  // folder's entries follow a '# in the directory' heading, so the reader needs the total count,
  // not a count per folder.
  std::vector<EditFolder> folders = OneFolder({"a"}, {"a"});
  folders.push_back(EditFolder{u"photos/", {EditEntry{u"IMG_1.jpg", u"IMG_1.jpg", 0}}, "photos"});
  const std::string text = WriteEditText(folders);
  EXPECT_NE(text.find("# in the directory '.':\n1\ta\n# in the directory 'photos/':\n2\tIMG_1.jpg\n"), std::string::npos)
      << text;
  const EditedNames read = ReadEditText(text, 2);
  EXPECT_TRUE(read.bad.empty());
  // newNames is indexed from zero, so index 1 holds entry 2.
  EXPECT_EQ(read.newNames[1], "IMG_1.jpg");
}

TEST(EditText, DeletedAndCommentedLinesGiveNoName) {
  // Lines starting with '#', the '#2' old-name line among them, and blank lines are skipped.
  // Entries 1 and 3 have no line at all and come back empty, which marks them as deleted rather
  // than as an error.
  const EditedNames read = ReadEditText("# a comment\n\n#2\tb\n2\tB\n", 3);
  EXPECT_TRUE(read.bad.empty());
  EXPECT_EQ(read.newNames, (std::vector<std::optional<std::string>>{std::nullopt, "B", std::nullopt}));
}

TEST(EditText, EachBadLineIsNamedWithItsNumberAndWhy) {
  struct BadCase {
    const char* what;
    std::string text;
    std::size_t line;
    std::string reason;
  };
  const std::vector<BadCase> cases = {
      {"a slash", "1\ta/b\n", 1, "a name cannot hold '/'"},
      {"a NUL", "1\ta\\x00b\n", 1, "a name cannot hold NUL (\\x00)"},
      {"the folder itself", "# x\n1\t.\n", 2, "'.' and '..' are not names"},
      {"its parent", "1\t..\n", 1, "'.' and '..' are not names"},
      {"empty", "1\t\n", 1, "the new name is empty"},
      {"a number given twice", "1\ta\n2\tb\n1\tc\n", 3, "the number 1 is given twice (also on line 1)"},
      {"a number no entry has", "4\ta\n", 1, "no entry has the number 4"},
      {"number zero", "0\ta\n", 1, "no entry has the number 0"},
      {"a huge number", "99999999999999999999999\ta\n", 1, "no entry has the number 99999999999999999999999"},
      {"no number", "a.jpg\n", 1, "a line starts with the entry's number and a TAB"},
      {"a space for the TAB", "1 a.jpg\n", 1, "a line starts with the entry's number and a TAB"},
      {"a bad escape", "1\ta\\qb\n", 1, "the new name holds a bad escape (\\\\ is a backslash, \\xHH a byte)"},
      {"a cut escape", "1\tab\\x4\n", 1, "the new name holds a bad escape (\\\\ is a backslash, \\xHH a byte)"},
      {"a raw TAB", "1\ta\tb\n", 1, "the new name holds a raw control character (write it as \\xHH)"},
      {"a raw escape character", "1\ta\x1B[31m\n", 1, "the new name holds a raw control character (write it as \\xHH)"},
      {"a raw C1 control", "1\ta\xC2\x9B" "b\n", 1, "the new name holds a raw control character (write it as \\xHH)"},
      {"a carriage return", "1\ta\r\n", 1, "the line ends with a carriage return (save it with line feeds only)"},
  };
  for (const BadCase& bad : cases) {
    SCOPED_TRACE(bad.what);
    // Each text holds exactly one faulty line, so exactly one report is expected.
    const EditedNames read = ReadEditText(bad.text, 3);
    ASSERT_EQ(read.bad.size(), 1u);
    EXPECT_EQ(read.bad.front().line, bad.line);
    EXPECT_EQ(read.bad.front().reason, bad.reason);
  }
}

TEST(EditText, EveryBadLineIsNamedNotOnlyTheFirst) {
  const EditedNames read = ReadEditText("1\t/\n2\tgood\n3\t\n", 3);
  ASSERT_EQ(read.bad.size(), 2u);
  EXPECT_EQ(read.bad[0].line, 1u);
  EXPECT_EQ(read.bad[1].line, 3u);
}

TEST(EditText, TheFingerprintTiesATextToItsEntries) {
  const std::vector<EditFolder> folders = OneFolder({"a", "b"}, {"x", "y"});
  const std::string text = WriteEditText(folders);
  // FingerprintIn recovers the value WriteEditText put into the text, so a text can be matched to
  // the folders it was written for.
  EXPECT_EQ(FingerprintIn(text), EditFingerprint(folders));
  // The names offered do not count; the entries and their order do.
  EXPECT_EQ(EditFingerprint(OneFolder({"a", "b"}, {"a", "b"})), EditFingerprint(folders));
  // Each of these differs from folders in one name, in the order, or in the number of entries.
  for (const auto& other : {OneFolder({"a", "c"}, {"a", "c"}), OneFolder({"b", "a"}, {"b", "a"}),
                            OneFolder({"a"}, {"a"}), OneFolder({"a", "b", "c"}, {"a", "b", "c"})}) {
    EXPECT_NE(EditFingerprint(other), EditFingerprint(folders));
  }
  std::vector<EditFolder> elsewhere = folders;
  // Same entries under a different folder identity: the fingerprint must still change.
  elsewhere.front().identity = "another folder";
  EXPECT_NE(EditFingerprint(elsewhere), EditFingerprint(folders));
  // A text that carries no fingerprint yields none at all.
  EXPECT_EQ(FingerprintIn("1\ta\n"), std::nullopt);
}

}  // namespace
}  // namespace tesmar::cli
