// Getting past the conflicts of a plan instead of refusing it: the entries
// in conflict are left alone, or their new names are numbered apart.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "tesmar/batch_rename.h"
#include "tesmar/checked_plan.h"
#include "tesmar/file_system.h"

namespace tesmar::cli {

// What a run does with the entries that would share a new name or take
// one that an entry keeps.
enum class OnConflict : std::uint8_t {
  Refuse,  // nothing is renamed
  Skip,    // they, and every rename that waits on one of them, are left alone
  Unique,  // the second and later of them get _2, _3, ... before the extension
};

// The values of --on-conflict, by position.
inline constexpr std::array<std::string_view, 3> kOnConflictNames = {"refuse", "skip", "unique"};
std::optional<OnConflict> OnConflictFromName(std::string_view name);

// An entry got past its conflict.
struct SettledConflict {
  Conflict conflict;  // the new name it was to get, and why it could not
  // 0: the entry keeps its name; else the number put before the extension
  // of conflict.newName to give numberedName.
  unsigned number = 0;
  Text numberedName;
};

struct SettledPlan {
  // Conflicts left here refuse the plan, as CheckPlan's do.
  CheckedPlan checked;
  // In the order of the plan; none once the plan is refused.
  std::vector<SettledConflict> settled;
};

// The only conflicts that Skip and Unique get past; every other one still
// refuses the plan.
bool IsSettleable(ConflictReason reason);

// CheckPlan over split, and then, where every conflict can be got past as
// onConflict says, the settled plan checked again: nothing is replaced.
// A number goes before the extension as rules split the new name.
SettledPlan CheckAndSettle(SplitListing&& split, FileSystem& fileSystem, OnConflict onConflict,
                           NameRuleSet rules);

// name with "_" and number before its extension, as rules split it, or at
// its end without one.
Text NumberedName(TextView name, unsigned number, NameRuleSet rules);

}  // namespace tesmar::cli
