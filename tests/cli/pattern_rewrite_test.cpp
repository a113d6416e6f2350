#include <gtest/gtest.h>

#include "pattern_rewrite.h"
#include "power_test_support.h"

namespace tesmar::cli {
namespace {

using testing::B;
using testing::MadeSteps;
using testing::Power;
using testing::MakeError;
using testing::T;

struct PatternCase {
  const char* name;
  const char* find;
  const char* replace;
  bool inExtension;
  std::optional<std::string> expected;  // nullopt: the entry keeps its name
};

std::optional<std::string> Renamed(const char* name, const RenameOptions& options) {
  const std::optional<Text> result = ComputeNewName(T(name), u"tesmar", options);
  if (!result) return std::nullopt;
  return B(*result);
}

RenameOptions RegexOptions(const char* find, const char* replace) {
  RenameOptions options;
  options.findText = T(find);
  options.replacementText = T(replace);
  return options;
}

TEST(RegexRename, GroupsNamedGroupsAndCaseEscapes) {
  const PatternCase cases[] = {
      {"IMG_2024_0001.JPG", "(\\d{4})_(\\d+)", "$2-$1", false, "IMG_0001-2024.JPG"},
      {"IMG_2024_0001.JPG", "(?<year>\\d{4})_(?<n>\\d+)", "${n}_${year}", false, "IMG_0001_2024.JPG"},
      {"a-b-c.txt", "-", "_", false, "a_b_c.txt"},  // every match
      {"holiday photo.jpg", "(\\w+) (\\w+)", "\\U$1\\E_\\u$2", false, "HOLIDAY_Photo.jpg"},
      {"ÉTÉ chaud.txt", "(\\w+)", "\\L$1", false, "été chaud.txt"},  // \w and the case escapes beyond ASCII
      {"MIXED.TXT", "(.+)", "\\l$1", false, "mIXED.TXT"},
      {"Mixed.TXT", "(.+)", "\\u$1", false, std::nullopt},  // no change: left
      {"mixed.txt", "^(.)", "\\u$1", false, "Mixed.txt"},
      {"draft.jpeg", "jpe?g$", "jpg", true, "draft.jpg"},
      {"draft.jpeg", "jpe?g$", "jpg", false, std::nullopt},  // the extension is not searched
      {"a.b.c", "\\.", "-", true, "a-b-c"},
      {"report.txt", "(x)?report", "[$1]", false, "[].txt"},  // an unset group is empty
      {"report.txt", "(x)?report", "${1:+yes:no}", false, "no.txt"},
      {"abc.txt", "abc", "", false, std::nullopt},  // nothing of a base name left
      {"abc.txt", "", "x", false, std::nullopt},    // an empty pattern replaces nothing
      {"abc.txt", "x*", "-", false, "-a-b-c-.txt"},  // empty matches, as PCRE2 makes them
      {"price $5.txt", "\\$(\\d)", "$$$1$$", false, "price $5$.txt"},
      {"a{n}b.txt", "a", "x", false, "x{n}b.txt"},  // no numbering: {n} is plain text
      {"ab.txt", "a", "{n}", false, "{n}b.txt"},
  };
  for (const PatternCase& c : cases) {
    RenameOptions options = RegexOptions(c.find, c.replace);
    options.replaceInExtension = c.inExtension;
    const std::unique_ptr<PowerRename> steps = MadeSteps(options, Power(true));
    options.steps = steps.get();
    EXPECT_EQ(Renamed(c.name, options), c.expected) << c.name << " / " << c.find << " / " << c.replace;
    EXPECT_EQ(steps->Refusal(), "");
    Text newName;
    EXPECT_NE(ComputeNewNameOutcome(T(c.name), u"", options, newName), NameOutcome::GaveUp);
  }
}

TEST(RegexRename, NumbersAfterGroupsAndNeverFromTheName) {
  struct Case {
    const char* name;
    const char* find;
    const char* replace;
    const char* expected;
  } cases[] = {
      {"IMG_7.jpg", "IMG_(\\d+)", "$1{n}", "742.jpg"},  // group 1, then 42: never group 14
      {"IMG_7.jpg", "IMG_(\\d+)", "${1}_{n:5}", "7_00042.jpg"},
      {"IMG_7.jpg", "(?<n>IMG)_\\d+", "${n}-{n}", "IMG-42.jpg"},  // ${n} is the group named n
      {"IMG_7.jpg", "IMG_\\d+", "$${n}", "$42.jpg"},              // $$ is a dollar
      {"IMG_7.jpg", "IMG_\\d+", "\\Q$1{n}\\E", "$142.jpg"},      // quoted: all literal but the number
      {"IMG_7.jpg", "(IMG)_\\d+", "\\L$1{n:3}x", "img042x.jpg"},
      {"IMG_7.jpg", "(IMG)_\\d+", "${1:+{n}:none}", "42.jpg"},
      {"IMG_7.jpg", "(IMG)_\\d+", "\\L$1\\E{n}\\u{n}\\x{41}{n}", "img4242A42.jpg"},
      {"take {n}.jpg", "take (.*)", "$1 [{n}]", "{n} [42].jpg"},  // text of the name is not expanded
  };
  for (const Case& c : cases) {
    RenameOptions options = RegexOptions(c.find, c.replace);
    const std::unique_ptr<PowerRename> steps =
        MadeSteps(options, Power(true, NumberingOptions{}));
    EntryNumbers numbers;
    numbers.Set(T(c.name), 42);
    steps->UseNumbers(std::move(numbers));
    options.steps = steps.get();
    EXPECT_EQ(Renamed(c.name, options), c.expected) << c.replace;
  }
}

TEST(RegexRename, BadPatternsAndReplacementsAreRefusedWithTheirPlace) {
  struct Case {
    const char* find;
    const char* replace;
    const char* error;
  } cases[] = {
      {"(a", "", "bad pattern in --find at character 3: missing closing parenthesis"},
      {"a[z-b]", "", "bad pattern in --find at character 5: range out of order in character class"},
      // Characters, not code units: the emoji takes two.
      {"\xF0\x9F\x98\x80*+(", "", "bad pattern in --find at character 5: missing closing parenthesis"},
      {"a)", "", "bad pattern in --find at character 2: unmatched closing parenthesis"},
      {"(a)", "$2", "bad replacement in --replace at character 3: unknown substring"},
      {"(?<year>a)", "${yaer}", "bad replacement in --replace at character 8: unknown substring"},
      {"(a)", "${1", "bad replacement in --replace at character 4: expected closing curly bracket in replacement string"},
      {"(a)", "x\\", "bad replacement in --replace at character 3: bad escape sequence in replacement string"},
      {"a\xFF", "", "the pattern of --find holds bytes that are not UTF-8, which --regex cannot match"},
      {"a", "b\xC3", "the replacement of --replace holds bytes that are not UTF-8, which --regex cannot write"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MakeError(RegexOptions(c.find, c.replace), Power(true)), c.error) << c.find;
  }
}

TEST(RegexRename, ReplacementThatOnlyAMatchShowsBadIsRefusedThenAndRenamesNothing) {
  // A leading (*VERB) cannot be wrapped for the check made before any
  // name, so the replacement is read at its first match.
  RenameOptions options = RegexOptions("(*NOTEMPTY)(a)", "$7");
  const std::unique_ptr<PowerRename> steps = MadeSteps(options, Power(true));
  options.steps = steps.get();
  EXPECT_EQ(Renamed("bbb.txt", options), std::nullopt);
  EXPECT_EQ(steps->Refusal(), "");
  EXPECT_EQ(Renamed("abc.txt", options), std::nullopt);
  EXPECT_EQ(steps->Refusal(), "cannot replace by --find and --replace: unknown substring");
}

TEST(RegexRename, EscapedBytesMatchNothingAndKeepTheirPlace) {
  // "ab", the byte FF, "cd": the byte is no letter and no character.
  struct Case {
    const char* find;
    const char* replace;
    std::optional<std::string> expected;
  } cases[] = {
      {".", "x", "xx\xFFxx.txt"},
      {"\\w+", "\\U$0", "AB\xFF" "CD.txt"},
      {"b.c", "-", std::nullopt},   // no match across the byte
      {"[^z]+", "<$0>", "<ab>\xFF<cd>.txt"},
      {"^", "\xC3\xA9", "\xC3\xA9" "ab\xFF" "cd.txt"},
  };
  for (const Case& c : cases) {
    RenameOptions options = RegexOptions(c.find, c.replace);
    const std::unique_ptr<PowerRename> steps = MadeSteps(options, Power(true));
    options.steps = steps.get();
    EXPECT_EQ(Renamed("ab\xFF" "cd.txt", options), c.expected) << c.find;
  }
}

TEST(RegexRename, NumberWidthsOutsideOneToTwentyAreRefused) {
  struct Case {
    const char* prefix;
    const char* replace;
    bool regex;
    const char* error;
  } cases[] = {
      {"{n:0}_", "", false, "the width W of {n:W} in --prefix must be a number from 1 to 20"},
      {"{n:21}_", "", false, "the width W of {n:W} in --prefix must be a number from 1 to 20"},
      {"{n:x}_", "", false, "the width W of {n:W} in --prefix must be a number from 1 to 20"},
      {"{n:", "", false, "the width W of {n:W} in --prefix must be a number from 1 to 20"},
      {"", "{n:}", false, "the width W of {n:W} in --replace must be a number from 1 to 20"},
      {"", "$1{n:99999999999999999999999}", true, "the width W of {n:W} in --replace must be a number from 1 to 20"},
  };
  for (const Case& c : cases) {
    RenameOptions options = RegexOptions(c.regex ? "(a)" : "a", c.replace);
    options.prefix = T(c.prefix);
    EXPECT_EQ(MakeError(options, Power(c.regex, NumberingOptions{})), c.error)
        << c.prefix << c.replace;
    // Without numbering the same texts are plain text.
    std::string error;
    EXPECT_NE(PowerRename::Make(options, Power(c.regex, std::nullopt, true), error), nullptr) << error;
  }
}

TEST(RegexRename, NothingAskedKeepsTheRulesOwnSteps) {
  std::string error = "stale";
  EXPECT_EQ(PowerRename::Make(RegexOptions("(", "$9"), PowerOptions{}, error), nullptr);
  EXPECT_EQ(error, "");
}

TEST(RegexRename, CatastrophicPatternGivesUpOnTheLongNameOnly) {
  // Nested repeats over a long run that ends in a mismatch: without the
  // limit each takes longer than anyone waits.
  const Text run = Text(2000, u'a') + u"!";
  const Text longName = run + u"." + run;  // the base name and the extension both give up
  for (const char* find : {"(a+)+$", "(a|aa)+$", "^(\\w+\\s?)*$"}) {
    RenameOptions options = RegexOptions(find, "x");
    options.replaceInExtension = true;
    const std::unique_ptr<PowerRename> steps = MadeSteps(options, Power(true));
    options.steps = steps.get();
    EXPECT_EQ(ComputeNewName(u"aa.txt", u"tesmar", options), u"x.txt") << find;
    EXPECT_EQ(ComputeNewName(longName, u"tesmar", options), std::nullopt) << find;
    EXPECT_EQ(ComputeNewName(u"ab.txt", u"tesmar", options).has_value(), find[0] != '(') << find;
    // The long name alone is given up on.
    Text newName;
    for (const Text& name : {Text(u"aa.txt"), longName, Text(u"ab.txt")}) {
      EXPECT_EQ(ComputeNewNameOutcome(name, u"tesmar", options, newName) == NameOutcome::GaveUp, name == longName)
          << find;
    }
    EXPECT_EQ(steps->Refusal(), "");
  }
}

// One pattern over one subject by the machine code and by the interpreter.
struct BothMatchers {
  std::unique_ptr<PatternRewriter> compiled;
  std::unique_ptr<PatternRewriter> interpreted;
};

BothMatchers MakeBoth(const char* find, const char* replace) {
  std::string error;
  BothMatchers both{PatternRewriter::Make(T(find), T(replace), error),
                    PatternRewriter::Make(T(find), T(replace), error, PatternRewriter::Matcher::kInterpreter)};
  EXPECT_EQ(error, "") << find;
  return both;
}

// What the rewriter makes of subject: the new text, "limit", or the
// refusal.
std::string Rewritten(PatternRewriter& rewriter, const Text& subject, const char* replace) {
  Text out = u"kept:";
  std::string error;
  switch (rewriter.AppendRewritten(out, subject, T(replace), error)) {
    case PatternRewriter::Outcome::kDone:
      return B(out);
    case PatternRewriter::Outcome::kLimitHit:
      return "limit";
    case PatternRewriter::Outcome::kRefused:
      return "refused: " + error;
  }
  return "?";
}

TEST(PatternMatchers, MachineCodeIsUsedWherePcre2HasIt) {
  const BothMatchers both = MakeBoth("^", "new_");
  EXPECT_EQ(both.compiled->RunsMachineCode(), PatternRewriter::MachineCodeAvailable());
  EXPECT_FALSE(both.interpreted->RunsMachineCode());
#if defined(__x86_64__)
  // Debian's PCRE2 has its JIT on this machine: losing it costs the run.
  EXPECT_TRUE(PatternRewriter::MachineCodeAvailable());
#endif
}

TEST(PatternMatchers, MachineCodeAndInterpreterRewriteEveryNameAlike) {
  const std::string longName(255, 'a');
  struct Case {
    const char* find;
    const char* replace;
    std::string subject;
    std::string expected;  // after "kept:", the text given beforehand; or the refusal
  } cases[] = {
      {"^", "new_", "IMG_0001", "new_IMG_0001"},
      {"$", "-", "abc", "abc-"},  // an empty match at the end
      {"x*", "-", "abc", "-a-b-c-"},
      {"b*", "-", "abc", "-a--c-"},  // empty after a match, and at the end
      {"\\b", "|", "ab cd", "|ab| |cd|"},
      {"(?<=\\G.)", "-", "abc", "a-b-c-"},  // never matches where it is looked for
      {"(?<=^)", "-", "aaa", "-aaa"},        // lookbehind at the start
      {"(?<=a)", "-", "aaa", "a-a-a-"},
      {"(?<!a)", "-", "aab", "-aab-"},
      {"a\\Kb", "-", "abab", "a-a-"},
      {"(*NOTEMPTY)(a)", "$7", "ab", "refused: cannot replace by --find and --replace: unknown substring"},
      {"(*CRLF)x*", "-", "a\r\nb", "-a-\r\n-b-"},  // a CR and an LF are stepped over as one
      {"(*LF)x*", "-", "a\r\nb", "-a-\r-\n-b-"},
      {"(*ANYCRLF)(?m)^", "-", "a\r\nb", "-a\r\n-b"},
      // Bytes that are not UTF-8: no empty match next to them, where the
      // JIT alone would find one.
      {"x*", "-", "a\xFF\xFE" "b", "-a\xFF\xFE-b-"},
      {".", "-", "a\xFF" "b", "-\xFF-"},
      {"^", "-", "\xFF" "a", "\xFF" "a"},
      {"$", "-", "a\xFF", "a\xFF"},
      {"(?<=a)", "-", "a\xFF" "a", "a-\xFF" "a-"},
      {"\\b", "|", "ab\xFF" "cd", "|ab\xFF|cd|"},
      {"x*", "-", "a\xF0\x9F\x98\x80" "b", "-a-\xF0\x9F\x98\x80-b-"},  // a pair of surrogates is one step
      {"(?<=\xF0\x9F\x98\x80)", "-", "\xF0\x9F\x98\x80\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80-\xF0\x9F\x98\x80-"},
      {"a", "-", longName, std::string(255, '-')},
      {"(?<n>a+)$", "${n}!", longName, longName + "!"},
      {"(?<n>a+)$", "\\U${n}", longName, std::string(255, 'A')},
      {"(\\w+)", "\\U$1", "\xC3\xA9t\xC3\xA9 x", "\xC3\x89T\xC3\x89 X"},
      {"(\\w+)", "\\L$1\\E-", "AB CD", "ab- cd-"},
      {"(?<year>\\d{4})_(?<n>\\d+)", "${n}_${year}", "IMG_2024_0001", "IMG_0001_2024"},
      {"x", "-", "abc", "abc"},  // no match at all
  };
  for (const Case& c : cases) {
    const BothMatchers both = MakeBoth(c.find, c.replace);
    const Text subject = T(c.subject);
    const std::string expected = c.expected.starts_with("refused: ") ? c.expected : "kept:" + c.expected;
    EXPECT_EQ(Rewritten(*both.compiled, subject, c.replace), expected) << c.find << " / " << c.subject;
    EXPECT_EQ(Rewritten(*both.interpreted, subject, c.replace), expected) << c.find << " / " << c.subject;
    // Whether it matches agrees with whether it replaces.
    const bool replaces = c.expected != c.subject;
    EXPECT_EQ(both.compiled->FindIn(subject) == PatternRewriter::Match::kFound, replaces) << c.find;
    EXPECT_EQ(both.interpreted->FindIn(subject) == PatternRewriter::Match::kFound, replaces) << c.find;
  }
}

TEST(PatternMatchers, LimitsGiveUpWhereTheInterpreterGivesUp) {
  struct Case {
    const char* find;
    Text subject;
    std::string compiled;     // the outcome with machine code first
    std::string interpreted;  // the interpreter's alone
  } cases[] = {
      // Past every limit: both give up, quickly.
      {"(a+)+$", Text(28, u'a') + u"!", "limit", "limit"},
      // Past the machine code's own budget but within the interpreter's:
      // the interpreter finishes the name.
      {"(a|aa)+$", Text(20, u'a') + u"!", "kept:" + std::string(20, 'a') + "!", "kept:" + std::string(20, 'a') + "!"},
      // Past the machine code's stack: the interpreter finishes it.
      {"(a(?1)?)b", Text(900, u'a') + u"b", "kept:x", "kept:x"},
      // The interpreter's depth limit, which the machine code has not: it
      // finishes the name that the interpreter alone gives up on.
      {"^(?:a(?=a|b))*b", Text(2700, u'a') + u"b", "kept:x", "limit"},
  };
  for (const Case& c : cases) {
    const BothMatchers both = MakeBoth(c.find, "x");
    const std::string compiledOutcome = Rewritten(*both.compiled, c.subject, "x");
    const std::string interpretedOutcome = Rewritten(*both.interpreted, c.subject, "x");
    // FindIn says the same: the pattern matches where it replaced.
    const auto found = [&c](const std::string& outcome) {
      if (outcome == "limit") return PatternRewriter::Match::kLimitHit;
      return outcome == "kept:" + B(c.subject) ? PatternRewriter::Match::kNone : PatternRewriter::Match::kFound;
    };
    if (both.compiled->RunsMachineCode()) {
      EXPECT_EQ(compiledOutcome, c.compiled) << c.find;
      EXPECT_EQ(both.compiled->FindIn(c.subject), found(c.compiled)) << c.find;
    }
    EXPECT_EQ(interpretedOutcome, c.interpreted) << c.find;
    EXPECT_EQ(both.interpreted->FindIn(c.subject), found(c.interpreted)) << c.find;
  }
}

}  // namespace
}  // namespace tesmar::cli
