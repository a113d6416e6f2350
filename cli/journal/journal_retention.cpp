#include "journal_retention.h"

#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "journal_index.h"
#include "journal_scan.h"
#include "run_id.h"

namespace tesmar::cli {
namespace {

// A file of a run that stopped before its journal was sealed is left alone
// this long: between its creation and its lock, it is not yet locked.
constexpr std::int64_t kPartialGraceNanoseconds = 60 * kNanosecondsPerSecond;

// A run and the runs that reverse it, and those that reverse them.
struct Family {
  std::vector<std::size_t> members;  // newest first
  bool open = false;        // a member has no end, or is live
  bool latestRun = false;   // a member is a folder's latest run
  bool oldByRules = true;   // every member is past the count and the age
  bool young = false;       // a member is younger than the age
  std::uint64_t bytes = 0;
};

struct Families {
  std::unordered_map<std::size_t, Family> byRoot;
  std::vector<std::size_t> order;  // of family roots, newest first by their newest member
  std::uint64_t total = 0;         // the bytes of every journal
};

// The families of journals, sorted newest first.
Families FamiliesOf(const std::vector<ScannedJournal>& journals, std::int64_t now, const RetentionLimits& limits) {
  const std::size_t count = journals.size();
  std::unordered_map<std::string_view, std::size_t> byId;
  for (std::size_t i = 0; i < count; ++i) byId.emplace(journals[i].journal.id, i);

  // Families: each journal joins the run it reverses.
  std::vector<std::size_t> family(count);
  for (std::size_t i = 0; i < count; ++i) family[i] = i;
  const auto root = [&](std::size_t i) {
    while (family[i] != i) i = family[i] = family[family[i]];
    return i;
  };
  for (std::size_t i = 0; i < count; ++i) {
    const auto reversed = byId.find(journals[i].journal.reverses);
    if (reversed != byId.end()) family[root(i)] = root(reversed->second);
  }
  // The latest run of each folder.
  std::vector<bool> latest(count, false);
  {
    std::unordered_set<std::string> seen;
    for (std::size_t i = 0; i < count; ++i) {
      for (const JournalFolder& folder : journals[i].journal.folders) {
        const std::string key = std::to_string(folder.identity.device) + ":" + std::to_string(folder.identity.inode);
        if (seen.insert(key).second) latest[i] = true;
      }
    }
  }
  const std::int64_t maxAge = std::chrono::duration_cast<std::chrono::nanoseconds>(limits.age).count();
  Families families;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t key = root(i);
    auto [found, made] = families.byRoot.try_emplace(key);
    if (made) families.order.push_back(key);
    Family& f = found->second;
    const ScannedJournal& journal = journals[i];
    f.members.push_back(i);
    f.open = f.open || journal.live || !journal.journal.end;
    f.latestRun = f.latestRun || latest[i];
    const bool young = now - journal.journal.time < maxAge;
    f.young = f.young || young;
    f.oldByRules = f.oldByRules && i >= limits.runs && !young;
    f.bytes += journal.bytes;
    families.total += journal.bytes;
  }
  return families;
}

// Removes a whole family or, where one of its journals cannot be taken,
// none of it; whether any was removed. The ids removed go to result and to
// removed.
bool RemoveFamily(const StateDirectory& state, const std::vector<ScannedJournal>& journals, const Family& f,
                  RetentionResult& result, std::vector<std::string>& removed) {
  const PosixCalls& calls = state.Calls();
  std::vector<int> held;
  bool all = true;
  for (const std::size_t i : f.members) {
    const std::string name = journals[i].journal.id + std::string(kJournalSuffix);
    std::optional<JournalError> foreign;
    const int fd = OpenOwnFile(state, name, foreign);
    struct stat status {};
    // Held while it is removed, so that no run takes it meanwhile; and
    // only as it was when looked at.
    if (fd < 0 || calls.flock(fd, LOCK_EX | LOCK_NB) != 0 || calls.fstat(fd, &status) != 0 ||
        static_cast<std::uint64_t>(status.st_size) != journals[i].bytes) {
      if (fd >= 0) calls.close(fd);
      all = false;
      break;
    }
    held.push_back(fd);
  }
  bool gone = false;
  if (all) {
    for (const std::size_t i : f.members) {
      const std::string& id = journals[i].journal.id;
      const std::string name = id + std::string(kJournalSuffix);
      if (calls.unlinkat(state.Descriptor(), name.c_str(), 0) == 0) {
        result.removed.push_back(id);
        removed.push_back(id);
        gone = true;
      } else if (errno != ENOENT) {
        result.problems.push_back(ErrorOf("cannot remove the old journal '%1': %2", state.PathOf(name), errno));
      }
    }
  }
  for (const int fd : held) calls.close(fd);
  return gone;
}

// Removes the files of runs that stopped before their journal was sealed,
// once they are old enough not to be a run starting now.
void RemoveStalePartials(const StateDirectory& state, std::int64_t now, RetentionResult& result) {
  const PosixCalls& calls = state.Calls();
  const int folderFd = state.Descriptor();
  int error = 0;
  const std::optional<std::vector<std::string>> partials = NamesEndingIn(calls, folderFd, kPartialSuffix, error);
  if (!partials) {
    result.problems.push_back(ErrorOf("cannot list the journal folder '%1': %2", state.Path(), error));
    return;
  }
  for (const std::string& id : *partials) {
    if (!TimeOfId(id)) continue;
    const std::string name = id + std::string(kPartialSuffix);
    std::optional<JournalError> foreign;
    const int fd = OpenOwnFile(state, name, foreign);
    if (fd < 0) continue;
    struct stat status {};
    const bool old = calls.fstat(fd, &status) == 0 &&
                     now - (status.st_mtim.tv_sec * kNanosecondsPerSecond + status.st_mtim.tv_nsec) >
                         kPartialGraceNanoseconds;
    if (old && calls.flock(fd, LOCK_EX | LOCK_NB) == 0) {
      if (calls.unlinkat(folderFd, name.c_str(), 0) == 0) {
        result.removed.push_back(id);
      } else if (errno != ENOENT) {
        result.problems.push_back(ErrorOf("cannot remove the old journal '%1': %2", state.PathOf(name), errno));
      }
    }
    calls.close(fd);
  }
}

}  // namespace

RetentionResult RemoveOldJournals(const StateDirectory& state, std::int64_t now, RetentionLimits limits) {
  RetentionResult result;
  if (!state.Exists()) return result;
  JournalScan scan = ScanJournals(state);
  if (!scan.listed) {
    for (UnreadableJournal& problem : scan.unreadable) result.problems.push_back(std::move(problem.error));
    return result;
  }
  std::vector<ScannedJournal>& journals = scan.journals;
  // Newest first; ids sort by their time.
  std::sort(journals.begin(), journals.end(), [](const ScannedJournal& one, const ScannedJournal& other) {
    return one.journal.id > other.journal.id;
  });
  Families families = FamiliesOf(journals, now, limits);
  std::uint64_t total = families.total;
  std::vector<std::string> removed;
  std::unordered_set<std::size_t> kept(families.order.begin(), families.order.end());
  for (const std::size_t key : families.order) {
    Family& f = families.byRoot[key];
    if (f.oldByRules && !f.open && RemoveFamily(state, journals, f, result, removed)) {
      kept.erase(key);
      total -= f.bytes;
    }
  }
  // Then the size bound, oldest first.
  for (auto key = families.order.rbegin(); key != families.order.rend() && total > limits.bytes; ++key) {
    if (kept.count(*key) == 0) continue;
    Family& f = families.byRoot[*key];
    if (f.open || f.latestRun) continue;
    const std::size_t before = result.removed.size();
    if (!RemoveFamily(state, journals, f, result, removed)) continue;
    kept.erase(*key);
    total -= f.bytes;
    if (f.young) {
      result.removedYoungForSize.insert(result.removedYoungForSize.end(), result.removed.begin() + before,
                                        result.removed.end());
    }
  }
  if (!removed.empty()) UpdateIndex(state, {}, removed);
  RemoveStalePartials(state, now, result);
  return result;
}

}  // namespace tesmar::cli
