#include "recovery.h"

#include <algorithm>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "tesmar/name_encoding.h"

namespace tesmar::cli {
namespace {

// Joined: the first step of an entry of two steps whose last one stands
// for both.
enum class State : std::uint8_t { Made, NotMade, Left, Joined };

struct Decision {
  State state = State::NotMade;
  LeftAloneReason reason = LeftAloneReason::ChangedSinceRun;
};

// The folder's names, listed once when first needed.
class LazyListing {
 public:
  explicit LazyListing(FolderView& view) : view_(view) {}

  bool Available() {
    Load();
    return names_.has_value();
  }
  bool Has(std::string_view name) {
    Load();
    return set_.count(name) != 0;
  }
  const std::vector<std::string>& Names() {
    Load();
    return names_ ? *names_ : empty_;
  }

 private:
  void Load() {
    if (asked_) return;
    asked_ = true;
    names_ = view_.Names();
    if (names_) set_.insert(names_->begin(), names_->end());
  }

  FolderView& view_;
  bool asked_ = false;
  std::optional<std::vector<std::string>> names_;
  std::unordered_set<std::string_view> set_;
  const std::vector<std::string> empty_;
};

std::vector<std::string_view> TemporaryNamesOf(LazyListing& listing, std::string_view oldName) {
  std::vector<std::string_view> found;
  for (const std::string& name : listing.Names()) {
    if (IsTemporaryNameOf(name, oldName)) found.push_back(name);
  }
  return found;
}

// Where each name of the plan is an old name and where a new one.
struct NameRoles {
  std::size_t asOld = kNone;
  std::size_t asNew = kNone;
  static constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
};

using RoleMap = std::unordered_map<std::string_view, NameRoles>;

RoleMap RolesOf(const JournalRenames& renames) {
  RoleMap roles;
  roles.reserve(renames.size() * 2);
  for (std::size_t k = 0; k < renames.size(); ++k) {
    const JournalRename rename = renames[k];
    roles[rename.oldName].asOld = k;
    roles[rename.newName].asNew = k;
  }
  return roles;
}

// Whether a name of the plan is there once the first done renames are made:
// an old name is there until its rename, a new name from its rename on.
bool PresentAfter(const NameRoles& roles, std::size_t done) {
  // There at the start as an old name, unless a rename made it first (the
  // temporary name of an entry of two steps).
  bool present = roles.asOld != NameRoles::kNone && !(roles.asNew < roles.asOld);
  // The two events in the order they happen.
  std::size_t first = roles.asOld;
  std::size_t second = roles.asNew;
  bool firstAdds = false;
  if (second < first) {
    std::swap(first, second);
    firstAdds = true;
  }
  if (first != NameRoles::kNone && done > first) present = firstAdds;
  if (second != NameRoles::kNone && done > second) present = !firstAdds;
  return present;
}

void Decide(std::vector<Decision>& decisions, std::size_t k, State state,
            LeftAloneReason reason = LeftAloneReason::ChangedSinceRun) {
  decisions[k] = Decision{state, reason};
}

// The first step of the entry whose last step is k; k itself elsewhere.
// The entries of two steps of one run do not overlap: ordered by their
// first steps, they are by their last.
std::size_t FirstStepOf(const std::vector<TwoStepRename>& twoSteps, std::size_t k) {
  const auto found = std::lower_bound(twoSteps.begin(), twoSteps.end(), k,
                                      [](const TwoStepRename& steps, std::size_t at) { return steps.last < at; });
  return found != twoSteps.end() && found->last == k ? found->first : k;
}

// An entry of two steps, from inode numbers: under which of its three
// names its number is. Two of them reach it where a rename by link and
// unlink stopped between the two: the name it was leaving goes.
void DecideTwoStepsByInodes(const JournalRenames& renames, const TwoStepRename& steps, FolderView& view,
                            LazyListing& listing, std::optional<std::int64_t> runTime,
                            std::vector<Decision>& decisions, std::vector<Fixup>& fixups, std::size_t& matched,
                            std::size_t& present) {
  const JournalRename first = renames[steps.first];
  const JournalRename last = renames[steps.last];
  const std::uint64_t inode = first.inode;
  const std::string_view names[3] = {first.oldName, first.newName, last.newName};
  bool at[3] = {};
  std::uint64_t links[3] = {};
  bool numberFound = false;
  bool anyPresent = false;
  for (int n = 0; n < 3; ++n) {
    const EntryLook look = view.Look(names[n]);
    links[n] = look.links;
    if (look.presence == EntryLook::Unknown) {
      Decide(decisions, steps.first, State::Left, LeftAloneReason::CannotLook);
      Decide(decisions, steps.last, State::Left, LeftAloneReason::CannotLook);
      return;
    }
    anyPresent = anyPresent || look.presence == EntryLook::Present;
    const bool number = look.presence == EntryLook::Present && look.inode == inode;
    numberFound = numberFound || number;
    at[n] = number && !BornAfterRun(look, runTime);
  }
  matched += numberFound ? 1 : 0;
  present += anyPresent ? 1 : 0;
  const auto decide = [&](State firstState, State lastState) {
    Decide(decisions, steps.first, firstState);
    Decide(decisions, steps.last, lastState);
  };
  // Both names of a step reach the entry as its two links, both listed.
  const auto linked = [&](int from, int to) {
    return links[to] >= 2 && listing.Available() && listing.Has(names[from]) && listing.Has(names[to]);
  };
  const int where = (at[0] ? 1 : 0) | (at[1] ? 2 : 0) | (at[2] ? 4 : 0);
  if ((where == (1 | 2) && !linked(0, 1)) || (where == (2 | 4) && !linked(1, 2))) {
    Decide(decisions, steps.first, State::Left, LeftAloneReason::CannotDecide);
    Decide(decisions, steps.last, State::Left, LeftAloneReason::CannotDecide);
    return;
  }
  switch (where) {
    case 1:
      return decide(State::NotMade, State::NotMade);
    case 2:
      return decide(State::Made, State::NotMade);
    case 4:
      return decide(State::Made, State::Made);
    case 1 | 2:
      fixups.push_back({FixupKind::RemoveOldLink, std::string(names[0]), std::string(names[1]), inode, steps.first});
      return decide(State::Made, State::NotMade);
    case 2 | 4:
      fixups.push_back({FixupKind::RemoveOldLink, std::string(names[1]), std::string(names[2]), inode, steps.last});
      return decide(State::Made, State::Made);
    case 0:
      return decide(State::Left, State::Left);
    default:
      Decide(decisions, steps.first, State::Left, LeftAloneReason::CannotDecide);
      Decide(decisions, steps.last, State::Left, LeftAloneReason::CannotDecide);
  }
}

// From inode numbers. False when they turn out not to tell anything: names
// of the plan are there, but none holds its entry's number.
bool DecideByInodes(const JournalFolder& folder, FolderView& view, LazyListing& listing,
                    std::optional<std::int64_t> runTime, const std::vector<TwoStepRename>& twoSteps,
                    std::vector<Decision>& decisions, std::vector<Fixup>& fixups) {
  const JournalRenames& renames = folder.renames;
  std::size_t matched = 0;
  std::size_t present = 0;
  std::size_t nextTwoSteps = 0;
  for (std::size_t k = 0; k < renames.size(); ++k) {
    if (nextTwoSteps < twoSteps.size() && twoSteps[nextTwoSteps].first == k) {
      DecideTwoStepsByInodes(renames, twoSteps[nextTwoSteps++], view, listing, runTime, decisions, fixups, matched,
                             present);
      continue;
    }
    if (!twoSteps.empty() && FirstStepOf(twoSteps, k) != k) continue;  // decided with its first
    const JournalRename rename = renames[k];
    const EntryLook old = view.Look(rename.oldName);
    const EntryLook now = view.Look(rename.newName);
    if (old.presence == EntryLook::Unknown || now.presence == EntryLook::Unknown) {
      Decide(decisions, k, State::Left, LeftAloneReason::CannotLook);
      continue;
    }
    const bool numberAtOld = old.presence == EntryLook::Present && old.inode == rename.inode;
    const bool numberAtNew = now.presence == EntryLook::Present && now.inode == rename.inode;
    // A number found again tells that the numbers hold, even where the
    // entry under it was made since the run and is not the run's.
    matched += numberAtOld || numberAtNew ? 1 : 0;
    const bool atOld = numberAtOld && !BornAfterRun(old, runTime);
    const bool atNew = numberAtNew && !BornAfterRun(now, runTime);
    present += old.presence == EntryLook::Present || now.presence == EntryLook::Present ? 1 : 0;
    if (atNew && !atOld) {
      Decide(decisions, k, State::Made);
    } else if (atOld && !atNew) {
      Decide(decisions, k, State::NotMade);
    } else if (atOld && atNew) {
      // Both names reach the entry: two links of it, or one entry where the
      // folder ignores letter case. Only the listing tells which.
      if (!listing.Available()) {
        Decide(decisions, k, State::Left, LeftAloneReason::CannotLook);
        continue;
      }
      const bool oldListed = listing.Has(rename.oldName);
      const bool newListed = listing.Has(rename.newName);
      if (oldListed && newListed && now.links >= 2) {
        fixups.push_back(
            {FixupKind::RemoveOldLink, std::string(rename.oldName), std::string(rename.newName), rename.inode, k});
        Decide(decisions, k, State::Made);
      } else if (newListed && !oldListed) {
        Decide(decisions, k, State::Made);
      } else if (oldListed && !newListed) {
        Decide(decisions, k, State::NotMade);
      } else {
        Decide(decisions, k, State::Left, LeftAloneReason::CannotDecide);
      }
    } else {
      // Under neither name: stranded under a temporary name, or gone.
      if (!listing.Available()) {
        Decide(decisions, k, State::Left, LeftAloneReason::CannotLook);
        continue;
      }
      Decide(decisions, k, State::Left, LeftAloneReason::ChangedSinceRun);
      // The run's own two steps go by a temporary name of the old name; an
      // undo of it stopped inside its two steps, by one of the new name. Either
      // way the entry is put under its old name.
      bool found = false;
      for (const std::string_view from : {rename.oldName, rename.newName}) {
        for (const std::string_view temporary : TemporaryNamesOf(listing, from)) {
          const EntryLook stranded = view.Look(temporary);
          if (stranded.presence == EntryLook::Present && stranded.inode == rename.inode &&
              !BornAfterRun(stranded, runTime)) {
            fixups.push_back(
                {FixupKind::ReturnStranded, std::string(temporary), std::string(rename.oldName), rename.inode, k});
            Decide(decisions, k, State::NotMade);
            found = true;
            break;
          }
        }
        if (found) break;
      }
    }
  }
  if (matched == 0 && present > 0) return false;

  // A made rename whose old name another entry holds now stays in the
  // plan: the plan check names it as a conflict, and nothing is renamed,
  // rather than undoing the rest around it.
  return true;
}

// From the names alone and the order of the plan: the renames made are the
// first ones in order, and each count of them leaves its own set of names.
void DecideByNames(const JournalFolder& folder, std::optional<std::size_t> made, LazyListing& listing,
                   std::vector<Decision>& decisions, std::vector<Fixup>& fixups) {
  const JournalRenames& renames = folder.renames;
  const std::size_t n = renames.size();
  if (!listing.Available()) {
    for (std::size_t k = 0; k < n; ++k) Decide(decisions, k, State::Left, LeftAloneReason::CannotLook);
    return;
  }
  // A rename stranded in its two steps counts as not made, its old name as there.
  std::vector<std::string_view> stranded(n);
  std::unordered_set<std::string_view> strandedOld;
  for (std::size_t k = 0; k < n; ++k) {
    const JournalRename rename = renames[k];
    if (listing.Has(rename.oldName) || listing.Has(rename.newName)) continue;
    const std::vector<std::string_view> temporaries = TemporaryNamesOf(listing, rename.oldName);
    if (temporaries.size() == 1) {
      stranded[k] = temporaries.front();
      strandedOld.insert(rename.oldName);
    }
  }
  const auto observed = [&](std::string_view name) { return listing.Has(name) || strandedOld.count(name) != 0; };

  const RoleMap roles = RolesOf(renames);
  std::vector<std::size_t> candidates;
  if (made) {
    candidates.push_back(std::min(*made, n));
  } else {
    // For each count of renames made, how many names disagree with it.
    std::vector<long> step(n + 2, 0);
    for (const auto& [name, role] : roles) {
      const bool there = observed(name);
      std::size_t cuts[4] = {0, role.asOld == NameRoles::kNone ? n + 1 : role.asOld + 1,
                             role.asNew == NameRoles::kNone ? n + 1 : role.asNew + 1, n + 1};
      std::sort(cuts + 1, cuts + 3);
      for (int piece = 0; piece < 3; ++piece) {
        if (cuts[piece] >= cuts[piece + 1] || PresentAfter(role, cuts[piece]) == there) continue;
        step[cuts[piece]] += 1;
        step[cuts[piece + 1]] -= 1;
      }
    }
    long fewest = std::numeric_limits<long>::max();
    long running = 0;
    std::vector<long> disagreeing(n + 1);
    for (std::size_t m = 0; m <= n; ++m) {
      running += step[m];
      disagreeing[m] = running;
      fewest = std::min(fewest, running);
    }
    for (std::size_t m = 0; m <= n; ++m) {
      if (disagreeing[m] == fewest) candidates.push_back(m);
    }
  }

  for (std::size_t k = 0; k < n; ++k) {
    const JournalRename rename = renames[k];
    const bool madeInAll = std::all_of(candidates.begin(), candidates.end(), [&](std::size_t m) { return m > k; });
    const bool madeInNone = std::none_of(candidates.begin(), candidates.end(), [&](std::size_t m) { return m > k; });
    if (!madeInAll && !madeInNone) {
      Decide(decisions, k, State::Left, LeftAloneReason::CannotDecide);
      continue;
    }
    const NameRoles& oldRoles = roles.at(rename.oldName);
    const NameRoles& newRoles = roles.at(rename.newName);
    const bool oldThere = observed(rename.oldName);
    const bool newThere = observed(rename.newName);
    bool agree = true;
    bool match = true;
    for (const std::size_t m : candidates) {
      const bool oldExpected = PresentAfter(oldRoles, m);
      const bool newExpected = PresentAfter(newRoles, m);
      agree = agree && oldExpected == PresentAfter(oldRoles, candidates.front()) &&
              newExpected == PresentAfter(newRoles, candidates.front());
      match = match && oldExpected == oldThere && newExpected == newThere;
    }
    if (!agree || (!match && listing.Has(rename.oldName) && listing.Has(rename.newName))) {
      // Both names there may be a link stopped half-way: without inode
      // numbers nothing tells which name to remove.
      Decide(decisions, k, State::Left, LeftAloneReason::CannotDecide);
    } else if (!match) {
      Decide(decisions, k, State::Left, LeftAloneReason::ChangedSinceRun);
    } else if (madeInAll) {
      Decide(decisions, k, State::Made);
    } else {
      Decide(decisions, k, State::NotMade);
      if (!stranded[k].empty()) {
        fixups.push_back(
            {FixupKind::ReturnStranded, std::string(stranded[k]), std::string(rename.oldName), rename.inode, k, false});
      }
    }
  }
}

// Each entry of two steps decided as one, from its two renames' decisions:
// made both, it is put back by its last (Joined: not by its first); made its
// first only, by its first; a mix that no run leaves is not decided.
void JoinTwoSteps(const std::vector<TwoStepRename>& twoSteps, std::vector<Decision>& decisions) {
  for (const TwoStepRename& steps : twoSteps) {
    Decision& first = decisions[steps.first];
    Decision& last = decisions[steps.last];
    if (first.state == State::Left || last.state == State::Left) {
      const LeftAloneReason reason = first.state == State::Left ? first.reason : last.reason;
      first = Decision{State::Left, reason};
      last = Decision{State::Joined, reason};
    } else if (first.state == State::NotMade && last.state == State::Made) {
      first = Decision{State::Left, LeftAloneReason::CannotDecide};
      last = Decision{State::Joined, LeftAloneReason::CannotDecide};
    } else if (last.state == State::Made) {
      first.state = State::Joined;
    }
  }
}

}  // namespace

std::vector<TwoStepRename> TwoStepRenamesOf(const JournalRenames& renames) {
  // Only a name with the tag of temporary names is looked for further.
  std::unordered_map<std::string_view, std::size_t> madeAt;
  for (std::size_t k = 0; k < renames.size(); ++k) {
    const std::string_view newName = renames[k].newName;
    if (newName.find(kTemporaryTag) != std::string_view::npos) madeAt.emplace(newName, k);
  }
  std::vector<TwoStepRename> twoSteps;
  if (madeAt.empty()) return twoSteps;
  for (std::size_t k = 0; k < renames.size(); ++k) {
    const auto found = madeAt.find(renames[k].oldName);
    if (found != madeAt.end() && found->second < k) twoSteps.push_back({found->second, k});
  }
  std::sort(twoSteps.begin(), twoSteps.end(),
            [](const TwoStepRename& one, const TwoStepRename& other) { return one.first < other.first; });
  return twoSteps;
}

bool InodesUnstable(const JournalFolder& folder, const std::optional<FolderIdentity>& now) {
  if (!now || *now != folder.identity) return true;
  const JournalRenames& renames = folder.renames;
  bool allAlike = true;
  for (const JournalRename rename : renames) {
    if (rename.inode == 0) return true;
    allAlike = allAlike && rename.inode == renames.front().inode;
  }
  return renames.size() > 1 && allAlike;
}

bool BornAfterRun(const EntryLook& look, std::optional<std::int64_t> runTime) {
  return runTime && look.birth && *look.birth > *runTime;
}

RunFolderVerdict JudgeRunFolder(FolderIdentity recorded, FolderIdentity now, std::optional<std::int64_t> birth,
                                std::int64_t runTime) {
  // A folder made after the run began is not the run's, whatever its
  // numbers: ext4 gives a removed folder's inode number to the next one.
  if (birth && *birth > runTime) return RunFolderVerdict::NotFound;
  if (now.device != recorded.device) return RunFolderVerdict::ByPath;
  return now.inode == recorded.inode ? RunFolderVerdict::Same : RunFolderVerdict::NotFound;
}

RecoveryPlan PlanRecovery(const JournalFolder& folder, std::optional<std::size_t> made, FolderView& view,
                          std::optional<std::int64_t> runTime) {
  RecoveryPlan plan;
  const JournalRenames& renames = folder.renames;
  std::vector<Decision> decisions(renames.size());
  LazyListing listing(view);
  plan.twoSteps = TwoStepRenamesOf(renames);
  plan.byNames = InodesUnstable(folder, view.Identity());
  if (!plan.byNames && !DecideByInodes(folder, view, listing, runTime, plan.twoSteps, decisions, plan.fixups)) {
    plan.byNames = true;
    plan.fixups.clear();
  }
  if (plan.byNames) DecideByNames(folder, made, listing, decisions, plan.fixups);
  JoinTwoSteps(plan.twoSteps, decisions);

  // Last made first, so that each old name is free when its turn comes.
  for (std::size_t k = renames.size(); k-- > 0;) {
    if (decisions[k].state == State::Made) plan.reverse.push_back(k);
  }
  std::size_t nextTwoSteps = 0;
  for (std::size_t k = 0; k < renames.size(); ++k) {
    const bool first = nextTwoSteps < plan.twoSteps.size() && plan.twoSteps[nextTwoSteps].first == k;
    const std::size_t last = first ? plan.twoSteps[nextTwoSteps++].last : k;
    if (decisions[k].state == State::Left) {
      plan.leftAlone.push_back(
          {k, std::string(renames[k].oldName), std::string(renames[last].newName), decisions[k].reason});
    }
  }
  // A fix-up of an entry left alone in the end is no fix-up.
  std::erase_if(plan.fixups, [&](const Fixup& fixup) { return decisions[fixup.index].state == State::Left; });
  return plan;
}

RecoveryPlan PlanRecovery(const Journal& journal, std::size_t folder, FolderView& view) {
  std::optional<std::size_t> made;
  if (journal.end) {
    const std::uint64_t first = journal.FirstIndexOf(folder);
    const std::uint64_t count = journal.folders[folder].renameCount;
    made = static_cast<std::size_t>(std::min(journal.end->made - std::min(journal.end->made, first), count));
  }
  return PlanRecovery(journal.folders[folder], made, view, journal.time);
}

std::vector<PlannedRename> TakeReversePlan(const RecoveryPlan& plan, JournalRenames& renames) {
  std::vector<PlannedRename> reverse;
  reverse.reserve(plan.reverse.size());
  // Last made first: each rename taken leaves no later one wanted.
  const bool lastFirst = std::is_sorted(plan.reverse.rbegin(), plan.reverse.rend());
  for (const std::size_t k : plan.reverse) {
    const JournalRename rename = renames[k];
    // The last step of an entry of two steps goes back to where its first began.
    const std::size_t from = FirstStepOf(plan.twoSteps, k);
    reverse.push_back({DecodeName(rename.newName), DecodeName(renames[from].oldName), rename.inode});
    if (lastFirst) renames.Truncate(k);
  }
  renames.clear();
  return reverse;
}

}  // namespace tesmar::cli
