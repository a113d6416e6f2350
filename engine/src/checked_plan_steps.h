// The steps of the plan check, shared by its two sources: the plain check
// (checked_plan.cpp) and the one that goes round cycles
// (checked_plan_cycles.cpp). Everything here is internal to each source
// that includes it, so that the plain check is compiled as if it were
// alone: the cycles' code takes nothing from the code every run goes
// through.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "tesmar/checked_plan.h"

namespace tesmar {

// The check that goes round the cycles of plan by temporary names, where
// the file system gives them: for a plan that the plain check found a
// cycle in.
CheckedPlan CheckPlanGoingRoundCycles(const Listing& entries, std::vector<PlannedRename> plan,
                                      FileSystem& fileSystem);

namespace {

constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

// Positions within one check; FirstPosition already limits a check to fewer
// names than this type holds.
using Index = std::uint32_t;
constexpr Index kNoIndex = std::numeric_limits<Index>::max();

using Hash = std::uint32_t;

// The keys of a list of names, by position. A key equal to its name (every
// name where names compare as texts, every ASCII name on POSIX) is the name
// itself, found by nameAt; only the other keys are stored, with the place
// of each. A folder of 100,000 entries would otherwise hold a key for each.
template <typename NameAt>
class NameKeys {
 public:
  NameKeys(std::size_t count, NameAt nameAt) : count_(count), nameAt_(nameAt) {}

  // The key of the name at the next position: nullopt where it is the name.
  void Add(std::optional<Name>&& key) {
    if (key) {
      if (unlikeAt_.empty()) unlikeAt_.assign(count_, kNoIndex);
      unlikeAt_[added_] = static_cast<Index>(unlike_.size());
      unlike_.push_back(std::move(*key));
    }
    ++added_;
  }

  // Valid until the next Add.
  const Name& operator[](std::size_t position) const {
    if (unlikeAt_.empty() || unlikeAt_[position] == kNoIndex) return nameAt_(position);
    return unlike_[unlikeAt_[position]];
  }

 private:
  std::size_t count_;
  NameAt nameAt_;
  std::size_t added_ = 0;
  std::vector<Name> unlike_;
  std::vector<Index> unlikeAt_;  // into unlike_, by position; empty while there is none
};

// The first position of each key among the positions added: an open
// addressing table of positions, one word a slot instead of a node a key.
// Beside each slot lies a byte of its key's hash, so that a probe reads a
// name only when that byte agrees: the names lie all over memory.
template <typename Keys>
class FirstPosition {
 public:
  // Twice as many slots as keys, so that probes stay short: a folder's table
  // costs ten bytes a name.
  FirstPosition(const Keys& keys, std::size_t count)
      : keys_(keys), positions_(2 * count + 2, kFree), tags_(positions_.size()) {
    // Far more names than any folder holds; the slot of a hash is then
    // reckoned without overflow.
    if (count >= kMostNames) throw std::length_error("too many names for one check");
  }

  // The bytes that equal names share, eight at a time, multiplied and
  // folded: names are short, and a general-purpose byte hash costs more
  // than the rest of a name's check. 32 bits: the slot and the tag.
  static Hash HashOf(const Name& name) {
    constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;
    const std::string_view key = name.HashedBytes();
    std::uint64_t hash = key.size() * kMultiplier;
    std::size_t i = 0;
    for (; i + 8 <= key.size(); i += 8) {
      std::uint64_t word = 0;
      std::memcpy(&word, key.data() + i, sizeof word);
      hash = (hash ^ word) * kMultiplier;
      hash ^= hash >> 29;
    }
    std::uint64_t rest = 0;
    if (i < key.size() && key.size() >= 8) {
      // The last eight bytes, overlapping the word before: no loop for the
      // bytes left over.
      std::memcpy(&rest, key.data() + key.size() - 8, sizeof rest);
    } else {
      for (; i < key.size(); ++i) rest = (rest << 8) | static_cast<unsigned char>(key[i]);
    }
    hash = (hash ^ rest) * kMultiplier;
    return static_cast<Hash>(hash ^ (hash >> 32));
  }

  // Asks for the slot of a hash ahead of its use: the probes of a large
  // table miss the cache nearly every time, and so overlap.
  void Prefetch(Hash hash) const {
#if defined(__GNUC__)
    __builtin_prefetch(&positions_[SlotIndex(hash)]);
    __builtin_prefetch(&tags_[SlotIndex(hash)]);
#else
    (void)hash;
#endif
  }

  // The position already held for the key at position, or position itself,
  // which is then held. hash: HashOf that key.
  std::size_t Insert(std::size_t position, Hash hash) {
    const std::size_t at = SlotOf(keys_[position], hash);
    if (positions_[at] == kFree) {
      positions_[at] = static_cast<std::uint32_t>(position);
      tags_[at] = TagOf(hash);
    }
    return positions_[at];
  }

  // The position held for key, or kNone.
  std::size_t Find(const Name& key, Hash hash) {
    const std::size_t at = SlotOf(key, hash);
    return positions_[at] == kFree ? kNone : positions_[at];
  }

 private:
  static constexpr std::uint32_t kFree = std::numeric_limits<std::uint32_t>::max();
  static constexpr std::size_t kMostNames = std::size_t{1} << 30;

  // The low byte of the hash: the slot comes from its high bits.
  static std::uint8_t TagOf(Hash hash) { return static_cast<std::uint8_t>(hash); }

  // A table of any size, not only a power of two: the hash is scaled to
  // the table instead of masked.
  std::size_t SlotIndex(Hash hash) const {
    return static_cast<std::size_t>((static_cast<std::uint64_t>(hash) * positions_.size()) >> 32);
  }

  // The slot of key: the one holding it, or the free one where it goes.
  std::size_t SlotOf(const Name& key, Hash hash) const {
    const std::uint8_t tag = TagOf(hash);
    std::size_t at = SlotIndex(hash);
    while (positions_[at] != kFree && (tags_[at] != tag || keys_[positions_[at]] != key)) {
      if (++at == positions_.size()) at = 0;
    }
    return at;
  }

  const Keys& keys_;
  std::vector<std::uint32_t> positions_;
  std::vector<std::uint8_t> tags_;
};

// What a rename's new name is to the tables, a byte each: read in every
// loop. A new name that cannot name an entry has no key.
enum NewNameState : std::uint8_t { kChanges, kUnchanged, kNoKey };

using Reasons = std::vector<std::optional<ConflictReason>>;

// The key of each new name, or why it cannot be one; a new name that the
// file system takes for the old one is no change.
template <typename HeldKeys, typename NewKeys>
void TakeNewNames(const std::vector<PlannedRename>& plan, FileSystem& fileSystem, const HeldKeys& heldKeys,
                  NewKeys& newKeys, Reasons& reason, std::vector<std::uint8_t>& newState) {
  for (std::size_t i = 0; i < plan.size(); ++i) {
    const PlannedRename& rename = plan[i];
    if (!IsAcceptableEntryName(fileSystem, rename.newName)) {
      reason[i] = ConflictReason::NotAName;
      newKeys.Add(std::nullopt);
      newState[i] = kNoKey;
    } else if (FileSystem::NewNameFacts facts = fileSystem.FactsOfNewName(rename.newName);
               facts.problem) {
      reason[i] = *facts.problem == NameProblem::TooLong ? ConflictReason::TooLong
                                                         : ConflictReason::NotEncodable;
      newKeys.Add(std::nullopt);
      newState[i] = kNoKey;
    } else {
      newKeys.Add(std::move(facts.key));
      // Two texts can spell one name (escaped bytes that form UTF-8): such a
      // rename changes nothing, unless the file system shows the new
      // spelling for the same entry (a change of letter case alone).
      if (newKeys[i] == heldKeys[i] && !fileSystem.IsSameEntry(rename.oldName, rename.newName)) {
        newState[i] = kUnchanged;
      }
    }
  }
}

// Two renames onto one name. A new key is hashed for each table, not
// kept: hashing a name costs less than a word a name held meanwhile.
template <typename NewKeys>
void MarkSameNewNames(const NewKeys& newKeys, std::size_t count, const std::vector<std::uint8_t>& newState,
                      Reasons& reason) {
  FirstPosition firstOnto(newKeys, count);
  for (std::size_t i = 0; i < count; ++i) {
    if (reason[i] || newState[i] == kUnchanged) continue;
    const std::size_t first = firstOnto.Insert(i, firstOnto.HashOf(newKeys[i]));
    if (first != i) {
      reason[i] = ConflictReason::SameNewName;
      if (!reason[first]) reason[first] = ConflictReason::SameNewName;
    }
  }
}

// Every held name into holder, in position order.
template <typename HeldKeys>
void HoldEveryName(FirstPosition<HeldKeys>& holder, const HeldKeys& heldKeys, std::size_t held) {
  // Each slot is asked for this many names ahead of its use; the hashes
  // between wait in a ring.
  constexpr std::size_t kAhead = 16;
  std::array<Hash, kAhead> ahead{};
  for (std::size_t p = 0; p < std::min(kAhead, held); ++p) {
    ahead[p] = holder.HashOf(heldKeys[p]);
    holder.Prefetch(ahead[p]);
  }
  for (std::size_t p = 0; p < held; ++p) {
    const Hash hash = ahead[p % kAhead];
    if (p + kAhead < held) {
      ahead[p % kAhead] = holder.HashOf(heldKeys[p + kAhead]);
      holder.Prefetch(ahead[p % kAhead]);
    }
    holder.Insert(p, hash);
  }
}

// For each rename, the one rename that frees its new name (kNoIndex:
// none needs to); a new name held by an entry that stays is taken. The
// table of held names is made once the one of new names is gone, and goes
// before the chains are walked: no two tables take memory at once.
template <typename HeldKeys, typename NewKeys>
std::vector<Index> FindWaits(const std::vector<PlannedRename>& plan, FileSystem& fileSystem,
                             const HeldKeys& heldKeys, std::size_t held, const NewKeys& newKeys,
                             const std::vector<std::uint8_t>& newState, Reasons& reason) {
  const std::size_t count = plan.size();
  std::vector<Index> waitsFor(count, kNoIndex);
  FirstPosition holder(heldKeys, held);
  HoldEveryName(holder, heldKeys, held);
  for (std::size_t i = 0; i < count; ++i) {
    if (newState[i] != kChanges) continue;
    const std::size_t taken = holder.Find(newKeys[i], holder.HashOf(newKeys[i]));
    if (taken == kNone) continue;
    // A rename that changes nothing leaves its entry holding the name.
    const bool renamedAway = taken < count && newState[taken] != kUnchanged;
    if (taken == i) continue;  // the entry itself under another spelling
    if (!renamedAway) {
      if (!fileSystem.IsSameEntry(plan[i].oldName, plan[i].newName)) {
        reason[i] = ConflictReason::NameTaken;
      }
      continue;
    }
    // One file under the old and the new name, as a rename by link and
    // unlink leaves it when stopped between the two: renaming both names
    // on would keep the file twice.
    if (fileSystem.AreLinksOfOneFile(plan[i].oldName, plan[taken].oldName)) {
      reason[i] = ConflictReason::LinkedNames;
      continue;
    }
    waitsFor[i] = static_cast<Index>(taken);
  }
  return waitsFor;
}

// The waits form chains, and cycles where no order helps. Walking each
// chain once gives both: a chain's far end is renamed first. Returns the
// renames that change something in that order; pathPosition is left as
// scratch of the plan's length.
std::vector<Index> OrderByWaits(const std::vector<Index>& waitsFor, const std::vector<std::uint8_t>& newState,
                                std::vector<Index>& pathPosition, Reasons& reason) {
  const std::size_t count = waitsFor.size();
  enum : std::uint8_t { kUnseen, kOnPath, kDone };
  std::vector<std::uint8_t> state(count, kUnseen);
  pathPosition.assign(count, 0);
  std::vector<Index> path;
  std::vector<Index> order;
  order.reserve(count);
  for (std::size_t start = 0; start < count; ++start) {
    if (state[start] != kUnseen || newState[start] == kUnchanged) continue;
    path.clear();
    Index at = static_cast<Index>(start);
    while (at != kNoIndex && state[at] == kUnseen) {
      state[at] = kOnPath;
      pathPosition[at] = static_cast<Index>(path.size());
      path.push_back(at);
      at = waitsFor[at];
    }
    if (at != kNoIndex && state[at] == kOnPath) {
      for (std::size_t k = pathPosition[at]; k < path.size(); ++k) {
        if (!reason[path[k]]) reason[path[k]] = ConflictReason::Cycle;
      }
    }
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
      state[*it] = kDone;
      order.push_back(*it);
    }
  }
  return order;
}

// The plan itself becomes the order: each rename is swapped into its
// place, and the renames left out go. where and holds are scratch of the
// plan's length.
void PutInOrder(std::vector<PlannedRename>& plan, const std::vector<Index>& order, std::vector<Index>& where,
                std::vector<Index>& holds) {
  const std::size_t count = plan.size();
  where.resize(count);  // rename -> its place now
  holds.resize(count);  // place -> the rename there
  for (std::size_t i = 0; i < count; ++i) where[i] = holds[i] = static_cast<Index>(i);
  for (std::size_t k = 0; k < order.size(); ++k) {
    const Index wanted = order[k];
    const Index from = where[wanted];
    if (from == k) continue;
    std::swap(plan[k], plan[from]);
    const Index displaced = holds[k];
    holds[from] = displaced;
    where[displaced] = from;
    holds[k] = wanted;
    where[wanted] = static_cast<Index>(k);
  }
  plan.erase(plan.begin() + static_cast<std::ptrdiff_t>(order.size()), plan.end());
}

// What the plain check does with cycles: nothing.
struct NoCycleSteps {
  template <typename... Found>
  void Find(const Found&...) {}
  void Splice(std::vector<PlannedRename>&, std::vector<TwoSteps>&) {}
};

// The check itself. Cycles is what it does with the cycles found: nothing
// (NoCycleSteps: a cycle is a conflict), or going round each by a temporary
// name (checked_plan_cycles.cpp).
// Never made inline where it is called, so that its steps are made inline
// in it as one function, whichever source calls it.
#if defined(__GNUC__)
#define TESMAR_CHECK_APART __attribute__((noinline))
#else
#define TESMAR_CHECK_APART
#endif

template <typename Cycles>
TESMAR_CHECK_APART CheckedPlan CheckInOrder(const Listing& entries, std::vector<PlannedRename> plan, FileSystem& fileSystem) {
  const std::size_t count = plan.size();
  CheckedPlan checked;

  // Every name that the folder holds, as the file system compares names:
  // first the old names of the renames (position i is rename i), then the
  // listed entries. An entry that is also a rename's old name is found at
  // the rename's position, which comes first.
  const std::size_t held = count + entries.size();
  const auto heldName = [&](std::size_t p) -> const Name& { return p < count ? plan[p].oldName : entries[p - count]; };
  NameKeys heldKeys(held, heldName);
  for (const PlannedRename& rename : plan) heldKeys.Add(fileSystem.KeyUnlikeName(rename.oldName));
  for (const Name& name : entries) heldKeys.Add(fileSystem.KeyUnlikeName(name));
  const auto newName = [&](std::size_t i) -> const Name& { return plan[i].newName; };
  NameKeys newKeys(count, newName);
  Reasons reason(count);
  std::vector<std::uint8_t> newState(count, kChanges);

  TakeNewNames(plan, fileSystem, heldKeys, newKeys, reason, newState);
  MarkSameNewNames(newKeys, count, newState, reason);
  std::vector<Index> waitsFor = FindWaits(plan, fileSystem, heldKeys, held, newKeys, newState, reason);
  std::vector<Index> pathPosition;
  const std::vector<Index> order = OrderByWaits(waitsFor, newState, pathPosition, reason);
  Cycles cycles;
  cycles.Find(order, waitsFor, plan, fileSystem, heldKeys, held, newKeys, newState, reason);

  for (std::size_t i = 0; i < count; ++i) {
    if (reason[i]) {
      checked.conflicts.push_back(Conflict{plan[i].oldName.ToText(), plan[i].newName.ToText(), *reason[i]});
    }
  }
  if (checked.conflicts.empty()) {
    // Last, as the keys above may be views of these names.
    PutInOrder(plan, order, waitsFor, pathPosition);
    cycles.Splice(plan, checked.twoSteps);
    checked.order = std::move(plan);
  } else {
    checked.given = std::move(plan);
  }
  return checked;
}

}  // namespace
}  // namespace tesmar
