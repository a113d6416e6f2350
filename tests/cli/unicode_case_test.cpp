#include <gtest/gtest.h>

#include "power_test_support.h"
#include "unicode_case.h"

namespace tesmar::cli {
namespace {

using testing::B;
using testing::MadeSteps;
using testing::Power;
using testing::T;

std::optional<std::string> Cased(const char* name, CaseMode mode, bool unicode) {
  RenameOptions options;
  options.caseMode = mode;
  const std::unique_ptr<PowerRename> steps =
      MadeSteps(options, unicode ? Power(false, std::nullopt, true) : Power(false, NumberingOptions{}));
  if (!unicode) {
    EntryNumbers numbers;
    numbers.Set(T(name), 1);
    steps->UseNumbers(std::move(numbers));
  }
  options.steps = steps.get();
  const std::optional<Text> result = ComputeNewName(T(name), u"tesmar", options);
  if (!result) return std::nullopt;
  return B(*result);
}

TEST(UnicodeCase, EveryLetterByTheDefaultFullMapping) {
  struct Case {
    const char* name;
    CaseMode mode;
    std::optional<std::string> unicode;  // with --unicode-case
    std::optional<std::string> ascii;    // without: A to Z alone, as ever
  } cases[] = {
      {"été.JPG", CaseMode::UpperName, "ÉTÉ.JPG", "éTé.JPG"},
      {"STRASSE.TXT", CaseMode::LowerName, "strasse.txt", "strasse.txt"},
      {"Maß.txt", CaseMode::UpperName, "MASS.TXT", "MAß.TXT"},  // one letter, two
      {"ß.txt", CaseMode::UpperExtension, "ß.TXT", "ß.TXT"},  // the extension alone
      // A sigma that ends the base name is final there, though the
      // extension follows.
      {"ΟΔΟΣ ΣΟΦΟΣ.TXT", CaseMode::LowerName, "οδος σοφος.txt", "ΟΔΟΣ ΣΟΦΟΣ.txt"},
      {"ΣΑΣ.txt", CaseMode::LowerName, "σας.txt", std::nullopt},
      // Root locale, not Turkish: dotted capital I lowers to i and a combining
      // dot, and i uppers to I.
      {"İSTANBUL.txt", CaseMode::LowerName, "i\xCC\x87stanbul.txt", "İstanbul.txt"},
      {"istanbul.txt", CaseMode::UpperName, "ISTANBUL.TXT", "ISTANBUL.TXT"},
      {"ıi.txt", CaseMode::UpperName, "II.TXT", "ıI.TXT"},
      {"日本語の写真.JPG", CaseMode::LowerName, "日本語の写真.jpg", "日本語の写真.jpg"},
      {"日本語.txt", CaseMode::UpperName, "日本語.TXT", "日本語.TXT"},
      {"Ｆｕｌｌ.txt", CaseMode::UpperName, "ＦＵＬＬ.TXT", "Ｆｕｌｌ.TXT"},
      {"photo.ÉTÉ", CaseMode::LowerExtension, "photo.été", "photo.ÉtÉ"},
      {"ǆemal.txt", CaseMode::UpperName, "ǄEMAL.TXT", "ǆEMAL.TXT"},
      {"\xF0\x90\x90\x80.txt", CaseMode::LowerName, "\xF0\x90\x90\xA8.txt", std::nullopt},  // Deseret, a pair
      // Bytes that are not UTF-8 stay exactly where they are.
      {"a\xFF\xC3" "é\xE9.TXT", CaseMode::UpperName, "A\xFF\xC3" "É\xE9.TXT", "A\xFF\xC3" "é\xE9.TXT"},
      {"\xCE\x91\xCE\xA3\xFF.txt", CaseMode::LowerName, "\xCE\xB1\xCF\x82\xFF.txt", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Cased(c.name, c.mode, true), c.unicode) << c.name;
    EXPECT_EQ(Cased(c.name, c.mode, false), c.ascii) << c.name;
  }
}

TEST(UnicodeCase, EscapedBytesAloneAndLoneSurrogatesStay) {
  Text text;
  for (char16_t unit = 0xDC80; unit <= 0xDCFF; ++unit) text.push_back(unit);
  text += u"\xD800x\xDBFF";
  for (const bool upper : {true, false}) {
    Text changed = text;
    ChangeUnicodeCase(changed, upper);
    Text expected = text;
    expected[expected.size() - 2] = upper ? u'X' : u'x';
    EXPECT_EQ(changed, expected);
  }
  Text empty;
  ChangeUnicodeCase(empty, true);
  EXPECT_EQ(empty, u"");
}

TEST(UnicodeCase, SimpleFoldingComparesCodePointByCodePoint) {
  const struct {
    const char* one;
    const char* other;
    bool same;
  } cases[] = {
      {"\u00E9t\u00E9.txt", "\u00C9T\u00C9.TXT", true},
      {"\u212A.txt", "k.txt", true},  // the Kelvin sign: three bytes, one
      {"\u017F.txt", "S.txt", true},  // the long s
      {"\u03A3\u03C2", "\u03C3\u03C3", true},  // final sigma
      {"stra\u00DFe", "STRASSE", false},  // full folding only
      {"\u00E9.txt", "e.txt", false},
      {"\u00E9.txt", "\u00E9.tx", false},
      {"a.txt", "a.txt", true},
      // Bytes that are not UTF-8 match themselves alone, not their letters.
      {"\xFF\u00E9", "\xFF\u00C9", true},
      {"\xFF" "a", "\xFE" "a", false},
      {"\xC3", "\u00C3", false},
      {"\xC3\xA9\xC3", "\u00C9\xC3", true},
      {"", "", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SameBySimpleFolding(c.one, c.other), c.same) << c.one << " " << c.other;
    EXPECT_EQ(SameBySimpleFolding(c.other, c.one), c.same) << c.other << " " << c.one;
  }
}

}  // namespace
}  // namespace tesmar::cli
