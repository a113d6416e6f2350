// The placeholders of values from files, with a reader of the test's own in
// place of the files.
#include <clocale>
#include <map>
#include <string>
#include <vector>

#include "placeholders.h"
#include "power_test_support.h"

namespace tesmar::cli {
namespace {

using testing::B;
using testing::MakeError;
using testing::Power;
using testing::T;

// One photo's file: taken on 1 March 2024 at 08:00:09, changed on 5 April
// 2024 at 21:30:00, with audio tags as well.
EntryMetadata Photo() {
  // Every field that a placeholder reads is set, so each placeholder finds a value unless a case
  // overwrites it. The taken and changed times differ in every part, so a test can tell which one
  // a placeholder used.
  EntryMetadata metadata;
  metadata.taken = ClockTime{2024, 3, 1, 8, 0, 9};
  metadata.mtime = ClockTime{2024, 4, 5, 21, 30, 0};
  metadata.artist = "Nina Simone";
  metadata.album = "Pastel Blues";
  metadata.title = "Sinnerman";
  metadata.genre = "Jazz";
  metadata.track = 7;
  metadata.year = 1965;
  return metadata;
}

// Steps over options and power whose every entry's file is metadata, and
// the entries read; where no steps are needed, the rules' own texts, as a
// run takes them.
struct FakeFiles {
  // The reader returns this member by value each time it is called, so a test may change it before
  // or after Steps and every later read sees the change.
  EntryMetadata metadata = Photo();
  // Counts every call of the reader; readNames keeps the names in call order, so a test can check
  // both that an entry was read once and which entries were read at all.
  int reads = 0;
  std::vector<std::string> readNames;

  // Sets the rule set to CommandLine before Make, as a run does. When Make returns null because
  // nothing needs steps, UseLiteralTexts rewrites the option texts instead, so that "{{" still
  // ends up as "{". When steps are made, the fake reader takes the place of the files.
  std::unique_ptr<PowerRename> Steps(RenameOptions& options, const PowerOptions& power = Power(false)) {
    options.ruleSet = NameRuleSet::CommandLine;
    std::string error;
    std::unique_ptr<PowerRename> steps = PowerRename::Make(options, power, error);
    EXPECT_EQ(error, "");
    if (!steps) {
      UseLiteralTexts(options);
    } else {
      // The MetadataWanted argument is ignored: every name gets the same metadata, whatever the
      // placeholders ask for.
      steps->ReadMetadataBy([this](TextView name, const MetadataWanted&) {
        ++reads;
        readNames.push_back(B(name));
        return metadata;
      });
    }
    // options keeps only a raw pointer, and it is null when Make gave nothing. The caller must
    // keep the returned owner alive for as long as it uses options, so each test holds it in a
    // local.
    options.steps = steps.get();
    return steps;
  }
};

// The new name of name, or "=" when it keeps its name.
std::string NewName(const RenameOptions& options, std::string_view name) {
  // An empty optional means the entry keeps its name; "=" stands for that, so a case can expect
  // "no rename" as a plain string.
  const std::optional<Text> made = ComputeNewName(T(name), u"", options);
  return made ? B(*made) : "=";
}

// Sets only the prefix and suffix; with no find text, the placeholders in these two are the only
// ones that take part.
RenameOptions Added(const char* prefix, const char* suffix = "") {
  RenameOptions options;
  options.prefix = T(prefix);
  options.suffix = T(suffix);
  return options;
}

// Only the known placeholder names, spelled exactly, with the closing brace and an argument form
// they accept, are replaced. "{{" is one literal brace, so "{{{taken}" gives "{" and then the
// time. Without numbering, "{n}" and "{n:3}" stay as text, as does "{artist:x}".
TEST(Placeholders, EachShowsItsValueAndOtherBracesStay) {
  struct Case {
    const char* prefix;
    const char* expected;  // the new name of IMG_0001.JPG
  } cases[] = {
      {"{taken}_", "20240301_080009_IMG_0001.JPG"},
      {"{taken:%Y-%m-%d %H.%M.%S}_", "2024-03-01 08.00.09_IMG_0001.JPG"},
      {"{taken:%j %a %A %b %B %y %e %F %T}_", "061 Fri Friday Mar March 24  1 2024-03-01 08:00:09_IMG_0001.JPG"},
      {"{taken:%%}", "%IMG_0001.JPG"},
      {"{mtime}_", "20240405_213000_IMG_0001.JPG"},
      {"{mtime:%H%M %p}_", "2130 PM_IMG_0001.JPG"},
      {"{artist} - {album} - {title} ({genre}, {year})_", "Nina Simone - Pastel Blues - Sinnerman (Jazz, 1965)_IMG_0001.JPG"},
      {"{track}_", "7_IMG_0001.JPG"},
      {"{track:3}_", "007_IMG_0001.JPG"},
      {"{track:1}_", "7_IMG_0001.JPG"},
      // A literal brace, and every other text in braces as it is.
      {"{{taken}_", "{taken}_IMG_0001.JPG"},
      {"{{{taken}", "{20240301_080009IMG_0001.JPG"},
      {"{{", "{IMG_0001.JPG"},
      {"{foo}{Taken}{ taken}{taken", "{foo}{Taken}{ taken}{takenIMG_0001.JPG"},
      {"{artist:x}{n}{n:3}", "{artist:x}{n}{n:3}IMG_0001.JPG"},
      {"}{", "}{IMG_0001.JPG"},
      {"{taken:%Y", "{taken:%YIMG_0001.JPG"},
  };
  // A new FakeFiles for each case keeps the read counts and any changed metadata from one case out
  // of the next.
  for (const Case& c : cases) {
    FakeFiles files;
    RenameOptions options = Added(c.prefix);
    const auto steps = files.Steps(options);
    EXPECT_EQ(NewName(options, "IMG_0001.JPG"), c.expected) << c.prefix;
  }
}

TEST(Placeholders, WorkInTheSuffixAndTheReplacementWithOrWithoutAPattern) {
  struct Case {
    const char* what;
    const char* find;
    const char* replacement;
    bool regex;
    const char* expected;
  } cases[] = {
      {"plain", "IMG", "{taken:%Y}", false, "2024_0001.JPG"},
      {"a pattern, the value after a group", "^IMG_(\\d+)$", "$1_{taken}", true, "0001_20240301_080009.JPG"},
      {"a pattern, a group after the value", "^IMG_(\\d+)$", "{track}$1", true, "70001.JPG"},
      {"a value's $ and \\ are no syntax", "^IMG", "{artist}", true, "$1 \\U x_0001.JPG"},
      {"within \\Q...\\E", "^IMG", "\\Q{artist}\\E", true, "$1 \\U x_0001.JPG"},
      {"the find does not match: no value is asked for", "DSC", "{title}", false, "="},
      {"{{ in a replacement", "IMG", "{{taken}", false, "{taken}_0001.JPG"},
  };
  for (const Case& c : cases) {
    FakeFiles files;
    // The value holds "$1" and "\U" so that the pattern cases show that text inserted from a file
    // is never read as a group reference or a case escape: the result keeps them literally.
    files.metadata.artist = "$1 \\U x";
    RenameOptions options;
    options.findText = T(c.find);
    options.replacementText = T(c.replacement);
    const auto steps = files.Steps(options, Power(c.regex));
    EXPECT_EQ(NewName(options, "IMG_0001.JPG"), c.expected) << c.what;
  }
  // The suffix goes before the extension: "a.mp3" with "_{title}" gives "a_Sinnerman.mp3".
  FakeFiles files;
  RenameOptions options = Added("", "_{title}");
  const auto steps = files.Steps(options);
  EXPECT_EQ(NewName(options, "a.mp3"), "a_Sinnerman.mp3");
}

TEST(Placeholders, BracesWorkBesideTheNumbers) {
  NumberingOptions numbering;
  numbering.start = 5;
  // Numbering starts at 5 and "{n:2}" pads that to "05"; "{{n}" gives a literal "{n}";
  // "{taken:%Y}" gives 2024.
  RenameOptions options = Added("{n:2}{{n}_{taken:%Y}_");
  options.ruleSet = NameRuleSet::CommandLine;
  FakeFiles files;
  const auto steps = files.Steps(options, Power(false, numbering));
  EntryNumbers numbers;
  // Only a.jpg gets a number, so b.jpg, which has none, keeps its name.
  numbers.Set(u"a.jpg", 5);
  steps->UseNumbers(std::move(numbers));
  EXPECT_EQ(NewName(options, "a.jpg"), "05{n}_2024_a.jpg");
  EXPECT_EQ(NewName(options, "b.jpg"), "=");  // no number
}

TEST(Placeholders, WithoutAPlaceholderNoStepsAndNoEntryIsRead) {
  // None of these needs steps: "{n}" is text without numbering options and "{foo}" is no
  // placeholder, so Make returns null and leaves the error empty.
  for (const char* prefix : {"new_", "{n}_", "{foo}_"}) {
    RenameOptions options = Added(prefix);
    std::string error;
    EXPECT_EQ(PowerRename::Make(options, Power(false), error), nullptr) << prefix;
    EXPECT_EQ(error, "");
  }
  // Steps for a pattern, and still no file read.
  FakeFiles files;
  RenameOptions options;
  options.findText = u"IMG";
  options.replacementText = u"{{x}";
  // A pattern makes steps, but "{{x}" names no value, so nothing is wanted and no file is read;
  // the replacement gives "{x}".
  const auto steps = files.Steps(options, Power(true));
  EXPECT_FALSE(steps->Wanted().Any());
  EXPECT_EQ(NewName(options, "IMG_1.JPG"), "{x}_1.JPG");
  EXPECT_EQ(files.reads, 0);
}

TEST(Placeholders, TheRulesOwnStepsTakeBracesLiterally) {
  NameRules rules;
  rules.prefix = u"{{a}";
  rules.suffix = u"{b}";
  rules.replacementText = u"{{{{";
  // Each "{{" becomes one "{" and anything else stays: "{{{{" gives "{{", and "{b}" is left as it
  // is.
  UseLiteralTexts(rules);
  EXPECT_EQ(B(rules.prefix), "{a}");
  EXPECT_EQ(B(rules.suffix), "{b}");
  EXPECT_EQ(B(rules.replacementText), "{{");
}

TEST(Placeholders, EachEntryIsReadOnceForAllItsPlaceholders) {
  FakeFiles files;
  // Four placeholders across the prefix, the replacement in both the base name and the extension,
  // and the suffix. readNames holds one name per entry, which shows that a single read serves them
  // all.
  RenameOptions options = Added("{taken}_", "_{title}");
  options.findText = u"IMG";
  options.replacementText = u"{artist}";
  options.replaceInExtension = true;
  const auto steps = files.Steps(options);
  EXPECT_EQ(NewName(options, "IMG_1.IMG"), "20240301_080009_Nina Simone_1_Sinnerman.Nina Simone");
  EXPECT_EQ(NewName(options, "IMG_2.IMG"), "20240301_080009_Nina Simone_2_Sinnerman.Nina Simone");
  EXPECT_EQ(files.readNames, (std::vector<std::string>{"IMG_1.IMG", "IMG_2.IMG"}));
}

TEST(Placeholders, AFileIsReadOnlyWhereItsValueWouldShow) {
  for (const bool regex : {false, true}) {
    FakeFiles files;
    RenameOptions options;
    options.findText = regex ? u"^IMG" : u"IMG";
    options.replacementText = u"{taken}";
    const auto steps = files.Steps(options, Power(regex));
    // DSC_1.JPG has no match, so no value is asked for and its file is never read; only IMG_1.JPG
    // appears in readNames.
    EXPECT_EQ(NewName(options, "DSC_1.JPG"), "=");
    EXPECT_EQ(NewName(options, "IMG_1.JPG"), "20240301_080009_1.JPG");
    EXPECT_EQ(files.readNames, (std::vector<std::string>{"IMG_1.JPG"})) << regex;
    // Every value was found, so no missing value is reported.
    EXPECT_TRUE(steps->TakeMissing().empty());
  }
}

TEST(Placeholders, AValueFromAFileNeverMakesAPathNorANameThatLies) {
  struct Case {
    const char* what;
    std::string title;
    const char* expected;  // the new name of a.mp3 with --prefix '{title}-', or "=" for none
  } cases[] = {
      {"a slash", "AC/DC", "AC_DC-a.mp3"},
      {"only slashes", "//", "__-a.mp3"},
      {"a NUL", std::string("a\0b", 3), "a_b-a.mp3"},
      {"controls inside", "a\x01" "b\x7F" "c\xC2\x85" "d", "a_b_c_d-a.mp3"},
      {"a line feed inside", "one\ntwo", "one_two-a.mp3"},
      {"right-to-left override", "photo\xE2\x80\xAEgpj.exe", "photo_gpj.exe-a.mp3"},
      {"zero width space, isolates and a byte order mark",
       "a\xE2\x80\x8B" "b\xE2\x81\xA6" "c\xE2\x81\xA9" "d\xEF\xBB\xBF", "a_b_c_d_-a.mp3"},
      {"line and paragraph separators", "a\xE2\x80\xA8" "b\xE2\x80\xA9" "c", "a_b_c-a.mp3"},
      {"bytes that are not UTF-8", "a\xFF" "b", "a_b-a.mp3"},
      {"white space at the ends", " \t\xE3\x80\x80 Song \xC2\xA0\n", "Song-a.mp3"},
      {"white space inside stays", "Two  Words", "Two  Words-a.mp3"},
      {"no value", "", "="},
      {"only white space", " \t\n\xE2\x80\x83", "="},
      {"dots", "..", "..-a.mp3"},
      {"other scripts", "\xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x8E\xB5", "\xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x8E\xB5-a.mp3"},
  };
  // Each control, format or separator character, and each byte that is not UTF-8, becomes "_", and
  // white space is trimmed from the ends only. A byte order mark at the end is not trimmed: "d"
  // followed by the mark gives "d_". An empty or blank value leaves the name as it is.
  for (const Case& c : cases) {
    FakeFiles files;
    files.metadata.title = c.title;
    RenameOptions options = Added("{title}-");
    const auto steps = files.Steps(options);
    EXPECT_EQ(NewName(options, "a.mp3"), c.expected) << c.what;
  }
}

TEST(Placeholders, AnEntryWhoseFileLacksAValueKeepsItsNameAndIsNamed) {
  struct Case {
    const char* what;
    const char* prefix;
    const char* suffix;
    EntryMetadata metadata;
    const char* missing;  // the placeholder named, as typed
  } cases[] = {
      {"no time taken", "{taken:%Y}_", "", EntryMetadata(), "{taken:%Y}"},
      {"the second of two", "{mtime}_", "_{artist}", [] {
         EntryMetadata metadata;
         metadata.mtime = ClockTime{2024, 1, 1, 0, 0, 0};
         return metadata;
       }(), "{artist}"},
      {"in the suffix", "", "_{track:2}", EntryMetadata(), "{track:2}"},
      {"a blank tag", "{genre}", "", [] {
         EntryMetadata metadata;
         metadata.genre = " \t ";
         return metadata;
       }(), "{genre}"},
  };
  // The entry keeps its name and exactly one missing value is reported, naming the placeholder as
  // typed. In "the second of two", mtime is present, so only "{artist}" is reported. A blank genre
  // counts as missing. The second TakeMissing is empty, so taking the list empties it.
  for (const Case& c : cases) {
    FakeFiles files;
    files.metadata = c.metadata;
    RenameOptions options = Added(c.prefix, c.suffix);
    const auto steps = files.Steps(options);
    EXPECT_EQ(NewName(options, "song.mp3"), "=") << c.what;
    const std::vector<MissingValue> missing = steps->TakeMissing();
    ASSERT_EQ(missing.size(), 1u) << c.what;
    EXPECT_EQ(B(missing[0].entry), "song.mp3");
    EXPECT_EQ(B(missing[0].placeholder), c.missing) << c.what;
    EXPECT_TRUE(steps->TakeMissing().empty());
  }
  // A link gives nothing, and says so.
  FakeFiles files;
  files.metadata = EntryMetadata();
  // The read gives no values and marks the miss as a symbolic link, and the report carries that
  // reason.
  files.metadata.miss = MetadataMiss::SymbolicLink;
  RenameOptions options = Added("{taken}_");
  const auto steps = files.Steps(options);
  EXPECT_EQ(NewName(options, "link.jpg"), "=");
  const std::vector<MissingValue> missing = steps->TakeMissing();
  ASSERT_EQ(missing.size(), 1u);
  EXPECT_EQ(missing[0].miss, MetadataMiss::SymbolicLink);
}

TEST(Placeholders, AFormatThatCouldMakeABadNameIsRefused) {
  struct Case {
    const char* prefix;
    const char* error;
  } cases[] = {
      {"{taken:%Y%n}", "the FORMAT of {taken:%Y%n} in --prefix cannot make a name: %n puts a control character in a name"},
      {"{mtime:%t}", "the FORMAT of {mtime:%t} in --prefix cannot make a name: %t puts a control character in a name"},
      {"{taken:%Y/%m}", "the FORMAT of {taken:%Y/%m} in --prefix cannot make a name: a name cannot hold '/'"},
      {"{taken:%D}", "the FORMAT of {taken:%D} in --prefix cannot make a name: %D is not a conversion that a name can show"},
      {"{taken:%x}", "the FORMAT of {taken:%x} in --prefix cannot make a name: %x is not a conversion that a name can show"},
      {"{taken:%s}", "the FORMAT of {taken:%s} in --prefix cannot make a name: %s is not a conversion that a name can show"},
      {"{taken:%Ey}", "the FORMAT of {taken:%Ey} in --prefix cannot make a name: %E is not a conversion that a name can show"},
      {"{taken:%Y%}", "the FORMAT of {taken:%Y%} in --prefix cannot make a name: it ends in a lone '%'"},
      {"{taken:}", "the FORMAT of {taken:} in --prefix cannot make a name: it is empty"},
      {"{taken:\x01}", "the FORMAT of {taken:\x01} in --prefix cannot make a name: a name cannot hold a control character"},
      {"{track:0}", "the width W of {track:W} in --prefix must be a number from 1 to 20"},
      {"{track:21}", "the width W of {track:W} in --prefix must be a number from 1 to 20"},
      {"{track:x}", "the width W of {track:W} in --prefix must be a number from 1 to 20"},
  };
  // These formats and widths are refused when Make runs, before any name is made; the message
  // names the option where the placeholder was written.
  for (const Case& c : cases) {
    RenameOptions options = Added(c.prefix);
    EXPECT_EQ(MakeError(options, Power(false)), c.error) << c.prefix;
  }
  // The same check applies in the replacement, and there the message names --replace.
  RenameOptions inReplacement;
  inReplacement.findText = u"a";
  inReplacement.replacementText = u"{mtime:%n}";
  EXPECT_EQ(MakeError(inReplacement, Power(true)),
            "the FORMAT of {mtime:%n} in --replace cannot make a name: %n puts a control character in a name");
}

TEST(Placeholders, NamesAreMadeInTheCLocaleWhateverTheUsersLocale) {
  // The name that setlocale returns is copied into a string because a later setlocale call may
  // overwrite it; the copy restores the user's locale at the end.
  const std::string before = std::setlocale(LC_TIME, nullptr);
  if (std::setlocale(LC_TIME, "zh_CN.UTF-8") == nullptr) GTEST_SKIP() << "no zh_CN.UTF-8 locale here";
  char shown[64];
  std::tm march{};
  march.tm_mon = 2;
  // Checks that the locale really does change month names, so the next check shows that
  // FormattedTime ignores it and uses the C locale names.
  std::strftime(shown, sizeof shown, "%b", &march);
  EXPECT_NE(std::string(shown), "Mar");  // the locale does name months its own way
  EXPECT_EQ(FormattedTime(ClockTime{2024, 3, 1, 8, 0, 0}, "%b %a %p"), "Mar Fri AM");
  std::setlocale(LC_TIME, before.c_str());
}

}  // namespace
}  // namespace tesmar::cli
