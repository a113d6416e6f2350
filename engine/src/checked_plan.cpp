/*
 * Checks a plan of renames against a folder's names and finds which renames wait on others.
 * CheckPlan runs the plain check first; only when it reports a cycle is the plan checked again
 * with the steps that go round cycles by temporary names. The overload for a split listing checks
 * the staying entries, then adds each name whose matching gave up. RenamesWaitingOn keys the old
 * names as the file system compares them and walks the waits outward from the held renames.
 */
#include "tesmar/checked_plan.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "checked_plan_steps.h"

namespace tesmar {

CheckedPlan CheckPlan(const Listing& entries, std::vector<PlannedRename> plan, FileSystem& fileSystem) {
  CheckedPlan checked = CheckInOrder<NoCycleSteps>(entries, std::move(plan), fileSystem);
  // A plan with a cycle, which is seldom, is checked once more, going round
  // its cycles where the file system gives temporary names.
  if (std::any_of(checked.conflicts.begin(), checked.conflicts.end(),
                  [](const Conflict& conflict) { return conflict.reason == ConflictReason::Cycle; })) {
    // A cycle is a conflict in the plain check, so the whole plan was handed back in given, not
    // put in order.
    return CheckPlanGoingRoundCycles(entries, std::move(checked.given), fileSystem);
  }
  return checked;
}

std::vector<std::size_t> RenamesWaitingOn(const std::vector<PlannedRename>& plan, const std::vector<bool>& held,
                                          FileSystem& fileSystem) {
  const std::size_t count = plan.size();
  const auto oldName = [&](std::size_t i) -> const Name& { return plan[i].oldName; };
  NameKeys oldKeys(count, oldName);
  for (const PlannedRename& rename : plan) oldKeys.Add(fileSystem.KeyUnlikeName(rename.oldName));
  FirstPosition byOldName(oldKeys, count);
  HoldEveryName(byOldName, oldKeys, count);

  // The renames that wait on each, as lists threaded through one array.
  std::vector<Index> firstWaiter(count, kNoIndex);
  std::vector<Index> nextWaiter(count, kNoIndex);
  for (std::size_t j = 0; j < count; ++j) {
    const std::optional<Name> key = fileSystem.KeyUnlikeName(plan[j].newName);
    const Name& newKey = key ? *key : plan[j].newName;
    const std::size_t on = byOldName.Find(newKey, byOldName.HashOf(newKey));
    // No other rename's old name matches, or the rename keeps its own name under another spelling:
    // it waits on none.
    if (on == kNone || on == j) continue;
    nextWaiter[j] = firstWaiter[on];
    firstWaiter[on] = static_cast<Index>(j);
  }

  // Held renames seed the walk but never appear in the result. With held {true} and three renames,
  // 1 onto 0's old name and 2 onto 1's, the result is {1, 2}.
  std::vector<bool> reached(held.begin(), held.end());
  reached.resize(count, false);
  std::vector<Index> pending;
  for (std::size_t i = 0; i < count; ++i) {
    if (reached[i]) pending.push_back(static_cast<Index>(i));
  }
  std::vector<std::size_t> waiting;
  while (!pending.empty()) {
    const Index on = pending.back();
    pending.pop_back();
    for (Index j = firstWaiter[on]; j != kNoIndex; j = nextWaiter[j]) {
      if (reached[j]) continue;
      reached[j] = true;
      waiting.push_back(j);
      pending.push_back(j);
    }
  }
  std::sort(waiting.begin(), waiting.end());
  return waiting;
}

CheckedPlan CheckPlan(SplitListing&& split, FileSystem& fileSystem) {
  CheckedPlan checked = CheckPlan(split.staying, std::move(split.plan), fileSystem);
  if (split.gaveUp.empty()) return checked;
  checked.conflicts.reserve(checked.conflicts.size() + split.gaveUp.size());
  // These names have no new name, so the conflict's new name is left empty.
  for (Text& name : split.gaveUp) checked.conflicts.push_back(Conflict{std::move(name), Text(), ConflictReason::MatchLimit});
  // A plan with a conflict has no order.
  checked.order.clear();
  return checked;
}

}  // namespace tesmar
