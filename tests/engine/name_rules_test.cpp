/*
 * Tests the renaming rules: reading a case mode from its list text, splitting names into base and
 * extension under the dialog and command-line rule sets, computing a new name from RenameOptions,
 * the outcome reasons and the short-name skip. Small builders make options that differ from the
 * defaults in one field. Every call passes "tool.exe" as the program's own file name, so an entry
 * with exactly that name is left.
 */
#include "tesmar/name_rules.h"

#include <gtest/gtest.h>

#include <optional>

namespace tesmar {
namespace {

// The position in kCaseModeTexts is the enum value, so reordering the list changes which mode each
// text selects.
TEST(CaseModeFromText, EachListTextGivesItsPosition) {
  for (std::size_t position = 0; position < kCaseModeCount; ++position) {
    EXPECT_EQ(CaseModeFromText(kCaseModeTexts[position]), static_cast<CaseMode>(position));
  }
  EXPECT_EQ(kCaseModeTexts[0], u"没有其他操作");
  EXPECT_EQ(kCaseModeTexts[1], u"扩展名变小写");
  EXPECT_EQ(kCaseModeTexts[2], u"扩展名变大写");
  EXPECT_EQ(kCaseModeTexts[3], u"文件名变小写");
  EXPECT_EQ(kCaseModeTexts[4], u"文件名变大写");
  // Only an exact match counts: empty text, a trailing space or other text gives NoCaseChange.
  EXPECT_EQ(CaseModeFromText(u""), CaseMode::NoCaseChange);
  EXPECT_EQ(CaseModeFromText(u"文件名变大写 "), CaseMode::NoCaseChange);
  EXPECT_EQ(CaseModeFromText(u"upper"), CaseMode::NoCaseChange);
}

// Dialog rules split at the last full stop and trim spaces from both ends of the base, so " notes
// .txt" gives "notes". A name with no full stop, or whose only full stop comes first, is all
// extension. "   .txt" ends with an empty base, and spaces after the full stop stay in the
// extension.
TEST(SplitEntryName, LastFullStopSplits) {
  struct Case {
    std::u16string name, base, extension;
  } cases[] = {
      {u"photo.JPG", u"photo", u".JPG"},     {u"archive.tar.gz", u"archive.tar", u".gz"},
      {u"README", u"", u"README"},           {u".profile", u"", u".profile"},
      {u".a.txt", u".a", u".txt"},           {u"name.", u"name", u"."},
      {u" notes .txt", u"notes", u".txt"},   {u"a. txt", u"a", u". txt"},
      {u"   .txt", u"", u".txt"},            {u"", u"", u""},
  };
  for (const Case& c : cases) {
    const SplitName split = SplitEntryName(c.name);
    EXPECT_EQ(split.baseName, c.base);
    EXPECT_EQ(split.extension, c.extension);
  }
}

// Command-line rules keep every space, and leading full stops belong to the base. "..a.b" splits
// into "..a" and ".b", while "..x", "..." and ".profile" have no split point and are all base with
// an empty extension.
TEST(SplitEntryName, TheCommandLinesSplitTrimsNothingAndLeavesLeadingFullStopsInTheBaseName) {
  struct Case {
    std::u16string name, base, extension;
  } cases[] = {
      {u"photo.JPG", u"photo", u".JPG"},     {u"a.tar.gz", u"a.tar", u".gz"},
      {u"a.", u"a", u"."},                   {u"README", u"README", u""},
      {u".profile", u".profile", u""},       {u"..x", u"..x", u""},
      {u"...", u"...", u""},                 {u".", u".", u""},
      {u".a.txt", u".a", u".txt"},           {u"..a.b", u"..a", u".b"},
      {u"trail .txt", u"trail ", u".txt"},   {u" lead.txt", u" lead", u".txt"},
      {u"a. txt", u"a", u". txt"},           {u"   .txt", u"   ", u".txt"},
      {u"ab", u"ab", u""},                   {u"", u"", u""},
  };
  for (const Case& c : cases) {
    const SplitName split = SplitEntryName(c.name, NameRuleSet::CommandLine);
    // Each unit is cut to one char for the failure message, which reads plainly only for ASCII
    // names.
    EXPECT_EQ(split.baseName, c.base) << std::string(c.name.begin(), c.name.end());
    EXPECT_EQ(split.extension, c.extension) << std::string(c.name.begin(), c.name.end());
  }
  // The dialog's split is the one without a rule set.
  for (const char16_t* name : {u" notes .txt", u"README", u".profile", u"a.tar.gz"}) {
    const SplitName dialog = SplitEntryName(name, NameRuleSet::Dialog);
    EXPECT_EQ(dialog.baseName, SplitEntryName(name).baseName);
    EXPECT_EQ(dialog.extension, SplitEntryName(name).extension);
  }
}

// Each builder starts from default RenameOptions and sets only its own fields.
RenameOptions Prefix(std::u16string prefix) {
  RenameOptions options;
  options.prefix = std::move(prefix);
  return options;
}

RenameOptions FindReplace(std::u16string find, std::u16string replacement) {
  RenameOptions options;
  options.findText = std::move(find);
  options.replacementText = std::move(replacement);
  return options;
}

RenameOptions CaseOnly(CaseMode mode) {
  RenameOptions options;
  options.caseMode = mode;
  return options;
}

struct NewNameCase {
  std::u16string name;
  RenameOptions options;
  std::optional<std::u16string> expected;  // nullopt: leave
};

void ExpectNewNames(const std::vector<NewNameCase>& cases) {
  for (const NewNameCase& c : cases) {
    // "tool.exe" is passed as the program's own file name for every case here.
    const std::optional<Text> result = ComputeNewName(c.name, u"tool.exe", c.options);
    EXPECT_EQ(result, c.expected) << std::string(c.name.begin(), c.name.end());
  }
}

// "IMG_001.JPG" passes the ".jpg" filter despite its case, loses "IMG_" and is lowercased whole to
// "001.jpg". "img_003.jpg" is missed by the case-sensitive find, so nothing changes and it is
// left. For "pic.jpeg", ".jpeg" becomes ".jpg" only with replaceInExtension, and the suffix
// follows the base.
TEST(ComputeNewName, WorkedExamples) {
  RenameOptions imgFilter = FindReplace(u"IMG_", u"");
  imgFilter.extensionFilter = u".jpg";
  imgFilter.caseMode = CaseMode::LowerName;

  RenameOptions jpeg = FindReplace(u"jpeg", u"jpg");
  jpeg.suffix = u"_v2";
  jpeg.replaceInExtension = true;
  jpeg.caseMode = CaseMode::UpperExtension;
  RenameOptions jpegBaseOnly = jpeg;
  jpegBaseOnly.replaceInExtension = false;

  // The find runs on the original base before the prefix is added, and the empty-base check comes
  // after. So "abc.txt" with "abc" removed is left but becomes "p.txt" with prefix "p", and prefix
  // "x_" escapes the find for "x".
  RenameOptions abcPrefix = FindReplace(u"abc", u"");
  abcPrefix.prefix = u"p";
  RenameOptions prefixThenFind = FindReplace(u"x", u"y");
  prefixThenFind.prefix = u"x_";
  RenameOptions dotsInExtension = FindReplace(u".", u"-");
  dotsInExtension.replaceInExtension = true;
  RenameOptions oldLower = Prefix(u"Old");
  oldLower.caseMode = CaseMode::LowerName;

  // "README" and ".profile" have no dialog base and are left. The case change runs after the
  // prefix, so "Old" is lowercased too, and trimming alone renames " notes .txt".
  ExpectNewNames({
      {u"photo.JPG", Prefix(u"new_"), u"new_photo.JPG"},
      {u"archive.tar.gz", Prefix(u"new_"), u"new_archive.tar.gz"},
      {u"README", Prefix(u"new_"), std::nullopt},
      {u".profile", Prefix(u"new_"), std::nullopt},
      {u"tool.exe", Prefix(u"new_"), std::nullopt},
      {u"IMG_001.JPG", imgFilter, u"001.jpg"},
      {u"IMG_002.png", imgFilter, std::nullopt},
      {u"img_003.jpg", imgFilter, std::nullopt},
      {u"pic.jpeg", jpeg, u"pic_v2.JPG"},
      {u"pic.jpeg", jpegBaseOnly, u"pic_v2.JPEG"},
      {u"A.TXT", Prefix(u"x"), u"xA.TXT"},
      {u"Report.PDF", CaseOnly(CaseMode::LowerExtension), u"Report.pdf"},
      {u"report.pdf", CaseOnly(CaseMode::LowerExtension), std::nullopt},
      {u"abc.txt", FindReplace(u"abc", u""), std::nullopt},
      {u"abc.txt", abcPrefix, u"p.txt"},
      {u"x1.txt", prefixThenFind, u"x_y1.txt"},
      {u"a.b.c", FindReplace(u".", u"-"), u"a-b.c"},
      {u"a.b.c", dotsInExtension, u"a-b-c"},
      {u"My Doc.TXT", oldLower, u"oldmy doc.txt"},
      {u" notes .txt", RenameOptions{}, u"notes.txt"},
  });
}

// The extension filter is compared with the last extension only, full stop included and regardless
// of case. So ".gz" matches "archive.tar.gz", ".tar.gz" cannot, and "txt" matches nothing. An
// empty find replaces nothing, and the own-name check is case-sensitive, so "Tool.exe" is renamed.
TEST(ComputeNewName, EdgeCases) {
  RenameOptions dotFilter = Prefix(u"new_");
  dotFilter.extensionFilter = u".";
  RenameOptions gz = Prefix(u"x");
  gz.extensionFilter = u".gz";
  RenameOptions tarGz = Prefix(u"x");
  tarGz.extensionFilter = u".tar.gz";
  RenameOptions txtFilter = Prefix(u"x");
  txtFilter.extensionFilter = u".txt";
  RenameOptions noDotFilter = Prefix(u"x");
  noDotFilter.extensionFilter = u"txt";
  RenameOptions tInExtension = FindReplace(u"T", u"t");
  tInExtension.replaceInExtension = true;
  RenameOptions upperAll = CaseOnly(CaseMode::UpperName);

  ExpectNewNames({
      {u"README", upperAll, std::nullopt},
      {u".a.txt", Prefix(u"new_"), u"new_.a.txt"},
      {u"name.", dotFilter, u"new_name."},
      {u"archive.tar.gz", gz, u"xarchive.tar.gz"},
      {u"archive.tar.gz", tarGz, std::nullopt},
      {u"a.TXT", txtFilter, u"xa.TXT"},
      {u"a.txt", txtFilter, u"xa.txt"},
      {u"a.Txt", txtFilter, u"xa.Txt"},
      {u"a.txt", noDotFilter, std::nullopt},
      {u"abc.txt", FindReplace(u"", u"zzz"), std::nullopt},
      {u"notes.txt", RenameOptions{}, std::nullopt},
      {u"   .txt", Prefix(u"x"), std::nullopt},
      {u"a. txt", Prefix(u"x"), u"xa. txt"},
      {u"Data.Txt", FindReplace(u"T", u"t"), std::nullopt},
      {u"Data.Txt", tInExtension, u"Data.txt"},
      {u"报告.TXT", CaseOnly(CaseMode::LowerName), u"报告.txt"},
      {u"Tool.exe", Prefix(u"x"), u"xTool.exe"},  // differs from the own name in case only
      {u"DOC.TXT", upperAll, std::nullopt},
      {u"doc.txt", upperAll, u"DOC.TXT"},
      {u"Doc.Txt", CaseOnly(CaseMode::UpperExtension), u"Doc.TXT"},
      {u"a.b", FindReplace(u"a", u"a/b"), u"a/b.b"},  // the rules do not judge characters
  });
}

// With no usable full stop the whole name is base, so it still takes a prefix. Only "." and ".."
// are DotEntry ("..." is renamed), and that check wins over leaveHidden's Hidden. An empty
// extension never matches ".jpg", and lowering it leaves "README" Unchanged.
TEST(ComputeNewNameOutcome, TheCommandLinesRulesTakeAnyNameButTheDotEntriesAndTheHiddenOnesLeftAlone) {
  RenameOptions prefix = Prefix(u"x_");
  prefix.ruleSet = NameRuleSet::CommandLine;
  RenameOptions hiddenLeft = prefix;
  hiddenLeft.leaveHidden = true;
  RenameOptions jpegs = prefix;
  jpegs.extensionFilter = u".jpg";
  RenameOptions lowerExtension = CaseOnly(CaseMode::LowerExtension);
  lowerExtension.ruleSet = NameRuleSet::CommandLine;
  RenameOptions upperName = CaseOnly(CaseMode::UpperName);
  upperName.ruleSet = NameRuleSet::CommandLine;
  RenameOptions emptied = FindReplace(u"Makefile", u"");
  emptied.ruleSet = NameRuleSet::CommandLine;
  struct Case {
    const char16_t* name;
    const RenameOptions& options;
    NameOutcome outcome;
    const char16_t* newName;  // where NewName
  } cases[] = {
      {u"Makefile", prefix, NameOutcome::NewName, u"x_Makefile"},
      {u"ab", prefix, NameOutcome::NewName, u"x_ab"},
      {u"a", prefix, NameOutcome::NewName, u"x_a"},
      {u"trail .txt", prefix, NameOutcome::NewName, u"x_trail .txt"},
      {u".profile", prefix, NameOutcome::NewName, u"x_.profile"},
      {u".", prefix, NameOutcome::DotEntry, nullptr},
      {u"..", prefix, NameOutcome::DotEntry, nullptr},
      {u"...", prefix, NameOutcome::NewName, u"x_..."},
      {u".", hiddenLeft, NameOutcome::DotEntry, nullptr},
      {u".config.json", hiddenLeft, NameOutcome::Hidden, nullptr},
      {u"config.json", hiddenLeft, NameOutcome::NewName, u"x_config.json"},
      {u"tool.exe", prefix, NameOutcome::OwnFile, nullptr},
      {u"jpg", jpegs, NameOutcome::OtherExtension, nullptr},
      {u"..jpg", jpegs, NameOutcome::OtherExtension, nullptr},
      {u"a.JPG", jpegs, NameOutcome::NewName, u"x_a.JPG"},
      {u"README", lowerExtension, NameOutcome::Unchanged, nullptr},
      {u"A.TXT", lowerExtension, NameOutcome::NewName, u"A.txt"},
      {u"readme", upperName, NameOutcome::NewName, u"README"},
      {u"Makefile", emptied, NameOutcome::EmptyBaseName, nullptr},
  };
  // Reused across cases and compared only when a new name is expected.
  Text newName;
  for (const Case& c : cases) {
    const std::u16string name = c.name;
    SCOPED_TRACE(std::string(name.begin(), name.end()));
    EXPECT_EQ(ComputeNewNameOutcome(c.name, u"tool.exe", c.options, newName), c.outcome);
    if (c.outcome == NameOutcome::NewName) {
      EXPECT_EQ(newName, c.newName);
    }
    // QualifiesForNewName is false exactly for the skip outcomes. Unchanged and EmptyBaseName
    // still qualify even though no new name results.
    EXPECT_EQ(QualifiesForNewName(c.name, u"tool.exe", c.options),
              c.outcome != NameOutcome::DotEntry && c.outcome != NameOutcome::Hidden &&
                  c.outcome != NameOutcome::OwnFile && c.outcome != NameOutcome::OtherExtension &&
                  c.outcome != NameOutcome::NoBaseName);
  }
}

// Dialog rules skip names of up to kLongestSkippedName units, empty ones included, and
// command-line rules skip none. The loop runs one past the limit to check the first kept length.
TEST(SkipsAsShort, OnlyTheDialogsRulesSkipShortNames) {
  RenameOptions dialog;
  RenameOptions commandLine;
  commandLine.ruleSet = NameRuleSet::CommandLine;
  for (std::size_t units = 0; units <= kLongestSkippedName + 1; ++units) {
    EXPECT_EQ(SkipsAsShort(units, dialog), units <= kLongestSkippedName);
    EXPECT_FALSE(SkipsAsShort(units, commandLine));
  }
}

}  // namespace
}  // namespace tesmar
