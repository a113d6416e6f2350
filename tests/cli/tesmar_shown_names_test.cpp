// Names in the lines for people: one form, defined by the bytes, in rename,
// conflict and -v lines alike; read back, it gives the bytes again; and
// --history's command lines paste into bash as the arguments they were.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "process.h"
#include "shown.h"
#include "temp_directory.h"

namespace {

using tesmar::cli::AppendShownBytes;
using tesmar::cli::kEveryCharacter;
using tesmar::cli::Quotes;
using tesmar::cli::ReadShown;
using tesmar::cli::ShowsEscapedBytes;
using tesmar::testing::ProcessResult;
using tesmar::testing::RunProcess;
using tesmar::testing::TempDirectory;
using Snapshot = std::map<std::string, std::string>;

// The program every RunProcess call below launches, taken from the TESMAR_PROGRAM macro.
const std::string kTesmar = TESMAR_PROGRAM;

// Appending onto an empty string gives the shown form by itself, so each test can compare whole
// results; maxCharacters stays at kEveryCharacter unless a test checks cutting.
std::string ShownBytes(std::string_view bytes, Quotes quotes, std::size_t maxCharacters = kEveryCharacter) {
  std::string shown;
  AppendShownBytes(shown, bytes, quotes, maxCharacters);
  return shown;
}

// A name, and how a line shows it bare and between quotes.
struct ShownCase {
  // The raw bytes written as the entry's name.
  std::string name;
  // The form rename lines use; the quoted form below, used in conflict and -v lines, differs from
  // it only where the name holds a single quote, which it shows as \x27.
  std::string bare;
  std::string quoted;
};

// Each name ends in ".txt" and has no white space at either end of its base.
const std::vector<ShownCase> kNames = {
    {"back\\x0A.txt", "back\\\\x0A.txt", "back\\\\x0A.txt"},  // the text, not a newline
    {"a\nb.txt", "a\\x0Ab.txt", "a\\x0Ab.txt"},
    {"a\x1B[2Jb.txt", "a\\x1B[2Jb.txt", "a\\x1B[2Jb.txt"},
    {"del\x7F.txt", "del\\x7F.txt", "del\\x7F.txt"},
    {"bad\xFF.txt", "bad\\xFF.txt", "bad\\xFF.txt"},
    {"cut\xE2\x82.txt", "cut\\xE2\\x82.txt", "cut\\xE2\\x82.txt"},
    {"next\xC2\x85.txt", "next\\xC2\\x85.txt", "next\\xC2\\x85.txt"},  // U+0085
    {"txt\xE2\x80\xAE.exe.txt", "txt\\xE2\\x80\\xAE.exe.txt", "txt\\xE2\\x80\\xAE.exe.txt"},  // U+202E
    {"zero\xE2\x80\x8Bwidth.txt", "zero\\xE2\\x80\\x8Bwidth.txt", "zero\\xE2\\x80\\x8Bwidth.txt"},  // U+200B
    {"iso\xE2\x81\xA6late.txt", "iso\\xE2\\x81\\xA6late.txt", "iso\\xE2\\x81\\xA6late.txt"},  // U+2066
    {"it's.txt", "it's.txt", "it\\x27s.txt"},
    {"caf\xC3\xA9.txt", "caf\xC3\xA9.txt", "caf\xC3\xA9.txt"},
    {"\xE4\xB8\xAD.txt", "\xE4\xB8\xAD.txt", "\xE4\xB8\xAD.txt"},
};

// A backslash is doubled so that a name holding the text "\x41" can never be read as the escape
// for A: "\\x41" shows as "\\\\x41".
TEST(ShownNames, EachByteHasOneShownForm) {
  const struct {
    std::string bytes;
    std::string bare;
  } cases[] = {
      {"plain name.txt", "plain name.txt"},
      {"\\", "\\\\"},
      {"\\\\x41", "\\\\\\\\x41"},
      {std::string("a\0b", 3), "a\\x00b"},
      {"\t\r\x1F", "\\x09\\x0D\\x1F"},
      {"\xC2\x80\xC2\x9F", "\\xC2\\x80\\xC2\\x9F"},  // C1 as UTF-8
      {"\x80\x9F", "\\x80\\x9F"},                    // and as stray bytes
      {"\xC2\xA0", "\xC2\xA0"},                      // no-break space: not a control
      {"\xE2\x80\x8A\xE2\x80\x8B\xE2\x80\x8F\xE2\x80\x90", "\xE2\x80\x8A\\xE2\\x80\\x8B\\xE2\\x80\\x8F\xE2\x80\x90"},
      {"\xE2\x80\xA9\xE2\x80\xAA\xE2\x80\xAE\xE2\x80\xAF", "\xE2\x80\xA9\\xE2\\x80\\xAA\\xE2\\x80\\xAE\xE2\x80\xAF"},
      {"\xE2\x81\xA5\xE2\x81\xA6\xE2\x81\xA9\xE2\x81\xAA", "\xE2\x81\xA5\\xE2\\x81\\xA6\\xE2\\x81\\xA9\xE2\x81\xAA"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xC0\xAF", "\\xC0\\xAF"},              // overlong
      {"\xED\xA0\x80", "\\xED\\xA0\\x80"},     // a surrogate's bytes
      {"\xE2\x82", "\\xE2\\x82"},              // cut at the end
      {"\xE2\x82z", "\\xE2\\x82z"},            // cut before ASCII
      {"\xC3\xC3\xA9", "\\xC3\xC3\xA9"},      // a stray lead, then é
  };
  // None of these cases holds a single quote, so both quote modes must give the same form.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(ShownBytes(c.bytes, Quotes::Bare), c.bare);
    EXPECT_EQ(ShownBytes(c.bytes, Quotes::Around), c.bare);
  }
  // These names do hold quotes, so the two modes are checked against their separate expected
  // forms.
  for (const ShownCase& c : kNames) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ShownBytes(c.name, Quotes::Bare), c.bare);
    EXPECT_EQ(ShownBytes(c.name, Quotes::Around), c.quoted);
  }
  // Text given as UTF-16 goes through the same form: the quote becomes \x27, the backslash is
  // doubled and the format character is shown as its three UTF-8 bytes.
  EXPECT_EQ(tesmar::cli::Shown(u"it's \\ \u202E.txt", Quotes::Around), "it\\x27s \\\\ \\xE2\\x80\\xAE.txt");
}

// The limit counts shown characters, and an ellipsis marks a cut: "abc" with a limit of 3 fits
// exactly and gets none; two stray bytes with a limit of 2 give two escapes before the ellipsis; a
// three-byte character counts as one; a doubled backslash counts as one.
TEST(ShownNames, ACutNameCountsCharactersNotBytes) {
  const struct {
    std::string bytes;
    std::size_t most;
    std::string shown;
  } cases[] = {
      {"abcdef", 3, "abc…"},
      {"abc", 3, "abc"},
      {"\xFF\xFFqz", 2, "\\xFF\\xFF…"},
      {"\xE4\xB8\xAD\xE4\xB8\xAD\xE4\xB8\xAD", 2, "\xE4\xB8\xAD\xE4\xB8\xAD…"},
      {"a\\b", 2, "a\\\\…"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(ShownBytes(c.bytes, Quotes::Bare, c.most), c.shown);
  }
}

TEST(ShownNames, ReadingBackGivesTheBytesOfAnyName) {
  // Bytes drawn mostly from those the form escapes or that look like an escape.
  const std::vector<std::string> pieces = {
      "\\", "'", "x", "A", "f", "0", "\n", "\x1B", "\x7F", "\x80", "\xC2", "\x85", "\xE2", "\x80", "\xAE", "\x8B",
      "\xFF", "\xC3\xA9", "\xE4\xB8\xAD", "\xE2\x80\xAE", "\xF0\x9F\x98\x80", " ", ".", "\\x41", "\\\\"};
  // A fixed seed makes any failing round come back on the next run.
  std::mt19937 random(20260501);
  for (int round = 0; round < 5000; ++round) {
    std::string bytes;
    // Counts run from 0 to 11, so the empty name is among those tried.
    const std::size_t count = random() % 12;
    for (std::size_t i = 0; i < count; ++i) {
      // About one piece in four is a random byte; the rest come from the list, which holds lone
      // lead and continuation bytes, whole characters and text that looks like an escape.
      bytes += random() % 4 == 0 ? std::string(1, static_cast<char>(random() % 256)) : pieces[random() % pieces.size()];
    }
    for (const Quotes quotes : {Quotes::Bare, Quotes::Around}) {
      const std::string shown = ShownBytes(bytes, quotes);
      SCOPED_TRACE(shown);
      // ReadShown yields an optional, so this fails both when reading is refused and when it gives
      // other bytes.
      EXPECT_EQ(ReadShown(shown), bytes);
      // The form itself holds nothing that would be escaped again.
      EXPECT_FALSE(ShowsEscapedBytes(shown));
      // Between quotes a single quote is always escaped, so the shown form can sit inside single
      // quotes without ending them.
      if (quotes == Quotes::Around) {
        EXPECT_EQ(shown.find('\''), std::string::npos);
      }
    }
  }
}

TEST(ShownNames, ReadingBackTakesOnlyTheTwoEscapes) {
  EXPECT_EQ(ReadShown("a\\\\b\\x41\\xff\\x0A"), std::string("a\\bA\xFF\n"));
  EXPECT_EQ(ReadShown("it's"), "it's");
  for (const std::string bad : {"\\", "a\\", "\\n", "\\x4", "\\xG0", "\\x4G", "\\u0041"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(ReadShown(bad), std::nullopt);
  }
}

TEST(ShownNames, RenameLinesShowNamesBareInTheirOneForm) {
  for (const ShownCase& c : kNames) {
    SCOPED_TRACE(c.bare);
    TempDirectory folder;
    folder.WriteFile(c.name, "n");
    // The dry run comes first, so the entry still has its old name when the real run renames it.
    for (const std::string marker : {"would rename  ", "renamed  "}) {
      std::vector<std::string> arguments = {"--prefix", "x_"};
      if (marker == "would rename  ") arguments.push_back("-n");
      const ProcessResult result = RunProcess(kTesmar, arguments, folder.path().string());
      EXPECT_EQ(result.exitStatus, 0) << result.err;
      // Rename lines show both names bare; the new one is the prefix followed by the old name's
      // form.
      EXPECT_EQ(result.out, marker + c.bare + " -> x_" + c.bare + "\n");
    }
    // One entry after both runs shows the dry run renamed nothing.
    EXPECT_EQ(folder.Snapshot(), (Snapshot{{"x_" + c.name, "n"}}));
  }
}

TEST(ShownNames, ConflictLinesShowNamesQuotedInTheirOneForm) {
  for (const ShownCase& c : kNames) {
    SCOPED_TRACE(c.quoted);
    TempDirectory folder;
    folder.WriteFile(c.name, "n");
    folder.WriteFile("x_" + c.name, "taken");
    // Only the named entry is renamed: the other keeps the new name.
    const ProcessResult result = RunProcess(kTesmar, {"--prefix", "x_", "--", c.name}, folder.path().string());
    EXPECT_EQ(result.exitStatus, 4);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "tesmar: '" + c.quoted + "' -> 'x_" + c.quoted +
                              "': the new name is taken by an entry that is not renamed\n"
                              "tesmar: 1 conflict; nothing was renamed\n");
    EXPECT_EQ(folder.Snapshot(), (Snapshot{{c.name, "n"}, {"x_" + c.name, "taken"}}));

    // A numbered way past the conflict says the name it takes the same way.
    const auto base = [](const std::string& text) { return text.substr(0, text.size() - 4); };
    const ProcessResult unique =
        RunProcess(kTesmar, {"--prefix", "x_", "--on-conflict=unique", "--", c.name}, folder.path().string());
    EXPECT_EQ(unique.exitStatus, 0) << unique.err;
    EXPECT_EQ(unique.out, "renamed  " + c.bare + " -> x_" + base(c.bare) + "_2.txt\n");
    EXPECT_EQ(unique.err, "tesmar: '" + c.quoted + "' -> 'x_" + c.quoted +
                              "': the new name is taken by an entry that is not renamed; gets 'x_" + base(c.quoted) +
                              "_2.txt' instead\n");
    EXPECT_EQ(folder.Snapshot(), (Snapshot{{"x_" + base(c.name) + "_2.txt", "n"}, {"x_" + c.name, "taken"}}));
  }
}

TEST(ShownNames, VerboseLinesShowNamesQuotedInTheirOneForm) {
  for (const ShownCase& c : kNames) {
    SCOPED_TRACE(c.quoted);
    TempDirectory folder;
    folder.WriteFile(c.name, "n");
    const ProcessResult result =
        RunProcess(kTesmar, {"-v", "--ext", ".none", "--prefix", "x_"}, folder.path().string());
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.err, "tesmar: left '" + c.quoted + "' as it is: another extension\n");
  }
}

TEST(ShownNames, HistoryCommandLinesPasteIntoBashAsTheArgumentsTheyWere) {
  const std::vector<std::string> values = {
      "plain_", "n\nx",          "bad\xFF",   "it's",       "back\\x41", "\xE2\x80\xAE", "sp ace",
      "$HOME`id`", "\xE4\xB8\xAD", "\\'\x1B",  "\xE2\x82" "9", "a\"b!",    "\xC2\x85",
  };
  TempDirectory folder;
  folder.WriteFile("a.txt", "a");
  // Each run adds its value in front of the already renamed entry, so every run has a rename to
  // make and is recorded.
  for (const std::string& value : values) {
    const ProcessResult run = RunProcess(kTesmar, {"--prefix", value}, folder.path().string());
    ASSERT_EQ(run.exitStatus, 0) << run.err;
  }
  const ProcessResult history = RunProcess(kTesmar, {"--history"}, folder.path().string());
  ASSERT_EQ(history.exitStatus, 0) << history.err;
  std::vector<std::string> commands;
  for (std::size_t at = 0, end; (end = history.out.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string line = history.out.substr(at, end - at);
    const std::size_t command = line.find("  tesmar ");
    ASSERT_NE(command, std::string::npos) << line;
    // Nine is the length of "  tesmar ", so the rest is the command's arguments.
    commands.push_back(line.substr(command + 9));
  }
  // The newest run first.
  ASSERT_EQ(commands.size(), values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    // History lists the newest run first, so values are matched from the end.
    const std::string& value = values[values.size() - 1 - i];
    SCOPED_TRACE(commands[i]);
    // The line shows no control or format character as it stands.
    EXPECT_FALSE(ShowsEscapedBytes(commands[i]));
    const ProcessResult pasted =
        RunProcess("/usr/bin/env", {"LC_ALL=C", "bash", "-c", "printf '%s\\0' " + commands[i]}, folder.path().string());
    EXPECT_EQ(pasted.exitStatus, 0) << pasted.err;
    EXPECT_EQ(pasted.out, std::string("--prefix") + '\0' + value + '\0');
  }
}

}  // namespace
