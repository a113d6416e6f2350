// Reading a journal back: whole for an undo, or its plan without the
// renames for the list of runs.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "journal.h"
#include "journal_format.h"
#include "state_directory.h"

namespace tesmar::cli {

struct LoadedJournal {
  std::optional<Journal> journal;
  bool live = false;
  std::optional<JournalError> error;
};

// A journal file that could not be used.
struct UnreadableJournal {
  std::string id;  // the run's id where the file's name is one, else empty
  JournalError error;
  // The folders of its run (path, identity, count) where they are known
  // still: from the index, which read the journal when it was whole.
  std::optional<std::vector<JournalFolder>> folders;
};

// Reads and checks the journal of run id with every rename; a journal that
// another user owns is refused.
LoadedJournal LoadJournal(const StateDirectory& state, std::string_view id);

// Reads and checks the journal file at path.
LoadedJournal ReadJournalFile(const std::string& path, bool keepRenames = true,
                              const PosixCalls& calls = PosixCalls::System());

// Whether another open file holds a lock on fd's file: a run holds its
// journal's lock for as long as it lives.
bool LockedElsewhere(const PosixCalls& calls, int fd, int operation);

// Reads and checks the journal open at fd (for messages: path). parsedOut,
// where given, takes where its plan ends and the plan's CRC.
LoadedJournal ReadJournalFrom(const PosixCalls& calls, int fd, const std::string& path, bool keepRenames,
                              ParsedJournal* parsedOut = nullptr);

}  // namespace tesmar::cli
