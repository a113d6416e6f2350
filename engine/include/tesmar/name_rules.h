// The rules that turn one entry's name into its new name.
#pragma once

#include <array>
#include <optional>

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

struct RenameOptions {
  Text prefix;
  Text suffix;
  Text findText;
  Text replacementText;
  Text extensionFilter;  // full stop included, lower case; empty: every extension
  CaseMode caseMode = CaseMode::NoCaseChange;
  bool replaceInExtension = false;
};

// The value whose list text equals text; NoCaseChange when none does.
CaseMode CaseModeFromText(TextView text);

struct SplitName {
  Text baseName;   // before the last full stop, trimmed
  Text extension;  // from the last full stop on, or the whole name without one
};

SplitName SplitEntryName(TextView name);

// The new name of an entry, or nullopt when the entry keeps its name.
// ownName is the final component of the running program's path.
std::optional<Text> ComputeNewName(TextView name, TextView ownName, const RenameOptions& options);

}  // namespace tesmar
