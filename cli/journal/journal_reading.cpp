/*
 * Reads journals back and checks them, reporting each failure as a JournalError rather than a
 * partial journal. LoadJournal opens a run's journal by id through OpenOwnFile, and
 * ReadJournalFile opens one by path; both pass the descriptor to ReadJournalFrom. ReadJournalFrom
 * first tests the file's lock to learn whether its run is still live, then streams the file in
 * chunks into ParseJournal.
 */
#include "journal_reading.h"

#include <fcntl.h>
#include <sys/file.h>

#include <algorithm>
#include <cerrno>

#include "format.h"
#include "language.h"
#include "run_id.h"
#include "shown.h"
#include "tesmar/posix_io.h"

namespace tesmar::cli {

// Tries a non-blocking lock of the given kind. On success the lock stays held through fd until it
// is closed, and the answer is false; only EWOULDBLOCK counts as locked, and any other error also
// gives false.
bool LockedElsewhere(const PosixCalls& calls, int fd, int operation) {
  if (calls.flock(fd, operation | LOCK_NB) == 0) return false;
  return errno == EWOULDBLOCK;
}

LoadedJournal ReadJournalFrom(const PosixCalls& calls, int fd, const std::string& path, bool keepRenames,
                              ParsedJournal* parsedOut) {
  LoadedJournal loaded;
  // A run holds its journal's lock exclusively for as long as it lives.
  loaded.live = LockedElsewhere(calls, fd, LOCK_SH);
  // Parsed as it is read: a large journal is never held whole beside its
  // renames. A file is read to its end, as any error in it is the answer,
  // unless it does not start like a journal.
  char chunk[1 << 16];
  // The errno of the first failed read; it takes precedence over any parse problem.
  int error = 0;
  std::string head;
  // Each call returns the next chunk, or an empty view at end of file or on error; the view is
  // only valid until the next call, since chunk is reused.
  const JournalBytes next = [&]() -> std::string_view {
    const ssize_t got = ReadPastInterrupts(calls, fd, chunk, sizeof chunk);
    if (got < 0) error = errno;
    if (got <= 0) return {};
    // Keeps only the first bytes, as many as the magic has, to judge afterwards whether the file
    // began like a journal.
    if (head.size() < kJournalMagic.size()) {
      head.append(chunk, std::min(static_cast<std::size_t>(got), kJournalMagic.size() - head.size()));
    }
    return std::string_view(chunk, static_cast<std::size_t>(got));
  };
  ParsedJournal parsed = ParseJournal(next, keepRenames);
  // When parsing failed but the file began like a journal (or was shorter than the magic), the
  // rest is read so that a read error later in the file is still reported.
  if (!parsed.journal && error == 0 && kJournalMagic.substr(0, head.size()) == head) {
    while (!next().empty()) {
    }
  }
  // A read error wins over the parse problem, since the parse saw only what was read.
  if (error != 0) {
    loaded.error = ErrorOf("cannot read the journal '%1': %2", path, error);
    return loaded;
  }
  if (!parsed.journal) {
    loaded.error = JournalError{Format(Translated("the journal '%1' %2"), {ShownPath(path), parsed.problem}), 0, false};
    return loaded;
  }
  // Filled only on success, so callers never take plan sizes from a journal that failed.
  if (parsedOut != nullptr) {
    parsedOut->planBytes = parsed.planBytes;
    parsedOut->sealCrc = parsed.sealCrc;
  }
  loaded.journal = std::move(parsed.journal);
  return loaded;
}

LoadedJournal ReadJournalFile(const std::string& path, bool keepRenames, const PosixCalls& calls) {
  const int fd = calls.openat(AT_FDCWD, path.c_str(), O_RDONLY | O_NONBLOCK | kStateFileFlags, 0);
  if (fd < 0) {
    LoadedJournal loaded;
    loaded.error = ErrorOf("cannot read the journal '%1': %2", path, errno);
    return loaded;
  }
  LoadedJournal loaded = ReadJournalFrom(calls, fd, path, keepRenames);
  calls.close(fd);
  return loaded;
}

LoadedJournal LoadJournal(const StateDirectory& state, std::string_view id) {
  LoadedJournal loaded;
  // An id that TimeOfId rejects is refused before any file name is built from it.
  if (!TimeOfId(id)) {
    loaded.error = JournalError{
        Format(Translated("'%1' is no run id (they look like 20240501-120304-123456-1a2b3c4d)"), {ShownPath(id)}), 0, false};
    return loaded;
  }
  const std::string name = std::string(id) + std::string(kJournalSuffix);
  std::optional<JournalError> foreign;
  const int fd = OpenOwnFile(state, name, foreign);
  if (fd < 0) {
    // A refusal by OpenOwnFile is reported as such; a missing file gets its own message, with
    // ENOENT kept as the error number.
    if (foreign) {
      loaded.error = std::move(foreign);
    } else if (errno == ENOENT) {
      loaded.error =
          JournalError{Format(Translated("no journal of the run '%1' in '%2'"), {id, ShownPath(state.Path())}), ENOENT, false};
    } else {
      loaded.error = ErrorOf("cannot read the journal '%1': %2", state.PathOf(name), errno);
    }
    return loaded;
  }
  loaded = ReadJournalFrom(state.Calls(), fd, state.PathOf(name), true);
  state.Calls().close(fd);
  // A file whose content names another run is refused, and its journal is dropped so that callers
  // see the error only.
  if (loaded.journal && loaded.journal->id != id) {
    loaded.journal.reset();
    loaded.error = JournalError{Format(Translated("the journal of the run '%1' is damaged: it names another run"), {id}), 0, false};
  }
  return loaded;
}

}  // namespace tesmar::cli
