// Random folders of colliding names, renamed by the tesmar process: whatever
// the plan, no entry is lost or moved out, and each ends with exactly its
// planned name, or its old one when the plan was refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>

#include "process.h"
#include "tesmar/batch_rename.h"
#include "tesmar/name_encoding.h"
#include "temp_directory.h"

namespace tesmar {
namespace {

using testing::ProcessResult;
using testing::RunProcess;
using testing::SnapshotOf;
using testing::TempDirectory;
using Snapshot = std::map<std::string, std::string>;

const std::string kTesmar = TESMAR_PROGRAM;

std::multiset<std::string> Values(const Snapshot& snapshot) {
  std::multiset<std::string> values;
  for (const auto& [name, contents] : snapshot) values.insert(contents);
  return values;
}

template <typename T>
const T& Pick(std::mt19937& random, const std::vector<T>& from) {
  return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(random)];
}

// Whether some order of the renames finds each new name free at its turn,
// found by trying: rename whatever can go until nothing can.
bool CanBeApplied(const std::vector<std::string>& names, const std::vector<PlannedRename>& plan) {
  std::set<std::string> held(names.begin(), names.end());
  std::vector<std::pair<std::string, std::string>> left;
  for (const PlannedRename& rename : plan) left.emplace_back(*EncodeName(rename.oldName.ToText()), *EncodeName(rename.newName.ToText()));
  bool progress = true;
  while (!left.empty() && progress) {
    progress = false;
    for (auto it = left.begin(); it != left.end();) {
      if (held.count(it->second) == 0) {
        held.erase(it->first);
        held.insert(it->second);
        it = left.erase(it);
        progress = true;
      } else {
        ++it;
      }
    }
  }
  return left.empty();
}

TEST(TesmarProperty, RandomCollidingFoldersLoseNothing) {
  const std::vector<std::string> bases = {"a", "b", "A", "B", "x_a", "x_x_a", "X_a", "ab", "ba", "aa", "x_b", "a a"};
  const std::vector<std::string> extensions = {".txt", ".TXT", ".Txt", ".md"};
  // Values are taken as typed: " " finds the space of "a a", "a " puts one.
  const std::vector<std::string> prefixes = {"", "x_", "X_", "a", "a "};
  const std::vector<std::pair<std::string, std::string>> replacements = {
      {"", ""}, {"a", "b"}, {"b", "a"}, {"x_", ""}, {"a", "x_a"}, {" ", ""}, {"a", "a "}};
  const std::vector<std::string> caseModes = {"none", "lower-ext", "upper-ext", "lower-name", "upper-name"};
  int refused = 0;
  int applied = 0;
  for (unsigned seed = 1; seed <= 200; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    TempDirectory root;
    root.WriteFile("outside.txt", "outside");
    const std::filesystem::path folder = root.path() / "work";
    std::filesystem::create_directory(folder);

    std::vector<std::string> names;
    const int count = std::uniform_int_distribution<int>(2, 9)(random);
    for (int i = 0; i < count; ++i) {
      const std::string name = Pick(random, bases) + Pick(random, extensions);
      if (std::find(names.begin(), names.end(), name) != names.end()) continue;
      names.push_back(name);
      std::ofstream(folder / name, std::ios::binary) << "seed " << seed << " entry " << i;
    }
    const Snapshot before = SnapshotOf(folder);

    RenameOptions options;
    std::vector<std::string> arguments;
    const std::string prefix = Pick(random, prefixes);
    const auto& [find, replacement] = Pick(random, replacements);
    const std::size_t caseMode = std::uniform_int_distribution<std::size_t>(0, caseModes.size() - 1)(random);
    arguments = {"--prefix", prefix, "--find", find, "--replace", replacement, "--case", caseModes[caseMode]};
    options.prefix = DecodeName(prefix);
    options.findText = DecodeName(find);
    options.replacementText = DecodeName(replacement);
    options.caseMode = static_cast<CaseMode>(caseMode);
    if (random() % 2 == 0) {
      arguments.push_back("--replace-in-ext");
      options.replaceInExtension = true;
    }
    if (random() % 4 == 0) {
      arguments.insert(arguments.end(), {"--ext", ".TXT"});
      options.extensionFilter = u".txt";
    }

    Listing listing;
    for (const std::string& name : names) listing.push_back(DecodeName(name));
    const std::vector<PlannedRename> plan = PlanRenames(listing, u"tesmar", options);
    const bool possible = CanBeApplied(names, plan);

    const ProcessResult dry = RunProcess(kTesmar, [&] {
      auto withDryRun = arguments;
      withDryRun.push_back("--dry-run");
      return withDryRun;
    }(), folder.string());
    EXPECT_EQ(dry.exitStatus, possible ? 0 : 4) << dry.err;
    EXPECT_EQ(SnapshotOf(folder), before);

    const ProcessResult run = RunProcess(kTesmar, arguments, folder.string());
    const Snapshot after = SnapshotOf(folder);
    EXPECT_EQ(Values(after), Values(before));
    EXPECT_EQ(SnapshotOf(root.path()), (Snapshot{{"outside.txt", "outside"}, {"work", "/"}}));
    if (possible) {
      ++applied;
      EXPECT_EQ(run.exitStatus, 0) << run.err;
      Snapshot expected = before;
      for (const PlannedRename& rename : plan) {
        expected.erase(*EncodeName(rename.oldName.ToText()));
      }
      for (const PlannedRename& rename : plan) {
        expected[*EncodeName(rename.newName.ToText())] = before.at(*EncodeName(rename.oldName.ToText()));
      }
      EXPECT_EQ(after, expected);
      EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'),
                plan.empty() ? 1 : static_cast<long>(plan.size()));
    } else {
      ++refused;
      EXPECT_EQ(run.exitStatus, 4);
      EXPECT_EQ(run.out, "");
      EXPECT_NE(run.err.find("; nothing was renamed\n"), std::string::npos);
      EXPECT_EQ(after, before);
    }
  }
  // The names are drawn to collide often, and to be free often.
  EXPECT_GT(refused, 5);
  EXPECT_GT(applied, 5);
}

}  // namespace
}  // namespace tesmar
