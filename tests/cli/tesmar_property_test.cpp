// Random folders of colliding names, renamed by the tesmar process: whatever
// the plan, no entry is lost or moved out, and each ends with exactly its
// planned name, or its old one when the plan was refused. The plan is the
// command line's rules as a model of them here gives it, or, with
// --dialog-rules, the engine's dialog rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <tuple>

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

using Plan = std::vector<std::pair<std::string, std::string>>;  // old name, new name

// The options of one run, as a model of them reads them.
struct ModelOptions {
  std::string prefix;
  std::string find;
  std::string replacement;
  std::string caseMode = "none";
  bool replaceInExtension = false;
  std::string extensionFilter;  // lower case, full stop included; empty: every extension
  bool hidden = false;          // --hidden
};

std::string ReplacedAll(const std::string& text, const std::string& find, const std::string& replacement) {
  if (find.empty()) return text;
  std::string out;
  std::size_t copied = 0;
  for (std::size_t at = text.find(find); at != std::string::npos; at = text.find(find, copied)) {
    out += text.substr(copied, at - copied) + replacement;
    copied = at + find.size();
  }
  return out + text.substr(copied);
}

std::string InCase(std::string text, bool upper) {
  for (char& c : text) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// The command line's rules over every entry of a folder, for ASCII names:
// the new name, or nothing when the entry keeps its name.
std::optional<std::string> CommandLineNewName(const std::string& name, const ModelOptions& options) {
  if (name == "." || name == "..") return std::nullopt;
  if (!options.hidden && name.front() == '.') return std::nullopt;
  std::string base = name;
  std::string extension;
  const std::size_t dot = name.rfind('.');
  if (dot != std::string::npos && name.find_first_not_of('.') < dot) {
    base = name.substr(0, dot);
    extension = name.substr(dot);
  }
  if (!options.extensionFilter.empty() && InCase(extension, false) != options.extensionFilter) return std::nullopt;
  std::string composed = options.prefix + ReplacedAll(base, options.find, options.replacement);
  if (options.replaceInExtension) extension = ReplacedAll(extension, options.find, options.replacement);
  const std::string& mode = options.caseMode;
  if (mode != "none") extension = InCase(extension, mode.starts_with("upper"));
  if (mode.ends_with("-name")) composed = InCase(composed, mode == "upper-name");
  if (composed.empty() || composed + extension == name) return std::nullopt;
  return composed + extension;
}

Plan CommandLinePlan(const std::vector<std::string>& names, const ModelOptions& options) {
  Plan plan;
  for (const std::string& name : names) {
    if (const std::optional<std::string> newName = CommandLineNewName(name, options)) plan.emplace_back(name, *newName);
  }
  return plan;
}

// The dialog's rules, as the engine has them by default.
Plan DialogPlan(const std::vector<std::string>& names, const ModelOptions& model) {
  RenameOptions options;
  options.prefix = DecodeName(model.prefix);
  options.findText = DecodeName(model.find);
  options.replacementText = DecodeName(model.replacement);
  options.caseMode = model.caseMode == "lower-ext"    ? CaseMode::LowerExtension
                     : model.caseMode == "upper-ext"  ? CaseMode::UpperExtension
                     : model.caseMode == "lower-name" ? CaseMode::LowerName
                     : model.caseMode == "upper-name" ? CaseMode::UpperName
                                                      : CaseMode::NoCaseChange;
  options.replaceInExtension = model.replaceInExtension;
  options.extensionFilter = DecodeName(model.extensionFilter);
  Listing listing;
  for (const std::string& name : names) listing.push_back(DecodeName(name));
  Plan plan;
  for (const PlannedRename& rename : PlanRenames(listing, u"tesmar", options)) {
    plan.emplace_back(*EncodeName(rename.oldName.ToText()), *EncodeName(rename.newName.ToText()));
  }
  return plan;
}

// Whether some order of the renames finds each new name free at its turn,
// found by trying: rename whatever can go until nothing can.
bool CanBeApplied(const std::vector<std::string>& names, const Plan& plan) {
  std::set<std::string> held(names.begin(), names.end());
  Plan left = plan;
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
  // Short names, names without an extension, hidden names, names with white
  // space at an end and names whose full stops all lead: where the two rule
  // sets part.
  const std::vector<std::string> bases = {"a", "b", "A", "B", "x_a", "x_x_a", "X_a", "ab", "ba", "aa", "x_b", "a a",
                                          ".a", ".", "a ", " a", "x_.a"};
  const std::vector<std::string> extensions = {".txt", ".TXT", ".Txt", ".md", ""};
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
      if (name == "." || std::find(names.begin(), names.end(), name) != names.end()) continue;
      names.push_back(name);
      std::ofstream(folder / name, std::ios::binary) << "seed " << seed << " entry " << i;
    }
    const Snapshot before = SnapshotOf(folder);

    ModelOptions options;
    std::vector<std::string> arguments;
    options.prefix = Pick(random, prefixes);
    std::tie(options.find, options.replacement) = Pick(random, replacements);
    options.caseMode = Pick(random, caseModes);
    arguments = {"--prefix", options.prefix, "--find", options.find, "--replace", options.replacement,
                 "--case", options.caseMode};
    if (random() % 2 == 0) {
      arguments.push_back("--replace-in-ext");
      options.replaceInExtension = true;
    }
    if (random() % 4 == 0) {
      arguments.insert(arguments.end(), {"--ext", ".TXT"});
      options.extensionFilter = ".txt";
    }
    const bool dialogRules = random() % 3 == 0;
    if (dialogRules) {
      arguments.push_back("--dialog-rules");
    } else if (random() % 2 == 0) {
      arguments.push_back("--hidden");
      options.hidden = true;
    }
    SCOPED_TRACE(dialogRules ? "the dialog's rules" : options.hidden ? "--hidden" : "the command line's rules");

    const Plan plan = dialogRules ? DialogPlan(names, options) : CommandLinePlan(names, options);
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
      for (const auto& [oldName, newName] : plan) expected.erase(oldName);
      for (const auto& [oldName, newName] : plan) expected[newName] = before.at(oldName);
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
