#include "tesmar/checked_plan.h"

#include <cstdint>
#include <limits>
#include <string_view>
#include <unordered_map>

namespace tesmar {
namespace {

constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

using KeyIndex = std::unordered_map<std::u16string_view, std::size_t>;

}  // namespace

CheckedPlan CheckPlan(const std::vector<Text>& entries, const std::vector<PlannedRename>& plan,
                      FileSystem& fileSystem, const Text& directory) {
  const std::size_t count = plan.size();
  CheckedPlan checked;

  // Which listed entry holds each name, as the file system compares names.
  std::vector<Text> entryKeys;
  entryKeys.reserve(entries.size());
  for (const Text& name : entries) entryKeys.push_back(fileSystem.NameKey(name));
  KeyIndex holder;
  holder.reserve(entries.size());
  for (std::size_t e = 0; e < entries.size(); ++e) holder.emplace(entryKeys[e], e);

  // The rename, if any, that takes each listed entry away.
  std::vector<std::size_t> renameOf(entries.size(), kNone);
  std::vector<Text> oldKeys(count);
  std::vector<Text> newKeys(count);
  std::vector<std::optional<ConflictReason>> reason(count);
  std::vector<bool> unchanged(count, false);

  for (std::size_t i = 0; i < count; ++i) {
    const PlannedRename& rename = plan[i];
    oldKeys[i] = fileSystem.NameKey(rename.oldName);
    if (!IsAcceptableEntryName(fileSystem, rename.newName)) {
      reason[i] = ConflictReason::NotAName;
    } else if (const std::optional<NameProblem> problem =
                   fileSystem.NameProblemOf(directory, rename.newName)) {
      reason[i] = *problem == NameProblem::TooLong ? ConflictReason::TooLong
                                                   : ConflictReason::NotEncodable;
    } else {
      newKeys[i] = fileSystem.NameKey(rename.newName);
      // Two texts can spell one name (escaped bytes that form UTF-8): such a
      // rename changes nothing, unless the file system shows the new
      // spelling for the same entry (a change of letter case alone).
      unchanged[i] = newKeys[i] == oldKeys[i] &&
                     !fileSystem.IsSameEntry(directory, rename.oldName, rename.newName);
    }
    const auto listed = holder.find(oldKeys[i]);
    if (listed != holder.end() && !unchanged[i]) renameOf[listed->second] = i;
  }

  // Two renames onto one name.
  KeyIndex firstOnto;
  firstOnto.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    if (reason[i] || unchanged[i]) continue;
    const auto [first, inserted] = firstOnto.emplace(newKeys[i], i);
    if (!inserted) {
      reason[i] = ConflictReason::SameNewName;
      if (!reason[first->second]) reason[first->second] = ConflictReason::SameNewName;
    }
  }

  // Each rename waits for at most the one rename that frees its new name.
  std::vector<std::size_t> waitsFor(count, kNone);
  for (std::size_t i = 0; i < count; ++i) {
    if (newKeys[i].empty() || unchanged[i]) continue;
    const auto taken = holder.find(newKeys[i]);
    if (taken == holder.end()) continue;
    const std::size_t other = renameOf[taken->second];
    if (other == i) continue;  // the entry itself under another spelling
    if (other == kNone) {
      if (!fileSystem.IsSameEntry(directory, plan[i].oldName, plan[i].newName)) {
        reason[i] = ConflictReason::NameTaken;
      }
      continue;
    }
    waitsFor[i] = other;
  }

  // The waits form chains, and cycles where no order helps. Walking each
  // chain once gives both: a chain's far end is renamed first.
  enum : std::uint8_t { kUnseen, kOnPath, kDone };
  std::vector<std::uint8_t> state(count, kUnseen);
  std::vector<std::size_t> pathPosition(count, 0);
  std::vector<std::size_t> path;
  checked.order.reserve(count);
  for (std::size_t start = 0; start < count; ++start) {
    if (state[start] != kUnseen || unchanged[start]) continue;
    path.clear();
    std::size_t at = start;
    while (at != kNone && state[at] == kUnseen) {
      state[at] = kOnPath;
      pathPosition[at] = path.size();
      path.push_back(at);
      at = waitsFor[at];
    }
    if (at != kNone && state[at] == kOnPath) {
      for (std::size_t k = pathPosition[at]; k < path.size(); ++k) {
        if (!reason[path[k]]) reason[path[k]] = ConflictReason::Cycle;
      }
    }
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
      state[*it] = kDone;
      checked.order.push_back(plan[*it]);
    }
  }

  for (std::size_t i = 0; i < count; ++i) {
    if (reason[i]) checked.conflicts.push_back(Conflict{plan[i].oldName, plan[i].newName, *reason[i]});
  }
  if (!checked.conflicts.empty()) checked.order.clear();
  return checked;
}

}  // namespace tesmar
