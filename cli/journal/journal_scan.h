// One look at every journal of the state folder, through the index of runs.
#pragma once

#include <cstdint>
#include <vector>

#include "journal_format.h"
#include "journal_reading.h"
#include "state_directory.h"

namespace tesmar::cli {

// Every journal of the state folder with what a list of runs and retention
// need: the plan without its renames, how it ended, whether it is live.
struct ScannedJournal {
  Journal journal;
  bool live = false;
  std::uint64_t bytes = 0;
  bool argumentsKept = true;  // else they are still in the journal
};

struct JournalScan {
  std::vector<ScannedJournal> journals;
  std::vector<UnreadableJournal> unreadable;
  std::vector<JournalError> foreign;
  bool listed = true;
};

// Reads the index of runs and, of each journal the index knows unchanged,
// its end record only; a journal it does not know is read whole once and
// added to it.
JournalScan ScanJournals(const StateDirectory& state);

}  // namespace tesmar::cli
