#include "tesmar/name.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace tesmar {
namespace {

// Texts on both sides of every way a name is held: in the object (ASCII up
// to kInlineUnits), in a block of bytes (longer ASCII), in a block of units.
const std::vector<Text>& Texts() {
  static const std::vector<Text> texts = {
      u"",
      u"a",
      u"ab",
      Text(u"a\0b", 3),                 // a NUL unit is a unit like any other
      u"IMG_000001.JPG",
      Text(Name::kInlineUnits, u'x'),      // the longest held in the object
      Text(Name::kInlineUnits + 1, u'x'),  // the shortest ASCII name in a block
      Text(Name::kInlineUnits, u'x') + u"y",
      Text(255, u'z'),
      u"\u00E9.txt",                    // short, but not ASCII
      u"\u7167\u7247.jpg",
      Text(22, u'x').substr(0, 21) + u"\u0080",
      u"\xDC80\xDCFF",                  // escaped bytes
      Text(u"\xD83D\xDE00.png"),        // a surrogate pair
      Text(300, u'\u4E2D'),
  };
  return texts;
}

bool AllAscii(TextView text) {
  for (const char16_t unit : text) {
    if (unit >= 0x80) return false;
  }
  return true;
}

TEST(Name, HoldsEveryTextExactly) {
  Text scratch(400, u'?');  // longer than any of them: a view must not show the rest
  for (const Text& text : Texts()) {
    SCOPED_TRACE(testing::PrintToString(Name(text)));
    const Name name(text);
    EXPECT_EQ(name.size(), text.size());
    EXPECT_EQ(name.empty(), text.empty());
    EXPECT_EQ(name.IsAscii(), AllAscii(text));
    EXPECT_EQ(name.ToText(), text);
    EXPECT_EQ(name.View(scratch), TextView(text));
    Text appended = u"<";
    name.AppendTo(appended);
    EXPECT_EQ(appended, u"<" + text);
    for (std::size_t i = 0; i < text.size(); ++i) ASSERT_EQ(name[i], text[i]) << i;
    if (name.IsAscii()) {
      EXPECT_EQ(name.AsciiBytes().size(), text.size());
      // The bytes are followed by a NUL: they go to the kernel as they are.
      EXPECT_EQ(name.AsciiBytes().data()[text.size()], '\0');
      EXPECT_EQ(Name::OfAsciiBytes(name.AsciiBytes()), name);
    } else {
      EXPECT_EQ(name.WideUnits(), TextView(text));
    }
  }
}

TEST(Name, EqualExactlyWhereTheTextsAre) {
  const std::vector<Text>& texts = Texts();
  for (const Text& one : texts) {
    for (const Text& other : texts) {
      const bool same = one == other;
      EXPECT_EQ(Name(one) == Name(other), same) << testing::PrintToString(Name(one)) << " "
                                                 << testing::PrintToString(Name(other));
      EXPECT_EQ(Name(one) == TextView(other), same);
      EXPECT_EQ(Name(one) == other, same);
      if (same) {
        EXPECT_EQ(Name(one).HashedBytes(), Name(other).HashedBytes());
      }
    }
  }
}

TEST(Name, CopiesAndMovesKeepTheTextAndLeaveAnEmptyName) {
  for (const Text& text : Texts()) {
    SCOPED_TRACE(testing::PrintToString(Name(text)));
    const Name original(text);
    Name copy(original);
    EXPECT_EQ(copy, original);
    Name assigned = u"something else, long enough to be held in a block";
    assigned = original;
    EXPECT_EQ(assigned, original);
    assigned = *&assigned;
    EXPECT_EQ(assigned, original);
    Name moved(std::move(copy));
    EXPECT_EQ(moved, original);
    EXPECT_EQ(copy, Name());  // NOLINT(bugprone-use-after-move): a moved-from name is empty
    Name movedInto = u"x";
    movedInto = std::move(moved);
    EXPECT_EQ(movedInto, original);
    EXPECT_TRUE(moved.empty());  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(moved, Name());
  }
}

TEST(Name, FindsASlashANulAndANonPrintableByteAtEveryPositionOfEveryLength) {
  // Names held in the object are looked at as a whole object, masked to
  // their length; longer ones by their bytes: both must find a byte at any
  // position, and never one past the end.
  for (std::size_t length = 1; length <= 40; ++length) {
    const Text plain(length, u'a');
    EXPECT_FALSE(Name(plain).HoldsSlashOrNul()) << length;
    EXPECT_FALSE(Name(plain).HoldsNul()) << length;
    EXPECT_TRUE(Name(plain).IsPrintableAscii()) << length;
    for (std::size_t at = 0; at < length; ++at) {
      for (const char16_t unit : {u'/', u'\\', u'\x1F', u'\x7F', u'\0', u' ', u'~', u'.', u']'}) {
        Text text = plain;
        text[at] = unit;
        const Name name(text);
        EXPECT_EQ(name.HoldsSlashOrNul(), unit == u'/' || unit == u'\\' || unit == u'\0')
            << length << " " << at << " " << int(unit);
        EXPECT_EQ(name.HoldsNul(), unit == u'\0') << length << " " << at << " " << int(unit);
        EXPECT_EQ(name.IsPrintableAscii(), unit >= 0x20 && unit < 0x7F) << length << " " << at << " " << int(unit);
      }
    }
  }
  EXPECT_TRUE(Name().IsPrintableAscii());
  EXPECT_FALSE(Name().HoldsSlashOrNul());
}

}  // namespace
}  // namespace tesmar
