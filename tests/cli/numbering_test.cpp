/*
 * Tests how entries are numbered: the natural comparison of names, the packed natural key, the
 * parsing of --number values, sort-order names, and NumberEntries feeding numbers into the rename
 * steps. The helpers NewNames and PlannedByStartFolder build the steps with MadeSteps and number a
 * MemoryFileSystem listing. They hand those numbers to the steps, and only then point
 * options.steps at them before names are computed. NaturalOrderNames builds a large seeded random
 * listing. SortNaturally and NumberEntries are checked against a plain std::sort by CompareNatural
 * over that listing.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <random>
#include <set>

#include "memory_file_system.h"
#include "tesmar/batch_rename.h"
#include "power_test_support.h"

namespace tesmar::cli {
namespace {

using testing::B;
using testing::MadeSteps;
using testing::Power;
using testing::T;
using tesmar::testing::MemoryFileSystem;

// CompareNatural is checked only by sign, so any negative or positive result is folded to -1 or 1;
// for example, Sign(-7) is 0 - 1 = -1.
int Sign(int value) { return (value > 0) - (value < 0); }

TEST(CompareNatural, DigitRunsByValueTheRestByCodeUnits) {
  struct Case {
    const char* a;
    const char* b;
    int sign;
  } cases[] = {
      {"IMG_2.JPG", "IMG_10.JPG", -1},
      {"IMG_10.JPG", "IMG_9.JPG", 1},
      {"IMG_01.JPG", "IMG_1.JPG", -1},   // equal values: more leading zeros first
      {"IMG_001.JPG", "IMG_01.JPG", -1},
      {"IMG_0.JPG", "IMG_00.JPG", 1},
      {"a01b1", "a1b01", -1},            // the first run that differs in length decides
      {"a1b", "a01a", 1},                // the value ties, then "b" after "a"
      {"a", "a1", -1},
      {"a9", "a-", 1},                   // digits sort as their units among the others
      {"a9", "a:", -1},
      {"9", "a", -1},
      {"B", "a", -1},                    // no case folding, no locale
      {"file123456789012345678901234567890", "file123456789012345678901234567891", -1},
      {"file99999999999999999999999", "file100000000000000000000000", -1},
      {"x\xEF\xBC\x91", "x2", 1},        // a full-width digit is no ASCII digit
      {"x\xFF", "x\xC3\xA9", 1},         // an escaped byte is a unit like any other
      {"same", "same", 0},
      {"", "a", -1},
  };
  // Each pair is checked both ways round, so swapping the two names must flip the expected sign; a
  // sign of 0 must stay 0.
  for (const Case& c : cases) {
    EXPECT_EQ(Sign(CompareNatural(T(c.a), T(c.b))), c.sign) << c.a << " / " << c.b;
    EXPECT_EQ(Sign(CompareNatural(T(c.b), T(c.a))), -c.sign) << c.a << " / " << c.b;
  }
}

// Over these 19 names, a result of zero must mean identical text, so values that tie (a1, a01,
// a001) still need an order. Every one of the 6859 triples must also be transitive.
TEST(CompareNatural, IsATotalOrder) {
  const std::vector<Text> names = {u"a1", u"a01", u"a001", u"a1b", u"a01a", u"a2", u"a10", u"a-", u"a:",
                                   u"a", u"A", u"b0", u"b00", u"a0", u"a00", u"1", u"01", u"", u"a1a"};
  for (const Text& a : names) {
    for (const Text& b : names) {
      EXPECT_EQ(CompareNatural(a, b) == 0, a == b);
      for (const Text& c : names) {
        if (CompareNatural(a, b) < 0 && CompareNatural(b, c) < 0) {
          EXPECT_LT(CompareNatural(a, c), 0);
        }
      }
    }
  }
}

// For each name, the key read from an ASCII-byte Name must equal the key of the same bytes widened
// to Text, in both halves. The hand-picked names sit at word and half boundaries, and the random
// ones cover the rest.
TEST(NaturalKeyOfName, IsTheKeyOfTheNamesText) {
  // Fields across the ends of words and of the key's two halves; runs of
  // digits of every length, with and without leading zeros; U+007F.
  std::vector<std::string> names = {"",
                                    "a",
                                    "7",
                                    "0",
                                    "000",
                                    "abcdefg",
                                    "abcdefgh",
                                    "abcdefghi",
                                    "1234567",
                                    "12345678",
                                    "123456789",
                                    "0000000000000000000000000000000000000000000000001x",
                                    "00000000a",
                                    "a00000000",
                                    "a000000001",
                                    "IMG_000001.JPG",
                                    "IMG_100000.PNG",
                                    "abcdefghijklmnop",
                                    "abcdefghijklmnopq",
                                    "abcdefghijklmno1",
                                    "abcdefghijklmn12",
                                    "abcdefghijklm123",
                                    "x\x7fy",
                                    "\x7f\x7f\x7f\x7f\x7f\x7f\x7f\x7f" "9",
                                    "123456789012345678901234567890",
                                    "1234567890123456789012345678901",
                                    "a1234567890123456789012345678901b",
                                    "a1b2c3d4e5f6g7h8i9j0k1l2m3",
                                    "~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~",
                                    std::string("a\0b1", 4)};
  // A fixed seed makes the 3000 random names the same on every run.
  std::mt19937 random(21);
  // '0' is three of the 13 units, so zeros are drawn more often than any other unit and form long
  // runs.
  const std::string units = "00019._aZ~\x7f\x01 ";
  for (int i = 0; i < 3000; ++i) {
    // One name in four starts with 0 to 39 leading zeros; the rest start empty.
    std::string name(random() % 4 == 0 ? random() % 40 : 0, '0');
    // Then 0 to 49 units are appended, each drawn from the unit set.
    for (std::size_t length = random() % 50; length > 0; --length) name += units[random() % units.size()];
    names.push_back(name);
  }
  for (const std::string& bytes : names) {
    const Name name = Name::OfAsciiBytes(bytes);
    const NaturalKey key = NaturalKeyOf(Text(bytes.begin(), bytes.end()));
    const NaturalKey read = NaturalKeyOfName(name);
    EXPECT_EQ(read.high, key.high) << bytes;
    EXPECT_EQ(read.low, key.low) << bytes;
  }
  // A unit above U+007F cannot come from ASCII bytes, so this name goes through the Text
  // constructor instead.
  const Name wide = Name(u"\u00E9t\u00E9 10");
  EXPECT_EQ(NaturalKeyOfName(wide), NaturalKeyOf(u"\u00E9t\u00E9 10"));
}

// Each case gives the start and step expected after parsing, and the returned error. An empty
// error means success, and nullptr stands for the general usage message. Every failing case
// expects start and step to stay at 1 and 1. This holds even for "1:0", whose START alone would
// parse. "18446744073709551616" is one past the largest 64-bit value and is rejected.
TEST(ParseNumberValue, StartAndStep) {
  struct Case {
    const char* value;
    std::uint64_t start, step;
    const char* error;
  } cases[] = {
      {"", 1, 1, ""},
      {"7", 7, 1, ""},
      {"0:10", 0, 10, ""},
      {"18446744073709551615:1", 18446744073709551615ull, 1, ""},
      {"1:0", 1, 1, "the STEP of --number must be 1 or more"},
      {"18446744073709551616", 1, 1, nullptr},
      {"x", 1, 1, nullptr},
      {"-1", 1, 1, nullptr},
      {"5:", 1, 1, nullptr},
      {":5", 1, 1, nullptr},
      {"1:2:3", 1, 1, nullptr},
      {" 5", 1, 1, nullptr},
  };
  // This is the message expected for every malformed value, as opposed to the dedicated zero-step
  // message.
  const std::string usage = "--number takes START[:STEP]: whole numbers, START from 0 and STEP from 1, each at most "
                            "18446744073709551615";
  for (const Case& c : cases) {
    NumberingOptions options;
    EXPECT_EQ(ParseNumberValue(T(c.value), options), c.error ? c.error : usage) << c.value;
    EXPECT_EQ(options.start, c.start) << c.value;
    EXPECT_EQ(options.step, c.step) << c.value;
  }
}

// kSortOrderNames is indexed by SortOrder value, and the match is exact: a different case, a
// trailing space or an empty name gives nullopt.
TEST(SortOrderFromName, EachNameGivesItsPosition) {
  for (std::size_t position = 0; position < kSortOrderNames.size(); ++position) {
    const std::string_view name = kSortOrderNames[position];
    EXPECT_EQ(SortOrderFromName(Text(name.begin(), name.end())), static_cast<SortOrder>(position));
  }
  EXPECT_EQ(SortOrderFromName(u"Natural"), std::nullopt);
  EXPECT_EQ(SortOrderFromName(u"mtime "), std::nullopt);
  EXPECT_EQ(SortOrderFromName(u""), std::nullopt);
}

// The new name of each entry of fs, in listing order; "=" where it keeps it.
std::vector<std::string> NewNames(MemoryFileSystem& fs, RenameOptions options, const PowerOptions& power,
                                  const EntryFactsReader& facts = {}) {
  // The steps are built first, so that the numbers made below can be moved into them.
  const std::unique_ptr<PowerRename> steps = MadeSteps(options, power);
  const Listing listing = *fs.ListEntries();
  // OwnFilePosition marks the program's own file in the listing; the expectations below show that
  // file taking no number.
  NumberingResult numbered = NumberEntries(listing, options, OwnFilePosition(listing, fs), *power.numbering, facts);
  EXPECT_EQ(numbered.error, "");
  // The numbers go into the steps before options.steps points at them; ComputeNewName then reads
  // numbers through that pointer.
  steps->UseNumbers(std::move(numbered.numbers));
  options.steps = steps.get();
  std::vector<std::string> names;
  for (const MemoryFileSystem::Entry& entry : fs.entries) {
    // A name that SkipsAsShort passes over is reported as "=", the same as a name that
    // ComputeNewName leaves unchanged.
    const std::optional<Text> newName =
        !SkipsAsShort(entry.name.size(), options) ? ComputeNewName(entry.name, u"", options) : std::nullopt;
    names.push_back(newName ? B(*newName) : "=");
  }
  return names;
}

// Only IMG_<digits> names with the .jpg extension are numbered. IMG_1 is 7, IMG_002 is 9, IMG_2 is
// 11, IMG_10 is 13 and IMG_100 is 15, each padded to three digits. The extension is lowered by
// LowerExtension.
TEST(NumberEntries, CameraFolderInNaturalOrderWithWidthAndStart) {
  MemoryFileSystem fs;
  fs.ownFileName = u"tesmar.jpg";
  for (const char* name : {"IMG_10.JPG", "IMG_2.JPG", "notes.txt", "IMG_1.jpg", "tesmar.jpg", "ab", ".jpg",
                           "IMG_002.JPG", "IMG_100.JPG"}) {
    fs.Add(T(name));
  }
  RenameOptions options;
  options.findText = u"^IMG_\\d+$";
  options.replacementText = u"trip_{n:3}";
  options.extensionFilter = u".jpg";
  options.caseMode = CaseMode::LowerExtension;
  NumberingOptions numbering;
  numbering.start = 7;
  numbering.step = 2;
  // notes.txt, the program, "ab" and ".jpg" take no number; IMG_002 and
  // IMG_2 tie by value, and the leading zeros go first.
  EXPECT_EQ(NewNames(fs, options, Power(true, numbering)),
            (std::vector<std::string>{"trip_013.jpg", "trip_011.jpg", "=", "trip_007.jpg", "=", "=", "=",
                                      "trip_009.jpg", "trip_015.jpg"}));

  // The same with a prefix, a plain find and the number as the suffix.
  RenameOptions plain;
  plain.prefix = u"{n}-";
  plain.findText = u"IMG_";
  plain.suffix = u"_{n:2}";
  // The numbering object keeps start 7 and step 2 from above, and now runs in reverse. Natural
  // order is IMG_1, IMG_002, IMG_2, IMG_10, IMG_100, notes, because 'I' is below 'n'. Reversed,
  // that gives notes 7 through IMG_1 17.
  numbering.reverse = true;
  EXPECT_EQ(NewNames(fs, plain, Power(false, numbering)),
            (std::vector<std::string>{"11-10_11.JPG", "13-2_13.JPG", "7-notes_07.txt", "17-1_17.jpg", "=", "=",
                                      "=", "15-002_15.JPG", "9-100_09.JPG"}));
}

// Here "c", "README" and "ab" are numbered. 'R' (0x52) sorts before 'a', and "a.txt" sorts before
// "ab" since '.' is below 'b'. Once hidden names are included, ".b.txt" takes 1, because '.' is
// below 'R'.
TEST(NumberEntries, TheCommandLinesRulesNumberShortNamesAndNamesWithoutAFullStopButNoHiddenOneLeftAlone) {
  MemoryFileSystem fs;
  for (const char* name : {"c", ".b.txt", "README", "ab", "a.txt"}) fs.Add(T(name));
  RenameOptions options;
  options.prefix = u"{n}_";
  options.ruleSet = NameRuleSet::CommandLine;
  options.leaveHidden = true;
  NumberingOptions numbering;
  // Natural order compares by code units beyond the digits: README first.
  EXPECT_EQ(NewNames(fs, options, Power(false, numbering)),
            (std::vector<std::string>{"4_c", "=", "1_README", "3_ab", "2_a.txt"}));
  options.leaveHidden = false;
  EXPECT_EQ(NewNames(fs, options, Power(false, numbering)),
            (std::vector<std::string>{"5_c", "1_.b.txt", "2_README", "4_ab", "3_a.txt"}));
}

TEST(NumberEntries, ModificationTimeAndSizeWithTies) {
  MemoryFileSystem fs;
  // The expectations bear out that the first two fields order by modification time and the third
  // by size. Under time, a (50) comes before c (100, 4) and before the three names at (100, 5).
  // Under size, b09 and b9 (10) come before c (20), then a and b10 (30).
  const std::map<std::string, EntryFacts> facts = {
      {"b10.txt", {100, 5, 30}}, {"b9.txt", {100, 5, 10}}, {"a.txt", {50, 0, 30}},
      {"c.txt", {100, 4, 20}},   {"b09.txt", {100, 5, 10}},
  };
  // The map iterates by key, so entries are added in byte order of their names.
  for (const auto& [name, unused] : facts) fs.Add(T(name));  // listed by name
  // This counts reader calls: the time and size orders read facts once per entry (5 calls), and
  // the name orders read none.
  int asked = 0;
  const EntryFactsReader reader = [&](const Text& name, EntryFacts& out) {
    ++asked;
    // facts.at throws for any name not in the map, so the reader is only valid for these five
    // entries.
    out = facts.at(B(name));
    return 0;
  };
  RenameOptions options;
  options.prefix = u"{n}_";
  struct Case {
    SortOrder order;
    bool reverse;
    std::vector<std::string> expected;  // for a, b09, b10, b9, c
  } cases[] = {
      // Equal times and sizes fall back to natural order (b09 before b9).
      {SortOrder::ModificationTime, false, {"1_a.txt", "3_b09.txt", "5_b10.txt", "4_b9.txt", "2_c.txt"}},
      {SortOrder::ModificationTime, true, {"5_a.txt", "3_b09.txt", "1_b10.txt", "2_b9.txt", "4_c.txt"}},
      {SortOrder::Size, false, {"4_a.txt", "1_b09.txt", "5_b10.txt", "2_b9.txt", "3_c.txt"}},
      {SortOrder::Natural, false, {"1_a.txt", "2_b09.txt", "4_b10.txt", "3_b9.txt", "5_c.txt"}},
      {SortOrder::Name, false, {"1_a.txt", "2_b09.txt", "3_b10.txt", "4_b9.txt", "5_c.txt"}},
      {SortOrder::Name, true, {"5_a.txt", "4_b09.txt", "3_b10.txt", "2_b9.txt", "1_c.txt"}},
  };
  for (const Case& c : cases) {
    NumberingOptions numbering;
    numbering.order = c.order;
    numbering.reverse = c.reverse;
    asked = 0;
    EXPECT_EQ(NewNames(fs, options, Power(false, numbering), reader), c.expected)
        << static_cast<int>(c.order) << c.reverse;
    const bool byFacts = c.order == SortOrder::ModificationTime || c.order == SortOrder::Size;
    EXPECT_EQ(asked, byFacts ? 5 : 0);
  }
}

// A reader error on one entry stops numbering entirely. The failing name and its errno are
// reported, and no numbers are kept.
TEST(NumberEntries, UnreadableEntryOrNumbersPastTheLargestNumberNothing) {
  MemoryFileSystem fs;
  fs.Add(u"one.txt");
  fs.Add(u"gone.txt");
  RenameOptions options;
  NumberingOptions numbering;
  numbering.order = SortOrder::Size;
  const NumberingResult unreadable = NumberEntries(*fs.ListEntries(), options, kNoListingPosition, numbering,
                                                   [](const Text& name, EntryFacts&) { return name == u"gone.txt" ? ENOENT : 0; });
  EXPECT_EQ(unreadable.unreadable, Text(u"gone.txt"));
  EXPECT_EQ(unreadable.unreadableError, ENOENT);
  EXPECT_EQ(unreadable.numbers.Count(), 0u);

  numbering.order = SortOrder::Natural;
  // With two entries, "gone.txt" takes the largest value minus 1, and "one.txt", which sorts after
  // it, takes exactly the largest 64-bit value.
  numbering.start = 18446744073709551614ull;
  numbering.step = 1;
  const NumberingResult fits = NumberEntries(*fs.ListEntries(), options, kNoListingPosition, numbering, {});
  EXPECT_EQ(fits.error, "");
  EXPECT_EQ(fits.numbers.Of(u"one.txt"), 18446744073709551615ull);
  // With step 2, the second number would be one past the largest value, so numbering fails with no
  // partial numbers.
  numbering.step = 2;
  const NumberingResult past = NumberEntries(*fs.ListEntries(), options, kNoListingPosition, numbering, {});
  EXPECT_EQ(past.error, "the numbers of --number would pass 18446744073709551615");
  EXPECT_EQ(past.numbers.Count(), 0u);
}

// 123456 has six digits. Widths 3 and 1 still print all six, and width 20 adds 14 leading zeros.
TEST(NumberEntries, WidthPadsButNeverCutsANumber) {
  MemoryFileSystem fs;
  fs.Add(u"a.txt");
  RenameOptions options;
  options.prefix = u"{n:3}{n:1}{n:20}_";
  NumberingOptions numbering;
  numbering.start = 123456;
  EXPECT_EQ(NewNames(fs, options, Power(false, numbering)),
            std::vector<std::string>{"123456123456" "00000000000000123456_a.txt"});
}

// Names that share long beginnings and differ in runs of digits of every
// length (leading zeros, 31 digits and more), in units on both sides of
// the digits, above U+007F, in pairs and in escaped bytes.
std::vector<Text> NaturalOrderNames() {
  // The units include a lone surrogate unit, a surrogate pair, and units on both sides of the
  // digit range.
  const std::u16string_view units[] = {u"a", u"B", u"_", u" ", u"-", u"~", u"\u007F", u"\u00E9", u"\u4E2D",
                                       u"\U0001F600", u"\xDCFF", u"/", u":", u"\u0001"};
  const std::u16string_view beginnings[] = {u"", u"IMG_", u"Holiday photos of the summer of ", u"0", u"a1b2c3"};
  std::mt19937 random(20240611);
  // The set drops duplicates, so the loop runs until there are 3000 distinct names.
  std::set<Text> names;
  while (names.size() < 3000) {
    Text name(beginnings[random() % std::size(beginnings)]);
    // The leading "x" keeps the base name nonempty even when the beginning is empty.
    name.insert(0, u"x");  // a base name that trimming leaves
    const int parts = 1 + static_cast<int>(random() % 5);
    for (int part = 0; part < parts; ++part) {
      if (random() % 2 == 0) {
        name.append(units[random() % std::size(units)]);
        continue;
      }
      // One digit run in four is preceded by one or two zeros.
      const std::size_t zeros = random() % 4 == 0 ? random() % 3 : 0;
      // One digit run in eight is 28 to 35 digits long, longer than the 20 digits of the largest
      // 64-bit value.
      const std::size_t digits = random() % 8 == 0 ? 28 + random() % 8 : 1 + random() % 4;
      name.append(zeros, u'0');
      // The first two digits are drawn from 0 to 2, so many runs share their opening digits and
      // differ only further in.
      for (std::size_t d = 0; d < digits; ++d) name.push_back(static_cast<char16_t>(u'0' + random() % (d < 2 ? 3 : 10)));
    }
    name.append(random() % 3 == 0 ? u".JPG" : u".jpg");
    names.insert(name);
  }
  std::vector<Text> listing(names.begin(), names.end());
  // Shuffling keeps the set's sorted order out of the listing.
  std::shuffle(listing.begin(), listing.end(), random);
  return listing;
}

// The expected order is std::sort by CompareNatural. Each name carries the id 1000 plus its listed
// index, so the ids must move with their names.
TEST(SortNaturally, PutsAListingInCompareNaturalsOrderWithEachIdBesideItsName) {
  const std::vector<Text> listed = NaturalOrderNames();
  std::vector<Text> expected = listed;
  std::sort(expected.begin(), expected.end(), [](const Text& a, const Text& b) { return CompareNatural(a, b) < 0; });
  std::map<Text, std::uint64_t> idOf;
  for (std::size_t i = 0; i < listed.size(); ++i) idOf[listed[i]] = 1000 + i;

  // Listed in no order, in natural order already, and the other way round.
  const std::vector<Text> reversed(expected.rbegin(), expected.rend());
  // std::as_const gives the sorted vector the same const pointer type as the other two inputs.
  for (const std::vector<Text>* listing : {&listed, &std::as_const(expected), &reversed}) {
    Listing entries(listing->begin(), listing->end());
    std::vector<std::uint64_t> ids;
    for (const Text& name : *listing) ids.push_back(idOf[name]);
    SortNaturally(entries, ids);
    ASSERT_EQ(entries.size(), expected.size());
    ASSERT_EQ(ids.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(entries[i], expected[i]) << i;
      EXPECT_EQ(ids[i], idOf[expected[i]]) << i;
    }
  }

  // "." and ".." where a file system lists them, and where they are not
  // before every other name.
  const std::vector<std::vector<Text>> dotted = {
      {u".", u"..", u"b", u"a"}, {u".", u"..", u"a", u"b"}, {u".", u"..", u"b", u"-a"}, {u".", u"..", u"-a", u"b"},
      {u"..", u".", u"a", u"b"}, {u".", u"..", u"-a"},      {u".", u"..", u"a"},        {u".", u"-a"},
      {u"a", u".", u".."},       {u".", u".."},             {u"..", u"."}};
  // These listings carry no ids, so only the order of the names is checked against
  // CompareNatural's.
  for (const std::vector<Text>& listing : dotted) {
    std::vector<Text> sorted = listing;
    std::sort(sorted.begin(), sorted.end(), [](const Text& a, const Text& b) { return CompareNatural(a, b) < 0; });
    Listing entries(listing.begin(), listing.end());
    std::vector<std::uint64_t> ids;
    SortNaturally(entries, ids);
    EXPECT_TRUE(std::equal(entries.begin(), entries.end(), sorted.begin(), sorted.end())) << B(listing.back());
  }

  // Without an id for each name, the ids are not touched.
  Listing alone(listed.begin(), listed.end());
  // With fewer ids than names, the names are still sorted and the two ids stay as they were.
  std::vector<std::uint64_t> fewer = {7, 8};
  SortNaturally(alone, fewer);
  EXPECT_TRUE(std::equal(alone.begin(), alone.end(), expected.begin(), expected.end()));
  EXPECT_EQ(fewer, (std::vector<std::uint64_t>{7, 8}));
}

// For every ordered pair of distinct names (229 names, 52,212 pairs), a two-entry listing must end
// in CompareNatural's order. The ids must swap exactly when the names do.
TEST(SortNaturally, OrdersEveryPairOfNamesAsCompareNaturalDoes) {
  std::vector<Text> names = {u"a", u"a0", u"a00", u"a1", u"a01", u"a001", u"a1b", u"a01b", u"a10", u"a9",
                             u"a9b", u"a09", u"x0.txt", u"x00.txt", u"x0", u"x.txt", u"x1.", u"x1.txt",
                             u"IMG_000001.JPG", u"IMG_000002.JPG", u"IMG_1.JPG", u"IMG_10.JPG", u"IMG_2.JPG",
                             u"same prefix of some length 12", u"same prefix of some length 120",
                             u"same prefix of some length 012", u"same prefix of some length 13x",
                             u"\u00E9t\u00E9 9", u"\u00E9t\u00E9 10"};
  const std::vector<Text> many = NaturalOrderNames();
  // The first 200 random names are appended to the hand-picked ones.
  names.insert(names.end(), many.begin(), many.begin() + 200);
  for (const Text& a : names) {
    for (const Text& b : names) {
      if (a == b) continue;
      Listing pair{a, b};
      std::vector<std::uint64_t> ids = {1, 2};
      SortNaturally(pair, ids);
      const bool kept = CompareNatural(a, b) < 0;
      EXPECT_EQ(pair[0], kept ? a : b);
      EXPECT_EQ(ids, kept ? (std::vector<std::uint64_t>{1, 2}) : (std::vector<std::uint64_t>{2, 1}));
    }
  }
}

TEST(NumberEntries, NaturalOrderOfManyNamesIsCompareNaturalsOrder) {
  MemoryFileSystem fs;
  const std::vector<Text> listing = NaturalOrderNames();
  for (const Text& name : listing) fs.Add(name);
  // A few times shared by many names, so that ties fall to natural order.
  const EntryFactsReader facts = [](const Text& name, EntryFacts& out) {
    // Only three modification times exist, so about a third of the names share each one, and ties
    // fall to natural order.
    out.modifiedSeconds = static_cast<std::int64_t>(std::hash<Text>()(name) % 3);
    return 0;
  };
  for (const SortOrder order : {SortOrder::Natural, SortOrder::ModificationTime}) {
    for (const bool reverse : {false, true}) {
      std::vector<Text> expected = listing;
      // The expected order applies the same rule: time first when ordering by time, then
      // CompareNatural.
      std::sort(expected.begin(), expected.end(), [&](const Text& a, const Text& b) {
        if (order == SortOrder::ModificationTime) {
          EntryFacts aFacts;
          EntryFacts bFacts;
          facts(a, aFacts);
          facts(b, bFacts);
          if (aFacts.modifiedSeconds != bFacts.modifiedSeconds) return aFacts.modifiedSeconds < bFacts.modifiedSeconds;
        }
        return CompareNatural(a, b) < 0;
      });
      // Reverse flips the whole order, ties included.
      if (reverse) std::reverse(expected.begin(), expected.end());
      NumberingOptions numbering;
      numbering.order = order;
      numbering.reverse = reverse;
      const NumberingResult numbered =
          NumberEntries(Listing(listing.begin(), listing.end()), RenameOptions{}, kNoListingPosition, numbering, facts);
      ASSERT_EQ(numbered.numbers.Count(), listing.size());
      std::vector<Text> got(listing.size());
      // Numbers start at 1 with step 1 by default, so number - 1 is the entry's rank. The number
      // by position must also match the number found by name.
      for (std::size_t position = 0; position < listing.size(); ++position) {
        const std::optional<std::uint64_t> number = numbered.numbers.AtPosition(position);
        ASSERT_TRUE(number.has_value());
        EXPECT_EQ(numbered.numbers.Of(listing[position]), number);
        got[*number - 1] = listing[position];
      }
      for (std::size_t k = 0; k < got.size(); ++k) {
        ASSERT_EQ(B(got[k]), B(expected[k])) << "number " << k + 1 << " of order " << static_cast<int>(order)
                                             << (reverse ? " reversed" : "");
      }
    }
  }
}

// "ab" takes no number, so a.txt, b.txt and c.txt take 1 to 3 in natural order. The plan lists
// only those three, in listing order.
TEST(NumberEntries, PlansTakeEachNumberByPositionAndANameAloneByName) {
  MemoryFileSystem fs;
  for (const char* name : {"b.txt", "ab", "c.txt", "a.txt"}) fs.Add(T(name));
  RenameOptions options;
  options.prefix = u"{n}_";
  options.suffix = u"-{n:2}";
  const PowerOptions power = Power(false, NumberingOptions{});
  const std::unique_ptr<PowerRename> steps = MadeSteps(options, power);
  Listing listing = *fs.ListEntries();
  NumberingResult numbered = NumberEntries(listing, options, OwnFilePosition(listing, fs), *power.numbering, {});
  steps->UseNumbers(std::move(numbered.numbers));
  options.steps = steps.get();

  std::vector<std::string> planned;
  for (const PlannedRename& rename : PlanRenames(listing, u"", options)) planned.push_back(B(rename.newName.ToText()));
  EXPECT_EQ(planned, (std::vector<std::string>{"2_b-02.txt", "3_c-03.txt", "1_a-01.txt"}));
  // After a plan, a name asked alone is numbered by its name, not by the
  // last position planned.
  EXPECT_EQ(ComputeNewName(u"b.txt", u"", options), Text(u"2_b-02.txt"));
  // d.txt has no number while the prefix would show one, so it keeps its name.
  EXPECT_EQ(ComputeNewName(u"d.txt", u"", options), std::nullopt);

  planned.clear();
  // PlanRenamesFrom takes the listing by move, and afterwards a lookup by name still works.
  for (const PlannedRename& rename : PlanRenamesFrom(std::move(listing), u"", options).plan) {
    planned.push_back(B(rename.newName.ToText()));
  }
  EXPECT_EQ(planned, (std::vector<std::string>{"2_b-02.txt", "3_c-03.txt", "1_a-01.txt"}));
  EXPECT_EQ(ComputeNewName(u"c.txt", u"", options), Text(u"3_c-03.txt"));
}

// What the rules make of each entry of fs after StartFolder numbered it, in
// listing order: the new name, or the outcome's number where it keeps its
// name. The short names that a run skips are left out.
std::vector<std::string> PlannedByStartFolder(MemoryFileSystem& fs, RenameOptions options, const PowerOptions& power) {
  // The steps are built first, so that StartFolder can number the listing itself.
  const std::unique_ptr<PowerRename> steps = MadeSteps(options, power);
  const Listing listing = *fs.ListEntries();
  options.steps = steps.get();
  const EntryFactsReader noFacts;
  // StartFolder returns nullopt when numbering the folder succeeds.
  EXPECT_EQ(steps->StartFolder(FolderToPlan{listing, OwnFilePosition(listing, fs), options, noFacts}), std::nullopt);
  std::vector<std::string> planned;
  Text newName;
  for (std::size_t position = 0; position < listing.size(); ++position) {
    // Names no longer than kLongestSkippedName are skipped, as a run skips them.
    if (listing[position].size() <= kLongestSkippedName) continue;
    // The steps are told which position is being named, so that its number is taken by position
    // rather than by name.
    steps->AtListingPosition(position);
    const NameOutcome outcome = ComputeNewNameOutcome(listing[position].ToText(), u"", options, newName);
    planned.push_back(outcome == NameOutcome::NewName ? B(newName)
                                                      : "outcome " + std::to_string(static_cast<int>(outcome)));
  }
  return planned;
}

// The nested repetition cannot match before the "!", so the matcher gives up on that name, as the
// GaveUp outcome shows. In natural order, the long "a" name takes 1, b1 takes 2 and b2 takes 3.
// Replacing "^b" with "n2" in b1 then gives "n21.txt".
TEST(NumberEntries, APatternThatGivesUpOnANameCountsIt) {
  MemoryFileSystem fs;
  const std::string stuck = std::string(200, 'a') + "!.txt";
  for (const std::string& name : {std::string("0c.txt"), stuck, std::string("b1.txt"), std::string("b2.txt")}) {
    fs.Add(T(name));
  }
  RenameOptions options;
  options.findText = u"(a+)+$|^b";
  options.replacementText = u"n{n}";
  // 0c takes no number; the name given up on takes 1, and stops the plan
  // as a conflict of its own.
  EXPECT_EQ(PlannedByStartFolder(fs, options, Power(true, NumberingOptions{})),
            (std::vector<std::string>{"outcome " + std::to_string(static_cast<int>(NameOutcome::Unchanged)),
                                      "outcome " + std::to_string(static_cast<int>(NameOutcome::GaveUp)),
                                      "n21.txt", "n32.txt"}));
}

// Only IMG_1.JPG holds a number (5). A name without one keeps its name only if the find matches it
// or the prefix would show a number. Otherwise, just the extension's case changes.
TEST(NumberEntries, AnEntryWithoutANumberKeepsItsNameOnlyWhereItWouldShowOne) {
  struct Case {
    const char* name;
    bool prefix;
    const char* expected;  // "=": keeps its name
  } cases[] = {
      {"IMG_1.JPG", false, "p5_1.jpg"},
      {"IMG_2.JPG", false, "="},    // the find matches: its number is missing
      {"DSC_1.JPG", false, "DSC_1.jpg"},  // nothing shows a number
      {"DSC_1.JPG", true, "="},     // the prefix would show one
  };
  for (const Case& c : cases) {
    RenameOptions options;
    options.findText = u"IMG";
    options.replacementText = u"p{n}";
    if (c.prefix) options.prefix = u"{n}-";
    options.caseMode = CaseMode::LowerExtension;
    const std::unique_ptr<PowerRename> steps = MadeSteps(options, Power(false, NumberingOptions{}));
    EntryNumbers numbers;
    // The numbers are set directly, without NumberEntries, so that IMG_2.JPG has none.
    numbers.Set(u"IMG_1.JPG", 5);
    steps->UseNumbers(std::move(numbers));
    options.steps = steps.get();
    const std::optional<Text> newName = ComputeNewName(T(c.name), u"", options);
    EXPECT_EQ(newName ? B(*newName) : "=", c.expected) << c.name << (c.prefix ? " with a prefix" : "");
  }
}

}  // namespace
}  // namespace tesmar::cli
