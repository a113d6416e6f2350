#include "tesmar/name_encoding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace tesmar {
namespace {

TEST(DecodeName, WellFormedUtf8) {
  EXPECT_EQ(DecodeName("a.txt"), u"a.txt");
  EXPECT_EQ(DecodeName("\xE6\x8A\xA5\xE5\x91\x8A.txt"), u"报告.txt");
  EXPECT_EQ(DecodeName("\xC3\xA4"), u"ä");
  EXPECT_EQ(DecodeName("\xF0\x9F\x98\x80"), u"\U0001F600");
  EXPECT_EQ(DecodeName("\xEF\xBF\xBF"), u"\uFFFF");
}

TEST(DecodeName, EveryIllFormedByteBecomesAnEscape) {
  struct Case {
    std::string bytes;
    std::u16string text;
  } cases[] = {
      {"\xFF", u"\xDCFF"},
      {"a\x80" "b", u"a\xDC80" u"b"},
      {"\xC3", u"\xDCC3"},                            // truncated
      {"\xC0\xAF", u"\xDCC0\xDCAF"},                  // overlong
      {"\xE0\x80\xAF", u"\xDCE0\xDC80\xDCAF"},        // overlong
      {"\xED\xA0\x80", u"\xDCED\xDCA0\xDC80"},        // encoded surrogate
      {"\xF4\x90\x80\x80", u"\xDCF4\xDC90\xDC80\xDC80"},  // above U+10FFFF
      {"\xE6\x8A", u"\xDCE6\xDC8A"},
      {"\xC3" "A", u"\xDCC3" u"A"},
  };
  for (const Case& c : cases) EXPECT_EQ(DecodeName(c.bytes), c.text);
}

TEST(EncodeName, LoneSurrogatesOtherThanEscapesCannotBeNames) {
  EXPECT_EQ(EncodeName(u"\xD800"), std::nullopt);
  EXPECT_EQ(EncodeName(u"a\xD83D" u"b"), std::nullopt);
  EXPECT_EQ(EncodeName(u"\xDC7F"), std::nullopt);   // would be an ASCII byte: never escaped
  EXPECT_EQ(EncodeName(u"\xDD00"), std::nullopt);
  EXPECT_EQ(EncodeName(u"\xDCFF"), std::optional<std::string>("\xFF"));
  EXPECT_EQ(EncodeName(u"报告"), std::optional<std::string>("\xE6\x8A\xA5\xE5\x91\x8A"));
}

TEST(NameEncoding, EveryShortByteStringSurvivesTheRoundTrip) {
  std::string bytes(2, '\0');
  for (int first = 1; first < 256; ++first) {
    for (int second = 1; second < 256; ++second) {
      bytes[0] = static_cast<char>(first);
      bytes[1] = static_cast<char>(second);
      ASSERT_EQ(EncodeName(DecodeName(bytes)), std::optional<std::string>(bytes)) << first << " " << second;
    }
  }
  // Three bytes with a lead byte of every multi-byte class.
  for (int lead : {0xC2, 0xDF, 0xE0, 0xED, 0xEF, 0xF0, 0xF4, 0xF5}) {
    for (int second = 0x70; second < 0xC8; ++second) {
      for (int third = 0x70; third < 0xC8; ++third) {
        const std::string three{static_cast<char>(lead), static_cast<char>(second), static_cast<char>(third)};
        ASSERT_EQ(EncodeName(DecodeName(three)), std::optional<std::string>(three));
      }
    }
  }
}

TEST(EncodeName, LongTextsOfEveryKindSurviveTheRoundTrip) {
  // Texts longer than any name (a log) take their own path.
  std::string ascii;
  std::string mixed;
  for (int i = 0; i < 2000; ++i) {
    ascii += static_cast<char>('a' + i % 26);
    mixed += i % 7 == 0 ? "\xE6\x88\x90" : i % 11 == 0 ? "\xFF" : "x";
  }
  for (const std::string& bytes : {ascii, mixed, ascii + "\xC3\xA9", "\xC3\xA9" + ascii}) {
    const Text text = DecodeName(bytes);
    std::string into = "left over";
    ASSERT_TRUE(EncodeNameInto(text, into));
    EXPECT_EQ(into, bytes);
    EXPECT_EQ(EncodeName(text), std::optional<std::string>(bytes));
  }
  EXPECT_FALSE(EncodeName(Text(2000, u'a') + u"\xD800"));
}

// The word-at-a-time paths against the plain definitions, on names that mix
// ASCII runs of every length with controls, DEL and bytes of other classes,
// at every alignment.
TEST(NameEncoding, AsciiFastPathsAgreeWithTheDefinitions) {
  std::mt19937 random(20261216);
  const char pieces[] = {'a', 'Z', ' ', '~', '\x1F', '\x7F', '\x80', '\xC3', '\xA9', '\xE6', '\xFF', '.'};
  for (int round = 0; round < 20000; ++round) {
    std::string bytes;
    const std::size_t length = random() % 40;
    for (std::size_t i = 0; i < length; ++i) {
      // Mostly plain letters, so that long ASCII runs come up often.
      bytes += random() % 3 != 0 ? static_cast<char>('a' + random() % 26) : pieces[random() % sizeof pieces];
    }
    const Text text = DecodeName(bytes);
    ASSERT_EQ(EncodeName(text), std::optional<std::string>(bytes));
    std::string into = "left over from an earlier name";
    ASSERT_TRUE(EncodeNameInto(text, into));
    ASSERT_EQ(into, bytes);
    const bool ascii = std::all_of(bytes.begin(), bytes.end(), [](char c) { return c >= 0; });
    EXPECT_EQ(IsAsciiText(text), ascii);
    if (ascii) {
      EXPECT_EQ(text, Text(bytes.begin(), bytes.end()));
    }
    for (std::size_t from = 0; from <= text.size(); ++from) {
      const TextView rest = TextView(text).substr(from);
      std::size_t plain = 0;
      while (plain < rest.size() && rest[plain] >= 0x20 && rest[plain] < 0x7F) ++plain;
      ASSERT_EQ(PrintableAsciiRun(rest), plain);
      std::string narrowed(plain, '?');
      NarrowAscii(rest.data(), plain, narrowed.data());
      EXPECT_EQ(narrowed, std::string(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(plain)));
      // The one-pass forms: true exactly where the whole rest passes, and
      // then its bytes written.
      const bool restAscii = std::all_of(rest.begin(), rest.end(), [](char16_t unit) { return unit < 0x80; });
      std::string checked(rest.size(), '?');
      ASSERT_EQ(NarrowIfAscii(rest, checked.data()), restAscii);
      if (restAscii) {
        EXPECT_EQ(checked, std::string(rest.begin(), rest.end()));
      }
      // What a name finds out about itself when it is made.
      ASSERT_EQ(Name(rest).IsPrintableAscii(), plain == rest.size());
    }
  }
}

}  // namespace
}  // namespace tesmar
