// --translit: an ICU transform of each composed base name, run as a process
// on real temporary folders.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "process.h"
#include "temp_directory.h"
#include "tesmar_process.h"

namespace {

using tesmar::testing::ExpectFolderRun;
using tesmar::testing::ProcessResult;
using tesmar::testing::SortedLines;
using tesmar::testing::TempDirectory;
using tesmar::testing::Tesmar;
using Snapshot = std::map<std::string, std::string>;

using TranslitCase = tesmar::testing::FolderRunCase;

// Each case gives a description, the names written, the arguments, and the names expected after
// the run, each paired with the old name it came from. The table also fixes the order of steps:
// "--case upper-name" with "Any-Lower" turns "Mixed.Txt" into "mixed" and then "MIXED.TXT", so the
// case change comes after the transform. With --replace-in-ext, find and replace still reach the
// extension, x becoming y, while the transform never does. A transform that empties a base name
// keeps the old name, while "1b" under letter removal becomes "1".
TEST(TesmarTranslit, TheTransformChangesTheComposedBaseNameAndKeepsTheExtension) {
  const TranslitCase cases[] = {
      {"Latin with diacritics and sharp s to ASCII",
       {"\xC3\xA9t\xC3\xA9 Stra\xC3\x9F" "e.txt"},
       {"--translit", "Any-Latin; Latin-ASCII"},
       {{"ete Strasse.txt", "\xC3\xA9t\xC3\xA9 Stra\xC3\x9F" "e.txt"}}},
      {"Han to pinyin",
       {"\xE7\x85\xA7\xE7\x89\x87.jpg"},
       {"--translit=Han-Latin; Latin-ASCII"},
       {{"zhao pian.jpg", "\xE7\x85\xA7\xE7\x89\x87.jpg"}}},
      {"Cyrillic and Greek",
       {"\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0.txt", "\xCE\x91\xCE\xB8\xCE\xAE\xCE\xBD\xCE\xB1.txt"},
       {"--translit", "Any-Latin; Latin-ASCII"},
       {{"Moskva.txt", "\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0.txt"},
        {"Athena.txt", "\xCE\x91\xCE\xB8\xCE\xAE\xCE\xBD\xCE\xB1.txt"}}},
      {"the extension stays as it is",
       {"\xC3\x9C.\xC3\x84"},
       {"--translit", "Latin-ASCII"},
       {{"U.\xC3\x84", "\xC3\x9C.\xC3\x84"}}},
      {"with --replace-in-ext the extension still stays",
       {"\xC3\x9C.\xC3\x84x"},
       {"--translit", "Latin-ASCII", "--replace-in-ext", "--find", "x", "--replace", "y"},
       {{"U.\xC3\x84y", "\xC3\x9C.\xC3\x84x"}}},
      {"a name without an extension is all base name",
       {"\xC3\xA9t\xC3\xA9"},
       {"--translit", "Latin-ASCII"},
       {{"ete", "\xC3\xA9t\xC3\xA9"}}},
      {"bytes that are not UTF-8 stay exactly, beside the text around them",
       {"caf\xC3\xA9\xFF.txt", "\xFF\xC3\xA9\xFE\xC3\xA0.txt"},
       {"--translit", "Latin-ASCII"},
       {{"cafe\xFF.txt", "caf\xC3\xA9\xFF.txt"}, {"\xFF" "e\xFE" "a.txt", "\xFF\xC3\xA9\xFE\xC3\xA0.txt"}}},
      {"the prefix and the suffix are transliterated with the base name",
       {"a.txt"},
       {"--prefix", "\xC3\x84_", "--suffix", "_\xC3\x9F", "--translit", "Latin-ASCII"},
       {{"A_a_ss.txt", "a.txt"}}},
      {"the replacement is transliterated",
       {"axb.txt"},
       {"--find", "x", "--replace", "\xC3\x9F", "--translit", "Latin-ASCII"},
       {{"assb.txt", "axb.txt"}}},
      {"--case comes after the transform",
       {"Mixed.Txt"},
       {"--case", "upper-name", "--translit", "Any-Lower"},
       {{"MIXED.TXT", "Mixed.Txt"}}},
      {"--unicode-case comes after it too",
       {"stra\xC3\x9F" "e.txt"},
       {"--unicode-case", "--case", "upper-name", "--translit", "Latin-ASCII"},
       {{"STRASSE.TXT", "stra\xC3\x9F" "e.txt"}}},
      {"a name the transform leaves alone keeps its name",
       {"plain.txt", "\xC3\xA9.txt"},
       {"--translit", "Latin-ASCII"},
       {{"plain.txt", "plain.txt"}, {"e.txt", "\xC3\xA9.txt"}}},
      {"a transform that empties the base name keeps the name",
       {"abc.txt", "1b.txt"},
       {"--translit", "[:Letter:] Remove"},
       {{"abc.txt", "abc.txt"}, {"1.txt", "1b.txt"}}},
      {"with the dialog's rules",
       {"\xC3\xA9t\xC3\xA9.txt"},
       {"--dialog-rules", "--translit", "Latin-ASCII"},
       {{"ete.txt", "\xC3\xA9t\xC3\xA9.txt"}}},
  };
  for (const TranslitCase& c : cases) ExpectFolderRun(c);
}

TEST(TesmarTranslit, AnEmptiedBaseNameIsSaidToKeepItsName) {
  TempDirectory folder;
  folder.WriteFilesHoldingTheirNames({"abc.txt"});
  // Any-Remove deletes every character, leaving an empty base name.
  const ProcessResult result = Tesmar(folder, {"-v", "--translit", "Any-Remove"});
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  // An emptied base name counts as no change, so the run finds nothing to rename and still
  // succeeds.
  EXPECT_EQ(result.out, "Nothing to rename.\n");
  EXPECT_NE(result.err.find("left 'abc.txt' as it is"), std::string::npos) << result.err;
  EXPECT_EQ(folder.Snapshot(), (Snapshot{{"abc.txt", "abc.txt"}}));
}

// Latin-ASCII turns the fullwidth solidus into '/'.
TEST(TesmarTranslit, ATransformThatMakesASeparatorMakesNoNameAndNothingIsRenamed) {
  TempDirectory folder;
  folder.WriteFilesHoldingTheirNames({"a\xEF\xBC\x8F" "b.txt", "\xC3\xA9.txt"});
  // The first name would gain a '/', which no entry name can hold, so the whole plan is refused
  // with exit status 4. The second entry, which alone could be renamed, stays as it is too.
  const ProcessResult result = Tesmar(folder, {"--json", "--translit", "Latin-ASCII"});
  EXPECT_EQ(result.exitStatus, 4) << result.err;
  EXPECT_NE(result.out.find("\"not-a-name\""), std::string::npos) << result.out;
  EXPECT_EQ(folder.Snapshot(), (Snapshot{{"a\xEF\xBC\x8F" "b.txt", "a\xEF\xBC\x8F" "b.txt"},
                                         {"\xC3\xA9.txt", "\xC3\xA9.txt"}}));
}

struct BadIdCase {
  std::vector<std::string> arguments;
  // The expected stderr message with the "tesmar: " lead left off.
  std::string error;  // after "tesmar: "
};

// An unknown id, an empty id or stray separators all carry ICU's U_INVALID_ID in the message. An
// id whose bytes are not UTF-8 gets its own message, with the bad byte escaped in the same shown
// form. Each is bad usage, exit status 2 with the help hint, even where a prefix alone would have
// renamed something.
TEST(TesmarTranslit, AnIdThatIcuDoesNotKnowIsBadUsageWithIcusReasonAndNothingIsRenamed) {
  const BadIdCase cases[] = {
      {{"--translit", "Nope-Latin"}, "unknown transform 'Nope-Latin' for --translit: U_INVALID_ID"},
      {{"--translit", "Latin-ASCII; Nope"}, "unknown transform 'Latin-ASCII; Nope' for --translit: U_INVALID_ID"},
      {{"--translit="}, "unknown transform '' for --translit: U_INVALID_ID"},
      {{"--translit", "Latin-ASCII;;"}, "unknown transform 'Latin-ASCII;;' for --translit: U_INVALID_ID"},
      {{"--prefix", "x_", "--translit", "Latin\xFF"},
       "the transform 'Latin\\xFF' of --translit holds bytes that are not UTF-8"},
  };
  for (const BadIdCase& c : cases) {
    // The last argument is always the id under test.
    SCOPED_TRACE(c.arguments.back());
    TempDirectory folder;
    folder.WriteFilesHoldingTheirNames({"\xC3\xA9.txt"});
    const ProcessResult result = Tesmar(folder, c.arguments);
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "tesmar: " + c.error + "\nTry 'tesmar --help' for more information.\n");
    EXPECT_EQ(folder.Snapshot(), (Snapshot{{"\xC3\xA9.txt", "\xC3\xA9.txt"}}));
  }
}

TEST(TesmarTranslit, ADryRunShowsTheTransliteratedNamesAndRenamesNothing) {
  TempDirectory folder;
  folder.WriteFilesHoldingTheirNames({"\xC3\xA9t\xC3\xA9.txt", "\xE7\x85\xA7\xE7\x89\x87.jpg"});
  const ProcessResult result = Tesmar(folder, {"-n", "--translit", "Han-Latin; Latin-ASCII"});
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  // Lines are sorted so the check does not rest on the order in which entries are listed.
  EXPECT_EQ(SortedLines(result.out),
            (std::vector<std::string>{"would rename  \xC3\xA9t\xC3\xA9.txt -> ete.txt",
                                      "would rename  \xE7\x85\xA7\xE7\x89\x87.jpg -> zhao pian.jpg"}));
  EXPECT_EQ(folder.Snapshot(), (Snapshot{{"\xC3\xA9t\xC3\xA9.txt", "\xC3\xA9t\xC3\xA9.txt"},
                                         {"\xE7\x85\xA7\xE7\x89\x87.jpg", "\xE7\x85\xA7\xE7\x89\x87.jpg"}}));
}

// Each file holds its first name, and one name has a byte that is not UTF-8, so the undo must
// restore exact bytes and not just the same text.
TEST(TesmarTranslit, ATransliteratingRunIsUndoneToTheExactOldNames) {
  TempDirectory folder;
  const Snapshot before = {{"\xC3\xA9t\xC3\xA9\xFF.txt", "\xC3\xA9t\xC3\xA9\xFF.txt"},
                           {"\xE7\x85\xA7\xE7\x89\x87.jpg", "\xE7\x85\xA7\xE7\x89\x87.jpg"},
                           {"Stra\xC3\x9F" "e.md", "Stra\xC3\x9F" "e.md"}};
  for (const auto& [name, contents] : before) folder.WriteFile(name, contents);
  const ProcessResult run = Tesmar(folder, {"--translit", "Any-Latin; Latin-ASCII"});
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_EQ(folder.Snapshot(), (Snapshot{{"ete\xFF.txt", "\xC3\xA9t\xC3\xA9\xFF.txt"},
                                         {"zhao pian.jpg", "\xE7\x85\xA7\xE7\x89\x87.jpg"},
                                         {"Strasse.md", "Stra\xC3\x9F" "e.md"}}));
  const ProcessResult undo = Tesmar(folder, {"--undo"});
  EXPECT_EQ(undo.exitStatus, 0) << undo.err;
  // The undo must restore every name exactly, the byte that is not UTF-8 included, with each file
  // still holding its original contents.
  EXPECT_EQ(folder.Snapshot(), before);
}

}  // namespace
