/*
 * Builds the list of journals for listing runs and retention by pairing each file named with the
 * journal suffix against the index of runs. A file the index knows with the same file identity,
 * and a size at least its plan's bytes, is taken from the index; only the bytes after the plan are
 * read, as its end record. Any other file is read whole, and its entry without the end is queued
 * in `changed`. Index entries whose ids were not listed go in `gone`, and both lists are written
 * back in one update at the end. The string_views in `indexed` and `present` point into `index`
 * and `ids`, which outlive them.
 */
#include "journal_scan.h"

#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "journal_index.h"
#include "run_id.h"

namespace tesmar::cli {

JournalScan ScanJournals(const StateDirectory& state) {
  JournalScan scan;
  // A missing state folder gives an empty scan that still counts as listed.
  if (!state.Exists()) return scan;
  const PosixCalls& calls = state.Calls();
  int error = 0;
  const std::optional<std::vector<std::string>> ids = NamesEndingIn(calls, state.Descriptor(), kJournalSuffix, error);
  if (!ids) {
    scan.unreadable.push_back(
        {{}, ErrorOf("cannot list the journal folder '%1': %2", state.Path(), error), std::nullopt});
    scan.listed = false;
    return scan;
  }
  const std::optional<std::vector<IndexEntry>> index = ReadIndex(state);
  std::unordered_map<std::string_view, const IndexEntry*> indexed;
  if (index) {
    for (const IndexEntry& entry : *index) indexed.emplace(entry.journal.id, &entry);
  }
  std::vector<IndexEntry> changed;
  std::unordered_set<std::string_view> present;
  for (const std::string& id : *ids) {
    // A name whose id carries no time is skipped: it is neither counted, reported nor kept in
    // `present`.
    if (!TimeOfId(id)) continue;
    present.insert(id);
    const auto known = indexed.find(id);
    const IndexEntry* entry = known != indexed.end() ? known->second : nullptr;
    const std::string name = id + std::string(kJournalSuffix);
    const std::string path = state.PathOf(name);
    std::optional<JournalError> foreign;
    const int fd = OpenOwnFile(state, name, foreign);
    // errno is read right after the open; ENOENT means the file went between the listing and the
    // open, and is not reported.
    if (fd < 0) {
      if (foreign) {
        scan.foreign.push_back(std::move(*foreign));
      } else if (errno != ENOENT) {
        scan.unreadable.push_back({id, ErrorOf("cannot read the journal '%1': %2", path, errno),
                                   entry ? std::optional(entry->journal.folders) : std::nullopt});
      }
      continue;
    }
    struct stat status {};
    std::optional<Journal> journal;
    bool live = false;
    bool argumentsKept = true;
    // fstat runs first whatever the index holds, so `status` is filled for both branches. The size
    // check keeps the subtraction below from wrapping.
    if (calls.fstat(fd, &status) == 0 && entry != nullptr && entry->file == JournalFileOf(status) &&
        entry->file.size >= entry->planBytes) {
      // Unchanged since indexed: its plan is the index's, its end the last
      // bytes.
      live = LockedElsewhere(calls, fd, LOCK_SH);
      journal = entry->journal;
      argumentsKept = entry->argumentsKept;
      const std::uint64_t rest = entry->file.size - entry->planBytes;
      // Only a rest of exactly one end record is parsed. Any other rest that is not zero marks the
      // end as damaged. For example, a rest of 0 gives no end and no damage: the run is still
      // going or was interrupted.
      if (rest == kEndRecordBytes) {
        char end[kEndRecordBytes];
        const ssize_t got = calls.pread(fd, end, sizeof end, static_cast<off_t>(entry->planBytes));
        journal->end = got == static_cast<ssize_t>(sizeof end)
                           ? ParseEndRecord(std::string_view(end, sizeof end), entry->sealCrc, journal->RenameCount())
                           : std::nullopt;
      }
      journal->endDamaged = rest != 0 && !journal->end;
    } else {
      ParsedJournal sealed;
      LoadedJournal loaded = ReadJournalFrom(calls, fd, path, false, &sealed);
      live = loaded.live;
      if (!loaded.journal) {
        calls.close(fd);
        scan.unreadable.push_back({id, std::move(*loaded.error),
                                   entry ? std::optional(entry->journal.folders) : std::nullopt});
        continue;
      }
      journal = std::move(loaded.journal);
      // A journal whose recorded id differs from its file name is still listed, but it is not
      // indexed.
      if (journal->id == id) {
        IndexEntry& added = changed.emplace_back();
        added.journal = *journal;
        // The index keeps no end, because the end is appended after sealing; each scan reads it
        // from the file's last bytes.
        added.journal.end.reset();
        added.journal.endDamaged = false;
        added.planBytes = sealed.planBytes;
        added.sealCrc = sealed.sealCrc;
        added.file = JournalFileOf(status);
      }
    }
    calls.close(fd);
    scan.journals.push_back({std::move(*journal), live, static_cast<std::uint64_t>(status.st_size), argumentsKept});
  }
  // Unreadable and foreign files were added to `present` before their open, so their index entries
  // stay.
  std::vector<std::string> gone;
  if (index) {
    for (const IndexEntry& entry : *index) {
      if (present.count(entry.journal.id) == 0) gone.push_back(entry.journal.id);
    }
  }
  // A cache: a run that cannot write it reads the journals again next time.
  UpdateIndex(state, changed, gone);
  return scan;
}

}  // namespace tesmar::cli
