// The rules that turn one entry's name into its new name.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "tesmar/name_steps.h"
#include "tesmar/text_rules.h"

namespace tesmar {

// The case change applied last. The order is the order of the case-change
// list; each position always holds the same value.
enum class CaseMode {
  NoCaseChange = 0,
  LowerExtension = 1,
  UpperExtension = 2,
  LowerName = 3,
  UpperName = 4,
};

inline constexpr std::size_t kCaseModeCount = 5;

// The list texts, by position; the dialog fills its list from this table.
inline constexpr std::array<std::u16string_view, kCaseModeCount> kCaseModeTexts = {
    u"没有其他操作", u"扩展名变小写", u"扩展名变大写", u"文件名变小写", u"文件名变大写",
};

// Which rules split a name and say which names reach the options at all.
enum class NameRuleSet : std::uint8_t {
  // The dialog's: the base name is trimmed, a name of kLongestSkippedName
  // units or fewer is skipped, and a name needs a base name and a full stop.
  Dialog,
  // The command line's: nothing is trimmed, any name but "." and ".." is
  // taken, and a name without an extension is all base name.
  CommandLine,
};

// The values of the rules, as a user gives them.
struct NameRules {
  Text prefix;
  Text suffix;
  Text findText;
  Text replacementText;
  Text extensionFilter;  // full stop included, lower case; empty: every extension
  CaseMode caseMode = CaseMode::NoCaseChange;
  bool replaceInExtension = false;
  NameRuleSet ruleSet = NameRuleSet::Dialog;
  // CommandLine only: a name that starts with a full stop keeps its name.
  bool leaveHidden = false;
};

// The rules with the steps that carry them out.
struct RenameOptions : NameRules {
  // Null: the rules' own steps, exactly as the rules read. Not owned.
  NameSteps* steps = nullptr;
};

// The value whose list text equals text; NoCaseChange when none does.
CaseMode CaseModeFromText(TextView text);

struct SplitName {
  Text baseName;
  Text extension;
};

// The dialog's split: the base name is what stands before the last full
// stop, trimmed; the extension the last full stop and what follows, or the
// whole name without a full stop (whose base name is then empty).
SplitName SplitEntryName(TextView name);

// The split of the given rules. CommandLine: the extension is the last
// full stop and what follows, unless only full stops stand before it; a
// name without one is all base name. Nothing is trimmed.
SplitName SplitEntryName(TextView name, NameRuleSet rules);

// Under the dialog's rules, names of this many code units or fewer never
// reach the rules: a run skips them.
inline constexpr std::size_t kLongestSkippedName = 2;

// Whether a run skips a name of this many units before the rules: only
// the dialog's rules skip short names.
inline bool SkipsAsShort(std::size_t units, const RenameOptions& options) {
  return options.ruleSet == NameRuleSet::Dialog && units <= kLongestSkippedName;
}

// Whether a listed entry gets a new name computed at all: not skipped as
// short (SkipsAsShort), not "." or "..", not the own file, not a hidden
// entry left alone, with a base name, and through the extension filter.
// Every other entry keeps its name whatever the options.
bool QualifiesForNewName(TextView name, TextView ownName, const RenameOptions& options);

// What the rules make of entry name: NewName with the new name in newName,
// whose memory is reused from call to call, or why the entry keeps its name
// (newName is then unspecified). name is no view of newName. Never
// TooShort: skipping short names is the run's (SkipsAsShort).
NameOutcome ComputeNewNameOutcome(TextView name, TextView ownName, const RenameOptions& options, Text& newName);

// The new name of an entry, or nullopt when the entry keeps its name.
// ownName is the final component of the running program's path.
std::optional<Text> ComputeNewName(TextView name, TextView ownName, const RenameOptions& options);

// The same into newName, whose memory is reused from call to call: false
// when the entry keeps its name (newName is then unspecified). name is no
// view of newName.
bool ComputeNewNameInto(TextView name, TextView ownName, const RenameOptions& options, Text& newName);

}  // namespace tesmar
