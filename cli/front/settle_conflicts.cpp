#include "settle_conflicts.h"

#include <algorithm>
#include <string>
#include <unordered_set>
#include <utility>

#include "numbering.h"
#include "tesmar/name_rules.h"

namespace tesmar::cli {
namespace {

// A rename of the plan in a conflict that can be got past.
struct Clash {
  std::size_t position;
  ConflictReason reason;
};

// The clashes among the conflicts of a check over plan, or nullopt where
// one conflict still refuses the plan. A cycle (the check goes round one by
// a temporary name where the file system gives it one) is let through:
// leaving out or numbering the others may break it, and the check that
// follows tells.
std::optional<std::vector<Clash>> ClashesOf(const std::vector<Conflict>& conflicts,
                                            const std::vector<PlannedRename>& plan) {
  // The conflicts come in the plan's order, each under its rename's old name.
  std::vector<Clash> clashes;
  std::size_t next = 0;
  for (std::size_t i = 0; i < plan.size() && next < conflicts.size(); ++i) {
    if (!(plan[i].oldName == conflicts[next].oldName)) continue;
    const ConflictReason reason = conflicts[next++].reason;
    if (IsSettleable(reason)) {
      clashes.push_back(Clash{i, reason});
    } else if (reason != ConflictReason::Cycle) {
      return std::nullopt;
    }
  }
  if (next != conflicts.size() || clashes.empty()) return std::nullopt;
  return clashes;
}

// The clashes, and every rename that waits on one of them, leave the plan
// and keep their names.
SettledPlan LeaveAlone(Listing&& staying, std::vector<PlannedRename>&& plan, const std::vector<Clash>& clashes,
                       FileSystem& fileSystem) {
  std::vector<std::optional<ConflictReason>> why(plan.size());
  std::vector<bool> left(plan.size(), false);
  for (const Clash& clash : clashes) {
    left[clash.position] = true;
    why[clash.position] = clash.reason;
  }
  // Their new names stay taken by the entries left alone.
  for (const std::size_t waiting : RenamesWaitingOn(plan, left, fileSystem)) {
    left[waiting] = true;
    why[waiting] = ConflictReason::NameTaken;
  }
  SettledPlan settled;
  std::vector<PlannedRename> renamed;
  renamed.reserve(plan.size());
  for (std::size_t i = 0; i < plan.size(); ++i) {
    if (!left[i]) {
      renamed.push_back(std::move(plan[i]));
      continue;
    }
    settled.settled.push_back(SettledConflict{Conflict{plan[i].oldName.ToText(), plan[i].newName.ToText(), *why[i]}, 0, {}});
    staying.push_back(std::move(plan[i].oldName));
  }
  settled.checked = CheckPlan(staying, std::move(renamed), fileSystem);
  return settled;
}

// A name as the file system tells names apart, for a set of them.
std::string KeyText(FileSystem& fileSystem, const Name& name) {
  return fileSystem.NameKey(name).KeyText();
}

// The clashes onto one name lie together, each such run in the natural
// order of the old names.
void SortByNewName(std::vector<Clash>& clashes, const std::vector<PlannedRename>& plan, FileSystem& fileSystem,
                   std::vector<std::string>& newKeys) {
  struct Sorted {
    Clash clash;
    std::string newKey;
    Text oldName;
  };
  std::vector<Sorted> sorted;
  sorted.reserve(clashes.size());
  for (const Clash& clash : clashes) {
    sorted.push_back(Sorted{clash, KeyText(fileSystem, plan[clash.position].newName),
                            plan[clash.position].oldName.ToText()});
  }
  std::sort(sorted.begin(), sorted.end(), [](const Sorted& one, const Sorted& other) {
    if (one.newKey != other.newKey) return one.newKey < other.newKey;
    // Total: two old names of one folder are never equal.
    return CompareNatural(one.oldName, other.oldName) < 0;
  });
  newKeys.clear();
  for (std::size_t k = 0; k < sorted.size(); ++k) {
    clashes[k] = sorted[k].clash;
    newKeys.push_back(std::move(sorted[k].newKey));
  }
}

// The first numbered name from number on that no entry has or gets, taken
// into taken; or the first that cannot be a name here, which the check
// then refuses. Gives back the number used.
unsigned FreeNumber(TextView newName, unsigned number, NameRuleSet rules, FileSystem& fileSystem,
                    std::unordered_set<std::string>& taken, Text& numbered) {
  for (;; ++number) {
    numbered = NumberedName(newName, number, rules);
    const Name candidate(numbered);
    const FileSystem::NewNameFacts facts = fileSystem.FactsOfNewName(candidate);
    if (facts.problem) return number;
    if (taken.insert(KeyText(fileSystem, facts.key ? *facts.key : candidate)).second) return number;
  }
}

// The second and later clashes onto one name, and every clash onto a name
// that an entry keeps, get the first free numbered names.
SettledPlan NumberApart(Listing&& staying, std::vector<PlannedRename>&& plan, std::vector<Clash> clashes,
                        NameRuleSet rules, FileSystem& fileSystem) {
  std::unordered_set<std::string> taken;
  for (const Name& name : staying) taken.insert(KeyText(fileSystem, name));
  for (const PlannedRename& rename : plan) {
    taken.insert(KeyText(fileSystem, rename.oldName));
    taken.insert(KeyText(fileSystem, rename.newName));
  }
  std::vector<std::string> newKeys;
  SortByNewName(clashes, plan, fileSystem, newKeys);

  std::vector<std::pair<std::size_t, SettledConflict>> byPosition;
  for (std::size_t begin = 0, end = 0; begin < clashes.size(); begin = end) {
    bool kept = false;  // an entry keeps the name: every clash onto it is numbered
    for (end = begin; end < clashes.size() && newKeys[end] == newKeys[begin]; ++end) {
      kept = kept || clashes[end].reason == ConflictReason::NameTaken;
    }
    unsigned number = 2;
    for (std::size_t k = kept ? begin : begin + 1; k < end; ++k) {
      PlannedRename& rename = plan[clashes[k].position];
      const Text newName = rename.newName.ToText();
      SettledConflict numbered{Conflict{rename.oldName.ToText(), newName, clashes[k].reason}, 0, {}};
      number = FreeNumber(newName, number, rules, fileSystem, taken, numbered.numberedName);
      numbered.number = number++;
      rename.newName = Name(numbered.numberedName);
      byPosition.emplace_back(clashes[k].position, std::move(numbered));
    }
  }
  std::sort(byPosition.begin(), byPosition.end(),
            [](const auto& one, const auto& other) { return one.first < other.first; });
  SettledPlan settled;
  for (auto& [position, numbered] : byPosition) settled.settled.push_back(std::move(numbered));
  settled.checked = CheckPlan(staying, std::move(plan), fileSystem);
  return settled;
}

}  // namespace

std::optional<OnConflict> OnConflictFromName(std::string_view name) {
  for (std::size_t i = 0; i < kOnConflictNames.size(); ++i) {
    if (name == kOnConflictNames[i]) return static_cast<OnConflict>(i);
  }
  return std::nullopt;
}

bool IsSettleable(ConflictReason reason) {
  return reason == ConflictReason::SameNewName || reason == ConflictReason::NameTaken;
}

SettledPlan CheckAndSettle(SplitListing&& split, FileSystem& fileSystem, OnConflict onConflict,
                           NameRuleSet rules) {
  SettledPlan settled;
  // A name that the steps gave up on refuses the plan whatever is asked.
  if (onConflict == OnConflict::Refuse || !split.gaveUp.empty()) {
    settled.checked = CheckPlan(std::move(split), fileSystem);
    return settled;
  }
  settled.checked = CheckPlan(split.staying, std::move(split.plan), fileSystem);
  if (settled.checked.conflicts.empty()) return settled;
  std::vector<PlannedRename> plan = std::move(settled.checked.given);
  std::optional<std::vector<Clash>> clashes = ClashesOf(settled.checked.conflicts, plan);
  if (!clashes) {
    settled.checked.given = std::move(plan);
    return settled;
  }
  settled = onConflict == OnConflict::Skip
                ? LeaveAlone(std::move(split.staying), std::move(plan), *clashes, fileSystem)
                : NumberApart(std::move(split.staying), std::move(plan), std::move(*clashes), rules, fileSystem);
  // What still conflicts refuses the plan, and nothing of it is got past.
  if (!settled.checked.conflicts.empty()) settled.settled.clear();
  return settled;
}

Text NumberedName(TextView name, unsigned number, NameRuleSet rules) {
  // The extension is the end of the name under either rules; the dialog's
  // gives the whole name where there is no full stop.
  const SplitName split = SplitEntryName(name, rules);
  const std::size_t extensionAt =
      split.extension.starts_with(u'.') ? name.size() - split.extension.size() : name.size();
  Text numbered(name.substr(0, extensionAt));
  numbered += u'_';
  for (const char digit : std::to_string(number)) numbered += static_cast<char16_t>(digit);
  numbered += name.substr(extensionAt);
  return numbered;
}

}  // namespace tesmar::cli
