#include "journal_history.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <unordered_map>

#include "format.h"
#include "journal_scan.h"
#include "language.h"
#include "run_id.h"
#include "shown.h"

namespace tesmar::cli {

namespace {

// The runs of one folder among the journals scanned.
History HistoryOf(const StateDirectory& state, const JournalScan& scan, FolderIdentity identity,
                  std::string_view folderPath) {
  History history;
  history.unreadable = scan.unreadable;
  history.foreign = scan.foreign;
  for (const ScannedJournal& scanned : scan.journals) {
    const auto& folders = scanned.journal.folders;
    const bool byIdentity = std::any_of(folders.begin(), folders.end(),
                                        [&](const JournalFolder& folder) { return folder.identity == identity; });
    // By path only where the device is another one (a file system mounted
    // again, whose numbers change): on the same device another inode is
    // another folder, made where the run's folder was.
    const bool byPath = !byIdentity && !folderPath.empty() &&
                        std::any_of(folders.begin(), folders.end(), [&](const JournalFolder& folder) {
                          return folder.path == folderPath && folder.identity.device != identity.device;
                        });
    if (!byIdentity && !byPath) continue;
    const std::string name = scanned.journal.id + std::string(kJournalSuffix);
    Journal journal = scanned.journal;
    if (!scanned.argumentsKept) {
      // A run of this folder with too many arguments for the index.
      std::optional<JournalError> foreign;
      const int fd = OpenOwnFile(state, name, foreign);
      LoadedJournal whole;
      if (fd >= 0) {
        whole = ReadJournalFrom(state.Calls(), fd, state.PathOf(name), false);
        state.Calls().close(fd);
      }
      if (fd < 0 && !whole.error) whole.error = ErrorOf("cannot read the journal '%1': %2", state.PathOf(name), errno);
      if (whole.journal && whole.journal->id != scanned.journal.id) {
        whole.error = JournalError{
            Format(Translated("the journal '%1' is damaged: it names another run"), {ShownPath(state.PathOf(name))}), 0, false};
      }
      if (whole.error) {
        history.unreadable.push_back({scanned.journal.id, std::move(*whole.error), scanned.journal.folders});
        continue;
      }
      journal.arguments = std::move(whole.journal->arguments);
    }
    RunSummary& run = history.runs.emplace_back();
    run.live = scanned.live;
    run.interrupted = !scanned.live && !scanned.journal.end;
    run.matchedByPath = byPath;
    run.path = state.PathOf(name);
    run.journal = std::move(journal);
  }
  std::sort(history.runs.begin(), history.runs.end(), [](const RunSummary& one, const RunSummary& other) {
    if (one.journal.time != other.journal.time) return one.journal.time > other.journal.time;
    return one.journal.id > other.journal.id;
  });
  std::unordered_map<std::string_view, std::size_t> byId;
  for (std::size_t i = 0; i < history.runs.size(); ++i) byId.emplace(history.runs[i].journal.id, i);
  // Newest first: the first run met that reverses another is its newest undo.
  for (const RunSummary& run : history.runs) {
    const auto reversed = byId.find(run.journal.reverses);
    if (run.journal.reverses.empty() || reversed == byId.end()) continue;
    if (history.runs[reversed->second].reversedBy.empty()) history.runs[reversed->second].reversedBy = run.journal.id;
  }
  // An undo is newer than what it undoes, so its own state is known first.
  for (RunSummary& run : history.runs) {
    if (run.reversedBy.empty()) continue;
    const RunSummary& undo = history.runs[byId.at(run.reversedBy)];
    run.undone = undo.journal.end && undo.journal.end->outcome == RunOutcome::Completed && !undo.undone;
  }
  return history;
}

}  // namespace

History ListHistory(const StateDirectory& state, FolderIdentity identity, std::string_view folderPath) {
  return HistoryOf(state, ScanJournals(state), identity, folderPath);
}

std::vector<History> ListHistories(const StateDirectory& state,
                                   const std::vector<std::pair<FolderIdentity, std::string>>& folders) {
  const JournalScan scan = ScanJournals(state);
  std::vector<History> histories;
  histories.reserve(folders.size());
  for (const auto& [identity, path] : folders) histories.push_back(HistoryOf(state, scan, identity, path));
  return histories;
}

}  // namespace tesmar::cli
