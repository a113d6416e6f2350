// The command line's parser, in the test's own process: each row an
// argument vector and what it must give.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_line.h"
#include "tesmar/name_encoding.h"

// The rows name only the fields they set; the rest keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace tesmar::cli {
namespace {

using Arguments = std::vector<std::string>;

// Each field of the options and of the command line is compared on its own, so a failing row names
// the field that differs. A field added to CommandLine but not listed here goes unchecked by every
// row.
void ExpectSameLine(const CommandLine& got, const CommandLine& want) {
  EXPECT_EQ(got.options.prefix, want.options.prefix);
  EXPECT_EQ(got.options.suffix, want.options.suffix);
  EXPECT_EQ(got.options.findText, want.options.findText);
  EXPECT_EQ(got.options.replacementText, want.options.replacementText);
  EXPECT_EQ(got.options.extensionFilter, want.options.extensionFilter);
  EXPECT_EQ(got.options.caseMode, want.options.caseMode);
  EXPECT_EQ(got.options.replaceInExtension, want.options.replaceInExtension);
  EXPECT_EQ(got.directory, want.directory);
  EXPECT_EQ(got.directoryGiven, want.directoryGiven);
  EXPECT_EQ(got.entries, want.entries);
  EXPECT_EQ(got.filesFrom, want.filesFrom);
  EXPECT_EQ(got.nullSeparated, want.nullSeparated);
  EXPECT_EQ(got.dryRun, want.dryRun);
  EXPECT_EQ(got.verbose, want.verbose);
  EXPECT_EQ(got.json, want.json);
  EXPECT_EQ(got.allowReplaceRace, want.allowReplaceRace);
  EXPECT_EQ(got.hidden, want.hidden);
  EXPECT_EQ(got.dialogRules, want.dialogRules);
  EXPECT_EQ(got.translit, want.translit);
  EXPECT_EQ(got.help, want.help);
  EXPECT_EQ(got.version, want.version);
}

// Each argument is put in brackets with a space after it, so empty arguments and white space at
// the ends stay visible in the trace: {"", " p"} shows as "[] [ p] ".
std::string Shown(const Arguments& arguments) {
  std::string text;
  for (const std::string& argument : arguments) text += "[" + argument + "] ";
  return text;
}

// One row: the arguments and the whole CommandLine they must give. Fields that the designated
// initializers leave out keep their defaults, so each row also demands that the parse leaves those
// fields at their defaults.
struct GoodCase {
  Arguments arguments;
  CommandLine want;
};

// Abbreviations are chosen to stay unambiguous when --regex, --reverse,
// --number, --no-journal, --sort, --unicode-case, --undo and --history join.
const GoodCase kGoodCases[] = {
    {{}, {}},
    // Bundles, and a value joined to its short option.
    {{"-nC", "dir"}, {.directory = "dir", .directoryGiven = true, .dryRun = true}},
    {{"-Cdir"}, {.directory = "dir", .directoryGiven = true}},
    {{"-nvCdir"}, {.directory = "dir", .directoryGiven = true, .dryRun = true, .verbose = true}},
    {{"-C", "-n"}, {.directory = "-n", .directoryGiven = true}},
    {{"-0n", "--files-from", "list"}, {.filesFrom = "list", .nullSeparated = true, .dryRun = true}},
    // =VALUE, an equals sign inside a value, an empty value, and a value
    // that looks like an option or like the end of the options.
    {{"--prefix=a=b", "--replace="}, {.options = {.prefix = u"a=b"}}},
    {{"--directory=", "--find", "--", "-n"},
     {.options = {.findText = u"--"}, .directory = "", .directoryGiven = true, .dryRun = true}},
    {{"--replace", "-n", "--suffix", "--json"}, {.options = {.suffix = u"--json", .replacementText = u"-n"}}},
    // A transform's ID is kept as typed, white space and bytes alike.
    {{"--translit", " Any-Latin; Latin-ASCII "}, {.translit = " Any-Latin; Latin-ASCII "}},
    {{"--translit=\xFF"}, {.translit = "\xFF"}},
    // Unambiguous abbreviations of every option.
    {{"--pre", "p", "--suf=s", "--fin", "f", "--replace", "r", "--replace-", "--ca", "upper-name", "--ex", "JPG",
      "--dir", "d", "--dry", "--verb", "--j", "--al", "--files", "-", "--nul", "--he", "--vers"},
     {.options = {.prefix = u"p",
                  .suffix = u"s",
                  .findText = u"f",
                  .replacementText = u"r",
                  .extensionFilter = u".jpg",
                  .caseMode = CaseMode::UpperName,
                  .replaceInExtension = true},
      .directory = "d",
      .directoryGiven = true,
      .filesFrom = "-",
      .nullSeparated = true,
      .dryRun = true,
      .verbose = true,
      .json = true,
      .allowReplaceRace = true,
      .help = true,
      .version = true}},
    // Operands anywhere, in their order, and after "--" even when they look
    // like options.
    {{"b c.jpg", "-n", "a.jpg", "--prefix", "x", "-", "z.jpg"},
     {.options = {.prefix = u"x"}, .entries = {"b c.jpg", "a.jpg", "-", "z.jpg"}, .dryRun = true}},
    {{"--prefix", "x", "--", "-n", "--case=upper-name", "--", "-Cdir"},
     {.options = {.prefix = u"x"}, .entries = {"-n", "--case=upper-name", "--", "-Cdir"}}},
    {{"--"}, {}},
    {{"a\nb.txt", "\xFF\xFE.txt", " lead.txt", "trail.txt "},
     {.entries = {"a\nb.txt", "\xFF\xFE.txt", " lead.txt", "trail.txt "}}},
    // Values exactly as typed: white space at both ends kept, spaces alone
    // kept, bytes that are not UTF-8 kept.
    {{"--prefix", " p ", "--suffix", "\t", "--find", "  two  spaces ", "--replace", "\xE3\x80\x80"},
     {.options = {.prefix = u" p ", .suffix = u"\t", .findText = u"  two  spaces ", .replacementText = u"\u3000"}}},
    {{"--prefix", "\xFE", "--find=\xC3"}, {.options = {.prefix = DecodeName("\xFE"), .findText = DecodeName("\xC3")}}},
    {{"--files-from", " list .txt"}, {.filesFrom = " list .txt"}},
    // --ext: a full stop added when missing, ASCII letters lowered, the rest
    // as typed.
    {{"--ext", "jpg"}, {.options = {.extensionFilter = u".jpg"}}},
    {{"--ext", ".JPG"}, {.options = {.extensionFilter = u".jpg"}}},
    {{"--ext=JpEg"}, {.options = {.extensionFilter = u".jpeg"}}},
    {{"--ext", " TXT "}, {.options = {.extensionFilter = u". txt "}}},
    {{"--ext", "\xC3\x84PFEL"}, {.options = {.extensionFilter = u".\u00C4pfel"}}},
    {{"--ext", ".\xFF"}, {.options = {.extensionFilter = DecodeName(".\xFF")}}},
    // Every case mode; the last of a repeated option wins.
    {{"--case", "none"}, {}},
    {{"--case", "lower-ext"}, {.options = {.caseMode = CaseMode::LowerExtension}}},
    {{"--case", "upper-ext"}, {.options = {.caseMode = CaseMode::UpperExtension}}},
    {{"--case=lower-name"}, {.options = {.caseMode = CaseMode::LowerName}}},
    {{"--case", "upper-name", "--case", "lower-ext", "-C", "a", "-C", "b"},
     {.options = {.caseMode = CaseMode::LowerExtension}, .directory = "b", .directoryGiven = true}},
    // The rules for names: the command line's own, hidden entries too, or
    // the dialog's.
    {{"--hidden"}, {.hidden = true}},
    {{"--hid", "a.txt"}, {.entries = {"a.txt"}, .hidden = true}},
    {{"--dialog-rules"}, {.dialogRules = true}},
    {{"--dia"}, {.dialogRules = true}},
};

// The trace names the row that fails. An empty error string is what marks a successful parse, and
// only then is every field of the result held to the row.
TEST(CommandLine, GoodArgumentsGiveTheirFields) {
  for (const GoodCase& c : kGoodCases) {
    SCOPED_TRACE(Shown(c.arguments));
    const ParseResult result = ParseCommandLine(c.arguments);
    EXPECT_EQ(result.error, "");
    ExpectSameLine(result.commandLine, c.want);
  }
}

// One row: the arguments and the exact message that the parse must give. Only the error is checked
// here; the fields of a failed parse are not compared.
struct BadCase {
  Arguments arguments;
  std::string error;
};

// Shared tails of messages, appended to the quoted value by the rows below. For example, "--case
// title" must give "unknown case mode 'title' " followed by this list.
const std::string kModes = "(none, lower-ext, upper-ext, lower-name or upper-name)";
// This tail and kNeverMatches begin with a space and follow the closing quote directly, as in
// "--ext ''" + kNoExtension.
const std::string kNoExtension = " names no extension: give one such as jpg or .jpg, or leave --ext out for every extension";
const std::string kNeverMatches = " can match no entry: an extension is what follows the last full stop of a name";

// As the rows show, messages quote the offending text in one line. A byte outside printable ASCII
// appears as \xHH, so 0xFF becomes "\xFF" and a line feed "\x0A". A case mode of 300 bytes is cut
// to 200 followed by an ellipsis.
const BadCase kBadCases[] = {
    {{"--bogus"}, "unknown option '--bogus'"},
    {{"--bogus=1", "-n"}, "unknown option '--bogus'"},
    {{"--=x"}, "unknown option '--=x'"},
    {{"---n"}, "unknown option '---n'"},
    {{"-x"}, "unknown option '-x'"},
    {{"-nx"}, "unknown option '-x'"},
    {{"-\xFF"}, "unknown option '-\\xFF'"},
    // A hostile name stays on one line of the message.
    {{"--foo\nbar"}, "unknown option '--foo\\x0Abar'"},
    // Ambiguous abbreviations name the candidates, in the table's order
    // (none that later options would add to).
    {{"--fi", "x"}, "option '--fi' is ambiguous (--find or --files-from)"},
    {{"--d"}, "option '--d' is ambiguous (--directory, --dry-run or --dialog-rules)"},
    {{"--ve"}, "option '--ve' is ambiguous (--verbose or --version)"},
    {{"--hi"}, "option '--hi' is ambiguous (--hidden or --history)"},
    {{"--di"}, "option '--di' is ambiguous (--directory or --dialog-rules)"},
    {{"--e", "jpg"}, "option '--e' is ambiguous (--ext or --edit)"},
    {{"--edit", "--files-from", "-"}, "--edit cannot be used with --files-from -: standard input is the editor's"},
    {{"--undo", "--edit"}, "--undo cannot be used with --edit"},
    {{"--edit", "--map", "pairs.txt"}, "--edit cannot be used with --map"},
    {{"--edit", "--on-conflict", "skip"}, "--edit cannot be used with --on-conflict"},
    {{"--hidden", "--dialog-rules"},
     "--hidden and --dialog-rules cannot be used together: the dialog's rules take hidden entries"},
    {{"--undo", "--hidden"}, "--undo takes no rename options: it works from the journal of a run"},
    {{"--undo", "--translit", "Latin-ASCII"}, "--undo takes no rename options: it works from the journal of a run"},
    {{"--history", "--dialog-rules"}, "--history takes no rename options: it works from the journal of a run"},
    {{"--replace-in-ext=yes"}, "option '--replace-in-ext' takes no value"},
    {{"--dry=yes"}, "option '--dry-run' takes no value"},
    {{"--null="}, "option '--null' takes no value"},
    {{"--prefix"}, "option '--prefix' needs a value"},
    {{"-n", "--pre"}, "option '--prefix' needs a value"},
    {{"--dir"}, "option '--directory' needs a value"},
    {{"-C"}, "option '-C' needs a value"},
    {{"a.txt", "-nC"}, "option '-C' needs a value"},
    {{"--case", "title"}, "unknown case mode 'title' " + kModes},
    {{"--case", "Upper-Name"}, "unknown case mode 'Upper-Name' " + kModes},
    {{"--case", " none"}, "unknown case mode ' none' " + kModes},
    {{"--case="}, "unknown case mode '' " + kModes},
    {{"--case", std::string(300, 'x')}, "unknown case mode '" + std::string(200, 'x') + "…' " + kModes},
    {{"--ext", ""}, "--ext ''" + kNoExtension},
    {{"--ext", "."}, "--ext '.'" + kNoExtension},
    {{"--ext", "tar.gz"}, "--ext 'tar.gz'" + kNeverMatches},
    {{"--ext", ".tar.gz"}, "--ext '.tar.gz'" + kNeverMatches},
    {{"--ext", "jpg."}, "--ext 'jpg.'" + kNeverMatches},
    {{"--ext", ".."}, "--ext '..'" + kNeverMatches},
    {{"--ext", "a/b"}, "--ext 'a/b' can match no entry: a name cannot hold '/'"},
    {{"--files-from="}, "--files-from needs the name of a file ('-' reads standard input)"},
    {{"-0"}, "--null applies only to the names read by --files-from or --map"},
    {{"-0", "a.txt"}, "--null applies only to the names read by --files-from or --map"},
    {{""}, "an empty ENTRY names no entry"},
    {{"a.txt", "--", ""}, "an empty ENTRY names no entry"},
    // The first fault is the one told.
    {{"--case", "title", "--bogus"}, "unknown case mode 'title' " + kModes},
};

// The result is read only for its error. A row that parses cleanly compares "" with its message
// and fails with the shown arguments in the trace.
TEST(CommandLine, BadArgumentsGiveTheirReason) {
  for (const BadCase& c : kBadCases) {
    SCOPED_TRACE(Shown(c.arguments));
    EXPECT_EQ(ParseCommandLine(c.arguments).error, c.error);
  }
}

// Each first parse is thrown away, and its result is never checked. "again" parses the second
// arguments right after it, and "fresh" parses them once more after a clean parse. Any state that
// the first parse left behind would make the two results differ, or would make the second
// arguments fail.
TEST(CommandLine, ParsesRepeatInOneProcessWithoutLeftovers) {
  // Each first parse stops with getopt_long in the middle of something: a
  // bundle, an argument after "--", an operand.
  const std::pair<Arguments, Arguments> pairs[] = {
      {{"-xn", "-C", "a"}, {"--prefix", "p"}},
      {{"a", "--", "-n", "b"}, {"-n"}},
      {{"-nCdir", "--ext", "tar.gz"}, {"--suffix", "s"}},
      {{"one", "two", "three"}, {"--", "-v"}},
  };
  // The first vector of each pair is left half-read by getopt_long, as the comment above lists.
  // The second vector must parse without error in every pair.
  for (const auto& [first, second] : pairs) {
    SCOPED_TRACE(Shown(first) + "then " + Shown(second));
    ParseCommandLine(first);
    const ParseResult again = ParseCommandLine(second);
    const ParseResult fresh = ParseCommandLine(second);
    EXPECT_EQ(again.error, "");
    EXPECT_EQ(again.error, fresh.error);
    ExpectSameLine(again.commandLine, fresh.commandLine);
  }
  // A last parse of "-n" must set dryRun and give no entries. An operand left over from a row
  // above, such as "three", would show up here in entries.
  const ParseResult last = ParseCommandLine({"-n"});
  EXPECT_TRUE(last.commandLine.dryRun);
  EXPECT_TRUE(last.commandLine.entries.empty());
}

// Each option's left column is rebuilt as the help is expected to print it: "-n, --" plus the long
// name for an option with a short name, only "--" plus the long name otherwise. A required value
// is joined with "=" before its valueName; an optional value takes its valueName directly.
TEST(CommandLine, HelpHasAlignedColumnsWithinEightyCharacters) {
  const std::string help = UsageText();
  std::size_t column = 0;
  for (const OptionSpec& option : OptionTable()) {
    SCOPED_TRACE(std::string(option.longName));
    std::string left = option.shortName != 0 ? std::string("-") + option.shortName + ", --" : "--";
    left += std::string(option.longName);
    if (option.TakesValue()) left += (option.ValueIsOptional() ? "" : "=") + std::string(option.valueName);
    // The search includes the space after the left column, so that "--replace" is not found inside
    // "--replace-in-ext".
    const std::size_t at = help.find(left + " ");
    ASSERT_NE(at, std::string::npos);
    // On the first line of the help, rfind finds no line feed and returns npos. npos + 1 wraps
    // round to 0, the start of the text.
    const std::size_t lineStart = help.rfind('\n', at) + 1;
    // The first non-space after the left column is where the option's help text begins. Its
    // distance from the start of the line is the column that is checked.
    const std::size_t text = help.find_first_not_of(' ', at + left.size());
    // Help texts may span several lines. Only the part before the first line feed must follow the
    // left column on the same line.
    const std::string firstHelpLine(option.help.substr(0, option.help.find('\n')));
    EXPECT_EQ(help.compare(text, firstHelpLine.size(), firstHelpLine), 0);
    // The first option in the table fixes the column, and every later option must start its text
    // at the same offset.
    if (column == 0) column = text - lineStart;
    EXPECT_EQ(text - lineStart, column);
  }
  // Each line, counted without its line feed, may hold at most 79 characters.
  std::size_t start = 0;
  // The loop stops at the last line feed. Any text after it is not length-checked here, and the
  // check below then fails.
  for (std::size_t end; (end = help.find('\n', start)) != std::string::npos; start = end + 1) {
    EXPECT_LE(end - start, 79u) << help.substr(start, end - start);
  }
  // After the loop, start sits just past the last line feed. It equals the size only when nothing
  // follows that line feed.
  EXPECT_EQ(start, help.size()) << "the help ends with a line feed";
}

}  // namespace
}  // namespace tesmar::cli
