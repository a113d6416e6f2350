// The language of the messages: English by default, the catalog's under a
// locale that has one; names and --json the same in every language.
#include <gtest/gtest.h>
#include <libintl.h>
#include <locale.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "language.h"
#include "mounts.h"
#include "process.h"
#include "temp_directory.h"
#include "tesmar/messages.h"

namespace {

using tesmar::testing::ProcessResult;
using tesmar::testing::RunProcess;
using tesmar::testing::TempDirectory;

// The program that every test runs; each run goes through TesmarIn, so every case starts the same
// binary.
const std::string kTesmar = TESMAR_PROGRAM;

// Runs tesmar in the given folder with the given environment entries and arguments; the tests read
// exitStatus, out and err from the result.
ProcessResult TesmarIn(const std::string& folder, const std::vector<std::string>& environment,
                       const std::vector<std::string>& arguments) {
  // RunProcess takes the arguments before the folder, the reverse of TesmarIn's order.
  return RunProcess(kTesmar, arguments, folder, environment);
}

// The catalog's own strings, read through gettext under zh_CN from the
// build tree, then the locale of the tests again.
class ChineseCatalog : public ::testing::Test {
 protected:
  // Binding the domain to the build tree makes the lookups use the catalog just built; the UTF-8
  // codeset makes the translations come back as UTF-8 bytes, so they can be compared with the Utf8
  // constants.
  void SetUp() override {
    bindtextdomain("tesmar", TESMAR_BUILD_LOCALE_DIR);
    bind_textdomain_codeset("tesmar", "UTF-8");
    // Without this locale, gettext would hand back the English strings and every comparison would
    // fail, so the test skips instead.
    if (setlocale(LC_ALL, "zh_CN.UTF-8") == nullptr) GTEST_SKIP() << "no zh_CN.UTF-8 locale here";
  }
  // Puts the process back in the C locale so that later tests see English again; the binding of
  // the text domain stays in place.
  void TearDown() override { setlocale(LC_ALL, "C"); }
};

// Under the Chinese catalog, both line forms must equal the constants in messages.h, and the empty
// after fields mean a line ends right after the new name.
TEST_F(ChineseCatalog, HoldsTheDialogsOwnLinesAndSentence) {
  const tesmar::cli::RenameLineTexts done = tesmar::cli::DoneLineTexts();
  const tesmar::cli::RenameLineTexts preview = tesmar::cli::PreviewLineTexts();
  EXPECT_EQ(done.before, tesmar::kDoneMarkerUtf8);
  EXPECT_EQ(done.between, tesmar::kRenamedToUtf8);
  EXPECT_EQ(done.after, "");
  EXPECT_EQ(preview.before, tesmar::kPreviewMarkerUtf8);
  EXPECT_EQ(preview.between, tesmar::kRenamedToUtf8);
  EXPECT_EQ(preview.after, "");
  EXPECT_EQ(tesmar::cli::Translated("Nothing to rename."), tesmar::kNothingDoneUtf8);
}

// The same run's lines in each language: a preview, a rename made, and a
// run with nothing to rename.
struct LanguageCase {
  // Label given to SCOPED_TRACE, so a failure names its case.
  const char* what;
  // Every entry list sets LANGUAGE, empty in most cases, so a LANGUAGE in the runner's environment
  // cannot override the locale; gettext ignores an empty LANGUAGE.
  std::vector<std::string> environment;
  // Whether the expected lines are the catalog's rather than English.
  bool chinese;
};

// zh_SG expects Chinese through the zh_CN catalog, while zh_TW has none and falls back to English;
// LANG counts only when LC_ALL is empty; LANGUAGE=zh_CN wins over a zh_TW locale, and LANGUAGE=en
// wins over zh_CN.
const LanguageCase kLanguageCases[] = {
    {"C.UTF-8", {"LC_ALL=C.UTF-8", "LANGUAGE="}, false},
    {"C", {"LC_ALL=C", "LANGUAGE="}, false},
    {"zh_CN.UTF-8", {"LC_ALL=zh_CN.UTF-8", "LANGUAGE="}, true},
    {"zh_SG.UTF-8, through the same catalog", {"LC_ALL=zh_SG.UTF-8", "LANGUAGE="}, true},
    {"zh_TW.UTF-8, which has no catalog", {"LC_ALL=zh_TW.UTF-8", "LANGUAGE="}, false},
    {"LANG alone", {"LC_ALL=", "LANG=zh_CN.UTF-8", "LANGUAGE="}, true},
    {"LANGUAGE before the locale", {"LC_ALL=zh_TW.UTF-8", "LANGUAGE=zh_CN"}, true},
    {"LANGUAGE asking for English", {"LC_ALL=zh_CN.UTF-8", "LANGUAGE=en"}, false},
};

TEST(TesmarLanguage, TheLinesAreEnglishOrTheCatalogsByTheLocale) {
  for (const LanguageCase& c : kLanguageCases) {
    SCOPED_TRACE(c.what);
    TempDirectory folder;
    folder.WriteFile("a.txt", "A");
    const std::string path = folder.path().string();
    const ProcessResult preview = TesmarIn(path, c.environment, {"-n", "--prefix", "x_"});
    const ProcessResult made = TesmarIn(path, c.environment, {"--no-journal", "--prefix", "x_"});
    // Only .zz entries are selected, and the folder holds none, so this run prints the
    // nothing-to-rename sentence whatever the earlier runs did.
    const ProcessResult nothing = TesmarIn(path, c.environment, {"--no-journal", "--ext", "zz", "--prefix", "x_"});
    EXPECT_EQ(preview.exitStatus, 0) << preview.err;
    EXPECT_EQ(made.exitStatus, 0) << made.err;
    EXPECT_EQ(nothing.exitStatus, 0) << nothing.err;
    if (c.chinese) {
      EXPECT_EQ(preview.out, "预览->  a.txt 改名为：x_a.txt\n");
      EXPECT_EQ(made.out, "成功->  a.txt 改名为：x_a.txt\n");
      EXPECT_EQ(nothing.out, "本次执行没有任何操作！\n");
    } else {
      EXPECT_EQ(preview.out, "would rename  a.txt -> x_a.txt\n");
      EXPECT_EQ(made.out, "renamed  a.txt -> x_a.txt\n");
      EXPECT_EQ(nothing.out, "Nothing to rename.\n");
    }
    // Only the real run may change the folder, and the content stays with the renamed file, which
    // shows that the preview and the empty run touched nothing.
    EXPECT_EQ(folder.Snapshot(), (std::map<std::string, std::string>{{"x_a.txt", "A"}}));
  }
}

// Names are never the locale's: a Chinese locale changes no letter case.
TEST(TesmarLanguage, NamesAreTheSameInEveryLanguage) {
  for (const LanguageCase& c : kLanguageCases) {
    SCOPED_TRACE(c.what);
    TempDirectory folder;
    // The expected name below is the same for every locale in the table, so the case change never
    // follows the locale's rules.
    folder.WriteFile("Ärger IMG.JPG", "A");
    const ProcessResult made =
        TesmarIn(folder.path().string(), c.environment, {"--no-journal", "--json", "--case", "lower-name"});
    EXPECT_EQ(made.exitStatus, 0) << made.err;
    EXPECT_EQ(folder.Snapshot(), (std::map<std::string, std::string>{{"Ärger img.jpg", "A"}}));
  }
}

// The messages of a run and of the command line in each language: a
// conflict, a name left alone, a usage error, a note of undo.
struct MessageCase {
  // Label given to SCOPED_TRACE.
  const char* what;
  // Run in a folder holding a.txt and b.txt.
  std::vector<std::string> arguments;
  // Expected standard error under C.UTF-8, byte for byte.
  const char* english;
  // Expected standard error under zh_CN.UTF-8, byte for byte.
  const char* chinese;
};

// With a.txt and b.txt present, --find a --replace b collides with b.txt, which is not being
// renamed. --ext md leaves a.txt alone. ICU's code U_INVALID_ID stays the same in both languages.
// The system's reason for the missing entry is translated along with the sentence.
const MessageCase kMessageCases[] = {
    {"a conflict",
     {"-n", "--find", "a", "--replace", "b"},
     "tesmar: 'a.txt' -> 'b.txt': the new name is taken by an entry that is not renamed\n"
     "tesmar: 1 conflict; nothing was renamed\n",
     "tesmar: 'a.txt' -> 'b.txt': 新名称已被一个不改名的条目占用\n"
     "tesmar: 1 处冲突；没有改名任何条目\n"},
    {"a name left alone",
     {"-n", "--verbose", "--prefix", "x_", "--ext", "md", "a.txt"},
     "tesmar: left 'a.txt' as it is: another extension\n",
     "tesmar: “a.txt”保持不变：其他扩展名\n"},
    {"a usage error",
     {"--quiet", "--verbose"},
     "tesmar: --quiet and --verbose cannot be used together\nTry 'tesmar --help' for more information.\n",
     "tesmar: --quiet 和 --verbose 不能一起使用\n请用“tesmar --help”查看更多信息。\n"},
    {"a transform that ICU does not know, with ICU's own reason",
     {"--translit", "Nope-Latin"},
     "tesmar: unknown transform 'Nope-Latin' for --translit: U_INVALID_ID\nTry 'tesmar --help' for more information.\n",
     "tesmar: --translit 的变换“Nope-Latin”未知：U_INVALID_ID\n请用“tesmar --help”查看更多信息。\n"},
    {"nothing to undo",
     {"--undo"},
     "tesmar: no journaled run in '.' is left to undo\n",
     "tesmar: “.”中没有可撤销的有日志的运行\n"},
    {"an entry not there",
     {"-n", "--prefix", "x_", "missing.txt"},
     "tesmar: cannot find 'missing.txt': No such file or directory\n"
     "tesmar: an entry named on the command line is not there; nothing was renamed\n",
     "tesmar: 找不到“missing.txt”：没有那个文件或目录\n"
     "tesmar: 命令行指定的一个条目不存在；没有改名任何条目\n"},
};

// Both runs use the same folder, English first; the cases use -n, fail before renaming, or have
// nothing to undo, so the Chinese run sees the same folder. The exit status must not depend on the
// language.
TEST(TesmarLanguage, TheMessagesAreEnglishOrTheCatalogs) {
  for (const MessageCase& c : kMessageCases) {
    SCOPED_TRACE(c.what);
    TempDirectory folder;
    folder.WriteFile("a.txt", "A");
    folder.WriteFile("b.txt", "B");
    const std::string path = folder.path().string();
    const ProcessResult english = TesmarIn(path, {"LC_ALL=C.UTF-8", "LANGUAGE="}, c.arguments);
    const ProcessResult chinese = TesmarIn(path, {"LC_ALL=zh_CN.UTF-8", "LANGUAGE="}, c.arguments);
    EXPECT_EQ(english.err, c.english);
    EXPECT_EQ(chinese.err, c.chinese);
    EXPECT_EQ(chinese.exitStatus, english.exitStatus);
  }
}

// The options that a text names, in order.
std::vector<std::string> OptionsNamedIn(const std::string& text) {
  // Collects each long option in order of appearance, keeping duplicates, so the comparison also
  // counts how often each option is named; a text with none gives an empty vector.
  std::vector<std::string> options;
  // A hyphen pair, then a lowercase letter, then letters and hyphens: in "--no-journal, --json"
  // the two matches are --no-journal and --json.
  const std::regex option("--[a-z][a-z-]*");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), option); it != std::sregex_iterator(); ++it) {
    options.push_back(it->str());
  }
  return options;
}

// --help in Chinese names the same options, in the same order, as in English.
TEST(TesmarLanguage, HelpIsTranslatedAndNamesTheSameOptions) {
  TempDirectory folder;
  const std::string path = folder.path().string();
  const ProcessResult english = TesmarIn(path, {"LC_ALL=C.UTF-8", "LANGUAGE="}, {"--help"});
  const ProcessResult chinese = TesmarIn(path, {"LC_ALL=zh_CN.UTF-8", "LANGUAGE="}, {"--help"});
  EXPECT_EQ(english.exitStatus, 0);
  EXPECT_EQ(chinese.exitStatus, 0);
  // If there is no newline, find returns npos and substr takes the whole output, so the comparison
  // still runs.
  EXPECT_EQ(english.out.substr(0, english.out.find('\n')), "Usage: tesmar [OPTION]... [ENTRY]...");
  // [ENTRY] stays untranslated in the Chinese usage line.
  EXPECT_EQ(chinese.out.substr(0, chinese.out.find('\n')), "用法：tesmar [选项]... [ENTRY]...");
  EXPECT_EQ(OptionsNamedIn(chinese.out), OptionsNamedIn(english.out));
}

// --json is the same, byte for byte, whatever the language: its messages
// and its system reasons are English.
TEST(TesmarLanguage, JsonIsTheSameInEveryLanguage) {
  // Each run needs at least four arguments, because the trace reads arguments[2] and arguments[3];
  // for the first run it reads "--find a".
  const std::vector<std::vector<std::string>> runs = {
      {"--json", "-n", "--find", "a", "--replace", "b"},              // a conflict
      {"--json", "-n", "--verbose", "--prefix", "x_", "--ext", "md"},  // kept names
      {"--json", "-n", "--prefix", "x_", "a.txt", "missing.txt"},      // an entry not there
      {"--json", "--no-journal", "--ext", "zz", "--prefix", "x_"},     // nothing to rename
  };
  for (const std::vector<std::string>& arguments : runs) {
    SCOPED_TRACE(arguments[2] + " " + arguments[3]);
    TempDirectory folder;
    folder.WriteFile("a.txt", "A");
    folder.WriteFile("b.txt", "B");
    const std::string path = folder.path().string();
    const ProcessResult english = TesmarIn(path, {"LC_ALL=C.UTF-8", "LANGUAGE="}, arguments);
    const ProcessResult chinese = TesmarIn(path, {"LC_ALL=zh_CN.UTF-8", "LANGUAGE="}, arguments);
    // Without this check, two empty outputs would pass the equality below.
    EXPECT_FALSE(english.out.empty());
    EXPECT_EQ(chinese.out, english.out);
    EXPECT_EQ(chinese.exitStatus, english.exitStatus);
  }
}

// --history's lines say how each run ended and where it stands in the
// language of the messages; its records are the same in every language.
TEST(TesmarLanguage, TheHistorySaysItsWordsInTheLanguageOfTheMessages) {
  TempDirectory folder;
  // A separate directory given as XDG_STATE_HOME, so the history starts empty and the records stay
  // outside the renamed folder.
  TempDirectory state;
  folder.WriteFile("a.txt", "A");
  const std::string path = folder.path().string();
  const std::string stateHome = "XDG_STATE_HOME=" + state.path().string();
  const std::vector<std::string> english = {"LC_ALL=C.UTF-8", "LANGUAGE=", stateHome};
  const std::vector<std::string> chinese = {"LC_ALL=zh_CN.UTF-8", "LANGUAGE=", stateHome};
  EXPECT_EQ(TesmarIn(path, chinese, {"--history"}).out, "此文件夹中没有有日志的运行\n");
  // This run is journaled because --no-journal is absent; if it or the undo failed, the history
  // checks below would be meaningless, so ASSERT stops the test.
  ASSERT_EQ(TesmarIn(path, english, {"--prefix", "x_"}).exitStatus, 0);
  ASSERT_EQ(TesmarIn(path, english, {"--undo"}).exitStatus, 0);

  const ProcessResult inEnglish = TesmarIn(path, english, {"--history"});
  const ProcessResult inChinese = TesmarIn(path, chinese, {"--history"});
  ASSERT_EQ(inEnglish.exitStatus, 0) << inEnglish.err;
  ASSERT_EQ(inChinese.exitStatus, 0) << inChinese.err;
  // Newest first: the undo, then the run.
  const std::regex englishRun(R"(\S+  \S+ \S+  completed, 1 of 1 rename, undoes \S+  tesmar --undo\n)"
                              R"(\S+  \S+ \S+  completed, 1 of 1 rename, undone  tesmar --prefix x_\n)");
  // The \S+ fields take the values that change from run to run; the status words, counts and
  // command lines are fixed, and regex_match requires the whole output to be exactly these two
  // lines.
  const std::regex chineseRun(R"(\S+  \S+ \S+  已全部完成，1 项改名中的 1 项，撤销 \S+  tesmar --undo\n)"
                              R"(\S+  \S+ \S+  已全部完成，1 项改名中的 1 项，已撤销  tesmar --prefix x_\n)");
  EXPECT_TRUE(std::regex_match(inEnglish.out, englishRun)) << inEnglish.out;
  EXPECT_TRUE(std::regex_match(inChinese.out, chineseRun)) << inChinese.out;
  // The records themselves, in --json, must not change with the language.
  EXPECT_EQ(TesmarIn(path, chinese, {"--history", "--json"}).out, TesmarIn(path, english, {"--history", "--json"}).out);
}

// A rename that the system refuses: the command line's own sentence and
// the system's reason in the language of the messages, never the dialog's
// message box text; in --json the C locale's reason.
TEST(TesmarLanguage, AFailedRenameSaysTheSystemsReason) {
  // A read-only mount holding a.txt; when one cannot be made here, skipReason is non-empty and the
  // test skips.
  const tesmar::testing::ReadOnlyTmpfs readOnly("a.txt", "A");
  if (!readOnly.skipReason().empty()) GTEST_SKIP() << readOnly.skipReason();
  const std::filesystem::path mount = readOnly.path();
  const locale_t chineseLocale = newlocale(LC_ALL_MASK, "zh_CN.UTF-8", static_cast<locale_t>(nullptr));
  if (chineseLocale == static_cast<locale_t>(nullptr)) GTEST_SKIP() << "no zh_CN.UTF-8 locale here";
  // The system's own Chinese text for EROFS, copied into a string before the locale is freed.
  const std::string chineseReason = strerror_l(EROFS, chineseLocale);
  freelocale(chineseLocale);
  // If the system had no translation, the Chinese expectation could not be told apart from the
  // English one.
  ASSERT_NE(chineseReason, "Read-only file system");

  const std::string at = mount.string();
  // The prefix x turns a.txt into xa.txt; the message gives the source as the full path under the
  // mount and the target as the bare new name.
  const ProcessResult english = TesmarIn(at, {"LC_ALL=C.UTF-8", "LANGUAGE="}, {"--no-journal", "--prefix", "x"});
  EXPECT_EQ(english.exitStatus, 1);
  EXPECT_EQ(english.err, "tesmar: cannot rename '" + at + "/a.txt' to 'xa.txt': Read-only file system\n");
  const ProcessResult chinese = TesmarIn(at, {"LC_ALL=zh_CN.UTF-8", "LANGUAGE="}, {"--no-journal", "--prefix", "x"});
  EXPECT_EQ(chinese.exitStatus, 1);
  EXPECT_EQ(chinese.err, "tesmar: 无法将“" + at + "/a.txt”改名为“xa.txt”：" + chineseReason + "\n");
  // The line must carry only the command line's sentence and the system's reason, so this phrase
  // must not appear.
  EXPECT_EQ(chinese.err.find("拒绝访问"), std::string::npos);

  const std::vector<std::string> json = {"--json", "--no-journal", "--prefix", "x"};
  const ProcessResult jsonEnglish = TesmarIn(at, {"LC_ALL=C.UTF-8", "LANGUAGE="}, json);
  const ProcessResult jsonChinese = TesmarIn(at, {"LC_ALL=zh_CN.UTF-8", "LANGUAGE="}, json);
  // Under both locales the JSON reason is the C locale's text for EROFS.
  EXPECT_NE(jsonEnglish.out.find("\"reason\":\"Read-only file system\""), std::string::npos) << jsonEnglish.out;
  EXPECT_EQ(jsonChinese.out, jsonEnglish.out);
}

}  // namespace
