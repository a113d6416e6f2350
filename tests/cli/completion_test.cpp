// The manual and the bash, zsh and fish completions, held to the option
// table: each real shell is asked what it offers over a real folder.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "command_line.h"
#include "pattern_rewrite.h"
#include "process.h"
#include "temp_directory.h"

namespace tesmar::cli {
namespace {

using testing::ProcessResult;
using testing::RunProcess;
using testing::TempDirectory;
using Words = std::set<std::string>;

const std::string kDist = TESMAR_DIST_DIR;
const std::string kTesmar = TESMAR_PROGRAM;

// tesmar first, then the shells and tools of the system.
std::string ProgramPath() {
  const char* path = std::getenv("PATH");
  return std::filesystem::path(kTesmar).parent_path().string() + ":" + (path != nullptr ? path : "/usr/bin:/bin");
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

Words OptionWords() {
  Words words;
  for (const OptionSpec& option : OptionTable()) {
    words.insert("--" + std::string(option.longName));
    if (option.shortName != 0) words.insert(std::string("-") + option.shortName);
  }
  return words;
}

Words CaseModeWords() { return Words(std::begin(kCaseModeNames), std::end(kCaseModeNames)); }

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

bool Installed(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::istringstream folders(path != nullptr ? path : "");
  for (std::string folder; std::getline(folders, folder, ':');) {
    if (!folder.empty() && ::access((std::filesystem::path(folder) / program).c_str(), X_OK) == 0) return true;
  }
  return false;
}

enum class Shell { Bash, Zsh, Fish };

const char* NameOf(Shell shell) {
  switch (shell) {
    case Shell::Bash: return "bash";
    case Shell::Zsh: return "zsh";
    case Shell::Fish: return "fish";
  }
  return "";
}

// A folder to complete in, and a home of its own so that no shell writes
// into the user's.
class Completion : public ::testing::TestWithParam<Shell> {
 protected:
  Completion() {
    folder_.MakeDirectory("work");
    work_ = folder_.path() / "work";
    std::filesystem::create_directories(work_ / "DCIM" / "100CANON");
    std::filesystem::create_directory(work_ / "my dir");
    for (const char* name : {"a b.jpg", "-weird.txt", "notes.txt"}) std::ofstream(work_ / name) << name;
    std::filesystem::create_directory(folder_.path() / "home");
  }

  // Our zsh completion, where compinit finds it first. What compinit finds
  // is kept in the build folder, so that only the first test waits for it.
  static void SetUpTestSuite() {
    zsh_ = new TempDirectory;
    zsh_->MakeDirectory("functions");
    std::filesystem::copy_file(kDist + "/tesmar.zsh-completion", zsh_->path() / "functions" / "_tesmar");
  }
  static void TearDownTestSuite() {
    delete zsh_;
    zsh_ = nullptr;
  }

  void SetUp() override {
    if (!Installed(NameOf(GetParam()))) GTEST_SKIP() << NameOf(GetParam()) << " is not installed";
  }

  // What the shell offers at the end of line, exactly as it gives it.
  Words Raw(const std::string& line) {
    const std::string home = (folder_.path() / "home").string();
    std::vector<std::string> command = {"HOME=" + home, "XDG_CONFIG_HOME=" + home, "XDG_DATA_HOME=" + home,
                                        "XDG_CACHE_HOME=" + home, "XDG_STATE_HOME=" + home, "TMPDIR=" + home,
                                        "PATH=" + pathFirst_ + ProgramPath(), "timeout", "60"};
    switch (GetParam()) {
      case Shell::Bash:
        command.insert(command.end(), {"bash", "--norc", "-c",
                                       "source \"$1\"; shift; COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1)); "
                                       "_tesmar; printf '%s\\n' \"${COMPREPLY[@]}\"",
                                       "_", kDist + "/tesmar.bash-completion"});
        for (const std::string& word : BashWords(line)) command.push_back(word);
        break;
      case Shell::Zsh:
        command.insert(command.end(), {"zsh", "-f", TESMAR_ZSH_DRIVER, (zsh_->path() / "functions").string(),
                                       TESMAR_ZSH_DUMP, line});
        break;
      case Shell::Fish:
        command.insert(command.end(), {"fish", "--no-config", "-c", "source $argv[1]; complete -C $argv[2]",
                                       kDist + "/tesmar.fish", line});
        break;
    }
    const ProcessResult result = RunProcess("/usr/bin/env", command, work_.string());
    EXPECT_EQ(result.exitStatus, 0) << line << "\n" << result.err;
    Words offered;
    for (std::string word : Lines(result.out)) {
      // fish gives "match<TAB>description".
      offered.insert(word.substr(0, word.find('\t')));
    }
    return offered;
  }

  // The id of the run that tesmar makes with arguments in the folder
  // (relative to the work folder), read from the first line of its history.
  std::string RunId(const std::string& folder, const std::vector<std::string>& arguments) {
    const std::string home = (folder_.path() / "home").string();
    std::vector<std::string> command = {"XDG_STATE_HOME=" + home, kTesmar};
    command.insert(command.end(), arguments.begin(), arguments.end());
    const std::string where = (work_ / folder).string();
    EXPECT_EQ(RunProcess("/usr/bin/env", command, where).exitStatus, 0);
    const ProcessResult history = RunProcess("/usr/bin/env", {"XDG_STATE_HOME=" + home, kTesmar, "--history"}, where);
    return history.out.substr(0, history.out.find(' '));
  }

  std::filesystem::path work() const { return work_; }

  // Puts a program of the test's own before the system's on PATH.
  void PutFirstOnPath(const std::string& program, const std::string& script) {
    const std::filesystem::path bin = folder_.path() / "bin";
    std::filesystem::create_directories(bin);
    std::ofstream(bin / program) << script;
    std::filesystem::permissions(bin / program, std::filesystem::perms::owner_all);
    pathFirst_ = bin.string() + ":";
  }

  // The same reduced to names: the last part of a path, without the
  // slash of a folder or the quoting of zsh.
  Words Names(const std::string& line) {
    Words names;
    for (std::string word : Raw(line)) {
      std::string unquoted;
      for (std::size_t i = 0; i < word.size(); ++i) {
        if (word[i] == '\\' && i + 1 < word.size()) ++i;
        unquoted += word[i];
      }
      while (unquoted.size() > 1 && unquoted.back() == '/') unquoted.pop_back();
      names.insert(unquoted.substr(unquoted.rfind('/') + 1));
    }
    return names;
  }

 private:
  // The words that bash hands to the function: "=" breaks words.
  static std::vector<std::string> BashWords(const std::string& line) {
    std::vector<std::string> words(1);
    for (char c : line) {
      if (c == ' ') {
        words.emplace_back();
      } else if (c == '=') {
        words.push_back("=");
        words.emplace_back();
      } else {
        words.back() += c;
      }
    }
    return words;
  }

  static TempDirectory* zsh_;
  TempDirectory folder_;
  std::filesystem::path work_;
  std::string pathFirst_;
};

TEST_P(Completion, OffersEveryOptionAndNoOther) {
  Words options;
  for (const std::string& word : Raw("tesmar -")) {
    if (word != "-weird.txt") options.insert(word);
  }
  EXPECT_EQ(options, OptionWords());
}

TEST_P(Completion, OffersTheCaseModes) {
  EXPECT_EQ(Raw("tesmar --case "), CaseModeWords());
  Words upper;
  for (const std::string& word : Raw("tesmar -n --case=up")) upper.insert(word.substr(word.rfind('=') + 1));
  EXPECT_EQ(upper, (Words{"upper-ext", "upper-name"}));
}

TEST_P(Completion, OffersFoldersForTheDirectoryAndGoesDeeper) {
  EXPECT_EQ(Names("tesmar -C "), (Words{"DCIM", "my dir"}));
  EXPECT_EQ(Names("tesmar --directory DCIM/"), (Words{"100CANON"}));
  EXPECT_EQ(Names("tesmar --prefix x -C DCIM/1"), (Words{"100CANON"}));
}

TEST_P(Completion, OffersFileNamesForEntriesAndTheListOfThem) {
  const Words every = {"DCIM", "my dir", "a b.jpg", "-weird.txt", "notes.txt"};
  EXPECT_EQ(Names("tesmar -n "), every);
  EXPECT_EQ(Names("tesmar --files-from "), every);
  EXPECT_EQ(Names("tesmar --case none a"), (Words{"a b.jpg"}));
  // After --, a word that starts with - is a name.
  EXPECT_EQ(Names("tesmar -n -- -"), (Words{"-weird.txt"}));
}

TEST_P(Completion, OffersNothingForATextValue) {
  for (const char* line : {"tesmar --prefix ", "tesmar --find ", "tesmar --suffix "}) {
    EXPECT_EQ(Raw(line), Words{}) << line;
  }
}

// The extensions present in the folder, of -C when it is given; a name that
// is all base name (.profile, "a.") adds none.
TEST_P(Completion, OffersTheExtensionsOfTheFolder) {
  for (const char* name : {".profile", "a.", "x.tar.GZ", "DCIM/IMG_1.CR2", "DCIM/.hidden.xmp"}) {
    std::ofstream(work() / name) << name;
  }
  EXPECT_EQ(Raw("tesmar --ext "), (Words{"jpg", "txt", "GZ"}));
  EXPECT_EQ(Raw("tesmar -n --ext t"), (Words{"txt"}));
  EXPECT_EQ(Raw("tesmar -C DCIM --ext "), (Words{"CR2", "xmp"}));
  Words equals;
  for (const std::string& word : Raw("tesmar --ext=j")) equals.insert(word.substr(word.rfind('=') + 1));
  EXPECT_EQ(equals, (Words{"jpg"}));
}

// Only the first 10,000 names that the folder lists are looked at: here a
// find of the test's own lists 10,000 names and then one more.
TEST_P(Completion, LooksAtNoMoreThanTheFirstTenThousandEntries) {
  PutFirstOnPath("find", "#!/bin/sh\nseq -f 'f%g.a' 10000 | tr '\\n' '\\0'\nprintf 'z.b\\0'\n");
  EXPECT_EQ(Raw("tesmar --ext "), (Words{"a"}));
}

// The operand of --undo is one of the folder's runs, of -C when it is
// given; --redo and --history take no operand.
TEST_P(Completion, OffersTheFoldersRunsForUndoAndNothingForRedo) {
  const std::string here = RunId(".", {"--prefix", "x_", "notes.txt"});
  const std::string there = RunId("DCIM", {"--prefix", "y_"});
  ASSERT_NE(here, "");
  ASSERT_NE(there, "");
  EXPECT_EQ(Raw("tesmar --undo "), (Words{here}));
  EXPECT_EQ(Raw("tesmar -n --undo " + here.substr(0, 4)), (Words{here}));
  EXPECT_EQ(Raw("tesmar -C DCIM --undo "), (Words{there}));
  EXPECT_EQ(Raw("tesmar --undo -C DCIM "), (Words{there}));
  EXPECT_EQ(Raw("tesmar --redo "), Words{});
  EXPECT_EQ(Raw("tesmar --history "), Words{});
}

TempDirectory* Completion::zsh_ = nullptr;

void PrintTo(Shell shell, std::ostream* out) { *out << NameOf(shell); }

INSTANTIATE_TEST_SUITE_P(Shells, Completion, ::testing::Values(Shell::Bash, Shell::Zsh, Shell::Fish),
                         [](const auto& shell) { return std::string(NameOf(shell.param)); });

// In bash, a folder comes with its slash and readline adds no space, so
// that the next tab goes into it.
TEST(BashCompletion, FolderKeepsItsSlash) {
  TempDirectory folder;
  folder.MakeDirectory("DCIM");
  folder.WriteFile("DCIM.txt", "file");
  const ProcessResult result =
      RunProcess("/usr/bin/env",
                 {"bash", "--norc", "-c",
                  "source \"$1\"; COMP_WORDS=(tesmar -nC D); COMP_CWORD=2; _tesmar; printf '%s\\n' \"${COMPREPLY[@]}\"",
                  "_", kDist + "/tesmar.bash-completion"},
                 folder.path().string());
  EXPECT_EQ(result.out, "DCIM/\n");
}

// zsh describes each option with its help text from the option table, on
// one line, as zsh reads the completion's own words.
TEST(ZshCompletion, DescribesEveryOptionWithTheHelpOfTheOptionTable) {
  if (!Installed("zsh")) GTEST_SKIP() << "zsh is not installed";
  // A stand-in for _arguments prints each of its words on a line.
  const ProcessResult result = RunProcess(
      "/usr/bin/env", {"zsh", "-f", "-c", "_arguments() { print -rl -- \"$@\" }; source \"$1\"", "_",
                       kDist + "/tesmar.zsh-completion"},
      ".");
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  std::map<std::string, std::string> described;
  for (const std::string& spec : Lines(result.out)) {
    std::size_t at = spec.starts_with("(") ? spec.find(')') + 1 : 0;
    const std::size_t open = spec.find('[', at);
    if (!spec.substr(at).starts_with("-") || open == std::string::npos) continue;
    std::string name = spec.substr(at, open - at);
    while (!name.empty() && (name.back() == '=' || name.back() == '+' || name.back() == '-')) name.pop_back();
    std::string text;
    for (at = open + 1; at < spec.size() && spec[at] != ']'; ++at) {
      if (spec[at] == '\\' && at + 1 < spec.size()) ++at;
      text += spec[at];
    }
    described[name] = text;
  }
  for (const OptionSpec& option : OptionTable()) {
    std::string help(option.help);
    std::replace(help.begin(), help.end(), '\n', ' ');
    EXPECT_EQ(described["--" + std::string(option.longName)], help) << option.longName;
    if (option.shortName != 0) {
      EXPECT_EQ(described[std::string("-") + option.shortName], help) << option.shortName;
    }
  }
}

// fish describes each option with its help text from the option table, on
// one line, as fish reads the completion's words.
TEST(FishCompletion, DescribesEveryOptionWithTheHelpOfTheOptionTable) {
  if (!Installed("fish")) GTEST_SKIP() << "fish is not installed";
  // A stand-in for complete prints its words, each ended by a unit separator.
  const ProcessResult result = RunProcess(
      "/usr/bin/env",
      {"fish", "--no-config", "-c",
       "function complete; printf '%s\\x1f' $argv; printf '\\n'; end; source $argv[1]", kDist + "/tesmar.fish"},
      ".");
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  std::map<std::string, std::string> described;
  for (const std::string& line : Lines(result.out)) {
    std::vector<std::string> words;
    for (std::size_t at = 0, end; (end = line.find('\x1f', at)) != std::string::npos; at = end + 1) {
      words.push_back(line.substr(at, end - at));
    }
    std::string name;
    for (std::size_t i = 0; i + 1 < words.size(); ++i) {
      if (words[i] == "-l") name = "--" + words[i + 1];
      if (words[i] == "-d" && !name.empty()) described[name] = words[i + 1];
    }
  }
  for (const OptionSpec& option : OptionTable()) {
    std::string help(option.help);
    std::replace(help.begin(), help.end(), '\n', ' ');
    EXPECT_EQ(described["--" + std::string(option.longName)], help) << option.longName;
  }
}

// groff writes a hyphen of an option as "\-".
std::string InGroff(std::string_view text) {
  std::string escaped;
  for (char c : text) escaped += c == '-' ? std::string("\\-") : std::string(1, c);
  return escaped;
}

TEST(Manual, NamesEveryOptionAndCaseMode) {
  const std::string manual = ReadFile(kDist + "/tesmar.1.in");
  ASSERT_FALSE(manual.empty());
  // Each option in a line of bold text, whole: --replace is not found in
  // --replace-in-ext.
  const std::vector<std::string> lines = Lines(manual);
  for (const std::string& option : OptionWords()) {
    const std::string wanted = InGroff(option);
    const bool named = std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
      if (!line.starts_with(".B")) return false;
      for (std::size_t at = line.find(wanted); at != std::string::npos; at = line.find(wanted, at + 1)) {
        const std::size_t next = at + wanted.size();
        if (next == line.size() || (std::isalnum(static_cast<unsigned char>(line[next])) == 0 && line[next] != '\\')) {
          return true;
        }
      }
      return false;
    });
    EXPECT_TRUE(named) << option;
  }
  for (const std::string& mode : CaseModeWords()) {
    EXPECT_NE(manual.find(".B " + InGroff(mode) + "\n"), std::string::npos) << mode;
  }
  EXPECT_NE(manual.find(".RI [ ENTRY ]..."), std::string::npos);
}

// 100000 as the manual writes it: 100,000.
std::string WithThousands(std::uint32_t number) {
  std::string digits = std::to_string(number);
  for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return digits;
}

TEST(Manual, GivesThePatternLimitsThatTheMatchingHas) {
  const std::string manual = ReadFile(kDist + "/tesmar.1.in");
  const std::string readme = ReadFile(kDist + "/../README.md");
  for (const std::string& limit :
       {WithThousands(PatternRewriter::kMatchLimit) + " steps",
        WithThousands(PatternRewriter::kDepthLimit) + " levels of nested backtracking",
        WithThousands(PatternRewriter::kCompiledMatchLimit) + " of its own steps"}) {
    EXPECT_NE(manual.find(limit), std::string::npos) << limit;
    EXPECT_NE(readme.find(limit), std::string::npos) << limit;
  }
}

TEST(Manual, SeeAlsoNamesTheToolsAUserReachesForNext) {
  const std::string manual = ReadFile(kDist + "/tesmar.1.in");
  const std::size_t seeAlso = manual.find(".SH SEE ALSO\n");
  ASSERT_NE(seeAlso, std::string::npos);
  const std::string section = manual.substr(seeAlso);
  for (const char* page : {"find (1)", "mmv (1)", "mv (1)", "rename (1)", "xargs (1)", "rename (2)"}) {
    EXPECT_NE(section.find(std::string(".BR ") + page), std::string::npos) << page;
  }
}

// Entries with paths are renamed in their own folders: neither the manual
// nor the help may say that tesmar works in one folder only.
TEST(Manual, NeitherTheManualNorTheHelpSaysOneFolderOnly) {
  const std::string manual = ReadFile(kDist + "/tesmar.1.in");
  const std::string help = UsageText();
  for (const char* words : {"one directory", "never descends", "that one directory"}) {
    EXPECT_EQ(manual.find(words), std::string::npos) << words;
    EXPECT_EQ(help.find(words), std::string::npos) << words;
  }
  EXPECT_NE(manual.find(InGroff("-print0 | tesmar -0 --files-from -")), std::string::npos);
  EXPECT_NE(help.find("-print0 | tesmar -0 --files-from -"), std::string::npos);
  EXPECT_NE(help.find("never walks a tree"), std::string::npos);
}

}  // namespace
}  // namespace tesmar::cli
