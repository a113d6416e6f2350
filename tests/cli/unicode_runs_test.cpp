/*
 * Tests ChangeEachUnicodeRun by bracketing each run and recording what the callback saw. Lone
 * surrogates, high or low, split the text and stay in place, while a surrogate pair stays inside
 * its run. An empty text still yields one empty run, but a text holding only lone surrogates
 * yields none.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "unicode_runs.h"

namespace tesmar::cli {
namespace {

struct RunsCase {
  const char* what;
  Text text;
  std::vector<Text> runs;  // as the change sees them
  Text changed;            // each run bracketed
};

// Prints only the case name on failure.
void PrintTo(const RunsCase& c, std::ostream* out) { *out << c.what; }

class UnicodeRuns : public ::testing::TestWithParam<RunsCase> {};

TEST_P(UnicodeRuns, EachRunBetweenLoneSurrogatesIsChangedAloneAndTheyStay) {
  const RunsCase& c = GetParam();
  Text text = c.text;
  std::vector<Text> seen;
  // The callback may replace the whole run; the new text goes back between the surrounding
  // surrogates.
  ChangeEachUnicodeRun(text, [&](Text& run) {
    seen.push_back(run);
    run = u"[" + run + u"]";
  });
  EXPECT_EQ(seen, c.runs);
  EXPECT_EQ(text, c.changed);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, UnicodeRuns,
    ::testing::Values(
        RunsCase{"Plain", u"caf\u00e9.txt", {u"caf\u00e9.txt"}, u"[caf\u00e9.txt]"},
        RunsCase{"Empty", u"", {u""}, u"[]"},
        RunsCase{"ByteInTheMiddle", u"a\xDCFF" u"b", {u"a", u"b"}, u"[a]\xDCFF[b]"},
        RunsCase{"BytesAtBothEnds", u"\xDC80\xDC81" u"e\u0301\xDCE9", {u"e\u0301"}, u"\xDC80\xDC81[e\u0301]\xDCE9"},
        RunsCase{"OnlyBytes", u"\xDC80\xDC81", {}, u"\xDC80\xDC81"},
        // A pair is one character, never split; a lone high surrogate is a boundary too.
        RunsCase{"PairKept", u"\U0001F600x", {u"\U0001F600x"}, u"[\U0001F600x]"},
        RunsCase{"LoneHigh", u"a\xD83D" u"b", {u"a", u"b"}, u"[a]\xD83D[b]"},
        RunsCase{"LowAfterPair", u"\U0001F600\xDCE9", {u"\U0001F600"}, u"[\U0001F600]\xDCE9"}),
    [](const ::testing::TestParamInfo<RunsCase>& param) { return std::string(param.param.what); });

}  // namespace
}  // namespace tesmar::cli
