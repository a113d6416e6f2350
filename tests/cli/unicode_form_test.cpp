/*
 * Tests NormalizeUnicodeForm and IsInUnicodeForm against all four forms, and UnicodeFormFromName's
 * exact names. Each case normalizes its text and compares the result with the expected one. The
 * check must then agree with whether the text changed, and must hold for the result. A second
 * normalize must leave the result as it is.
 */
#include "unicode_form.h"

#include <gtest/gtest.h>

#include <string>

namespace tesmar::cli {
namespace {

// `what` names the case in the test name and in failure output. `normalized` is the expected
// result of putting `text` in `form`.
struct FormCase {
  const char* what;
  UnicodeForm form;
  Text text;
  Text normalized;
};

// Makes gtest print only the case name on failure, not the Text units.
void PrintTo(const FormCase& c, std::ostream* out) { *out << c.what; }

class UnicodeForms : public ::testing::TestWithParam<FormCase> {};

TEST_P(UnicodeForms, TheTextIsPutInItsFormAndTheCheckSaysWhetherItWas) {
  const FormCase& c = GetParam();
  Text text = c.text;
  NormalizeUnicodeForm(text, c.form);
  EXPECT_EQ(text, c.normalized);
  // The check on the original text is true exactly when normalizing left it unchanged. For
  // example, it is false for ShortDecomposes and true for ComposedStaysComposed.
  EXPECT_EQ(IsInUnicodeForm(c.text, c.form), c.text == c.normalized);
  EXPECT_TRUE(IsInUnicodeForm(text, c.form));
  // Once in form, the text stays as it is.
  NormalizeUnicodeForm(text, c.form);
  EXPECT_EQ(text, c.normalized);
}

// The lambda turns `what` into the test name. Each `what` must therefore be unique and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Texts, UnicodeForms,
    ::testing::Values(
        FormCase{"Empty", UnicodeForm::Nfc, u"", u""},
        FormCase{"AsciiShort", UnicodeForm::Nfkd, u"a.b", u"a.b"},
        FormCase{"AsciiLong", UnicodeForm::Nfd, u"new_IMG_000001.JPG", u"new_IMG_000001.JPG"},
        // Past ASCII in the last unit, in the overlapping last four, and in the first.
        FormCase{"LastUnitComposes", UnicodeForm::Nfc, u"abcdefge\u0301", u"abcdefg\u00e9"},
        FormCase{"FirstUnitDecomposes", UnicodeForm::Nfd, u"\u00e9abcdefgh", u"e\u0301abcdefgh"},
        FormCase{"ShortDecomposes", UnicodeForm::Nfd, u"\u00e9", u"e\u0301"},
        FormCase{"ComposedStaysComposed", UnicodeForm::Nfc, u"caf\u00e9 \u7167\u7247", u"caf\u00e9 \u7167\u7247"},
        FormCase{"MarksReordered", UnicodeForm::Nfd, u"a\u0301\u0323", u"a\u0323\u0301"},
        FormCase{"Ligature", UnicodeForm::Nfkc, u"\ufb01le", u"file"},
        FormCase{"LigatureKeptByCanonicalForm", UnicodeForm::Nfc, u"\ufb01le", u"\ufb01le"},
        FormCase{"WideSlash", UnicodeForm::Nfkc, u"a\uff0fb", u"a/b"},
        FormCase{"TwoDotLeader", UnicodeForm::Nfkd, u"\u2025", u".."},
        FormCase{"Hangul", UnicodeForm::Nfd, u"\ud55c", u"\u1112\u1161\u11ab"},
        // The stand-ins for bytes that are not UTF-8 stay, and split the runs.
        FormCase{"ByteKept", UnicodeForm::Nfc, u"e\u0301\xDCFF.txt", u"\u00e9\xDCFF.txt"},
        FormCase{"NoCompositionAcrossAByte", UnicodeForm::Nfc, u"e\xDCFF\u0301", u"e\xDCFF\u0301"},
        FormCase{"OnlyBytes", UnicodeForm::Nfkc, u"\xDC80\xDC81", u"\xDC80\xDC81"},
        FormCase{"LoneHighSurrogate", UnicodeForm::Nfd, u"\u00e9\xD83D\u00e9", u"e\u0301\xD83D" u"e\u0301"},
        FormCase{"PairKept", UnicodeForm::Nfkc, u"\U0001F600\u00e9", u"\U0001F600\u00e9"}),
    [](const ::testing::TestParamInfo<FormCase>& param) { return std::string(param.param.what); });

// Only the four lowercase names map to a form. Upper case, a trailing space, a prefix and nfkc_cf
// all give nullopt.
TEST(UnicodeFormNames, EachNameIsItsFormAndNothingElseIsOne) {
  EXPECT_EQ(UnicodeFormFromName("nfc"), UnicodeForm::Nfc);
  EXPECT_EQ(UnicodeFormFromName("nfd"), UnicodeForm::Nfd);
  EXPECT_EQ(UnicodeFormFromName("nfkc"), UnicodeForm::Nfkc);
  EXPECT_EQ(UnicodeFormFromName("nfkd"), UnicodeForm::Nfkd);
  for (const char* name : {"", "NFC", "nf", "nfc ", "nfkc_cf"}) {
    EXPECT_EQ(UnicodeFormFromName(name), std::nullopt) << name;
  }
}

}  // namespace
}  // namespace tesmar::cli
