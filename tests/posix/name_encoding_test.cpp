#include "tesmar/name_encoding.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace tesmar
