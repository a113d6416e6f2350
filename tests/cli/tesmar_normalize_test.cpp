// tesmar --normalize over real temporary folders: each Unicode form, names
// already in it, bytes that are not UTF-8, the clashes that a form makes,
// separators that a compatibility form makes, its place among the rules,
// and the undo of a normalising run.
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
using Lines = std::vector<std::string>;

// é as one code point, and as e with a combining acute.
const std::string kComposed = "\xC3\xA9";
const std::string kDecomposed = "e\xCC\x81";
// The combining mark alone: "e" followed by it spells kDecomposed, and appending it after an e
// builds decomposed text.
const std::string kAcute = "\xCC\x81";
const std::string kLigatureFi = "\xEF\xAC\x81";  // U+FB01
const std::string kWideA = "\xEF\xBC\xA1";       // U+FF21
// kWideSlash and kTwoDots are used where a compatibility form would turn a name into a separator
// or into "..".
const std::string kWideSlash = "\xEF\xBC\x8F";   // U+FF0F
const std::string kTwoDots = "\xE2\x80\xA5";     // U+2025
// stdout of a run in which no entry changes its name.
const std::string kNothingDone = "Nothing to rename.\n";

using FormCase = tesmar::testing::FolderRunCase;

// In the nfd case, the byte 0xFE is kept and only the text after it is decomposed. In the nfkc
// case, the ligature turns "fi" + "le.txt" into file.txt, and the full-width letter in an
// extension is folded as well, giving x.A. In each case, names already in the form keep their
// names.
TEST(TesmarNormalize, EachFormChangesTheNamesNotInItAndKeepsTheBytesThatAreNotUtf8) {
  const FormCase cases[] = {
      {"nfc composes, in the base name and across the full stop; ASCII and composed names stay",
       {"caf" + kDecomposed + ".txt", "caf" + kComposed + ".md", "plain.txt", "x." + kDecomposed},
       {"--normalize=nfc"},
       {{"caf" + kComposed + ".txt", "caf" + kDecomposed + ".txt"},
        {"caf" + kComposed + ".md", "caf" + kComposed + ".md"},
        {"plain.txt", "plain.txt"},
        {"x." + kComposed, "x." + kDecomposed}}},
      {"nfc keeps a byte that is not UTF-8 and composes the text around it",
       {kDecomposed + "\xFF.txt", "e\xFF" + kAcute + ".txt"},
       {"--normalize", "nfc"},
       {{kComposed + "\xFF.txt", kDecomposed + "\xFF.txt"},
        // The acute after the byte starts a run of its own: nothing to compose with.
        {"e\xFF" + kAcute + ".txt", "e\xFF" + kAcute + ".txt"}}},
      {"nfd decomposes; a decomposed name stays",
       {"caf" + kComposed + ".txt", "\xFE" + kComposed, "caf" + kDecomposed + ".md"},
       {"--normalize=nfd"},
       {{"caf" + kDecomposed + ".txt", "caf" + kComposed + ".txt"},
        {"\xFE" + kDecomposed, "\xFE" + kComposed},
        {"caf" + kDecomposed + ".md", "caf" + kDecomposed + ".md"}}},
      {"nfkc folds compatibility characters, the extension's too, and composes",
       {kLigatureFi + "le.txt", "x." + kWideA, "caf" + kDecomposed, "caf" + kComposed + ".md"},
       {"--normalize=nfkc"},
       {{"file.txt", kLigatureFi + "le.txt"},
        {"x.A", "x." + kWideA},
        {"caf" + kComposed, "caf" + kDecomposed},
        {"caf" + kComposed + ".md", "caf" + kComposed + ".md"}}},
      {"nfkd folds and decomposes, around a byte that is not UTF-8",
       {kLigatureFi + "\x80" + kComposed + ".txt", "plain"},
       {"--normalize=nfkd"},
       {{"fi\x80" + kDecomposed + ".txt", kLigatureFi + "\x80" + kComposed + ".txt"}, {"plain", "plain"}}},
  };
  for (const FormCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDirectory folder;
    folder.WriteFilesHoldingTheirNames(c.files);
    const ProcessResult result = Tesmar(folder, c.arguments);
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    // stderr must be empty, so a normalising run without clashes writes nothing to stderr.
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(folder.Snapshot(), c.after);
  }
}

// Each form is run on names already in it, including a name with a byte that is not UTF-8 under
// nfd. The run must report nothing to rename and leave every name and its contents as they were.
TEST(TesmarNormalize, NamesAlreadyInTheFormAreNotRenamed) {
  const struct {
    const char* form;
    std::vector<std::string> files;
  } cases[] = {
      {"nfc", {"caf" + kComposed + ".txt", "IMG_0001.JPG", "\xE7\x85\xA7\xE7\x89\x87.jpg"}},
      {"nfd", {"caf" + kDecomposed + ".txt", "IMG_0001.JPG", "\xFF" + kDecomposed}},
      {"nfkc", {"file.txt", "caf" + kComposed}},
      {"nfkd", {"fi" + kDecomposed + ".txt", "a.b.c"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.form);
    TempDirectory folder;
    folder.WriteFilesHoldingTheirNames(c.files);
    const Snapshot before = folder.Snapshot();
    const ProcessResult result = Tesmar(folder, {"--normalize=" + std::string(c.form)});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.out, kNothingDone);
    EXPECT_EQ(folder.Snapshot(), before);
  }
}

// status is the expected exit code, after the expected snapshot, and err the expected stderr lines
// in sorted order to match SortedLines.
struct ClashCase {
  const char* what;
  std::vector<std::string> arguments;
  int status;
  Snapshot after;
  Lines err;
};

// café.txt as most systems write it beside café.txt as a Mac writes it.
TEST(TesmarNormalize, TwoSpellingsThatBecomeOneNameClashAsAnyOtherConflict) {
  const std::string composed = "caf" + kComposed + ".txt";
  const std::string decomposed = "caf" + kDecomposed + ".txt";
  const std::string taken = "the new name is taken by an entry that is not renamed";
  const std::string same = "another entry gets the same new name";
  const Snapshot before = {{composed, composed}, {decomposed, decomposed}};
  // oldNfd and oldNfc begin a conflict line whose old name is the decomposed or the composed
  // spelling. The new name and the reason follow.
  const std::string oldNfd = "tesmar: '" + decomposed + "' -> '";
  const std::string oldNfc = "tesmar: '" + composed + "' -> '";
  // The name both spellings would get when the prefix is added and nfc then composes them.
  const std::string prefixed = "new_caf" + kComposed + ".txt";
  // A conflict gives exit status 4 and renames nothing. With skip, the run exits 0, keeps the
  // clashing entry and ends its line with "; left alone". With unique, _2 goes before the
  // extension. In the last case, the decomposed file gets the prefixed name and the composed one
  // gets the _2 name, so only the composed old name is reported.
  const ClashCase cases[] = {
      {"the decomposed name would take the composed one's", {"--normalize=nfc"}, 4, before,
       {oldNfd + composed + "': " + taken, "tesmar: 1 conflict; nothing was renamed"}},
      {"and the other way round", {"--normalize=nfd"}, 4, before,
       {oldNfc + decomposed + "': " + taken, "tesmar: 1 conflict; nothing was renamed"}},
      {"both would get one new name", {"--prefix", "new_", "--normalize=nfc"}, 4, before,
       {oldNfd + prefixed + "': " + same, oldNfc + prefixed + "': " + same,
        "tesmar: 2 conflicts; nothing was renamed"}},
      {"skip leaves the one that clashes alone", {"--normalize=nfc", "--on-conflict=skip"}, 0, before,
       {oldNfd + composed + "': " + taken + "; left alone"}},
      {"unique numbers it apart", {"--normalize=nfc", "--on-conflict=unique"}, 0,
       {{composed, composed}, {"caf" + kComposed + "_2.txt", decomposed}},
       {oldNfd + composed + "': " + taken + "; gets 'caf" + kComposed + "_2.txt' instead"}},
      {"and numbers apart two that would share one", {"--prefix", "new_", "--normalize=nfc", "--on-conflict=unique"},
       0, {{prefixed, decomposed}, {"new_caf" + kComposed + "_2.txt", composed}},
       {oldNfc + prefixed + "': " + same + "; gets 'new_caf" + kComposed + "_2.txt' instead"}},
  };
  for (const ClashCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDirectory folder;
    folder.WriteFilesHoldingTheirNames({composed, decomposed});
    const ProcessResult result = Tesmar(folder, c.arguments);
    EXPECT_EQ(result.exitStatus, c.status) << result.err;
    EXPECT_EQ(SortedLines(result.err), c.err);
    EXPECT_EQ(folder.Snapshot(), c.after);
  }
}

// nfkc and nfkd both turn these names into "a/b.txt", ".." or "/". Each result is a conflict with
// code "not-a-name" and exit status 4. The "ok"-plus-ligature file, which alone would become okfi,
// is not renamed either, so one such conflict stops the whole run.
TEST(TesmarNormalize, ACompatibilityFormThatMakesASeparatorOrDotsIsNoName) {
  const struct {
    std::string name;
    std::string newName;
  } cases[] = {
      {"a" + kWideSlash + "b.txt", "a/b.txt"},
      {kTwoDots, ".."},
      {kWideSlash, "/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.newName);
    for (const char* form : {"--normalize=nfkc", "--normalize=nfkd"}) {
      TempDirectory folder;
      folder.WriteFilesHoldingTheirNames({c.name, "ok" + kLigatureFi});
      const ProcessResult result = Tesmar(folder, {"--json", form});
      EXPECT_EQ(result.exitStatus, 4) << result.err;
      EXPECT_NE(result.out.find(R"("new":")" + c.newName + R"(","status":"conflict","code":"not-a-name")"),
                std::string::npos)
          << result.out;
      EXPECT_EQ(folder.Snapshot(), (Snapshot{{c.name, c.name}, {"ok" + kLigatureFi, "ok" + kLigatureFi}}));
    }
  }
}

// The form is the last rule: it sees the name that the others made.
TEST(TesmarNormalize, TheFormIsPutOnTheNameThatTheOtherRulesMade) {
  // lower-name lowers ".TXT" but finds no letter from A to Z in the full-width A. nfkc then folds
  // that to a plain A, which stays upper case. "--find" with the composed é does not match the
  // decomposed name, so nothing becomes E before nfc composes it. "{{x}_" yields "{x}_" because a
  // doubled brace stands for one brace. In the last case, the prefix gives "1_", upper-name
  // upper-cases the decomposed text and the extension, and nfc then composes the result.
  const FormCase cases[] = {
      {"after the case change, which sees no letter from A to Z in a full-width one",
       {kWideA + ".TXT"},
       {"--case", "lower-name", "--normalize=nfkc"},
       {{"A.txt", kWideA + ".TXT"}}},
      {"after an upper-cased extension",
       {"x." + kWideA + "b"},
       {"--case", "upper-ext", "--normalize=nfkc"},
       {{"x.AB", "x." + kWideA + "b"}}},
      {"after the suffix, whose combining acute composes with the base name",
       {"cafe.txt"},
       {"--suffix", kAcute, "--normalize=nfc"},
       {{"caf" + kComposed + ".txt", "cafe.txt"}}},
      {"after the find, which looks for the composed form in the name as it was",
       {"caf" + kDecomposed + ".txt"},
       {"--find", kComposed, "--replace", "E", "--normalize=nfc"},
       {{"caf" + kComposed + ".txt", "caf" + kDecomposed + ".txt"}}},
      {"after a pattern's replacement",
       {"IMG_1.jpg"},
       {"--regex", "--find", "^IMG", "--replace", "e" + kAcute, "--normalize=nfc"},
       {{kComposed + "_1.jpg", "IMG_1.jpg"}}},
      {"after the find in the extension too, which sees the decomposed names",
       {kDecomposed + "." + kDecomposed},
       {"--find", "e", "--replace", "E", "--replace-in-ext", "--normalize=nfc"},
       {{"\xC3\x89.\xC3\x89", kDecomposed + "." + kDecomposed}}},
      {"and after the case change of that extension",
       {kDecomposed + "." + kDecomposed},
       {"--find", "e", "--replace", "E", "--replace-in-ext", "--case", "lower-ext", "--normalize=nfc"},
       {{"\xC3\x89." + kComposed, kDecomposed + "." + kDecomposed}}},
      {"after a prefix whose braces are doubled",
       {"cafe.txt"},
       {"--prefix", "{{x}_", "--suffix", kAcute, "--normalize=nfc"},
       {{"{x}_caf" + kComposed + ".txt", "cafe.txt"}}},
      {"after the transform of the composed base name, whose tone mark it decomposes",
       {"\xE7\x85\xA7.txt"},
       {"--translit", "Han-Latin", "--normalize=nfd"},
       {{"zha\xCC\x80o.txt", "\xE7\x85\xA7.txt"}}},
      {"after a number, and the Unicode case change",
       {"a" + kDecomposed + ".txt"},
       {"--number", "--prefix", "{n}_", "--unicode-case", "--case", "upper-name", "--normalize=nfc"},
       {{"1_A\xC3\x89.TXT", "a" + kDecomposed + ".txt"}}},
  };
  for (const FormCase& c : cases) ExpectFolderRun(c);
}

// The names include a byte that is not UTF-8 and a lone lead byte ("\xC3"). The undo must restore
// each name byte for byte.
TEST(TesmarNormalize, AnUndoPutsBackTheExactBytesOfEveryName) {
  TempDirectory folder;
  folder.WriteFilesHoldingTheirNames({"caf" + kDecomposed + ".txt", kDecomposed + "\xFF.txt", kLigatureFi + "\xC3.md", "plain.txt"});
  const Snapshot before = folder.Snapshot();
  const ProcessResult run = Tesmar(folder, {"--normalize=nfkc"});
  // ASSERT stops the test here if the first run failed or renamed wrongly, so the undo is only
  // checked after a known run.
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  ASSERT_EQ(folder.Snapshot(), (Snapshot{{"caf" + kComposed + ".txt", "caf" + kDecomposed + ".txt"},
                                         {kComposed + "\xFF.txt", kDecomposed + "\xFF.txt"},
                                         {"fi\xC3.md", kLigatureFi + "\xC3.md"},
                                         {"plain.txt", "plain.txt"}}));
  const ProcessResult undo = Tesmar(folder, {"--undo"});
  EXPECT_EQ(undo.exitStatus, 0) << undo.err;
  EXPECT_EQ(folder.Snapshot(), before);
}

// Form names are matched case-sensitively, so "NFC" is rejected. An empty value after "=" is
// reported as an unknown form, while a bare --normalize with no following argument needs a value.
// Every case exits 2 with an empty stdout and leaves the file untouched.
TEST(TesmarNormalize, ABadFormOrAUseWithoutNewNamesIsBadUsage) {
  const std::string hint = "Try 'tesmar --help' for more information.\n";
  const struct {
    std::vector<std::string> arguments;
    std::string err;
  } cases[] = {
      {{"--normalize=xyz"}, "tesmar: unknown Unicode form 'xyz' (nfc, nfd, nfkc or nfkd)\n" + hint},
      {{"--normalize", "NFC"}, "tesmar: unknown Unicode form 'NFC' (nfc, nfd, nfkc or nfkd)\n" + hint},
      {{"--normalize="}, "tesmar: unknown Unicode form '' (nfc, nfd, nfkc or nfkd)\n" + hint},
      {{"--normalize"}, "tesmar: option '--normalize' needs a value\n" + hint},
      {{"--undo", "--normalize=nfc"},
       "tesmar: --undo takes no rename options: it works from the journal of a run\n" + hint},
      {{"--map", "pairs", "--normalize=nfc"},
       "tesmar: --normalize cannot be used with --map: its pairs alone give the entries and their new names\n" +
           hint},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.front());
    TempDirectory folder;
    folder.WriteFilesHoldingTheirNames({"caf" + kDecomposed + ".txt"});
    const ProcessResult result = Tesmar(folder, c.arguments);
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(folder.Snapshot(), (Snapshot{{"caf" + kDecomposed + ".txt", "caf" + kDecomposed + ".txt"}}));
  }
}

}  // namespace
