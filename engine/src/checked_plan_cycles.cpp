// The plan check that goes round cycles by temporary names: apart from the
// plain check, so that the code every run goes through is made as if this
// did not exist.
#include <algorithm>
#include <string>
#include <unordered_set>
#include <utility>

#include "checked_plan_steps.h"

namespace tesmar {
namespace {

// A cycle of waits, as OrderByWaits puts it in order: its renames lie at
// positions start to start + length - 1 of the order, each waiting on the
// one before it, and the first on the last (head), where the walk that
// found the cycle came in.
struct FoundCycle {
  Index start;
  Index length;
  Index head;  // the rename, by its position in the plan
};

// The cycles that OrderByWaits marked, by their start. Looked for only
// where one was marked: the plain run has none.
std::vector<FoundCycle> FindCycles(const std::vector<Index>& order, const std::vector<Index>& waitsFor,
                                   const Reasons& reason) {
  const std::size_t count = waitsFor.size();
  std::vector<Index> positionOf(count, kNoIndex);
  for (std::size_t k = 0; k < order.size(); ++k) positionOf[order[k]] = static_cast<Index>(k);
  std::vector<bool> seen(count, false);
  std::vector<FoundCycle> cycles;
  for (std::size_t i = 0; i < count; ++i) {
    if (reason[i] != ConflictReason::Cycle || seen[i]) continue;
    // Each member waits on the next one round the cycle.
    Index start = positionOf[i];
    Index length = 0;
    Index member = static_cast<Index>(i);
    do {
      seen[member] = true;
      start = std::min(start, positionOf[member]);
      ++length;
      member = waitsFor[member];
    } while (member != i);
    cycles.push_back(FoundCycle{start, length, order[start + length - 1]});
  }
  std::sort(cycles.begin(), cycles.end(),
            [](const FoundCycle& one, const FoundCycle& other) { return one.start < other.start; });
  return cycles;
}

// A temporary name for the head of each cycle, which no name of the plan
// is or gets, nor another cycle's; a cycle that gets one is no conflict.
// The names are looked at only here, where a cycle is found: the plain run
// has none. Gives back the names by cycle, empty where none was found.
template <typename HeldKeys, typename NewKeys>
std::vector<Name> NameTemporaries(const std::vector<FoundCycle>& cycles, const std::vector<Index>& order,
                                  const std::vector<PlannedRename>& plan, FileSystem& fileSystem,
                                  const HeldKeys& heldKeys, std::size_t held, const NewKeys& newKeys,
                                  const std::vector<std::uint8_t>& newState, Reasons& reason) {
  std::vector<Name> temporaries(cycles.size());
  std::unordered_set<std::string> taken;
  for (std::size_t p = 0; p < held; ++p) taken.insert(heldKeys[p].KeyText());
  for (std::size_t i = 0; i < plan.size(); ++i) {
    if (newState[i] != kNoKey) taken.insert(newKeys[i].KeyText());
  }
  // A few tries a cycle: a random name is taken only by chance.
  constexpr int kTries = 8;
  for (std::size_t c = 0; c < cycles.size(); ++c) {
    const FoundCycle& cycle = cycles[c];
    for (int attempt = 0; attempt < kTries && temporaries[c].empty(); ++attempt) {
      std::optional<Name> candidate = fileSystem.TemporaryNameFor(plan[cycle.head].oldName);
      if (!candidate) return temporaries;
      if (!IsAcceptableEntryName(fileSystem, *candidate)) continue;
      FileSystem::NewNameFacts facts = fileSystem.FactsOfNewName(*candidate);
      if (facts.problem || !taken.insert((facts.key ? *facts.key : *candidate).KeyText()).second) continue;
      temporaries[c] = std::move(*candidate);
    }
    if (temporaries[c].empty()) continue;
    for (std::size_t k = cycle.start; k < cycle.start + cycle.length; ++k) {
      if (reason[order[k]] == ConflictReason::Cycle) reason[order[k]].reset();
    }
  }
  return temporaries;
}

// The plan in order becomes the steps: before each cycle, its head moves to
// its temporary name, and then goes on from there at its own turn.
std::vector<TwoSteps> SpliceTemporarySteps(std::vector<PlannedRename>& plan, const std::vector<FoundCycle>& cycles,
                                           std::vector<Name>& temporaries) {
  std::vector<TwoSteps> twoSteps;
  twoSteps.reserve(cycles.size());
  std::vector<PlannedRename> steps;
  steps.reserve(plan.size() + cycles.size());
  std::size_t next = 0;
  for (std::size_t k = 0; k < plan.size(); ++k) {
    if (next < cycles.size() && cycles[next].start == k) {
      PlannedRename& head = plan[k + cycles[next].length - 1];
      twoSteps.push_back(TwoSteps{steps.size(), steps.size() + cycles[next].length});
      steps.push_back(PlannedRename{head.oldName, temporaries[next], head.entryId});
      head.oldName = std::move(temporaries[next]);
      ++next;
    }
    steps.push_back(std::move(plan[k]));
  }
  plan = std::move(steps);
  return twoSteps;
}

// Going round each cycle: its head and temporary name.
struct CycleSteps {
  std::vector<FoundCycle> cycles;
  std::vector<Name> temporaries;

  template <typename HeldKeys, typename NewKeys>
  void Find(const std::vector<Index>& order, const std::vector<Index>& waitsFor,
            const std::vector<PlannedRename>& plan, FileSystem& fileSystem, const HeldKeys& heldKeys,
            std::size_t held, const NewKeys& newKeys, const std::vector<std::uint8_t>& newState, Reasons& reason) {
    cycles = FindCycles(order, waitsFor, reason);
    temporaries = NameTemporaries(cycles, order, plan, fileSystem, heldKeys, held, newKeys, newState, reason);
  }

  void Splice(std::vector<PlannedRename>& plan, std::vector<TwoSteps>& twoSteps) {
    if (!cycles.empty()) twoSteps = SpliceTemporarySteps(plan, cycles, temporaries);
  }
};

}  // namespace

CheckedPlan CheckPlanGoingRoundCycles(const Listing& entries, std::vector<PlannedRename> plan,
                                      FileSystem& fileSystem) {
  return CheckInOrder<CycleSteps>(entries, std::move(plan), fileSystem);
}

}  // namespace tesmar
