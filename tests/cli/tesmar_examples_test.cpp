// Every tesmar example of --help and of the README runs as shown, one after
// another in a scratch folder of camera names, as a user would type them.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "process.h"
#include "temp_directory.h"

namespace {

using tesmar::testing::ProcessResult;
using tesmar::testing::RunProcess;
using tesmar::testing::TempDirectory;

const std::string kTesmar = TESMAR_PROGRAM;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The commands of --help's examples: each line's text before the gap that
// starts its description.
std::vector<std::string> HelpExamples() {
  const ProcessResult help = RunProcess(kTesmar, {"--help"}, ".");
  std::vector<std::string> examples;
  bool inExamples = false;
  for (const std::string& line : Lines(help.out)) {
    if (line == "Examples:") {
      inExamples = true;
    } else if (inExamples && line.empty()) {
      break;
    } else if (inExamples && line.rfind("  tesmar ", 0) == 0) {
      const std::size_t gap = line.find("   ", 2);
      examples.push_back(line.substr(2, gap == std::string::npos ? std::string::npos : gap - 2));
    }
  }
  return examples;
}

// Whether line runs tesmar after setting variables for it, as
// EDITOR='sed -i s/a/b/' tesmar --edit does.
bool SetsVariablesForTesmar(const std::string& line) {
  static const std::regex assignments(R"(^([A-Za-z_][A-Za-z0-9_]*=('[^']*'|"[^"]*"|[^ '"]+) +)+tesmar .*)");
  return std::regex_match(line, assignments);
}

// The README's blocks of shell commands, each a list of the tesmar
// commands in it, pipelines into tesmar too (comments cut off).
std::vector<std::vector<std::string>> ReadmeExamples() {
  std::ifstream file(TESMAR_README);
  std::stringstream text;
  text << file.rdbuf();
  std::vector<std::vector<std::string>> blocks;
  bool inBlock = false;
  for (const std::string& line : Lines(text.str())) {
    if (line.rfind("```sh", 0) == 0) {
      inBlock = true;
      blocks.emplace_back();
    } else if (line.rfind("```", 0) == 0) {
      inBlock = false;
    } else if (inBlock && (line.rfind("tesmar ", 0) == 0 || line.find("| tesmar ") != std::string::npos ||
                           SetsVariablesForTesmar(line))) {
      std::string command = line.substr(0, line.find("  #"));
      while (!command.empty() && command.back() == ' ') command.pop_back();
      blocks.back().push_back(command);
    }
  }
  std::erase_if(blocks, [](const auto& block) { return block.empty(); });
  return blocks;
}

void FillScratchFolder(const TempDirectory& folder) {
  for (const char* name : {"IMG_0001.JPG", "IMG_0002.JPG", "IMG_0010.jpg", "holiday photo.jpg", "Report 2026.PDF",
                           "notes.txt", "été.JPG"}) {
    folder.WriteFile(name, name);
  }
  folder.MakeDirectory("photos");
  folder.WriteFile("photos/IMG_0003.JPG", "3");
}

// Runs commands one after another in one scratch folder, through the shell
// (globs and quotes as typed), with tesmar found on PATH; the editor of
// --edit is the EDITOR that a command sets, never the user's VISUAL.
void RunSession(const std::vector<std::string>& commands) {
  TempDirectory folder;
  FillScratchFolder(folder);
  const std::string path = std::filesystem::path(kTesmar).parent_path().string() + ":/usr/bin:/bin";
  for (const std::string& command : commands) {
    SCOPED_TRACE(command);
    const ProcessResult result = RunProcess("/usr/bin/env", {"PATH=" + path, "VISUAL=", "/bin/sh", "-c", command},
                                            folder.path().string());
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_NE(result.out, "") << "every example says what it did";
  }
}

TEST(TesmarExamples, EveryExampleOfTheHelpRunsAsShown) {
  const std::vector<std::string> examples = HelpExamples();
  ASSERT_FALSE(examples.empty());
  RunSession(examples);
}

TEST(TesmarExamples, EveryExampleOfTheReadmeRunsAsShown) {
  const std::vector<std::vector<std::string>> blocks = ReadmeExamples();
  ASSERT_FALSE(blocks.empty());
  for (const std::vector<std::string>& block : blocks) RunSession(block);
}

// The README's copy of --help is the help itself, line for line.
TEST(TesmarExamples, TheReadmeShowsTheHelpAsTheProgramPrintsIt) {
  std::ifstream file(TESMAR_README);
  std::stringstream text;
  text << file.rdbuf();
  const std::string readme = text.str();
  const std::size_t start = readme.find("```\nUsage: tesmar ");
  ASSERT_NE(start, std::string::npos);
  const std::size_t end = readme.find("\n```\n", start);
  ASSERT_NE(end, std::string::npos);
  const ProcessResult help = RunProcess(kTesmar, {"--help"}, ".");
  EXPECT_EQ(readme.substr(start + 4, end + 1 - (start + 4)), help.out);
}

// The help's pipeline from find renames in every folder of a tree, each
// entry in its own folder.
TEST(TesmarExamples, TheHelpsPipelineFromFindRenamesInEveryFolder) {
  const ProcessResult help = RunProcess(kTesmar, {"--help"}, ".");
  std::string pipeline;
  for (const std::string& line : Lines(help.out)) {
    if (line.starts_with("find ") && line.find("| tesmar ") != std::string::npos) pipeline = line;
  }
  ASSERT_NE(pipeline, "") << help.out;
  TempDirectory folder;
  folder.MakeDirectory("DCIM");
  folder.MakeDirectory("DCIM/100CANON");
  folder.MakeDirectory("OLD.JPG");
  for (const char* name : {"top.JPG", "DCIM/a b.JPG", "DCIM/100CANON/IMG_1.JPG", "DCIM/100CANON/notes.TXT"}) {
    folder.WriteFile(name, name);
  }
  const std::string path = std::filesystem::path(kTesmar).parent_path().string() + ":/usr/bin:/bin";
  const ProcessResult result =
      RunProcess("/usr/bin/env", {"PATH=" + path, "/bin/sh", "-c", pipeline}, folder.path().string());
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  using Snapshot = std::map<std::string, std::string>;
  EXPECT_EQ(folder.Snapshot(), (Snapshot{{"top.jpg", "top.JPG"}, {"DCIM", "/"}, {"OLD.jpg", "/"}}));
  EXPECT_EQ(tesmar::testing::SnapshotOf(folder.path() / "DCIM"), (Snapshot{{"a b.jpg", "DCIM/a b.JPG"}, {"100CANON", "/"}}));
  EXPECT_EQ(tesmar::testing::SnapshotOf(folder.path() / "DCIM" / "100CANON"),
            (Snapshot{{"IMG_1.jpg", "DCIM/100CANON/IMG_1.JPG"}, {"notes.TXT", "DCIM/100CANON/notes.TXT"}}));
}

}  // namespace
