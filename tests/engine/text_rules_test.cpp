/*
 * Checks the UTF-16 text helpers unit by unit against fixed expectations: white-space
 * classification, trimming, last-index search, clamped substrings, replacement, ASCII-only case
 * mapping, equality and joining. Each helper is tested on its own, so a failure points straight at
 * one function.
 */
#include "tesmar/text_rules.h"

#include <gtest/gtest.h>

#include <string>

namespace tesmar {
namespace {

TEST(IsWhiteSpace, FixedSetBelowAndAbove0100) {
  const char16_t white[] = {0x0009, 0x000A, 0x000B, 0x000C, 0x000D, 0x0020, 0x00A0, 0x1680,
                            0x2000, 0x2003, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  for (char16_t unit : white) EXPECT_TRUE(IsWhiteSpace(unit)) << std::hex << int(unit);
  const char16_t notWhite[] = {0x0000, 0x0008, 0x000E, 0x001C, 0x001F, 0x0085, 0x00A1, 0x180E,
                               0x200B, 0x2027, 0x202A, 0x205E, 0x2060, 0x3001, 0xD800, 0xDFFF,
                               0xFEFF, 0xFFFF, u'a', u'.'};
  for (char16_t unit : notWhite) EXPECT_FALSE(IsWhiteSpace(unit)) << std::hex << int(unit);
}

// The counter is char32_t so that the loop can pass 0xFFFF and stop; a char16_t counter would wrap
// to 0 and never end. The 24 are seven units below 0x0100 (0x09 to 0x0D, 0x20, 0xA0), 0x1680,
// eleven from 0x2000 to 0x200A, and five more.
TEST(IsWhiteSpace, ExactlyTwentyFourUnitsInAllOfUtf16) {
  int count = 0;
  for (char32_t unit = 0; unit <= 0xFFFF; ++unit) count += IsWhiteSpace(static_cast<char16_t>(unit));
  EXPECT_EQ(count, 7 + 1 + 11 + 5);
}

// Only the ends are trimmed, and white space inside stays. U+0085 and control units are kept, and
// a surrogate pair next to a trimmed space stays whole.
TEST(TrimWhiteSpace, Cases) {
  struct Case {
    std::u16string in, out;
  } cases[] = {
      {u"", u""},
      {u" a b ", u"a b"},
      {u" \t\u3000\u00A0", u""},
      {u"\u3000x\u3000", u"x"},
      {u"x\u00A0", u"x"},
      {u"x\r\n", u"x"},
      {u"x\u0085", u"x\u0085"},
      {u"x\u001F", u"x\u001F"},
      {u"a\u3000b", u"a\u3000b"},
      {u"\U0001F600 ", u"\U0001F600"},
      {u" \U0001F600", u"\U0001F600"},
  };
  for (const Case& c : cases) EXPECT_EQ(TrimWhiteSpace(c.in), c.out);
}

// Gives the index of the last match, or -1 when there is none or the text is empty.
TEST(FindLast, FullStop) {
  EXPECT_EQ(FindLast(u"archive.tar.gz", u'.'), 11);
  EXPECT_EQ(FindLast(u"README", u'.'), -1);
  EXPECT_EQ(FindLast(u".profile", u'.'), 0);
  EXPECT_EQ(FindLast(u"name.", u'.'), 4);
  EXPECT_EQ(FindLast(u"", u'.'), -1);
  EXPECT_EQ(FindLast(u"C:\\dir\\tool.exe", u'\\'), 6);
}

// A negative start counts as 0 and a negative count gives empty text. The INT32 extremes show that
// start plus count must not overflow: with start INT32_MIN and count INT32_MAX, start becomes 0
// and the count is cut to 3, so the result is "abc".
TEST(SubText, ClampsStartAndCount) {
  struct Case {
    std::int32_t start, count;
    std::u16string out;
  } cases[] = {
      {0, -1, u""},  {-1, 4, u"abc"}, {1, 10, u"bc"},  {3, 1, u""},
      {5, 2, u""},   {0, 3, u"abc"},  {-5, -5, u""},   {1, 1, u"b"},
      {INT32_MAX, INT32_MAX, u""},    {1, INT32_MAX, u"bc"},
      {INT32_MIN, INT32_MAX, u"abc"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SubText(u"abc", c.start, c.count), c.out) << c.start << "," << c.count;
  }
}

// After each match the search resumes past it, so "aaa" with "aa" gives "ba". An empty search text
// leaves the input unchanged, and matching is case-sensitive.
TEST(ReplaceAll, LeftmostNonOverlapping) {
  struct Case {
    std::u16string text, find, replacement, out;
  } cases[] = {
      {u"aaa", u"aa", u"b", u"ba"},
      {u"aaaa", u"aa", u"b", u"bb"},
      {u"abab", u"ab", u"ba", u"baba"},
      {u"aXa", u"a", u"aa", u"aaXaa"},
      {u"abcb", u"b", u"", u"ac"},
      {u"abc", u"", u"x", u"abc"},
      {u"ABC", u"b", u"x", u"ABC"},
      {u"", u"a", u"x", u""},
      {u"ab", u"abc", u"x", u"ab"},
      {u"IMG_001", u"IMG_", u"", u"001"},
      {u"a.b.c", u".", u"-", u"a-b-c"},
      {u"xyx", u"x", u"yx", u"yxyyx"},  // the inserted text is never searched again
  };
  for (const Case& c : cases) {
    const std::u16string out = ReplaceAll(c.text, c.find, c.replacement);
    EXPECT_EQ(out, c.out);
  }
}

TEST(ReplaceAll, LongTextLengthFollowsTheFormula) {
  std::u16string text;
  for (int i = 0; i < 10000; ++i) text += u"ab_";
  const std::u16string out = ReplaceAll(text, u"ab", u"xyz");
  // Each of the 10000 "ab_" holds one match and each match adds one unit, so 30000 units become
  // 40000.
  EXPECT_EQ(out.size(), text.size() + 10000 * (3 - 2));
  EXPECT_EQ(out.substr(0, 8), u"xyz_xyz_");
}

// The neighbours @ [ ` { show that only A to Z and a to z change case.
TEST(CaseMapping, AsciiLettersOnly) {
  EXPECT_EQ(ToUpperAscii(u"file1.txt"), u"FILE1.TXT");
  EXPECT_EQ(ToUpperAscii(u"äbc"), u"äBC");
  EXPECT_EQ(ToLowerAscii(u"ÄBC"), u"Äbc");
  EXPECT_EQ(ToUpperAscii(u"ß"), u"ß");
  EXPECT_EQ(ToLowerAscii(u"\uFF21\uFF22"), u"\uFF21\uFF22");
  EXPECT_EQ(ToUpperAscii(u"报告-1,[]@`{"), u"报告-1,[]@`{");
  EXPECT_EQ(ToLowerAscii(u"@AZ[`az{"), u"@az[`az{");
  EXPECT_EQ(ToUpperAscii(u"@AZ[`az{"), u"@AZ[`AZ{");
}

// No normalization or case folding is done, so a precomposed Å differs from A followed by a
// combining ring.
TEST(TextEquals, ExactUnitComparison) {
  EXPECT_FALSE(TextEquals(u"A.txt", u"a.txt"));
  EXPECT_TRUE(TextEquals(u"", u""));
  EXPECT_FALSE(TextEquals(u"abc", u"abc "));
  EXPECT_FALSE(TextEquals(u"\u00C5", u"A\u030A"));
  EXPECT_TRUE(TextEquals(u"报告.txt", u"报告.txt"));
}

TEST(Concat, JoinsInOrder) {
  EXPECT_EQ(Concat(u"", u""), u"");
  EXPECT_EQ(Concat(u"a", u""), u"a");
  EXPECT_EQ(Concat(u"", u"b"), u"b");
  EXPECT_EQ(Concat(u"ab", u"cd"), u"abcd");
}

}  // namespace
}  // namespace tesmar
