/*
 * Tests Transliteration::Make and Change. A transform built from an id rewrites each run of text
 * between units that hold non-UTF-8 bytes, and leaves those units where they were. An id that
 * cannot be built gives nullptr, with the reason in the error string. Cases are written as byte
 * strings and passed through T and B.
 */
#include "transliteration.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "power_test_support.h"

namespace tesmar::cli {
namespace {

using testing::B;
using testing::T;

// Builds a transform that is expected to succeed. A null result prints the reason, and a result
// that comes with a non-empty reason also fails. Callers still check for null, because EXPECT does
// not end the test.
std::unique_ptr<Transliteration> Made(std::string_view id) {
  std::string error;
  std::unique_ptr<Transliteration> made = Transliteration::Make(id, error);
  EXPECT_NE(made, nullptr) << error;
  EXPECT_EQ(error, "");
  return made;
}

struct ChangeCase {
  const char* id;
  std::string text;  // bytes
  std::string changed;
};

TEST(Transliteration, ChangesEachRunOfTextAndKeepsTheUnitsOfBytesThatAreNotUtf8) {
  // Bytes 0xFF, 0xFE and 0xFD come back unchanged between the changed runs. A run may also shrink
  // to nothing, as Any-Remove on abc shows.
  const ChangeCase cases[] = {
      {"Any-Latin; Latin-ASCII", "\xC3\xA9t\xC3\xA9 Stra\xC3\x9F" "e", "ete Strasse"},
      {"Han-Latin; Latin-ASCII", "\xE7\x85\xA7\xE7\x89\x87", "zhao pian"},
      {"Latin-ASCII", "caf\xC3\xA9\xFF", "cafe\xFF"},
      {"Latin-ASCII", "\xFF\xC3\xA9\xFE\xFD\xC3\xA0", "\xFF" "e\xFE\xFD" "a"},
      {"Latin-ASCII", "\xFF\xFE", "\xFF\xFE"},
      {"Latin-ASCII", "", ""},
      {"Any-Remove", "abc", ""},
      // Six units for each: far more than the room first given.
      {"Any-Hex", "abcdefghij\xFFk",
       "\\u0061\\u0062\\u0063\\u0064\\u0065\\u0066\\u0067\\u0068\\u0069\\u006A\xFF\\u006B"},
      // A bare combining mark after a byte is a run of its own.
      {"NFD; [:Nonspacing Mark:] Remove; NFC", "e\xFF\xCC\x81x", "e\xFFx"},
  };
  for (const ChangeCase& c : cases) {
    SCOPED_TRACE(std::string(c.id) + " on " + c.text);
    const std::unique_ptr<Transliteration> made = Made(c.id);
    ASSERT_NE(made, nullptr);
    Text text = T(c.text);
    made->Change(text);
    EXPECT_EQ(B(text), c.changed);
  }
}

TEST(Transliteration, ATransformSeesNoUnitOfAByte) {
  // Any-Hex writes every unit it is given: a unit of a byte would show.
  const std::unique_ptr<Transliteration> made = Made("Any-Hex");
  ASSERT_NE(made, nullptr);
  Text text = T("a\xFF");
  made->Change(text);
  EXPECT_EQ(B(text), "\\u0061\xFF");
}

TEST(Transliteration, AnUnknownIdOrOneThatIsNotUtf8IsRefusedWithTheReason) {
  const std::pair<std::string, std::string> cases[] = {
      {"Nope", "unknown transform 'Nope' for --translit: U_INVALID_ID"},
      {"", "unknown transform '' for --translit: U_INVALID_ID"},
      {"Latin-ASCII;;", "unknown transform 'Latin-ASCII;;' for --translit: U_INVALID_ID"},
      {"Latin\xFF", "the transform 'Latin\\xFF' of --translit holds bytes that are not UTF-8"},
      {std::string("Latin\0ASCII", 11), "unknown transform 'Latin\\x00ASCII' for --translit: U_INVALID_ID"},
  };
  // On a bad id, Make gives nullptr and fills error, showing the id with bad bytes escaped as
  // \xNN. An id that is not UTF-8 gets its own message rather than the lookup's.
  for (const auto& [id, reason] : cases) {
    std::string error;
    EXPECT_EQ(Transliteration::Make(id, error), nullptr) << id;
    EXPECT_EQ(error, reason);
  }
}

}  // namespace
}  // namespace tesmar::cli
