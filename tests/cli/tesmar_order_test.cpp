// The order of a run's lines and records, run as a process on real
// temporary folders whose listing order is not the names' natural order.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "process.h"
#include "temp_directory.h"
#include "tesmar_process.h"

namespace {

using tesmar::testing::ProcessResult;
using tesmar::testing::RunProcess;
using tesmar::testing::TempDirectory;
using tesmar::testing::Tesmar;

// "IMG_1.JPG" ... "IMG_40.JPG", in the natural order of their numbers.
std::vector<std::string> NumberedNames(const std::string& stem, const std::string& extension) {
  std::vector<std::string> names;
  for (int i = 1; i <= 40; ++i) names.push_back(stem + std::to_string(i) + extension);
  return names;
}

// Makes the files, the names ordered by code units (IMG_10 before IMG_2),
// and checks that the folder lists them in another order than natural,
// else the test would show nothing.
void MakeFiles(const TempDirectory& folder, const std::vector<std::string>& naturalOrder) {
  std::vector<std::string> made = naturalOrder;
  std::sort(made.begin(), made.end());
  for (const std::string& name : made) folder.WriteFile(name, name);
  std::vector<std::string> listed;
  for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
    const std::string name = entry.path().filename().string();
    if (std::find(naturalOrder.begin(), naturalOrder.end(), name) != naturalOrder.end()) listed.push_back(name);
  }
  ASSERT_EQ(listed.size(), naturalOrder.size());
  ASSERT_NE(listed, naturalOrder) << "the folder lists its names in natural order already";
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The old names of the lines of text that match pattern (its group 1).
std::vector<std::string> NamesIn(const std::string& text, const std::string& pattern) {
  const std::regex line(pattern);
  std::vector<std::string> names;
  for (const std::string& one : Lines(text)) {
    std::smatch found;
    if (std::regex_match(one, found, line)) names.push_back(found[1]);
  }
  return names;
}

// The "old" of each JSON record of status, in the order they came.
std::vector<std::string> OldNamesOfRecords(const std::string& out, const std::string& status) {
  std::vector<std::string> names;
  for (const std::string& line : Lines(out)) {
    const nlohmann::json record = nlohmann::json::parse(line);
    if (record.at("status") == status) names.push_back(record.at("old"));
  }
  return names;
}

TEST(TesmarOrder, RenameAndPreviewLinesAndRecordsFollowTheNaturalOrderOfTheOldNames) {
  struct Case {
    std::vector<std::string> arguments;
    std::string status;  // of the JSON records; empty for lines
    std::string line;    // the pattern of a line, the old name its group
  };
  const std::vector<Case> cases = {
      {{"--prefix", "x_"}, "", "renamed  (.*) -> x_.*"},
      {{"-n", "--prefix", "x_"}, "", "would rename  (.*) -> x_.*"},
      {{"--json", "--prefix", "x_"}, "renamed", ""},
      {{"--json", "-n", "--prefix", "x_"}, "planned", ""},
  };
  const std::vector<std::string> names = NumberedNames("IMG_", ".JPG");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.front());
    const TempDirectory folder;
    ASSERT_NO_FATAL_FAILURE(MakeFiles(folder, names));
    const ProcessResult result = Tesmar(folder, c.arguments);
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    const std::vector<std::string> shown =
        c.status.empty() ? NamesIn(result.out, c.line) : OldNamesOfRecords(result.out, c.status);
    EXPECT_EQ(shown, names);
  }
}

TEST(TesmarOrder, ARenameThatWaitsForAnotherComesAfterItAndTheRestStayInNaturalOrder) {
  // a.txt takes x_a.txt, which is renamed to x_x_a.txt first; b.txt takes
  // x_b.txt after x_b.txt becomes x_x_b.txt, which waits on x_x_b.txt.
  std::vector<std::string> names = NumberedNames("IMG_", ".JPG");
  for (const char* name : {"a.txt", "b.txt", "x_a.txt", "x_b.txt", "x_x_b.txt"}) names.push_back(name);
  std::vector<std::string> natural = names;
  std::sort(natural.begin(), natural.end(), [](const std::string& one, const std::string& other) {
    const bool oneNumbered = one.rfind("IMG_", 0) == 0;
    const bool otherNumbered = other.rfind("IMG_", 0) == 0;
    if (oneNumbered && otherNumbered) return std::stoi(one.substr(4)) < std::stoi(other.substr(4));
    return one < other;  // "IMG_" sorts before the lower-case names
  });
  const TempDirectory folder;
  ASSERT_NO_FATAL_FAILURE(MakeFiles(folder, natural));

  const ProcessResult result = Tesmar(folder, {"--prefix", "x_"});
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  std::vector<std::string> expected;
  for (const std::string& name : NumberedNames("IMG_", ".JPG")) expected.push_back(name);
  for (const char* name : {"x_a.txt", "a.txt", "x_x_b.txt", "x_b.txt", "b.txt"}) expected.push_back(name);
  EXPECT_EQ(NamesIn(result.out, "renamed  (.*) -> .*"), expected);
  EXPECT_EQ(result.err, "");

  // The journal keeps each entry beside its own name: the undo finds every
  // one and gives it back its name.
  const ProcessResult undo = Tesmar(folder, {"--undo"});
  EXPECT_EQ(undo.exitStatus, 0) << undo.err;
  EXPECT_EQ(undo.err, "");
  std::map<std::string, std::string> before;
  for (const std::string& name : names) before[name] = name;
  EXPECT_EQ(folder.Snapshot(), before);
}

TEST(TesmarOrder, ConflictsAreListedInTheNaturalOrderOfTheOldNames) {
  // IMG_n.JPG and img_n.JPG would each become img_n.jpg.
  std::vector<std::string> names = NumberedNames("IMG_", ".JPG");
  for (const std::string& name : NumberedNames("img_", ".JPG")) names.push_back(name);
  const TempDirectory folder;
  ASSERT_NO_FATAL_FAILURE(MakeFiles(folder, names));

  const ProcessResult lines = Tesmar(folder, {"--case", "lower-name"});
  EXPECT_EQ(lines.exitStatus, 4);
  EXPECT_EQ(NamesIn(lines.err, "tesmar: '([^']*)' -> .*"), names) << lines.err;

  const ProcessResult records = Tesmar(folder, {"--json", "--case", "lower-name"});
  EXPECT_EQ(records.exitStatus, 4);
  EXPECT_EQ(OldNamesOfRecords(records.out, "conflict"), names);
}

TEST(TesmarOrder, VerboseLinesOfNamesKeptFollowTheNaturalOrder) {
  const std::vector<std::string> names = NumberedNames("IMG_", ".JPG");
  const TempDirectory folder;
  ASSERT_NO_FATAL_FAILURE(MakeFiles(folder, names));
  folder.WriteFile("photo.png", "p");

  const ProcessResult result = Tesmar(folder, {"-v", "--ext", ".png", "--prefix", "x_"});
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(NamesIn(result.err, "tesmar: left '([^']*)' as it is: .*"), names) << result.err;
}

TEST(TesmarOrder, OperandsInSeveralFoldersGoFolderByFolderEachInNaturalOrder) {
  const std::vector<std::string> names = NumberedNames("IMG_", ".JPG");
  const TempDirectory folder;
  for (const char* sub : {"b", "a"}) {
    folder.MakeDirectory(sub);
    std::vector<std::string> made = names;
    std::sort(made.begin(), made.end());
    for (const std::string& name : made) folder.WriteFile(std::string(sub) + "/" + name, name);
    std::vector<std::string> listed;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path() / sub)) {
      listed.push_back(entry.path().filename().string());
    }
    ASSERT_NE(listed, names) << "the folder lists its names in natural order already";
  }
  // The operands of the two folders interleaved, each folder's in reverse.
  std::vector<std::string> arguments = {"--prefix", "x_"};
  for (auto name = names.rbegin(); name != names.rend(); ++name) {
    arguments.push_back("b/" + *name);
    arguments.push_back("a/" + *name);
  }
  const ProcessResult result = Tesmar(folder, arguments);
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  std::vector<std::string> expected;
  for (const char* sub : {"b/", "a/"}) {
    for (const std::string& name : names) expected.push_back(sub + name);
  }
  EXPECT_EQ(NamesIn(result.out, "renamed  (.*) -> .*"), expected);
}

}  // namespace
